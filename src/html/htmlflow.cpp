// Normal flow of HTML widgets: block and inline boxes, line wrapping, floats, clearance, grid and
// table placements, all as anchors that the parent's anchor layout resolves.
#include "html/htmllayout.h"

#include <tuple>
#include <unordered_set>

#include "html/htmlnode.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uiwidget.h"

namespace {

// The vector holds the layouts still owed a complete pass, in the order they were first recorded.
// The set beside it, keyed by address, keeps a layout from entering twice. Both are filled in
// applyAnchorAlignment and must be emptied together.
std::vector<UIAnchorLayoutPtr> g_incrementalLayouts;
std::unordered_set<const UILayout*> g_incrementalLayoutSet;

// What the preceding siblings leave for the next widget; the siblings outlive the context.
struct FlowContext
{
    // The last sibling in normal flow, inline or block. Floats do not replace it, so text after a
    // float still continues from the box before that float. Null with index -1 means there is
    // none.
    UIWidget* prev{ nullptr };
    int prevIndex{ -1 };
    UIWidget* leftFloat{ nullptr };
    int leftFloatIndex{ -1 };
    UIWidget* rightFloat{ nullptr };
    int rightFloatIndex{ -1 };
    // Depends on the widget asking and not on the siblings alone, so computeFlowContext fills it
    // after the fold and it stays null in a checkpoint.
    UIWidget* sameFloat{ nullptr };
    bool hasLeftFloat{ false };
    bool hasRightFloat{ false };
    // Sum of the outer widths on the open line only; it is 0 again after a block or when a sibling
    // starts a lower line.
    int lineWidth{ 0 };
    UIWidget* lineTallest{ nullptr };
};

using Fw::AnchorBottom;
using Fw::AnchorHorizontalCenter;
using Fw::AnchorLeft;
using Fw::AnchorRight;
using Fw::AnchorTop;
using Fw::AnchorVerticalCenter;

void anchor(UIWidget& widget, Fw::AnchorEdge edge, const std::string& hook, Fw::AnchorEdge hookedEdge)
{
    widget.addAnchor(edge, hook, hookedEdge);
}

const std::string kParent = "parent";

// All other display types, table parts included, count as block level wherever the placement
// functions ask this.
bool isInlineLevel(DisplayType display)
{
    return display == DisplayType::Inline || display == DisplayType::InlineBlock || display == DisplayType::InlineFlex ||
           display == DisplayType::InlineGrid;
}

// The logical sides are mapped as for left-to-right text, without asking the parent, so later code
// only has to compare with Left and Right.
FloatType normalFloat(FloatType type)
{
    if (type == FloatType::InlineStart)
        return FloatType::Left;
    if (type == FloatType::InlineEnd)
        return FloatType::Right;
    return type;
}

ClearType normalClear(ClearType type)
{
    if (type == ClearType::InlineStart)
        return ClearType::Left;
    if (type == ClearType::InlineEnd)
        return ClearType::Right;
    return type;
}

// The amount a box adds to its line: width 100 with margins of 5 and paddings of 2 on both sides
// gives 114.
int outerWidth(const UIWidget& w)
{
    return w.getWidth() + w.getMarginLeft() + w.getMarginRight() + w.getPaddingLeft() + w.getPaddingRight();
}

int outerHeight(const UIWidget& w)
{
    return w.getHeight() + w.getMarginTop() + w.getMarginBottom() + w.getPaddingTop() + w.getPaddingBottom();
}

// The flow state that the siblings before a widget fold into, in sibling order.
struct FlowFold
{
    FlowContext context;
    // Also tells that an inline line is open. computeFlowContext reads it to decide whether a fold
    // may go into the block checkpoint, so a block must reset it.
    bool haveLineTop{ false };
    int lineTop{ 0 };

    // Siblings must be added in child order, each once, because every step builds on the line and
    // the floats left by the one before.
    void add(UIWidget* sibling, int index)
    {
        // Hidden, non-HTML and absolutely positioned siblings take no room, so they leave the
        // state as it was, an open line included.
        if (sibling->getDisplay() == DisplayType::None || !sibling->isHtmlLayoutEnabled() ||
            sibling->getPositionType() == PositionType::Absolute)
            return;
        const FloatType siblingFloat = normalFloat(sibling->getFloatType());
        // Only the latest float of each side is kept, since the next float of that side hooks to
        // it. Returning here leaves prev and the line width untouched by floats.
        if (siblingFloat == FloatType::Left) {
            context.leftFloat = sibling;
            context.leftFloatIndex = index;
            context.hasLeftFloat = true;
            return;
        }
        if (siblingFloat == FloatType::Right) {
            context.rightFloat = sibling;
            context.rightFloatIndex = index;
            context.hasRightFloat = true;
            return;
        }
        if (isInlineLevel(sibling->getDisplay())) {
            // Lines are recognised from the rects as they stand now, not from the anchors. The
            // result therefore holds only while the geometry of the scanned siblings does.
            const int top = sibling->getRect().top();
            if (!haveLineTop) {
                haveLineTop = true;
                lineTop = top;
            }
            // A lower top means the sibling wrapped. With tops 0, 0, 20 and outer widths 50, 60,
            // 40 the line width runs 50, 110, then starts over and ends at 40.
            if (top > lineTop) {
                lineTop = top;
                context.lineWidth = 0;
                context.lineTallest = nullptr;
            }
            context.lineWidth += outerWidth(*sibling);
            // The comparison is strict, so among boxes of equal height the first one stays the
            // tallest.
            if (!context.lineTallest || outerHeight(*sibling) > outerHeight(*context.lineTallest))
                context.lineTallest = sibling;
        } else {
            // A block closes the line. What remains in the fold are pointers and indices but no
            // measured sizes, which is what lets such a fold outlast geometry changes.
            haveLineTop = false;
            context.lineWidth = 0;
            context.lineTallest = nullptr;
        }
        context.prev = sibling;
        context.prevIndex = index;
    }
};

// Siblings are aligned one after the other in a flush: the fold up to the last block (no open line)
// is kept for the next sibling of the same parent, so that a long list is not walked again per
// sibling. It holds within one flush, while the parent's children stay as they were.
struct FlowCheckpoint
{
    const UIWidget* parent{ nullptr };
    uint64_t flush{ 0 };
    size_t childCount{ 0 };
    // Number of leading children already folded, which is also the index of the next one to add.
    // Zero marks an empty checkpoint.
    size_t scanned{ 0 };
    const UIWidget* lastScanned{ nullptr };
    FlowFold fold;
};
// Fold up to the last sibling after which no line was open. It serves as the fallback when the
// line checkpoint has been dropped or reaches too far.
FlowCheckpoint g_flowCheckpoint;
// The fold up to the last sibling scanned, also with a line open. The line depends on the rects,
// margins and paddings of the scanned siblings, so a change of any of them drops it.
FlowCheckpoint g_lineCheckpoint;
// Starts at 1 while an empty checkpoint carries 0, so a default checkpoint cannot match the
// current flush.
uint64_t g_flushSerial = 1;

// Entries visited by flushes since the layouts placed piecewise were last completed, and the
// anchored widgets of those layouts.
size_t g_visitedSinceComplete = 0;
size_t g_incrementalWidgets = 0;

// The fold must not reach past the siblings before the widget: with 8 scanned and an end of 5 it
// would already contain the widget itself or later ones. The test for more than zero also protects
// the index scanned - 1.
bool isUsable(const FlowCheckpoint& checkpoint, const UIWidget* parent, const UIWidgetList& siblings, size_t end)
{
    return checkpoint.parent == parent && checkpoint.flush == g_flushSerial && checkpoint.childCount == siblings.size() &&
           checkpoint.scanned > 0 && checkpoint.scanned <= end && siblings[checkpoint.scanned - 1].get() == checkpoint.lastScanned;
}

// Folds the siblings before the widget, resuming from the furthest usable checkpoint and storing
// new ones on the way. Widgets aligned in child order thus cost about one added sibling each.
// Without a parent, or for an absolute widget, the context is empty.
FlowContext computeFlowContext(UIWidget& widget, FloatType floatKind)
{
    const UIWidgetPtr& parent = widget.getParent();
    if (!parent || widget.getPositionType() == PositionType::Absolute)
        return {};
    const auto& siblings = parent->children();
    // The siblings before the widget; all of them when it is not among them.
    size_t end = siblings.size();
    // The child index counts from 1. It is used only if the widget really sits at that position;
    // otherwise the list is searched.
    const int position = widget.getChildIndex() - 1;
    if (position >= 0 && static_cast<size_t>(position) < siblings.size() && siblings[position].get() == &widget) {
        end = static_cast<size_t>(position);
    } else {
        for (size_t i = 0; i < siblings.size(); ++i) {
            if (siblings[i].get() == &widget) {
                end = i;
                break;
            }
        }
    }

    FlowFold fold;
    size_t from = 0;
    // The later checkpoint replaces the earlier only if it reaches further. If the line fold
    // covers 9 siblings and the end is 7, it is skipped, and a block fold covering 5 leaves just
    // two siblings to add.
    for (const FlowCheckpoint* checkpoint : { &g_lineCheckpoint, &g_flowCheckpoint }) {
        if (checkpoint->scanned > from && isUsable(*checkpoint, parent.get(), siblings, end)) {
            fold = checkpoint->fold;
            from = checkpoint->scanned;
        }
    }
    for (size_t i = from; i < end; ++i) {
        fold.add(siblings[i].get(), static_cast<int>(i));
        // Stored after each sibling that leaves no line open, so the last one stored is the
        // furthest point that does not depend on measured sizes.
        if (!fold.haveLineTop)
            g_flowCheckpoint = { parent.get(), g_flushSerial, siblings.size(), i + 1, siblings[i].get(), fold };
    }
    // Nothing new was scanned when end equals from; the test then keeps the stored fold and also
    // avoids the index end - 1 at zero.
    if (end > from)
        g_lineCheckpoint = { parent.get(), g_flushSerial, siblings.size(), end, siblings[end - 1].get(), fold };
    FlowContext context = fold.context;
    context.sameFloat = floatKind == FloatType::Left    ? context.leftFloat
                        : floatKind == FloatType::Right ? context.rightFloat
                        : floatKind == FloatType::None  ? context.prev
                                                        : nullptr;
    return context;
}

// Answers whether the top edge was hooked under a float. The placement functions take this as
// "cleared" and leave out their own top anchor. Clearing a side without floats answers false, so
// the usual top anchor applies.
bool applyClear(UIWidget& widget, const FlowContext& context, ClearType clear)
{
    UIWidget* target = nullptr;
    switch (clear) {
        case ClearType::None: return false;
        case ClearType::Left: target = context.leftFloat; break;
        case ClearType::Both:
            // The float that currently reaches lower wins: with bottoms at 80 on the left and 120
            // on the right the widget goes under the right one. On a tie the left one is taken.
            if (context.leftFloat && context.rightFloat)
                target = context.rightFloat->getRect().bottom() > context.leftFloat->getRect().bottom() ? context.rightFloat : context.leftFloat;
            else
                target = context.leftFloat ? context.leftFloat : context.rightFloat;
            break;
        default: target = context.rightFloat; break;
    }
    if (!target)
        return false;
    anchor(widget, AnchorTop, target->getId(), AnchorBottom);
    return true;
}

void applyFloat(UIWidget& widget, const FlowContext& context, FloatType floatKind, bool cleared)
{
    // Left floats form a chain: the first starts at the parent's left edge, each further one at
    // the right edge of the float before it and level with its top.
    if (floatKind == FloatType::Left) {
        if (context.sameFloat) {
            anchor(widget, AnchorLeft, context.sameFloat->getId(), AnchorRight);
            if (!cleared)
                anchor(widget, AnchorTop, context.sameFloat->getId(), AnchorTop);
        } else {
            anchor(widget, AnchorLeft, kParent, AnchorLeft);
            if (!cleared)
                anchor(widget, AnchorTop, kParent, AnchorTop);
        }
        return;
    }
    // Right floats chain the other way, so the first one in child order ends up outermost.
    if (context.sameFloat) {
        anchor(widget, AnchorRight, context.sameFloat->getId(), AnchorLeft);
        if (!cleared)
            anchor(widget, AnchorTop, context.sameFloat->getId(), AnchorTop);
        return;
    }
    anchor(widget, AnchorRight, kParent, AnchorRight);
    if (cleared)
        return;
    // The first right float takes the top of a preceding block only when that block comes after
    // the last left float. With a left float at index 0 and a block at 1 it aligns with the block;
    // with the two swapped it aligns with the parent.
    if (context.hasLeftFloat && context.prev && context.prevIndex > context.leftFloatIndex && context.leftFloatIndex >= 0 &&
        !isInlineLevel(context.prev->getDisplay()))
        anchor(widget, AnchorTop, context.prev->getId(), AnchorTop);
    else
        anchor(widget, AnchorTop, kParent, AnchorTop);
}

void applyInline(UIWidget& widget, const FlowContext& context, bool cleared)
{
    // Needs a parent; applyAnchorAlignment has already returned for widgets without one.
    const UIWidget& parent = *widget.getParent();
    const int contentWidth = parent.getWidth() - parent.getPaddingLeft() - parent.getPaddingRight();
    // A content width below 1 turns wrapping off, as there is no room to measure against yet.
    // Otherwise, a parent of 300 with paddings of 10 offers 280: after 200 on the line, a box of
    // 80 still fits and one of 90 wraps.
    if (contentWidth >= 1 && context.lineWidth + outerWidth(widget) > contentWidth) {
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
        if (!cleared) {
            // Without a previous box there is no line to go below, so a box wider than the whole
            // content stays at the parent's top.
            if (context.prev)
                anchor(widget, AnchorTop, context.prev->getId(), AnchorBottom);
            else
                anchor(widget, AnchorTop, kParent, AnchorTop);
        }
        return;
    }
    // Same line: the box continues at the previous one's right edge and shares its top. After a
    // block it opens a new line below instead.
    if (context.prev && isInlineLevel(context.prev->getDisplay())) {
        anchor(widget, AnchorLeft, context.prev->getId(), AnchorRight);
        if (!cleared)
            anchor(widget, AnchorTop, context.prev->getId(), AnchorTop);
    } else if (context.prev) {
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
        if (!cleared)
            anchor(widget, AnchorTop, context.prev->getId(), AnchorBottom);
    } else if (context.leftFloat) {
        anchor(widget, AnchorLeft, context.leftFloat->getId(), AnchorRight);
        if (!cleared)
            anchor(widget, AnchorTop, kParent, AnchorTop);
    } else if (context.rightFloat) {
        anchor(widget, AnchorRight, kParent, AnchorRight);
        if (!cleared)
            anchor(widget, AnchorTop, kParent, AnchorTop);
    } else {
        // The top needs no test of cleared here: clearing succeeds only with a float to hook to,
        // and this branch is reached with neither.
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
        anchor(widget, AnchorTop, kParent, AnchorTop);
    }
}

void applyBlock(UIWidget& widget, const FlowContext& context, bool cleared)
{
    // A block goes under the tallest box of the last line rather than under the last box. After
    // heights of 20, 50 and 30 it hooks to the one of 50, so it does not overlap it.
    if (context.prev && isInlineLevel(context.prev->getDisplay()) && context.lineTallest) {
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
        if (!cleared)
            anchor(widget, AnchorTop, context.lineTallest->getId(), AnchorBottom);
    } else if (context.prev) {
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
        if (!cleared)
            anchor(widget, AnchorTop, context.prev->getId(), AnchorBottom);
    } else if (context.leftFloat) {
        // Anchors on both sides stretch the block over the room between the float and the parent's
        // right edge. The other branches set one side and leave the width alone.
        anchor(widget, AnchorLeft, context.leftFloat->getId(), AnchorRight);
        anchor(widget, AnchorRight, kParent, AnchorRight);
        if (!cleared)
            anchor(widget, AnchorTop, kParent, AnchorTop);
    } else if (context.rightFloat) {
        anchor(widget, AnchorRight, kParent, AnchorRight);
        if (!cleared)
            anchor(widget, AnchorTop, kParent, AnchorTop);
    } else {
        // As in applyInline, no float exists here, so nothing can have been cleared.
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
        anchor(widget, AnchorTop, kParent, AnchorTop);
    }
}

// Lays the children in one row, each starting at the previous one's right edge and level with it.
// Children of columns, column groups and captions are placed this way too.
void applyGridOrTable(UIWidget& widget, const FlowContext& context, bool cleared)
{
    if (context.prev) {
        anchor(widget, AnchorLeft, context.prev->getId(), AnchorRight);
        if (!cleared)
            anchor(widget, AnchorTop, context.prev->getId(), AnchorTop);
    } else {
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
        anchor(widget, AnchorTop, kParent, AnchorTop);
    }
}

// Spans the parent's width by anchors on both sides and ignores the preceding siblings.
void applyTableCaption(UIWidget& widget)
{
    anchor(widget, AnchorLeft, kParent, AnchorLeft);
    anchor(widget, AnchorRight, kParent, AnchorRight);
    anchor(widget, AnchorTop, kParent, AnchorTop);
}

// Stretched from the parent's top to its bottom, while the width stays the widget's own.
void applyTableColumnLike(UIWidget& widget)
{
    anchor(widget, AnchorLeft, kParent, AnchorLeft);
    anchor(widget, AnchorTop, kParent, AnchorTop);
    anchor(widget, AnchorBottom, kParent, AnchorBottom);
}

// Rows and row groups are stacked under each other, each stretched to the parent's full width.
void applyTableChild(UIWidget& widget, const FlowContext& context, bool cleared)
{
    anchor(widget, AnchorLeft, kParent, AnchorLeft);
    anchor(widget, AnchorRight, kParent, AnchorRight);
    if (context.prev) {
        if (!cleared)
            anchor(widget, AnchorTop, context.prev->getId(), AnchorBottom);
    } else {
        anchor(widget, AnchorTop, kParent, AnchorTop);
    }
}

// Cells follow each other to the right. Their top hooks to the row and not to the previous cell,
// so one cell's vertical position does not depend on another's.
void applyTableRowChild(UIWidget& widget, const FlowContext& context)
{
    anchor(widget, AnchorTop, kParent, AnchorTop);
    if (context.prev)
        anchor(widget, AnchorLeft, context.prev->getId(), AnchorRight);
    else
        anchor(widget, AnchorLeft, kParent, AnchorLeft);
}

// The fixed anchors of a placement, both to the same edge of the parent.
void applyPlacement(UIWidget& widget, int placement)
{
    struct Entry
    {
        int placement;
        Fw::AnchorEdge first;
        Fw::AnchorEdge second;
    };
    static constexpr Entry kPlacements[] = {
        { 5, AnchorLeft, AnchorTop },
        { 6, AnchorRight, AnchorTop },
        { 9, AnchorLeft, AnchorBottom },
        { 10, AnchorRight, AnchorBottom },
        { 20, AnchorTop, AnchorHorizontalCenter },
        { 24, AnchorBottom, AnchorHorizontalCenter },
        { 33, AnchorLeft, AnchorVerticalCenter },
        { 34, AnchorRight, AnchorVerticalCenter },
        { 48, AnchorVerticalCenter, AnchorHorizontalCenter },
    };
    // For example, 6 hooks right to right and top to top. A number that is not in the table sets
    // no anchor, and since the caller returns afterwards, the widget then has none.
    for (const auto& entry : kPlacements) {
        if (entry.placement == placement) {
            anchor(widget, entry.first, kParent, entry.first);
            anchor(widget, entry.second, kParent, entry.second);
            return;
        }
    }
}

// Children of inline boxes; answers whether the widget was placed.
bool applyInsideInline(UIWidget& widget, const UIWidget& parent, const FlowContext& context)
{
    const bool afterInline = context.prev && isInlineLevel(context.prev->getDisplay());
    // Records whether an alignment of the parent chose the horizontal anchor. If not, and the
    // parent does not centre vertically, the answer is false and the caller goes on with the
    // ordinary flow.
    bool horizontal = false;
    if (isInlineLevel(widget.getDisplay())) {
        // The first of an inline run takes the parent's aligned edge; the others follow it in
        // order, each starting where the previous one ends (a right-aligned run too).
        // The keywords "left" and "right" of a style give the side centred vertically.
        Fw::AnchorEdge edge = Fw::AnchorNone;
        switch (parent.getTextAlign()) {
            case Fw::AlignCenter: edge = AnchorHorizontalCenter; break;
            case Fw::AlignLeft:
            case Fw::AlignLeftCenter: edge = AnchorLeft; break;
            case Fw::AlignRight:
            case Fw::AlignRightCenter: edge = AnchorRight; break;
            default: break;
        }
        if (edge != Fw::AnchorNone) {
            if (afterInline)
                anchor(widget, AnchorLeft, context.prev->getId(), AnchorRight);
            else
                anchor(widget, edge, kParent, edge);
            horizontal = true;
        }
    } else {
        switch (parent.getJustifyItems()) {
            case 1: anchor(widget, AnchorHorizontalCenter, kParent, AnchorHorizontalCenter); horizontal = true; break;
            case 2: anchor(widget, AnchorLeft, kParent, AnchorLeft); horizontal = true; break;
            case 3: anchor(widget, AnchorRight, kParent, AnchorRight); horizontal = true; break;
            default: break;
        }
    }
    const HtmlNodePtr& parentNode = parent.getHtmlNode();
    // Which style asks for vertical centring depends on the parent's display: vertical-align for
    // an inline block, align-items for an inline box.
    const bool middle = parentNode && ((parent.getDisplay() == DisplayType::InlineBlock && parentNode->getStyle("vertical-align") == "middle") ||
                                       (parent.getDisplay() == DisplayType::Inline && parentNode->getStyle("align-items") == "center"));
    // The centre already fixes the vertical position, so returning here keeps a top anchor from
    // being added to it.
    if (middle) {
        anchor(widget, AnchorVerticalCenter, kParent, AnchorVerticalCenter);
        return true;
    }
    if (!horizontal)
        return false;
    // Two inline boxes share a top; if either is a block, the widget goes below the previous one.
    if (context.prev)
        anchor(widget, AnchorTop, context.prev->getId(),
               isInlineLevel(widget.getDisplay()) && isInlineLevel(context.prev->getDisplay()) ? AnchorTop : AnchorBottom);
    else
        anchor(widget, AnchorTop, kParent, AnchorTop);
    return true;
}

} // namespace

// Rebuilds the anchors of this widget from its styles and preceding siblings. The first rule that
// applies decides, in this order: placement, table cell, absolute position, inline parent, float,
// then the parent's display. Afterwards sizes that were set by stretching are restored and the
// layout is released and updated.
void UIWidget::applyAnchorAlignment()
{
    if (!m_htmlNode || !m_htmlLayoutEnabled || !m_parent)
        return;
    const UIAnchorLayoutPtr layout = getAnchoredLayout();
    // The anchors of one widget go in with the parent's layout held, then one pass places the
    // widget and whatever hooks to it, rather than a pass over every sibling per anchor.
    if (layout)
        layout->disableUpdates();
    const auto stretched = [this] {
        return std::pair{ getAnchorType(AnchorLeft) != Fw::AnchorNone && getAnchorType(AnchorRight) != Fw::AnchorNone,
                          getAnchorType(AnchorTop) != Fw::AnchorNone && getAnchorType(AnchorBottom) != Fw::AnchorNone };
    };
    // Must be read before resetAnchors below, or the loss of a stretch could not be noticed
    // afterwards.
    const auto [wasStretchedWide, wasStretchedHigh] = stretched();
    // The choice runs in a lambda so that its many returns end only the choice. Returning from the
    // method itself would skip the resizing and leave the layout's updates disabled.
    [&] {
        const UIWidgetPtr parent = m_parent;
        resetAnchors();
        if (m_display == DisplayType::None || !getAnchoredLayout())
            return;
        if (const int placement = getPlacement(); placement != 0) {
            applyPlacement(*this, placement);
            return;
        }
        const DisplayType parentDisplay = parent->getDisplay();
        // Comes before the absolute case, so inside a table cell the cell's alignment decides even
        // for an absolute widget.
        if (parentDisplay == DisplayType::TableCell) {
            anchorHorizontalInCell(*this, resolveCellTextAlign(*this));
            anchorVerticalInCell(*this, resolveCellVerticalAlign(*this));
            return;
        }
        if (m_positionType == PositionType::Absolute) {
            const bool left = getLeftOffset().unit != Unit::Auto;
            const bool right = getRightOffset().unit != Unit::Auto;
            const bool top = getTopOffset().unit != Unit::Auto;
            const bool bottom = getBottomOffset().unit != Unit::Auto;
            // Offsets on both sides stretch the widget between the parent's edges. With neither
            // side given, the left edge is used, and likewise the top below.
            if (left && right) {
                anchor(*this, AnchorLeft, kParent, AnchorLeft);
                anchor(*this, AnchorRight, kParent, AnchorRight);
            } else if (right) {
                anchor(*this, AnchorRight, kParent, AnchorRight);
            } else {
                anchor(*this, AnchorLeft, kParent, AnchorLeft);
            }
            if (top && bottom) {
                anchor(*this, AnchorTop, kParent, AnchorTop);
                anchor(*this, AnchorBottom, kParent, AnchorBottom);
            } else if (bottom) {
                anchor(*this, AnchorBottom, kParent, AnchorBottom);
            } else {
                anchor(*this, AnchorTop, kParent, AnchorTop);
            }
            return;
        }

        FloatType floatKind = normalFloat(m_floatType);
        // Children of flex, grid and table containers do not float, so they are treated as
        // ordinary items whatever their style says.
        switch (parentDisplay) {
            case DisplayType::Flex:
            case DisplayType::InlineFlex:
            case DisplayType::Grid:
            case DisplayType::InlineGrid:
            case DisplayType::Table:
            case DisplayType::TableRowGroup:
            case DisplayType::TableHeaderGroup:
            case DisplayType::TableFooterGroup:
            case DisplayType::TableRow: floatKind = FloatType::None; break;
            default: break;
        }
        const FlowContext context = computeFlowContext(*this, floatKind);

        if ((parentDisplay == DisplayType::Inline || parentDisplay == DisplayType::InlineBlock) &&
            applyInsideInline(*this, *parent, context))
            return;

        // Has to run before the placement functions, which need its answer to know whether the top
        // is already taken.
        const bool cleared = applyClear(*this, context, normalClear(m_clearType));
        if (floatKind == FloatType::Left || floatKind == FloatType::Right) {
            applyFloat(*this, context, floatKind, cleared);
            return;
        }
        switch (parentDisplay) {
            case DisplayType::Flex:
            case DisplayType::InlineFlex: return;
            case DisplayType::Grid:
            case DisplayType::InlineGrid: applyGridOrTable(*this, context, cleared); return;
            case DisplayType::TableRowGroup:
            case DisplayType::TableHeaderGroup:
            case DisplayType::TableFooterGroup: applyTableChild(*this, context, cleared); return;
            case DisplayType::TableRow: applyTableRowChild(*this, context); return;
            case DisplayType::Table:
                if (m_display == DisplayType::TableColumn || m_display == DisplayType::TableColumnGroup)
                    applyTableColumnLike(*this);
                else if (m_display == DisplayType::TableCaption)
                    applyTableCaption(*this);
                else
                    applyTableChild(*this, context, cleared);
                return;
            case DisplayType::TableColumnGroup:
            case DisplayType::TableColumn:
            case DisplayType::TableCaption: applyGridOrTable(*this, context, cleared); return;
            default: break;
        }
        if (isInlineLevel(m_display))
            applyInline(*this, context, cleared);
        else
            applyBlock(*this, context, cleared);
    }();
    // Anchors on both sides set the size on that axis; once they no longer do, the size is resolved
    // again as for a box that was never stretched, and a fixed size is the declared one again.
    const auto [stretchedWide, stretchedHigh] = stretched();
    bool resize = false;
    // An example is a block beside a left float: it hooks left and right, and once the float is
    // gone only the left anchor remains, so its width must come from its own style again.
    for (const auto& [was, is, state, width] : { std::tuple{ wasStretchedWide, stretchedWide, &m_widthState, true },
                                                 std::tuple{ wasStretchedHigh, stretchedHigh, &m_heightState, false } }) {
        if (!was || is)
            continue;
        if (state->unit == Unit::Auto || state->unit == Unit::FitContent || state->unit == Unit::Percent) {
            // Automatic, fitted and percentage sizes depend on content or parent, so they are only
            // marked here and resolved by the task scheduled below, once for both axes.
            state->pending = true;
            state->version = 0;
            resize = true;
        } else if (state->resolved >= 0) {
            if (width)
                setWidth_px(state->value);
            else
                setHeight_px(state->value);
        }
    }
    if (resize)
        scheduleHtmlTask(PropHtmlSizeTask);
    if (!layout)
        return;
    // Pairs with disableUpdates above and must come before updateFrom, which does the single
    // placing pass.
    layout->enableUpdates();
    const UIAnchorGroupPtr group = layout->getAnchorsGroup(asUIWidget());
    // The order of the tests matters: a layout is recorded only if the widget has anchors and
    // updateFrom reports true, and the insertion makes sure that its widgets are counted once.
    if (group && !group->getAnchors().empty() && layout->updateFrom(asUIWidget()) &&
        g_incrementalLayoutSet.insert(layout.get()).second) {
        layout->setCompletePassOwed(true);
        g_incrementalLayouts.push_back(layout);
        g_incrementalWidgets += layout->anchoredCount();
    }
}

// To be called when a widget's rect, margins or paddings change. Only a widget among the scanned
// children matters: with 6 scanned, child index 6 drops the line fold and 7 does not. The block
// checkpoint can stay, as it holds no sizes.
void noteFlowGeometryChange(const UIWidget& widget)
{
    const FlowCheckpoint& line = g_lineCheckpoint;
    if (line.parent && widget.getParent().get() == line.parent && widget.getChildIndex() >= 1 &&
        static_cast<size_t>(widget.getChildIndex()) <= line.scanned)
        g_lineCheckpoint = {};
}

// Ends a flush: forgets the checkpoints, then either runs the owed complete passes or puts them
// off. An empty queue runs them at once.
void completeIncrementalLayouts(size_t visited, bool moreQueued)
{
    // The flush ends: what scripts do next may change any list of siblings.
    ++g_flushSerial;
    // The new serial already rules the checkpoints out; clearing them also lets go of the raw
    // widget pointers in their folds.
    g_flowCheckpoint = {};
    g_lineCheckpoint = {};
    // One complete pass per layout placed piecewise, as the per-anchor passes left it. While a long
    // queue takes several flushes, the passes wait until the flushes have visited as many entries
    // as the layouts hold widgets, so that they cost in proportion to the work and not once per flush.
    g_visitedSinceComplete += visited;
    // With 500 widgets recorded and flushes of 200 entries, the totals of 200 and 400 wait and the
    // third flush, at 600, runs the passes.
    if (moreQueued && g_visitedSinceComplete < g_incrementalWidgets)
        return;
    g_visitedSinceComplete = 0;
    g_incrementalWidgets = 0;
    // The list is moved out and the globals emptied before any update, so a layout recorded during
    // these passes goes into the next round and does not disturb the loop.
    std::vector<UIAnchorLayoutPtr> layouts = std::move(g_incrementalLayouts);
    g_incrementalLayouts.clear();
    g_incrementalLayoutSet.clear();
    for (const auto& layout : layouts) {
        // The mark is removed before the update, since this is the pass that was owed.
        layout->setCompletePassOwed(false);
        layout->update();
    }
}
