/*
 * Turns the grid settings and the parent's padding rect into a rect for each child it places.
 * Setters store a value and call update, which reaches internalUpdate through the base class, so a
 * style with several tags asks for several passes. With flow on, a pass also writes the column and
 * line counts back into the fields that the getters read.
 */
#include "widgets/uigridlayout.h"

#include <algorithm>

#include "markup/vovanode.h"
#include "widgets/uiwidget.h"

void UIGridLayout::applyStyle(const VOVANodePtr& styleNode)
{
    for (const auto& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "cell-size")
            setCellSize(node->value<Size>());
        else if (tag == "cell-width")
            setCellWidth(node->value<int>());
        else if (tag == "cell-height")
            setCellHeight(node->value<int>());
        else if (tag == "cell-spacing")
            setCellSpacing(static_cast<uint8_t>(node->value<int>()));
        else if (tag == "num-columns")
            setNumColumns(static_cast<uint8_t>(node->value<int>()));
        else if (tag == "num-lines")
            setNumLines(static_cast<uint16_t>(node->value<int>()));
        else if (tag == "fit-children") {
            m_fitChildren = node->value<bool>();
            update();
        } else if (tag == "auto-spacing") {
            m_autoSpacing = node->value<bool>();
            update();
        } else if (tag == "flow")
            setFlow(node->value<bool>());
    }
}

void UIGridLayout::setCellSize(const Size& size)
{
    m_cellSize = size;
    update();
}

void UIGridLayout::setCellWidth(int width)
{
    m_cellSize.setWidth(width);
    update();
}

void UIGridLayout::setCellHeight(int height)
{
    m_cellSize.setHeight(height);
    update();
}

void UIGridLayout::setCellSpacing(uint8_t spacing)
{
    m_cellSpacing = spacing;
    update();
}

void UIGridLayout::setFlow(bool flow)
{
    m_flow = flow;
    update();
}

void UIGridLayout::setNumColumns(uint8_t columns)
{
    m_numColumns = columns;
    update();
}

void UIGridLayout::setNumLines(uint16_t lines)
{
    m_numLines = lines;
    update();
}

bool UIGridLayout::internalUpdate()
{
    if (!m_parentWidget)
        return false;

    const Rect pr = m_parentWidget->getPaddingRect();
    const Point vo = m_parentWidget->getVirtualOffset();
    const auto children = m_parentWidget->getChildren();
    const int cellWidth = m_cellSize.width();
    const int cellHeight = m_cellSize.height();

    bool singleColumnFallback = false;
    if (m_flow && cellWidth >= 1) {
        // One spacing is added to the width because the last cell of a row needs no gap after it:
        // width 100, cells of 30 and spacing 5 give 105 / 35 = 3 columns.
        const int fitting = (pr.width() + m_cellSpacing) / (cellWidth + m_cellSpacing);
        if (fitting >= 1) {
            m_numColumns = static_cast<uint8_t>(fitting);
            // Rounds up, so 10 children in 3 columns take 4 lines; hidden children are counted
            // here too.
            m_numLines = static_cast<uint16_t>((static_cast<int>(children.size()) + fitting - 1) / fitting);
        } else
            singleColumnFallback = true;
    }
    // Used as a divisor below, so it must not be 0. When not even one cell fits, the pass uses one
    // column and leaves the stored counts alone.
    const int columns = singleColumnFallback ? 1 : std::max<int>(m_numColumns, 1);

    int spacing = m_cellSpacing;
    // Needs two columns because the leftover width is split among columns - 1 gaps: width 100 with
    // 3 cells of 20 leaves 40, so 20 each.
    if (m_autoSpacing && !singleColumnFallback && m_numColumns >= 2)
        spacing = (pr.width() - cellWidth * columns) / (columns - 1);

    bool changed = false;
    int index = 0;
    int bottom = 0;
    for (const auto& child : children) {
        if (!child->isExplicitlyVisible())
            continue;
        const int line = index / columns;
        const int column = index % columns;
        const int x = pr.left() + column * (cellWidth + spacing) - vo.x;
        const int y = pr.top() + line * (cellHeight + spacing) - vo.y;
        const Rect cell(Point(x + child->getMarginLeft(), y + child->getMarginTop()),
                        Point(x + cellWidth - child->getMarginRight() - 1, y + cellHeight - child->getMarginBottom() - 1));
        changed |= child->setRect(cell);
        bottom = line * (cellHeight + spacing) + cellHeight;
        ++index;
        // With 0 lines there is no limit; otherwise children past the last cell keep the rect they
        // had.
        if (m_numLines != 0 && index >= m_numColumns * m_numLines)
            break;
    }

    if (m_fitChildren)
        fitParentHeight(m_parentWidget->getPaddingTop() + bottom + m_parentWidget->getPaddingBottom());
    return changed;
}
