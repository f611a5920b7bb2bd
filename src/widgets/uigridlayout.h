/*
 * Keeps the grid settings and asks for a new pass when a setter runs or a widget is added or
 * removed; internalUpdate does the placing.
 */
#pragma once

#include "runtime/geometry.h"
#include "widgets/uilayout.h"

// Places the visible children in cells of one size, row by row; with flow the number of columns
// follows the parent's width.
class UIGridLayout : public UILayout
{
public:
    using UILayout::UILayout;

    void applyStyle(const VOVANodePtr& styleNode) override;
    void addWidget(const UIWidgetPtr&) override { update(); }
    void removeWidget(const UIWidgetPtr&) override { update(); }

    void setCellSize(const Size& size);
    void setCellWidth(int width);
    void setCellHeight(int height);
    void setCellSpacing(uint8_t spacing);
    void setFlow(bool flow);
    void setNumColumns(uint8_t columns);
    void setNumLines(uint16_t lines);

    int getNumColumns() const { return m_numColumns; }
    int getNumLines() const { return m_numLines; }
    Size getCellSize() const { return m_cellSize; }
    int getCellSpacing() const { return m_cellSpacing; }

    bool isUIGridLayout() const override { return true; }

protected:
    bool internalUpdate() override;

private:
    Size m_cellSize{ 16, 16 };
    // 0 means no limit. A pass with flow overwrites it with the count worked out from the number
    // of children.
    uint16_t m_numLines{ 0 };
    uint8_t m_cellSpacing{ 0 };
    // A pass with flow overwrites it once at least one cell fits, so the getter then returns the
    // fitted count, not the one set.
    uint8_t m_numColumns{ 1 };
    bool m_autoSpacing{ false };
    bool m_fitChildren{ false };
    bool m_flow{ false };
};
