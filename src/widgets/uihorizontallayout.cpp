/*
 * Walks a cursor along the parent's padding rect and gives each visible child its rect at the
 * cursor. The place lambda serves both directions: the cursor moves right from the left edge or
 * left from the right edge, while extent adds up the same steps as a positive length for fitting
 * the parent.
 */
#include "widgets/uihorizontallayout.h"

#include <algorithm>

#include "markup/vovanode.h"
#include "widgets/uiwidget.h"

void UIHorizontalLayout::applyStyle(const VOVANodePtr& styleNode)
{
    UIBoxLayout::applyStyle(styleNode);
    for (const auto& node : styleNode->children()) {
        if (node->tag() == "align-right")
            setAlignRight(node->value<bool>());
    }
}

void UIHorizontalLayout::setAlignRight(bool alignRight)
{
    m_alignRight = alignRight;
    update();
}

bool UIHorizontalLayout::internalUpdate()
{
    if (!m_parentWidget)
        return false;

    const Rect pr = m_parentWidget->getPaddingRect();
    const Point vo = m_parentWidget->getVirtualOffset();
    int cursor = m_alignRight ? pr.right() : pr.left();
    int extent = 0;
    bool changed = false;

    auto place = [&](const UIWidgetPtr& child) {
        if (!child->isExplicitlyVisible())
            return;
        const int width = child->getWidth();
        // A rect starts at its left side, so going leftwards the width must be stepped over first:
        // from 100, width 20 and right margin 5 put the cursor at 75.
        const int stepIn = m_alignRight ? width + child->getMarginRight() : child->getMarginLeft();
        cursor += m_alignRight ? -stepIn : stepIn;
        extent += stepIn;

        const int marginY = child->getMarginTop() + child->getMarginBottom();
        int height;
        int y;
        if (!child->isFixedSize()) {
            height = pr.height() - marginY;
            y = pr.top() + marginY / 2;
        } else {
            height = child->getHeight();
            const auto align = child->getTextAlign();
            // The max calls below keep a child that is too tall from starting above the padding
            // rect.
            if (align & Fw::AlignTop)
                y = pr.top() + child->getMarginTop();
            else if (align & Fw::AlignBottom)
                y = std::max(pr.top(), pr.bottom() - height - child->getMarginBottom());
            else
                y = std::max(pr.top(), pr.top() + (pr.height() - (marginY + height)) / 2);
        }
        const Point topLeft(cursor - vo.x, y - vo.y);
        changed |= child->setRect(Rect(topLeft, Point(topLeft.x + width - 1, topLeft.y + height - 1)));

        const int stepOut = m_alignRight ? child->getMarginLeft() + m_spacing
                                         : child->getWidth() + child->getMarginRight() + m_spacing;
        cursor += m_alignRight ? -stepOut : stepOut;
        extent += stepOut;
    };

    const auto children = m_parentWidget->getChildren();
    // Going leftwards, the last child is placed first, at the right edge, so the children still
    // read in their own order from left to right.
    if (m_alignRight)
        std::for_each(children.rbegin(), children.rend(), place);
    else
        std::for_each(children.begin(), children.end(), place);

    // Each child added a spacing after itself, so one is taken off: two children of 20 with
    // spacing 5 reach 50 and need 45.
    if (m_fitChildren)
        fitParentWidth(extent - m_spacing + m_parentWidget->getPaddingLeft() + m_parentWidget->getPaddingRight());
    return changed;
}
