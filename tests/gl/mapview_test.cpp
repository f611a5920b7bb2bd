// The map view drawn through the map widget's per-pool recording, as the game layer's draw
// hook calls it: geometry, the known tile at the camera, roofs, the light map and zoom.

#include <GL/glew.h>

#include "glfixture.h"
#include "map/lightview.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "map/uimap.h"
#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "render/painter.h"
#include "render/shadermanager.h"
#include "runtime/clock.h"
#include "session/client.h"
#include "session/localplayer.h"
#include "support/gamefixture.h"
#include "world/creature.h"
#include "world/creatureinformation.h"
#include "world/effect.h"
#include "world/item.h"

using namespace testsupport;
using namespace testsupport::assets;

namespace {

constexpr int S = 32;
constexpr uint16_t Red = 100, Green = 101, Blue = 102;

class MapViewGlTest : public GameTest
{
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        g_drawPool.init(0);
        g_shaders.init();
        useVersion(860);
        g_clock.setMillis(1'000'000);

        std::vector<std::optional<std::string>> sprites;
        for (const auto& colour : { std::array<uint8_t, 4>{ 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 } })
            sprites.emplace_back(encodeSpriteRuns(solid(S * S, colour), S, false));
        write("things/Quelra.spr", buildSpr(1, sprites, false));
        ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));

        DatFile file;
        for (uint32_t sprite = 1; sprite <= 3; ++sprite) {
            DatFrameGroup group;
            group.sprites = { sprite };
            file.things[0].push_back(DatThing{ Bytes().u8(0).u16(100), true, { group } });
        }
        DatFrameGroup effect;
        effect.sprites = { 3 };
        file.things[2].push_back(DatThing{ "", true, { effect } });
        write("things/types.dat", buildDat(file, {}));
        ASSERT_TRUE(g_things.loadDat("/things/types"));

        g_map.init();
        g_map.setCentralPosition(Camera);
        m_map = std::make_shared<UIMap>();
        m_map->setRect(Rect(0, 0, 302, 222));
        m_map->setCameraPosition(Camera);
        g_dispatcher.poll();
        g_mainDispatcher.poll();
    }

    void TearDown() override
    {
        m_map.reset();
        g_map.clean();
        g_map.setCentralPosition(Position());
        g_client.setEffectAlpha(1.0f);
        g_dispatcher.poll();
        g_mainDispatcher.poll();
        g_shaders.terminate();
        g_drawPool.terminate();
        g_mainDispatcher.poll();
        GameTest::TearDown();
    }

    static void ground(const Position& position, uint16_t id)
    {
        auto item = Item::create(id);
        g_map.addThing(item, position);
    }

    // One frame as the draw hook records it, then the render side draws it.
    void frame()
    {
        m_map->updateMapRect();
        m_map->getMapView()->preLoad();
        m_map->draw(DrawPoolType::MAP);
        m_map->draw(DrawPoolType::LIGHT);
        g_mainDispatcher.poll();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        g_painter->refreshState();
        g_drawPool.draw();
    }

    // A pixel of the map framebuffer, y from the top.
    static gltest::Rgba mapPixel(int x, int y)
    {
        const auto& framebuffer = g_drawPool.get(DrawPoolType::MAP)->getFrameBuffer();
        const Size size = framebuffer->getSize();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer->getFramebufferId());
        const auto pixels = gltest::readPixels(x, size.height() - 1 - y, 1, 1);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return { pixels[0], pixels[1], pixels[2], pixels[3] };
    }

    // The colour at the centre of the draw-area cell (column, row); the map framebuffer's alpha is not compared.
    static gltest::Rgba cellPixel(int column, int row)
    {
        gltest::Rgba pixel = mapPixel(column * S + S / 2, row * S + S / 2);
        pixel.a = 255;
        return pixel;
    }

    const Position Camera{ 100, 100, 7 };
    std::shared_ptr<UIMap> m_map;
};

TEST_F(MapViewGlTest, ANewViewHasTheDefaultGeometry)
{
    const auto& view = m_map->getMapView();
    EXPECT_EQ(view->getVisibleDimension(), Size(15, 11));
    EXPECT_EQ(view->getDrawDimension(), Size(18, 14));
    EXPECT_EQ(view->getRectDimension(), Rect(0, 0, 576, 448));
    EXPECT_EQ(view->getVirtualCenterOffset(), Point(8, 6));
    EXPECT_EQ(view->getTileSize(), 32);

    view->setLimitVisibleDimension(false);
    view->setVisibleDimension(Size(101, 101));
    EXPECT_EQ(view->getTileSize(), 16);
    EXPECT_FALSE(view->isLargeView());
    view->setVisibleDimension(Size(16, 11));
    EXPECT_TRUE(logged("visible dimension must be odd"));
    view->setVisibleDimension(Size(1, 1));
    EXPECT_TRUE(logged("reach max zoom in"));
    EXPECT_EQ(view->getVisibleDimension(), Size(101, 101));
}

TEST_F(MapViewGlTest, TheKnownTileLiesOnTheCameraCellAndARoofHidesTheFloorsAbove)
{
    ground(Camera, Red);
    ground(Position(101, 100, 7), Green);
    // A floor-5 tile away from the camera, drawn three cells right of and below it.
    ground(Position(105, 105, 5), Blue);
    frame();
    EXPECT_EQ(m_map->getMapView()->getCachedFirstVisibleFloor(), 0);
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 255, 0, 0, 255 }));
    EXPECT_EQ(cellPixel(9, 6), (gltest::Rgba{ 0, 255, 0, 255 }));
    EXPECT_EQ(cellPixel(11, 9), (gltest::Rgba{ 0, 0, 255, 255 }));

    ground(Position(100, 100, 6), Green);
    m_map->getMapView()->resetLastCamera();
    frame();
    EXPECT_EQ(m_map->getMapView()->getCachedFirstVisibleFloor(), 7);
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 255, 0, 0, 255 }));
    EXPECT_EQ(cellPixel(7, 5), (gltest::Rgba{ 39, 76, 165, 255 })) << "the roof itself is above the first visible floor";
    EXPECT_EQ(cellPixel(11, 9), (gltest::Rgba{ 39, 76, 165, 255 })) << "and hides the floors above it";
}

TEST_F(MapViewGlTest, ALightOfIntensityThreeLightsItsCellAndTwoNeighbours)
{
    LightView light(Size(-1, -1));
    g_mainDispatcher.poll();
    light.setDark(true);
    light.setGlobalColor(Color::black);
    light.resize(Size(5, 1), S);
    light.addLightSource(Point(S / 2, S / 2), Light{ 3, 215 });
    light.updatePixels();
    const auto& pixels = light.getPixels();
    const int expected[] = { 153, 102, 51, 0, 0 };
    for (int cell = 0; cell < 5; ++cell)
        EXPECT_EQ(pixels[static_cast<size_t>(cell) * 4], expected[cell]) << "cell " << cell;

    // A light recorded before a cell's shade does not reach it; two lights at one point merge.
    light.clearLights();
    light.addLightSource(Point(S / 2, S / 2), Light{ 2, 215 });
    light.addLightSource(Point(S / 2, S / 2), Light{ 5, 215 });
    EXPECT_EQ(light.getLightData().lights.size(), 1u);
    EXPECT_EQ(light.getLightData().lights.front().intensity, 5);
    light.resetShade(Point(S + 1, 0));
    light.updatePixels();
    EXPECT_EQ(light.getPixels()[4], 0);

    // The view's light map: a dark world darkens the map, full daylight switches the pool off.
    g_map.setLight(Light{ 0, 215 });
    EXPECT_TRUE(m_map->isDrawingLights());
    g_map.setLight(Light{ 255, 215 });
    EXPECT_FALSE(m_map->isDrawingLights());
    EXPECT_FALSE(g_drawPool.get(DrawPoolType::LIGHT)->isEnabled());
}

TEST_F(MapViewGlTest, ZoomStepsAndTheWidgetHole)
{
    m_map->setLimitVisibleDimension(false);
    EXPECT_TRUE(m_map->zoomOut());
    EXPECT_EQ(m_map->getZoom(), 13);
    EXPECT_EQ(m_map->getVisibleDimension(), Size(17, 13));
    m_map->setZoom(11);
    EXPECT_TRUE(m_map->zoomIn());
    EXPECT_EQ(m_map->getVisibleDimension(), Size(13, 9));
    m_map->setZoom(4);
    EXPECT_TRUE(m_map->zoomIn());
    EXPECT_EQ(m_map->getZoom(), 3);
    EXPECT_FALSE(m_map->zoomIn());

    m_map->setZoom(11);
    m_map->setRect(Rect(0, 0, 602, 402));
    g_dispatcher.poll();
    EXPECT_EQ(m_map->getMapRect().size(), Size(545, 400));
}

TEST_F(MapViewGlTest, EffectAlphaAppliesToTheEffectsDraw)
{
    ground(Camera, Red);
    auto effect = std::make_shared<Effect>();
    effect->setId(1);
    g_map.addThing(effect, Camera);
    g_client.setEffectAlpha(0.5f);
    frame();
    // The effect's sprite is blue; drawn at half opacity over red.
    const auto pixel = cellPixel(8, 6);
    EXPECT_NEAR(pixel.r, 128, 2);
    EXPECT_NEAR(pixel.b, 128, 2);
}

// The recorded creature-information pool: filled rectangles and their colours, read on the CPU.
TEST_F(MapViewGlTest, InformationBarsAndNpcNameColour)
{
    struct Filled
    {
        Color color;
        int left, right;
    };
    const auto record = [](const CreaturePtr& creature, int flags = MapView::DrawBars) {
        MapPosInfo info;
        info.rect = info.srcRect = Rect(0, 0, 576, 448);
        info.camera = Position(100, 100, 7);
        info.awareRange = AwareRange{ 8, 6, 9, 7 };
        g_drawPool.preDraw(DrawPoolType::MAP, [&] { creature->drawInformation(info, Point(8 * S, 6 * S), flags); }, nullptr,
                           Rect(), Rect());
        // Asked for while the map records, the bars are drawn by the information pool's own recording.
        g_drawPool.select(DrawPoolType::CREATURE_INFORMATION);
        drawDeferredCreatureInformation();
        g_drawPool.resetSelectedPool();
        std::vector<Filled> filled;
        for (const auto& object : g_drawPool.get(DrawPoolType::CREATURE_INFORMATION)->getObjects(DrawOrder::FIRST)) {
            if (!object.coords || object.coords->getVertexCount() == 0)
                continue;
            // Rectangles of one colour share an object, six vertices each.
            const float* v = object.coords->getVertexArray();
            for (int first = 0; first + 6 <= object.coords->getVertexCount(); first += 6) {
                float left = v[2 * first], right = v[2 * first];
                for (int i = first; i < first + 6; ++i) {
                    left = std::min(left, v[2 * i]);
                    right = std::max(right, v[2 * i]);
                }
                filled.push_back({ object.state.color, static_cast<int>(left), static_cast<int>(right) });
            }
        }
        g_drawPool.get(DrawPoolType::CREATURE_INFORMATION)->release();
        g_drawPool.get(DrawPoolType::CREATURE_INFORMATION)->resetState();
        return filled;
    };

    auto monster = std::make_shared<Monster>();
    monster->setPosition(Position(100, 100, 7));
    monster->setHealthPercent(100);
    auto bars = record(monster);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].color, Color::black);
    EXPECT_EQ(bars[0].right - bars[0].left, 31) << "a 31-pixel bar";
    EXPECT_EQ(bars[1].right - bars[1].left, 29) << "a full inside spans 29 pixels";
    monster->setHealthPercent(50);
    bars = record(monster);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[1].right - bars[1].left, 14);

    g_game.enableFeature(Zel::GameNpcNameColour);
    auto npc = std::make_shared<Npc>();
    npc->setPosition(Position(100, 100, 7));
    npc->setHealthPercent(100);
    bars = record(npc);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[1].color, Color(102, 204, 255));

    // The local player's mana bar (a mage's mana shield above it) and a monk's harmony pips.
    const auto widths = [](const std::vector<Filled>& list, const Color& color) {
        std::vector<int> found;
        for (const auto& rect : list)
            if (rect.color == color)
                found.push_back(rect.right - rect.left);
        return found;
    };
    auto player = std::make_shared<LocalPlayer>();
    player->setPosition(Position(100, 100, 7));
    player->setHealthPercent(100);
    player->setMana(50, 100);
    const int protocolVersion = g_game.getProtocolVersion();
    if (protocolVersion == 0)
        g_game.setProtocolVersion(g_game.getClientVersion() ? g_game.getClientVersion() : 760);
    g_game.attachSession(nullptr, player);
    bars = record(player, MapView::DrawBars | MapView::DrawManaBar);
    EXPECT_EQ(widths(bars, Color::black), (std::vector<int>{ 31, 31 }));
    EXPECT_EQ(widths(bars, Color::blue), std::vector<int>{ 14 });
    bars = record(player, MapView::DrawBars);
    EXPECT_EQ(bars.size(), 2u) << "no mana bar without its flag";
    player->setVocation(3);
    player->setManaShield(100, 100);
    player->setMana(0, 0);
    bars = record(player, MapView::DrawBars | MapView::DrawManaBar);
    EXPECT_EQ(widths(bars, Color::darkPink), std::vector<int>{ 29 });
    EXPECT_EQ(widths(bars, Color::blue), std::vector<int>{ 29 }) << "no maximum mana: a full bar";
    player->setVocation(5);
    player->setHarmony(2);
    g_game.enableFeature(Zel::GameHarmonyData);
    bars = record(player, MapView::DrawBars | MapView::DrawHarmony);
    EXPECT_EQ(widths(bars, Color(255, 152, 84)), (std::vector<int>{ 5, 5 }));
    EXPECT_EQ(widths(bars, Color(64, 64, 64)), (std::vector<int>{ 5, 5, 5, 11 })) << "three unlit pips, not serene";
    EXPECT_EQ(widths(bars, Color::black), (std::vector<int>{ 31, 31, 13 }));
    g_game.resetGameStates();
    g_game.setProtocolVersion(protocolVersion);
}

} // namespace
