/*
 * Turns sample histories into polylines and draws them with labels and a hover overlay. Changes to
 * samples or geometry only raise m_needsUpdate; the next foreground draw then calls cacheGraphs,
 * which rebuilds pixel points and label texts. While the mouse is over the widget, updateGraph
 * works out the overlay of each visible graph, and updateInfoBoxes afterwards moves the value
 * boxes apart. Callers name graphs by an index that starts at 1.
 */
#include "map/uigraph.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "markup/vovanode.h"
#include "platform/platformwindow.h"
#include "render/bitmapfont.h"
#include "render/drawpoolmanager.h"
#include "render/painter.h"
#include "runtime/logger.h"

namespace {

const Color LabelColor(192, 192, 192, 255);

struct Range
{
    int min, max;
    float range;
};

// Needs at least one value, since the iterators are dereferenced; callers skip empty histories
// first. A flat history gets a range of 1 so that callers can divide by it: every sample then
// equals the minimum and lies on the bottom edge.
Range rangeOf(const std::deque<int>& values)
{
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const int range = *hi - *lo;
    return { *lo, *hi, static_cast<float>(range == 0 ? 1 : range) };
}

// Centres the text rectangle and the swatch vertically on the placed box.
void centreOnBox(UIGraph::Graph& graph)
{
    // Only vertical positions follow the box. updateInfoBoxes never moves a box sideways, so the
    // horizontal positions set by updateGraph stay right.
    const Rect& box = graph.placedBox;
    const int cy = box.top() + (box.bottom() - box.top()) / 2;
    graph.textRect.moveTop(cy - (graph.textRect.height() - 1) / 2);
    graph.swatch.moveTop(cy - (graph.swatch.height() - 1) / 2);
}

bool overlaps(const Rect& a, const Rect& b)
{
    // Edges are inclusive: a box ending at row 20 overlaps one starting at row 20, but not one
    // starting at row 21.
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

} // namespace

std::string UIGraph::formatNumber(int value)
{
    const std::string sign = value < 0 ? "-" : "";
    // The magnitude is taken in unsigned arithmetic because the lowest int has no positive
    // counterpart and negating it as an int would overflow.
    const uint32_t a = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (a < 1000)
        return sign + std::to_string(a);
    if (a < 1000000) {
        const float k = static_cast<float>(a) / 1000.0f;
        // Whole thousands lose the decimal: 2000 gives "2K", while 1500 gives 1.5 and so "1.5K".
        if (k == std::floor(k))
            return sign + fmt::format("{}K", static_cast<int64_t>(k));
        return sign + fmt::format("{:.1f}K", k);
    }
    const float m = static_cast<float>(a) / 1000000.0f;
    // From 100 million up the fraction is cut, not rounded: 150,900,000 gives 150.9 and so
    // "150KK". Below that one decimal is kept, so 2,500,000 gives "2.5KK".
    if (m >= 100.0f || m == std::floor(m))
        return sign + fmt::format("{}KK", static_cast<int64_t>(m));
    return sign + fmt::format("{:.1f}KK", m);
}

UIGraph::Graph* UIGraph::graphAt(size_t index, std::string_view operation)
{
    if (index == 0 || index > m_graphs.size()) {
        g_logger.warning("[UIGraph::{} ({})] Graph of index {} out of bounds.", operation, getId(), index);
        return nullptr;
    }
    // The pointer is good only until createGraph or clear changes the vector, so callers use it at
    // once and do not keep it.
    return &m_graphs[index - 1];
}

size_t UIGraph::createGraph()
{
    m_graphs.emplace_back();
    // The new size is also the 1-based index of the graph just added.
    return m_graphs.size();
}

void UIGraph::clear()
{
    m_graphs.clear();
    m_needsUpdate = true;
}

void UIGraph::addValue(size_t index, int value, bool ignoreSmallValues)
{
    if (index == 0 || index > m_graphs.size()) {
        g_logger.warning("[UIGraph::addValue ({})] Graph of index {} out of bounds. Use:\n"
                         "    if graph:getGraphsCount() == 0 then\n"
                         "        graph:createGraph()\n"
                         "        graph:setLineWidth(1, 1)\n"
                         "        graph:setLineColor(1, \"#FF0000\")\n"
                         "    end\n"
                         "    graph:addValue(1,value)",
                         getId(), index);
        return;
    }
    Graph& graph = m_graphs[index - 1];
    if (ignoreSmallValues) {
        // Thins out long stretches of values up to 2. When the last stored value is also at most
        // 2, ten such samples are dropped and the eleventh is stored, which restarts the count. A
        // larger value, or one that follows a larger value, is stored at once and resets the count
        // as well. The counter belongs to the widget, so all its graphs share it.
        if (!graph.values.empty() && value <= 2 && graph.values.back() <= 2) {
            if (++m_smallValueRun < 11)
                return;
        }
        m_smallValueRun = 0;
    }
    graph.values.push_back(value);
    // The oldest samples go first. This loop is the one place where the capacity is enforced.
    while (graph.values.size() > m_capacity)
        graph.values.pop_front();
    m_needsUpdate = true;
}

void UIGraph::setCapacity(int capacity)
{
    // A negative capacity wraps to a huge unsigned number, so addValue then trims nothing. A
    // lowered capacity shortens a graph only when its next value is stored.
    m_capacity = static_cast<uint64_t>(static_cast<int64_t>(capacity));
    m_needsUpdate = true;
}

void UIGraph::setLineWidth(size_t index, int width)
{
    if (Graph* graph = graphAt(index, "setLineWidth")) {
        graph->lineWidth = width;
        m_needsUpdate = true;
    }
}

void UIGraph::setLineColor(size_t index, const Color& color)
{
    // No update is requested, because drawSelf reads the colour afresh on every draw and the
    // cached points do not depend on it.
    if (Graph* graph = graphAt(index, "setLineColor"))
        graph->lineColor = color;
}

void UIGraph::setInfoText(size_t index, const std::string& caption)
{
    // The caption shows up when updateGraph next builds the text, which happens once the mouse
    // reaches another sample.
    if (Graph* graph = graphAt(index, "setInfoText"))
        graph->caption = caption;
}

void UIGraph::setInfoLineColor(size_t index, const Color& color)
{
    if (Graph* graph = graphAt(index, "setInfoLineColor"))
        graph->infoLineColor = color;
}

void UIGraph::setTextBackground(size_t index, const Color& color)
{
    if (Graph* graph = graphAt(index, "setTextBackground"))
        graph->textBackground = color;
}

void UIGraph::setGraphVisible(size_t index, bool visible)
{
    if (Graph* graph = graphAt(index, "setGraphVisible"))
        graph->visible = visible;
}

void UIGraph::cacheGraphs()
{
    // The flag stays set here, so the next draw tries again once the widget has a usable
    // rectangle.
    if (!getRect().isValid())
        return;
    if (m_graphs.empty()) {
        m_minLabel = "0";
        m_maxLabel = "1";
        m_avgLabel = "0.5";
        m_needsUpdate = false;
        return;
    }
    const Rect rect = getPaddingRect();
    const float h = static_cast<float>(rect.bottom() - rect.top() + 1);
    m_minLabel = "0";
    m_maxLabel = "1";
    // Each graph is scaled to its own minimum and maximum, so heights of different graphs cannot
    // be compared. The minimum and maximum labels are overwritten on every pass and end up
    // describing the last graph that has values; hidden graphs count too.
    for (Graph& graph : m_graphs) {
        if (graph.values.empty())
            continue;
        const Range r = rangeOf(graph.values);
        // There is one gap fewer than samples: five samples over 100 pixels lie 25 apart. The
        // lower bound of 1 avoids a division by zero for a single sample.
        const float step = static_cast<float>(rect.right() - rect.left() + 1) / static_cast<float>(std::max<size_t>(graph.values.size() - 1, 1));
        graph.points.clear();
        graph.points.reserve(graph.values.size());
        for (size_t i = 0; i < graph.values.size(); ++i) {
            const float x = static_cast<float>(rect.left()) + step * static_cast<float>(i);
            // Rows grow downwards, so the height is subtracted. With top 0, a height of 100 and
            // values from 10 to 30, the value 20 lands at 100 - 100 * 10 / 20 = 50, the maximum at
            // 0 and the minimum at 100.
            const float y = static_cast<float>(rect.top()) + h - h * static_cast<float>(graph.values[i] - r.min) / r.range;
            graph.points.emplace_back(static_cast<int>(x), static_cast<int>(y));
        }
        m_minLabel = formatNumber(r.min);
        m_maxLabel = formatNumber(r.max);
    }
    const Graph& first = m_graphs.front();
    if (first.values.empty()) {
        m_avgLabel = "0.5";
    } else {
        float sum = 0;
        for (const int v : first.values)
            sum += static_cast<float>(v);
        // The average label describes the first graph only, and the cast drops the fraction:
        // samples 1 and 2 average 1.5 and show "1".
        m_avgLabel = formatNumber(static_cast<int>(sum / static_cast<float>(first.values.size())));
    }
    m_needsUpdate = false;
}

void UIGraph::updateGraph(Graph& graph, bool& changed)
{
    if (graph.values.empty())
        return;
    const Rect rect = getPaddingRect();
    const int n = static_cast<int>(graph.values.size()) - 1;
    const float step = static_cast<float>(rect.right() - rect.left() + 1) / static_cast<float>(std::max(n, 1));
    const int mouseX = g_window.getMousePosition().x;
    // Adding 0.5 before the cut picks the nearest sample: with a step of 25 and the mouse 40
    // pixels in, 1.6 + 0.5 gives sample 2. The clamp covers a mouse in the padding left or right
    // of the graph.
    const int index = std::clamp(static_cast<int>(static_cast<float>(mouseX - rect.left()) / step + 0.5f), 0, n);
    // While the mouse stays on the same sample the overlay of earlier draws is kept and changed is
    // left untouched.
    if (index == graph.infoIndex)
        return;
    graph.infoIndex = index;

    const Range r = rangeOf(graph.values);
    const float h = static_cast<float>(rect.bottom() - rect.top() + 1);
    const int v = graph.values[static_cast<size_t>(index)];
    const float vx = static_cast<float>(rect.left()) + step * static_cast<float>(index);
    const float vy = static_cast<float>(rect.top()) + h - h * static_cast<float>(v - r.min) / r.range;

    graph.infoLine = Rect(Point(static_cast<int>(vx), rect.top()), Point(static_cast<int>(vx), rect.bottom()));
    graph.infoText = fmt::format("{} {}", graph.caption, formatNumber(v));
    const Size textSize = getBitmapFont() ? getBitmapFont()->calculateTextRectSize(graph.infoText) : Size();
    const int tw = textSize.width();
    const int th = textSize.height();

    int x1, x2;
    // The box opens towards the wider side: to the right of the line in the left half, to the left
    // of it otherwise, 10 pixels away.
    if (vx < static_cast<float>(rect.left() + (rect.right() - rect.left()) / 2)) {
        x1 = static_cast<int>(vx + 10);
        x2 = x1 + tw + 23;
    } else {
        x2 = static_cast<int>(vx - 10);
        x1 = x2 - tw - 23;
    }
    const int y1 = static_cast<int>(static_cast<double>(vy) - (th + 8) / 2.0);
    // Four pixels of room above and below the text: a text 12 high gives a box of 20 rows centred
    // on the sample.
    graph.wantedBox = Rect(Point(x1, y1), Point(x2, y1 + th + 7));

    const Rect& box = graph.wantedBox;
    const int cy = box.top() + (box.bottom() - box.top()) / 2;
    const int ty = cy - (th - 1) / 2;
    // The text ends 4 pixels before the right edge. As the box is 23 wider than the text, the text
    // starts 20 pixels in, which leaves the left part to the swatch.
    graph.textRect = Rect(Point(box.right() - tw - 3, ty), Point(box.right() - 4, ty + th - 1));
    graph.swatch.moveTo(static_cast<int>(box.left() + ((box.bottom() - box.top()) - 9) / 2.0), cy - 4);
    graph.marker.moveTo(static_cast<int>(vx - 3), static_cast<int>(vy - 3));
    graph.markerRing.moveTo(graph.marker.left() - 1, graph.marker.top() - 1);
    changed = true;
}

void UIGraph::updateInfoBoxes()
{
    const Rect rect = getPaddingRect();
    std::vector<Rect> slots(m_graphs.size());
    for (size_t i = 0; i < m_graphs.size(); ++i) {
        Graph& graph = m_graphs[i];
        // Every pass starts again from the wanted box, so a box returns beside its sample as soon
        // as nothing blocks it.
        graph.placedBox = graph.wantedBox;
        centreOnBox(graph);
        slots[i] = graph.wantedBox;
        // Earlier graphs have their final boxes in slots by now, while the entries of later graphs
        // are still default rectangles. The order of the graphs therefore decides which box gives
        // way.
        for (size_t j = 0; j < slots.size(); ++j) {
            if (j == i)
                continue;
            const Rect& slot = slots[j];
            Rect& box = graph.placedBox;
            // Above the slot is tried first, and below it if the top edge pushes the box back.
            // With the widget's top at 0, a slot on rows 0 to 19 and a box on rows 10 to 29, the
            // box goes up, is clamped to rows 0 to 19, still overlaps and ends with its top at 21.
            if (overlaps(box, slot))
                box.moveBottom(slot.top() - 2);
            if (box.top() < rect.top())
                box.moveTop(rect.top());
            if (overlaps(box, slot))
                box.moveTop(slot.bottom() + 2);
            // The clamp to the bottom edge comes last, so staying inside the widget wins over
            // staying apart.
            if (box.bottom() > rect.bottom())
                box.moveBottom(rect.bottom());
            centreOnBox(graph);
        }
        slots[i] = graph.placedBox;
    }
}

void UIGraph::drawLabel(const std::string& text, int y, const Rect& rect)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    const BitmapFontPtr& font = getBitmapFont();
    // Leaving before the matrix is pushed keeps push and pop paired. The pool needs no check, as
    // drawSelf returns early without one.
    if (!font)
        return;
    pool->pushTransformMatrix();
    // A quarter turn about a point 10 pixels left of the graph. The text rectangle is centred on
    // that same point, so the label stays centred at height y after turning.
    pool->rotate(static_cast<float>(rect.left() - 10), static_cast<float>(y), -1.5707964f);
    const Rect base(Point(rect.left() - 60, y - 8), Point(rect.left() + 39, y + 7));
    static constexpr Point StrongShadow[] = { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
    static constexpr Point LightShadow[] = { { 0, -1 }, { 0, 1 }, { -1, 0 }, { 1, 0 } };
    // Eight dark copies, shifted one pixel to the corners and sides, form an outline; the light
    // text must be drawn after them.
    for (const Point& offset : StrongShadow)
        font->drawText(text, base.translated(offset), Color(0, 0, 0, 200), Fw::AlignCenter);
    for (const Point& offset : LightShadow)
        font->drawText(text, base.translated(offset), Color(0, 0, 0, 150), Fw::AlignCenter);
    font->drawText(text, base, LabelColor, Fw::AlignCenter);
    pool->popTransformMatrix();
}

void UIGraph::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    if (getBackgroundColor().aF() > 0.003f)
        drawBackground(getRect());
    drawImage(getRect());
    if (m_needsUpdate)
        cacheGraphs();

    if (!m_graphs.empty()) {
        const Rect rect = getPaddingRect();
        for (const Graph& graph : m_graphs) {
            if (!graph.visible || graph.points.empty())
                continue;
            // The action captures copies of the points, width and colour, so it does not depend on
            // the graph still being there or unchanged when it runs.
            pool->addAction([points = graph.points, width = graph.lineWidth, color = graph.lineColor] {
                static std::vector<float> vertices;
                vertices.clear();
                for (const Point& point : points) {
                    vertices.push_back(static_cast<float>(point.x));
                    vertices.push_back(static_cast<float>(point.y));
                }
                g_painter->setColor(color);
                // The count is in points, not floats: the vector holds an x and a y for each.
                g_painter->drawLine(vertices, static_cast<int>(points.size()), width);
            });
        }

        if (m_showInfo && isHovered()) {
            bool changed = false;
            for (Graph& graph : m_graphs) {
                if (!graph.visible)
                    continue;
                updateGraph(graph, changed);
                pool->addAction([line = graph.infoLine, color = graph.infoLineColor] {
                    const std::vector<float> vertices{ static_cast<float>(line.left()), static_cast<float>(line.top()),
                                                       static_cast<float>(line.right()), static_cast<float>(line.bottom()) };
                    g_painter->setColor(color);
                    g_painter->drawLine(vertices, 2, 1);
                });
            }
            // Runs after the loop because placing the boxes needs the new wanted box of every
            // visible graph.
            if (changed)
                updateInfoBoxes();
            // The larger ring goes under its marker and shows as a white edge of one pixel. All
            // markers are drawn before the first box, so no marker covers a value text.
            for (const Graph& graph : m_graphs) {
                if (!graph.visible)
                    continue;
                g_drawPool.addFilledRect(graph.markerRing, Color::white);
                g_drawPool.addFilledRect(graph.marker, graph.lineColor);
            }
            for (const Graph& graph : m_graphs) {
                if (!graph.visible)
                    continue;
                g_drawPool.addFilledRect(graph.placedBox, graph.textBackground);
                g_drawPool.addFilledRect(graph.swatch, graph.lineColor);
                if (getBitmapFont())
                    getBitmapFont()->drawText(graph.infoText, graph.textRect, LabelColor, Fw::AlignLeftCenter);
            }
        }

        if (!m_title.empty() && getBitmapFont())
            getBitmapFont()->drawText(m_title, rect, LabelColor, Fw::AlignTopCenter);
        if (m_showLabels) {
            drawLabel(m_maxLabel, rect.top(), rect);
            drawLabel(m_minLabel, rect.bottom(), rect);
            drawLabel(m_avgLabel, rect.top() + (rect.bottom() - rect.top()) / 2, rect);
        }
    }

    drawBorder(getRect());
    drawIcon(getRect());
    drawText(getRect());
}

void UIGraph::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    UIWidget::onStyleApply(styleName, styleNode);
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "capacity")
            setCapacity(node->value<int>());
        else if (tag == "title")
            setTitle(node->value<std::string>());
        else if (tag == "show-labels")
            setShowLabels(node->value<bool>());
        else if (tag == "show-info")
            setShowInfo(node->value<bool>());
    }
}

void UIGraph::onGeometryChange(const Rect& oldRect, const Rect& newRect)
{
    UIWidget::onGeometryChange(oldRect, newRect);
    // The cached points are absolute positions, so a move makes them stale just as a resize does.
    m_needsUpdate = true;
}

void UIGraph::onLayoutUpdate()
{
    UIWidget::onLayoutUpdate();
    m_needsUpdate = true;
}

void UIGraph::onVisibilityChange(bool visible)
{
    UIWidget::onVisibilityChange(visible);
    // Hiding drops a pending rebuild, and showing always asks for one, so no change made in
    // between is lost.
    m_needsUpdate = visible;
}
