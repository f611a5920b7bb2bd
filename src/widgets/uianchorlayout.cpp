#include "widgets/uianchorlayout.h"

#include <algorithm>
#include <cmath>

#include <absl/container/flat_hash_set.h>

#include "runtime/logger.h"
#include "widgets/uiwidget.h"

UIWidget* UIAnchor::getHookedWidget(const UIWidget& widget, UIWidget* parentWidget) const
{
    if (!parentWidget)
        return nullptr;
    if (m_hook == Hook::Parent)
        return parentWidget;
    if (m_hook == Hook::Id) {
        const auto it = parentWidget->m_childrenById.find(m_hookedWidgetId);
        return it != parentWidget->m_childrenById.end() ? it->second.get() : nullptr;
    }
    // The siblings by the widget's index, when it is a child of that parent.
    const auto& siblings = parentWidget->m_children;
    const int count = static_cast<int>(siblings.size());
    const int index = widget.m_childIndex;
    if (index < 1 || index > count || siblings[index - 1].get() != &widget)
        return nullptr;
    if (m_hook == Hook::Next)
        return index < count ? siblings[index].get() : nullptr;
    return index > 1 ? siblings[index - 2].get() : nullptr;
}

int UIAnchor::getHookedPoint(const UIWidget& hookedWidget, const UIWidget& parentWidget) const
{
    const bool isParent = &hookedWidget == &parentWidget;
    const Rect rect = isParent ? parentWidget.getPaddingRect() : hookedWidget.getRect();
    const Point offset = isParent ? parentWidget.getVirtualOffset() : Point();
    switch (m_hookedEdge) {
        case Fw::AnchorTop:
            return rect.top() - offset.y;
        case Fw::AnchorBottom:
            return rect.bottom() - offset.y;
        case Fw::AnchorLeft:
            return rect.left() - offset.x;
        case Fw::AnchorRight:
            return rect.right() - offset.x;
        case Fw::AnchorVerticalCenter:
            return rect.top() + (rect.bottom() - rect.top()) / 2 - offset.y;
        case Fw::AnchorHorizontalCenter:
            return rect.left() + (rect.right() - rect.left()) / 2 - offset.x;
        default:
            return 0;
    }
}

void UIAnchorGroup::addAnchor(const UIAnchorPtr& anchor)
{
    const auto it = std::find_if(m_anchors.begin(), m_anchors.end(),
                                 [&](const UIAnchorPtr& other) { return other->getAnchoredEdge() == anchor->getAnchoredEdge(); });
    if (it != m_anchors.end())
        *it = anchor;
    else
        m_anchors.push_back(anchor);
}

bool UIAnchorGroup::addAnchor(Fw::AnchorEdge anchoredEdge, std::string_view hookedWidgetId, Fw::AnchorEdge hookedEdge)
{
    for (const auto& anchor : m_anchors) {
        if (anchor->getAnchoredEdge() != anchoredEdge)
            continue;
        if (anchor->getHookedWidgetId() == hookedWidgetId && anchor->getHookedEdge() == hookedEdge)
            return false;
        anchor->setHook(hookedWidgetId, hookedEdge);
        return true;
    }
    if (hookedWidgetId == "none")
        return false;
    // Most widgets are placed by two anchors: one block for both.
    if (m_anchors.capacity() == 0)
        m_anchors.reserve(2);
    m_anchors.push_back(std::make_shared<UIAnchor>(anchoredEdge, hookedWidgetId, hookedEdge));
    return true;
}

void UIAnchorLayout::addAnchor(const UIWidgetPtr& anchoredWidget, Fw::AnchorEdge anchoredEdge, std::string_view hookedWidgetId,
                               Fw::AnchorEdge hookedEdge)
{
    if (!anchoredWidget)
        return;
    const auto found = m_anchorsGroups.find(anchoredWidget.get());
    UIAnchorGroupPtr& group = found != m_anchorsGroups.end() ? found->second : groupSlot(anchoredWidget);
    if (!group)
        group = std::make_shared<UIAnchorGroup>();
    std::string previousHook;
    bool replaced = false;
    for (const auto& anchor : group->getAnchors()) {
        if (anchor->getAnchoredEdge() == anchoredEdge) {
            previousHook = anchor->getHookedWidgetId();
            replaced = true;
            break;
        }
    }
    if (group->addAnchor(anchoredEdge, hookedWidgetId, hookedEdge)) {
        if (replaced)
            indexHook(anchoredWidget.get(), previousHook, false);
        indexHook(anchoredWidget.get(), hookedWidgetId, true);
        update();
    }
}

void UIAnchorLayout::removeAnchors(const UIWidgetPtr& anchoredWidget)
{
    const auto it = m_anchorsGroups.find(anchoredWidget);
    if (it == m_anchorsGroups.end())
        return;
    unindexGroup(anchoredWidget.get(), *it->second);
    eraseGroup(it);
    update();
}

void UIAnchorLayout::eraseGroup(GroupMap::iterator it)
{
    keepUntilPassEnds(it->first, it->second);
    m_anchorsGroups.erase(it);
    m_entriesStale = true;
}

void UIAnchorLayout::keepUntilPassEnds(UIWidgetPtr widget, UIAnchorGroupPtr group)
{
    if (m_updating)
        m_droppedInPass.emplace_back(std::move(widget), std::move(group));
}

void UIAnchorLayout::clearAnchors(const UIWidgetPtr& anchoredWidget)
{
    const auto it = m_anchorsGroups.find(anchoredWidget);
    if (it == m_anchorsGroups.end())
        return;
    unindexGroup(anchoredWidget.get(), *it->second);
    it->second->clear();
}

void UIAnchorLayout::indexHook(UIWidget* anchored, std::string_view hookedId, bool add)
{
    if (hookedId == "parent" || hookedId == "none")
        return;
    if (hookedId == "prev" || hookedId == "next") {
        m_relativeHooks += add ? 1 : -1;
        return;
    }
    const size_t key = hookKey(hookedId);
    if (add) {
        m_hookedBy[key].push_back(anchored);
        return;
    }
    const auto it = m_hookedBy.find(key);
    if (it == m_hookedBy.end())
        return;
    auto& list = it->second;
    if (const auto found = std::find(list.begin(), list.end(), anchored); found != list.end()) {
        *found = list.back();
        list.pop_back();
    }
    if (list.empty())
        m_hookedBy.erase(it);
}

void UIAnchorLayout::unindexGroup(UIWidget* anchored, const UIAnchorGroup& group)
{
    for (const auto& anchor : group.getAnchors())
        indexHook(anchored, anchor->getHookedWidgetId(), false);
}

void UIAnchorLayout::onChildRectChange(UIWidget& child)
{
    if (m_updating || !m_traced)
        return;
    // A long list costs more than the complete pass it saves.
    if (m_changed.size() > m_anchorsGroups.size()) {
        m_traced = false;
        m_changed.clear();
        return;
    }
    m_changed.push_back(child.asUIWidget());
}

bool UIAnchorLayout::updateFrom(const UIWidgetPtr& widget)
{
    if (!m_parentWidget || isUpdateDisabled())
        return false;
    if (m_updating || !m_traced || m_relativeHooks > 0) {
        update();
        return false;
    }
    m_updating = true;
    // Every child that may move: the seeds and, transitively, the children hooked to one of them.
    // A short list is searched; a long one gets a set.
    std::vector<UIWidget*>& affected = m_affected;
    affected.assign(1, widget.get());
    absl::flat_hash_set<UIWidget*> seen;
    const auto add = [&](UIWidget* child) {
        if (affected.size() < 16) {
            if (std::find(affected.begin(), affected.end(), child) != affected.end())
                return;
        } else {
            if (seen.empty())
                seen.insert(affected.begin(), affected.end());
            if (!seen.insert(child).second)
                return;
        }
        affected.push_back(child);
    };
    for (const auto& changed : m_changed)
        add(changed.get());
    m_changed.clear();
    for (size_t i = 0; i < affected.size(); ++i) {
        const auto it = m_hookedBy.find(hookKey(affected[i]->getId()));
        if (it == m_hookedBy.end())
            continue;
        for (UIWidget* dependent : it->second)
            add(dependent);
    }
    std::vector<PassEntry>& entries = m_fromEntries;
    entries.clear();
    for (UIWidget* child : affected) {
        const auto it = m_anchorsGroups.find(child);
        if (it != m_anchorsGroups.end()) {
            it->second->setUpdated(false);
            entries.push_back({ it->first.get(), it->second.get() });
        }
    }
    for (const auto& [child, group] : entries) {
        if (!group->isUpdated())
            updateWidget(*child, *group, nullptr);
    }
    settleCycles();
    m_droppedInPass.clear();
    notifyLayoutUpdate();
    m_updating = false;
    return true;
}

UIAnchorGroupPtr UIAnchorLayout::getAnchorsGroup(const UIWidgetPtr& anchoredWidget) const
{
    const auto it = m_anchorsGroups.find(anchoredWidget.get());
    return it != m_anchorsGroups.end() ? it->second : nullptr;
}

void UIAnchorLayout::centerIn(const UIWidgetPtr& anchoredWidget, std::string_view hookedWidgetId)
{
    addAnchor(anchoredWidget, Fw::AnchorHorizontalCenter, hookedWidgetId, Fw::AnchorHorizontalCenter);
    addAnchor(anchoredWidget, Fw::AnchorVerticalCenter, hookedWidgetId, Fw::AnchorVerticalCenter);
}

void UIAnchorLayout::fill(const UIWidgetPtr& anchoredWidget, std::string_view hookedWidgetId)
{
    addAnchor(anchoredWidget, Fw::AnchorLeft, hookedWidgetId, Fw::AnchorLeft);
    addAnchor(anchoredWidget, Fw::AnchorRight, hookedWidgetId, Fw::AnchorRight);
    addAnchor(anchoredWidget, Fw::AnchorTop, hookedWidgetId, Fw::AnchorTop);
    addAnchor(anchoredWidget, Fw::AnchorBottom, hookedWidgetId, Fw::AnchorBottom);
}

void UIAnchorLayout::removeWidget(const UIWidgetPtr& widget)
{
    m_traced = false;
    removeAnchors(widget);
}

bool UIAnchorLayout::internalUpdate()
{
    m_traced = true;
    m_changed.clear();
    if (m_anchorsGroups.empty())
        return false;
    // The entries by plain pointers: a script reached from setRect may add or drop groups (the
    // list is then made again at the next pass), and a dropped one stays alive in m_droppedInPass
    // until this pass ends. No pass starts while one runs, so the list stays as it is meanwhile.
    if (m_entriesStale) {
        m_passEntries.clear();
        m_passEntries.reserve(m_anchorsGroups.size());
        // The children in order, each with its group; sorted from the map only when some group
        // belongs to a widget that is not a child.
        for (const auto& child : m_parentWidget->children()) {
            if (UIAnchorGroup* const group = groupOf(child.get()))
                m_passEntries.push_back({ child.get(), group });
        }
        if (m_passEntries.size() != m_anchorsGroups.size()) {
            m_passEntries.clear();
            for (const auto& [widget, group] : m_anchorsGroups)
                m_passEntries.push_back({ widget.get(), group.get() });
            std::sort(m_passEntries.begin(), m_passEntries.end(),
                      [](const PassEntry& a, const PassEntry& b) { return a.widget->getChildIndex() < b.widget->getChildIndex(); });
        }
        m_entriesStale = false;
    }
    for (const auto& entry : m_passEntries)
        entry.group->setUpdated(false);
    bool changed = false;
    for (const auto& [widget, group] : m_passEntries) {
        if (!group->isUpdated())
            changed |= updateWidget(*widget, *group, nullptr);
    }
    settleCycles();
    m_droppedInPass.clear();
    return changed;
}

void UIAnchorLayout::settleCycles()
{
    bool unsettled = false;
    for (const auto& read : m_cycleReads)
        unsettled |= read.anchor->getHookedPoint(*read.hooked, *read.hookParent) != read.point;
    if (!unsettled) {
        m_unsettledPasses = 0;
    } else if (++m_unsettledPasses >= MAX_UNSETTLED_PASSES) {
        // Each such pass queues the next one within the same poll: without the cut it never ends.
        for (const auto& read : m_cycleReads) {
            if (read.anchor->getHookedPoint(*read.hooked, *read.hookParent) != read.point)
                read.anchor->setCutsCycle();
        }
        m_unsettledPasses = 0;
    }
    m_cycleReads.clear();
}

namespace {

void logRecursiveAnchor(const UIWidget& child, const UIWidget& parent)
{
    g_logger.error("Child '{}' of parent widget '{}' is recursively anchored to itself, please fix this", child.getId(), parent.getId());
}

bool isSideEdge(Fw::AnchorEdge edge)
{
    return edge == Fw::AnchorTop || edge == Fw::AnchorBottom || edge == Fw::AnchorLeft || edge == Fw::AnchorRight;
}

const DimensionState& offsetOf(const UIWidget& widget, Fw::AnchorEdge edge)
{
    switch (edge) {
        case Fw::AnchorTop:
            return widget.getTopOffset();
        case Fw::AnchorBottom:
            return widget.getBottomOffset();
        case Fw::AnchorLeft:
            return widget.getLeftOffset();
        default:
            return widget.getRightOffset();
    }
}

bool isSet(const DimensionState& offset) { return offset.unit != Unit::Auto; }

bool isInlineLike(const UIWidget& widget)
{
    return widget.getDisplay() == DisplayType::Inline || widget.getDisplay() == DisplayType::InlineBlock;
}

// The shift of a relatively positioned box on one side: its length (an em length counts as pixels,
// as em lengths do everywhere on a page), or a share of the parent's size; a percentage taken as
// pixels would move the box by a number unrelated to its parent.
int relativeOffset(const UIWidget& widget, Fw::AnchorEdge edge)
{
    const DimensionState& offset = offsetOf(widget, edge);
    if (offset.unit == Unit::Px || offset.unit == Unit::Em)
        return offset.value;
    if (offset.unit != Unit::Percent || !widget.getParent())
        return 0;
    const bool vertical = edge == Fw::AnchorTop || edge == Fw::AnchorBottom;
    const UIWidget& parent = *widget.getParent();
    const int reference = std::max(0, vertical ? parent.getHeight() : parent.getWidth());
    return cssPercentOf(offset.value, reference);
}

// The offset a relatively positioned widget moves by; its neighbours in the flow do not follow it.
int relativeShift(const UIWidget& widget, Fw::AnchorEdge edge)
{
    return widget.getPositionType() == PositionType::Relative ? relativeOffset(widget, edge) : 0;
}

int lineHeightOf(const UIWidget& widget) { return std::max(0, widget.getLineHeightState().resolved); }

// Two adjoining vertical margins: the larger when both are positive, else their sum.
int collapsedMargin(int own, int other) { return own > 0 && other > 0 ? std::max(own, other) : own + other; }

// What an HTML widget's inline line lends its placement: the largest top margin of the
// inline-blocks of the line it starts, and the width of the centred inline run it starts.
struct FlowTerms
{
    int lineTopMargin{ 0 };
    int runWidth{ 0 };
};

FlowTerms flowTermsOf(const UIWidget& widget, const UIWidget& parent)
{
    FlowTerms terms;
    const bool inlineLike = isInlineLike(widget);
    if (!widget.isOnHtml() || !inlineLike)
        return terms;
    const auto& siblings = parent.children();
    const int index = widget.getChildIndex();
    if (index < 1 || index > static_cast<int>(siblings.size()) || siblings[index - 1].get() != &widget)
        return terms;
    const UIWidget* prev = index > 1 ? siblings[index - 2].get() : nullptr;
    const bool startsLine = !prev || prev->getDisplay() == DisplayType::Block;
    if (startsLine && widget.getDisplay() == DisplayType::InlineBlock)
        terms.lineTopMargin = widget.getMarginTop();
    const bool centring = parent.getTextAlign() == Fw::AlignCenter || parent.getJustifyItems() == 1;
    const bool runStarted = centring && (!prev || !isInlineLike(*prev));
    if (runStarted)
        terms.runWidth = (widget.getPaddingLeft() + widget.getPaddingRight()) / 2;
    if (!runStarted && !startsLine)
        return terms;
    for (size_t i = static_cast<size_t>(index); i < siblings.size(); ++i) {
        const UIWidget& next = *siblings[i];
        if (next.getPositionType() == PositionType::Absolute || !isInlineLike(next))
            break;
        if (runStarted)
            terms.runWidth += next.getWidth() + next.getMarginLeft() + next.getPaddingLeft() + next.getPaddingRight();
        if (startsLine && next.getDisplay() == DisplayType::InlineBlock)
            terms.lineTopMargin = std::max(terms.lineTopMargin, next.getMarginTop());
    }
    return terms;
}

} // namespace

bool UIAnchorLayout::updateWidget(UIWidget& widget, UIAnchorGroup& anchorGroup, const UIWidget* first)
{
    UIWidget* const parent = m_parentWidget.get();
    if (!parent)
        return false;
    if (first == &widget || anchorGroup.isResolving()) {
        logRecursiveAnchor(widget, *parent);
        return false;
    }

    // Depth first over the hooked widgets with a stack of its own, since a chain of siblings hooked
    // one to the next is as long as the list of children. Passes do not nest on one layout, so the
    // stacks are kept from call to call.
    std::vector<Placement>& chain = m_chain;
    std::vector<Hook>& hooks = m_hooks;
    const auto open = [&](UIWidget& next, UIAnchorGroup& group) {
        group.setResolving(true);
        const FlowTerms terms = next.isOnHtml() ? flowTermsOf(next, *parent) : FlowTerms{};
        chain.push_back({ &next, &group, next.getRect(), terms.lineTopMargin, terms.runWidth, hooks.size(), 0 });
    };
    open(widget, anchorGroup);
    bool changed = false;
    while (!chain.empty()) {
        Placement& current = chain.back();
        const UIAnchorList& anchors = current.group->getAnchors();
        if (current.nextAnchor == anchors.size()) {
            const Placement done = current;
            chain.pop_back();
            changed = placeWidget(done);
            hooks.resize(done.firstHook);
            continue;
        }
        UIAnchorPtr anchor = anchors[current.nextAnchor++];
        if (anchor->getHookedEdge() == Fw::AnchorNone)
            continue;
        const UIWidget& self = *current.widget;
        const Fw::AnchorEdge anchoredEdge = anchor->getAnchoredEdge();
        const bool virtualHook = self.getPositionType() == PositionType::Absolute && isSideEdge(anchoredEdge) &&
                                 isSet(offsetOf(self, anchoredEdge));
        // The virtual parent is held for the anchor; the others stay alive through the tree.
        UIWidgetPtr virtualParent;
        if (virtualHook)
            virtualParent = self.getVirtualParent();
        UIWidget* const hookParent = virtualHook ? virtualParent.get() : parent;

        UIWidget* const hooked = anchor->getHookedWidget(self, hookParent);
        if (!hooked)
            continue;
        UIAnchorGroup* const hookedGroup = hooked != parent ? groupOf(hooked) : nullptr;
        const bool pending = hookedGroup && !hookedGroup->isUpdated();
        // A widget still being resolved closes a cycle: the anchor goes on with that widget's rect
        // as it stands, unless the cycle was cut for moving its widgets on every pass.
        if (pending && hookedGroup->isResolving()) {
            logRecursiveAnchor(*hooked, *parent);
            if (!anchor->cutsCycle())
                hooks.push_back({ std::move(anchor), hooked, hookParent, std::move(virtualParent), true });
            continue;
        }
        hooks.push_back({ std::move(anchor), hooked, hookParent, std::move(virtualParent), false });
        // A widget with a group stays alive for the pass (keepUntilPassEnds).
        if (pending)
            open(*hooked, *hookedGroup);
    }
    return changed;
}

bool UIAnchorLayout::placeWidget(const Placement& placement)
{
    UIWidget& widget = *placement.widget;
    UIAnchorGroup& anchorGroup = *placement.group;
    Rect rect = placement.rect;
    bool horizontalPlaced = false;
    bool verticalPlaced = false;
    const UIWidget& self = widget;
    const bool html = self.isOnHtml();
    const bool absolute = self.getPositionType() == PositionType::Absolute;
    const bool relative = self.getPositionType() == PositionType::Relative;
    const bool inlineLike = html && isInlineLike(self);
    const bool floating = self.getFloatType() != FloatType::None;
    const FlowTerms terms{ placement.lineTopMargin, placement.runWidth };
    const int halfRun = -(terms.runWidth / 2);

    for (size_t i = placement.firstHook; i < m_hooks.size(); ++i) {
        const UIAnchorPtr& anchor = m_hooks[i].anchor;
        UIWidget* const hooked = m_hooks[i].hooked;
        UIWidget* const hookParent = m_hooks[i].hookParent;
        const Fw::AnchorEdge anchoredEdge = anchor->getAnchoredEdge();
        const Fw::AnchorEdge hookedEdge = anchor->getHookedEdge();
        const int point = anchor->getHookedPoint(*hooked, *hookParent);
        if (m_hooks[i].closesCycle)
            m_cycleReads.push_back({ anchor, hooked->asUIWidget(), hookParent->asUIWidget(), point });
        const bool siblingHook = hooked != hookParent;
        // An HTML edge hooked to another edge starts on the next pixel, on every side: edges are
        // inclusive, so a right or bottom edge set on the hooked left or top edge would overlap it by
        // a pixel. The offsets of an absolute widget reach it as margins (its size task makes them),
        // so they are not added again, which would place it twice its offset away. A relative widget
        // moves by its own offset from its place in the flow, without the hooked widget's padding
        // taken off, which would move it into its parent's padding.
        switch (anchoredEdge) {
            case Fw::AnchorLeft: {
                int d = self.getMarginLeft();
                if (html) {
                    if (siblingHook && isInlineLike(*hooked))
                        d += hooked->getMarginRight();
                    if (isSet(self.getLeftOffset())) {
                        if (absolute)
                            d -= hooked->getPaddingLeft();
                        else if (relative)
                            d += relativeOffset(self, Fw::AnchorLeft);
                    }
                    if (hookedEdge != Fw::AnchorLeft)
                        d += 1;
                    d += self.getSkippedColumnsWidth();
                }
                if (!horizontalPlaced)
                    rect.moveLeft(point + d);
                else
                    rect.setLeft(point + d);
                horizontalPlaced = true;
                break;
            }
            case Fw::AnchorRight: {
                int d = self.getMarginRight();
                if (html) {
                    if (absolute && isSet(self.getRightOffset()))
                        d -= hooked->getPaddingRight();
                    if (relative && !isSet(self.getLeftOffset()))
                        d += relativeOffset(self, Fw::AnchorRight);
                    if (hookedEdge != Fw::AnchorRight)
                        d += 1;
                }
                if (!horizontalPlaced)
                    rect.moveRight(point - d);
                else
                    rect.setRight(point - d);
                horizontalPlaced = true;
                break;
            }
            case Fw::AnchorHorizontalCenter: {
                const int d = html && terms.runWidth > 0 ? halfRun : self.getMarginLeft() - self.getMarginRight();
                const int width = rect.right() - rect.left();
                rect.setLeft(point + d - width / 2);
                rect.setRight(rect.left() + width);
                horizontalPlaced = true;
                break;
            }
            case Fw::AnchorTop: {
                int d = self.getMarginTop();
                if (html) {
                    if (inlineLike)
                        d = terms.lineTopMargin;
                    else if (siblingHook && floating)
                        d = self.getMarginTop() - hooked->getMarginTop();
                    else if (siblingHook) {
                        if (hooked->getDisplay() == DisplayType::Block)
                            d = collapsedMargin(self.getMarginTop(), hooked->getMarginBottom());
                        d -= relativeShift(*hooked, Fw::AnchorTop);
                    }
                    if (inlineLike)
                        d += lineHeightOf(self) - lineHeightOf(*hooked);
                    if (isSet(self.getTopOffset())) {
                        if (absolute)
                            d -= hooked->getPaddingTop();
                        else if (relative)
                            d += relativeOffset(self, Fw::AnchorTop);
                    }
                    if (hookedEdge != Fw::AnchorTop)
                        d += 1;
                }
                if (!verticalPlaced)
                    rect.moveTop(point + d);
                else
                    rect.setTop(point + d);
                verticalPlaced = true;
                break;
            }
            case Fw::AnchorBottom: {
                int d = self.getMarginBottom();
                if (html) {
                    if (siblingHook && floating)
                        d = self.getMarginBottom() - hooked->getMarginBottom();
                    else if (siblingHook && self.getDisplay() == DisplayType::Inline)
                        d = 0;
                    else if (siblingHook) {
                        if (hooked->getDisplay() == DisplayType::Block)
                            d = collapsedMargin(self.getMarginBottom(), hooked->getMarginTop());
                        d += relativeShift(*hooked, Fw::AnchorBottom);
                    }
                    if (absolute && isSet(self.getBottomOffset()))
                        d -= hooked->getPaddingBottom();
                    if (relative && !isSet(self.getTopOffset()))
                        d += relativeOffset(self, Fw::AnchorBottom);
                    if (hookedEdge != Fw::AnchorBottom)
                        d += 1;
                }
                if (!verticalPlaced)
                    rect.moveBottom(point - d);
                else
                    rect.setBottom(point - d);
                verticalPlaced = true;
                break;
            }
            case Fw::AnchorVerticalCenter: {
                const int height = rect.bottom() - rect.top();
                rect.setTop(point + self.getMarginTop() - self.getMarginBottom() - height / 2);
                rect.setBottom(rect.top() + height);
                verticalPlaced = true;
                break;
            }
            default:
                break;
        }
    }

    anchorGroup.setResolving(false);
    anchorGroup.setUpdated(true);
    return widget.setRect(rect);
}
