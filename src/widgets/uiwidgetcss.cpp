// The CSS properties every widget carries for the HTML layer and the flex layout: display, overflow,
// position and offsets, line height, placement, and the flex container and item properties.
#include "widgets/uiwidget.h"

#include <algorithm>
#include <cmath>

#include "runtime/stdext_string.h"
#include "widgets/cssparsers.h"
#include "widgets/translator.h"
#include "widgets/uimanager.h"

namespace {

// Factors that differ by no more than this count as equal, so rounding noise does not start a new
// layout.
constexpr float FACTOR_TOLERANCE = 1e-6f;

bool isFlexDisplay(DisplayType display) { return display == DisplayType::Flex || display == DisplayType::InlineFlex; }

// Negative and not-a-number factors count as 0.
float factorOf(float value) { return std::isnan(value) || value < 0.f ? 0.f : value; }

// The unit and number of a CSS length that the caller trimmed and lower-cased.
DimensionState lengthOf(std::string_view text)
{
    DimensionState state;
    // The unit is taken from the whole text, before the suffix is cut for the number: "12px"
    // leaves "12" to parse and "50%" leaves "50". Text without one of the three suffixes is parsed
    // whole.
    state.unit = detectUnit(text);
    std::string_view number = text;
    if (number.ends_with("px") || number.ends_with("em"))
        number.remove_suffix(2);
    else if (number.ends_with("%"))
        number.remove_suffix(1);
    state.value = css::parseLength(number);
    return state;
}

} // namespace

void UIWidget::setDisplay(DisplayType display)
{
    if (display == m_display)
        return;
    // The new value is stored first, so the calls below already see it.
    const DisplayType old = std::exchange(m_display, display);
    // Only a table cell stands past the columns a row span covers.
    if (display != DisplayType::TableCell)
        setSkippedColumnsWidth(0);
    // Visibility changes only on the way into or out of None. A switch from block to flex, for
    // example, does not show a widget that was hidden by other means.
    if (old == DisplayType::None || display == DisplayType::None)
        setVisible(display != DisplayType::None);
    scheduleHtmlTask(PropHtmlAlignmentTask);
    htmlDisplayChanged();
}

// Hides the widget on false and brings back its former display on true. A flex widget given false,
// false, true ends as flex again; true on a widget that is not None changes nothing.
void UIWidget::setResultConditionIf(bool condition)
{
    if (!condition) {
        // A second false keeps the display saved by the first: saving none would hide the widget for good.
        if (m_display != DisplayType::None)
            m_savedDisplay = m_display;
        setDisplay(DisplayType::None);
    } else if (m_display == DisplayType::None) {
        setDisplay(m_savedDisplay);
    }
}

// Stores the mode and, for Scroll, builds a vertical scroll bar as the next sibling. Leaving
// Scroll does not remove the bar. Clipping is not touched here; the text overload sets it.
void UIWidget::setOverflow(OverflowType overflow)
{
    if (overflow == m_overflow)
        return;
    m_overflow = overflow;
    invalidateHitBounds();
    if (overflow != OverflowType::Scroll)
        return;
    // One scroll bar per widget: a later change back to scroll reuses the one built before, which a new
    // bar would leave on screen over it, tied to nothing.
    if (const UIWidgetPtr existing = cssOr().htmlScrollBar.lock(); existing && !existing->isDestroyed())
        return;
    // Without a parent there is no sibling place for the scroll bar.
    if (!m_parent)
        return;
    const UIWidgetPtr scrollBar = g_ui.createWidget("VerticalScrollBar", nullptr);
    if (!scrollBar)
        return;
    // The reference is weak, so it does not keep the bar alive; the lookup above therefore checks
    // both for a vanished and for a destroyed bar.
    css().htmlScrollBar = scrollBar;
    scrollBar->setHtmlLayoutEnabled(false);
    // Gives the bar this widget's display by the same steps as setDisplay, but without its
    // handling of skipped columns and its htmlDisplayChanged call.
    const DisplayType old = std::exchange(scrollBar->m_display, m_display);
    if (old != m_display && (old == DisplayType::None || m_display == DisplayType::None))
        scrollBar->setVisible(m_display != DisplayType::None);
    scrollBar->scheduleHtmlTask(PropHtmlAlignmentTask);
    m_parent->insertChild(m_childIndex + 1, scrollBar);
    callLuaField("setVerticalScrollBar", scrollBar);
    // The anchors name this widget by its id, so the bar is first inserted beside it. Top and
    // bottom together make the bar follow the widget's height.
    scrollBar->addAnchor(Fw::AnchorTop, m_id, Fw::AnchorTop);
    scrollBar->addAnchor(Fw::AnchorRight, m_id, Fw::AnchorRight);
    scrollBar->addAnchor(Fw::AnchorBottom, m_id, Fw::AnchorBottom);
    scrollBar->callLuaField("setStep", 48);
    scrollBar->callLuaField("setPixelsScroll", true);
}

// An unknown keyword counts as visible. Clipping is set here even when the mode did not change,
// because the overload above returns early in that case; auto leaves clipping off.
void UIWidget::setOverflow(const std::string& text)
{
    std::string keyword = text;
    stdext::tolower(keyword);
    OverflowType overflow = OverflowType::Visible;
    if (keyword == "hidden")
        overflow = OverflowType::Hidden;
    else if (keyword == "scroll")
        overflow = OverflowType::Scroll;
    else if (keyword == "auto")
        overflow = OverflowType::Auto;
    else if (keyword == "clip")
        overflow = OverflowType::Clip;
    setOverflow(overflow);
    setClipping(overflow == OverflowType::Hidden || overflow == OverflowType::Scroll || overflow == OverflowType::Clip);
}

void UIWidget::setPositionType(PositionType type)
{
    m_positionType = type;
    // An absolute widget has its declared width and height applied again from the stored unit and
    // value; the first argument tells width (true) from height. Other types go straight to the
    // refresh.
    if (type == PositionType::Absolute) {
        applyDimension(true, m_widthState.unit, declaredLength(m_widthState));
        applyDimension(false, m_heightState.unit, declaredLength(m_heightState));
    }
    refreshHtml(false);
}

// Writes just the unit and the value and leaves the resolved number, version and pending flag as
// they were. Both strings must arrive trimmed and in lower case; an unknown side is ignored
// without creating the CSS state.
void UIWidget::setPositions(std::string_view side, std::string_view text)
{
    DimensionState* offset = nullptr;
    if (side == "top")
        offset = &css().topOffset;
    else if (side == "right")
        offset = &css().rightOffset;
    else if (side == "bottom")
        offset = &css().bottomOffset;
    else if (side == "left")
        offset = &css().leftOffset;
    if (!offset)
        return;
    // Resolution waits for the widget's next size and alignment tasks.
    const DimensionState length = lengthOf(text);
    offset->unit = length.unit;
    offset->value = length.value;
}

void UIWidget::setLineHeight(std::string text)
{
    stdext::trim(text);
    stdext::tolower(text);
    const DimensionState length = lengthOf(text);
    // The parsed number also stands in as the resolved one, with version 0 and the pending flag
    // set.
    css().lineHeightState = { length.unit, length.value, length.value, 0, true };
}

namespace {

// Replaces unit and value while carrying over the resolved number, the version and the pending
// flag.
void setPixelOffset(DimensionState& offset, int value) { offset = { Unit::Px, value, offset.resolved, offset.version, offset.pending }; }

} // namespace

// Unlike setPositions, the pixel setters for the four sides schedule the size and alignment tasks
// themselves and update the layout at once.
void UIWidget::setTop(int value)
{
    setPixelOffset(css().topOffset, value);
    scheduleHtmlTask(PropHtmlSizeTask);
    scheduleHtmlTask(PropHtmlAlignmentTask);
    updateLayout();
}

void UIWidget::setRight(int value)
{
    setPixelOffset(css().rightOffset, value);
    scheduleHtmlTask(PropHtmlSizeTask);
    scheduleHtmlTask(PropHtmlAlignmentTask);
    updateLayout();
}

void UIWidget::setBottom(int value)
{
    setPixelOffset(css().bottomOffset, value);
    scheduleHtmlTask(PropHtmlSizeTask);
    scheduleHtmlTask(PropHtmlAlignmentTask);
    updateLayout();
}

void UIWidget::setLeft(int value)
{
    setPixelOffset(css().leftOffset, value);
    scheduleHtmlTask(PropHtmlSizeTask);
    scheduleHtmlTask(PropHtmlAlignmentTask);
    updateLayout();
}

void UIWidget::setPlacement(const std::string& placement)
{
    // A zero placement on a widget without CSS state is not stored, which spares creating the
    // state. Once the state exists, zero must be written to replace an earlier value.
    if (const int value = Fw::translatePlacement(placement); m_css || value != 0)
        css().placement = value;
    scheduleHtmlTask(PropHtmlAlignmentTask);
}

void UIWidget::setFloatType(FloatType type)
{
    m_floatType = type;
    scheduleHtmlTask(PropHtmlAlignmentTask);
}

void UIWidget::setClearType(ClearType type)
{
    m_clearType = type;
    scheduleHtmlTask(PropHtmlAlignmentTask);
}

void UIWidget::setJustifyItems(uint8_t value)
{
    // The same rule as for the placement: zero alone does not create the state.
    if (m_css || value != 0)
        css().justifyItems = value;
    scheduleHtmlTask(PropHtmlAlignmentTask);
}

// The container setters from here to setGap compare against cssOr(), so an unchanged value neither
// creates the CSS state nor starts a layout. A real change updates this widget's own layout, since
// the property governs how its children are placed.
void UIWidget::setFlexDirection(FlexDirection direction)
{
    if (direction == cssOr().flexDirection)
        return;
    css().flexDirection = direction;
    updateLayout();
}

void UIWidget::setFlexWrap(FlexWrap wrap)
{
    if (wrap == cssOr().flexWrap)
        return;
    css().flexWrap = wrap;
    updateLayout();
}

void UIWidget::setJustifyContent(JustifyContent justify)
{
    if (justify == cssOr().justifyContent)
        return;
    css().justifyContent = justify;
    updateLayout();
}

void UIWidget::setAlignItems(AlignItems align)
{
    if (align == cssOr().alignItems)
        return;
    css().alignItems = align;
    updateLayout();
}

void UIWidget::setAlignContent(AlignContent align)
{
    if (align == cssOr().alignContent)
        return;
    css().alignContent = align;
    updateLayout();
}

void UIWidget::setRowGap(int gap)
{
    // The clamp comes before the comparison, so -5 on a gap of 0 counts as no change.
    gap = std::max(gap, 0);
    if (gap == cssOr().rowGap)
        return;
    css().rowGap = gap;
    updateLayout();
}

void UIWidget::setColumnGap(int gap)
{
    gap = std::max(gap, 0);
    if (gap == cssOr().columnGap)
        return;
    css().columnGap = gap;
    updateLayout();
}

// Sets both gaps with a single layout update, where the two separate setters would run one each.
void UIWidget::setGap(int rowGap, int columnGap)
{
    rowGap = std::max(rowGap, 0);
    columnGap = std::max(columnGap, 0);
    if (rowGap == cssOr().rowGap && columnGap == cssOr().columnGap)
        return;
    css().rowGap = rowGap;
    css().columnGap = columnGap;
    updateLayout();
}

// Used by the item properties below. They affect how a widget shares space with its siblings, so
// the parent's layout is updated; a widget without a parent updates its own.
void UIWidget::updateItemLayout()
{
    if (isDestroyed())
        return;
    (m_parent ? m_parent : asUIWidget())->updateLayout();
}

void UIWidget::setFlexOrder(int order)
{
    if (order == cssOr().flexOrder)
        return;
    css().flexOrder = order;
    updateItemLayout();
}

void UIWidget::setFlexGrow(float grow)
{
    // Without this step a not-a-number factor would fail the comparison below on every call, and
    // each call would start a layout.
    grow = factorOf(grow);
    if (std::abs(grow - cssOr().flexGrow) <= FACTOR_TOLERANCE)
        return;
    css().flexGrow = grow;
    updateItemLayout();
}

void UIWidget::setFlexShrink(float shrink)
{
    shrink = factorOf(shrink);
    if (std::abs(shrink - cssOr().flexShrink) <= FACTOR_TOLERANCE)
        return;
    css().flexShrink = shrink;
    updateItemLayout();
}

void UIWidget::setFlexBasis(const FlexBasis& basis)
{
    // Both the type and the number must match to skip the update: 50 in one type differs from 50
    // in another.
    if (const FlexBasis& current = cssOr().flexBasis; basis.type == current.type && std::abs(basis.value - current.value) <= FACTOR_TOLERANCE)
        return;
    css().flexBasis = basis;
    updateItemLayout();
}

void UIWidget::setAlignSelf(AlignSelf align)
{
    if (align == cssOr().alignSelf)
        return;
    css().alignSelf = align;
    updateItemLayout();
}

void UIWidget::setMarginTopAuto(bool value)
{
    // The flags are stored in the order top, right, bottom, left.
    m_marginAuto[0] = value;
    updateItemLayout();
    // The top and bottom setters also ask a flex parent to redo its size task, which the left and
    // right ones do not. An absolute widget does not ask for it.
    if (m_positionType != PositionType::Absolute && m_parent && isFlexDisplay(m_parent->m_display))
        m_parent->scheduleHtmlTask(PropHtmlSizeTask);
}

void UIWidget::setMarginRightAuto(bool value)
{
    m_marginAuto[1] = value;
    updateItemLayout();
}

void UIWidget::setMarginBottomAuto(bool value)
{
    m_marginAuto[2] = value;
    updateItemLayout();
    if (m_positionType != PositionType::Absolute && m_parent && isFlexDisplay(m_parent->m_display))
        m_parent->scheduleHtmlTask(PropHtmlSizeTask);
}

void UIWidget::setMarginLeftAuto(bool value)
{
    m_marginAuto[3] = value;
    updateItemLayout();
}

// Collects a snapshot for the layout code. Reading through cssOr() lets a widget without CSS state
// report the defaults without creating one, and later setter calls do not alter a style already
// returned.
LayoutStyle UIWidget::style() const
{
    LayoutStyle style;
    const CssState& box = cssOr();
    style.display = m_display;
    style.positionType = m_positionType;
    style.flexDirection = box.flexDirection;
    style.flexWrap = box.flexWrap;
    style.justifyContent = box.justifyContent;
    style.alignItems = box.alignItems;
    style.alignContent = box.alignContent;
    style.rowGap = box.rowGap;
    style.columnGap = box.columnGap;
    style.order = box.flexOrder;
    style.flexGrow = box.flexGrow;
    style.flexShrink = box.flexShrink;
    style.flexBasis = box.flexBasis;
    style.alignSelf = box.alignSelf;
    style.width = m_widthState;
    style.height = m_heightState;
    style.minWidth = m_minSize.width();
    style.maxWidth = m_maxSize.width();
    style.minHeight = m_minSize.height();
    style.maxHeight = m_maxSize.height();
    // The fields are filled as top, bottom, left, right, while the array is ordered top, right,
    // bottom, left; hence the indices 0, 2, 3, 1.
    style.marginTopAuto = m_marginAuto[0];
    style.marginBottomAuto = m_marginAuto[2];
    style.marginLeftAuto = m_marginAuto[3];
    style.marginRightAuto = m_marginAuto[1];
    return style;
}
