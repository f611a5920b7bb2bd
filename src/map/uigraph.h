/*
 * Keeps, for each graph, the raw samples apart from what is derived from them for drawing. Setters
 * change the inputs and, where the points or labels depend on them, raise m_needsUpdate; the
 * derived part is filled in while drawing. The hover methods work in sequence: updateGraph for the
 * graphs, then updateInfoBoxes once for all.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "runtime/color.h"
#include "runtime/geometry.h"
#include "widgets/uiwidget.h"

// Line graphs of integer samples fed by scripts, each with a bounded history, with a hover overlay
// (line, marker and a value box per graph, boxes kept apart) and min/max/average labels.
class UIGraph : public UIWidget
{
public:
    struct Graph
    {
        std::vector<Point> points;
        std::deque<int> values;
        Rect infoLine{ 0, 0, 1, 1 };
        // Where updateGraph would like the box, right beside the sample; placedBox is where it
        // ends up after making room for the others.
        Rect wantedBox;
        Rect textRect;
        Rect placedBox;
        Rect swatch{ 0, 0, 10, 10 };
        Rect marker{ 0, 0, 5, 5 };
        Rect markerRing{ 0, 0, 7, 7 };
        std::string infoText;
        std::string caption{ "Value: " };
        Color infoLineColor{ Color::white };
        Color textBackground{ 0, 0, 0, 100 };
        Color lineColor{ Color::white };
        int lineWidth{ 1 };
        // No sample has index -1, so the first hover always computes the overlay.
        int infoIndex{ -1 };
        bool visible{ true };
    };

    void drawSelf(DrawPoolType drawPane) override;

    size_t createGraph();
    size_t getGraphsCount() const { return m_graphs.size(); }
    void clear();
    void addValue(size_t graph, int value, bool ignoreSmallValues);
    void setCapacity(int capacity);
    void setTitle(const std::string& title) { m_title = title; }
    void setShowLabels(bool show) { m_showLabels = show; }
    void setShowInfo(bool show) { m_showInfo = show; }
    void setLineWidth(size_t graph, int width);
    void setLineColor(size_t graph, const Color& color);
    void setInfoText(size_t graph, const std::string& caption);
    void setInfoLineColor(size_t graph, const Color& color);
    void setTextBackground(size_t graph, const Color& color);
    void setGraphVisible(size_t graph, bool visible);

    // "999", "1.5K", "1KK", "150KK", "-1.5K".
    static std::string formatNumber(int value);

    // Index 0 wraps to the largest size_t, so at() throws std::out_of_range for it as for an index
    // past the end.
    const Graph& getGraph(size_t index) const { return m_graphs.at(index - 1); }
    const std::string& getMinLabel() const { return m_minLabel; }
    const std::string& getMaxLabel() const { return m_maxLabel; }
    const std::string& getAvgLabel() const { return m_avgLabel; }

    void cacheGraphs();
    // Sets changed when the overlay moved to another sample and never clears it, so one flag can
    // collect the result of several graphs.
    void updateGraph(Graph& graph, bool& changed);
    void updateInfoBoxes();

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;
    void onGeometryChange(const Rect& oldRect, const Rect& newRect) override;
    void onLayoutUpdate() override;
    void onVisibilityChange(bool visible) override;

private:
    // The graph of a 1-based index, or null after the out-of-bounds warning.
    Graph* graphAt(size_t index, std::string_view operation);
    void drawLabel(const std::string& text, int y, const Rect& rect);

    std::string m_minLabel;
    std::string m_maxLabel;
    std::string m_avgLabel;
    std::string m_title;
    bool m_showLabels{ true };
    bool m_showInfo{ true };
    bool m_needsUpdate{ false };
    // Limit on the samples of each graph, not on their sum.
    uint64_t m_capacity{ 100 };
    // Samples dropped in a row by addValue as too small, counted across all graphs.
    uint64_t m_smallValueRun{ 0 };
    std::vector<Graph> m_graphs;
};
