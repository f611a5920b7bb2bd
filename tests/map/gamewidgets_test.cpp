#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>

#include "../scriptapi/luaeval.h"
#include "map/minimap.h"
#include "map/tile.h"
#include "map/satellitemap.h"
#include "markup/vovanode.h"
#include "platform/platformwindow.h"
#include "map/uicreature.h"
#include "map/uigraph.h"
#include "map/uiminimap.h"
#include "map/uiitem.h"
#include "map/uimissile.h"
#include "map/uiprogressrect.h"
#include "render/bitmapfont.h"
#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/image.h"
#include "resources/resourcemanager.h"
#include "scriptapi/widgets.h"
#include "support/lzmachunk.h"
#include "support/vertexbounds.h"
#include "support/worldfixture.h"
#include "world/creature.h"
#include "world/item.h"

using namespace testsupport;
using luaeval::eval;

namespace {

class GameWidgetsTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        scriptapi::registerWidgetClasses();
        scriptapi::registerGameWidgetClasses();
    }
};

// Brings the graphs up to date as a draw would, then places their information boxes; false when no graph changed.
bool placeInfoBoxes(UIGraph& graph)
{
    graph.cacheGraphs();
    bool changed = false;
    for (size_t g = 1; g <= 2; ++g)
        graph.updateGraph(const_cast<UIGraph::Graph&>(graph.getGraph(g)), changed);
    graph.updateInfoBoxes();
    return changed;
}

TEST(GameWidgetTexts, CountsDurationsNumbersAndRemainingTimes)
{
    const std::pair<uint32_t, const char*> counts[] = { { 999, "999" },     { 1000, "1,000" }, { 1005, "1,005" },
                                                        { 9999, "9,999" }, { 10000, "10K" },   { 123456, "123K" } };
    for (const auto& [count, text] : counts)
        EXPECT_EQ(UIItem::formatCount(count), text) << count;
    const std::pair<uint32_t, const char*> durations[] = {
        { 59, "59s" }, { 60, "1m00" }, { 3599, "59m59" }, { 3600, "1h00m" }, { 7325, "2h02m" }
    };
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(UIItem::formatDuration(seconds), text) << seconds;
    const std::pair<int, const char*> numbers[] = { { 999, "999" },         { 1000, "1K" },       { 1500, "1.5K" },
                                                    { 1234, "1.2K" },       { 999999, "1000.0K" }, { 1000000, "1KK" },
                                                    { 2500000, "2.5KK" },   { 150000000, "150KK" }, { 100500000, "100KK" }, { -1500, "-1.5K" },
                                                    { 0, "0" } };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(UIGraph::formatNumber(value), text) << value;
    const std::pair<uint32_t, const char*> remaining[] = { { 12345, "12s" }, { 10000, "10s" }, { 4567, "4.6s" },
                                                           { 1000, "1.0s" },  { 450, "0.45s" }, { 0, "" } };
    for (const auto& [ms, text] : remaining)
        EXPECT_EQ(UIProgressRect::formatRemaining(ms), text) << ms;
}

TEST(MinimapGeometry, PointsPositionsAndRects)
{
    const Rect screen(0, 0, 100, 100);
    const Position centre(1000, 1000, 7);
    EXPECT_EQ(g_minimap.getTilePoint(centre, screen, centre, 4.0f), Point(50, 50));
    EXPECT_EQ(g_minimap.getTilePosition(Point(50, 50), screen, centre, 4.0f), centre);
    EXPECT_EQ(g_minimap.getTilePoint(Position(1000, 1000, 6), screen, centre, 4.0f), Point(-1, -1));
    EXPECT_FALSE(g_minimap.getTilePosition(Point(1, 1), Rect(), centre, 4.0f).isValid());
    // A sprite-sized square scaled: 0.25 x 32 = 8 pixels around the point.
    const Rect tile = g_minimap.getTileRect(Position(1001, 1000, 7), screen, centre, 0.25f);
    EXPECT_EQ(tile.width(), 8);
    EXPECT_FALSE(g_minimap.getTileRect(Position(1000, 1000, 6), screen, centre, 4.0f).isValid());
}


// A 24-bit BMP of width x height pixels, (x * 10, y * 10, 7) each; negative height stores it top-down.
std::string bmp(int width, int height)
{
    const int rows = std::abs(height);
    const int rowSize = (width * 3 + 3) & ~3;
    std::string b(54 + rowSize * rows, '\0');
    const auto put32 = [&b](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, 54);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    b[28] = 24;
    for (int r = 0; r < rows; ++r) {
        const int y = height < 0 ? r : rows - 1 - r;
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(r) * rowSize + static_cast<size_t>(x) * 3;
            b[at] = 7;
            b[at + 1] = static_cast<char>(y * 10);
            b[at + 2] = static_cast<char>(x * 10);
        }
    }
    return b;
}

TEST_F(GameWidgetsTest, SatelliteChunksAreIndexedAndDecoded)
{
    write("sat/satellite-32-10-20-7-a.bmp.lzma", "x");
    write("sat/satellite-24-10-20-7-a.bmp.lzma", "x");
    write("sat/satellite-32-10-20-16-a.bmp.lzma", "x");
    write("sat/Satellite-32-10-20-7-b.bmp.lzma", "x");
    write("sat/minimap-16-1-2-8-a.bmp.lzma", "x");
    write("sat/minimap-16-1-2-8-a.png", "x");
    SatelliteMap satellite;
    EXPECT_EQ(satellite.loadDirectory("/sat"), 2);
    EXPECT_TRUE(satellite.hasChunksForFloor(7));
    EXPECT_FALSE(satellite.hasChunksForFloor(8));
    EXPECT_TRUE(satellite.hasMinimapChunksForFloor(8));
    EXPECT_TRUE(satellite.hasChunksForView(5));
    EXPECT_FALSE(satellite.hasChunksForView(8));
    EXPECT_EQ(satellite.loadFloors("/sat", 0, 15), 0) << "the same chunks again are not new";

    EXPECT_EQ(SatelliteMap::pickLod(2.0f), 16);
    EXPECT_EQ(SatelliteMap::pickLod(1.0f), 32);
    EXPECT_EQ(SatelliteMap::pickLod(0.99f), 64);

    EXPECT_TRUE(SatelliteMap::decompressLzma(std::string(45, 'x')).empty());
    EXPECT_TRUE(SatelliteMap::decompressLzma(std::string(32, 'h') + std::string(40, '\x5d')).empty()) << "a damaged stream";
    const std::string picture = bmp(5, 3);
    EXPECT_EQ(SatelliteMap::decompressLzma(testsupport::lzmaChunk(picture, 'h')), picture);

    const auto bottomUp = SatelliteMap::parseBmp(bmp(5, 3));
    const auto topDown = SatelliteMap::parseBmp(bmp(5, -3));
    ASSERT_TRUE(bottomUp && topDown);
    EXPECT_EQ(bottomUp->getPixels(), topDown->getPixels());
    const uint8_t* pixel = bottomUp->getPixelData() + (2 * 5 + 4) * 4;
    EXPECT_EQ((std::array<int, 4>{ pixel[0], pixel[1], pixel[2], pixel[3] }), (std::array<int, 4>{ 40, 20, 7, 255 }));
    EXPECT_EQ(SatelliteMap::parseBmp(bmp(5, 3).substr(0, 60)), nullptr) << "pixel data past the end";
    std::string compressed = bmp(5, 3);
    compressed[30] = 1;
    EXPECT_EQ(SatelliteMap::parseBmp(compressed), nullptr);
    // A decodable chunk of the wrong size is refused.
    write("small/satellite-32-0-0-7-a.bmp.lzma", testsupport::lzmaChunk(picture, 'h'));
    EXPECT_EQ(SatelliteMap::loadChunkTexture("/small/satellite-32-0-0-7-a.bmp.lzma"), nullptr);
}

TEST_F(GameWidgetsTest, GraphKeepsItsHistoryAndSkipsRunsOfSmallValues)
{
    auto graph = std::make_shared<UIGraph>();
    graph->setRect(Rect(0, 0, 100, 50));
    EXPECT_EQ(graph->createGraph(), 1u);
    graph->addValue(1, 1, true);
    for (int i = 0; i < 10; ++i)
        graph->addValue(1, i % 3, true);
    EXPECT_EQ(graph->getGraph(1).values.size(), 1u) << "ten small values in a row are skipped";
    graph->addValue(1, 0, true);
    EXPECT_EQ(graph->getGraph(1).values.size(), 2u) << "the eleventh is kept";

    graph->clear();
    graph->createGraph();
    for (int i = 0; i < 101; ++i)
        graph->addValue(1, i, false);
    EXPECT_EQ(graph->getGraph(1).values.size(), 100u);
    EXPECT_EQ(graph->getGraph(1).values.front(), 1);
    graph->setCapacity(10);
    EXPECT_EQ(graph->getGraph(1).values.size(), 100u);
    graph->addValue(1, 5, false);
    EXPECT_EQ(graph->getGraph(1).values.size(), 10u);

    graph->clear();
    graph->createGraph();
    graph->addValue(1, 1500, false);
    graph->addValue(1, 1500, false);
    graph->cacheGraphs();
    const auto& points = graph->getGraph(1).points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], Point(0, 50)) << "equal samples lie on the row below";
    EXPECT_EQ(points[1], Point(100, 50)) << "one pixel right of the right edge";
    EXPECT_EQ(graph->getMaxLabel(), "1.5K");
    EXPECT_EQ(graph->getAvgLabel(), "1.5K");
}

TEST_F(GameWidgetsTest, GraphMovesOverlappingInfoBoxesApart)
{
    auto graph = std::make_shared<UIGraph>();
    graph->setRect(Rect(0, 0, 200, 100));
    graph->createGraph();
    graph->createGraph();
    for (int g = 1; g <= 2; ++g) {
        graph->addValue(g, 10, false);
        graph->addValue(g, 20, false);
    }
    ASSERT_TRUE(placeInfoBoxes(*graph));
    const Rect first = graph->getGraph(1).placedBox;
    const Rect second = graph->getGraph(2).placedBox;
    EXPECT_FALSE(first.intersects(second));
    EXPECT_TRUE(second.bottom() == first.top() - 2 || second.top() == first.bottom() + 2);
}

// Labels: minimum and maximum of the last graph with samples, the truncated average of the first.
// Small values are skipped after a newest sample of 2 as well. Bad indexes are named in the log.
TEST_F(GameWidgetsTest, GraphLabelsSmallRunsAndBadIndexes)
{
    auto graph = std::make_shared<UIGraph>();
    graph->setId("g");
    graph->setRect(Rect(0, 0, 100, 50));
    graph->createGraph();
    graph->createGraph();
    graph->addValue(1, 1, false);
    graph->addValue(1, 2, false);
    graph->addValue(2, 3000, false);
    graph->addValue(2, 10, false);
    graph->cacheGraphs();
    EXPECT_EQ(graph->getMinLabel(), "10");
    EXPECT_EQ(graph->getMaxLabel(), "3K");
    EXPECT_EQ(graph->getAvgLabel(), "1") << "1.5 truncated";
    const auto& points = graph->getGraph(2).points;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], Point(0, 0)) << "the maximum on the top row";
    EXPECT_EQ(points[1], Point(100, 50)) << "the minimum on the row below";

    graph->addValue(1, 0, true);
    EXPECT_EQ(graph->getGraph(1).values.size(), 2u) << "a small value after a newest sample of 2 is skipped";
    graph->addValue(1, 3, true);
    EXPECT_EQ(graph->getGraph(1).values.size(), 3u);

    for (const size_t index : { size_t{ 0 }, size_t{ 3 } }) {
        graph->setLineWidth(index, 2);
        ASSERT_FALSE(lines().empty());
        EXPECT_EQ(lines().back(), fmt::format("[UIGraph::setLineWidth (g)] Graph of index {} out of bounds.", index));
    }
}

// Both graphs hover their first sample (mouse at the left edge) in a 200 x 100 rectangle; without a font
// the text is empty, so a box is 24 x 8 and starts 10 pixels right of the sample, centred on it.
TEST_F(GameWidgetsTest, GraphInfoBoxesArePlacedAroundTheHoveredSample)
{
    struct Case
    {
        int first, second; // samples of both graphs
        Rect wanted, placedFirst, placedSecond;
    };
    const Case cases[] = {
        // at the minimum (y 100): the first box is held inside, the second goes 2 rows above it
        { 10, 20, Rect(Point(10, 96), Point(33, 103)), Rect(Point(10, 92), Point(33, 99)), Rect(Point(10, 83), Point(33, 90)) },
        // at the maximum (y 0): above would leave the rectangle, so the second goes 2 rows below
        { 20, 10, Rect(Point(10, -4), Point(33, 3)), Rect(Point(10, 0), Point(33, 7)), Rect(Point(10, 9), Point(33, 16)) },
    };
    ASSERT_EQ(g_window.getMousePosition().x, 0);
    for (const auto& c : cases) {
        auto graph = std::make_shared<UIGraph>();
        graph->setRect(Rect(0, 0, 200, 100));
        ASSERT_EQ(graph->getBitmapFont(), nullptr);
        for (size_t g = 1; g <= 2; ++g) {
            graph->createGraph();
            graph->addValue(g, c.first, false);
            graph->addValue(g, c.second, false);
        }
        ASSERT_TRUE(placeInfoBoxes(*graph));
        const auto& first = graph->getGraph(1);
        EXPECT_EQ(first.wantedBox, c.wanted) << c.first;
        EXPECT_EQ(first.infoText, fmt::format("Value:  {}", c.first));
        EXPECT_EQ(first.infoLine, Rect(Point(0, 0), Point(0, 99)));
        const int y = c.first < c.second ? 100 : 0;
        EXPECT_EQ(first.marker, Rect(Point(-3, y - 3), Point(1, y + 1)));
        EXPECT_EQ(first.markerRing, Rect(Point(-4, y - 4), Point(2, y + 2)));
        EXPECT_EQ(first.placedBox, c.placedFirst) << c.first;
        EXPECT_EQ(graph->getGraph(2).placedBox, c.placedSecond) << c.first;
    }
}

TEST_F(GameWidgetsTest, ProgressRectRunsOnTheDispatcher)
{
    g_lua.runBuffer(R"(
        log = {}
        progress = UIProgressRect.create()
        progress.onProgressUpdate = function(self, p, rem, el) table.insert(log, string.format('%g/%d/%d', p, rem, el)) end
        progress.onProgressFinish = function(self) table.insert(log, 'finish') end
        progress:start()
        progress:setDuration(1000)
        progress:start()
    )",
                    "test");
    advance(500);
    EXPECT_EQ(eval("return progress:getText()"), "0.50s");
    for (int i = 0; i < 6; ++i)
        advance(100);
    EXPECT_EQ(eval("return table.concat(log, ' ')"), "100/0/0 finish 0/1000/0 50/500/500 60/400/600 70/300/700 80/200/800 "
                                                   "90/100/900 100/0/1000 finish");
    EXPECT_EQ(eval("return progress:getTimeElapsed()"), "1000");
    g_lua.runBuffer("progress:start() progress:stop()", "test");
    advance(300);
    EXPECT_EQ(eval("return progress:getTimeElapsed()"), "0");
    // Stopped between two updates, the run keeps the time and text of the last update; showing the time
    // again while idle writes nothing.
    g_lua.runBuffer("progress:start()", "test");
    advance(100);
    advance(100);
    advance(50);
    g_lua.runBuffer("progress:stop()", "test");
    advance(300);
    EXPECT_EQ(eval("return progress:getTimeElapsed() .. ' ' .. progress:getText() .. ' ' .. progress:getPercent()"), "200 0.80s 20");
    EXPECT_EQ(eval("progress:showTime(false) return progress:getText()"), "");
    EXPECT_EQ(eval("progress:showTime(true) return progress:getText()"), "");
    EXPECT_EQ(eval("progress:setPercent(150) return progress:getPercent()"), "100");
    EXPECT_EQ(eval("progress:setPercent(-3) return progress:getPercent()"), "0");
}

TEST_F(GameWidgetsTest, MinimapZoomCameraAndCallbacks)
{
    g_lua.runBuffer(R"(
        log = {}
        minimap = UIMinimap.create()
        minimap.onZoomChange = function(self, z, old) table.insert(log, 'zoom ' .. z .. ' ' .. old) end
        minimap.onCameraPositionChange = function(self, p, old) table.insert(log, 'camera ' .. p.z) end
    )",
                    "test");
    EXPECT_EQ(eval("minimap:setZoom(-2) return minimap:getScale()"), "0.25");
    EXPECT_EQ(eval("minimap:setZoom(3) return minimap:getScale()"), "8");
    EXPECT_EQ(eval("return tostring(minimap:setZoom(3))"), "true");
    EXPECT_EQ(eval("minimap:setZoom(5) return tostring(minimap:zoomIn()) .. minimap:getZoom()"), "false5");
    EXPECT_EQ(eval("minimap:setZoom(-3) minimap:setMixZoom(-1) return tostring(minimap:zoomOut()) .. minimap:getZoom() .. minimap:getMinZoom()"),
              "false-3-1");
    EXPECT_EQ(eval("return minimap.setMinZoom"), "nil");
    g_lua.runBuffer("minimap:setCameraPosition({x = 100, y = 100, z = 7}) minimap:setCameraPosition({x = 100, y = 100, z = 7})", "test");
    EXPECT_EQ(eval("return tostring(minimap:floorUp()) .. minimap:getCameraPosition().z"), "true6");
    EXPECT_EQ(eval("minimap:setFloorSeparatorOpacity(1.5) return minimap:getFloorSeparatorOpacity()"), "1");
    EXPECT_EQ(eval("minimap:setFloorSeparatorOpacity(-0.2) return minimap:getFloorSeparatorOpacity()"), "0");
    EXPECT_EQ(eval("return table.concat(log, ', ')"), "zoom -2 0, zoom 3 -2, zoom 5 3, zoom -3 5, camera 7, camera 6");

    // Bounds a script widens: the scale is 2 raised to any zoom of the 8 bits.
    g_lua.runBuffer("minimap:setMaxZoom(127) minimap:setMixZoom(-128)", "test");
    for (const auto& [zoom, scale] : { std::pair{ 31, "2147483648" }, std::pair{ 40, "1099511627776" }, std::pair{ -20, "9.5367431640625e-07" } })
        EXPECT_EQ(eval(fmt::format("minimap:setZoom({}) return minimap:getScale()", zoom)), scale) << zoom;
    EXPECT_EQ(eval("minimap:setZoom(127) return minimap:getScale() == 2 ^ 127"), "true");
    EXPECT_EQ(eval("minimap:setZoom(-128) return minimap:getScale() == 2 ^ -128"), "true");
}

// A style node of the given keys and values, in order.
VOVANodePtr styleOf(std::initializer_list<std::pair<const char*, const char*>> keys)
{
    auto node = VOVANode::create("Style");
    for (const auto& [key, value] : keys)
        node->addChild(VOVANode::create(key, value));
    return node;
}

// The creature widget's own keys come before the base widget's; a direction before the outfit turns the new
// creature at once, after it only at the next outfit change; colour keys change one part of the outfit.
TEST_F(GameWidgetsTest, CreatureWidgetStylesBuildItsOutfit)
{
    const auto turned = std::make_shared<UICreature>();
    turned->setStyleFromNode(styleOf({ { "outfit-direction", "1" }, { "outfit-id", "2" } }));
    ASSERT_TRUE(turned->getCreature());
    EXPECT_EQ(turned->getCreature()->getOutfit().getId(), 2);
    EXPECT_EQ(turned->getCreature()->getOutfit().getCategory(), ThingCategoryCreature);
    EXPECT_EQ(turned->getDirection(), Zel::East);

    // A missile's direction takes effect only once the missile exists; a new id turns it south.
    const auto missile = std::make_shared<UIMissile>();
    missile->setStyleFromNode(styleOf({ { "missile-id", "1" }, { "direction", "1" } }));
    EXPECT_EQ(missile->getDirection(), Zel::East);
    const auto early = std::make_shared<UIMissile>();
    early->setStyleFromNode(styleOf({ { "direction", "1" }, { "missile-id", "1" } }));
    EXPECT_EQ(early->getDirection(), Zel::South);

    const auto later = std::make_shared<UICreature>();
    later->setStyleFromNode(styleOf({ { "outfit-id", "2" }, { "outfit-direction", "1" }, { "creature-size", "40" }, { "size", "20 20" } }));
    EXPECT_EQ(later->getDirection(), Zel::South);
    EXPECT_EQ(later->getCreatureSize(), 40);
    EXPECT_EQ(later->getWidth(), 20) << "the base widget's keys come last";
    later->setStyleFromNode(styleOf({ { "outfit-body", "19" } }));
    const Outfit outfit = later->getCreature()->getOutfit();
    EXPECT_EQ((std::array<int, 5>{ outfit.getId(), outfit.getHead(), outfit.getBody(), outfit.getLegs(), outfit.getFeet() }),
              (std::array<int, 5>{ 2, 0, 19, 0, 0 }));
    EXPECT_EQ(later->getDirection(), Zel::East);

    // A world creature lends its direction; dropped, the widget keeps it for its next creature.
    auto world = std::make_shared<Creature>();
    world->setDirection(Zel::West);
    later->setCreature(world);
    EXPECT_EQ(later->getDirection(), Zel::West);
    later->setCreature(nullptr);
    EXPECT_EQ(later->getDirection(), Zel::InvalidDirection);
    Outfit plain;
    plain.setId(1);
    later->setOutfit(plain);
    EXPECT_EQ(later->getDirection(), Zel::West);
}

// A child pinned to a square covers the square's rectangle on the minimap and follows the camera; pinned
// to a square of another floor its edges go to 0. A second anchor of one edge replaces the first.
TEST_F(GameWidgetsTest, MinimapChildrenFollowTheSquaresTheyArePinnedTo)
{
    const auto minimap = std::make_shared<UIMinimap>();
    minimap->setRect(Rect(0, 0, 200, 200));
    minimap->setLayout(std::make_shared<UIMapAnchorLayout>(minimap));
    minimap->setCameraPosition(Position(1000, 1000, 7));
    const auto pin = std::make_shared<UIWidget>();
    minimap->addChild(pin);
    const Position square(1001, 1000, 7);
    minimap->fillPosition(pin, square);
    const Rect tile = minimap->getTileRect(square);
    ASSERT_TRUE(tile.isValid());
    EXPECT_EQ(pin->getRect(), tile);

    minimap->setCameraPosition(Position(1001, 1000, 7));
    EXPECT_EQ(pin->getRect(), minimap->getTileRect(square)) << "moved with the camera";
    EXPECT_NE(pin->getRect(), tile);

    // The centre of an even side lies left of the middle.
    const auto dot = std::make_shared<UIWidget>();
    dot->setSize(Size(1, 1));
    minimap->addChild(dot);
    minimap->centerInPosition(dot, square);
    const Rect now = minimap->getTileRect(square);
    EXPECT_EQ(dot->getRect().topLeft(), Point(now.left() + (now.width() - 1) / 2, now.top() + (now.height() - 1) / 2));

    minimap->anchorPosition(pin, Fw::AnchorLeft, Position(1002, 1000, 7), Fw::AnchorRight);
    EXPECT_EQ(pin->getRect().left(), minimap->getTileRect(Position(1002, 1000, 7)).right());
    minimap->fillPosition(pin, Position(1001, 1000, 6));
    EXPECT_EQ(pin->getRect().topLeft(), Point(0, 0)) << "another floor";

    // Floors down to the last one.
    minimap->setCameraPosition(Position(1000, 1000, 14));
    EXPECT_TRUE(minimap->floorDown());
    EXPECT_EQ(minimap->getCameraPosition().z, 15);
    EXPECT_FALSE(minimap->floorDown());
    EXPECT_EQ(minimap->getCameraPosition().z, 15);

    // A zoom in a style is checked against the bounds read before it.
    const auto styled = std::make_shared<UIMinimap>();
    styled->setStyleFromNode(styleOf({ { "zoom", "7" }, { "max-zoom", "8" } }));
    EXPECT_EQ(styled->getZoom(), 0);
    styled->setStyleFromNode(styleOf({ { "max-zoom", "8" }, { "zoom", "7" } }));
    EXPECT_EQ(styled->getZoom(), 7);
}

// Zooming the map widget tells its script the new zoom, then the old one; a refused step tells nothing.
TEST_F(GameWidgetsTest, MapZoomCallsBackWithTheNewAndTheOldZoom)
{
    g_lua.runBuffer(R"(
        zooms = {}
        map = UIMap.create()
        map.onZoomChange = function(self, new, old) table.insert(zooms, new .. '<' .. old) end
        map:zoomOut()
        map:setZoom(4)
        map:zoomIn()
        map:zoomIn()
    )",
                    "test");
    EXPECT_EQ(eval("return table.concat(zooms, ' ')"), "13<11 3<4");
    g_lua.runBuffer("map:destroy() map = nil", "test");
}

// A widget hangs on one map object at a time: a second owner is refused, attaching it again to its owner does
// nothing; a detach tells the widget and the map, and a widget destroyed while attached leaves its owner's list.
TEST_F(GameWidgetsTest, AWidgetHangsOnOneMapObjectAtATime)
{
    const auto widget = std::make_shared<UIWidget>();
    widget->setId("tag");
    widget->setDraggable(true);
    setGlobal("w", widget);
    clearLines();
    g_lua.runBuffer(R"(
        log = {}
        a, b = Item.create(104), Item.create(105)
        w.onAttached = function(self, owner) table.insert(log, 'attached ' .. owner:getId()) end
        w.onDetached = function(self, owner) table.insert(log, 'detached ' .. owner:getId()) end
        a:attachWidget(w)
        a:attachWidget(w)
    )",
                    "test");
    EXPECT_TRUE(lines().empty()) << "attaching a widget to its own owner again says nothing";
    EXPECT_EQ(eval("b:attachWidget(w) return #a:getAttachedWidgets() .. ' ' .. #b:getAttachedWidgets()"), "1 0");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0], "Failed to attach widget tag, this widget is already attached to map.");
    EXPECT_FALSE(widget->isDraggable());
    EXPECT_TRUE(g_map.isWidgetAttached(widget));

    EXPECT_EQ(eval("return tostring(b:detachWidget(w)) .. ' ' .. tostring(a:detachWidget(w)) .. ' ' .. #a:getAttachedWidgets()"), "false true 0");
    EXPECT_EQ(eval("return table.concat(log, '; ')"), "attached 104; detached 104");
    EXPECT_FALSE(g_map.isWidgetAttached(widget));

    EXPECT_EQ(eval("local v = UIWidget.create() b:attachWidget(v) local n = #b:getAttachedWidgets() v:destroy() "
                   "return n .. ' ' .. #b:getAttachedWidgets()"),
              "1 0");
}

// At the end of a game the map takes every creature's information widget away and destroys every widget
// still following a map object: none stays attached, and none keeps its object alive.
TEST_F(GameWidgetsTest, CleaningTheMapDestroysInformationAndAttachedWidgets)
{
    const Position at(100, 100, 7);
    auto creature = std::make_shared<Monster>();
    creature->setId(1);
    g_map.addCreature(creature);
    g_map.addThing(creature, at);
    const auto information = std::make_shared<UIWidget>();
    creature->setWidgetInformation(information);
    const auto onTile = std::make_shared<UIWidget>();
    const TilePtr tile = g_map.getTile(at);
    tile->attachWidget(onTile);
    const auto onItem = std::make_shared<UIWidget>();
    const ItemPtr item = Item::create(104);
    g_map.addThing(item, at);
    item->attachWidget(onItem);
    for (const auto& widget : { information, onTile, onItem })
        ASSERT_TRUE(g_map.isWidgetAttached(widget));

    g_map.cleanDynamicThings();
    for (const auto& widget : { information, onTile, onItem }) {
        EXPECT_TRUE(widget->isDestroyed());
        EXPECT_FALSE(g_map.isWidgetAttached(widget));
    }
    EXPECT_EQ(creature->getWidgetInformation(), nullptr);
    EXPECT_TRUE(tile->getAttachedWidgets().empty());
    EXPECT_TRUE(item->getAttachedWidgets().empty());
    const std::weak_ptr<Creature> gone = creature;
    creature.reset();
    g_dispatcher.poll(); // its disappearance
    EXPECT_TRUE(gone.expired());
}

// The unswept part of a progress rectangle, as the triangles one recording of the foreground pool holds.
class ProgressRectDrawTest : public GameWidgetsTest
{
protected:
    void SetUp() override
    {
        GameWidgetsTest::SetUp();
        g_drawPool.init(0);
    }
    void TearDown() override
    {
        g_drawPool.terminate();
        GameWidgetsTest::TearDown();
    }
    // "x,y x,y x,y" per triangle, joined by " | ".
    static std::string trianglesOf(UIProgressRect& widget, const Color& color)
    {
        g_drawPool.preDraw(DrawPoolType::FOREGROUND, [&] { widget.drawSelf(DrawPoolType::FOREGROUND); }, nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND);
        pool->takeFrame();
        std::string out;
        for (const auto& object : pool->getDrawingObjects()) {
            if (!object.coords || object.coords->isEmpty())
                continue;
            EXPECT_EQ(object.state.color, color);
            const auto& v = object.coords->getVertices();
            for (size_t i = 0; i + 1 < v.size(); i += 2) {
                if (i > 0)
                    out += i % 6 == 0 ? " | " : " ";
                out += fmt::format("{},{}", v[i], v[i + 1]);
            }
        }
        return out;
    }
};

// The sweep runs clockwise from the top centre along the padding rectangle (10, 20)..(109, 79), in whole
// percents within each of its five parts; odd sizes split the top edge 50 right of the centre, 49 left.
TEST_F(ProgressRectDrawTest, UnsweptPartIsPaintedInTheBackgroundColour)
{
    const auto made = std::make_shared<UIProgressRect>();
    UIProgressRect& widget = *made;
    widget.setRect(Rect(10, 20, 100, 60));
    const Color colour(10, 20, 30, 255);
    widget.setBackgroundColor(colour);
    const std::string right = "59,49 110,80 110,20", bottom = "59,49 10,80 110,80", left = "59,49 10,20 10,80",
                      topLeft = "59,49 59,20 10,20";
    const std::pair<float, std::string> cases[] = {
        { -3.0f, "59,49 110,20 59,20 | " + right + " | " + bottom + " | " + left + " | " + topLeft },
        { 12.4f, "59,49 110,20 107,20 | " + right + " | " + bottom + " | " + left + " | " + topLeft },
        { 12.5f, right + " | " + bottom + " | " + left + " | " + topLeft },
        { 25.0f, "59,49 110,80 110,48 | " + bottom + " | " + left + " | " + topLeft },
        { 37.5f, bottom + " | " + left + " | " + topLeft },
        { 62.4f, "59,49 10,80 15,80 | " + left + " | " + topLeft },
        { 87.4f, "59,49 10,20 10,24 | " + topLeft },
        { 87.5f, topLeft },
        { 99.9f, "59,49 59,20 57,20" },
        { 100.0f, "" },
        { 150.0f, "" },
    };
    for (const auto& [percent, triangles] : cases) {
        widget.setPercent(percent);
        EXPECT_EQ(trianglesOf(widget, colour), triangles) << percent;
    }
    widget.setPercent(25.0f);
    widget.setStyleFromNode(styleOf({ { "show-progress", "false" } }));
    EXPECT_EQ(trianglesOf(widget, colour), "");
    widget.showProgress(true);
    widget.setPaddingLeft(10);
    EXPECT_EQ(trianglesOf(widget, colour).substr(0, 19), "64,49 110,80 110,48") << "the padding rectangle is swept";
}

// Style keys set the percent, the duration and whether the time is shown; the time shown again while running is
// the remaining time of the last update, not of the moment.
TEST_F(GameWidgetsTest, ProgressRectTakesItsStyleAndShowsTheTimeWhenAsked)
{
    const auto made = std::make_shared<UIProgressRect>();
    UIProgressRect& widget = *made;
    widget.setStyleFromNode(styleOf({ { "percent", "30" }, { "duration", "1000" }, { "show-time", "false" } }));
    EXPECT_EQ(widget.getPercent(), 30.0f);
    EXPECT_EQ(widget.getDuration(), 1000u);

    widget.start();
    EXPECT_EQ(widget.getText(), "");
    advance(100);
    advance(50);
    widget.showTime(true);
    EXPECT_EQ(widget.getText(), "0.90s");
    widget.stop();
}

// The texts an item widget writes over its item, as one recording of the foreground pool holds them.
class ItemWidgetTextsTest : public GameWidgetsTest
{
protected:
    struct Text
    {
        size_t glyphs;
        Rect box;
        Color color;
    };

    void SetUp() override
    {
        GameWidgetsTest::SetUp();
        g_drawPool.init(0);
        ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu")) << "fonts-dejavu-core is needed";
        g_fonts.init();
        ASSERT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "DejaVuSans_12");
    }
    void TearDown() override
    {
        g_fonts.terminate();
        g_drawPool.terminate();
        GameWidgetsTest::TearDown();
    }

    static std::vector<Text> record(const std::function<void()>& draw)
    {
        g_drawPool.preDraw(DrawPoolType::FOREGROUND, draw, nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND);
        pool->takeFrame();
        std::vector<Text> texts;
        for (const auto& object : pool->getDrawingObjects()) {
            if (!object.coords || object.coords->isEmpty())
                continue;
            const auto& v = object.coords->getVertices();
            // Two triangles of two floats a corner per glyph.
            texts.push_back({ v.size() / 12, testsupport::vertexBounds(v), object.state.color });
        }
        return texts;
    }
    static std::vector<Text> textsOf(UIItem& widget)
    {
        return record([&] { widget.drawSelf(DrawPoolType::FOREGROUND); });
    }
};

// An item given to the widget is the caller's: the widget takes its id (an item of id 0 too; only no item keeps
// the old id), and drawing it keeps whatever id the caller sets on it afterwards; it takes the widget's colour
// as any drawn item does. An id asked for with setItemId is set on the widget's item again at every draw that
// finds the item at another id. "flip-direction" is an unsigned 8-bit number: anything else is refused.
TEST_F(ItemWidgetTextsTest, TheCallersItemIsDrawnAsItIs)
{
    const auto made = std::make_shared<UIItem>();
    UIItem& widget = *made;
    widget.setRect(Rect(0, 0, 64, 64));
    widget.setItemId(kind::Common);
    const ItemPtr given = Item::create(0);
    ASSERT_EQ(given->getId(), 0u);
    widget.setItem(given);
    textsOf(widget);
    EXPECT_EQ(given->getId(), 0u);
    given->setId(kind::Coins);
    widget.setColor(Color(10, 20, 30, 255));
    textsOf(widget);
    EXPECT_EQ(given->getId(), kind::Coins);
    EXPECT_EQ(given->getColor().rgba(), Color(10, 20, 30, 255).rgba());
    widget.setItem(nullptr);
    widget.setItemId(kind::Coins);
    EXPECT_NE(widget.getItem(), given) << "a new item of the widget's own";

    // An id that does not take leaves the item at 0; the draw asks again.
    widget.setItemId(kind::Common);
    widget.getItem()->setId(60000);
    ASSERT_EQ(widget.getItem()->getId(), 0u);
    textsOf(widget);
    EXPECT_EQ(widget.getItem()->getId(), kind::Common);
    // Once it took, another id set on the widget's item is set back too.
    widget.getItem()->setId(kind::Coins);
    ASSERT_EQ(widget.getItem()->getId(), kind::Coins);
    textsOf(widget);
    EXPECT_EQ(widget.getItem()->getId(), kind::Common);

    widget.setStyleFromNode(styleOf({ { "flip-direction", "2" } }));
    EXPECT_EQ(widget.getFlipDirection(), 2);
    for (const char* value : { "256", "300", "-1", "4294967297", "1x" }) {
        clearLines();
        widget.setStyleFromNode(styleOf({ { "flip-direction", value } }));
        EXPECT_EQ(widget.getFlipDirection(), 2) << value;
        EXPECT_TRUE(logged(fmt::format("failed to cast node value '{}' to type '{}'", value, stdext::demangle_type<uint8_t>()))) << value;
    }
}

// However far a script zooms the minimap, it is drawn and measured: beyond a square wider than any widget
// (2^16) or the whole world within a pixel (2^-16) nothing changes on the screen, and it is drawn and measured
// as there.
TEST_F(ItemWidgetTextsTest, AMinimapZoomedBeyondAnyWidgetIsDrawnAsAtItsBounds)
{
    const Position camera(100, 100, 7);
    const auto ground = std::make_shared<Tile>(Position(0, 0, 7));
    ground->addThing(Item::create(kind::Ground), -1);
    for (int x = 98; x <= 102; ++x)
        g_minimap.updateTile(Position(x, 100, 7), ground);
    const auto made = std::make_shared<UIMinimap>();
    UIMinimap& minimap = *made;
    minimap.setRect(Rect(0, 0, 200, 150));
    minimap.setCameraPosition(camera);
    minimap.setMaxZoom(127);
    minimap.setMinZoom(-128);
    const auto drawn = [&](int zoom) {
        EXPECT_TRUE(minimap.setZoom(zoom));
        std::vector<Rect> quads;
        for (const auto& text : record([&] { minimap.drawSelf(DrawPoolType::FOREGROUND); }))
            quads.push_back(text.box);
        return quads;
    };
    const auto atBound = drawn(16);
    ASSERT_FALSE(atBound.empty());
    const Rect square = minimap.getTileRect(camera);
    for (const int zoom : { 17, 31, 40, 127 }) {
        EXPECT_EQ(drawn(zoom), atBound) << zoom;
        EXPECT_EQ(minimap.getTileRect(camera), square) << zoom;
        EXPECT_EQ(minimap.getTilePosition(Point(150, 75)), camera) << zoom;
    }
    // A square tens of thousands of tiles off lies on its own side, beyond the widget.
    for (const int zoom : { 16, 127 }) {
        ASSERT_TRUE(minimap.setZoom(zoom));
        for (const int tiles : { 40000, 65000 }) {
            EXPECT_GT(minimap.getTilePoint(Position(camera.x + tiles, camera.y, 7)).x, 200) << zoom << " " << tiles;
            EXPECT_LT(minimap.getTilePoint(Position(camera.x - tiles, camera.y, 7)).x, 0) << zoom << " " << tiles;
            EXPECT_GT(minimap.getTileRect(Position(camera.x, camera.y + tiles, 7)).top(), 150) << zoom << " " << tiles;
        }
    }
    const auto smallest = drawn(-16);
    const Position corner = minimap.getTilePosition(Point(0, 0));
    for (const int zoom : { -17, -40, -128 }) {
        EXPECT_EQ(drawn(zoom), smallest) << zoom;
        EXPECT_EQ(minimap.getTilePosition(Point(0, 0)), corner) << zoom;
    }
}

// The count shows from 2 on, or from 1 when a display count is set, bottom right in grey; a plain item has
// none. The remaining time (bottom left) and the charges (top left, 2 pixels in) show only when asked for.
TEST_F(ItemWidgetTextsTest, CountDurationAndChargesShowOnlyWhenTheyMean)
{
    const auto made = std::make_shared<UIItem>();
    UIItem& widget = *made;
    widget.setRect(Rect(0, 0, 64, 64));
    widget.setFont("DejaVuSans_12");
    widget.setItemId(kind::Coins);
    const Color grey(191, 191, 191, 255);

    struct Case
    {
        int count;
        int displayCount;
        size_t glyphs; // 0: no count text
    };
    for (const Case& c : { Case{ 1, 0, 0 }, Case{ 2, 0, 1 }, Case{ 1000, 0, 5 }, Case{ 1, 1, 1 }, Case{ 3, 25, 2 } }) {
        SCOPED_TRACE(fmt::format("count {} display count {}", c.count, c.displayCount));
        widget.setItemCount(c.count);
        widget.setDisplayCount(c.displayCount);
        const auto texts = textsOf(widget);
        if (c.glyphs == 0) {
            EXPECT_TRUE(texts.empty());
            continue;
        }
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].glyphs, c.glyphs);
        EXPECT_EQ(texts[0].color, grey);
        EXPECT_GT(texts[0].box.right(), 56) << "right-aligned";
        EXPECT_GT(texts[0].box.bottom(), 56) << "at the bottom";
    }
    widget.setShowCount(false);
    EXPECT_TRUE(textsOf(widget).empty());
    widget.setShowCount(true);
    widget.setItemVisible(false);
    EXPECT_TRUE(textsOf(widget).empty());
    widget.setItemVisible(true);

    // A plain item shows no count whatever its count; a new id drops the display count.
    widget.setItemId(kind::Common);
    widget.setItemCount(5);
    EXPECT_TRUE(textsOf(widget).empty());

    const ItemPtr item = widget.getItem();
    item->setDurationTime(59);
    item->setCharges(3);
    EXPECT_TRUE(textsOf(widget).empty()) << "neither asked for";
    widget.setShowDuration(true);
    auto texts = textsOf(widget);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].glyphs, 3u) << "59s";
    EXPECT_EQ(texts[0].color, Color::white);
    EXPECT_LT(texts[0].box.left(), 8) << "left-aligned";
    EXPECT_GT(texts[0].box.bottom(), 56) << "at the bottom";
    widget.setShowDuration(false);
    widget.setShowCharges(true);
    texts = textsOf(widget);
    const BitmapFontPtr font = g_fonts.getFont("DejaVuSans_12");
    const auto unmoved = record([&] { font->drawText("3", Rect(0, 0, 64, 64), Color::white, Fw::AlignTopLeft); });
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(unmoved.size(), 1u);
    EXPECT_EQ(texts[0].box, unmoved[0].box.translated(2, 2));
    EXPECT_EQ(texts[0].color, Color::white);

    widget.setShowDuration(true);
    item->setDurationTime(0);
    item->setCharges(0);
    EXPECT_TRUE(textsOf(widget).empty()) << "nothing left to show";
}

TEST_F(GameWidgetsTest, ThingWidgetsKeepTheirIdsAndCallBack)
{
    g_lua.runBuffer(R"(
        log = {}
        item = UIItem.create()
        item.onItemChange = function() table.insert(log, item:getItemId()) end
        item:setItemCount(5)
        item:setItemId(105)
        item:setItemCount(7)
        missile = UIMissile.create()
        effect = UIEffect.create()
        creature = UICreature.create()
    )",
                    "test");
    EXPECT_EQ(eval("return table.concat(log, ' ')"), "0 105 105");
    EXPECT_EQ(eval("return item:getItemCount() .. ' ' .. item:getItemCountOrSubType()"), "7 7");
    EXPECT_EQ(eval("item:setItemId(104) return item:getItemCount()"), "1") << "not stackable";
    EXPECT_EQ(eval("item:setItem(Item.create(0)) return item:getItemId()"), "0");
    EXPECT_EQ(eval("return missile:getDirection()"), "8");
    EXPECT_EQ(eval("missile:setMissileId(1) return missile:getMissileId() .. ' ' .. missile:getDirection()"), "1 2");
    EXPECT_EQ(eval("effect:setEffectId(3) return effect:getEffectId()"), "3");
    EXPECT_EQ(eval("effect:clearEffect() return tostring(effect:getEffect())"), "nil");
    EXPECT_EQ(eval("return creature:getDirection()"), "8");
    EXPECT_EQ(eval("creature:setOutfit({type = 1}) return creature:getDirection() .. ' ' .. creature:getCreature():getOutfit().type"), "2 1");
    EXPECT_EQ(eval("creature:setCreatureSize(300) return creature:getCreatureSize() .. ' ' .. creature:getWidth()"), "44 300");
    // A new outfit reaches the creature's own callback; an unknown shader leaves none.
    g_lua.runBuffer(R"(
        changes = {}
        creature:getCreature().onOutfitChange = function(self, new, old) table.insert(changes, old.type .. '>' .. new.type) end
        creature:setOutfit({type = 2})
        creature:setShader('nonexistent')
    )",
                    "test");
    EXPECT_EQ(eval("return table.concat(changes, ' ')"), "1>2");
    EXPECT_EQ(eval("return tostring(creature:hasShader())"), "false");
}

} // namespace
