/*
 * Walks the parent's children with one running cursor and gives each a rectangle, while a parallel
 * sum of heights, margins and spacings can size the parent. Switching the direction, by style or
 * setter, asks for an update.
 */
#include "widgets/uiverticallayout.h"

#include <algorithm>

#include "markup/vovanode.h"
#include "widgets/uiwidget.h"

void UIVerticalLayout::applyStyle(const VOVANodePtr& styleNode)
{
    UIBoxLayout::applyStyle(styleNode);
    for (const auto& node : styleNode->children()) {
        if (node->tag() == "align-bottom")
            setAlignBottom(node->value<bool>());
    }
}

void UIVerticalLayout::setAlignBottom(bool alignBottom)
{
    m_alignBottom = alignBottom;
    update();
}

bool UIVerticalLayout::internalUpdate()
{
    if (!m_parentWidget)
        return false;

    const Rect pr = m_parentWidget->getPaddingRect();
    const Point vo = m_parentWidget->getVirtualOffset();
    int cursor = m_alignBottom ? pr.bottom() : pr.top();
    int extent = 0;
    bool changed = false;

    auto place = [&](const UIWidgetPtr& child) {
        // Tests the child's own visibility switch, not its hidden state; a skipped child takes no
        // room and no spacing.
        if (!child->isExplicitlyVisible())
            return;
        const int height = child->getHeight();
        const int stepIn = m_alignBottom ? height + child->getMarginBottom() : child->getMarginTop();
        cursor += m_alignBottom ? -stepIn : stepIn;
        extent += stepIn;

        const int marginX = child->getMarginLeft() + child->getMarginRight();
        int width;
        int x;
        if (!child->isFixedSize()) {
            width = pr.width() - marginX;
            x = pr.left() + marginX / 2;
        } else {
            width = child->getWidth();
            // Otherwise centred with its margins: width 40 and margins 10 in a 100 wide area start
            // 25 in. A child too wide starts at the left edge.
            if (child->getTextAlign() & Fw::AlignLeft)
                x = pr.left() + child->getMarginLeft();
            else
                x = std::max(pr.left(), pr.left() + (pr.width() - (marginX + width)) / 2);
        }
        const Point topLeft(x - vo.x, cursor - vo.y);
        // The compound assignment does not short-circuit, so later children are still placed after
        // one has changed.
        changed |= child->setRect(Rect(topLeft, Point(topLeft.x + width - 1, topLeft.y + height - 1)));

        const int stepOut = m_alignBottom ? child->getMarginTop() + m_spacing
                                          : child->getHeight() + child->getMarginBottom() + m_spacing;
        cursor += m_alignBottom ? -stepOut : stepOut;
        extent += stepOut;
    };

    // Iterates over a copy, so a child list changed during placement cannot invalidate the walk.
    const auto children = m_parentWidget->getChildren();
    if (m_alignBottom)
        std::for_each(children.rbegin(), children.rend(), place);
    else
        std::for_each(children.begin(), children.end(), place);

    // Takes off the spacing added after the last child: heights 20 and 30 with spacing 5 sum to
    // 60, giving 55 plus padding.
    if (m_fitChildren)
        fitParentHeight(extent - m_spacing + m_parentWidget->getPaddingTop() + m_parentWidget->getPaddingBottom());
    return changed;
}
