// The widget tree: adding, inserting, removing, reordering, locking and destroying children,
// ids, and the lookups over the tree.
#include "widgets/uiwidget.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "html/htmlnode.h"
#include "runtime/logger.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uimanager.h"

namespace {

// True when `candidate` is `widget` or one of its ancestors: adding it below `widget` would close a cycle.
bool isSelfOrAncestor(const UIWidget& widget, const UIWidgetPtr& candidate)
{
    // A widget without children is nobody's ancestor; new widgets join a tree that way, at no cost.
    if (!candidate->hasChildren())
        return &widget == candidate.get();
    // The walk starts at the parent and climbs to the root; the widget itself is compared only
    // after the loop.
    for (UIWidgetPtr node = widget.getParent(); node; node = node->getParent()) {
        if (node == candidate)
            return true;
    }
    return &widget == candidate.get();
}

} // namespace

// Null is accepted and gives false, so callers can pass an unchecked pointer. The cost does not
// grow with the number of children, because the list is not searched.
bool UIWidget::hasChild(const UIWidgetPtr& child) const
{
    // A widget sits in one children list at a time and knows its position there.
    if (!child || child->m_childIndex < 1 || child->m_childIndex > static_cast<int>(m_children.size()))
        return false;
    // Indices count from 1, so index 3 is slot 2. An index within range proves nothing by itself,
    // since a child of another widget may carry the same number; comparing the slot decides.
    return m_children[child->m_childIndex - 1] == child;
}

// The range is half open and in 0-based positions, while the stored indices start at 1: from 1 to
// 3 gives the widgets in slots 1 and 2 the indices 2 and 3. It has to follow a change to the order
// of m_children before hasChild is asked again, because hasChild relies on these numbers.
void UIWidget::renumberChildren(size_t from, size_t to)
{
    to = std::min(to, m_children.size());
    for (size_t i = from; i < to; ++i)
        m_children[i]->m_childIndex = static_cast<int16_t>(i + 1);
}

// The refusal is logged here, so callers just return. They ask before the child leaves its current
// parent, which means a refused child stays where it was.
bool UIWidget::hasRoomForChild(const UIWidget& child) const
{
    if (m_children.size() < MAX_CHILDREN)
        return true;
    g_logger.traceError("cannot add '{}' into widget '{}': it holds {} children already, the most a widget can hold", child.getId(),
                        m_id, MAX_CHILDREN);
    return false;
}

// Every refusal comes before the first change, so a rejected child keeps its old parent. addChild
// and setParent call each other: whichever runs first records its half of the link, and the other
// sees that through hasChild or m_parent and stops there.
void UIWidget::addChild(const UIWidgetPtr& childRef)
{
    // The argument may refer to an entry of a children list or a link that the calls below change.
    // An own copy keeps the pointer valid and the widget alive.
    const UIWidgetPtr child = childRef;
    if (!child) {
        g_logger.traceWarning("attempt to add a null child into a UIWidget");
        return;
    }
    if (child->isDestroyed()) {
        g_logger.traceWarning("attempt to add a destroyed child into a UIWidget");
        return;
    }
    if (hasChild(child)) {
        g_logger.traceWarning("attempt to add a child again into a UIWidget");
        return;
    }
    if (isSelfOrAncestor(*this, child)) {
        g_logger.traceWarning("attempt to add a widget into itself or its own descendant");
        return;
    }
    if (!hasRoomForChild(*child))
        return;

    // A child of another widget leaves it first, with that widget's removal callbacks.
    if (child->m_parent && child->m_parent.get() != this)
        child->m_parent->removeChild(child);

    // Taken before the push, because afterwards back() is the new child.
    const UIWidgetPtr oldLastChild = m_children.empty() ? nullptr : m_children.back();
    m_children.push_back(child);
    invalidateHitBounds();
    m_flags &= ~static_cast<uint64_t>(PropHtmlChildrenAligning);
    m_childrenById[child->getId()] = child;
    // The list entry and the index must both be in place before setParent, which asks hasChild and
    // would otherwise call addChild again.
    child->m_childIndex = static_cast<int16_t>(m_children.size());
    child->setParent(asUIWidget());

    if (!m_layout)
        m_layout = std::make_shared<UIAnchorLayout>(asUIWidget());
    m_layout->addWidget(child);

    child->updateStates();

    // A Lua field already present under this id is kept, not overwritten by the new child.
    if (child->hasProp(PropCustomId) && !hasLuaField(child->getId()))
        setLuaField(child->getId(), child);

    // Appending leaves the positions of the other children alone, so of the siblings only the
    // former last one is refreshed, for the middle and last states. It may have been destroyed by
    // what ran since it was noted, hence the check.
    if (oldLastChild && !oldLastChild->isDestroyed()) {
        oldLastChild->updateState(Fw::MiddleState);
        oldLastChild->updateState(Fw::LastState);
    }

    htmlChildAttached(child, false);
    g_ui.onWidgetAppear(child);
}

// The count is the number of children still to come, not the final size. The sum is capped at
// MAX_CHILDREN, since the list is not allowed to grow past that.
void UIWidget::reserveChildren(size_t count)
{
    const size_t total = std::min<size_t>(m_children.size() + count, MAX_CHILDREN);
    m_children.reserve(total);
    m_childrenById.reserve(total);
}

// A positive index is the 1-based place the child will take; zero and negative ones count back
// from the end. The steps match addChild, except that the following siblings shift and need new
// indices and states.
void UIWidget::insertChild(int32_t index, const UIWidgetPtr& childRef)
{
    const UIWidgetPtr child = childRef;
    if (!child) {
        g_logger.traceWarning("attempt to insert a null child into a UIWidget");
        return;
    }
    if (hasChild(child)) {
        g_logger.traceWarning("attempt to insert a child again into a UIWidget");
        return;
    }
    if (isSelfOrAncestor(*this, child)) {
        g_logger.traceWarning("attempt to insert a widget into itself or its own descendant");
        return;
    }
    if (!hasRoomForChild(*child))
        return;

    if (child->m_parent && child->m_parent.get() != this)
        child->m_parent->removeChild(child);

    // Counted only after the child has left its former parent, as the callbacks of that removal
    // may change this list.
    const int count = static_cast<int>(m_children.size());
    // With 4 children, index 1 gives position 0, index 0 gives 4 (append) and -1 gives 3 (before
    // the last one). Out of range values are clamped: 9 becomes 4 and -10 becomes 0.
    const int position = std::clamp(index >= 1 ? index - 1 : count + index, 0, count);
    m_children.insert(m_children.begin() + position, child);
    invalidateHitBounds();
    m_flags &= ~static_cast<uint64_t>(PropHtmlChildrenAligning);
    m_childrenById[child->getId()] = child;
    // This also gives the new child its own index, which setParent below needs in order to find it
    // already in the list.
    renumberChildren(position, m_children.size());
    child->setParent(asUIWidget());

    if (!m_layout)
        m_layout = std::make_shared<UIAnchorLayout>(asUIWidget());
    m_layout->addWidget(child);

    child->updateStates();
    updateChildrenIndexStates();
    htmlChildAttached(child, true);
    g_ui.onWidgetAppear(child);
}

// Focus and lock are given up while the widget is still a child, since unlockChild refuses a
// widget that is not. Then the list, the index and the parent link are undone, and only after that
// are layout, Lua field and states brought up to date.
void UIWidget::removeChild(const UIWidgetPtr& childRef)
{
    const UIWidgetPtr child = childRef;
    if (!hasChild(child)) {
        g_logger.traceError("attempt to remove an unknown child from a UIWidget");
        return;
    }

    // Remembered because the focus is cleared right away; at the end it decides whether another
    // child should receive it.
    const bool wasFocused = m_focusedChild == child;
    if (wasFocused)
        focusChild(nullptr, Fw::ActiveFocusReason);
    if (isChildLocked(child))
        unlockChild(child);

    // The callbacks above may have moved it.
    if (!hasChild(child))
        return;
    // The position is saved because the child's own index is reset below. Siblings before it keep
    // their numbers, so renumbering starts here.
    const size_t position = child->m_childIndex - 1;
    m_children.erase(m_children.begin() + position);
    invalidateHitBounds();
    m_childrenById.erase(child->getId());
    renumberChildren(position, m_children.size());

    // With the entry erased and the index reset, setParent finds that hasChild is false and just
    // clears the link, without calling removeChild again.
    child->m_childIndex = -1;
    child->setParent(nullptr);

    if (m_layout)
        m_layout->removeWidget(child);
    htmlChildDetached(child);

    if (child->hasProp(PropCustomId) && hasLuaField(child->getId()))
        clearLuaField(child->getId());

    child->updateStates();
    updateChildrenIndexStates();

    // The focus may have been given to another child in the meantime; that choice is kept.
    if (wasFocused && m_autoFocusPolicy != Fw::AutoFocusNone && !m_focusedChild)
        focusPreviousChild(Fw::ActiveFocusReason, true);

    g_ui.onWidgetDisappear(child);
}

// The index is read as in getChildByIndex, so -1 removes the last child. An index that matches no
// child does nothing.
void UIWidget::removeChildByIndex(int32_t index)
{
    if (const auto child = getChildByIndex(index))
        removeChild(child);
}

// Passing null detaches the widget. The checks against cycles and a full parent run first, so a
// refused move leaves the current parent untouched.
void UIWidget::setParent(const UIWidgetPtr& parentRef)
{
    const UIWidgetPtr parent = parentRef;
    if (parent == m_parent)
        return;
    // The old parent's list may hold the last reference to this widget, so one is kept here until
    // the move is complete.
    const UIWidgetPtr self = asUIWidget();
    if (parent && isSelfOrAncestor(*parent, self)) {
        g_logger.traceWarning("attempt to add a widget into itself or its own descendant");
        return;
    }
    // A full parent refuses the widget before it leaves its current one.
    if (parent && !parent->hasChild(self) && !parent->hasRoomForChild(*this))
        return;
    // removeChild calls setParent(nullptr) in turn. By then the widget has left the list, so the
    // nested call skips this step and clears m_parent.
    if (m_parent && m_parent->hasChild(self))
        m_parent->removeChild(self);
    m_parent = nullptr;
    // A cell's place among the columns belongs to the row it leaves; a new table sets its own.
    m_skippedColumnsWidth = 0;
    if (parent) {
        // The link is set before addChild, which then does not try to remove the widget from a
        // former parent, and whose own setParent call returns at once because the parent is
        // already the same.
        m_parent = parent;
        if (!parent->hasChild(self))
            parent->addChild(self);
    }
}

UIWidgetPtr UIWidget::getRootParent()
{
    UIWidgetPtr widget = asUIWidget();
    while (widget->m_parent)
        widget = widget->m_parent;
    return widget;
}

// For null the answer is this widget's own index in its parent. Otherwise it is the child's
// 1-based index, or -1 when the widget is not a child of this one.
int UIWidget::getChildIndex(const UIWidgetPtr& child) const
{
    if (!child)
        return m_childIndex;
    return child->m_parent.get() == this ? child->m_childIndex : -1;
}

UIWidgetPtr UIWidget::getChildByIndex(int index) const
{
    const int count = static_cast<int>(m_children.size());
    // With 4 children, 1 gives position 0, -1 gives 3 and -4 gives 0. Index 0 gives 4, which is
    // out of range, so it returns null just as 5 does.
    const int position = index > 0 ? index - 1 : count + index;
    if (position < 0 || position >= count)
        return nullptr;
    return m_children[position];
}

UIWidgetPtr UIWidget::getChildAfter(const UIWidgetPtr& relativeChild) const
{
    // The 1-based index of a child equals the 0-based position of the next one: after index 2
    // comes m_children[2], the third. The null test below is needed because getChildIndex answers
    // null with this widget's own index.
    const int index = getChildIndex(relativeChild);
    if (!relativeChild || index < 1 || index >= static_cast<int>(m_children.size()))
        return nullptr;
    return m_children[index];
}

UIWidgetPtr UIWidget::getChildBefore(const UIWidgetPtr& relativeChild) const
{
    const int index = getChildIndex(relativeChild);
    if (!relativeChild || index <= 1)
        return nullptr;
    // Index 3 leads to m_children[1], the second child.
    return m_children[index - 2];
}

UIWidgetPtr UIWidget::getNextWidget() const
{
    if (!m_parent || m_childIndex >= m_parent->getChildCount())
        return nullptr;
    return m_parent->getChildByIndex(m_childIndex + 1);
}

UIWidgetPtr UIWidget::getPrevWidget() const
{
    // Without this guard an index of -1 would become -2, which getChildByIndex counts from the
    // end.
    if (!m_parent || m_childIndex <= 1)
        return nullptr;
    return m_parent->getChildByIndex(m_childIndex - 1);
}

// The index is the 1-based place the child has after the move. Moving A to 3 in A B C D first
// leaves B C D, then inserts at position 2, giving B C A D.
void UIWidget::moveChildToIndex(const UIWidgetPtr& childRef, int index)
{
    const UIWidgetPtr child = childRef;
    if (isDestroyed() || !child || child->m_childIndex == index)
        return;
    if (index < 1 || index > static_cast<int>(m_children.size())) {
        g_logger.traceError("moving {} to index {} on {}", child->getId(), index, m_id);
        return;
    }
    if (!hasChild(child)) {
        g_logger.traceError("cannot find child");
        return;
    }
    const size_t from = child->m_childIndex - 1;
    const size_t to = index - 1;
    m_children.erase(m_children.begin() + from);
    m_children.insert(m_children.begin() + to, child);
    // Only the slots between the old and new place have shifted. In the move of A to 3 these are
    // positions 0 to 2, and D keeps its index 4.
    renumberChildren(std::min(from, to), std::max(from, to) + 1);
    updateChildrenIndexStates();
    htmlChildMoved(child);
    updateLayout();
}

// The first child is the last one tried by the position lookups, which walk the list from its end.
void UIWidget::lowerChild(const UIWidgetPtr& childRef)
{
    const UIWidgetPtr child = childRef;
    if (isDestroyed() || !child)
        return;
    if (!hasChild(child)) {
        g_logger.traceError("cannot find child");
        return;
    }
    if (child->m_childIndex == 1)
        return;
    m_children.erase(m_children.begin() + (child->m_childIndex - 1));
    m_children.insert(m_children.begin(), child);
    renumberChildren(0, m_children.size());
    updateChildrenIndexStates();
    htmlChildMoved(child);
}

// The last child is the first one tried by the position lookups, so it wins over siblings that
// overlap it.
void UIWidget::raiseChild(const UIWidgetPtr& childRef)
{
    const UIWidgetPtr child = childRef;
    if (isDestroyed() || !child)
        return;
    if (!hasChild(child)) {
        g_logger.traceError("cannot find child");
        return;
    }
    // Siblings before the old place do not move, so renumbering starts here.
    const size_t from = child->m_childIndex - 1;
    m_children.erase(m_children.begin() + from);
    m_children.push_back(child);
    renumberChildren(from, m_children.size());
    updateChildrenIndexStates();
    htmlChildMoved(child);
}

void UIWidget::reorderChildren(const UIWidgetList& children)
{
    // Only a permutation of the current children keeps every parent link true.
    bool permutation = children.size() == m_children.size();
    if (permutation) {
        // Size and membership do not rule out repeats: for children A and B the list A, A passes
        // both, and the failed second insert exposes it. hasChild comes first and also rejects
        // null entries.
        std::unordered_set<UIWidget*> seen;
        for (const auto& child : children)
            permutation = permutation && hasChild(child) && seen.insert(child.get()).second;
    }
    if (!permutation) {
        g_logger.error("Invalid parameter for reorderChildren");
        return;
    }
    m_children.assign(children.begin(), children.end());
    renumberChildren(0, m_children.size());
    updateChildrenIndexStates();
    if (m_htmlNode) {
        // Taking each node out and appending it in the order of the list leaves the children's
        // nodes in the same order as the widgets.
        for (const auto& child : m_children) {
            if (child->m_htmlNode) {
                m_htmlNode->remove(child->m_htmlNode);
                m_htmlNode->append(child->m_htmlNode);
            }
        }
        refreshHtml(false);
    }
    updateLayout();
}

void UIWidget::lower()
{
    if (m_parent)
        m_parent->lowerChild(asUIWidget());
}

void UIWidget::raise()
{
    if (m_parent)
        m_parent->raiseChild(asUIWidget());
}

// Locks stack up, and the front of lockedChildren is the one in force. Locking A and then B gives
// B, A with only B enabled; unlocking B puts A in force again.
void UIWidget::lockChild(const UIWidgetPtr& childRef)
{
    const UIWidgetPtr child = childRef;
    if (isDestroyed() || !child)
        return;
    if (!hasChild(child)) {
        g_logger.traceError("cannot find child");
        return;
    }
    // Locking a child again moves its lock to the front. The old entry must go first, or one
    // unlock would leave a second entry behind.
    if (isChildLocked(child))
        unlockChild(child);

    for (const auto& other : getChildren())
        other->setEnabled(other == child);

    UIWidgetList& locked = rare().lockedChildren;
    locked.insert(locked.begin(), child);
    if (child->isFocusable())
        focusChild(child, Fw::ActiveFocusReason);
}

// Any held lock can be released, not just the one in force; when another is released, the front
// entry stays in charge. With no lock left all children are enabled, whatever their state was
// before the lock.
void UIWidget::unlockChild(const UIWidgetPtr& childRef)
{
    const UIWidgetPtr child = childRef;
    if (isDestroyed() || !child)
        return;
    if (!hasChild(child)) {
        g_logger.traceError("cannot find child");
        return;
    }
    if (!m_rare)
        return;
    UIWidgetList& locked = m_rare->lockedChildren;
    const auto it = std::find(locked.begin(), locked.end(), child);
    if (it == locked.end())
        return;
    locked.erase(it);

    // The previous lock, if any, holds again.
    const UIWidgetPtr next = locked.empty() ? nullptr : locked.front();
    for (const auto& other : getChildren())
        other->setEnabled(!next || other == next);
    if (next && next->isFocusable())
        focusChild(next, Fw::ActiveFocusReason);
}

// True for any held lock, including those that a later lock currently overrides.
bool UIWidget::isChildLocked(const UIWidgetPtr& child) const
{
    const UIWidgetList& locked = rareOr().lockedChildren;
    return std::find(locked.begin(), locked.end(), child) != locked.end();
}

void UIWidget::lock()
{
    if (m_parent)
        m_parent->lockChild(asUIWidget());
}

void UIWidget::unlock()
{
    if (m_parent)
        m_parent->unlockChild(asUIWidget());
}

void UIWidget::destroy()
{
    // Leaving the parent's list may drop the last reference to this widget, and internalDestroy
    // still has to run on it.
    const UIWidgetPtr self = asUIWidget();
    if (isDestroyed())
        g_logger.warning("Attempt to destroy widget '{}' ({}) two times", m_id, m_source);
    // Set before removal, so that callbacks run by removeChild already see a destroyed widget and
    // addChild refuses to take it back.
    m_flags |= PropDestroyed;
    if (m_parent)
        m_parent->removeChild(self);
    internalDestroy();
}

// For R with children A and B, and C below A, links are released in the order R, A, C, B and the
// widgets are finished in the order C, A, B, R. A widget's callbacks thus run after those of its
// whole subtree.
void UIWidget::internalDestroy()
{
    // Each widget lets go of its links before its children are destroyed and runs its callbacks after
    // them. The subtree is walked with a stack of its own, so its depth is not bounded by the thread's.
    const auto releaseLinks = [](UIWidget& widget) {
        widget.m_flags &= ~(PropEnabled | PropVisible);
        widget.m_flags |= PropDestroyed;
        invalidateHitBounds();
        widget.htmlWidgetDestroyed();
        widget.m_focusedChild = nullptr;
        if (widget.m_layout) {
            widget.m_layout->setParent(nullptr);
            widget.m_layout = nullptr;
        }
        widget.m_parent = nullptr;
        if (widget.m_rare)
            widget.m_rare->lockedChildren.clear();
        widget.m_childrenById.clear();
    };
    // `leaving` collects the nodes of a level's children, taken out of their parents at once when the
    // level ends (null for the widget destroy() was called on).
    const auto finish = [](const UIWidgetPtr& widget, HtmlNodeList* leaving) {
        widget->m_children.clear();
        invalidateHitBounds();
        std::unordered_map<std::string, std::function<void()>> callbacks;
        if (widget->m_rare) {
            // Moved out before the loop, so a callback that registers or removes callbacks on this
            // widget does not change the map being walked.
            callbacks = std::move(widget->m_rare->onDestroyCallbacks);
            widget->m_rare->onDestroyCallbacks.clear();
        }
        for (const auto& [name, callback] : callbacks)
            callback();
        widget->callLuaField("onDestroy");
        widget->releaseLuaFieldsTable();
        g_ui.onWidgetDestroy(widget);
        // The node leaves its document and the widget lets go of it.
        if (HtmlNodePtr node = std::move(widget->m_htmlNode)) {
            // A widget below the starting one hands its node to its parent's level, to be
            // destroyed together with its siblings' nodes. The starting widget has no such level
            // and destroys its node itself.
            if (leaving)
                leaving->push_back(std::move(node));
            else
                node->destroy();
        }
    };

    // One entry for each widget on the path from the start to the current one. The children are a
    // separate list, which keeps them alive and the walk steady when the widget's own list
    // changes; `next` is the position of the child to visit next.
    struct Level
    {
        UIWidgetPtr widget;
        UIWidgetList children;
        size_t next;
        HtmlNodeList leavingNodes;
    };
    releaseLinks(*this);
    std::vector<Level> levels;
    levels.push_back({ asUIWidget(), getChildren(), 0, {} });
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.children.size()) {
            // Both are moved out first, because pop_back destroys the level they live in. After
            // it, levels.back() is the parent's level.
            const UIWidgetPtr widget = std::move(level.widget);
            const HtmlNodeList leavingNodes = std::move(level.leavingNodes);
            levels.pop_back();
            if (!leavingNodes.empty())
                HtmlNode::destroyEach(leavingNodes);
            finish(widget, levels.empty() ? nullptr : &levels.back().leavingNodes);
            continue;
        }
        // Copied out of the level, since push_back may reallocate the vector and leave `level`
        // dangling. The level must not be used after that call.
        const UIWidgetPtr child = level.children[level.next++];
        releaseLinks(*child);
        levels.push_back({ child, child->getChildren(), 0, {} });
    }
}

void UIWidget::destroyChildren()
{
    // Held locally so that updates are enabled again on the same layout they were disabled on,
    // even if m_layout changes in between.
    const UILayoutPtr layout = m_layout;
    if (layout)
        layout->disableUpdates();

    // Focus and locks are dropped once for all children, so nothing is handed from one to the next
    // while they go.
    m_focusedChild = nullptr;
    if (m_rare)
        m_rare->lockedChildren.clear();
    m_childrenById.clear();
    // The list is read anew in each round, so a change made by a callback cannot leave the loop
    // with a stale position.
    while (!m_children.empty()) {
        const UIWidgetPtr child = m_children.front();
        // The child leaves the list before setParent, which therefore does not call removeChild.
        // destroy() below then finds no parent and goes straight to tearing down the subtree.
        m_children.erase(m_children.begin());
        invalidateHitBounds();
        child->setParent(nullptr);
        if (layout)
            layout->removeWidget(child);
        htmlChildDetached(child);
        child->destroy();
        child->m_childIndex = -1;
        if (child->hasProp(PropCustomId) && hasLuaField(child->getId()))
            clearLuaField(child->getId());
    }

    if (layout)
        layout->enableUpdates();
}

void UIWidget::removeChildren()
{
    const UILayoutPtr layout = m_layout;
    if (layout)
        layout->disableUpdates();

    // With no focused child, removeChild does not pass the focus on to a sibling that is about to
    // be removed as well.
    m_focusedChild = nullptr;
    if (m_rare)
        m_rare->lockedChildren.clear();
    while (!m_children.empty())
        removeChild(UIWidgetPtr(m_children.front()));

    if (layout)
        layout->enableUpdates();
}

void UIWidget::hideChildren()
{
    for (const auto& child : getChildren())
        child->setVisible(false);
}

void UIWidget::showChildren()
{
    for (const auto& child : getChildren())
        child->setVisible(true);
}

// From here on the id counts as custom, which is what lets addChild and removeChild maintain a Lua
// field for it.
void UIWidget::setId(std::string_view id)
{
    if (id == m_id)
        return;
    m_flags |= PropCustomId;
    if (m_parent) {
        const UIWidgetPtr self = asUIWidget();
        // The old entries are looked up by m_id, so they must be dropped before m_id takes the new
        // value below.
        m_parent->clearLuaField(m_id);
        m_parent->setLuaField(id, self);
        m_parent->m_childrenById.erase(m_id);
        m_parent->m_childrenById[std::string(id)] = self;
        if (m_parent->m_layout)
            m_parent->m_layout->onChildIdChange();
    }
    m_id = id;
    callLuaField("onIdChange", m_id);
}

void UIWidget::addOnDestroyCallback(const std::string& name, const std::function<void()>& callback)
{
    // The first callback under a name stays; registering the same name again has no effect.
    rare().onDestroyCallbacks.try_emplace(name, callback);
}

void UIWidget::removeOnDestroyCallback(const std::string& name)
{
    // Once destruction has begun the request is ignored, so a callback cannot be withdrawn at that
    // stage.
    if (!isDestroyed() && m_rare)
        m_rare->onDestroyCallbacks.erase(name);
}

// Looks at direct children only. When several share an id, the map holds the one entered last.
UIWidgetPtr UIWidget::getChildById(std::string_view childId) const
{
    const auto it = m_childrenById.find(absl::string_view(childId.data(), childId.size()));
    return it != m_childrenById.end() ? it->second : nullptr;
}

// Direct children are tried first, then each child's subtree in full before the next child's. A
// deep match below the first child therefore wins over a shallower one below the second.
UIWidgetPtr UIWidget::recursiveGetChildById(std::string_view childId) const
{
    if (auto widget = getChildById(childId))
        return widget;
    for (const auto& child : m_children) {
        if (auto widget = child->recursiveGetChildById(childId))
            return widget;
    }
    return nullptr;
}

// Tries this widget's children, then the parent's children, and so on up to the root. The root
// itself is not tested, as it is in no children map.
UIWidgetPtr UIWidget::backwardsGetWidgetById(std::string_view id) const
{
    if (auto widget = getChildById(id))
        return widget;
    return m_parent ? m_parent->backwardsGetWidgetById(id) : nullptr;
}

// Considers direct children only, from last to first, and a child counts by its own area, not by
// that of its descendants.
UIWidgetPtr UIWidget::getChildByPos(const Point& childPos) const
{
    if (!containsPaddingPoint(childPos))
        return nullptr;
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if ((*it)->isExplicitlyVisible() && (*it)->containsPoint(childPos))
            return *it;
    }
    return nullptr;
}

// One number shared by all widgets: a cached rectangle holds only while the generation stored with
// it equals this one, so a single change here outdates every cache.
uint64_t UIWidget::s_hitBoundsGeneration = 1;

// The smallest rectangle around this widget and the visible descendants that can be hit. A widget
// spanning 0 to 10 with a visible child at 20 to 30 gets 0 to 30, so a point at 25 still leads to
// that child.
const Rect& UIWidget::hitBounds() const
{
    if (m_hitBoundsGeneration == s_hitBoundsGeneration)
        return m_hitBounds;
    Rect bounds = m_rect;
    // A clipping widget rejects points outside its padding area before looking at its children, so
    // their rectangles cannot widen the bounds.
    if (!isClipping()) {
        for (const auto& child : m_children) {
            if (child->isExplicitlyVisible())
                bounds = bounds.united(child->hitBounds());
        }
    }
    m_hitBounds = bounds;
    m_hitBoundsGeneration = s_hitBoundsGeneration;
    return m_hitBounds;
}

// A descendant wins over the child that contains it, and later siblings over earlier ones. Without
// wantsPhantom a phantom child is not returned itself, but the widgets below it are still
// searched.
UIWidgetPtr UIWidget::recursiveGetChildByPos(const Point& childPos, bool wantsPhantom) const
{
    if (isClipping() && !containsPaddingPoint(childPos))
        return nullptr;
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        const auto& child = *it;
        // Neither the child nor anything below it can hold the point.
        if (!child->isExplicitlyVisible() || !child->hitBounds().contains(childPos))
            continue;
        if (auto widget = child->recursiveGetChildByPos(childPos, wantsPhantom))
            return widget;
        if (child->containsPoint(childPos) && (wantsPhantom || !child->isPhantom()))
            return child;
    }
    return nullptr;
}

UIWidgetList UIWidget::recursiveGetChildrenByPos(const Point& childPos) const { return childrenContaining(childPos, false); }

UIWidgetList UIWidget::recursiveGetChildrenByMarginPos(const Point& childPos) const { return childrenContaining(childPos, true); }

// Later siblings come first and descendants come before their ancestors, so the first entry is the
// innermost match on the last matching branch. `byMargin` changes just the test on each child;
// clipping is judged by the padding area either way.
UIWidgetList UIWidget::childrenContaining(const Point& childPos, bool byMargin) const
{
    UIWidgetList widgets;
    if (isClipping() && !containsPaddingPoint(childPos))
        return widgets;
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        const auto& child = *it;
        if (!child->isExplicitlyVisible())
            continue;
        const auto inner = child->childrenContaining(childPos, byMargin);
        widgets.insert(widgets.end(), inner.begin(), inner.end());
        if (byMargin ? child->containsMarginPoint(childPos) : child->containsPoint(childPos))
            widgets.push_back(child);
    }
    return widgets;
}

UIWidgetPtr UIWidget::getChildByState(Fw::WidgetState state) const
{
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if ((*it)->hasState(state))
            return *it;
    }
    return nullptr;
}

// The search enters only children that have the state themselves, so a match below a child without
// it is not found. The deepest match on a branch is preferred.
UIWidgetPtr UIWidget::recursiveGetChildByState(Fw::WidgetState state, bool wantsPhantom) const
{
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        const auto& child = *it;
        if (!child->hasState(state))
            continue;
        if (auto widget = child->recursiveGetChildByState(state, wantsPhantom))
            return widget;
        if (wantsPhantom || !child->isPhantom())
            return child;
    }
    return nullptr;
}

// Prunes like the single lookup: a child without the state hides its whole subtree. Descendants
// are listed before their ancestors.
UIWidgetList UIWidget::recursiveGetChildrenByState(Fw::WidgetState state) const
{
    UIWidgetList widgets;
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        const auto& child = *it;
        if (!child->hasState(state))
            continue;
        const auto inner = child->recursiveGetChildrenByState(state);
        widgets.insert(widgets.end(), inner.begin(), inner.end());
        widgets.push_back(child);
    }
    return widgets;
}

UIWidgetPtr UIWidget::getChildByStyleName(std::string_view styleName) const
{
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if ((*it)->getStyleName() == styleName)
            return *it;
    }
    return nullptr;
}

// Unlike the searches by state, this one enters every child, goes from first to last and lists a
// match before the matches below it.
UIWidgetList UIWidget::recursiveGetChildrenByStyleName(std::string_view styleName) const
{
    UIWidgetList widgets;
    for (const auto& child : m_children) {
        if (child->getStyleName() == styleName)
            widgets.push_back(child);
        const auto inner = child->recursiveGetChildrenByStyleName(styleName);
        widgets.insert(widgets.end(), inner.begin(), inner.end());
    }
    return widgets;
}

// Descendants come before their parent: for A holding C, followed by B, the result is C, A, B.
UIWidgetList UIWidget::recursiveGetChildren() const
{
    UIWidgetList widgets;
    for (const auto& child : m_children) {
        const auto inner = child->recursiveGetChildren();
        widgets.insert(widgets.end(), inner.begin(), inner.end());
        widgets.push_back(child);
    }
    return widgets;
}

// Distance is measured to the centre of each rectangle, not to its edge. From (0, 0), a centre at
// (3, 4) is 5 away and beats one at (6, 0). Without a visible child the result is null.
UIWidgetPtr UIWidget::getNearestChild(const Point& point) const
{
    UIWidgetPtr nearest;
    float nearestDistance = 0.f;
    for (const auto& child : m_children) {
        if (!child->isExplicitlyVisible())
            continue;
        const Rect& rect = child->getRect();
        const float dx = static_cast<float>((rect.left() + rect.right()) / 2 - point.x);
        const float dy = static_cast<float>((rect.top() + rect.bottom()) / 2 - point.y);
        const float distance = std::sqrt(dx * dx + dy * dy);
        // The first visible child is taken whatever its distance, since nearestDistance starts at
        // 0. The strict comparison keeps the earlier child on a tie.
        if (!nearest || distance < nearestDistance) {
            nearest = child;
            nearestDistance = distance;
        }
    }
    return nearest;
}
