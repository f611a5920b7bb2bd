// Widget geometry: the rect with its limits and coalesced notifications, margins, paddings,
// the widget's own layout and the anchor operations forwarded to the parent's layout.
#include "widgets/uiwidget.h"

#include <algorithm>
#include <deque>

#include "html/htmllayout.h"
#include "platform/platformwindow.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uimanager.h"

bool UIWidget::setRect(const Rect& rect)
{
    Rect clamped = rect;
    const bool unlimited = m_minSize == Size(-1, -1) && m_maxSize == Size(-1, -1);
    if (!unlimited) {
        int width = std::max({ rect.width(), m_minSize.width(), 0 });
        if (m_maxSize.width() >= 0)
            width = std::min(width, m_maxSize.width());
        int height = std::max({ rect.height(), m_minSize.height(), 0 });
        if (m_maxSize.height() >= 0)
            height = std::min(height, m_maxSize.height());
        clamped = Rect(rect.left(), rect.top(), width, height);
    }
    const auto inRange = [](int c) { return std::clamp(c, -MAX_COORDINATE, MAX_COORDINATE); };
    clamped = Rect(Point(inRange(clamped.left()), inRange(clamped.top())), Point(inRange(clamped.right()), inRange(clamped.bottom())));

    if (!isOnHtml()) {
        if (m_widthState.unit == Unit::Px)
            m_widthState.resolved = clamped.width();
        if (m_heightState.unit == Unit::Px)
            m_heightState.resolved = clamped.height();
    }

    if (clamped == m_rect)
        return false;

    const Rect oldRect = m_rect;
    m_rect = clamped;
    invalidateHitBounds();
    noteFlowGeometryChange(*this);
    if (isOnHtml() && oldRect.size() != clamped.size())
        resizeHtmlChildren(oldRect.width() != clamped.width(), oldRect.height() != clamped.height());
    // A flex container that only moves takes its laid-out content along.
    const bool flex = m_display == DisplayType::Flex || m_display == DisplayType::InlineFlex;
    if (flex && isOnHtml() && !m_flexLayoutActive && !(m_parent && m_parent->m_flexLayoutActive) &&
        oldRect.topLeft() != clamped.topLeft() && oldRect.size() == clamped.size()) {
        const Point offset = clamped.topLeft() - oldRect.topLeft();
        // Without recursion: documents can be deep.
        std::vector<UIWidget*> stack;
        for (const auto& child : m_children)
            stack.push_back(child.get());
        while (!stack.empty()) {
            UIWidget* widget = stack.back();
            stack.pop_back();
            if (widget->isDestroyed())
                continue;
            widget->m_rect.translate(offset);
            if (widget->m_textState) {
                for (auto& [rect, word] : widget->m_textState->rectToWord)
                    rect.translate(offset);
            }
            for (const auto& child : widget->m_children)
                stack.push_back(child.get());
        }
    }
    updateLayout();

    // One notification per poll reports the net change since the first old rect.
    if (hasProp(PropUpdateEventScheduled))
        return true;
    m_flags |= PropUpdateEventScheduled;
    defer(Deferred::GeometryNotification, oldRect);
    return true;
}

// Deferred work of widgets queued one after the other, with no other deferred event between:
// one dispatcher event runs it all in the order queued. Each item holds its widget.
struct UIWidget::DeferredBatch
{
    struct Item
    {
        UIWidgetPtr widget;
        Rect oldRect;
        Deferred work;
    };

    ~DeferredBatch()
    {
        if (s_open == this)
            s_open = nullptr;
    }

    void run()
    {
        // Work deferred from here on comes after this event: it goes to a batch of its own.
        if (s_open == this)
            s_open = nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            try {
                runItem(items[i]);
            } catch (...) {
                // As with separate events, what did not run yet still runs at a later poll.
                requeue(i + 1);
                throw;
            }
        }
    }

    static void runItem(const Item& item)
    {
        UIWidget& widget = *item.widget;
        switch (item.work) {
            case Deferred::GeometryNotification:
                widget.notifyGeometryChange(item.oldRect);
                break;
            case Deferred::StyleUpdate:
                widget.m_flags &= ~PropUpdateStyleScheduled;
                widget.updateStyle();
                break;
        }
    }

    void requeue(size_t from)
    {
        for (size_t i = from; i < items.size(); ++i)
            add(std::move(items[i]));
    }

    // Appends to the open batch while it is still the last deferred event of this thread's slot.
    static void add(Item item)
    {
        if (!s_open || g_dispatcher.deferredCount() != s_openCount) {
            auto batch = std::make_shared<DeferredBatch>();
            g_dispatcher.deferEvent([batch] { batch->run(); });
            // A dispatcher that takes no work (not started or shut down) dropped it at once.
            if (batch.use_count() == 1)
                return;
            s_open = batch.get();
            s_openCount = g_dispatcher.deferredCount();
        }
        s_open->items.push_back(std::move(item));
    }

    // Blocks rather than one array: a long batch grows without moving the items queued before.
    std::deque<Item> items;
    // Widgets live on the logic thread only.
    static inline DeferredBatch* s_open = nullptr;
    static inline uint64_t s_openCount = 0;
};

void UIWidget::defer(Deferred work, const Rect& oldRect) { DeferredBatch::add({ asUIWidget(), oldRect, work }); }

void UIWidget::notifyGeometryChange(const Rect& oldRect)
{
    m_flags &= ~PropUpdateEventScheduled;
    const Rect newRect = m_rect;
    if (newRect == oldRect)
        return;
    if (newRect.contains(g_ui.getMousePosition()))
        g_ui.updateHoveredWidget();
    if (newRect.width() != oldRect.width())
        callLuaField("onWidthChange", newRect.width(), oldRect.width());
    if (newRect.height() != oldRect.height())
        callLuaField("onHeightChange", newRect.height(), oldRect.height());
    callLuaField("onResize", oldRect, newRect);
    onGeometryChange(oldRect, newRect);
}

void UIWidget::move(int x, int y)
{
    x = std::clamp(x, -MAX_COORDINATE, MAX_COORDINATE);
    y = std::clamp(y, -MAX_COORDINATE, MAX_COORDINATE);
    if (x == m_rect.left() && y == m_rect.top())
        return;
    if (!hasProp(PropUpdatingMove)) {
        m_flags |= PropUpdatingMove;
        g_dispatcher.deferEvent([self = asUIWidget()] { self->completeMove(); });
    }
    m_rect.moveTo(x, y);
    // Hit tests in this turn already look at the new place.
    invalidateHitBounds();
}

void UIWidget::completeMove()
{
    // Runs the full setRect: limits, layouts and one notification.
    const Rect moved = m_rect;
    m_rect = Rect();
    invalidateHitBounds();
    setRect(moved);
    m_flags &= ~PropUpdatingMove;
}

void UIWidget::bindRectToParent()
{
    if (isDestroyed())
        return;
    Rect rect = m_rect;
    if (m_parent) {
        const Rect bounds = m_parent->getPaddingRect();
        if (!rect.isNull() && !bounds.isNull()) {
            if (rect.right() > bounds.right())
                rect.moveRight(bounds.right());
            if (rect.bottom() > bounds.bottom())
                rect.moveBottom(bounds.bottom());
            if (rect.left() < bounds.left())
                rect.moveLeft(bounds.left());
            if (rect.top() < bounds.top())
                rect.moveTop(bounds.top());
        }
    }
    setRect(rect);
}

void UIWidget::onGeometryChange(const Rect& oldRect, const Rect& newRect)
{
    if (hasProp(PropTextWrap) && oldRect.size() != newRect.size())
        updateText();
    // The items of an HTML flex container stand where its layout puts them, past its sides too: bound
    // into it here, they would move whenever its rect changes after that layout ran, a place no
    // layout of the page gives.
    const bool flexContainer = isOnHtml() && (m_display == DisplayType::Flex || m_display == DisplayType::InlineFlex);
    for (const auto& child : getChildren()) {
        if (flexContainer && child->getPositionType() != PositionType::Absolute)
            continue;
        if (!child->isAnchored() && !child->isHidden())
            child->bindRectToParent();
    }
    callLuaField("onGeometryChange", newRect, oldRect);
    repaint();
}

Rect UIWidget::getPaddingRect() const
{
    return Rect(Point(m_rect.left() + m_padding.left, m_rect.top() + m_padding.top),
                Point(m_rect.right() - m_padding.right, m_rect.bottom() - m_padding.bottom));
}

Rect UIWidget::getMarginRect() const
{
    return Rect(Point(m_rect.left() - m_margin.left, m_rect.top() - m_margin.top),
                Point(m_rect.right() + m_margin.right, m_rect.bottom() + m_margin.bottom));
}

Rect UIWidget::getChildrenRect() const
{
    Rect united;
    for (const auto& child : m_children) {
        if (!child->isExplicitlyVisible() || !child->m_rect.isValid())
            continue;
        const Rect margin = child->getMarginRect();
        if (!united.isValid()) {
            united = margin;
            continue;
        }
        united = Rect(Point(std::min(united.left(), margin.left()), std::min(united.top(), margin.top())),
                      Point(std::max(united.right(), margin.right()), std::max(united.bottom(), margin.bottom())));
    }
    const Rect padding = getPaddingRect();
    if (!united.isValid())
        return padding;
    if (united.width() < padding.width())
        united.setRight(united.left() + padding.width() - 1);
    if (united.height() < padding.height())
        united.setBottom(united.top() + padding.height() - 1);
    return united;
}

void UIWidget::setMinWidth(int minWidth)
{
    m_minSize.setWidth(minWidth);
    setRect(m_rect);
}

void UIWidget::setMaxWidth(int maxWidth)
{
    m_maxSize.setWidth(maxWidth);
    setRect(m_rect);
}

void UIWidget::setMinHeight(int minHeight)
{
    m_minSize.setHeight(minHeight);
    setRect(m_rect);
}

void UIWidget::setMaxHeight(int maxHeight)
{
    m_maxSize.setHeight(maxHeight);
    setRect(m_rect);
}

void UIWidget::setMinSize(const Size& minSize)
{
    m_minSize = minSize;
    setRect(m_rect);
}

void UIWidget::setMaxSize(const Size& maxSize)
{
    m_maxSize = maxSize;
    setRect(m_rect);
}

void UIWidget::setVirtualOffset(const Point& offset)
{
    m_virtualOffset = offset;
    if (m_layout)
        m_layout->update();
}

// A margin setter given the margin a side has already changes nothing, and lays nothing out again.
void UIWidget::onMarginChanged()
{
    noteFlowGeometryChange(*this);
    updateParentLayout();
    if (m_positionType != PositionType::Absolute && m_parent &&
        (m_parent->m_display == DisplayType::Flex || m_parent->m_display == DisplayType::InlineFlex))
        m_parent->scheduleHtmlTask(PropHtmlSizeTask);
    htmlMarginChanged();
}

// The margin setters do nothing when the value is the one set: a margin change queues the size task
// of an absolutely positioned box, which sets that box's margins from its offsets, and would queue
// itself again without end.
void UIWidget::setMargin(int margin)
{
    if (m_margin.top == margin && m_margin.right == margin && m_margin.bottom == margin && m_margin.left == margin &&
        std::none_of(std::begin(m_marginAuto), std::end(m_marginAuto), [](bool automatic) { return automatic; }))
        return;
    m_margin = { margin, margin, margin, margin };
    std::fill(std::begin(m_marginAuto), std::end(m_marginAuto), false);
    onMarginChanged();
}

void UIWidget::setMarginHorizontal(int margin)
{
    if (m_margin.left == margin && m_margin.right == margin && !m_marginAuto[1] && !m_marginAuto[3])
        return;
    m_margin.right = m_margin.left = margin;
    m_marginAuto[1] = m_marginAuto[3] = false;
    onMarginChanged();
}

void UIWidget::setMarginVertical(int margin)
{
    if (m_margin.top == margin && m_margin.bottom == margin && !m_marginAuto[0] && !m_marginAuto[2])
        return;
    m_margin.top = m_margin.bottom = margin;
    m_marginAuto[0] = m_marginAuto[2] = false;
    onMarginChanged();
}

void UIWidget::setMarginTop(int margin)
{
    if (m_margin.top == margin && !m_marginAuto[0])
        return;
    m_margin.top = margin;
    m_marginAuto[0] = false;
    onMarginChanged();
}

void UIWidget::setMarginRight(int margin)
{
    if (m_margin.right == margin && !m_marginAuto[1])
        return;
    m_margin.right = margin;
    m_marginAuto[1] = false;
    onMarginChanged();
}

void UIWidget::setMarginBottom(int margin)
{
    if (m_margin.bottom == margin && !m_marginAuto[2])
        return;
    m_margin.bottom = margin;
    m_marginAuto[2] = false;
    onMarginChanged();
}

void UIWidget::setMarginLeft(int margin)
{
    if (m_margin.left == margin && !m_marginAuto[3])
        return;
    m_margin.left = margin;
    m_marginAuto[3] = false;
    onMarginChanged();
}

void UIWidget::onPaddingChanged()
{
    noteFlowGeometryChange(*this);
    // A fixed CSS size of a document's widget excludes its paddings, whichever key came first.
    if (isOnHtml()) {
        if ((m_widthState.unit == Unit::Px || m_widthState.unit == Unit::Em) && m_widthState.resolved >= 0)
            applyDimension(true, m_widthState.unit, m_widthState.resolved);
        if ((m_heightState.unit == Unit::Px || m_heightState.unit == Unit::Em) && m_heightState.resolved >= 0)
            applyDimension(false, m_heightState.unit, m_heightState.resolved);
        // The content box moved: a size from the content counts the new paddings, what is sized
        // against the content box (text, relative sizes) is sized again, and so is what holds the box.
        htmlContentChanged();
        resizeHtmlChildren(true, true);
        refreshHtml(true);
    }
    updateLayout();
}

void UIWidget::setPadding(int padding)
{
    m_padding = { padding, padding, padding, padding };
    onPaddingChanged();
}

void UIWidget::setPaddingHorizontal(int padding)
{
    m_padding.right = m_padding.left = padding;
    onPaddingChanged();
}

void UIWidget::setPaddingVertical(int padding)
{
    m_padding.top = m_padding.bottom = padding;
    onPaddingChanged();
}

void UIWidget::setPaddingTop(int padding)
{
    m_padding.top = padding;
    onPaddingChanged();
}

void UIWidget::setPaddingRight(int padding)
{
    m_padding.right = padding;
    onPaddingChanged();
}

void UIWidget::setPaddingBottom(int padding)
{
    m_padding.bottom = padding;
    onPaddingChanged();
}

void UIWidget::setPaddingLeft(int padding)
{
    m_padding.left = padding;
    onPaddingChanged();
}

void UIWidget::updateLayout()
{
    if (isDestroyed())
        return;
    if (m_layout)
        m_layout->update();
    if (m_parent && m_parent->m_layout)
        m_parent->m_layout->onChildRectChange(*this);
    // A flex container places its children itself while its pass runs.
    if (m_parent && !m_parent->m_flexLayoutActive && m_parent->m_layout)
        m_parent->m_layout->updateLater();
}

void UIWidget::updateParentLayout()
{
    if (isDestroyed())
        return;
    if (m_parent)
        m_parent->updateLayout();
    else
        updateLayout();
}

void UIWidget::setLayout(const UILayoutPtr& layoutRef)
{
    const UILayoutPtr layout = layoutRef;
    if (!layout)
        throw stdext::exception("attempt to set a nil layout to a widget");
    // Installing the current layout again would detach it.
    if (layout == m_layout)
        return;

    const UILayoutPtr oldLayout = m_layout;
    if (oldLayout)
        oldLayout->disableUpdates();
    layout->setParent(asUIWidget());
    layout->disableUpdates();
    for (const auto& child : getChildren()) {
        if (oldLayout)
            oldLayout->removeWidget(child);
        layout->addWidget(child);
    }
    if (oldLayout) {
        oldLayout->enableUpdates();
        oldLayout->setParent(nullptr);
        oldLayout->update();
    }
    layout->enableUpdates();
    m_layout = layout;
}

UIAnchorLayoutPtr UIWidget::getAnchoredLayout() const
{
    if (!m_parent || !m_parent->m_layout || !m_parent->m_layout->isUIAnchorLayout())
        return nullptr;
    return std::static_pointer_cast<UIAnchorLayout>(m_parent->m_layout);
}

void UIWidget::addAnchor(Fw::AnchorEdge anchoredEdge, std::string_view hookedWidgetId, Fw::AnchorEdge hookedEdge)
{
    if (isDestroyed())
        return;
    if (const auto layout = getAnchoredLayout())
        layout->addAnchor(asUIWidget(), anchoredEdge, hookedWidgetId, hookedEdge);
    else
        g_logger.traceError("cannot add anchors to widget '{}': the parent doesn't use anchors layout", m_id);
}

void UIWidget::removeAnchor(Fw::AnchorEdge anchoredEdge) { addAnchor(anchoredEdge, "none", Fw::AnchorNone); }

void UIWidget::centerIn(std::string_view hookedWidgetId)
{
    if (isDestroyed())
        return;
    if (const auto layout = getAnchoredLayout())
        layout->centerIn(asUIWidget(), hookedWidgetId);
    else
        g_logger.traceError("cannot add anchors to widget '{}': the parent doesn't use anchors layout", m_id);
}

void UIWidget::fill(std::string_view hookedWidgetId)
{
    if (isDestroyed())
        return;
    if (const auto layout = getAnchoredLayout())
        layout->fill(asUIWidget(), hookedWidgetId);
    else
        g_logger.traceError("cannot add anchors to widget '{}': the parent doesn't use anchors layout", m_id);
}

void UIWidget::breakAnchors()
{
    if (isDestroyed())
        return;
    if (const auto layout = getAnchoredLayout())
        layout->removeAnchors(asUIWidget());
}

void UIWidget::resetAnchors()
{
    if (isDestroyed())
        return;
    if (const auto layout = getAnchoredLayout())
        layout->clearAnchors(asUIWidget());
}

bool UIWidget::isAnchored() const
{
    const auto layout = getAnchoredLayout();
    return layout && layout->hasAnchors(selfPtr());
}

UIAnchorList UIWidget::getAnchorsGroup() const
{
    const auto layout = getAnchoredLayout();
    const auto group = layout ? layout->getAnchorsGroup(selfPtr()) : nullptr;
    return group ? group->getAnchors() : UIAnchorList();
}

std::vector<Fw::AnchorEdge> UIWidget::getAnchors() const
{
    std::vector<Fw::AnchorEdge> edges;
    for (const auto& anchor : getAnchorsGroup())
        edges.push_back(anchor->getAnchoredEdge());
    return edges;
}

Fw::AnchorEdge UIWidget::getAnchorType(Fw::AnchorEdge anchoredEdge) const
{
    for (const auto& anchor : getAnchorsGroup()) {
        if (anchor->getAnchoredEdge() == anchoredEdge)
            return anchor->getHookedEdge();
    }
    return Fw::AnchorNone;
}

void UIWidget::setSkippedColumnsWidth(int width)
{
    if (m_skippedColumnsWidth == width)
        return;
    m_skippedColumnsWidth = width;
    updateParentLayout();
}
