// What a change of a page lays out again: the boxes sized by what changed or holding it, the children
// of a box whose size, paddings or display changed, the table of a changed part. A page changed so
// lays out as the same page loaded fresh.
#include <algorithm>

#include "html/htmllayout.h"
#include "html/htmlnode.h"
#include "widgets/uiwidget.h"

namespace {

bool isInlineLevelDisplay(DisplayType display)
{
    return display == DisplayType::Inline || display == DisplayType::InlineBlock || display == DisplayType::InlineFlex ||
           display == DisplayType::InlineGrid;
}

bool isTextWidget(const UIWidget& widget)
{
    const HtmlNodePtr& node = widget.getHtmlNode();
    return node && (node->type == HtmlNodeType::Text || node->getStyle("inherit-text") == "true");
}

bool isColumnStretching(const UIWidget& container, const UIWidget& item)
{
    const FlexDirection direction = container.getFlexDirection();
    const AlignSelf align = item.getAlignSelf();
    const bool stretches = align == AlignSelf::Stretch ||
                           (align == AlignSelf::Auto && (container.getAlignItems() == AlignItems::Stretch || container.getAlignItems() > AlignItems::Baseline));
    return (direction == FlexDirection::Column || direction == FlexDirection::ColumnReverse) && stretches;
}

} // namespace

bool isFlexContainer(const UIWidget& widget)
{
    return widget.getDisplay() == DisplayType::Flex || widget.getDisplay() == DisplayType::InlineFlex;
}

bool widthFollowsContent(const UIWidget& widget)
{
    if (isTablePart(widget.getDisplay()) || widget.getWidthState().unit == Unit::FitContent)
        return true;
    const UIWidgetPtr parent = widget.getParent();
    return widget.getWidthState().unit == Unit::Auto && parent && isFlexContainer(*parent) && widget.getPositionType() != PositionType::Absolute;
}

UIWidgetPtr tableOf(const UIWidgetPtr& widget)
{
    for (UIWidgetPtr current = widget; current; current = current->getParent()) {
        if (current->getDisplay() == DisplayType::Table)
            return current;
    }
    return nullptr;
}

void UIWidget::htmlContentChanged()
{
    if (!m_htmlNode || !m_htmlLayoutEnabled || isDestroyed())
        return;
    // Sized by its content: measured again, also as an item its flex container sizes by its content.
    // A flex container lays its items out again, a table its parts.
    bool again = isFlexContainer(*this);
    const bool flexItem = m_parent && isFlexContainer(*m_parent) && m_positionType != PositionType::Absolute;
    // Across a column container that stretches its items, the container's pass gives the width: an
    // item measuring its content again would leave the stretch a load of the page gives.
    const bool stretched = flexItem && isColumnStretching(*m_parent, *this);
    for (DimensionState* state : { &m_widthState, &m_heightState }) {
        if (state == &m_widthState && stretched)
            continue;
        if (state->unit == Unit::FitContent || (flexItem && state->unit == Unit::Auto)) {
            state->pending = true;
            state->version = 0;
            again = true;
        }
    }
    if (again)
        scheduleHtmlTask(PropHtmlSizeTask);
    if (isTablePart(m_display)) {
        if (const UIWidgetPtr table = tableOf(asUIWidget()))
            table->scheduleHtmlTask(PropHtmlSizeTask);
    }
}

void UIWidget::parentHoldsNewSize(const Size& oldSize)
{
    // A box sized by its content holds it at every depth: a size that changed here (a text wrapped
    // at its width, a box that grew with its own content) sizes the parent again, and the parent's
    // change its own parent. A flex container sizing its items in its pass, and an ancestor measuring
    // its content, take the sizes they cause themselves.
    if (!m_parent || m_positionType == PositionType::Absolute || m_floatType != FloatType::None || measuringContent() ||
        m_parent->m_flexLayoutActive)
        return;
    if (getSize() == oldSize)
        return;
    // A flex container gives its items their sizes in its pass: one of auto height measures its items
    // again, and one of any other height keeps the sizes it gave.
    if (isFlexContainer(*m_parent)) {
        DimensionState& height = m_parent->m_heightState;
        if (getHeight() != oldSize.height() && height.unit == Unit::FitContent) {
            height.pending = true;
            height.version = 0;
            m_parent->scheduleHtmlTask(PropHtmlSizeTask);
        }
        return;
    }
    m_parent->htmlContentChanged();
}

void UIWidget::htmlDisplayChanged()
{
    if (!m_htmlNode)
        return;
    // Auto is the containing block's width for a block and the content's for any other display:
    // a length declared relative is applied again, from its text as declared.
    if (m_htmlNode->styles) {
        const auto& byState = m_htmlNode->styles->byState;
        if (const auto plain = byState.find("styles"); plain != byState.end()) {
            for (const bool width : { true, false }) {
                const Unit unit = (width ? m_widthState : m_heightState).unit;
                const auto declared = plain->second.find(width ? "width" : "height");
                if (declared != plain->second.end() && (unit == Unit::Auto || unit == Unit::FitContent || unit == Unit::Percent))
                    applyDimension(width, std::string(declared->second.text()));
            }
        }
    }
    // A fixed size the old display stretched (a block between a float and its parent's side) is the
    // declared one again.
    for (const bool width : { true, false }) {
        const DimensionState state = width ? m_widthState : m_heightState;
        if ((state.unit == Unit::Px || state.unit == Unit::Em) && state.resolved >= 0)
            applyDimension(width, state.unit, state.resolved);
    }
    // The children flow by the new display (a flex container's items had no anchors and took their
    // sizes from its pass): each is placed again and its relative sizes resolved again.
    for (const auto& child : m_children) {
        if (!child->m_htmlNode || !child->m_htmlLayoutEnabled)
            continue;
        // A fixed size a flex container shrank or grew is the declared one again.
        for (const bool width : { true, false }) {
            const DimensionState state = width ? child->m_widthState : child->m_heightState;
            if ((state.unit == Unit::Px || state.unit == Unit::Em) && state.resolved >= 0)
                child->applyDimension(width, state.unit, state.resolved);
        }
        bool resize = false;
        for (DimensionState* state : { &child->m_widthState, &child->m_heightState }) {
            if (state->unit == Unit::Auto || state->unit == Unit::FitContent ||
                (state->unit == Unit::Percent && child->m_display != DisplayType::Inline)) {
                state->pending = true;
                state->version = 0;
                resize = true;
            }
        }
        if (resize || isTextWidget(*child))
            child->scheduleHtmlTask(PropHtmlSizeTask);
        child->scheduleHtmlTask(PropHtmlAlignmentTask);
    }
    refreshHtml(true);
}

void UIWidget::htmlParentChanged()
{
    if (!m_htmlNode || !m_htmlLayoutEnabled || isDestroyed())
        return;
    // A box moved in from another parent flows among its new siblings, and what it resolved against
    // its old parent it resolves against the new one: its anchors still name the old siblings, and
    // its sizes are the old parent's. A box built here has neither yet.
    scheduleHtmlTask(PropHtmlAlignmentTask);
    // An absolutely positioned box takes its offsets of its new containing block.
    if (m_positionType == PositionType::Absolute)
        scheduleHtmlTask(PropHtmlSizeTask);
    for (const bool width : { true, false }) {
        DimensionState& state = width ? m_widthState : m_heightState;
        // A fixed size an old flex container shrank or grew is the declared one again.
        if ((state.unit == Unit::Px || state.unit == Unit::Em) && state.resolved >= 0 && (width ? getWidth() : getHeight()) != state.value) {
            applyDimension(width, state.unit, state.resolved);
            continue;
        }
        const bool relative = state.unit == Unit::Auto || state.unit == Unit::FitContent || (state.unit == Unit::Percent && m_display != DisplayType::Inline);
        if (relative && state.resolved >= 0 && !state.pending) {
            state.pending = true;
            state.version = 0;
            scheduleHtmlTask(PropHtmlSizeTask);
        }
    }
}

void UIWidget::htmlMarginChanged()
{
    if (!m_htmlNode || !m_htmlLayoutEnabled || !m_parent || isDestroyed())
        return;
    // Out of the flow, a box's margins are its offsets: nothing holds it or flows after it, and a
    // margin set from outside (a class, a script) gives way to the offsets again.
    if (m_positionType == PositionType::Absolute) {
        scheduleHtmlTask(PropHtmlSizeTask);
        return;
    }
    // The parent holds the box with its margins (a table part: its table, which places its cells
    // with their margins inside their columns), and the siblings after it flow past them.
    refreshHtml(true);
}

void UIWidget::resizeHtmlChildren(bool widthChanged, bool heightChanged)
{
    if (!m_htmlNode || !m_htmlLayoutEnabled || isDestroyed())
        return;
    // Boxes placed against this one as their containing block take their offsets from its size.
    if (m_positionType != PositionType::Static) {
        std::vector<UIWidget*> stack{ this };
        while (!stack.empty()) {
            const UIWidget* widget = stack.back();
            stack.pop_back();
            for (const auto& child : widget->m_children) {
                if (child->m_positionType == PositionType::Absolute && child->m_htmlNode && child->getVirtualParent().get() == this)
                    child->scheduleHtmlTask(PropHtmlSizeTask);
                if (child->m_positionType == PositionType::Static)
                    stack.push_back(child.get());
            }
        }
    }
    // A table sized by its columns has room as wide as this box, through boxes sized by what they hold.
    if (widthChanged) {
        std::vector<UIWidget*> stack{ this };
        while (!stack.empty()) {
            const UIWidget* box = stack.back();
            stack.pop_back();
            for (const auto& child : box->m_children) {
                if (!child->m_htmlNode || !child->m_htmlLayoutEnabled || child->isDestroyed() || !widthFollowsContent(*child))
                    continue;
                if (child->m_display == DisplayType::Table && isContentSized(child->m_widthState.unit))
                    child->scheduleHtmlTask(PropHtmlSizeTask);
                stack.push_back(child.get());
            }
        }
    }
    // A flex container sizes its items in its layout, a table its parts in its size task.
    if (isFlexContainer(*this))
        return;
    // An inline box wraps to the next line past the content width. The children are placed again in
    // their order, queued before any of them is queued to be sized: a box queued first would be placed
    // before the lines above it wrap, under the line it stood under before.
    const bool realign = widthChanged && std::any_of(m_children.begin(), m_children.end(), [](const UIWidgetPtr& child) {
        return child->m_htmlNode && child->m_htmlLayoutEnabled && !child->isDestroyed() && child->m_positionType != PositionType::Absolute &&
               !isTextWidget(*child) && !isTablePart(child->m_display) && isInlineLevelDisplay(child->m_display);
    });
    if (realign) {
        for (const auto& child : m_children)
            child->scheduleHtmlTask(PropHtmlAlignmentTask);
    }
    // A percent of a height that follows the content would follow itself: it stays as resolved.
    heightChanged = heightChanged && !isContentSized(m_heightState.unit);
    for (const auto& child : m_children) {
        if (!child->m_htmlNode || !child->m_htmlLayoutEnabled || child->isDestroyed() || child->m_positionType == PositionType::Absolute)
            continue;
        // Text wraps at its parent's width.
        if (isTextWidget(*child)) {
            if (widthChanged)
                child->scheduleHtmlTask(PropHtmlSizeTask);
            continue;
        }
        if (isTablePart(child->m_display))
            continue;
        const bool resolvable = child->m_display != DisplayType::Inline;
        bool again = false;
        for (const bool width : { true, false }) {
            DimensionState& state = width ? child->m_widthState : child->m_heightState;
            const bool follows = width ? widthChanged && (state.unit == Unit::Auto || state.unit == Unit::Percent)
                                       : heightChanged && state.unit == Unit::Percent;
            if (follows && (state.unit == Unit::Auto || resolvable)) {
                state.pending = true;
                state.version = 0;
                again = true;
            }
        }
        if (again)
            child->scheduleHtmlTask(PropHtmlSizeTask);
    }
}

