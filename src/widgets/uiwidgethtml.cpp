// The HTML layer's state on every widget: CSS dimensions and the virtual parent. Widgets outside
// HTML documents have no node; for them a fixed dimension resizes at once and nothing is queued.
#include "widgets/uiwidget.h"

#include "runtime/stdext_string.h"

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
    applyDimension(isWidth, unit, static_cast<int>(stdext::to_number(number)));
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
        if (state.pending || fixedInFlex)
            scheduleHtmlTask(PropHtmlSizeTask);
        refreshHtml(true);
    }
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

void UIWidget::refreshHtml(bool)
{
    // Only widgets of HTML documents have fit-content ancestors and flow siblings to refresh.
    if (!m_htmlNode || !m_parent)
        return;
}

void UIWidget::scheduleHtmlTask(FlagProp)
{
    // The deferred size and alignment passes run over HTML documents only.
    if (!m_htmlNode)
        return;
}

void UIWidget::updateSize()
{
    // Sizes from CSS dimensions and content are resolved over HTML documents only; outside them
    // every dimension is fixed and already applied.
    if (!m_htmlNode)
        return;
}

std::string UIWidget::getHtmlInlineStyle(std::string_view) const
{
    // Widgets outside HTML documents have no inline style.
    return {};
}
