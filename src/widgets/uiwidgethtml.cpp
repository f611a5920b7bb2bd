// The HTML layer's state on every widget: CSS dimensions, the deferred size and alignment tasks,
// size resolution, unique ids and the DOM calls. Widgets outside HTML documents have no node; for
// them a fixed dimension resizes at once and nothing is queued.
#include "widgets/uiwidget.h"

#include <cmath>
#include <deque>

#include "html/htmllayout.h"
#include "html/htmlmanager.h"
#include "html/htmlnode.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "widgets/cssparsers.h"
#include "widgets/flexlayout.h"
#include "widgets/uimanager.h"

namespace {

// Widgets with queued tasks, in queuing order. Entries leave from the front as a flush visits them,
// so what a flush leaves over stays ahead of what is queued meanwhile, and nothing is copied.
std::deque<UIWidgetPtr> pendingWidgets;
bool pendingFlush = false;
int SIZE_VERSION_COUNTER = 1;
uint32_t LAST_UNIQUE_ID = 0;
// Above 0 while the content of a widget's children is measured, each child's width taken as
// fit-content for the measure only: sizes seen then are no sizes of the page, and nothing is resized.
int measureDepth = 0;
constexpr size_t kFlushBudget = 2048;
constexpr int kFlushPasses = 48;

bool isColumn(FlexDirection direction) { return direction == FlexDirection::Column || direction == FlexDirection::ColumnReverse; }

bool stale(const DimensionState& state) { return state.version != SIZE_VERSION_COUNTER; }

bool pendingRelative(const DimensionState& state)
{
    return state.pending && stale(state) && (state.unit == Unit::Auto || state.unit == Unit::FitContent || state.unit == Unit::Percent);
}

void updateDimension(UIWidget& widget, int availableWidth, int availableHeight)
{
    const UIWidgetPtr parent = widget.getParent();
    const bool absolute = widget.getPositionType() == PositionType::Absolute;
    const bool autoAllowed = !(parent && isFlexContainer(*parent) && !absolute);
    bool changed = false;

    DimensionState& width = widget.widthState();
    if (availableWidth >= 0) {
        const DisplayType display = widget.getDisplay();
        const bool blockLike = display == DisplayType::Block || display == DisplayType::Flex || display == DisplayType::Grid ||
                               display == DisplayType::ListItem;
        const bool percent = width.unit == Unit::Percent && width.pending && stale(width);
        const bool autoWidth = width.unit == Unit::Auto && autoAllowed && ((width.pending && stale(width)) || blockLike);
        if (percent || autoWidth) {
            widget.setWidth_px(autoWidth ? availableWidth : cssPercentOf(width.value, availableWidth));
            recordHtmlSize(widget, true);
            changed = true;
        }
    }
    DimensionState& height = widget.heightState();
    if (availableHeight >= 0 && height.unit == Unit::Percent && height.pending && stale(height)) {
        widget.setHeight_px(cssPercentOf(height.value, availableHeight));
        recordHtmlSize(widget, false);
        changed = true;
    }
    if (!changed || isFlexContainer(widget))
        return;
    const int contentWidth = std::max(0, widget.getWidth() - widget.getPaddingLeft() - widget.getPaddingRight());
    const int contentHeight = std::max(0, widget.getHeight() - widget.getPaddingTop() - widget.getPaddingBottom());
    for (const auto& child : widget.getChildren()) {
        const Unit w = child->widthState().unit;
        if (w == Unit::Auto || w == Unit::Percent || child->heightState().unit == Unit::Percent)
            updateDimension(*child, contentWidth, contentHeight);
    }
}

// Whether a child of a widget stacks (block-like) or runs along a line (inline-like) when measured.
bool measuresAsBlock(const UIWidget& container, const UIWidget& child)
{
    if (isFlexContainer(container))
        return isColumn(container.getFlexDirection());
    switch (child.getDisplay()) {
        case DisplayType::Block:
        case DisplayType::Flex:
        case DisplayType::Grid:
        case DisplayType::Table:
        case DisplayType::TableRowGroup:
        case DisplayType::TableHeaderGroup:
        case DisplayType::TableFooterGroup:
        case DisplayType::TableRow:
        case DisplayType::TableCaption:
        case DisplayType::ListItem: return true;
        default: return false;
    }
}

} // namespace

bool measuringContent() { return measureDepth > 0; }

Size maxContentSize(UIWidget& widget)
{
    int width = 0, height = 0;
    ++measureDepth;
    applyFitContentRecursive(widget, width, height);
    --measureDepth;
    return { width, height };
}

void recordHtmlSize(UIWidget& widget, bool width)
{
    DimensionState& state = width ? widget.widthState() : widget.heightState();
    state.resolved = width ? widget.getWidth() : widget.getHeight();
    state.version = SIZE_VERSION_COUNTER;
    state.pending = false;
}

void applyFitContentRecursive(UIWidget& widget, int& width, int& height)
{
    const bool flex = isFlexContainer(widget);
    const bool column = flex && isColumn(widget.getFlexDirection());
    const int gap = !flex ? 0 : column ? std::max(0, widget.getRowGap()) : std::max(0, widget.getColumnGap());

    // Sums over any number of children: wide enough for all of them, cut to a widget's range after.
    int64_t lineWidth = 0, lineHeight = 0, widest = 0, total = 0;
    bool first = true;
    for (const auto& child : widget.getChildren()) {
        if (child->getFloatType() != FloatType::None || child->getPositionType() == PositionType::Absolute)
            continue;
        // Inside a measured child, a text is measured on its unwrapped lines and left as it is: sized
        // against a width that is fit-content only for the measure, it would keep that size.
        const bool textNode = child->getHtmlNode() && child->getHtmlNode()->type == HtmlNodeType::Text;
        const bool textInMeasure = textNode && measureDepth > 0;
        if (textNode && !textInMeasure)
            child->updateSize();
        const DimensionState& cw = child->getWidthState();
        const DimensionState& ch = child->getHeightState();
        const auto display = static_cast<int>(child->getDisplay());
        // A block of auto width is as wide as the box measured here, one of percent width a part of
        // it: its rect says nothing of its content, and counting it would keep the box from ever
        // narrowing, or have it follow its own percent.
        const bool fills = cw.unit == Unit::Auto || cw.unit == Unit::Percent;
        // So is a block of percent height in a box whose height follows its content: its rect is a part
        // of the height measured here, and counting it would grow the box at every layout.
        const bool fillsHeight = ch.unit == Unit::Percent && isContentSized(widget.getHeightState().unit);
        const bool measure = (child->getWidth() < 1 && cw.resolved < 0) || (child->getHeight() < 1 && ch.resolved < 0) ||
                             pendingRelative(cw) || pendingRelative(ch) || (display >= 2 && display <= 16) || fills || fillsHeight;
        int measuredWidth = 0, measuredHeight = 0;
        if (textInMeasure) {
            const BitmapFontPtr& font = child->getBitmapFont();
            const Size unwrapped = child->getText().empty() ? Size(0, 0) : font ? font->calculateTextRectSize(child->getText()) : child->getTextSize();
            measuredWidth = std::max(0, unwrapped.width());
            measuredHeight = std::max(0, unwrapped.height());
        } else if (measure) {
            if (!child->hasChildren()) {
                if (!child->getText().empty()) {
                    measuredWidth = std::max(0, child->getTextSize().width());
                    measuredHeight = std::max(0, child->getTextSize().height());
                }
            } else {
                const DimensionState saved = child->widthState();
                child->widthState().unit = Unit::FitContent;
                int w = 0, h = 0;
                ++measureDepth;
                applyFitContentRecursive(*child, w, h);
                --measureDepth;
                child->widthState() = saved;
                // Not while a table's room is measured: the tables the flex box holds would be laid
                // out with no room to keep to, and keep that layout.
                if (isFlexContainer(*child) && !child->isFlexLayoutActive() && !measuringTableRoom())
                    layoutFlex(*child);
                measuredWidth = fills ? w : std::max(w, child->getWidth());
                // A laid-out table is as high as its layout made it: a cell spanning rows counts once.
                measuredHeight = child->getDisplay() == DisplayType::Table && child->getHeight() >= 1 ? child->getHeight()
                                 : fillsHeight                                                         ? h
                                                                                                       : std::max(h, child->getHeight());
            }
        }
        int usedWidth = child->getWidth() >= 1 ? std::max(child->getWidth(), measuredWidth)
                                               : (child->getWidthState().resolved >= 0 ? child->getWidthState().resolved : measuredWidth);
        if (fills)
            usedWidth = measuredWidth + child->getPaddingLeft() + child->getPaddingRight();
        int usedHeight = child->getHeight() >= 1 ? std::max(child->getHeight(), measuredHeight)
                                                 : (child->getHeightState().resolved >= 0 ? child->getHeightState().resolved : measuredHeight);
        if (fillsHeight)
            usedHeight = measuredHeight + child->getPaddingTop() + child->getPaddingBottom();
        if (textInMeasure) {
            usedWidth = measuredWidth;
            usedHeight = measuredHeight;
        }
        // A table measured for the room of another one beside it asks for its widest, not for the
        // width the last layout gave it.
        if (measureDepth > 0 && child->getDisplay() == DisplayType::Table) {
            if (const int widest = widestTableWidth(*child); widest >= 0)
                usedWidth = widest;
        }
        // A declared fixed size is what the child takes, whatever its content: content beyond it
        // overflows.
        const auto declaredFixed = [](const DimensionState& state) { return (state.unit == Unit::Px || state.unit == Unit::Em) && state.resolved >= 0; };
        if (declaredFixed(cw) && child->getWidth() >= 0)
            usedWidth = child->getWidth();
        if (declaredFixed(ch) && child->getHeight() >= 0)
            usedHeight = child->getHeight();
        const int64_t outerWidth = std::max<int64_t>(0, int64_t{ usedWidth } + child->getMarginLeft() + child->getMarginRight());
        const int64_t outerHeight = std::max<int64_t>(0, int64_t{ usedHeight } + child->getMarginTop() + child->getMarginBottom());
        if (measuresAsBlock(widget, *child)) {
            if (lineWidth > 0 || lineHeight > 0) {
                widest = std::max(widest, lineWidth);
                total += lineHeight;
                lineWidth = lineHeight = 0;
            }
            widest = std::max(widest, outerWidth);
            total += outerHeight + (column && !first ? gap : 0);
        } else {
            lineWidth += outerWidth + (flex && !column && !first ? gap : 0);
            lineHeight = std::max(lineHeight, outerHeight);
        }
        first = false;
    }
    const int resultWidth = static_cast<int>(std::min<int64_t>(std::max(lineWidth, widest), UIWidget::MAX_COORDINATE));
    const int resultHeight = static_cast<int>(std::min<int64_t>(total + lineHeight, UIWidget::MAX_COORDINATE));
    width = std::max(width, resultWidth);
    height = static_cast<int>(std::min<int64_t>(int64_t{ height } + resultHeight, UIWidget::MAX_COORDINATE));

    // A measured child is sized by its own size task, against its real width.
    if (measureDepth > 0)
        return;
    if (pendingRelative(widget.getWidthState())) {
        widget.setWidth_px(std::max(0, widget.getPaddingLeft() + widget.getPaddingRight() + resultWidth));
        recordHtmlSize(widget, true);
    }
    if (pendingRelative(widget.getHeightState())) {
        widget.setHeight_px(std::max(0, widget.getPaddingTop() + widget.getPaddingBottom() + resultHeight));
        recordHtmlSize(widget, false);
    }
}

Unit detectUnit(std::string_view text)
{
    if (text == "auto")
        return Unit::Auto;
    if (text == "fit-content")
        return Unit::FitContent;
    if (text.ends_with("px"))
        return Unit::Px;
    if (text.ends_with("em"))
        return Unit::Em;
    if (text.ends_with("%"))
        return Unit::Percent;
    return Unit::Px;
}

void UIWidget::applyDimension(bool isWidth, std::string text)
{
    stdext::trim(text);
    stdext::tolower(text);
    const Unit unit = detectUnit(text);
    std::string_view number = text;
    if (number.ends_with("px") || number.ends_with("em"))
        number.remove_suffix(2);
    else if (number.ends_with("%"))
        number.remove_suffix(1);
    applyDimension(isWidth, unit, css::parseLength(number));
    if (m_htmlNode)
        m_htmlNode->ensureStyles().byState["styles"][isWidth ? "width" : "height"] = StyleValue{ makeSharedText(std::move(text)), makeSharedText({}), false };
}

void UIWidget::applyDimension(bool isWidth, Unit unit, int value)
{
    DimensionState& state = isWidth ? m_widthState : m_heightState;
    if (m_positionType == PositionType::Absolute && unit == Unit::Auto)
        unit = Unit::FitContent;

    switch (unit) {
        case Unit::Percent:
            state = { Unit::Percent, value, -1, 0, m_display != DisplayType::Inline };
            break;
        case Unit::FitContent:
            state = { Unit::FitContent, value, -1, 0, true };
            break;
        case Unit::Auto: {
            const bool blockLike = m_display == DisplayType::Block || m_display == DisplayType::Flex ||
                                   m_display == DisplayType::Grid || m_display == DisplayType::ListItem;
            if (isWidth && blockLike)
                state = { Unit::Auto, value, -1, 0, m_parent != nullptr };
            else
                state = { Unit::FitContent, value, -1, 0, true };
            break;
        }
        default: {
            // The rect is the border box: a node's declared size excludes its paddings.
            const int paddings = isWidth ? m_padding.left + m_padding.right : m_padding.top + m_padding.bottom;
            const int stored = isOnHtml() ? value + paddings : value;
            state = { unit, stored, value, 0, false };
            Rect rect = m_rect;
            if (isWidth)
                rect.setRight(rect.left() + stored - 1);
            else
                rect.setBottom(rect.top() + stored - 1);
            setRect(rect);
            break;
        }
    }

    if (isOnHtml()) {
        const bool fixedInFlex = (unit == Unit::Px || unit == Unit::Em) &&
                                 (m_display == DisplayType::Flex || m_display == DisplayType::InlineFlex);
        // An absolutely positioned widget's offsets depend on its size: they are resolved again.
        if (state.pending || fixedInFlex || m_positionType == PositionType::Absolute)
            scheduleHtmlTask(PropHtmlSizeTask);
        refreshHtml(true);
    }
}

int UIWidget::declaredLength(const DimensionState& state) const
{
    if (isOnHtml() && (state.unit == Unit::Px || state.unit == Unit::Em) && state.resolved >= 0)
        return state.resolved;
    return state.value;
}

void UIWidget::setWidth_px(int width)
{
    Rect rect = m_rect;
    rect.setRight(rect.left() + width - 1);
    setRect(rect);
}

void UIWidget::setHeight_px(int height)
{
    Rect rect = m_rect;
    rect.setBottom(rect.top() + height - 1);
    setRect(rect);
}

UIWidgetPtr UIWidget::getVirtualParent() const
{
    if (m_positionType != PositionType::Absolute)
        return m_parent;
    // The containing block: the nearest positioned ancestor, else the topmost one.
    for (UIWidgetPtr ancestor = m_parent; ancestor; ancestor = ancestor->m_parent) {
        if (ancestor->m_positionType != PositionType::Static || !ancestor->m_parent)
            return ancestor;
    }
    return nullptr;
}

int UIWidget::sizeVersionCounter() { return SIZE_VERSION_COUNTER; }

void UIWidget::scheduleHtmlTask(FlagProp prop)
{
    if (!m_htmlNode || (prop != PropHtmlSizeTask && prop != PropHtmlAlignmentTask))
        return;
    if (!hasProp(PropHtmlSizeTask) && !hasProp(PropHtmlAlignmentTask))
        pendingWidgets.push_back(asUIWidget());
    m_flags |= prop;
    if (!pendingFlush) {
        pendingFlush = true;
        g_dispatcher.deferEvent([] { flushPendingHtmlWidgets(); });
    }
}

void UIWidget::flushPendingHtmlWidgets()
{
    if (pendingWidgets.empty()) {
        ++SIZE_VERSION_COUNTER;
        pendingFlush = false;
        return;
    }
    size_t budget = kFlushBudget;
    size_t visited = 0;
    bool outOfBudget = false;
    for (int pass = 1; pass <= kFlushPasses && !outOfBudget && !pendingWidgets.empty(); ++pass) {
        // A pass visits the entries queued before it; those its tasks queue wait for the next pass.
        const size_t entries = pendingWidgets.size();
        for (size_t index = 0; index < entries; ++index) {
            if (budget == 0) {
                outOfBudget = true;
                break;
            }
            --budget;
            ++visited;
            const UIWidgetPtr widget = std::move(pendingWidgets.front());
            pendingWidgets.pop_front();
            if (!widget || widget->isDestroyed())
                continue;
            // The bits go before the tasks run: a task that queues another one for its own widget
            // (an alignment that leaves the widget to be sized again) puts it back in the list.
            const bool sizeTask = widget->hasProp(PropHtmlSizeTask);
            const bool alignmentTask = widget->hasProp(PropHtmlAlignmentTask);
            widget->m_flags &= ~static_cast<uint64_t>(PropHtmlSizeTask | PropHtmlAlignmentTask);
            if (sizeTask)
                widget->updateSize();
            if (alignmentTask || widget->hasProp(PropHtmlAlignmentTask)) {
                widget->m_flags &= ~static_cast<uint64_t>(PropHtmlAlignmentTask);
                widget->applyAnchorAlignment();
                if (widget->m_parent)
                    widget->m_parent->m_flags &= ~static_cast<uint64_t>(PropHtmlChildrenAligning);
            }
        }
    }
    completeIncrementalLayouts(visited, !pendingWidgets.empty());
    ++SIZE_VERSION_COUNTER;
    if (!pendingWidgets.empty())
        g_dispatcher.deferEvent([] { flushPendingHtmlWidgets(); });
    else
        pendingFlush = false;
}

void UIWidget::refreshHtml(bool alignSiblings)
{
    if (!m_htmlNode || !m_parent)
        return;
    // A table lays out its own parts: a change of the table or of one of its parts lays it out again.
    if (isTablePart(m_display)) {
        if (const UIWidgetPtr table = tableOf(asUIWidget()))
            table->scheduleHtmlTask(PropHtmlSizeTask);
    }
    UIWidgetPtr fitWidth, fitHeight;
    for (UIWidgetPtr ancestor = m_parent; ancestor && ancestor->m_htmlNode; ancestor = ancestor->m_parent) {
        // Every box around the widget holds something else now, not only the highest one sized by
        // its content: those below it would keep the size of what they held before.
        ancestor->htmlContentChanged();
        if (ancestor->m_widthState.unit == Unit::FitContent)
            fitWidth = ancestor;
        if (ancestor->m_heightState.unit == Unit::FitContent)
            fitHeight = ancestor;
    }
    if (fitWidth)
        fitWidth->applyDimension(true, fitWidth->m_widthState.unit, fitWidth->m_widthState.value);
    if (fitHeight)
        fitHeight->applyDimension(false, fitHeight->m_heightState.unit, fitHeight->m_heightState.value);
    if (alignSiblings && m_parent && m_parent != g_ui.getRootWidget() && !m_parent->hasProp(PropHtmlChildrenAligning)) {
        for (const auto& sibling : m_parent->children()) {
            if (sibling->m_htmlNode && !sibling->hasProp(PropHtmlAlignmentTask))
                sibling->scheduleHtmlTask(PropHtmlAlignmentTask);
        }
        m_parent->m_flags |= PropHtmlChildrenAligning;
    }
}

void UIWidget::updateSize()
{
    // Sizes from CSS dimensions and content are resolved over HTML documents only; outside them
    // every dimension is fixed and already applied.
    if (!m_htmlNode || !m_htmlLayoutEnabled || !m_parent)
        return;
    const Size size = getSize();
    resolveSize();
    parentHoldsNewSize(size);
}

void UIWidget::resolveSize()
{
    const UIWidgetPtr parent = m_parent;

    // Text: as wide as the parent's content box, or as the text when the parent fits its content.
    // (Not the parent's whole rect: in a box with paddings the text would wrap past its right one.)
    if (m_htmlNode->type == HtmlNodeType::Text || m_htmlNode->getStyle("inherit-text") == "true") {
        setProp(PropTextVerticalAutoResize, true);
        int target;
        if (parent->m_widthState.unit == Unit::FitContent) {
            setProp(PropTextHorizontalAutoResize, true);
            // The text's own width on unwrapped lines: the size it has may be wrapped at an earlier width.
            target = m_font ? m_font->calculateTextRectSize(cutText()).width() : m_textSize.width();
        } else {
            setProp(PropTextHorizontalAutoResize, false);
            target = std::max(0, parent->getWidth() - parent->m_padding.left - parent->m_padding.right);
        }
        if (target != getWidth())
            setWidth_px(target);
        updateText();
        return;
    }

    const bool absolute = m_positionType == PositionType::Absolute;
    const bool activeFlexParent = isFlexContainer(*parent) && parent->m_flexLayoutActive;
    DimensionState& ws = m_widthState;
    DimensionState& hs = m_heightState;
    bool needWidth = !absolute && activeFlexParent && isContentSized(ws.unit) && (ws.pending || ws.resolved < 0 || getWidth() < 1);
    if (!needWidth)
        needWidth = ws.pending && (ws.unit == Unit::Auto || ws.unit == Unit::Percent) && stale(ws);
    bool needHeight = !absolute && activeFlexParent && isColumn(parent->getFlexDirection()) && isContentSized(hs.unit) &&
                      (hs.pending || hs.resolved < 0 || getHeight() < 1);
    if (!needHeight)
        needHeight = hs.pending && hs.unit == Unit::Percent && stale(hs);

    if (needWidth || needHeight) {
        UIWidgetPtr container = parent;
        if (absolute) {
            while (container->m_positionType == PositionType::Static && container->m_parent)
                container = container->m_parent;
        }
        int availableWidth = -1;
        int availableHeight = -1;
        if (needWidth) {
            if (isFlexContainer(*container) && isContentSized(ws.unit)) {
                const Unit declared = ws.unit;
                ws.pending = true;
                ws.version = 0;
                ws.unit = Unit::FitContent;
                int contentWidth = 0, contentHeight = 0;
                applyFitContentRecursive(*this, contentWidth, contentHeight);
                int w = m_padding.left + m_padding.right + contentWidth;
                if (w < 1)
                    w = m_text.empty() ? 0 : std::max(0, m_padding.left + m_padding.right + m_textSize.width());
                if (std::abs(w - getWidth()) >= 2)
                    setWidth_px(w);
                ws.unit = declared;
                recordHtmlSize(*this, true);
            } else {
                availableWidth = container->getWidth() - (absolute ? 0 : container->m_padding.left + container->m_padding.right);
            }
        }
        if (needHeight) {
            if (isFlexContainer(*container) && isColumn(container->getFlexDirection()) && isContentSized(hs.unit)) {
                const Unit declared = hs.unit;
                hs.pending = true;
                hs.version = 0;
                hs.unit = Unit::FitContent;
                int candidate;
                if (isFlexContainer(*this)) {
                    int h;
                    if (!isColumn(getFlexDirection()) && getFlexWrap() != FlexWrap::NoWrap && getWidth() >= 1) {
                        layoutFlex(*this);
                        h = getHeight();
                    } else {
                        int64_t largest = 0, sum = 0, count = 0;
                        for (const auto& child : m_children) {
                            if (!child || child->m_display == DisplayType::None || child->m_positionType == PositionType::Absolute)
                                continue;
                            const int64_t outer = int64_t{ std::max(0, child->getHeight()) } + child->m_margin.top + child->m_margin.bottom;
                            largest = std::max(largest, outer);
                            sum += outer;
                            ++count;
                        }
                        int64_t content = isColumn(getFlexDirection()) ? sum : largest;
                        if (isColumn(getFlexDirection()) && count > 1)
                            content += int64_t{ std::max(0, getRowGap()) } * (count - 1);
                        h = m_padding.top + m_padding.bottom + static_cast<int>(std::min<int64_t>(content, MAX_COORDINATE));
                    }
                    candidate = getHeight() < 1 || h > 0 ? std::max(0, h) : getHeight();
                } else {
                    int contentWidth = 0, contentHeight = 0;
                    applyFitContentRecursive(*this, contentWidth, contentHeight);
                    candidate = std::max(0, m_padding.top + contentHeight + m_padding.bottom);
                }
                if (candidate < 1 && !m_text.empty())
                    candidate = std::max(0, m_padding.top + m_textSize.height() + m_padding.bottom);
                if (std::abs(candidate - getHeight()) >= 2)
                    setHeight_px(candidate);
                hs.unit = declared;
                recordHtmlSize(*this, false);
            } else {
                availableHeight = container->getHeight() - (absolute ? 0 : container->m_padding.top + container->m_padding.bottom);
            }
        }
        if (availableWidth >= 0 || availableHeight >= 0)
            updateDimension(*this, availableWidth, availableHeight);
    }

    if (absolute)
        applyAbsoluteOffsets(*this);

    if (m_children.empty() && m_text.empty()) {
        // Nothing in it: sized by its content, it is as large as its paddings, also when it held
        // something before.
        const auto fitsContent = [](const DimensionState& state) { return state.unit == Unit::FitContent && pendingRelative(state); };
        if (fitsContent(ws) || fitsContent(hs)) {
            int contentWidth = 0, contentHeight = 0;
            applyFitContentRecursive(*this, contentWidth, contentHeight);
        }
        ws.pending = hs.pending = false;
        return;
    }
    const bool flex = isFlexContainer(*this);
    if (!flex && ((ws.pending && ws.unit == Unit::FitContent && stale(ws)) || (hs.pending && hs.unit == Unit::FitContent && stale(hs)))) {
        int contentWidth = 0, contentHeight = 0;
        applyFitContentRecursive(*this, contentWidth, contentHeight);
    }
    if (flex) {
        layoutFlex(*this);
        ws.pending = hs.pending = false;
        return;
    }
    if (m_display == DisplayType::Table) {
        updateTableLayout(*this);
        computeAndApplyTableColumns(*this);
    } else if (isTablePart(m_display)) {
        if (const UIWidgetPtr table = tableOf(m_parent)) {
            const Size tableSize = table->getSize();
            updateTableLayout(*table);
            // The boxes around the table hold it at its new size, as after its own size task.
            table->parentHoldsNewSize(tableSize);
        }
    }
    if (!m_text.empty())
        updateText();
}

void UIWidget::ensureUniqueId()
{
    if (!m_htmlNode)
        return;
    m_htmlUniqueId = ++LAST_UNIQUE_ID;
    m_hasHtmlUniqueId = true;
    const std::string id = m_htmlNode->getAttr("id");
    if (id.empty())
        return;
    // Top-level widgets look the id up in their own document: siblings sharing an id would anchor to
    // themselves. A node not registered in the document yet (a fragment being built) keeps its id: no
    // other node holds it, and renaming it with a warning would report a duplicate that is not there.
    const HtmlNodePtr& lookupNode = m_parent && m_parent->m_htmlNode ? m_parent->m_htmlNode : m_htmlNode;
    const HtmlNodePtr holder = lookupNode->getById(id);
    if (!holder || holder == m_htmlNode) {
        setId(id);
        return;
    }
    const std::string htmlId = getHtmlId();
    setId(htmlId);
    if (const DataRoot* root = g_html.getRoot(m_htmlRootId))
        g_logger.warning("[{}] Duplicate id '{}' detected. Widget id reassigned to '{}'.", root->moduleName, id, htmlId);
}

std::string UIWidget::getHtmlId() const { return m_hasHtmlUniqueId ? "html_" + std::to_string(m_htmlUniqueId) : std::string(); }

void UIWidget::inheritHtmlText()
{
    // The element shows the text of its whole subtree as its own; the child widgets go.
    const HtmlNodePtr node = m_htmlNode;
    const std::string text = node->textContent();
    if (!node->children.empty() && node->children.front()->type == HtmlNodeType::Text) {
        if (const DataRoot* root = g_html.getRoot(m_htmlRootId)) {
            const std::string moduleName = root->moduleName;
            callLuaField("__applyOrBindHtmlAttribute", "*text", text, false, moduleName, node->toString(true));
        }
    }
    setText(text, false);
    destroyChildren();
}

UIWidgetList UIWidget::querySelectorAll(const std::string& selector)
{
    UIWidgetList out;
    if (!m_htmlNode)
        return out;
    for (const auto& node : m_htmlNode->querySelectorAll(selector)) {
        if (node->widget)
            out.push_back(node->widget);
    }
    return out;
}

UIWidgetPtr UIWidget::querySelector(const std::string& selector)
{
    if (!m_htmlNode)
        return nullptr;
    const HtmlNodePtr node = m_htmlNode->querySelector(selector);
    return node ? node->widget : nullptr;
}

UIWidgetPtr UIWidget::insert(int32_t position, const std::string& html)
{
    if (!m_htmlNode)
        return nullptr;
    m_childInsertIndex = position;
    return append(html);
}

UIWidgetPtr UIWidget::append(const std::string& html)
{
    if (!m_htmlNode)
        return nullptr;
    return g_html.createWidgetFromHTML(html, asUIWidget(), m_htmlRootId);
}

UIWidgetPtr UIWidget::html(const std::string& html)
{
    if (!m_htmlNode)
        return nullptr;
    destroyChildren();
    return append(html);
}

size_t UIWidget::remove(const std::string& selector)
{
    if (!m_htmlNode)
        return 0;
    const UIWidgetList widgets = querySelectorAll(selector);
    for (const auto& widget : widgets) {
        // A widget inside one destroyed before it went with it.
        if (!widget->isDestroyed())
            widget->destroy();
    }
    return widgets.size();
}

void UIWidget::htmlChildAttached(const UIWidgetPtr& child, bool inserted)
{
    if (!m_htmlNode || !child->m_htmlNode)
        return;
    placeChildNode(child);
    htmlContentChanged();
    refreshHtml(inserted);
    child->htmlParentChanged();
}

void UIWidget::placeChildNode(const UIWidgetPtr& child)
{
    // Before the node of the next sibling widget that has one, else at the end.
    const HtmlNodePtr& node = child->m_htmlNode;
    if (node->getParent())
        node->destroy();
    size_t position = m_htmlNode->children.size();
    for (size_t i = static_cast<size_t>(std::max<int>(0, child->m_childIndex)); i < m_children.size(); ++i) {
        const HtmlNodePtr& next = m_children[i]->m_htmlNode;
        if (next && next->getParent() == m_htmlNode) {
            position = static_cast<size_t>(std::max(0, next->indexInParent()));
            break;
        }
    }
    m_htmlNode->attachChild(node, position);
}

void UIWidget::htmlChildDetached(const UIWidgetPtr& child)
{
    if (!child->m_htmlNode)
        return;
    child->m_htmlNode->destroy();
    // The later siblings were anchored to the widget that left, also at a document's top level.
    for (const auto& sibling : m_children)
        sibling->scheduleHtmlTask(PropHtmlAlignmentTask);
    if (!m_htmlNode)
        return;
    htmlContentChanged();
    refreshHtml(true);
}

void UIWidget::htmlChildMoved(const UIWidgetPtr& child)
{
    if (!m_htmlNode || !child->m_htmlNode)
        return;
    placeChildNode(child);
    htmlContentChanged();
    refreshHtml(true);
    for (const auto& sibling : m_children)
        sibling->scheduleHtmlTask(PropHtmlAlignmentTask);
}

void UIWidget::htmlWidgetDestroyed()
{
    // Whatever still holds the node once it left the document must not keep the destroyed widget
    // alive through it.
    if (m_htmlNode && m_htmlNode->widget.get() == this)
        m_htmlNode->widget.reset();
}
