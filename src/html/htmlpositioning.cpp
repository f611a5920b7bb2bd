// Absolutely positioned HTML widgets: offsets against the containing block become size and margins.
#include <cmath>
#include <optional>

#include "html/htmllayout.h"
#include "widgets/uiwidget.h"

namespace {

int resolveOffset(const DimensionState& offset, int reference)
{
    if (offset.unit == Unit::Px)
        return offset.value;
    if (offset.unit == Unit::Percent)
        return cssPercentOf(offset.value, reference);
    return 0;
}

struct AxisResult
{
    std::optional<int> before;
    std::optional<int> after;
};

// One axis: the offsets on its two sides, the reference size and the widget's size on that axis.
AxisResult resolveAxis(UIWidget& widget, bool horizontal, int reference)
{
    const DimensionState& beforeOffset = horizontal ? widget.getLeftOffset() : widget.getTopOffset();
    const DimensionState& afterOffset = horizontal ? widget.getRightOffset() : widget.getBottomOffset();
    const DimensionState& size = horizontal ? widget.getWidthState() : widget.getHeightState();
    const bool beforeSet = beforeOffset.unit != Unit::Auto;
    const bool afterSet = afterOffset.unit != Unit::Auto;
    const int before = beforeSet ? resolveOffset(beforeOffset, reference) : 0;
    const int after = afterSet ? resolveOffset(afterOffset, reference) : 0;
    // The margins of an absolute widget are the ones this step made from its offsets; counting them
    // again would move the widget on every later size task.
    const int marginBefore = 0;
    const int marginAfter = 0;
    auto setSize = [&](int value) {
        if (horizontal)
            widget.setWidth_px(value);
        else
            widget.setHeight_px(value);
        recordHtmlSize(widget, horizontal);
    };

    int current = horizontal ? widget.getWidth() : widget.getHeight();
    if (current < 0 && size.resolved >= 0)
        current = size.resolved;
    // A declared length is the size, not a rect that anchors on both sides stretched before.
    if ((size.unit == Unit::Px || size.unit == Unit::Em) && widget.isOnHtml())
        current = size.value;
    const bool contentSized = size.unit == Unit::Auto || size.unit == Unit::FitContent;
    const bool fixed = size.unit == Unit::Px || size.unit == Unit::Em || size.unit == Unit::Percent;

    AxisResult result;
    if (beforeSet && afterSet && contentSized) {
        current = std::max(0, reference - before - after - marginBefore - marginAfter);
        setSize(current);
        result = { before, after };
    } else if (beforeSet && afterSet) {
        result = { before, reference - (before + marginBefore + marginAfter + std::max(0, current)) };
    } else if (beforeSet != afterSet && fixed) {
        if (beforeSet)
            result.before = before;
        else
            result.after = after;
    } else {
        if (contentSized) {
            // The rect is the border box: the content comes inside the paddings. (Sized to the
            // content alone, the box would leave its own text sticking out by the paddings.)
            int contentWidth = 0, contentHeight = 0;
            applyFitContentRecursive(widget, contentWidth, contentHeight);
            const int paddings = horizontal ? widget.getPaddingLeft() + widget.getPaddingRight() : widget.getPaddingTop() + widget.getPaddingBottom();
            current = std::max(0, paddings + (horizontal ? contentWidth : contentHeight));
            setSize(current);
        }
        if (beforeSet)
            result.before = before;
        if (afterSet)
            result.after = after;
    }

    const int minimum = horizontal ? widget.getMinWidth() : widget.getMinHeight();
    const int maximum = horizontal ? widget.getMaxWidth() : widget.getMaxHeight();
    if (minimum > 0 || maximum > 0) {
        int clamped = std::max({ current, minimum, 0 });
        if (maximum >= 1)
            clamped = std::min(clamped, maximum);
        if (clamped != current) {
            current = clamped;
            setSize(current);
            if (beforeSet && afterSet)
                result.after = reference - current - (marginBefore + marginAfter + before);
        }
    }
    return result;
}

} // namespace

void applyAbsoluteOffsets(UIWidget& widget)
{
    UIWidgetPtr container = widget.getParent();
    if (!container)
        return;
    while (container->getPositionType() == PositionType::Static && container->getParent())
        container = container->getParent();
    if (!container->isFlexLayoutActive())
        container->updateSize();

    const int refW = std::max(0, container->getWidth());
    const int refH = std::max(0, container->getHeight());
    const AxisResult horizontal = resolveAxis(widget, true, refW);
    const AxisResult vertical = resolveAxis(widget, false, refH);

    // Each side set once, to its final value: an unchanged side lays nothing out again.
    const auto margin = [](const std::optional<int>& offset) { return offset ? std::max(0, *offset) : 0; };
    widget.setMarginLeft(margin(horizontal.before));
    widget.setMarginRight(margin(horizontal.after));
    widget.setMarginTop(margin(vertical.before));
    widget.setMarginBottom(margin(vertical.after));
}
