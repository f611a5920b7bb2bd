/*
 * Lays out the children of a flex container in the manner of CSS flexbox. layoutFlex() refuses
 * re-entry and too deep nesting, then a FlexPass measures the container, gathers the items, breaks
 * them into lines, settles main sizes and then cross sizes, writes the rectangles, resizes the
 * container and lays out the descendants. Sizes stay in double and are rounded when they are
 * handed to widgets. Nested containers run their own pass; a thread-local depth picks the queue of
 * widgets whose descendants must be measured again, and a queue has to be flushed before those
 * descendants are measured.
 */
#include "widgets/flexlayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include "html/htmlnode.h"
#include "runtime/logger.h"
#include "widgets/uiwidget.h"

namespace {

// Bounds both the recursion in layoutFlex() and the array of reset queues, which has one slot per
// level.
constexpr int MAX_FLEX_DEPTH = 32;
// Stands for "no limit", so that clampTo() works without a special case.
constexpr double NO_MAXIMUM = std::numeric_limits<double>::max();
// Space of a tenth of a pixel or less counts as used up, so rounding errors cannot keep the grow
// and shrink loops running.
constexpr double SPACE_TOLERANCE = 0.1;

// One child that takes part in the flow. Main and cross sizes include the borders but not the
// margins, and positions count from the inner edge of the container's padding. The widget pointer
// is borrowed from the container's child list, so the children have to stay alive during the pass.
struct FlexItemData
{
    UIWidget* widget{ nullptr };
    // The place among the gathered children, which decides between items of equal order.
    size_t index{ 0 };
    int order{ 0 };
    float grow{ 0.f };
    float shrink{ 0.f };
    FlexBasis basis;
    AlignSelf alignSelf{ AlignSelf::Auto };
    // The size before the minimum and maximum are applied; shrinkItems() uses it as a weight even
    // after mainSize has changed.
    double baseSize{ 0 };
    double mainSize{ 0 };
    double minMain{ 0 };
    double maxMain{ NO_MAXIMUM };
    double crossSize{ 0 };
    double minCross{ 0 };
    double maxCross{ NO_MAXIMUM };
    double marginMainStart{ 0 };
    double marginMainEnd{ 0 };
    double marginCrossStart{ 0 };
    double marginCrossEnd{ 0 };
    // Start and end follow the direction of the items: in a reversed container collectItems()
    // swaps them together with the margins.
    bool autoMainStart{ false };
    bool autoMainEnd{ false };
    double contentMainSize{ 0 };
    double mainPosition{ 0 };
    double crossPosition{ 0 };
    double finalCrossSize{ 0 };
    // The cross size is not fixed by the style, so the item may be stretched and, in a row, is
    // measured again once its width is final.
    bool crossAuto{ false };
    // Set by setRects() and read by layOutDescendants(), which passes over items whose rectangle
    // stayed the same.
    bool rectChanged{ false };

    double outerMain() const { return marginMainStart + mainSize + marginMainEnd; }
};

struct FlexLine
{
    // Indexes into m_items, taken after the sort by order; they hold because m_items is neither
    // sorted nor resized afterwards.
    std::vector<size_t> items;
    double crossSize{ 0 };
    double usedMain{ 0 };
};

// Widgets whose descendants' relative sizes must be recomputed, one queue per nesting level.
struct ResetQueue
{
    // Shared pointers keep the queued widgets alive until the flush, while members answers quickly
    // whether a widget is queued. The two have to change together.
    std::vector<UIWidgetPtr> widgets;
    std::unordered_set<const UIWidget*> members;
};

// The number of layoutFlex() calls now running on this thread, 1 inside the outermost.
thread_local int s_flexDepth = 0;
thread_local std::array<std::unique_ptr<ResetQueue>, MAX_FLEX_DEPTH> s_resetQueues;

// The queue of the innermost running layout, created at its first use and then kept for later
// layouts of that level. Null outside a layout, which the callers take as nothing to do.
ResetQueue* currentResetQueue()
{
    const int level = s_flexDepth - 1;
    if (level < 0 || level >= MAX_FLEX_DEPTH)
        return nullptr;
    auto& queue = s_resetQueues[static_cast<size_t>(level)];
    if (!queue)
        queue = std::make_unique<ResetQueue>();
    return queue.get();
}

bool isFlexDisplay(DisplayType display) { return display == DisplayType::Flex || display == DisplayType::InlineFlex; }
// Percent belongs here because it depends on the parent's size, but not in isContentUnit(), since
// the content does not set it.
bool isRelativeUnit(Unit unit) { return unit == Unit::Auto || unit == Unit::FitContent || unit == Unit::Percent; }
bool isContentUnit(Unit unit) { return unit == Unit::Auto || unit == Unit::FitContent; }
double nearest(double value) { return std::round(value); }
double clampTo(double value, double minimum, double maximum) { return std::min(std::max(value, minimum), maximum); }
// Widgets store "no maximum" as a limit below 1.
double maximumOf(int limit) { return limit < 1 ? NO_MAXIMUM : static_cast<double>(limit); }

void markPending(DimensionState& state)
{
    state.pending = true;
    state.version = 0;
}

// Walks the whole subtree but leaves the widget itself alone. A child with a fixed size keeps its
// state, yet its own children are still visited, because they may hold relative sizes. Destroyed
// and hidden children are passed over with all that lies below them.
void resetDescendantVersionsNow(UIWidget& widget)
{
    for (const auto& child : widget.getChildren()) {
        if (child->isDestroyed() || child->getDisplay() == DisplayType::None)
            continue;
        if (isRelativeUnit(child->widthState().unit))
            markPending(child->widthState());
        if (isRelativeUnit(child->heightState().unit))
            markPending(child->heightState());
        if (child->hasChildren())
            resetDescendantVersionsNow(*child);
    }
}

bool isAncestorOf(const UIWidget& ancestor, const UIWidget& widget)
{
    for (auto parent = widget.getParent(); parent; parent = parent->getParent()) {
        if (parent.get() == &ancestor)
            return true;
    }
    return false;
}

// Keeps the queue free of overlap, so that the flush walks a subtree once. A widget is refused
// when it or one of its ancestors is queued, and queuing a parent after its child throws the child
// out.
void queueDescendantVersionReset(UIWidget* widget)
{
    ResetQueue* queue = currentResetQueue();
    if (!queue || !widget || widget->isDestroyed())
        return;
    if (queue->members.contains(widget))
        return;
    for (auto parent = widget->getParent(); parent; parent = parent->getParent()) {
        if (queue->members.contains(parent.get()))
            return;
    }
    // An ancestor's reset covers its descendants.
    std::erase_if(queue->widgets, [&](const UIWidgetPtr& queued) {
        if (!queued->isDestroyed() && !isAncestorOf(*widget, *queued))
            return false;
        queue->members.erase(queued.get());
        return true;
    });
    queue->widgets.push_back(widget->asUIWidget());
    queue->members.insert(widget);
}

void flushQueuedDescendantVersionResetsForCurrentDepth()
{
    ResetQueue* queue = currentResetQueue();
    if (!queue)
        return;
    // The list is moved out before the walk and cleared, since a moved-from vector has no promised
    // content. members is still needed inside the loop and is emptied at the end.
    const auto widgets = std::move(queue->widgets);
    queue->widgets.clear();
    for (const auto& widget : widgets) {
        if (queue->members.contains(widget.get()) && !widget->isDestroyed())
            resetDescendantVersionsNow(*widget);
    }
    queue->members.clear();
}

// Marks the container for the length of one layoutFlex call and counts the nesting.
class FlexDepthGuard
{
public:
    explicit FlexDepthGuard(UIWidget& container) : m_container(container)
    {
        // The flag makes layoutFlex() return at once if the work below asks for this container
        // again. The raised depth gives the pass a queue of its own.
        m_container.setFlexLayoutActive(true);
        ++s_flexDepth;
    }
    // The flush has to come before the depth is lowered, because the depth picks the queue; the
    // other way round the enclosing layout's queue would be emptied and this one left full.
    ~FlexDepthGuard()
    {
        flushQueuedDescendantVersionResetsForCurrentDepth();
        m_container.setFlexLayoutActive(false);
        --s_flexDepth;
    }
    FlexDepthGuard(const FlexDepthGuard&) = delete;
    FlexDepthGuard& operator=(const FlexDepthGuard&) = delete;

private:
    UIWidget& m_container;
};

// One updateSize of the widget with a dimension measured as fit-content.
void measureAsFitContent(UIWidget& widget, bool width)
{
    DimensionState& state = width ? widget.widthState() : widget.heightState();
    const Unit unit = state.unit;
    // Marking the dimension pending and switching its unit makes updateSize() measure it by its
    // content. The declared unit is put back afterwards, while the measured size stays on the
    // widget.
    markPending(state);
    state.unit = Unit::FitContent;
    widget.updateSize();
    (width ? widget.widthState() : widget.heightState()).unit = unit;
}

// The smallest positive content width among the ancestors, up to the first one whose width is fixed.
double ancestorContentWidth(const UIWidget& container)
{
    // An ancestor with no content width yet is passed over, even a fixed one, and 0 comes back
    // when none has any. With widths of 0, then 500 on auto, then 300 in pixels, the result is 300
    // and the search ends there.
    double smallest = 0;
    for (auto ancestor = container.getParent(); ancestor; ancestor = ancestor->getParent()) {
        const double content = ancestor->getWidth() - ancestor->getPaddingLeft() - ancestor->getPaddingRight();
        if (content <= 0)
            continue;
        smallest = smallest > 0 ? std::min(smallest, content) : content;
        const Unit unit = ancestor->widthState().unit;
        if (unit == Unit::Px || unit == Unit::Percent)
            break;
    }
    return smallest;
}

// The node's declared value, from its style attribute or a style sheet.
bool styleIsAuto(const UIWidget& widget, std::string_view property)
{
    const HtmlNodePtr& node = widget.getHtmlNode();
    // A widget without a node counts as auto, like one whose style does not name the property.
    const std::string value = node ? node->getStyle(property) : std::string();
    return value.empty() || value == "auto";
}

// A dimension set to the widget's current pixels for the length of a nested layout.
class FixedDimensions
{
public:
    // Copies both states before overwriting them, so the destructor can bring back the declared
    // units. The object must exist before layoutFlex() is called, because FlexPass takes its copy
    // of the style when it is built.
    explicit FixedDimensions(UIWidget& widget) : m_widget(widget), m_width(widget.widthState()), m_height(widget.heightState())
    {
        const int width = widget.getWidth();
        const int height = widget.getHeight();
        widget.widthState() = { Unit::Px, width, width, m_width.version, false };
        widget.heightState() = { Unit::Px, height, height, m_height.version, false };
    }
    ~FixedDimensions()
    {
        m_widget.widthState() = m_width;
        m_widget.heightState() = m_height;
    }
    FixedDimensions(const FixedDimensions&) = delete;
    FixedDimensions& operator=(const FixedDimensions&) = delete;

private:
    UIWidget& m_widget;
    DimensionState m_width;
    DimensionState m_height;
};

// The state of one layout of one container. run() is meant to be called once per object, as the
// items and lines gather in members. Later steps read what earlier ones stored, so the order in
// run() matters.
class FlexPass
{
public:
    explicit FlexPass(UIWidget& container) : m_container(container), m_style(container.style()) {}

    void run();

private:
    void measureContainer();
    void collectItems();
    void buildLines();
    void measureCrossFromContent();
    void computeLineCrossSizes();
    void resolveMainSizes(FlexLine& line);
    void growItems(FlexLine& line, double freeSpace);
    void shrinkItems(FlexLine& line, double freeSpace);
    void placeOnMainAxis(FlexLine& line, double lineLength);
    void remeasureCrossAuto();
    void alignCross();
    void setRects();
    void resizeContainer();
    void layOutDescendants();

    double usedMainOf(const FlexLine& line) const;

    UIWidget& m_container;
    // A copy, so the decisions of the pass do not shift when it resizes the container.
    LayoutStyle m_style;
    bool m_horizontal{ true };
    bool m_reversed{ false };
    bool m_isFlexItem{ false };
    // The main size follows the items instead of limiting them.
    bool m_contentSizedMain{ false };
    bool m_crossFromContent{ false };
    // The main length inside the paddings. 0 stands for "not known": lines then do not break and
    // percentages come to 0.
    double m_available{ 0 };
    double m_minContentMain{ 0 };
    double m_maxContentMain{ NO_MAXIMUM };
    // The cross length inside the paddings, first taken from the widget and replaced by
    // measureCrossFromContent() when the lines decide it.
    double m_crossContent{ 0 };
    bool m_crossDefinite{ false };
    double m_mainGap{ 0 };
    double m_crossGap{ 0 };
    double m_mainPaddings{ 0 };
    double m_crossPaddings{ 0 };
    std::vector<FlexItemData> m_items;
    std::vector<FlexLine> m_lines;
    std::vector<double> m_lineOffsets;
};

// Gaps lie between items, so there is one fewer than items: outer sizes of 100 and 50 with a gap
// of 10 use 160.
double FlexPass::usedMainOf(const FlexLine& line) const
{
    double used = 0;
    for (const size_t i : line.items)
        used += m_items[i].outerMain();
    if (line.items.size() > 1)
        used += m_mainGap * static_cast<double>(line.items.size() - 1);
    return used;
}

void FlexPass::measureContainer()
{
    UIWidget& c = m_container;
    const auto parent = c.getParent();
    m_horizontal = m_style.flexDirection == FlexDirection::Row || m_style.flexDirection == FlexDirection::RowReverse;
    m_reversed = m_style.flexDirection == FlexDirection::RowReverse || m_style.flexDirection == FlexDirection::ColumnReverse;
    // An absolutely placed container is not an item of its parent, so the parent's flex rules do
    // not bind its size.
    m_isFlexItem = parent && isFlexDisplay(parent->getDisplay()) && m_style.positionType != PositionType::Absolute;
    // Items in a row are parted by the column gap and its lines by the row gap; in a column the
    // two trade places.
    m_mainGap = m_horizontal ? m_style.columnGap : m_style.rowGap;
    m_crossGap = m_horizontal ? m_style.rowGap : m_style.columnGap;
    m_mainPaddings = m_horizontal ? c.getPaddingLeft() + c.getPaddingRight() : c.getPaddingTop() + c.getPaddingBottom();
    m_crossPaddings = m_horizontal ? c.getPaddingTop() + c.getPaddingBottom() : c.getPaddingLeft() + c.getPaddingRight();

    const Unit mainUnit = m_horizontal ? m_style.width.unit : m_style.height.unit;
    const double mainSize = m_horizontal ? c.getWidth() : c.getHeight();
    const bool parentHorizontal = parent && (parent->getFlexDirection() == FlexDirection::Row || parent->getFlexDirection() == FlexDirection::RowReverse);
    // A column or an inline container on auto follows its content, as does fit-content. The
    // exception is an item whose parent runs along the same axis and has already given it a size:
    // measuring by content again would undo the parent's growing or shrinking.
    m_contentSizedMain = (mainUnit == Unit::FitContent ||
                          (mainUnit == Unit::Auto && (!m_horizontal || m_style.display == DisplayType::InlineFlex))) &&
                         (!m_isFlexItem || parentHorizontal != m_horizontal || mainSize < 1);

    // A width of 300 with 10 of padding on both sides leaves 280 for the items.
    m_available = std::max(mainSize - m_mainPaddings, 0.0);
    const double minMain = m_horizontal ? m_style.minWidth : m_style.minHeight;
    const double maxMain = m_horizontal ? m_style.maxWidth : m_style.maxHeight;
    // Limits are declared for the whole widget but compared with content lengths, so the paddings
    // come off. A limit below 1 counts as not set.
    m_minContentMain = minMain >= 1 ? std::max(minMain - m_mainPaddings, 0.0) : 0;
    m_maxContentMain = maxMain >= 1 ? std::max(maxMain - m_mainPaddings, 0.0) : NO_MAXIMUM;

    if (m_horizontal) {
        // The width the ancestors leave after this container's positive margins and its paddings.
        // It can fall below zero, which is why both users test for a positive result.
        const auto fromAncestors = [&] {
            const double width = ancestorContentWidth(c);
            return std::max(width - (std::max(c.getMarginLeft(), 0) + std::max(c.getMarginRight(), 0)), 0.0) - m_mainPaddings;
        };
        // A block-level flex container on auto width fills its surroundings instead of shrinking
        // around its items. When no ancestor has a width yet, the length found above stays.
        if (m_style.display == DisplayType::Flex && !m_isFlexItem && styleIsAuto(c, "width")) {
            m_contentSizedMain = false;
            if (const double available = fromAncestors(); available > 0)
                m_available = available;
        } else if (m_style.flexWrap != FlexWrap::NoWrap && mainSize - m_mainPaddings < 1) {
            // A wrapping row without a width of its own needs some length to break against, or it
            // would put everything on one line.
            if (const double available = fromAncestors(); available > 0)
                m_available = available;
        }
    }

    const double crossSize = m_horizontal ? c.getHeight() : c.getWidth();
    m_crossContent = std::max(crossSize - m_crossPaddings, 0.0);
    // A zero cross size means it is not known yet; percentages and stretching then have nothing to
    // refer to.
    m_crossDefinite = m_crossContent > 0;
}

// Builds one record per visible child in the flow. The child is measured first, then its content
// size, flex basis and limits are combined into starting sizes. Hidden and absolutely placed
// children get no record, so later steps never see them.
void FlexPass::collectItems()
{
    const auto& children = m_container.getChildren();
    m_items.reserve(children.size());
    const bool wraps = m_style.flexWrap != FlexWrap::NoWrap;
    for (const auto& child : children) {
        if (!child)
            continue;
        LayoutStyle cs = child->style();
        if (cs.display == DisplayType::None || cs.positionType == PositionType::Absolute)
            continue;

        child->updateSize();
        // The style is read again because updateSize() may have changed the sizes in it.
        cs = child->style();
        FlexItemData item;
        item.widget = child.get();
        item.index = m_items.size();
        item.order = cs.order;
        // A negative factor counts as 0, so an item cannot shrink when space is given out or grow
        // when it is taken.
        item.grow = std::max(cs.flexGrow, 0.f);
        item.shrink = std::max(cs.flexShrink, 0.f);
        item.basis = cs.flexBasis;
        item.alignSelf = cs.alignSelf;

        const int borderMain = m_horizontal ? child->getBorderLeftWidth() + child->getBorderRightWidth()
                                            : child->getBorderTopWidth() + child->getBorderBottomWidth();
        const int borderCross = m_horizontal ? child->getBorderTopWidth() + child->getBorderBottomWidth()
                                             : child->getBorderLeftWidth() + child->getBorderRightWidth();
        const Unit crossUnit = m_horizontal ? cs.height.unit : cs.width.unit;
        const Unit mainUnit = m_horizontal ? cs.width.unit : cs.height.unit;

        // In a column the height depends on the width, as with wrapped text, so a width that the
        // style leaves open is settled before the height is read.
        if (isContentUnit(crossUnit) && !m_horizontal) {
            // Auto takes the container's align-items, where values past Baseline count as Stretch;
            // alignCross() follows the same rule.
            const bool stretches = cs.alignSelf == AlignSelf::Stretch ||
                                   (cs.alignSelf == AlignSelf::Auto &&
                                    (m_style.alignItems == AlignItems::Stretch || m_style.alignItems > AlignItems::Baseline));
            // With wrapping, the width of the item's line is not known until the lines are built,
            // so the child is measured by its content.
            if (wraps) {
                measureAsFitContent(*child, true);
            } else if (m_crossDefinite && stretches) {
                // The width the child will have once stretched: a content width of 200 with
                // margins of 10 and borders of 1 on both sides gives 178. The result is held at 0
                // or more.
                const int width = std::max(static_cast<int>(nearest(std::max(m_crossContent - child->getMarginLeft() - child->getMarginRight(), 0.0))) -
                                               child->getBorderLeftWidth() - child->getBorderRightWidth(),
                                           0);
                const Rect rect = child->getRect();
                // The right edge of a Rect is its last pixel, hence the - 1.
                child->setRect(Rect(rect.topLeft(), Point(rect.left() + width - 1, rect.bottom())));
                const DimensionState savedWidth = child->widthState();
                // Pinned to pixels so that updateSize() keeps this width while it measures the
                // height; the declared state returns afterwards.
                child->widthState() = { Unit::Px, width, width, savedWidth.version, false };
                if (isContentUnit(child->heightState().unit))
                    markPending(child->heightState());
                queueDescendantVersionReset(child.get());
                // Flushed at once, not with later items, since the updateSize() below already has
                // to see the descendants' relative sizes as pending.
                flushQueuedDescendantVersionResetsForCurrentDepth();
                child->updateSize();
                child->widthState() = savedWidth;
            }
        }

        // Without this the size given by the last layout would serve as the content size, and an
        // item that had grown once could not become smaller.
        if ((item.basis.type == FlexBasis::Auto || item.basis.type == FlexBasis::Content) && isContentUnit(mainUnit))
            measureAsFitContent(*child, m_horizontal);
        const DimensionState& mainState = m_horizontal ? child->widthState() : child->heightState();
        // -1 marks that the style gives no size, as 0 is a valid one.
        double content = -1;
        if (mainState.unit == Unit::Percent)
            content = m_available > 0 ? m_available * mainState.value / 100.0 : 0;
        else if (mainState.unit == Unit::Px && mainState.value >= 0)
            content = mainState.value;
        // The widget's own width leaves out the borders, so they are added here; a size declared
        // in pixels or percent is taken as including them.
        if (content < 0)
            content = (m_horizontal ? child->getWidth() : child->getHeight()) + borderMain;
        item.contentMainSize = content;

        const DimensionState& crossState = m_horizontal ? child->heightState() : child->widthState();
        if (crossState.unit == Unit::Percent)
            item.crossSize = m_crossDefinite ? m_crossContent * crossState.value / 100.0 : 0;
        else if (crossState.unit == Unit::Px && crossState.value >= 0)
            item.crossSize = crossState.value;
        else
            item.crossSize = (m_horizontal ? child->getHeight() : child->getWidth()) + borderCross;

        // The basis takes the place of the content size when it is a number: 50 percent of an
        // available 280 gives 140. Auto and Content both start from the size found above.
        switch (item.basis.type) {
            case FlexBasis::Percent:
                item.baseSize = m_available > 0 ? m_available * item.basis.value / 100.0 : 0;
                break;
            case FlexBasis::Length:
                item.baseSize = item.basis.value;
                break;
            default:
                item.baseSize = content;
                break;
        }

        item.minMain = m_horizontal ? child->getMinWidth() : child->getMinHeight();
        item.minCross = m_horizontal ? child->getMinHeight() : child->getMinWidth();
        item.maxMain = maximumOf(m_horizontal ? child->getMaxWidth() : child->getMaxHeight());
        item.maxCross = maximumOf(m_horizontal ? child->getMaxHeight() : child->getMaxWidth());
        // Only mainSize is limited; baseSize stays as it was for the weights in shrinkItems().
        item.mainSize = clampTo(item.baseSize, item.minMain, item.maxMain);
        item.finalCrossSize = clampTo(item.crossSize, item.minCross, item.maxCross);
        item.crossAuto = styleIsAuto(*child, m_horizontal ? "height" : "width") || isContentUnit(crossState.unit);

        if (m_horizontal) {
            item.marginMainStart = child->getMarginLeft();
            item.marginMainEnd = child->getMarginRight();
            // The sides are numbered clockwise from the top: 0 top, 1 right, 2 bottom, 3 left.
            item.autoMainStart = child->isMarginAuto(3);
            item.autoMainEnd = child->isMarginAuto(1);
            item.marginCrossStart = child->getMarginTop();
            item.marginCrossEnd = child->getMarginBottom();
        } else {
            item.marginMainStart = child->getMarginTop();
            item.marginMainEnd = child->getMarginBottom();
            item.autoMainStart = child->isMarginAuto(0);
            item.autoMainEnd = child->isMarginAuto(2);
            item.marginCrossStart = child->getMarginLeft();
            item.marginCrossEnd = child->getMarginRight();
        }
        // In a reversed container items are placed from the far end, so the margin on that side
        // comes first. After the swap the later steps can use start and end without asking for the
        // direction.
        if (m_reversed) {
            std::swap(item.marginMainStart, item.marginMainEnd);
            std::swap(item.autoMainStart, item.autoMainEnd);
        }
        m_items.push_back(item);
    }

    // Equal orders keep the order of the children through index.
    std::stable_sort(m_items.begin(), m_items.end(), [](const FlexItemData& a, const FlexItemData& b) {
        return a.order != b.order ? a.order < b.order : a.index < b.index;
    });
}

void FlexPass::buildLines()
{
    if (m_style.flexWrap == FlexWrap::NoWrap) {
        FlexLine line;
        for (size_t i = 0; i < m_items.size(); ++i)
            line.items.push_back(i);
        m_lines.push_back(std::move(line));
        return;
    }
    FlexLine line;
    double total = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const double outer = m_items[i].outerMain();
        // The first item of a line is placed even when it is too long, so no line stays empty and
        // the loop moves on. An unknown length leaves everything on one line.
        if (!line.items.empty() && m_available > 0) {
            total += m_mainGap;
            // Half a pixel of overflow is allowed, so fractions do not push an item out. With 300
            // available and a gap of 10, three items of 100 reach 220 + 100 - 0.5 = 319.5 at the
            // third, which starts a new line; its gap is dropped with the total.
            if (total + outer - 0.5 > m_available) {
                m_lines.push_back(std::move(line));
                line = FlexLine();
                total = 0;
            }
        }
        line.items.push_back(i);
        total += outer;
    }
    if (!line.items.empty())
        m_lines.push_back(std::move(line));
}

// A line is as thick as its thickest item with margins. Called again after remeasureCrossAuto()
// has changed item heights, so it starts from zero.
void FlexPass::computeLineCrossSizes()
{
    for (auto& line : m_lines) {
        line.crossSize = 0;
        for (const size_t i : line.items) {
            const auto& item = m_items[i];
            line.crossSize = std::max(line.crossSize, item.finalCrossSize + item.marginCrossStart + item.marginCrossEnd);
        }
    }
}

// Hands out free space by grow factor, in rounds. An item that reaches its maximum is frozen there
// and what it could not take goes to the others. With 100 free and two items of 50 with factor 1,
// the first limited to 70: it takes 20, the second 50, and a second round gives the second the
// remaining 30, so they end at 70 and 130.
void FlexPass::growItems(FlexLine& line, double freeSpace)
{
    std::vector<bool> frozen(line.items.size(), false);
    while (freeSpace > SPACE_TOLERANCE) {
        double sum = 0;
        for (size_t k = 0; k < line.items.size(); ++k) {
            if (!frozen[k])
                sum += m_items[line.items[k]].grow;
        }
        // Nothing left that can grow; the space stays free for placeOnMainAxis() to distribute.
        if (sum <= 0)
            return;
        double remaining = freeSpace;
        bool froze = false;
        for (size_t k = 0; k < line.items.size() && remaining > SPACE_TOLERANCE; ++k) {
            if (frozen[k])
                continue;
            auto& item = m_items[line.items[k]];
            const double share = freeSpace / sum * item.grow;
            const bool bounded = item.maxMain > 0 && item.maxMain != NO_MAXIMUM;
            double received = share;
            if (bounded && item.mainSize + share > item.maxMain) {
                received = item.maxMain - item.mainSize;
                item.mainSize = item.maxMain;
                frozen[k] = true;
                froze = true;
            } else {
                item.mainSize += share;
            }
            remaining -= received;
        }
        // A round without a frozen item has given out all its space. Otherwise at least one item
        // fewer takes part in the next, so the loop ends.
        if (!froze || remaining <= SPACE_TOLERANCE)
            return;
        freeSpace = remaining;
    }
}

// Takes the missing space away in proportion to shrink factor times base size, so large items lose
// more. With 60 missing, bases of 200 and 100 and factors of 1, the losses are 40 and 20. If the
// first has a minimum of 180 it gives 20 and freezes; the second gives 20 and then, in another
// round, 20 more.
void FlexPass::shrinkItems(FlexLine& line, double freeSpace)
{
    std::vector<bool> frozen(line.items.size(), false);
    double deficit = -freeSpace;
    while (deficit > SPACE_TOLERANCE) {
        double weighted = 0;
        for (size_t k = 0; k < line.items.size(); ++k) {
            if (!frozen[k])
                weighted += m_items[line.items[k]].shrink * m_items[line.items[k]].baseSize;
        }
        // No remaining item may shrink, so the line overflows.
        if (weighted <= 0)
            return;
        double rest = deficit;
        bool froze = false;
        for (size_t k = 0; k < line.items.size() && rest > SPACE_TOLERANCE; ++k) {
            if (frozen[k])
                continue;
            auto& item = m_items[line.items[k]];
            const double loss = deficit / weighted * item.shrink * item.baseSize;
            double lost = loss;
            if (item.mainSize - loss < item.minMain) {
                lost = item.mainSize - item.minMain;
                item.mainSize = item.minMain;
                frozen[k] = true;
                froze = true;
            } else {
                item.mainSize -= loss;
            }
            rest -= lost;
        }
        if (!froze)
            return;
        deficit = rest;
    }
}

// Settles the main sizes of one line, then places its items. Free space goes to auto margins
// first, otherwise to growing items; missing space is taken by shrinking. The line length is the
// container's, or the line's own use when the content sets the size.
void FlexPass::resolveMainSizes(FlexLine& line)
{
    double used = usedMainOf(line);
    int autoCount = 0;
    for (const size_t i : line.items)
        autoCount += static_cast<int>(m_items[i].autoMainStart) + static_cast<int>(m_items[i].autoMainEnd);

    double lineLength = m_available;
    if (m_contentSizedMain) {
        // A container that follows its content must not squeeze it, so an item whose basis is
        // smaller than its content is raised, within its limits. The used length is then out of
        // date and is added up again.
        for (const size_t i : line.items) {
            auto& item = m_items[i];
            if (item.mainSize < item.contentMainSize)
                item.mainSize = clampTo(item.contentMainSize, item.minMain, item.maxMain);
        }
        used = usedMainOf(line);
        lineLength = std::min(std::max(used, m_minContentMain), m_maxContentMain);
    }
    const double freeSpace = lineLength - used;

    // Auto margins leave nothing for growing or justification: 90 pixels free and two auto margins
    // give 45 to each of them.
    if (autoCount > 0 && freeSpace > 0) {
        const double share = freeSpace / autoCount;
        for (const size_t i : line.items) {
            auto& item = m_items[i];
            if (item.autoMainStart)
                item.marginMainStart = share;
            if (item.autoMainEnd)
                item.marginMainEnd = share;
        }
    } else if (freeSpace > 0) {
        growItems(line, freeSpace);
    } else if (freeSpace < 0 && !line.items.empty()) {
        shrinkItems(line, freeSpace);
    }

    // Added up again because margins and sizes have changed; the placement works with what is
    // still free.
    line.usedMain = usedMainOf(line);
    placeOnMainAxis(line, lineLength);
}

// Turns justify-content into an offset before the first item and a step between items. Free space
// is negative when the line overflows: FlexEnd and Center then begin outside the start edge, while
// the spacing modes add nothing.
void FlexPass::placeOnMainAxis(FlexLine& line, double lineLength)
{
    const double freeSpace = lineLength - line.usedMain;
    const double count = static_cast<double>(line.items.size());
    double step = m_mainGap;
    double offset = 0;
    switch (m_style.justifyContent) {
        case JustifyContent::FlexEnd:
            offset = freeSpace;
            break;
        case JustifyContent::Center:
            offset = freeSpace / 2;
            break;
        // With 60 free and three items, two spaces of 30 are added to the gaps. A single item has
        // no space between and stays at the start.
        case JustifyContent::SpaceBetween:
            if (line.items.size() >= 2)
                step = m_mainGap + std::max(freeSpace, 0.0) / (count - 1);
            break;
        // Without a gap, 60 free and three items give steps of 20 and 10 at the ends; SpaceEvenly
        // splits the same 60 into four parts of 15.
        case JustifyContent::SpaceAround:
            step = m_mainGap + std::max(freeSpace, 0.0) / count;
            offset = step / 2;
            break;
        case JustifyContent::SpaceEvenly:
            step = m_mainGap + std::max(freeSpace, 0.0) / (count + 1);
            offset = step;
            break;
        default:
            break;
    }

    if (!m_reversed) {
        double position = offset;
        for (size_t k = 0; k < line.items.size(); ++k) {
            auto& item = m_items[line.items[k]];
            position += item.marginMainStart;
            item.mainPosition = position;
            position += item.mainSize + item.marginMainEnd;
            if (k + 1 < line.items.size())
                position += step;
        }
    } else {
        // Reversed lines are filled from the far end: in a line of 300 with no offset or margins,
        // a first item of 100 gets position 200. The positions still name the left or top edge, so
        // setRects() treats both directions alike.
        double position = lineLength - offset;
        for (size_t k = 0; k < line.items.size(); ++k) {
            auto& item = m_items[line.items[k]];
            item.mainPosition = position - item.marginMainStart - item.mainSize;
            position = item.mainPosition - item.marginMainEnd;
            if (k + 1 < line.items.size())
                position -= step;
        }
    }
}

// Used for rows, where an item's height may depend on the width it has just been given. It works
// in two passes, so the new widths are all set and one flush marks the descendants before any
// height is measured.
void FlexPass::remeasureCrossAuto()
{
    std::vector<bool> widthChanged(m_items.size(), false);
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto& item = m_items[i];
        if (!item.crossAuto)
            continue;
        UIWidget& child = *item.widget;
        const int width = std::max(static_cast<int>(nearest(item.mainSize)) - child.getBorderLeftWidth() - child.getBorderRightWidth(), 0);
        if (width != child.getWidth()) {
            const Rect rect = child.getRect();
            child.setRect(Rect(rect.topLeft(), Point(rect.left() + width - 1, rect.bottom())));
            widthChanged[i] = true;
            queueDescendantVersionReset(&child);
        }
    }
    flushQueuedDescendantVersionResetsForCurrentDepth();

    for (size_t i = 0; i < m_items.size(); ++i) {
        auto& item = m_items[i];
        if (!item.crossAuto)
            continue;
        UIWidget& child = *item.widget;
        // An item with an unchanged width keeps its height, unless it has none yet.
        if (widthChanged[i] || child.getHeight() < 1) {
            if (isFlexDisplay(child.getDisplay())) {
                // The width is already final, so it must not look pending to the nested layout;
                // the former mark is put back afterwards.
                const bool pending = child.widthState().pending;
                child.widthState().pending = false;
                layoutFlex(child);
                child.widthState().pending = pending;
            } else {
                child.updateText();
                for (const auto& grandChild : child.getChildren())
                    grandChild->updateSize();
            }
        }
        // The borders are added because cross sizes include them, and the limits apply to the sum.
        item.crossSize = child.getHeight() + child.getBorderTopWidth() + child.getBorderBottomWidth();
        item.finalCrossSize = clampTo(item.crossSize, item.minCross, item.maxCross);
    }
    computeLineCrossSizes();
}

// Spreads the lines over the cross length by align-content, then places the items within their
// lines by align-self. It works on line sizes from computeLineCrossSizes(), and the item sizes it
// sets are final.
void FlexPass::alignCross()
{
    // A single line in a container with a cross size of its own takes all of it, so centring and
    // stretching refer to the container and not to the thickest item.
    if (m_lines.size() == 1 && !m_crossFromContent)
        m_lines.front().crossSize = m_crossContent;

    double total = 0;
    for (const auto& line : m_lines)
        total += line.crossSize;
    const double lineCount = static_cast<double>(m_lines.size());
    if (!m_lines.empty())
        total += m_crossGap * (lineCount - 1);
    const double freeSpace = m_crossContent - total;

    double offset = 0;
    double gap = m_crossGap;
    switch (m_style.alignContent) {
        case AlignContent::Stretch:
            // With a length of 200, no gap and lines of 60 and 80, both lines get 30 more and
            // become 90 and 110.
            if (freeSpace > 0) {
                for (auto& line : m_lines)
                    line.crossSize += freeSpace / lineCount;
            }
            break;
        case AlignContent::FlexEnd:
            offset = freeSpace;
            break;
        case AlignContent::Center:
            offset = freeSpace / 2;
            break;
        case AlignContent::SpaceBetween:
            if (m_lines.size() >= 2)
                gap += std::max(freeSpace, 0.0) / (lineCount - 1);
            break;
        case AlignContent::SpaceAround:
            gap += std::max(freeSpace, 0.0) / lineCount;
            offset = gap / 2;
            break;
        case AlignContent::SpaceEvenly:
            gap += std::max(freeSpace, 0.0) / (lineCount + 1);
            offset = gap;
            break;
        default:
            break;
    }

    m_lineOffsets.assign(m_lines.size(), 0);
    const bool wrapReverse = m_style.flexWrap == FlexWrap::WrapReverse;
    double position = offset;
    for (size_t k = 0; k < m_lines.size(); ++k) {
        // Wrap-reverse hands out the positions from the last line to the first; the offset is
        // stored under the line's own index, so the loop below needs no special case.
        const size_t l = wrapReverse ? m_lines.size() - 1 - k : k;
        m_lineOffsets[l] = position;
        position += m_lines[l].crossSize + gap;
    }

    for (size_t l = 0; l < m_lines.size(); ++l) {
        const FlexLine& line = m_lines[l];
        const double lineOffset = m_lineOffsets[l];
        for (const size_t i : line.items) {
            auto& item = m_items[i];
            AlignSelf align = item.alignSelf;
            // The conversion needs AlignSelf to list the values of AlignItems in the same order
            // but one place later, after Auto. A change to either enum has to keep this.
            if (align == AlignSelf::Auto)
                align = m_style.alignItems > AlignItems::Baseline ? AlignSelf::Stretch
                                                                  : static_cast<AlignSelf>(static_cast<uint8_t>(m_style.alignItems) + 1);
            const double margins = item.marginCrossStart + item.marginCrossEnd;
            const double available = std::max(line.crossSize - margins, 0.0);
            const double bounded = clampTo(item.finalCrossSize, item.minCross, item.maxCross);
            switch (align) {
                case AlignSelf::Stretch:
                    // An open cross size fills the line within its limits, while a declared one is
                    // kept and cut only where the line is smaller.
                    item.finalCrossSize = item.crossAuto ? clampTo(available, item.minCross, item.maxCross) : std::min(available, bounded);
                    item.crossPosition = lineOffset + item.marginCrossStart;
                    break;
                case AlignSelf::Center:
                    item.finalCrossSize = std::min(available, bounded);
                    item.crossPosition = lineOffset + item.marginCrossStart + (line.crossSize - item.finalCrossSize - margins) / 2;
                    break;
                case AlignSelf::FlexEnd:
                    item.finalCrossSize = std::min(available, bounded);
                    item.crossPosition = lineOffset + line.crossSize - item.marginCrossEnd - item.finalCrossSize;
                    break;
                // FlexStart ends up here, and so does Baseline, which is treated as the start of
                // the line.
                default:
                    item.finalCrossSize = std::min(available, bounded);
                    item.crossPosition = lineOffset + item.marginCrossStart;
                    break;
            }
        }
    }
}

// Turns main and cross values back into x and y and rounds them to pixels. The borders come off
// again because the widget's rectangle does not contain them: a size of 100.4 with borders of 2 on
// both sides gives a width of 96.
void FlexPass::setRects()
{
    const Rect& rect = m_container.getRect();
    for (auto& item : m_items) {
        UIWidget& child = *item.widget;
        const double horizontalPosition = m_horizontal ? item.mainPosition : item.crossPosition;
        const double verticalPosition = m_horizontal ? item.crossPosition : item.mainPosition;
        const double horizontalSize = m_horizontal ? item.mainSize : item.finalCrossSize;
        const double verticalSize = m_horizontal ? item.finalCrossSize : item.mainSize;
        const int x = rect.left() + m_container.getPaddingLeft() + static_cast<int>(nearest(horizontalPosition));
        const int y = rect.top() + m_container.getPaddingTop() + static_cast<int>(nearest(verticalPosition));
        const int width = std::max(static_cast<int>(nearest(horizontalSize)) - child.getBorderLeftWidth() - child.getBorderRightWidth(), 0);
        const int height = std::max(static_cast<int>(nearest(verticalSize)) - child.getBorderTopWidth() - child.getBorderBottomWidth(), 0);
        item.rectChanged = child.setRect(Rect(x, y, width, height));
    }
}

// Writes back the dimensions that follow the content and tells the parent when one has changed.
void FlexPass::resizeContainer()
{
    UIWidget& c = m_container;
    bool changed = false;
    const auto limited = [](double value, int minimum, int maximum) {
        // Works on whole widget sizes, paddings included, so the declared limits apply without
        // conversion. A maximum of 0 means there is none.
        if (minimum >= 0)
            value = std::max(value, static_cast<double>(minimum));
        if (maximum > 0)
            value = std::min(value, static_cast<double>(maximum));
        return static_cast<int>(value);
    };
    const auto setExtent = [&](bool horizontal, int value) {
        // An equal size does not count as a change, so the parent is not asked to measure again
        // without need.
        if (value == (horizontal ? c.getWidth() : c.getHeight()))
            return;
        if (horizontal)
            c.setWidth_px(value);
        else
            c.setHeight_px(value);
        changed = true;
    };

    if (m_contentSizedMain) {
        const double value = std::max(nearest(m_available + m_mainPaddings), 0.0);
        setExtent(m_horizontal, limited(value, m_horizontal ? m_style.minWidth : m_style.minHeight, m_horizontal ? m_style.maxWidth : m_style.maxHeight));
    }
    if (m_crossFromContent) {
        const double value = std::max(nearest(m_crossContent + m_crossPaddings), 0.0);
        setExtent(!m_horizontal, limited(value, m_horizontal ? m_style.minHeight : m_style.minWidth, m_horizontal ? m_style.maxHeight : m_style.maxWidth));
    }

    const auto parent = c.getParent();
    // An absolutely placed container does not count towards its parent's size, so the parent is
    // left alone.
    if (!changed || m_style.positionType == PositionType::Absolute || !parent)
        return;
    // Only parent dimensions that follow the content can be affected by the new size. The parent
    // is scheduled instead of being measured here, in the middle of this pass.
    for (DimensionState* state : { &parent->widthState(), &parent->heightState() }) {
        if (isContentUnit(state->unit))
            markPending(*state);
    }
    parent->scheduleHtmlTask(PropHtmlSizeTask);
}

void FlexPass::layOutDescendants()
{
    for (const auto& item : m_items) {
        // Everything is queued and flushed before the first layout below, since that layout
        // already reads the relative sizes of the descendants.
        if (item.rectChanged && item.widget->hasChildren())
            queueDescendantVersionReset(item.widget);
    }
    flushQueuedDescendantVersionResetsForCurrentDepth();

    for (const auto& item : m_items) {
        if (!item.rectChanged || !item.widget->hasChildren())
            continue;
        UIWidget& child = *item.widget;
        if (isFlexDisplay(child.getDisplay())) {
            // The nested pass has to work with the size just assigned; with the declared units it
            // could size itself by its content again.
            const FixedDimensions fixed(child);
            layoutFlex(child);
        } else {
            for (const auto& grandChild : child.getChildren())
                grandChild->updateSize();
        }
    }
}

// Decides whether the lines set the cross size and, if so, adds them up: lines of 40 and 60 with a
// gap of 10 give 110. That holds for fit-content, and for auto in rows and inline containers, but
// not for a flex item that already has a cross size from its parent.
void FlexPass::measureCrossFromContent()
{
    const Unit crossUnit = m_horizontal ? m_style.height.unit : m_style.width.unit;
    const double crossExtent = m_horizontal ? m_container.getHeight() : m_container.getWidth();
    m_crossFromContent = (crossUnit == Unit::FitContent || (crossUnit == Unit::Auto && (m_style.display == DisplayType::InlineFlex || m_horizontal))) &&
                         (crossExtent < 1 || !m_isFlexItem);
    if (!m_crossFromContent)
        return;
    double total = 0;
    for (const auto& line : m_lines)
        total += line.crossSize;
    if (m_lines.size() > 1)
        total += m_crossGap * static_cast<double>(m_lines.size() - 1);
    const double minCross = m_horizontal ? m_style.minHeight : m_style.minWidth;
    const double maxCross = m_horizontal ? m_style.maxHeight : m_style.maxWidth;
    // The limits include the paddings and the total does not, so they are reduced before the
    // comparison.
    if (minCross >= 1)
        total = std::max(total, std::max(minCross - m_crossPaddings, 0.0));
    if (maxCross > 0 && total > std::max(maxCross - m_crossPaddings, 0.0))
        total = std::max(maxCross - m_crossPaddings, 0.0);
    m_crossContent = std::max(total, 0.0);
}

// Lines need the items' starting sizes, and the heights in a row need final widths, so main sizes
// are resolved for all lines before the cross axis is settled. The container is resized after its
// items are placed.
void FlexPass::run()
{
    measureContainer();
    collectItems();
    if (!m_items.empty()) {
        buildLines();
        computeLineCrossSizes();

        measureCrossFromContent();
        if (!m_crossFromContent && m_lines.size() == 1)
            m_lines.front().crossSize = m_crossContent;

        for (auto& line : m_lines)
            resolveMainSizes(line);

        // The longest line becomes the container's content length, from which resizeContainer()
        // works.
        if (m_contentSizedMain) {
            m_available = 0;
            for (const auto& line : m_lines)
                m_available = std::max(m_available, line.usedMain);
        }

        if (m_horizontal)
            remeasureCrossAuto();
        alignCross();
        setRects();
        resizeContainer();
        layOutDescendants();
    } else {
        // A container sized by its content whose items all went is as small as one loaded without
        // them, not as its last layout left it.
        measureCrossFromContent();
        // With no items the content length is 0, so paddings and minimum alone decide the size.
        if (m_contentSizedMain)
            m_available = 0;
        resizeContainer();
    }

    // Absolutely placed children were left out of the items. They are measured last, when the
    // container has its new size.
    for (const auto& child : m_container.getChildren()) {
        if (child && child->getPositionType() == PositionType::Absolute)
            child->updateSize();
    }
}

} // namespace

void layoutFlex(UIWidget& container)
{
    // Work inside a pass, such as updateSize() on a child, may lead back to the same container;
    // the running pass finishes the job.
    if (container.isFlexLayoutActive())
        return;
    if (s_flexDepth >= MAX_FLEX_DEPTH) {
        // The items keep the rectangles they had, and the enclosing layouts go on.
        g_logger.warning("LayoutFlex: maximum nesting depth ({}) exceeded, skipping layout", MAX_FLEX_DEPTH);
        return;
    }
    // Named, so that it lives until the pass is over; its destructor then flushes the queue and
    // clears the mark.
    const FlexDepthGuard guard(container);
    FlexPass(container).run();
}
