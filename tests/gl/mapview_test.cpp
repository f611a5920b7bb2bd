// The map view drawn through the map widget's per-pool recording, as the game layer's draw
// hook calls it: geometry, the known tile at the camera, roofs, the light map and zoom.

#include <GL/glew.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "glfixture.h"
#include "app/graphicalapplication.h"
#include "assets/proto/appearances.pb.h"
#include "assets/spriteappearances.h"
#include "assets/thingtype.h"
#include "map/lightview.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "map/uicreature.h"
#include "map/uimap.h"
#include "platform/platformwindow.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/coordsbuffer.h"
#include "render/framebuffer.h"
#include "render/painter.h"
#include "render/pngfixtures.h"
#include "render/shadermanager.h"
#include "render/texturemanager.h"
#include "runtime/clock.h"
#include "runtime/threadpool.h"
#include "session/client.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "support/gamefixture.h"
#include "support/vertexbounds.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"
#include "widgets/uimanager.h"
#include "world/outfit.h"
#include "world/animatedtext.h"
#include "world/statictext.h"

using namespace testsupport;
using namespace testsupport::assets;

namespace {

constexpr int S = 32;
constexpr uint16_t Red = 100, Green = 101, Blue = 102, Wide = 103, Tall = 104, Riser = 105, GreenWide = 106, BlueBorder = 107,
                   RaisedGround = 108, BlueOnTop = 109, Corpse = 110, RedRoof = 111;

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

        // Sprites 1 to 4: red, green, blue and white squares; 5: an outfit colour template whose quadrants
        // are red (top left), green (top right), blue (bottom left) and yellow (bottom right).
        std::vector<std::optional<std::string>> sprites;
        for (const auto& colour : { std::array<uint8_t, 4>{ 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 255, 255, 255, 255 } })
            sprites.emplace_back(encodeSpriteRuns(solid(S * S, colour), S, false));
        std::vector<uint8_t> quadrants(size_t(S) * S * 4);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const std::array<uint8_t, 4> colours[] = { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 255, 255, 0, 255 } };
                const auto& colour = colours[(y < S / 2 ? 0 : 2) + (x < S / 2 ? 0 : 1)];
                std::copy(colour.begin(), colour.end(), quadrants.begin() + (size_t(y) * S + x) * 4);
            }
        sprites.emplace_back(encodeSpriteRuns(quadrants, S, false));
        // 6: the left half green; 7: the right half yellow; 8: a blue 8 x 8 dot in the middle.
        const auto part = [](std::array<uint8_t, 4> colour, const Rect& inked) {
            std::vector<uint8_t> pixels(size_t(S) * S * 4, 0);
            for (int y = 0; y < S; ++y)
                for (int x = 0; x < S; ++x)
                    if (inked.contains(Point(x, y)))
                        std::copy(colour.begin(), colour.end(), pixels.begin() + (size_t(y) * S + x) * 4);
            return encodeSpriteRuns(pixels, S, false);
        };
        sprites.emplace_back(part({ 0, 255, 0, 255 }, Rect(0, 0, S / 2, S)));
        sprites.emplace_back(part({ 255, 255, 0, 255 }, Rect(S / 2, 0, S / 2, S)));
        sprites.emplace_back(part({ 0, 0, 255, 255 }, Rect(12, 12, 8, 8)));
        write("things/Quelra.spr", buildSpr(1, sprites, false));
        ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));

        DatFile file;
        for (uint32_t sprite = 1; sprite <= 3; ++sprite) {
            DatFrameGroup group;
            group.sprites = { sprite };
            file.things[0].push_back(DatThing{ Bytes().u8(0).u16(100), true, { group } });
        }
        // 103: a blue thing two squares wide; 104: two squares tall.
        DatFrameGroup wide;
        wide.width = 2;
        wide.realSize = 64;
        wide.sprites = { 3, 3 };
        file.things[0].push_back(DatThing{ "", true, { wide } });
        DatFrameGroup tall = wide;
        tall.width = 1;
        tall.height = 2;
        file.things[0].push_back(DatThing{ "", true, { tall } });
        // 105: an invisible thing with an elevation of 8.
        DatFrameGroup invisible;
        invisible.sprites = { 0 };
        file.things[0].push_back(DatThing{ Bytes().u8(25).u16(8), true, { invisible } });
        // 106: a green thing two squares wide.
        DatFrameGroup greenWide = wide;
        greenWide.sprites = { 2, 2 };
        file.things[0].push_back(DatThing{ "", true, { greenWide } });
        // 107: a blue ground border; 108: an invisible ground with an elevation of 8; 109: a blue on-top item;
        // 110: a green lying corpse two squares wide and tall.
        DatFrameGroup blueSquare;
        blueSquare.sprites = { 3 };
        file.things[0].push_back(DatThing{ Bytes().u8(1), true, { blueSquare } });
        file.things[0].push_back(DatThing{ Bytes().u8(0).u16(100).u8(25).u16(8), true, { invisible } });
        file.things[0].push_back(DatThing{ Bytes().u8(3), true, { blueSquare } });
        DatFrameGroup corpse = wide;
        corpse.height = 2;
        corpse.sprites = { 2, 2, 2, 2 };
        file.things[0].push_back(DatThing{ Bytes().u8(26), true, { corpse } });
        // 111: a red ground that hides what lies beneath it.
        DatFrameGroup redSquare;
        redSquare.sprites = { 1 };
        file.things[0].push_back(DatThing{ Bytes().u8(0).u16(100).u8(30), true, { redSquare } });
        DatFrameGroup effect;
        effect.sprites = { 3 };
        file.things[2].push_back(DatThing{ "", true, { effect } });
        // Effect 2: blue, with a light of intensity 3 in colour 215.
        file.things[2].push_back(DatThing{ Bytes().u8(21).u16(3).u16(215), true, { effect } });
        // Effect 3: blue, ten phases.
        DatFrameGroup slowEffect = effect;
        slowEffect.phases = 10;
        slowEffect.sprites.assign(10, 3);
        file.things[2].push_back(DatThing{ "", true, { slowEffect } });
        // Missile 1: blue, like effect 1.
        file.things[3].push_back(DatThing{ "", true, { effect } });
        // Outfit 1: a blue body facing any of four directions; outfit 2: white with the colour template.
        DatFrameGroup blue;
        blue.patternX = 4;
        blue.sprites = { 3, 3, 3, 3 };
        file.things[1].push_back(DatThing{ "", true, { blue } });
        DatFrameGroup masked;
        masked.patternX = 4;
        masked.layers = 2;
        masked.sprites = { 4, 5, 4, 5, 4, 5, 4, 5 };
        file.things[1].push_back(DatThing{ "", true, { masked } });
        // Outfit 3: three rows (a blue body, a green left-half addon, a yellow right-half addon);
        // outfit 4: the blue dot.
        DatFrameGroup rows;
        rows.patternX = 4;
        rows.patternY = 3;
        rows.sprites = { 3, 3, 3, 3, 6, 6, 6, 6, 7, 7, 7, 7 };
        file.things[1].push_back(DatThing{ "", true, { rows } });
        DatFrameGroup dot;
        dot.patternX = 4;
        dot.sprites = { 8, 8, 8, 8 };
        file.things[1].push_back(DatThing{ "", true, { dot } });
        // Outfit 5: the blue body displaced by (8, 8).
        file.things[1].push_back(DatThing{ Bytes().u8(24).u16(8).u16(8), true, { blue } });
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
        g_app.setLoadingAsyncTexture(false);
        g_asyncDispatcher.wait();
        m_map.reset();
        g_map.clean();
        g_map.setCentralPosition(Position());
        g_client.setEffectAlpha(1.0f);
        g_client.setOwnSpellEffectAlpha(1.0f);
        g_client.setOtherPlayerSpellEffectAlpha(1.0f);
        g_client.setCreatureSpellEffectAlpha(1.0f);
        g_client.setBossAreaCreatureEffectAlpha(1.0f);
        g_client.setMissileAlpha(1.0f);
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
        m_map->draw(DrawPoolType::FOREGROUND_MAP);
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

// The anti-aliasing mode decides how the map's image is filtered where it is stretched onto the screen: its
// texture is made again with the mode's smoothing, also when the image keeps its size (modes 0 and 1).
TEST_F(MapViewGlTest, AntiAliasingSetsHowTheMapImageIsFilteredAtEverySwitch)
{
    const auto& view = m_map->getMapView();
    const auto target = std::make_shared<FrameBuffer>();
    target->resize({ 8, 1 });
    // The map image's first two texels, red then blue, drawn four times their width: pixel 3 lies between them.
    const auto sampledBetweenTexels = [&target] {
        const auto& framebuffer = g_drawPool.get(DrawPoolType::MAP)->getFrameBuffer();
        framebuffer->bind();
        for (const auto& [x, colour] : { std::pair{ 0, Color::red }, std::pair{ 1, Color::blue } }) {
            CoordsBuffer texel;
            texel.addRect(Rect(x, 0, 1, 1));
            g_painter->setColor(colour);
            g_painter->drawCoords(texel);
        }
        framebuffer->release();
        target->bind();
        g_painter->resetState();
        CoordsBuffer stretched;
        stretched.addRect(Rect(0, 0, 8, 1), Rect(0, 0, 2, 1));
        g_painter->setTexture(framebuffer->getTexture());
        // The map image writes no alpha: its colours are taken as they are.
        g_painter->setCompositionMode(CompositionMode::Replace);
        g_painter->drawCoords(stretched);
        g_painter->resetState();
        const gltest::Rgba pixel = gltest::pixelFromTop(3, 0, 1);
        target->release();
        return pixel;
    };
    struct Step
    {
        Zel::AntialiasingMode mode;
        bool smooth;
    };
    for (const Step& step : { Step{ Zel::AntialiasingEnabled, true }, Step{ Zel::AntialiasingDisabled, false }, Step{ Zel::AntialiasingEnabled, true },
             Step{ Zel::AntialiasingSmoothRetro, true }, Step{ Zel::AntialiasingDisabled, false }, Step{ Zel::AntialiasingEnabled, true } }) {
        view->setAntiAliasingMode(step.mode);
        g_mainDispatcher.poll();
        const gltest::Rgba pixel = sampledBetweenTexels();
        SCOPED_TRACE(fmt::format("mode {}: {},{},{}", int(step.mode), pixel.r, pixel.g, pixel.b));
        if (step.smooth)
            EXPECT_TRUE(pixel.r < 250 && pixel.b > 5) << "blended";
        else
            EXPECT_TRUE(pixel.r == 255 && pixel.g == 0 && pixel.b == 0) << "the nearest texel";
    }
}

TEST_F(MapViewGlTest, ANewViewHasTheDefaultGeometry)
{
    const auto& view = m_map->getMapView();
    EXPECT_EQ(view->getVisibleDimension(), Size(15, 11));
    EXPECT_EQ(view->getDrawDimension(), Size(18, 14));
    EXPECT_EQ(view->getRectDimension(), Rect(0, 0, 576, 448));
    EXPECT_EQ(view->getVirtualCenterOffset(), Point(8, 6));
    EXPECT_EQ(view->getTileSize(), 32);
    // Smooth retro anti-aliasing draws at twice the sprite size.
    view->setAntiAliasingMode(Zel::AntialiasingSmoothRetro);
    EXPECT_EQ(view->getTileSize(), 64);
    EXPECT_EQ(view->getRectDimension(), Rect(0, 0, 1152, 896));
    g_mainDispatcher.poll();
    const auto& framebuffer = g_drawPool.get(DrawPoolType::MAP)->getFrameBuffer();
    ASSERT_TRUE(framebuffer);
    EXPECT_TRUE(framebuffer->isSmooth());
    view->setAntiAliasingMode(Zel::AntialiasingDisabled);
    EXPECT_EQ(view->getTileSize(), 32);
    g_mainDispatcher.poll();
    EXPECT_FALSE(framebuffer->isSmooth()) << "no smoothing without anti-aliasing";

    view->setLimitVisibleDimension(false);
    view->setVisibleDimension(Size(101, 101));
    EXPECT_EQ(view->getTileSize(), 16);
    EXPECT_FALSE(view->isLargeView());
    view->setVisibleDimension(Size(16, 11));
    EXPECT_TRUE(logged("visible dimension must be odd"));
    view->setVisibleDimension(Size(1, 1));
    EXPECT_TRUE(logged("reach max zoom in"));
    EXPECT_EQ(view->getVisibleDimension(), Size(101, 101));

    // The tile scale halves from 101 tiles on, and again for each doubling beyond 201.
    for (const auto& [side, tileSize] : { std::pair{ 99, 32 }, std::pair{ 201, 16 }, std::pair{ 203, 8 } }) {
        view->setVisibleDimension(Size(side, side));
        EXPECT_EQ(view->getTileSize(), tileSize) << side;
    }

    // The drawing range: half the draw area less one, at most the aware range; one more to the
    // east and the south.
    view->setVisibleDimension(Size(9, 7));
    EXPECT_EQ(view->getDrawDimension(), Size(12, 10));
    const AwareRange& range = view->getMapPosInfo().awareRange;
    EXPECT_EQ((std::array<int, 4>{ range.left, range.top, range.right, range.bottom }), (std::array<int, 4>{ 5, 4, 6, 5 }));
    const AwareRange& standing = view->getViewport();
    EXPECT_EQ((std::array<int, 4>{ standing.left, standing.top, standing.right, standing.bottom }), (std::array<int, 4>{ 5, 4, 5, 4 }));

    // A view that follows no creature stays as it is when told to follow none: its camera is not
    // moved to the map's centre.
    const auto fresh = std::make_shared<MapView>();
    fresh->followCreature(nullptr);
    EXPECT_FALSE(fresh->getCameraPosition().isValid());
}

// Floors from the camera floor: above the sea floor every floor down to it; underground two floors
// either way; a locked first floor wins and stretches the last one; a roof counts only over the
// camera square and its four orthogonal neighbours.
TEST_F(MapViewGlTest, VisibleFloorsFollowTheCameraFloorLocksAndRoofs)
{
    const auto& view = m_map->getMapView();
    const auto floors = [&](const Position& camera) {
        m_map->setCameraPosition(camera);
        frame();
        return std::pair{ int(view->calcFirstVisibleFloor(false)), int(view->calcLastVisibleFloor()) };
    };
    EXPECT_EQ(floors(Position(100, 100, 7)), std::pair(0, 7));
    EXPECT_EQ(floors(Position(100, 100, 8)), std::pair(6, 10));
    EXPECT_EQ(floors(Position(100, 100, 9)), std::pair(7, 11));
    EXPECT_EQ(floors(Position(100, 100, 14)), std::pair(12, 15));

    floors(Position(100, 100, 7));
    view->lockFirstVisibleFloor(12);
    EXPECT_EQ(view->calcFirstVisibleFloor(true), 12);
    EXPECT_EQ(view->calcLastVisibleFloor(), 12);
    view->lockFirstVisibleFloor(20);
    EXPECT_EQ(view->calcFirstVisibleFloor(true), 15);

    // A roof over the square diagonally south-west of the camera does not hide the floors above;
    // one over the square west of it does.
    floors(Position(100, 100, 7));
    ground(Position(99, 101, 7), Red);
    ground(Position(99, 101, 6), Green);
    EXPECT_EQ(view->calcFirstVisibleFloor(true), 0);
    ground(Position(99, 100, 7), Red);
    ground(Position(99, 100, 6), Green);
    EXPECT_EQ(view->calcFirstVisibleFloor(true), 7);
}

// The tiles of a floor are collected diagonal by diagonal from the top-left cell of the draw area,
// each diagonal from its lowest row up.
TEST_F(MapViewGlTest, TilesAreCollectedDiagonalByDiagonal)
{
    const Point cells[] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 0, 2 }, { 1, 1 }, { 2, 0 } };
    for (const Point& cell : cells)
        ground(Position(Camera.x - 8 + cell.x, Camera.y - 6 + cell.y, 7), Red);
    frame();
    std::vector<Point> order;
    for (const auto& tile : m_map->getMapView()->getCachedFloorTiles()[7].tiles)
        order.emplace_back(tile->getPosition().x - Camera.x + 8, tile->getPosition().y - Camera.y + 6);
    EXPECT_EQ(order, std::vector<Point>(std::begin(cells), std::end(cells)));

    // The same central position again changes nothing, not even the views; another one asks them to collect anew.
    ASSERT_FALSE(m_map->getMapView()->isVisibleTilesUpdateRequested());
    g_map.setCentralPosition(Camera);
    EXPECT_FALSE(m_map->getMapView()->isVisibleTilesUpdateRequested());
    g_map.setCentralPosition(Position(101, 100, 7));
    EXPECT_TRUE(m_map->getMapView()->isVisibleTilesUpdateRequested());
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

// Keeps every worker of the thread pool busy until released: work queued meanwhile waits for it.
class PoolHold
{
public:
    PoolHold()
        : m_started(static_cast<std::ptrdiff_t>(g_asyncDispatcher.get_thread_count()))
    {
        for (size_t i = 0; i < g_asyncDispatcher.get_thread_count(); ++i)
            g_asyncDispatcher.detach_task([this] {
                m_started.count_down();
                m_release.wait();
            });
        m_started.wait();
    }
    ~PoolHold()
    {
        release();
        g_asyncDispatcher.wait();
    }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_release.count_down();
        }
    }

private:
    std::latch m_started;
    std::latch m_release{ 1 };
    bool m_released{ false };
};

// Drives frames 16 ms of the clock apart until `shown` holds or a second has passed since the textures were
// ready; the milliseconds it took, -1 when it never held.
int64_t framesUntilShown(const std::function<void()>& frame, const std::function<bool()>& shown)
{
    const int64_t ready = g_clock.millis();
    while (!shown() && g_clock.millis() - ready < 1000) {
        g_clock.setMillis(g_clock.millis() + 16);
        frame();
    }
    return shown() ? g_clock.millis() - ready : -1;
}

// Textures built on the thread pool come after the first recordings of the map. Once they are ready the map
// shows them within a second, though nothing else changes: the camera stays, no tile changes.
TEST_F(MapViewGlTest, TheFirstMapShowsOnceTexturesBuiltInTheBackgroundAreReady)
{
    g_app.setLoadingAsyncTexture(true);
    g_sprites.reload();
    ground(Camera, Red);
    ground(Position(101, 100, 7), Green);
    const gltest::Rgba red{ 255, 0, 0, 255 }, green{ 0, 255, 0, 255 };
    const auto step = [this] {
        g_clock.setMillis(g_clock.millis() + 16);
        frame();
    };

    PoolHold hold;
    for (int i = 0; i < 3; ++i)
        step();
    ASSERT_TRUE(g_things.getThingType(Red, ThingCategoryItem)->isLoading());
    EXPECT_NE(cellPixel(8, 6), red) << "drawn before its texture was built";

    hold.release();
    g_asyncDispatcher.wait();
    ASSERT_FALSE(g_things.getThingType(Red, ThingCategoryItem)->isLoading());
    const int64_t took = framesUntilShown([this] { frame(); }, [&] { return cellPixel(8, 6) == red && cellPixel(9, 6) == green; });
    EXPECT_GE(took, 0) << "the map stays without its textures: " << cellPixel(8, 6) << cellPixel(9, 6);
}

// The same with sprite sheets: while another thread decodes the sheet, every build gives up and is asked again;
// once the sheet is free, the next build's textures reach the map within a second.
TEST_F(MapViewGlTest, TheFirstMapShowsOnceASheetBeingDecodedElsewhereIsFree)
{
    namespace pb = vantorel::protobuf::appearances;
    useVersion(1340);
    g_game.setProtocolVersion(1340);
    // Sprite 1 of the sheet is red, sprite 2 green (32 x 32 sprites, twelve to a row).
    std::vector<uint8_t> pixels(size_t(assets::SheetSide) * assets::SheetSide * 4, 0);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < 2 * S; ++x)
            assets::fill(pixels, assets::SheetSide, x, y, x < S ? std::array<uint8_t, 4>{ 255, 0, 0, 255 } : std::array<uint8_t, 4>{ 0, 255, 0, 255 });
    write("assets/sprites-1-144.bmp.lzma", assets::buildSheet(assets::sheetBitmap(pixels)));
    pb::Appearances set;
    for (const uint32_t id : { 100u, 101u }) {
        auto& appearance = *set.add_object();
        appearance.set_id(id);
        auto& info = *appearance.add_frame_group()->mutable_sprite_info();
        info.set_pattern_width(1);
        info.set_pattern_height(1);
        info.set_pattern_depth(1);
        info.set_layers(1);
        info.add_sprite_id(id - 99);
    }
    write("assets/appearances.dat", assets::serialize(set));
    write("assets/catalog-content.json",
          assets::buildCatalog({ { "appearances", "appearances.dat" }, { "sprite", "sprites-1-144.bmp.lzma", 1, 144, 0 } }));
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    g_app.setLoadingAsyncTexture(true);

    bool retry = false;
    const auto sheet = g_spriteAppearances.getSheetBySpriteId(1, retry, false);
    ASSERT_TRUE(sheet);
    sheet->state.store(1);
    ground(Camera, 100);
    ground(Position(101, 100, 7), 101);
    const gltest::Rgba red{ 255, 0, 0, 255 }, green{ 0, 255, 0, 255 };
    for (int i = 0; i < 3; ++i) {
        g_clock.setMillis(g_clock.millis() + 16);
        frame();
        g_asyncDispatcher.wait();
    }
    EXPECT_NE(cellPixel(8, 6), red) << "drawn before its sheet was decoded";
    EXPECT_FALSE(g_things.getThingType(100, ThingCategoryItem)->getTextureData(0)) << "a build that gave up keeps nothing";
    EXPECT_FALSE(logged("Failed to fetch sprite")) << "a busy sheet is no error";

    sheet->state.store(0);
    const int64_t took = framesUntilShown(
        [this] {
            frame();
            g_asyncDispatcher.wait();
        },
        [&] { return cellPixel(8, 6) == red && cellPixel(9, 6) == green; });
    EXPECT_GE(took, 0) << "the map stays without its textures: " << cellPixel(8, 6) << cellPixel(9, 6);
}

// The map widget grows from its top-left corner (a larger window) while nothing on the map changes: the next
// frame shows the map over the whole new rectangle, not the old image in the old one.
TEST_F(MapViewGlTest, AMapWidgetGrowingFromItsCornerShowsTheWholeMapAtOnce)
{
    g_map.setLight(Light{ 255, 215 }); // daylight: no light map darkens the screen
    for (int x = 90; x <= 110; ++x)
        for (int y = 92; y <= 108; ++y)
            ground(Position(x, y, 7), Red);
    // The two sizes keep the view's 15 : 11 proportions, so the map's place in its framebuffer stays.
    m_map->setRect(Rect(0, 0, 32, 24));
    g_dispatcher.poll();
    // The first frames upload the textures and copy them into the atlas, which changes what is recorded; then
    // the map is steady and publishes nothing new.
    const DrawPool* pool = g_drawPool.get(DrawPoolType::MAP);
    uint64_t taken = 0;
    for (int i = 0; i < 5 && (i < 2 || pool->getTakenFrames() != taken); ++i) {
        taken = pool->getTakenFrames();
        frame();
    }
    ASSERT_EQ(pool->getTakenFrames(), taken) << "the map never settles";
    ASSERT_EQ(m_map->getMapViewRect(), Rect(1, 1, 30, 22));
    const auto screen = [](int x, int y) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gltest::Rgba pixel = gltest::pixelFromTop(x, y, gltest::WINDOW_HEIGHT);
        pixel.a = 255;
        return pixel;
    };
    const gltest::Rgba red{ 255, 0, 0, 255 };
    ASSERT_EQ(screen(10, 10), red);
    ASSERT_NE(screen(40, 30), red);

    m_map->setRect(Rect(0, 0, 47, 35));
    g_dispatcher.poll();
    g_clock.setMillis(g_clock.millis() + 16);
    frame();
    ASSERT_EQ(m_map->getMapViewRect(), Rect(1, 1, 45, 33));
    EXPECT_EQ(screen(10, 10), red);
    EXPECT_EQ(screen(40, 30), red) << "the map is still drawn into its old rectangle";
}

// With fading floors (500 ms), stepping under a roof fades the floors above out; stepping out fades them
// back in; a jump of three squares shows them at once. A fade of 0 ends the floor loop.
TEST_F(MapViewGlTest, FloorsAboveARoofFadeOutAndInWhileJumpsShowThemAtOnce)
{
    const Position roof(100, 100, 6), outside(98, 100, 7), under(99, 100, 7), far(96, 100, 7);
    for (const Position& p : { outside, under, far, Camera })
        ground(p, Red);
    ground(Position(99, 99, 7), Blue); // under the roof as seen from `under` and from `outside`
    ground(roof, Green);
    m_map->setFloorViewMode(1);
    const auto& view = m_map->getMapView();
    const auto at = [this](const Position& camera, int64_t millis) {
        m_map->setCameraPosition(camera);
        g_clock.setMillis(millis);
        frame();
    };
    // The roof's cell: it lies one floor up, one column left of and one row above its own square.
    const auto roofCell = [&](const Position& camera) {
        return cellPixel(roof.x - camera.x + 8 - 1, roof.y - camera.y + 6 - 1);
    };
    const gltest::Rgba green{ 0, 255, 0, 255 }, blue{ 0, 0, 255, 255 };

    at(outside, 1'000'000);
    EXPECT_EQ(view->getCachedFirstVisibleFloor(), 0);
    EXPECT_EQ(roofCell(outside), green);

    at(under, 1'000'000);
    EXPECT_EQ(view->getCachedFirstVisibleFloor(), 7);
    EXPECT_EQ(view->getFadeState(), 2);
    EXPECT_EQ(roofCell(under), green) << "the roof is still fully shown as the step begins";
    at(under, 1'000'002);
    EXPECT_EQ(roofCell(under), green) << "a fade above 0.99 draws without opacity";
    at(under, 1'000'250);
    EXPECT_NEAR(roofCell(under).g, 128, 3) << "half faded";
    EXPECT_NEAR(roofCell(under).b, 128, 3);
    at(under, 1'000'500);
    EXPECT_EQ(roofCell(under), blue) << "faded out: the floor loop ends below the roof";

    at(outside, 1'001'000);
    EXPECT_EQ(view->getFadeState(), 1);
    EXPECT_EQ(roofCell(outside), blue) << "fading in from nothing";
    at(outside, 1'001'250);
    EXPECT_NEAR(roofCell(outside).g, 128, 3);
    at(outside, 1'001'500);
    EXPECT_EQ(roofCell(outside), green);

    at(under, 1'002'000);
    at(under, 1'002'500);
    EXPECT_EQ(roofCell(under), blue);
    at(far, 1'002'500);
    EXPECT_EQ(view->getFadeState(), 0);
    EXPECT_EQ(roofCell(far), green) << "a jump of three squares shows the floors above at once";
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
    light.addLightSource(Point(S / 2, S / 2), Light{ 2, 215 });
    EXPECT_EQ(light.getLightData().lights.size(), 1u);
    EXPECT_EQ(light.getLightData().lights.front().intensity, 5) << "the larger intensity stays";
    light.resetShade(Point(S + 1, 0));
    light.updatePixels();
    EXPECT_EQ(light.getPixels()[4], 0);

    // Colour 216 is no colour; the ambient light is the floor of every channel; a bright world takes none.
    light.clearLights();
    light.setGlobalColor(Color(102, 51, 0));
    light.addLightSource(Point(S / 2, S / 2), Light{ 3, 216 });
    light.addLightSource(Point(S / 2, S / 2), Light{ 3, 215 });
    light.updatePixels();
    const int lit[][3] = { { 153, 153, 153 }, { 102, 102, 102 }, { 102, 51, 51 }, { 102, 51, 0 } };
    for (int cell = 0; cell < 4; ++cell)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(light.getPixels()[static_cast<size_t>(cell) * 4 + channel], lit[cell][channel]) << "cell " << cell << " channel " << channel;
    // Strength is capped at full; a light too weak to give a hundredth of it adds nothing.
    light.clearLights();
    light.setGlobalColor(Color::black);
    light.addLightSource(Point(S / 2, S / 2), Light{ 6, 215 });
    light.updatePixels();
    EXPECT_EQ(light.getPixels()[0], 255) << "intensity 6 at its own cell";
    light.clearLights();
    light.addLightSource(Point(4 * S + S / 2 - 1, S / 2), Light{ 1, 215 });
    light.updatePixels();
    EXPECT_GT(light.getPixels()[16], 0);
    EXPECT_EQ(light.getPixels()[12], 0) << "strength 0.2 / S at one pixel short of a tile away";

    // Shade marks find their cell row by row.
    light.resize(Size(3, 2), S);
    light.clearLights();
    light.addLightSource(Point(S / 2, S / 2), Light{ 3, 215 });
    light.resetShade(Point(S + 1, S + 1));
    light.updatePixels();
    EXPECT_GT(light.getPixels()[3 * 4], 0) << "cell (0, 1)";
    EXPECT_EQ(light.getPixels()[4 * 4], 0) << "cell (1, 1)";
    light.resize(Size(5, 1), S);

    light.clearLights();
    light.setDark(false);
    light.addLightSource(Point(S / 2, S / 2), Light{ 3, 215 });
    EXPECT_TRUE(light.getLightData().lights.empty());

    // The view's light map: a dark world darkens the map, full daylight switches the pool off.
    g_map.setLight(Light{ 0, 215 });
    EXPECT_TRUE(m_map->isDrawingLights());
    g_map.setLight(Light{ 249, 215 });
    EXPECT_TRUE(m_map->isDrawingLights());
    g_map.setLight(Light{ 250, 215 });
    EXPECT_FALSE(m_map->isDrawingLights());
    g_map.setLight(Light{ 255, 215 });
    EXPECT_FALSE(m_map->isDrawingLights());
    EXPECT_FALSE(g_drawPool.get(DrawPoolType::LIGHT)->isEnabled());
    // Below the sea floor the world light does not reach: only the minimum ambient light.
    m_map->setCameraPosition(Position(100, 100, 8));
    m_map->getMapView()->updateLight();
    EXPECT_TRUE(m_map->isDrawingLights());
    m_map->setCameraPosition(Camera);
    m_map->getMapView()->updateLight();
    EXPECT_FALSE(m_map->isDrawingLights());
}

// The local player always lights its own square in the dark, even without a light of its own, but
// not where the world is bright; other creatures without a light add none.
TEST_F(MapViewGlTest, TheLocalPlayerLightsItsSquareInTheDark)
{
    auto player = std::make_shared<LocalPlayer>();
    player->setId(1);
    g_map.addThing(player, Camera);
    auto other = std::make_shared<Creature>();
    other->setId(2);
    g_map.addThing(other, Position(101, 100, 7));
    g_mainDispatcher.poll();

    // The lights one drawLight call adds, each as (x, y, intensity, colour).
    const auto lightsOf = [](const CreaturePtr& creature, const Point& dest) {
        LightView view(Size(-1, -1));
        view.setDark(true);
        creature->drawLight(dest, &view);
        std::vector<std::array<int, 4>> lights;
        for (const auto& light : view.getLightData().lights)
            lights.push_back({ light.pos.x, light.pos.y, light.intensity, light.color });
        return lights;
    };
    using Lights = std::vector<std::array<int, 4>>;
    g_map.setLight(Light{ 63, 215 });
    EXPECT_EQ(lightsOf(player, Point(64, 32)), (Lights{ { 80, 48, 2, 215 } })) << "a world light below 64 is dark";
    EXPECT_TRUE(lightsOf(other, Point(64, 32)).empty());
    player->setLight(Light{ 3, 220 });
    EXPECT_EQ(lightsOf(player, Point(64, 32)), (Lights{ { 80, 48, 3, 215 } })) << "no palette colour becomes 215";
    other->setLight(Light{ 3, 220 });
    EXPECT_EQ(lightsOf(other, Point(64, 32)), (Lights{ { 80, 48, 3, 220 } })) << "only the local player's colour is kept in the palette";

    player->setLight(Light{});
    g_map.setLight(Light{ 64, 215 });
    EXPECT_TRUE(lightsOf(player, Point(64, 32)).empty()) << "a bright world above the sea floor";
    g_map.removeThing(player);
    g_map.addThing(player, Position(100, 100, 8));
    EXPECT_EQ(lightsOf(player, Point(64, 32)), (Lights{ { 80, 48, 2, 215 } })) << "below the sea floor";
    g_map.setLight(Light{});
}

// The light pass scales a creature's light offset with the squares: the light lies on the centre of
// its square whether the view is zoomed out, at sprite size or zoomed in.
TEST_F(MapViewGlTest, ACreaturesLightLiesOnItsSquaresCentreAtEveryZoom)
{
    auto creature = std::make_shared<Creature>();
    creature->setId(2);
    creature->setLight(Light{ 3, 215 });
    g_map.addThing(creature, Position(101, 100, 7));
    for (const int tile : { S / 2, S, S * 3 / 2 }) {
        LightView view(Size(-1, -1));
        g_mainDispatcher.poll();
        view.setDark(true);
        view.resize(Size(5, 5), static_cast<uint16_t>(tile));
        g_drawPool.preDraw(DrawPoolType::LIGHT, [&] { creature->drawLight(Point(tile, tile), &view); }, nullptr, Rect(), Rect());
        const auto& lights = view.getLightData().lights;
        ASSERT_EQ(lights.size(), 1u) << tile;
        EXPECT_EQ(lights.front().pos, Point(tile + tile / 2, tile + tile / 2)) << "squares of " << tile;
    }
    g_drawPool.get(DrawPoolType::LIGHT)->setScaleFactor(1.0f);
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
    m_map->setZoom(5);
    EXPECT_TRUE(m_map->zoomIn());
    EXPECT_EQ(m_map->getZoom(), 3) << "two steps reach the limit";
    m_map->setZoom(4);
    EXPECT_TRUE(m_map->zoomIn());
    EXPECT_EQ(m_map->getZoom(), 3);
    EXPECT_FALSE(m_map->zoomIn());
    m_map->setMaxZoomOut(21);
    m_map->setZoom(19);
    EXPECT_TRUE(m_map->zoomOut());
    EXPECT_EQ(m_map->getZoom(), 21) << "two steps reach the limit";
    m_map->setZoom(20);
    EXPECT_TRUE(m_map->zoomOut());
    EXPECT_EQ(m_map->getZoom(), 21);
    EXPECT_FALSE(m_map->zoomOut());
    m_map->setMaxZoomOut(513);

    // The map keeps 15 : 11 inside the frame, as high as fits or as wide as fits, centred.
    m_map->setZoom(11);
    m_map->setRect(Rect(0, 0, 602, 402));
    g_dispatcher.poll();
    EXPECT_EQ(m_map->getMapRect(), Rect(28, 1, 545, 400));
    m_map->setRect(Rect(0, 0, 302, 1002));
    g_dispatcher.poll();
    EXPECT_EQ(m_map->getMapRect(), Rect(1, 391, 300, 220));
}

// In range are the squares of the camera's floor from 7 left to 6 right and from 5 up to 4 down
// (the standing drawing range of a 15 x 11 view is 8 and 6 to each side).
// The widget's own drawing frames the map in black and cuts a fully transparent hole over it, through which
// the map pool below shows; its background stays around the frame.
TEST_F(MapViewGlTest, TheWidgetFramesTheMapAndCutsAHoleOverIt)
{
    DrawPool* foreground = g_drawPool.get(DrawPoolType::FOREGROUND);
    foreground->setFramebuffer(Size(gltest::WINDOW_WIDTH, gltest::WINDOW_HEIGHT));
    const auto widget = std::make_shared<UIMap>();
    widget->setRect(Rect(2, 2, 60, 44));
    widget->setBackgroundColor(Color::red);
    widget->setPadding(4);
    g_dispatcher.poll();
    const Rect map = widget->getMapRect();
    ASSERT_GE(map.left(), 4);
    ASSERT_GE(map.top(), 4);
    g_drawPool.preDraw(DrawPoolType::FOREGROUND, [&] { widget->drawSelf(DrawPoolType::FOREGROUND); }, nullptr, Rect(), Rect());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_painter->refreshState();
    g_drawPool.draw();

    const auto pixel = [&](int x, int y) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, foreground->getFrameBuffer()->getFramebufferId());
        const auto pixels = gltest::readPixels(x, gltest::WINDOW_HEIGHT - 1 - y, 1, 1);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return gltest::Rgba{ pixels[0], pixels[1], pixels[2], pixels[3] };
    };
    const gltest::Rgba red{ 255, 0, 0, 255 }, black{ 0, 0, 0, 255 }, hole{ 0, 0, 0, 0 };
    const int midX = (map.left() + map.right()) / 2, midY = (map.top() + map.bottom()) / 2;
    EXPECT_EQ(pixel(map.left() - 2, midY), red) << "the background outside the frame";
    EXPECT_EQ(pixel(map.left() - 1, midY), black) << "the frame, one pixel wide";
    EXPECT_EQ(pixel(map.right() + 1, midY), black);
    EXPECT_EQ(pixel(midX, map.top() - 1), black);
    EXPECT_EQ(pixel(midX, map.bottom() + 1), black);
    EXPECT_EQ(pixel(map.right() + 2, midY), red);
    for (const Point& p : { map.topLeft(), map.bottomRight(), Point(midX, midY) })
        EXPECT_EQ(pixel(p.x, p.y), hole) << "inside the map at " << p.x << ", " << p.y;
}

// The drawing range of the 15 x 11 view is 8 and 6 squares to the west and north, 9 and 7 to the east and
// south; less its edges it is the visible area: x 93 to 107, y 95 to 105.
TEST_F(MapViewGlTest, TheMapWidgetsRangeIsTheDrawingRangeLessItsEdges)
{
    frame();
    const std::pair<Position, bool> cases[] = {
        { { 93, 100, 7 }, true },  { { 92, 100, 7 }, false }, { { 107, 100, 7 }, true }, { { 108, 100, 7 }, false },
        { { 100, 95, 7 }, true },  { { 100, 94, 7 }, false }, { { 100, 105, 7 }, true }, { { 100, 106, 7 }, false },
        { { 107, 105, 7 }, true }, { { 100, 100, 6 }, false },
    };
    for (const auto& [position, inRange] : cases)
        EXPECT_EQ(m_map->isInRange(position), inRange) << position.x << ", " << position.y << ", " << int(position.z);
}

// Holding Shift, the hovered square is the top tile seen from above (a floor-6 square covering the
// hovered one); released, the square itself. The keys go through the window.
TEST_F(MapViewGlTest, ShiftHoversTheTopTile)
{
    const Position hovered(104, 104, 7), above(105, 105, 6);
    ground(hovered, Red);
    ground(above, Green);
    frame();
    const auto& view = m_map->getMapView();
    view->setDrawHighlightTarget(true);
    view->setMousePosition(hovered);
    view->onMouseMove(hovered);
    ASSERT_TRUE(view->getHighlightTile());
    EXPECT_EQ(view->getHighlightTile()->getPosition(), hovered);

    g_window.processKeyDown(Fw::KeyShift);
    g_dispatcher.poll();
    ASSERT_TRUE(view->getHighlightTile());
    EXPECT_EQ(view->getHighlightTile()->getPosition(), above);

    g_window.processKeyDown(Fw::KeyA);
    g_window.processKeyUp(Fw::KeyA);
    g_dispatcher.poll();
    EXPECT_EQ(view->getHighlightTile()->getPosition(), above) << "other keys while Shift is held";

    g_window.processKeyUp(Fw::KeyShift);
    g_dispatcher.poll();
    ASSERT_TRUE(view->getHighlightTile());
    EXPECT_EQ(view->getHighlightTile()->getPosition(), hovered);

    // The window's mouse (at its corner) has left the map: the next frame drops the highlight.
    ASSERT_FALSE(m_map->getMapViewRect().contains(g_window.getMousePosition()));
    frame();
    EXPECT_FALSE(view->getHighlightTile());
    EXPECT_FALSE(view->getMousePosition().isValid());
}

// While a predicted step is pending (the walk itself already drawn out), the local player stands on the
// square it stepped to and no longer on the one the server last put it on.
TEST_F(MapViewGlTest, TheLocalPlayerIsDrawnWhereItsPendingStepLeads)
{
    ground(Camera, Green);
    ground(Position(101, 100, 7), Green);
    auto player = std::make_shared<LocalPlayer>();
    player->setId(1);
    player->setHealthPercent(100);
    Outfit outfit;
    outfit.setId(1);
    player->setOutfit(outfit, false);
    const int protocolVersion = g_game.getProtocolVersion();
    g_game.setProtocolVersion(860);
    g_game.attachSession(nullptr, player);
    g_map.addThing(player, Camera);
    frame();
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 0, 0, 255, 255 }));

    player->preWalk(Zel::East); // speed 0: the step is drawn out at once
    ASSERT_FALSE(player->isWalking());
    ASSERT_EQ(player->getServerPosition(), Camera);
    frame();
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 0, 255, 0, 255 })) << "not on its server square";
    EXPECT_EQ(cellPixel(9, 6), (gltest::Rgba{ 0, 0, 255, 255 })) << "on the square of its pending step";

    g_game.resetGameStates();
    g_game.setProtocolVersion(protocolVersion);
}

// The colour template's red part takes the body colour, green the legs, blue the feet and yellow the
// head, each multiplied over the outfit's own pixels.
TEST_F(MapViewGlTest, OutfitColoursFollowTheTemplateColours)
{
    ground(Camera, Red);
    auto creature = std::make_shared<Monster>();
    creature->setId(3);
    creature->setHealthPercent(100);
    Outfit outfit;
    outfit.setId(2);
    outfit.setHead(94);
    outfit.setBody(19);
    outfit.setLegs(114);
    outfit.setFeet(3);
    creature->setOutfit(outfit, false);
    g_map.addThing(creature, Camera);
    frame();

    const auto rgba = [](const Color& color) {
        return gltest::Rgba{ static_cast<uint8_t>(color.r()), static_cast<uint8_t>(color.g()), static_cast<uint8_t>(color.b()), 255 };
    };
    const auto quadrant = [](int column, int row) {
        gltest::Rgba pixel = mapPixel(8 * S + column * S / 2 + S / 4, 6 * S + row * S / 2 + S / 4);
        pixel.a = 255;
        return pixel;
    };
    EXPECT_EQ(quadrant(0, 0), rgba(Outfit::getColor(19))) << "red: body";
    EXPECT_EQ(quadrant(1, 0), rgba(Outfit::getColor(114))) << "green: legs";
    EXPECT_EQ(quadrant(0, 1), rgba(Outfit::getColor(3))) << "blue: feet";
    EXPECT_EQ(quadrant(1, 1), rgba(Outfit::getColor(94))) << "yellow: head";
}

// The view keeps one column right of and one row below the visible squares (draw-area column 16 and
// row 12 here; visible are 1..15 and 1..11). Squares there are drawn only for what reaches into view:
// a thing two squares wide on the column, two squares tall on the row.
TEST_F(MapViewGlTest, EdgeSquaresAreDrawnOnlyForThingsThatReachIntoView)
{
    const gltest::Rgba red{ 255, 0, 0, 255 }, blue{ 0, 0, 255, 255 };
    for (const auto& position : { Position(107, 100, 7), Position(108, 100, 7), Position(100, 105, 7), Position(100, 106, 7),
                                  Position(108, 102, 7), Position(102, 106, 7) })
        ground(position, Red);
    g_map.addThing(Item::create(Wide), Position(108, 100, 7));
    g_map.addThing(Item::create(Tall), Position(100, 106, 7));
    frame();
    EXPECT_EQ(cellPixel(15, 6), blue) << "the wide thing's left half, in view";
    EXPECT_EQ(cellPixel(16, 6), blue) << "its own square is drawn with it";
    EXPECT_EQ(cellPixel(8, 11), blue) << "the tall thing's upper half, in view";
    EXPECT_EQ(cellPixel(8, 12), blue);
    EXPECT_NE(cellPixel(16, 8), red) << "a square on the edge column with a ground only is not drawn";
    EXPECT_NE(cellPixel(10, 12), red) << "nor one on the edge row";
}

// Always-transparent floors: the floors above the roof are drawn over the camera's floor, at opacity 0.16
// within two squares of the camera seen on their floor, at 0.7 farther out.
TEST_F(MapViewGlTest, FloorsAboveTheRoofAreSeeThroughNearTheCamera)
{
    for (int x = 95; x <= 110; ++x)
        for (int y = 95; y <= 106; ++y)
            ground(Position(x, y, 7), Red);
    // The camera seen on floor 6 is (101, 101): (103, 103) lies two squares off, (104, 101) three.
    const Position roof(100, 100, 6), near(103, 103, 6), far(104, 101, 6);
    for (const Position& p : { roof, near, far })
        ground(p, Green);
    m_map->setFloorViewMode(4);
    frame();
    ASSERT_EQ(m_map->getMapView()->getCachedFirstVisibleFloor(), 7);
    const auto cell = [](const Position& p) { return cellPixel(p.x - 100 + 8 - 1, p.y - 100 + 6 - 1); };
    // Green at opacity a over red: (255 (1 - a), 255 a, 0).
    const std::pair<Position, int> cases[] = { { roof, 41 }, { near, 41 }, { far, 179 } };
    for (const auto& [p, g] : cases) {
        EXPECT_NEAR(cell(p).g, g, 3) << p.x << ", " << p.y;
        EXPECT_NEAR(cell(p).r, 255 - g, 3) << p.x << ", " << p.y;
    }
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 255, 0, 0, 255 })) << "the camera's floor at full opacity";
}

// A shadow floor intensity darkens what lies below the camera's floor: a black rectangle at that
// opacity after the floor just below, over its things too; the camera's floor stays bright.
TEST_F(MapViewGlTest, TheFloorBelowTheCameraLiesInShadow)
{
    const Position camera(100, 100, 8);
    ground(camera, Red);
    g_map.addThing(Item::create(Tall), Position(103, 102, 9)); // not a ground: drawn after the grounds
    m_map->setCameraPosition(camera);
    m_map->setShadowFloorIntensity(0.5f);
    frame();
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 255, 0, 0, 255 }));
    EXPECT_NEAR(cellPixel(12, 9).b, 128, 3) << "the thing one floor down, under the shadow";
    m_map->setShadowFloorIntensity(0.0f);
    frame();
    EXPECT_EQ(cellPixel(12, 9).b, 255);
}

// Of two squares on one diagonal the lower one is drawn first, unless a creature walks on its up-right
// neighbour: then the neighbour is drawn first and the lower square over it. Here a blue thing two
// squares tall (on 100, 101) and a green one two squares wide (on 101, 100) meet on the camera's square.
TEST_F(MapViewGlTest, ACreatureWalkingUpRightHoldsBackTheSquareBelowIt)
{
    const Position lower(100, 101, 7), upRight(101, 100, 7), aside(97, 97, 7);
    g_map.addThing(Item::create(Tall), lower);
    g_map.addThing(Item::create(GreenWide), upRight);
    auto walker = std::make_shared<Monster>();
    walker->setId(60);
    Outfit outfit;
    outfit.setId(4); // a small dot in the middle of its square
    walker->setOutfit(outfit, false);
    g_map.addThing(walker, aside);
    frame();
    ASSERT_EQ(cellPixel(5, 3), (gltest::Rgba{ 0, 0, 255, 255 })) << "the walker stands aside";
    g_map.removeThing(walker);
    frame();
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 0, 255, 0, 255 }));

    walker->setPosition(upRight);
    g_map.getTile(upRight)->addWalkingCreature(walker);
    frame();
    EXPECT_EQ(cellPixel(9, 6), (gltest::Rgba{ 0, 0, 255, 255 })) << "the walker";
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 0, 0, 255, 255 })) << "the lower square drawn last";
    g_map.getTile(upRight)->removeWalkingCreature(walker);
}

constexpr const char* MAP_FRAGMENT = R"glsl(
varying mediump vec2 v_TexCoord;
uniform sampler2D u_Tex0;
void main()
{
    gl_FragColor = texture2D(u_Tex0, v_TexCoord);
}
)glsl";

// The map shader: the active program asked again changes nothing; with a fade-out the old program stays
// until its time has run out, then the next one takes over; without one the new program replaces it at once.
TEST_F(MapViewGlTest, MapShadersSwitchAfterTheOldOneFadedOut)
{
    for (const char* name : { "first", "second" }) {
        g_shaders.createFragmentShaderFromCode(name, MAP_FRAGMENT);
        g_mainDispatcher.poll();
        g_shaders.setupMapShader(name);
    }
    const auto first = g_shaders.getShader("first"), second = g_shaders.getShader("second");
    ASSERT_TRUE(first && second);
    ground(Camera, Red);
    const auto& view = m_map->getMapView();
    const auto set = [&](const char* name, float fadeIn, float fadeOut) {
        view->setShader(name, fadeIn, fadeOut);
        g_mainDispatcher.poll();
    };

    set("first", 0, 0);
    EXPECT_EQ(view->getShader(), first);
    EXPECT_FALSE(view->isSwitchingShader());
    set("first", 0, 2);
    EXPECT_FALSE(view->isSwitchingShader()) << "the active program again";

    set("second", 0, 0.5f);
    EXPECT_EQ(view->getShader(), first);
    EXPECT_EQ(view->getNextShader(), second);
    EXPECT_TRUE(view->isSwitchingShader());
    g_clock.setMillis(g_clock.millis() + 400);
    frame();
    EXPECT_EQ(view->getShader(), first) << "0.4 of 0.5 seconds faded out";
    g_clock.setMillis(g_clock.millis() + 200);
    frame();
    EXPECT_EQ(view->getShader(), second);
    EXPECT_FALSE(view->getNextShader());
    EXPECT_FALSE(view->isSwitchingShader());

    set("first", 0, 0);
    EXPECT_EQ(view->getShader(), first) << "no fade-out: at once";
    EXPECT_FALSE(view->isSwitchingShader());

    // The shown program asked for again while it fades out towards another: the last request wins.
    set("second", 0, 0.5f);
    set("first", 0, 0.5f);
    g_clock.setMillis(g_clock.millis() + 600);
    frame();
    EXPECT_EQ(view->getShader(), first);
    EXPECT_FALSE(view->isSwitchingShader());
}

// The map shader learns where the map image lies: the centre of the shown part of the draw area, the camera
// in the world and how far the camera went since the shader was set, in fractions of the draw area, and the
// zoom. The 15 x 11 view draws 18 x 14 squares of 32 pixels (576 x 448) and shows 480 x 352 of them from
// (32, 32); the camera's square lies at (8, 6) of the draw area.
TEST_F(MapViewGlTest, TheMapShaderIsToldWhereTheMapLies)
{
    g_shaders.createFragmentShaderFromCode("where", R"glsl(
varying mediump vec2 v_TexCoord;
uniform sampler2D u_Tex0;
uniform vec2 u_MapCenterCoord;
uniform vec2 u_MapGlobalCoord;
uniform vec2 u_WalkOffset;
uniform float u_MapZoom;
void main()
{
    gl_FragColor = texture2D(u_Tex0, v_TexCoord);
    if (u_MapZoom < -1000.0)
        gl_FragColor = vec4(u_MapCenterCoord, u_MapGlobalCoord.x + u_WalkOffset.x, u_MapGlobalCoord.y + u_WalkOffset.y);
}
)glsl");
    g_mainDispatcher.poll();
    g_shaders.setupMapShader("where");
    const auto shader = g_shaders.getShader("where");
    ASSERT_TRUE(shader);
    const auto uniform = [&](int slot) {
        std::array<float, 2> value{ -99, -99 };
        const int location = shader->getUniformLocation(slot);
        EXPECT_GE(location, 0) << slot;
        glGetUniformfv(shader->getProgramId(), location, value.data());
        return value;
    };
    ground(Camera, Red);
    const auto& view = m_map->getMapView();
    view->setShader("where", 0, 0);
    g_mainDispatcher.poll();
    // The camera moves one square east and two north after the shader was set.
    const Position moved = Camera.translated(1, -2);
    ground(moved, Red);
    m_map->setCameraPosition(moved);
    frame();
    ASSERT_EQ(view->getShader(), shader);

    // The shown part's centre ((32 + 511) / 2, (32 + 383) / 2) = (271, 207), the vertical measured from below.
    const auto centre = uniform(ShaderManager::MAP_CENTER_COORD_UNIFORM);
    EXPECT_FLOAT_EQ(centre[0], 271.0f / 576);
    EXPECT_FLOAT_EQ(centre[1], 1 - 207.0f / 448);
    // (101 - 18 / 2) x 32 = 2944 and (14 / 2 - 98) x 32 = -2912, both over the height.
    const auto global = uniform(ShaderManager::MAP_GLOBAL_COORD_UNIFORM);
    EXPECT_FLOAT_EQ(global[0], 2944.0f / 448);
    EXPECT_FLOAT_EQ(global[1], -2912.0f / 448);
    // (8 + 101 - 100) x 32 over the width; (100 - 6 - 98) x 32 over the height.
    const auto walk = uniform(ShaderManager::MAP_WALK_OFFSET_UNIFORM);
    EXPECT_FLOAT_EQ(walk[0], 288.0f / 576);
    EXPECT_FLOAT_EQ(walk[1], -128.0f / 448);
    float zoom = -99;
    glGetUniformfv(shader->getProgramId(), shader->getUniformLocation(ShaderManager::MAP_ZOOM_UNIFORM), &zoom);
    EXPECT_FLOAT_EQ(zoom, 1.0f) << "32-pixel squares of 32-pixel sprites";
}

// Of the common items of a square the topmost is drawn last; an effect drawn on top lies over the things
// of squares drawn after its own. The wide green item of the square to the right reaches over the camera's.
// Under a shader that needs a frame buffer a thing is drawn centred into a square of its squares' count (at
// least two) times the sprite size, and that square is laid back so the thing lands where it would without one.
TEST_F(MapViewGlTest, ThingsUnderAFrameBufferShaderGoThroughACentredSquare)
{
    g_shaders.createFragmentShaderFromCode("through", MAP_FRAGMENT, true);
    g_mainDispatcher.poll();
    const auto through = g_shaders.getShader("through");
    ASSERT_TRUE(through && through->useFramebuffer());
    g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(Size(gltest::WINDOW_WIDTH, gltest::WINDOW_HEIGHT));
    const auto record = [&](uint16_t id, bool shader, float scale = 1.f) {
        const auto& type = g_things.getThingType(id, ThingCategoryItem);
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND,
            [&] {
                if (shader)
                    g_drawPool.getCurrentPool()->setShaderProgram(through);
                g_drawPool.getCurrentPool()->setScaleFactor(scale);
                type->draw(Point(16, 8), 0, 0, 0, 0, 0, Color::white, true, nullptr);
                g_drawPool.getCurrentPool()->setScaleFactor(1.f);
                g_drawPool.getCurrentPool()->resetShaderProgram();
            },
            nullptr, Rect(0, 0, gltest::WINDOW_WIDTH, gltest::WINDOW_HEIGHT), Rect(), Color::alpha);
    };
    const auto drawnRects = [&](uint16_t id, bool shader, float scale) {
        record(id, shader, scale);
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND);
        pool->takeFrame();
        std::vector<Rect> rects;
        for (const auto& object : pool->getDrawingObjects())
            if (object.coords && !object.coords->isEmpty())
                rects.push_back(testsupport::vertexBounds(object.coords->getVertices()));
        return rects;
    };
    struct Case
    {
        uint16_t id;
        bool shader;
        float scale;
        Rect inner;
    };
    // One square: a 64-pixel frame buffer (128 at scale 2); two by two: 128 pixels.
    for (const Case& c : { Case{ Blue, false, 1.f, Rect(16, 8, 32, 32) }, Case{ Blue, true, 1.f, Rect(16, 16, 32, 32) },
                           Case{ Blue, true, 2.f, Rect(32, 32, 64, 64) }, Case{ Corpse, true, 1.f, Rect(32, 32, 64, 64) } }) {
        const auto rects = drawnRects(c.id, c.shader, c.scale);
        ASSERT_FALSE(rects.empty()) << c.id;
        EXPECT_EQ(rects.front(), c.inner) << c.id << " " << c.shader << " " << c.scale;
    }

    g_clock.setMillis(g_clock.millis() + 1000);
    record(Blue, true);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    g_painter->refreshState();
    g_drawPool.draw();
    const auto screen = [](int x, int y) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        gltest::Rgba pixel = gltest::pixelFromTop(x, y, gltest::WINDOW_HEIGHT);
        pixel.a = 255;
        return pixel;
    };
    const gltest::Rgba blue{ 0, 0, 255, 255 }, black{ 0, 0, 0, 255 };
    EXPECT_EQ(screen(17, 9), blue) << "the thing's own place";
    EXPECT_EQ(screen(46, 38), blue);
    EXPECT_EQ(screen(12, 20), black);
    EXPECT_EQ(screen(52, 20), black);
}

TEST_F(MapViewGlTest, TheTopmostCommonItemAndEffectsOnTopAreDrawnLast)
{
    g_map.addThing(Item::create(Wide), Camera);
    g_map.addThing(Item::create(GreenWide), Camera);
    frame();
    EXPECT_EQ(cellPixel(7, 6), (gltest::Rgba{ 0, 255, 0, 255 })) << "the newer item lies on top";
    g_map.cleanTile(Camera);

    auto effect = std::make_shared<Effect>();
    effect->setId(1); // blue
    g_map.addThing(effect, Camera);
    g_map.addThing(Item::create(GreenWide), Position(101, 100, 7));
    // The optimisation would put effects on top at a low frame rate.
    g_app.optimize(false);
    frame();
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 0, 255, 0, 255 })) << "the square drawn later covers the effect";
    g_app.setDrawEffectOnTop(true);
    g_drawPool.get(DrawPoolType::MAP)->repaint(); // the same things in another order
    frame();
    g_app.setDrawEffectOnTop(false);
    g_app.optimize(true);
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 0, 0, 255, 255 }));
}

// An optimising client draws effects on top while the measured frame rate is at most the whole 16-bit
// maximum and below 58: the blue effect then shows over the green square drawn after it.
TEST_F(MapViewGlTest, EffectsGoOnTopOnACriticalFrameRateUnderTheWholeMaximum)
{
    auto effect = std::make_shared<Effect>();
    effect->setId(1); // blue
    g_map.addThing(effect, Camera);
    g_map.addThing(Item::create(GreenWide), Position(101, 100, 7));
    g_app.optimize(true);
    struct Case
    {
        uint16_t maxFps, fps;
        bool onTop;
    };
    const Case cases[] = {
        { 300, 50, true }, { 300, 57, true }, { 300, 58, false }, { 256, 30, true }, { 40, 50, false }, { 0, 30, false },
    };
    for (const auto& c : cases) {
        g_app.setMaxFps(c.maxFps);
        g_app.setMeasuredFps(c.fps);
        g_drawPool.get(DrawPoolType::MAP)->repaint();
        frame();
        EXPECT_EQ(cellPixel(8, 6), c.onTop ? (gltest::Rgba{ 0, 0, 255, 255 }) : (gltest::Rgba{ 0, 255, 0, 255 }))
            << "max " << c.maxFps << ", " << c.fps << " fps";
    }
    g_app.setMeasuredFps(0);
    g_app.setMaxFps(0);
}

// A square's countdown shows the remaining seconds with one decimal each time the texts are drawn.
TEST_F(MapViewGlTest, TheCountdownShowsTheRemainingSeconds)
{
    ground(Camera, Red);
    const TilePtr& tile = g_map.getTile(Camera);
    tile->setTimer(3500, Color::white);
    m_map->getMapView()->addForegroundTile(tile);
    frame();
    ASSERT_TRUE(tile->getTimerText());
    EXPECT_EQ(tile->getTimerText()->getText(), "3.5");
    g_clock.setMillis(g_clock.millis() + 1049);
    frame();
    EXPECT_EQ(tile->getTimerText()->getText(), "2.5");
}

// A creature standing on the camera's square, in outfit `look`.
CreaturePtr placeCreature(uint16_t look, const Position& position, uint8_t addons = 0)
{
    auto creature = std::make_shared<Monster>();
    creature->setId(50);
    creature->setHealthPercent(100);
    Outfit outfit;
    outfit.setId(look);
    outfit.setAddons(addons);
    creature->setOutfit(outfit, false);
    g_map.addThing(creature, position);
    return creature;
}

// A creature widget showing a world creature puts its own outfit back on it at each draw, without the
// creature's callback, and gives it the widget's image colour as its marking (white: none).
TEST_F(MapViewGlTest, ACreatureWidgetImposesItsOutfitOnASharedCreature)
{
    const auto creature = placeCreature(1, Camera);
    creature->setMarkedColor(Color(255, 0, 255));
    const auto widget = std::make_shared<UICreature>();
    widget->setRect(Rect(0, 0, 32, 32));
    widget->setCreature(creature);
    Outfit changed;
    changed.setId(4);
    creature->setOutfit(changed, false);
    const auto draw = [&] {
        g_drawPool.preDraw(DrawPoolType::FOREGROUND, [&] { widget->drawSelf(DrawPoolType::FOREGROUND); }, nullptr, Rect(), Rect());
    };
    draw();
    EXPECT_EQ(creature->getOutfit().getId(), 1);
    EXPECT_EQ(creature->getMarkedColor().rgba(), Color::white.rgba());
    widget->setImageColor(Color(0, 255, 255));
    draw();
    const Color marked = creature->getMarkedColor(); // its alpha pulses
    EXPECT_EQ((std::array<int, 3>{ marked.r(), marked.g(), marked.b() }), (std::array<int, 3>{ 0, 255, 255 }));
}

// Row 0 of an outfit always; row i when addon bit i - 1 is set, each row over the one before.
TEST_F(MapViewGlTest, AddonsChooseTheOutfitRows)
{
    const gltest::Rgba blue{ 0, 0, 255, 255 }, green{ 0, 255, 0, 255 }, yellow{ 255, 255, 0, 255 };
    struct Case
    {
        uint8_t addons;
        gltest::Rgba left, right;
    };
    const Case cases[] = { { 0, blue, blue }, { 1, green, blue }, { 2, blue, yellow }, { 3, green, yellow } };
    ground(Camera, Red);
    for (const auto& c : cases) {
        const auto creature = placeCreature(3, Camera, c.addons);
        frame();
        EXPECT_EQ(cellPixel(8, 6), c.right) << "addons " << int(c.addons);
        EXPECT_EQ(mapPixel(8 * S + 4, 6 * S + 16).r, c.left.r) << "addons " << int(c.addons);
        EXPECT_EQ(mapPixel(8 * S + 4, 6 * S + 16).g, c.left.g) << "addons " << int(c.addons);
        g_map.removeThing(creature);
    }
}

// Things stand on the elevation of what lies below them on the square: 8 pixels up and left per
// elevated thing, at most the setup's maximum (24); on-top items stand on the square itself.
TEST_F(MapViewGlTest, ThingsStandOnTheElevationBelowThem)
{
    for (const int risers : { 1, 2, 4 }) {
        g_map.cleanTile(Camera);
        ground(Camera, Red);
        for (int i = 0; i < risers; ++i)
            g_map.addThing(Item::create(Riser), Camera);
        placeCreature(1, Camera);
        frame();
        const int lift = std::min(8 * risers, 24);
        // The blue body's right and bottom edges moved in by the lift.
        EXPECT_EQ(mapPixel(8 * S + S - 1 - lift, 6 * S + S - 1 - lift).b, 255) << risers << " elevated things";
        EXPECT_EQ(mapPixel(8 * S + S - lift, 6 * S + S - lift).b, 0) << risers << " elevated things";
    }

    // On-top items are not raised: the blue item's last corner lies on the square's.
    g_map.cleanTile(Camera);
    ground(Camera, Red);
    g_map.addThing(Item::create(Riser), Camera);
    g_map.addThing(Item::create(Riser), Camera);
    g_map.addThing(Item::create(BlueOnTop), Camera);
    frame();
    g_drawPool.get(DrawPoolType::MAP)->repaint(); // the item's texture is in use since the first frame
    frame();
    gltest::Rgba corner = mapPixel(8 * S + S - 1, 6 * S + S - 1);
    corner.a = 255;
    EXPECT_EQ(corner, (gltest::Rgba{ 0, 0, 255, 255 })) << "an on-top item over two elevated things";
}

// A timed square: a 28-pixel outline two pixels in from the square, two pixels wide, in the palette
// colour; a marked creature is drawn again as a flat shape in its marking colour.
TEST_F(MapViewGlTest, TimedSquareAndMarkedSilhouette)
{
    ground(Camera, Red);
    const auto creature = placeCreature(4, Camera);
    creature->addTimedSquare(30); // (0, 255, 0)
    frame();
    const gltest::Rgba red{ 255, 0, 0, 255 }, green{ 0, 255, 0, 255 }, blue{ 0, 0, 255, 255 };
    const auto at = [](int x, int y) {
        gltest::Rgba pixel = mapPixel(8 * S + x, 6 * S + y);
        pixel.a = 255;
        return pixel;
    };
    EXPECT_EQ(at(1, 1), red);
    EXPECT_EQ(at(2, 2), green);
    EXPECT_EQ(at(3, 3), green);
    EXPECT_EQ(at(4, 4), red) << "two pixels wide";
    EXPECT_EQ(at(29, 29), green);
    EXPECT_EQ(at(30, 30), red);
    EXPECT_EQ(at(29, 16), green);
    EXPECT_EQ(at(16, 16), blue);

    creature->setMarkedColor(Color(255, 0, 255));
    frame();
    EXPECT_GT(at(16, 16).r, 100) << "the body drawn over in the marking colour";
    EXPECT_EQ(at(16, 16).g, 0);
    EXPECT_EQ(at(10, 10), red) << "only the creature's own pixels";
}

// A square with a fill colour shows that colour over its whole size and none of its things.
TEST_F(MapViewGlTest, AFilledSquareShowsOnlyItsColour)
{
    ground(Camera, Red);
    placeCreature(1, Camera);
    g_map.getTile(Camera)->setFill(Color(255, 255, 0));
    frame();
    const auto rgb = [](int x, int y) {
        gltest::Rgba pixel = mapPixel(x, y);
        pixel.a = 255;
        return pixel;
    };
    const gltest::Rgba yellow{ 255, 255, 0, 255 };
    EXPECT_EQ(cellPixel(8, 6), yellow);
    EXPECT_EQ(rgb(8 * S, 6 * S), yellow) << "the square's first corner";
    EXPECT_EQ(rgb(8 * S + S - 1, 6 * S + S - 1), yellow) << "its last corner";
    EXPECT_NE(rgb(8 * S + S, 6 * S + S / 2), yellow) << "not beyond the square";
    EXPECT_NE(rgb(8 * S + S / 2, 6 * S + S), yellow);
}

// Grounds of all squares are drawn first, then their borders, then everything else: a ground or a border
// that a later square raises over an earlier one (it lies on an elevated ground) stays below the earlier
// square's items, and a raised ground below its border.
TEST_F(MapViewGlTest, GroundsThenBordersThenItemsAcrossSquares)
{
    const gltest::Rgba green{ 0, 255, 0, 255 }, blue{ 0, 0, 255, 255 };
    struct Case
    {
        uint16_t earlier, raised; // on the earlier square, over a red ground; on the later one, over the elevated ground
        gltest::Rgba seen;
        const char* what;
    };
    const Case cases[] = {
        { GreenWide, Blue, green, "a raised ground stays below an item" },
        { GreenWide, BlueBorder, green, "a raised border stays below an item" },
        { BlueBorder, Green, blue, "a raised ground stays below a border" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Position earlier(100, 100 + 2 * int(i), 7), later(101, 100 + 2 * int(i), 7);
        ground(earlier, Red);
        g_map.addThing(Item::create(cases[i].earlier), earlier);
        ground(later, RaisedGround);
        g_map.addThing(Item::create(cases[i].raised), later);
    }
    frame();
    g_drawPool.get(DrawPoolType::MAP)->repaint(); // the sprites' textures are all in use since the first frame
    frame();
    const auto rgb = [](int x, int y) {
        gltest::Rgba pixel = mapPixel(x, y);
        pixel.a = 255;
        return pixel;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int top = (6 + 2 * int(i)) * S;
        const gltest::Rgba raisedColour = cases[i].raised == Green ? green : blue;
        ASSERT_EQ(rgb(9 * S + 20, top + 20), raisedColour) << cases[i].what;
        ASSERT_NE(rgb(9 * S + 28, top + 28), raisedColour) << "raised by 8 pixels: " << cases[i].what;
        // The raised thing reaches 8 columns into the earlier square's upper rows.
        EXPECT_EQ(rgb(8 * S + 28, top + 8), cases[i].seen) << cases[i].what;
    }
}

// A lying corpse two squares wide and tall covers its up-left neighbours; their creatures and on-top items
// are drawn again after it instead of under it, and no longer by their own squares.
TEST_F(MapViewGlTest, ALargeLyingCorpseLetsItsNeighboursCreaturesShowAboveIt)
{
    const Position upLeft(99, 99, 7), up(100, 99, 7), left(99, 100, 7), outside(98, 99, 7);
    for (const Position& p : { upLeft, up, left, outside, Camera })
        ground(p, Red);
    uint32_t id = 70;
    for (const Position& p : { upLeft, up }) {
        auto creature = std::make_shared<Monster>();
        creature->setId(id++);
        Outfit outfit;
        outfit.setId(1); // blue over the whole square
        creature->setOutfit(outfit, false);
        g_map.addThing(creature, p);
    }
    g_map.addThing(Item::create(BlueOnTop), left);
    g_map.addThing(Item::create(Corpse), Camera);
    frame();
    g_drawPool.get(DrawPoolType::MAP)->repaint();
    frame();
    const gltest::Rgba green{ 0, 255, 0, 255 }, blue{ 0, 0, 255, 255 };
    EXPECT_EQ(cellPixel(8, 6), green) << "the corpse on its own square";
    EXPECT_EQ(cellPixel(7, 5), blue) << "the creature up left";
    EXPECT_EQ(cellPixel(8, 5), blue) << "the creature above";
    EXPECT_EQ(cellPixel(7, 6), blue) << "the on-top item on the left";
    for (const Position& p : { upLeft, up, left })
        EXPECT_FALSE(g_map.getTile(p)->isDrawingTopAndCreature()) << p.x << ", " << p.y;
    EXPECT_TRUE(g_map.getTile(outside)->isDrawingTopAndCreature()) << "beyond the corpse";

    // A server that marks no corpse squares: the neighbours draw their own, and the corpse lies over them.
    g_map.removeThing(g_map.getTile(Camera)->getThing(1));
    g_game.enableFeature(Zel::GameNoCorpseTileMark);
    g_map.addThing(Item::create(Corpse), Camera);
    g_drawPool.get(DrawPoolType::MAP)->repaint();
    frame();
    g_game.disableFeature(Zel::GameNoCorpseTileMark);
    EXPECT_EQ(cellPixel(8, 6), green) << "the corpse on its own square, no mark";
    EXPECT_EQ(cellPixel(7, 5), green) << "the creature up left, under the corpse";
    for (const Position& p : { upLeft, up, left })
        EXPECT_TRUE(g_map.getTile(p)->isDrawingTopAndCreature()) << p.x << ", " << p.y;
}

// A creature passing diagonally (north-east or south-west) is drawn with the grounds of the square it
// passes, under its items; one walking straight is drawn with the square's creatures, over them.
TEST_F(MapViewGlTest, CreaturesPassingDiagonallyAreDrawnUnderTheSquaresItems)
{
    ground(Camera, Red);
    g_map.addThing(Item::create(GreenWide), Camera);
    auto walker = std::make_shared<Monster>();
    walker->setId(60);
    Outfit outfit;
    outfit.setId(4); // a small dot in the middle of its square
    walker->setOutfit(outfit, false);
    const Position aside(97, 97, 7);
    g_map.addThing(walker, aside);
    frame();
    ASSERT_EQ(cellPixel(5, 3), (gltest::Rgba{ 0, 0, 255, 255 })) << "the walker stands aside";
    g_map.removeThing(walker);

    const gltest::Rgba green{ 0, 255, 0, 255 }, blue{ 0, 0, 255, 255 };
    const std::pair<Zel::Direction, gltest::Rgba> cases[] = { { Zel::NorthEast, green }, { Zel::SouthWest, green }, { Zel::South, blue } };
    const TilePtr& tile = g_map.getTile(Camera);
    for (const auto& [direction, seen] : cases) {
        walker->setDirection(direction);
        walker->setPosition(Camera);
        tile->addWalkingCreature(walker);
        g_drawPool.get(DrawPoolType::MAP)->repaint();
        frame();
        EXPECT_EQ(cellPixel(8, 6), seen) << "direction " << int(direction);
        tile->removeWalkingCreature(walker);
    }
}

// The light pass raises the lights of effects by the elevation of the stack, as it draws them: two
// elevated things put an effect's light 16 pixels up and left of where it lies on a flat square.
TEST_F(MapViewGlTest, TheLightPassRaisesEffectsByTheStacksElevation)
{
    const Position flat(101, 100, 7);
    g_map.addThing(Item::create(Riser), Camera);
    g_map.addThing(Item::create(Riser), Camera);
    for (const Position& p : { Camera, flat }) {
        auto effect = std::make_shared<Effect>();
        effect->setId(2);
        g_map.addThing(effect, p);
    }
    const auto lightOf = [](const Position& position) {
        LightView view(Size(-1, -1));
        view.setDark(true);
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND, [&] { g_map.getTile(position)->drawLight(MapPosInfo{}, Point(64, 32), &view); }, nullptr, Rect(),
            Rect());
        const auto& lights = view.getLightData().lights;
        EXPECT_EQ(lights.size(), 1u);
        return lights.empty() ? Point() : lights.front().pos;
    };
    EXPECT_EQ(lightOf(Camera), lightOf(flat) - Point(16, 16));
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

// An effect that waits for an older one on its square shows only once its wait is over.
TEST_F(MapViewGlTest, AnEffectWaitingForAnOlderOneStaysHidden)
{
    ground(Camera, Red);
    auto older = std::make_shared<Effect>();
    older->setId(3);
    older->onAppear();
    g_clock.setMillis(g_clock.millis() + 230);
    auto effect = std::make_shared<Effect>();
    effect->setId(3);
    ASSERT_TRUE(effect->waitFor(older));
    ASSERT_GT(effect->getWaitTime(), 0);
    g_map.addThing(effect, Camera);
    const gltest::Rgba red{ 255, 0, 0, 255 };
    for (int i = 0; i < 3; ++i) {
        g_drawPool.get(DrawPoolType::MAP)->repaint();
        frame();
        EXPECT_EQ(cellPixel(8, 6), red) << "frame " << i;
    }
    g_clock.setMillis(g_clock.millis() + effect->getWaitTime());
    // The first draw of a thing type may come a frame after its texture.
    for (int i = 0; i < 10 && (i == 0 || cellPixel(8, 6) == red); ++i) {
        g_drawPool.get(DrawPoolType::MAP)->repaint();
        frame();
    }
    EXPECT_EQ(cellPixel(8, 6).b, 255);
}

// Each effect source reads the setting of its index, a missile of source 0 the missile setting;
// sources above 4 draw opaque.
TEST_F(MapViewGlTest, EffectsAndMissilesTakeTheAlphaOfTheirSource)
{
    g_client.setEffectAlpha(0.2f);
    g_client.setOwnSpellEffectAlpha(0.3f);
    g_client.setOtherPlayerSpellEffectAlpha(0.4f);
    g_client.setCreatureSpellEffectAlpha(0.5f);
    g_client.setBossAreaCreatureEffectAlpha(0.6f);
    g_client.setMissileAlpha(0.7f);
    struct Case
    {
        bool missile;
        uint8_t source;
        float alpha;
    };
    const Case cases[] = {
        { false, 0, 0.2f }, { false, 1, 0.3f }, { false, 2, 0.4f }, { false, 3, 0.5f }, { false, 4, 0.6f }, { false, 5, 1.0f },
        { false, 7, 1.0f }, { true, 0, 0.7f },  { true, 1, 0.3f },  { true, 4, 0.6f },  { true, 5, 1.0f },  { true, 7, 1.0f },
    };
    ground(Camera, Red);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.missile ? "missile" : "effect") + " source " + std::to_string(c.source));
        ThingPtr thing;
        if (c.missile) {
            auto missile = std::make_shared<Missile>();
            missile->setId(1);
            missile->setAlphaSource(c.source);
            thing = missile;
        } else {
            auto effect = std::make_shared<Effect>();
            effect->setId(1);
            effect->setAlphaSource(c.source);
            thing = effect;
        }
        g_map.addThing(thing, Camera);
        // The first draw of a thing type may come a frame after its texture.
        const gltest::Rgba red{ 255, 0, 0, 255 };
        for (int i = 0; i < 10 && (i == 0 || cellPixel(8, 6) == red); ++i) {
            g_drawPool.get(DrawPoolType::MAP)->repaint();
            frame();
        }
        // The blue sprite over red ground.
        const auto pixel = cellPixel(8, 6);
        EXPECT_NEAR(pixel.b, 255 * c.alpha, 3);
        EXPECT_NEAR(pixel.r, 255 * (1 - c.alpha), 3);
        g_map.removeThing(thing);
        g_dispatcher.poll();
        g_drawPool.get(DrawPoolType::MAP)->repaint();
        frame();
        ASSERT_EQ(cellPixel(8, 6), red) << "removed";
    }
}

// The draw hook asks for the map pools only while online; pool 0 finds "gameMapPanel" below the
// root and keeps it; a draw offline (the interface's or the map's) drops it, and the next session finds
// the panel again. The panel is found after the turn's pre-load has passed it by, yet the map frame
// recorded then shows the squares around the camera: nothing may record the map again for a good while
// (no logic work runs, the render thread is slow).
TEST_F(MapViewGlTest, TheDrawHookFollowsTheSessionAndFindsTheMapPanel)
{
    g_ui.init();
    g_ui.resize(Size(320, 240));
    auto holder = std::make_shared<UIWidget>();
    g_ui.getRootWidget()->addChild(holder);
    holder->addChild(m_map);
    m_map->setId("gameMapPanel");
    ground(Camera, Red);
    // A dark map with lights on: the light pool is wanted.
    g_map.setLight(Light{ 0, 215 });
    m_map->setDrawLights(true);
    m_map->getMapView()->updateLight();

    // The render side took the last frames and pools 1, 3 and 4 asked to repaint, as when a frame is due.
    const auto canDraw = [] {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        g_painter->refreshState();
        g_drawPool.draw();
        for (const auto pool : { DrawPoolType::CREATURE_INFORMATION, DrawPoolType::FOREGROUND_MAP, DrawPoolType::FOREGROUND })
            g_drawPool.get(pool)->repaint();
        std::string flags;
        for (int pool = 0; pool <= 5; ++pool)
            flags += g_client.canDraw(static_cast<DrawPoolType>(pool)) ? '1' : '0';
        return flags;
    };
    EXPECT_EQ(canDraw(), "000010") << "offline: only the interface";
    // Sprites load in the background exactly when the protocol is above 1280 and feature 100 is off.
    g_game.setProtocolVersion(1281);
    EXPECT_TRUE(g_client.isUsingProtobuf());
    EXPECT_TRUE(g_client.isLoadingAsyncTexture());
    g_game.enableFeature(Zel::GameSingleFileAppearances);
    EXPECT_FALSE(g_client.isUsingProtobuf());
    EXPECT_FALSE(g_client.isLoadingAsyncTexture());
    g_game.disableFeature(Zel::GameSingleFileAppearances);
    g_game.setProtocolVersion(1280);
    EXPECT_FALSE(g_client.isLoadingAsyncTexture());
    g_game.setProtocolVersion(0);
    g_client.draw(DrawPoolType::MAP);
    EXPECT_EQ(g_client.getMapWidget(), nullptr);

    g_game.processGameStart();
    EXPECT_EQ(canDraw(), "100010") << "online, no map widget known yet";
    // The foreground map pool runs the text tasks, but only with a map widget to draw.
    int textTasks = 0;
    g_textDispatcher.init();
    g_textDispatcher.addEvent([&textTasks] { ++textTasks; });
    g_client.draw(DrawPoolType::LIGHT);
    g_client.draw(DrawPoolType::FOREGROUND_MAP);
    EXPECT_EQ(g_client.getMapWidget(), nullptr) << "only the map pool looks the widget up";
    EXPECT_EQ(textTasks, 0);
    g_client.preLoad();
    g_client.draw(DrawPoolType::MAP);
    EXPECT_EQ(g_client.getMapWidget(), m_map);
    g_mainDispatcher.poll();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_painter->refreshState();
    g_drawPool.draw();
    EXPECT_EQ(cellPixel(8, 6), (gltest::Rgba{ 255, 0, 0, 255 })) << "the game's first map frame";
    g_client.draw(DrawPoolType::FOREGROUND_MAP);
    EXPECT_EQ(textTasks, 1);
    EXPECT_EQ(canDraw(), "111110");
    m_map->setDrawLights(false);
    EXPECT_EQ(canDraw(), "110110") << "the light pool follows the widget's lights";
    g_drawPool.get(DrawPoolType::FOREGROUND_MAP)->setEnable(false);
    EXPECT_EQ(canDraw(), "110010") << "a pool that cannot repaint is not drawn";
    g_drawPool.get(DrawPoolType::FOREGROUND_MAP)->setEnable(true);

    g_game.processGameEnd();
    EXPECT_EQ(canDraw(), "000010");
    g_client.draw(DrawPoolType::FOREGROUND);
    EXPECT_EQ(g_client.getMapWidget(), nullptr) << "an interface frame offline drops the widget";
    {
        // The interface frame is recorded on a worker: a last reference it drops is released on the
        // logic thread, where the widget leaves the map's views.
        auto lone = std::make_shared<UIMap>();
        const std::weak_ptr<UIMap> watched = lone;
        g_client.setMapWidget(lone);
        lone.reset();
        std::thread([] { g_client.draw(DrawPoolType::FOREGROUND); }).join();
        EXPECT_EQ(g_client.getMapWidget(), nullptr);
        EXPECT_FALSE(watched.expired()) << "released on the worker";
        g_dispatcher.poll();
        EXPECT_TRUE(watched.expired()) << "released at the logic thread's next turn";
    }

    // A destroyed widget is dropped; the next map draw finds the panel that replaced it.
    g_game.processGameStart();
    g_client.draw(DrawPoolType::MAP);
    ASSERT_EQ(g_client.getMapWidget(), m_map);
    m_map->destroy();
    auto second = std::make_shared<UIMap>();
    second->setId("gameMapPanel");
    holder->addChild(second);
    g_client.draw(DrawPoolType::MAP);
    EXPECT_EQ(g_client.getMapWidget(), second);

    g_game.processGameEnd();
    g_client.draw(DrawPoolType::MAP);
    EXPECT_EQ(g_client.getMapWidget(), nullptr) << "a map draw offline drops the widget";
    g_game.resetGameStates();
    second->destroy();
    holder->destroy();
    g_ui.terminate();
    g_dispatcher.poll();
}

// Colour boxes of the creature-information pool as the render thread last drew it, redrawn into a
// framebuffer the size of the widget: for each colour, the bounding box of its opaque pixels.
// Widgets attached to map objects follow them on screen at each frame's pre-load: a tile and an item on it
// alike, a floor below one square further right and down, a creature from its anchor above the square.
TEST_F(MapViewGlTest, AttachedWidgetsFollowTheirObjectsOnScreen)
{
    const auto item = Item::create(Red);
    g_map.addThing(item, Camera);
    const auto right = Item::create(Red);
    g_map.addThing(right, Position(101, 100, 7));
    const auto below = Item::create(Red);
    g_map.addThing(below, Position(100, 100, 8));
    const auto creature = placeCreature(1, Position(101, 100, 7));
    const auto displaced = placeCreature(5, Position(101, 100, 7));
    const auto attach = [](const AttachableObjectPtr& object) {
        auto widget = std::make_shared<UIWidget>();
        widget->setRect(Rect(0, 0, 10, 6));
        g_map.addAttachedWidgetToObject(widget, object);
        return widget;
    };
    const auto onItem = attach(item), onTile = attach(g_map.getTile(Camera)), onRight = attach(right), onBelow = attach(below);
    const auto onCreature = attach(creature), onDisplaced = attach(displaced);
    const auto hidden = attach(right);
    hidden->hide();
    m_map->setRect(Rect(0, 0, 15 * S + 2, 11 * S + 2)); // drawn one to one
    g_dispatcher.poll();
    g_drawPool.preDraw(DrawPoolType::FOREGROUND, nullptr, nullptr, Rect(), Rect());
    ASSERT_FALSE(g_drawPool.get(DrawPoolType::FOREGROUND)->isRepaintRequested());
    frame();
    const MapPosInfo& info = m_map->getMapView()->getMapPosInfo();
    ASSERT_EQ(info.horizontalStretchFactor, 1.0f);
    ASSERT_EQ(info.verticalStretchFactor, 1.0f);
    EXPECT_TRUE(g_drawPool.get(DrawPoolType::FOREGROUND)->isRepaintRequested()) << "widgets moved";

    const int tile = m_map->getMapView()->getTileSize();
    const Point at = onItem->getPosition();
    EXPECT_EQ(onTile->getPosition(), at);
    EXPECT_EQ(onRight->getPosition(), at + Point(tile, 0));
    EXPECT_EQ(onBelow->getPosition(), at + Point(tile, tile)) << "one floor down";
    EXPECT_EQ(onCreature->getPosition(), at + Point(tile + 16, -2));
    EXPECT_EQ(onDisplaced->getPosition(), at + Point(tile + 8, -10)) << "less its displacement of (8, 8)";
    EXPECT_EQ(hidden->getRect(), Rect(0, 0, 10, 6)) << "a hidden widget stays";
    EXPECT_EQ(onItem->getSize(), Size(10, 6));

    // Margins move the widget; the feature that signs displacements drops it; the HUD scale divides the point.
    onItem->setMarginLeft(5);
    onItem->setMarginRight(2);
    onItem->setMarginTop(4);
    onItem->setMarginBottom(3);
    g_game.enableFeature(Zel::GameSignedDisplacement);
    frame();
    EXPECT_EQ(onItem->getPosition(), at + Point(3, 1));
    EXPECT_EQ(onDisplaced->getPosition(), at + Point(tile + 16, -2));
    g_game.disableFeature(Zel::GameSignedDisplacement);
    g_app.setHUDScale(2.0f);
    frame();
    g_app.setHUDScale(1.0f);
    EXPECT_EQ(onRight->getPosition(), Point((at.x + tile) / 2, at.y / 2));

    // A widget follows its first object only; removing it destroys it once.
    g_map.addAttachedWidgetToObject(onBelow, item);
    frame();
    EXPECT_EQ(onBelow->getPosition(), at + Point(tile, tile));
    EXPECT_TRUE(g_map.isWidgetAttached(onBelow));
    EXPECT_TRUE(g_map.removeAttachedWidgetFromObject(onBelow));
    EXPECT_TRUE(onBelow->isDestroyed());
    EXPECT_FALSE(g_map.isWidgetAttached(onBelow));
    EXPECT_FALSE(g_map.removeAttachedWidgetFromObject(onBelow));
    for (const auto& widget : { onItem, onTile, onRight, onCreature, onDisplaced, hidden })
        g_map.removeAttachedWidgetFromObject(widget);
}

class InformationPicture
{
public:
    explicit InformationPicture(const Size& size = Size(320, 240), DrawPoolType pool = DrawPoolType::CREATURE_INFORMATION)
    {
        const int width = size.width(), height = size.height();
        FrameBuffer framebuffer;
        framebuffer.resize(size);
        framebuffer.bind();
        g_drawPool.drawObjects(g_drawPool.get(pool));
        const auto pixels = gltest::readPixels(0, 0, width, height);
        framebuffer.release();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &pixels[(size_t(height - 1 - y) * width + size_t(x)) * 4];
                if (p[3] != 255)
                    continue;
                Rect& box = m_boxes[Color(p[0], p[1], p[2]).rgba()];
                box = box.isValid() ? box.united(Rect(x, y, 1, 1)) : Rect(x, y, 1, 1);
            }
        }
    }

    // Invalid when the colour is nowhere.
    Rect box(const Color& color) const
    {
        const auto it = m_boxes.find(color.rgba());
        return it == m_boxes.end() ? Rect() : it->second;
    }

private:
    std::map<uint32_t, Rect> m_boxes;
};

// Three creatures in view, each with its own health colour: every recorded frame shows all three bars,
// 31 by 4 pixels with an inside as long as the health, and the pool holds no more than one frame's worth.
TEST_F(MapViewGlTest, EveryFrameShowsTheBarsOfEveryCreatureInView)
{
    struct Case
    {
        Position position;
        uint8_t health;
        Color color;
        int inside;
    };
    const Case cases[] = {
        { Position(100, 100, 7), 100, Color(0, 188, 0), 29 },
        { Position(103, 101, 7), 70, Color(80, 161, 80), 20 },
        { Position(97, 98, 7), 40, Color(161, 161, 0), 11 },
    };
    std::vector<CreaturePtr> creatures;
    uint32_t id = 1;
    for (const auto& c : cases) {
        ground(c.position, Red);
        auto monster = std::make_shared<Monster>();
        monster->setId(id++);
        monster->setHealthPercent(c.health);
        g_map.addCreature(monster);
        g_map.addThing(monster, c.position);
        creatures.push_back(monster);
    }
    m_map->setDrawNames(false);

    size_t recorded = 0;
    for (int frameNumber = 0; frameNumber < 4; ++frameNumber) {
        frame();
        const InformationPicture picture;
        std::vector<Point> corners;
        for (const auto& c : cases) {
            const Rect inside = picture.box(c.color);
            ASSERT_TRUE(inside.isValid()) << "frame " << frameNumber << ": no bar of health " << int(c.health);
            EXPECT_EQ(inside.size(), Size(c.inside, 2)) << "frame " << frameNumber << ", health " << int(c.health);
            corners.push_back(inside.topLeft());
        }
        // The bars keep their places relative to each other: one tile is 20 pixels in this 300-pixel-wide view.
        EXPECT_EQ(corners[1] - corners[0], Point(60, 20));
        EXPECT_EQ(corners[2] - corners[0], Point(-60, -40));
        const Rect black = picture.box(Color::black);
        EXPECT_EQ(black.width(), 31 + 120) << "the black frames of the bars span from the leftmost to the rightmost";

        const size_t objects = g_drawPool.get(DrawPoolType::CREATURE_INFORMATION)->getDrawingObjects().size();
        if (frameNumber == 0)
            recorded = objects;
        EXPECT_EQ(objects, recorded) << "frame " << frameNumber << " drew more than one frame's bars";
    }
}

// The bars hang from the creature's anchor: the centre of its square, 2 pixels above it, less its
// displacement (unless signed displacement is on) and the elevation it stands on.
TEST_F(MapViewGlTest, InformationBarsHangFromTheCreaturesAnchor)
{
    const Position plain = Camera, displaced(103, 101, 7), raised(97, 98, 7);
    struct Case
    {
        Position position;
        uint16_t look;
        uint8_t health;
        Color color;
    };
    const Case cases[] = {
        { plain, 1, 100, Color(0, 188, 0) },
        { displaced, 5, 70, Color(80, 161, 80) },
        { raised, 1, 40, Color(161, 161, 0) },
    };
    ground(raised, Red);
    g_map.addThing(Item::create(Riser), raised);
    uint32_t id = 1;
    for (const auto& c : cases) {
        if (c.position != raised)
            ground(c.position, Red);
        auto monster = std::make_shared<Monster>();
        monster->setId(id++);
        monster->setHealthPercent(c.health);
        Outfit outfit;
        outfit.setId(c.look);
        monster->setOutfit(outfit, false);
        g_map.addCreature(monster);
        g_map.addThing(monster, c.position);
    }
    m_map->setDrawNames(false);
    // One view pixel per screen pixel: 15 x 11 squares of 32 pixels.
    m_map->setRect(Rect(0, 0, 482, 354));
    g_dispatcher.poll();
    const auto insides = [&] {
        const InformationPicture picture(Size(500, 380));
        std::vector<Rect> boxes;
        for (const auto& c : cases)
            boxes.push_back(picture.box(c.color));
        return boxes;
    };

    frame();
    auto boxes = insides();
    // The camera's square spans 224..255 x 160..191 of the map area: the bar's left is its centre
    // (240) less 15.5, truncated, its top 2 pixels above the square; the inside lies 1 pixel in.
    const Point area = m_map->getMapRect().topLeft();
    ASSERT_EQ(m_map->getMapRect().size(), Size(480, 352));
    EXPECT_EQ(boxes[0], Rect(area + Point(225, 159), Size(29, 2)));
    // 8 pixels up and left of where the square alone would put them.
    EXPECT_EQ(boxes[1].topLeft() - boxes[0].topLeft(), Point(96 - 8, 32 - 8));
    EXPECT_EQ(boxes[2].topLeft() - boxes[0].topLeft(), Point(-96 - 8, -64 - 8));

    g_game.enableFeature(Zel::GameSignedDisplacement);
    frame();
    boxes = insides();
    EXPECT_EQ(boxes[1].topLeft() - boxes[0].topLeft(), Point(96, 32)) << "signed displacement leaves the anchor alone";
    g_game.disableFeature(Zel::GameSignedDisplacement);
}

// The information rules through the same frame path: an NPC's name colour, the local player's mana
// bar (a mage's mana shield above it) and a monk's harmony pips.
TEST_F(MapViewGlTest, InformationBarsAndNpcNameColour)
{
    ground(Camera, Red);
    const auto place = [this](const CreaturePtr& creature) {
        creature->setId(7);
        g_map.addCreature(creature);
        g_map.addThing(creature, Camera);
    };
    const auto remove = [](const CreaturePtr& creature) {
        g_map.removeThing(creature);
        g_map.removeCreatureById(creature->getId());
    };
    m_map->setDrawNames(false);

    auto monster = std::make_shared<Monster>();
    monster->setHealthPercent(50);
    place(monster);
    frame();
    EXPECT_EQ(InformationPicture().box(Color(161, 161, 0)).width(), 14) << "half health";
    EXPECT_EQ(InformationPicture().box(Color::black).size(), Size(31, 4));
    remove(monster);

    g_game.enableFeature(Zel::GameNpcNameColour);
    auto npc = std::make_shared<Npc>();
    npc->setHealthPercent(100);
    place(npc);
    frame();
    EXPECT_EQ(InformationPicture().box(Color(102, 204, 255)).width(), 29) << "an NPC at full health";
    remove(npc);
    useVersion(1100);
    place(npc);
    frame();
    EXPECT_FALSE(InformationPicture().box(Color::black).isValid()) << "no bar for an NPC from version 1100 on";
    remove(npc);
    useVersion(860, { Zel::GameNpcNameColour });

    auto player = std::make_shared<LocalPlayer>();
    player->setHealthPercent(100);
    player->setMana(50, 100);
    const int protocolVersion = g_game.getProtocolVersion();
    if (protocolVersion == 0)
        g_game.setProtocolVersion(g_game.getClientVersion() ? g_game.getClientVersion() : 760);
    g_game.attachSession(nullptr, player);
    place(player);
    frame();
    Rect health = InformationPicture().box(Color(0, 188, 0));
    Rect mana = InformationPicture().box(Color::blue);
    EXPECT_EQ(mana.size(), Size(14, 2));
    EXPECT_EQ(mana.top() - health.top(), 3) << "the mana bar sits below the health bar, sharing a black row";
    EXPECT_EQ(InformationPicture().box(Color::black).size(), Size(31, 7));

    m_map->setDrawManaBar(false);
    frame();
    EXPECT_FALSE(InformationPicture().box(Color::blue).isValid()) << "no mana bar without its flag";
    m_map->setDrawManaBar(true);

    player->setVocation(3);
    player->setManaShield(100, 100);
    player->setMana(0, 0);
    frame();
    health = InformationPicture().box(Color(0, 188, 0));
    const Rect shield = InformationPicture().box(Color::darkPink);
    mana = InformationPicture().box(Color::blue);
    EXPECT_EQ(shield.size(), Size(29, 2));
    EXPECT_EQ(mana.size(), Size(29, 2)) << "no maximum mana: a full bar";
    EXPECT_EQ(shield.top() - health.top(), 3);
    EXPECT_EQ(mana.top() - shield.top(), 3);

    player->setVocation(5);
    player->setHarmony(2);
    g_game.enableFeature(Zel::GameHarmonyData);
    m_map->setDrawHarmony(true);
    m_map->setDrawManaBar(false);
    frame();
    const InformationPicture picture;
    const Rect lit = picture.box(Color(255, 152, 84));
    EXPECT_EQ(lit.size(), Size(11, 2)) << "two lit pips of 5 with a gap of 1";
    const Rect unlit = picture.box(Color(64, 64, 64));
    // Grey: the three unlit pips (the last ends 28 pixels right of the first pip) and the inside of the
    // serenity box below them (not serene), 11 pixels wide around the bar's middle.
    EXPECT_EQ(unlit.right() - lit.left(), 28);
    EXPECT_EQ(unlit.left() - lit.left(), 9);
    EXPECT_EQ(unlit.bottom() - lit.top(), 5);
    remove(player);
    g_game.resetGameStates();
    g_game.setProtocolVersion(protocolVersion);
}

} // namespace

namespace {

// A font whose glyphs fill their 8 x 12 cells (names are solid blocks 8 pixels a letter) and status
// textures of 4 x 4 pixels, each in its own colour; the view at one view pixel per screen pixel.
class CreatureInformationGlTest : public MapViewGlTest
{
protected:
    void SetUp() override
    {
        MapViewGlTest::SetUp();
        g_fonts.init();
        constexpr int cellWidth = 8, cellHeight = 12;
        write("fonts/blocks.png", pngfixtures::encodeRgba(16 * cellWidth, 14 * cellHeight,
                                                          pngfixtures::solid(16 * cellWidth, 14 * cellHeight, 255, 255, 255, 255)));
        write("fonts/blocks.qvfont", "Font\n  name: blocks\n  texture: blocks.png\n  height: 12\n  glyph-size: 8 12\n"
                                     "  fixed-glyph-width: 8\n  space-width: 8\n  y-offset: ~\n  spacing: ~\n");
        ASSERT_TRUE(g_fonts.importFont("/fonts/blocks"));
        write("data/setup.vova", "game\n  draw-typing: true\n  typing-icon: /images/typing\nfont\n  creature-text: blocks\n  static-text: blocks\n  animated-text: blocks\n");
        g_gameConfig.init();
        g_gameConfig.loadFonts();
        for (const auto& [name, colour] : StatusColours)
            write("images/" + std::string(name) + ".png", pngfixtures::encodeRgba(4, 4, pngfixtures::solid(4, 4, colour.r(), colour.g(), colour.b(), 255)));
        m_map->setRect(Rect(0, 0, 482, 354));
        // The information pool is drawn onto the window: here a window of the size of its pictures, so that the
        // names and texts recorded are those such a window shows.
        g_graphics.resize(Size(500, 380));
        g_dispatcher.poll();
    }

    void TearDown() override
    {
        g_graphics.resize({ WINDOW_WIDTH, WINDOW_HEIGHT });
        write("data/setup.vova", "game\n  draw-typing: false\nfont\n  creature-text: verdana-11px-rounded\n");
        g_gameConfig.init();
        g_gameConfig.terminate();
        g_fonts.terminate();
        g_textures.clearCache();
        MapViewGlTest::TearDown();
    }

    CreaturePtr placeMonster(const Position& position, const std::string& name)
    {
        ground(position, Red);
        auto monster = std::make_shared<Monster>();
        monster->setId(m_nextId++);
        monster->setName(name);
        monster->setHealthPercent(100);
        g_map.addCreature(monster);
        g_map.addThing(monster, position);
        return monster;
    }

    // The boxes of the information pool with only names, then only bars drawn: the name's ink and the bar's frame.
    std::pair<Rect, Rect> nameAndBar(const Color& fill)
    {
        m_map->setDrawHealthBars(false);
        m_map->setDrawNames(true);
        frame();
        const Rect name = InformationPicture(Size(500, 380)).box(fill);
        m_map->setDrawNames(false);
        m_map->setDrawHealthBars(true);
        frame();
        const Rect bar = InformationPicture(Size(500, 380)).box(Color::black);
        return { name, bar };
    }

    static inline const std::pair<const char*, Color> StatusColours[] = {
        { "skull", Color(200, 0, 0) },  { "shield", Color(0, 0, 200) }, { "emblem", Color(200, 200, 0) },
        { "type", Color(0, 200, 200) }, { "icon", Color(200, 0, 200) }, { "typing", Color(100, 50, 0) },
    };
    uint32_t m_nextId = 1;
};

// A name 12 pixels tall would touch the bar 12 pixels below its top: the bar moves one row down, so that
// a row stays free between them.
TEST_F(CreatureInformationGlTest, TheBarKeepsARowFreeBelowTheName)
{
    placeMonster(Camera, "Abc");
    const auto [name, bar] = nameAndBar(Color(0, 188, 0));
    const Point area = m_map->getMapRect().topLeft();
    // The camera's square spans 224..255 x 160..191 of the map area; its anchor is (240, 158).
    EXPECT_EQ(name, Rect(area + Point(228, 146), Size(24, 12)));
    EXPECT_EQ(bar, Rect(area + Point(224, 159), Size(31, 4)));
}

// On the top row the name is held inside the view and the bar hangs a fixed distance below its top:
// 12 pixels for a creature, twice that for the local player.
TEST_F(CreatureInformationGlTest, OnTheTopEdgeTheBarHangsBelowTheHeldName)
{
    const Position top(Camera.x, Camera.y - 5, Camera.z);
    const Point area = m_map->getMapRect().topLeft();
    auto monster = placeMonster(top, "Abc");
    auto [name, bar] = nameAndBar(Color(0, 188, 0));
    EXPECT_EQ(name.top(), area.y) << "the name is moved into the view";
    EXPECT_EQ(bar.top(), area.y + 12);
    g_map.removeThing(monster);
    g_map.removeCreatureById(monster->getId());

    auto player = std::make_shared<LocalPlayer>();
    player->setId(m_nextId++);
    player->setName("Abc");
    player->setHealthPercent(100);
    const int protocolVersion = g_game.getProtocolVersion();
    if (protocolVersion == 0)
        g_game.setProtocolVersion(g_game.getClientVersion());
    g_game.attachSession(nullptr, player);
    g_map.addCreature(player);
    g_map.addThing(player, top);
    m_map->setDrawManaBar(false);
    std::tie(name, bar) = nameAndBar(Color(0, 188, 0));
    EXPECT_EQ(name.top(), area.y);
    EXPECT_EQ(bar.top(), area.y + 24);
    g_map.removeThing(player);
    g_map.removeCreatureById(player->getId());
    g_game.resetGameStates();
    g_game.setProtocolVersion(protocolVersion);
}

// Each status texture at its natural size, placed from the bar's left and top (the bar below the name
// here, at 224, 159 of the map area); the typing mark from the name's right half and its top.
TEST_F(CreatureInformationGlTest, StatusTexturesSitAtTheirOffsetsFromTheBar)
{
    auto monster = placeMonster(Camera, "Abc");
    monster->setSkull(1);
    monster->setSkullTexture("/images/skull");
    monster->setShield(1);
    monster->setShieldTexture("/images/shield", false);
    monster->setEmblem(1);
    monster->setEmblemTexture("/images/emblem");
    monster->setType(2);
    monster->setTypeTexture("/images/type");
    monster->setTyping(true);
    monster->setTypingIconTexture("/images/typing");
    m_map->setDrawNames(false);
    frame();
    const Point area = m_map->getMapRect().topLeft();
    const std::pair<const char*, Point> expected[] = {
        { "skull", { 251, 164 } }, { "shield", { 239, 164 } }, { "emblem", { 251, 175 } },
        { "type", { 263, 175 } },  { "typing", { 254, 142 } },
    };
    {
        const InformationPicture picture(Size(500, 380));
        for (const auto& [name, at] : expected) {
            const Color colour = std::find_if(std::begin(StatusColours), std::end(StatusColours),
                                              [&](const auto& entry) { return std::string_view(entry.first) == name; })->second;
            EXPECT_EQ(picture.box(colour), Rect(area + at, Size(4, 4))) << name;
        }
    }

    // The icon takes the skull's place.
    monster->setSkull(0);
    monster->setIcon(1);
    monster->setIconTexture("/images/icon");
    frame();
    EXPECT_EQ(InformationPicture(Size(500, 380)).box(Color(200, 0, 200)), Rect(area + Point(251, 164), Size(4, 4)));
}

// A creature starts with the setup's typing icon: while it types, the icon shows from the name's right half
// and its top without a script setting one.
TEST_F(CreatureInformationGlTest, ATypingCreatureShowsTheSetupsTypingIcon)
{
    auto monster = placeMonster(Camera, "Abc");
    m_map->setDrawNames(false);
    const Color typing(100, 50, 0);
    frame();
    EXPECT_FALSE(InformationPicture(Size(500, 380)).box(typing).isValid()) << "not typing";
    monster->setTyping(true);
    frame();
    EXPECT_EQ(InformationPicture(Size(500, 380)).box(typing), Rect(m_map->getMapRect().topLeft() + Point(254, 142), Size(4, 4)));
}

// From version 1281 the icon groups stack in rows of 14 pixels below the skull's place, a group without a
// texture taking no row; a count other than 0 is written in white 2 pixels right of its icon, centred on it.
TEST_F(CreatureInformationGlTest, IconGroupsStackWithTheirCountsBesideThem)
{
    auto monster = placeMonster(Camera, "Abc");
    monster->setIconsTexture("/images/missing", Rect(0, 0, 4, 4), 3);
    monster->setIconsTexture("/images/icon", Rect(0, 0, 4, 4), 0);
    monster->setIconsTexture("/images/emblem", Rect(0, 0, 4, 4), 7);
    m_map->setDrawNames(false);
    const int clientVersion = g_game.getClientVersion();
    const Point area = m_map->getMapRect().topLeft();

    g_game.setClientVersion(1280);
    frame();
    EXPECT_FALSE(InformationPicture(Size(500, 380)).box(Color(200, 0, 200)).isValid()) << "no icon groups before 1281";

    g_game.setClientVersion(1281);
    frame();
    const InformationPicture picture(Size(500, 380));
    g_game.setClientVersion(clientVersion);
    EXPECT_EQ(picture.box(Color(200, 0, 200)), Rect(area + Point(251, 164), Size(4, 4)));
    EXPECT_EQ(picture.box(Color(200, 200, 0)), Rect(area + Point(251, 178), Size(4, 4)));
    // One 8 by 12 glyph: its top lies (3 - 12 + 1) / 2 = -4 rows from the icon's top.
    EXPECT_EQ(picture.box(Color::white), Rect(area + Point(256, 174), Size(8, 12))) << "only the second icon has a count";
}



// A creature under a roof shows its name and its health in grey, whatever colour it would have in the
// open (an NPC at full health included): the information the view records for the creatures it knows.
TEST_F(CreatureInformationGlTest, CoveredCreaturesShowTheirInformationInGrey)
{
    const Color grey(96, 96, 96), halfHealth(161, 161, 0), npcBlue(102, 204, 255);
    const Position underRoof(104, 102, 7), inTheOpen(98, 100, 7);
    // Drawn over the creature's square: one floor up, one square further right and down.
    g_map.addThing(Item::create(RedRoof), Position(105, 103, 6));
    g_game.enableFeature(Zel::GameNpcNameColour);
    const auto information = [this](bool names) {
        m_map->setDrawNames(names);
        m_map->setDrawHealthBars(!names);
        frame();
        const auto view = m_map->getMapView();
        const MapPosInfo& info = view->getMapPosInfo();
        g_drawPool.preDraw(DrawPoolType::MAP, [view] { view->drawCreatureInformation(); }, nullptr, info.rect, info.srcRect, Color::black);
        m_map->draw(DrawPoolType::CREATURE_INFORMATION);
        return InformationPicture(Size(500, 380));
    };
    struct Case
    {
        bool npc;
        uint8_t health;
        Position position;
        Color fill;
        int inside;
    };
    const Case cases[] = {
        { false, 50, underRoof, grey, 14 },
        { true, 100, underRoof, grey, 29 },
        { false, 50, inTheOpen, halfHealth, 14 },
        { true, 100, inTheOpen, npcBlue, 29 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} at {} % {}", c.npc ? "an NPC" : "a monster", c.health, c.position == underRoof ? "under the roof" : "in the open"));
        ground(c.position, Red);
        CreaturePtr creature = c.npc ? CreaturePtr(std::make_shared<Npc>()) : CreaturePtr(std::make_shared<Monster>());
        creature->setId(m_nextId++);
        creature->setName("Abc");
        creature->setHealthPercent(c.health);
        g_map.addCreature(creature);
        g_map.addThing(creature, c.position);

        EXPECT_EQ(information(true).box(c.fill).size(), Size(3 * 8, 12)) << "the name";
        const InformationPicture bars = information(false);
        EXPECT_EQ(bars.box(c.fill).size(), Size(c.inside, 2)) << "the inside of the health bar";
        for (const Color& other : { grey, halfHealth, npcBlue }) {
            if (other != c.fill) {
                EXPECT_FALSE(bars.box(other).isValid()) << "no " << other.rgba();
            }
        }
        g_map.removeThing(creature);
        g_map.removeCreatureById(creature->getId());
    }
}

// What is said on a square stands a free row above the information drawn over it, whatever the speaker's
// displacement: its name, or its health bar when no name is drawn, and its typing mark over the name. With
// nothing in its way (nothing drawn, an empty name without bars, or the local player while a predicted step is
// pending: it is drawn on the step's square, without its information) it keeps its place, its last row 4 pixels
// below the square's top. It is not moved sideways.
TEST_F(CreatureInformationGlTest, SpeechStandsAboveTheInformationDrawnOnItsSquare)
{
    const Color speech(239, 239, 0), name(0, 188, 0), typing(100, 50, 0);
    const Point area = m_map->getMapRect().topLeft();
    g_textDispatcher.init();
    const int protocolVersion = g_game.getProtocolVersion();
    g_game.setProtocolVersion(860);
    enum class Who { Nobody, Monster, TypingMonster, PlayerSteppingAway, PlayerSteppingOnto };
    enum class Above { Nothing, Name, Bar, TypingMark };
    struct Case
    {
        const char* what;
        Who who;
        uint16_t outfit;
        const char* creatureName;
        bool names;
        bool bars;
        Above above;
    };
    const Case cases[] = {
        { "nobody on the square", Who::Nobody, 0, "", true, true, Above::Nothing },
        { "a monster", Who::Monster, 1, "Abc", true, false, Above::Name },
        { "a monster displaced by (8, 8)", Who::Monster, 5, "Abc", true, false, Above::Name },
        { "a monster with its bar below its name", Who::Monster, 1, "Abc", true, true, Above::Name },
        { "names not drawn", Who::Monster, 1, "Abc", false, false, Above::Nothing },
        { "names not drawn, bars drawn", Who::Monster, 1, "Abc", false, true, Above::Bar },
        { "a monster with an empty name", Who::Monster, 1, "", true, false, Above::Nothing },
        { "a monster with an empty name and its bar", Who::Monster, 1, "", true, true, Above::Bar },
        { "a typing monster", Who::TypingMonster, 1, "Abc", true, true, Above::TypingMark },
        { "the local player stepping away from the square", Who::PlayerSteppingAway, 1, "Abc", true, true, Above::Nothing },
        { "the local player stepping onto the square", Who::PlayerSteppingOnto, 1, "Abc", true, true, Above::Nothing },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CreaturePtr speaker;
        Outfit outfit;
        outfit.setId(c.outfit);
        if (c.who == Who::Monster || c.who == Who::TypingMonster) {
            speaker = placeMonster(Camera, c.creatureName);
            speaker->setOutfit(outfit, false);
            speaker->setTyping(c.who == Who::TypingMonster);
        } else if (c.who != Who::Nobody) {
            // Its server square, and one predicted step (speed 0: drawn out at once) east.
            const Position from = c.who == Who::PlayerSteppingAway ? Camera : Position(99, 100, 7);
            ground(from, Red);
            ground(from.translated(1, 0), Red);
            auto player = std::make_shared<LocalPlayer>();
            player->setId(m_nextId++);
            player->setName(c.creatureName);
            player->setHealthPercent(100);
            player->setOutfit(outfit, false);
            g_game.attachSession(nullptr, player);
            g_map.addCreature(player);
            g_map.addThing(player, from);
            player->preWalk(Zel::East);
            ASSERT_EQ(player->getServerPosition(), from);
            ASSERT_FALSE(player->isWalking());
            speaker = player;
        }
        auto text = std::make_shared<StaticText>();
        ASSERT_TRUE(text->addMessage("Abc", static_cast<Zel::MessageMode>(1), "hi")); // says
        g_map.addStaticText(text, Camera);
        g_textDispatcher.poll();
        m_map->setDrawHealthBars(c.bars);
        m_map->setDrawNames(c.names);
        frame();
        const Rect said = InformationPicture(Size(500, 380), DrawPoolType::FOREGROUND_MAP).box(speech);
        const InformationPicture information(Size(500, 380));
        const Size size = text->getCachedText().getTextSize();
        EXPECT_EQ(said.size(), size);
        EXPECT_EQ(said.left(), area.x + 244 - size.width() / 2);
        const Rect below = c.above == Above::Name ? information.box(name)
                           : c.above == Above::Bar ? information.box(Color::black)
                                                   : information.box(typing);
        switch (c.above) {
            case Above::Nothing:
                EXPECT_FALSE(information.box(name).isValid()) << "no name drawn";
                EXPECT_EQ(said.bottom(), area.y + 164);
                break;
            case Above::Name:
            case Above::Bar:
            case Above::TypingMark:
                ASSERT_TRUE(below.isValid());
                EXPECT_EQ(said.bottom(), below.top() - 2);
                break;
        }
        g_map.cleanTexts();
        if (speaker) {
            g_map.removeThing(speaker);
            g_map.removeCreatureById(speaker->getId());
        }
        g_game.resetGameStates();
    }
    g_game.setProtocolVersion(protocolVersion);
}

// A speaker steps off the square it spoke on (speed 440: about a quarter of a second a step): a monster moved
// by the server, east and north, and the local player's predicted step east with the camera following it. At
// every frame of the step, and after it, its name shows whole, a free row away from the speech: above it while
// the name stands within the speech's rows, below it once the name has risen past them.
TEST_F(CreatureInformationGlTest, SpeechNeverCoversTheNameOfASpeakerThatSteps)
{
    const Color speech(239, 239, 0), name(0, 188, 0);
    g_textDispatcher.init();
    const int protocolVersion = g_game.getProtocolVersion();
    g_game.setProtocolVersion(860);
    struct Case
    {
        const char* what;
        bool localPlayer;
        Zel::Direction direction;
    };
    const Case cases[] = {
        { "a monster stepping east", false, Zel::East },
        { "a monster stepping north", false, Zel::North },
        { "the local player stepping east", true, Zel::East },
    };
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            ground(Camera.translated(dx, dy), Red);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Position to = Camera.translated(c.direction == Zel::East ? 1 : 0, c.direction == Zel::North ? -1 : 0);
        CreaturePtr speaker;
        if (c.localPlayer) {
            auto player = std::make_shared<LocalPlayer>();
            player->setId(m_nextId++);
            player->setName("Abc");
            player->setHealthPercent(100);
            g_game.attachSession(nullptr, player);
            g_map.addCreature(player);
            g_map.addThing(player, Camera);
            m_map->followCreature(player);
            speaker = player;
        } else {
            speaker = placeMonster(Camera, "Abc");
        }
        Outfit outfit;
        outfit.setId(1);
        speaker->setOutfit(outfit, false);
        speaker->setSpeed(440);
        auto text = std::make_shared<StaticText>();
        ASSERT_TRUE(text->addMessage("Abc", static_cast<Zel::MessageMode>(1), "hi")); // says
        g_map.addStaticText(text, Camera);
        g_textDispatcher.poll();
        m_map->setDrawHealthBars(false);
        m_map->setDrawNames(true);

        if (c.localPlayer) {
            std::static_pointer_cast<LocalPlayer>(speaker)->preWalk(c.direction);
        } else {
            speaker->allowAppearWalk();
            g_map.removeThing(speaker);
            g_map.addThing(speaker, to);
        }
        ASSERT_TRUE(speaker->isWalking());
        std::set<std::pair<int, int>> frames; // where the name and the speech stand: one per distinct frame of the step
        // Frames 4 ms apart: the name moves a pixel or so between them, so that a frame finds it just touching the
        // speech's place, if it ever does.
        for (int millis = 4; millis <= 400; millis += 4) {
            g_clock.setMillis(g_clock.millis() + 4);
            g_dispatcher.poll();
            const bool walking = speaker->isWalking();
            frame();
            Rect said = InformationPicture(Size(500, 380), DrawPoolType::FOREGROUND_MAP).box(speech);
            const Rect shown = InformationPicture(Size(500, 380)).box(name);
            ASSERT_TRUE(said.isValid()) << millis << " ms";
            if (!shown.isValid()) {
                // Its step over, the local player stands where it leads, without its information, until the server
                // takes the step.
                EXPECT_TRUE(c.localPlayer && !walking) << millis << " ms: no name";
                continue;
            }
            if (walking)
                frames.emplace(shown.left() * 1000 + shown.top(), said.left() * 1000 + said.top());
            said.expand(1, 0, 1, 0);
            EXPECT_FALSE(said.intersects(shown)) << millis << " ms into the step: speech at " << said.top() + 1 << ".."
                                                 << said.bottom() - 1 << ", " << said.left() << ".." << said.right() << "; name at "
                                                 << shown.top() << ".." << shown.bottom() << ", " << shown.left() << ".." << shown.right();
        }
        EXPECT_GE(frames.size(), 8u) << "frames of the step seen";
        EXPECT_FALSE(speaker->isWalking());
        m_map->followCreature(nullptr);
        m_map->setCameraPosition(Camera);
        g_map.cleanTexts();
        g_map.removeThing(speaker);
        g_map.removeCreatureById(speaker->getId());
        g_game.resetGameStates();
    }
    g_game.setProtocolVersion(protocolVersion);
}

// The static-text and animated-text scales reach the screen, each for its own texts: a speech, and a rising
// number, drawn that many times their size around where the map puts them; above the name on its square at any
// scale. A tile's text is drawn at its own size whatever the scales.
TEST_F(CreatureInformationGlTest, TextScalesReachTheScreen)
{
    const Color speech(239, 239, 0), number(255, 0, 0), tileText(0, 255, 255);
    const Point area = m_map->getMapRect().topLeft();
    ASSERT_EQ(area, Point(1, 1));
    g_textDispatcher.init();
    const Position below = Camera.translated(0, 3);
    ground(below, Red);
    g_map.getTile(below)->setText("x", tileText);
    m_map->getMapView()->addForegroundTile(g_map.getTile(below)); // as the map widget's registration does
    struct Case
    {
        float staticScale;
        float animatedScale;
        bool named;
        Rect said;
        Rect rising;
        Rect tile;
    };
    // The camera's square at (225, 161) of the screen; "Abc says:" and "hi" in 8 x 12 blocks, 72 x 24, and "7",
    // 8 x 12. At scale 1 the speech's last row lies 4 rows below the square's top, its middle 20 pixels right of
    // the square's left edge; the number's middle 24 right, its top 8 down. At scale 2 the speech's point is halved
    // to (112, 80), the text placed 10 right and 2 down of it and all doubled on the screen; at 0.5 doubled to
    // (450, 322), 40 right and 10 down, all halved. The number at 2: its point (233, 165), 12 right and 4 down of
    // the square less half its width, halved to (116, 82) and doubled back; at 0.5: (269, 177), doubled and halved.
    // The tile's "x" hangs from 5 rows below the top of its square, 96 rows further down (262): placed as a speech
    // is for the static-text scale (10 right and 2 down of it at 2, 40 and 10 at 0.5), and not scaled.
    // The name "Abc" over the camera's square spans the rows 147 to 158: the speech's last row is 145.
    const Rect said1(Point(209, 142), Point(280, 165)), said2(Point(172, 116), Point(315, 163)), said05(Point(227, 154), Point(262, 165));
    const Rect rising1(Point(245, 169), Point(252, 180)), rising2(Point(232, 164), Point(247, 187)), rising05(Point(269, 177), Point(272, 182));
    const Rect tile1(Point(241, 255), Point(248, 266)), tile2(Point(231, 252), Point(238, 263)), tile05(Point(261, 260), Point(268, 271));
    const Case cases[] = {
        { 1.0f, 1.0f, false, said1, rising1, tile1 },
        { 2.0f, 2.0f, false, said2, rising2, tile2 },
        { 0.5f, 0.5f, false, said05, rising05, tile05 },
        { 1.0f, 2.0f, false, said1, rising2, tile1 },
        { 2.0f, 1.0f, false, said2, rising1, tile2 },
        { 2.0f, 2.0f, true, Rect(Point(172, 98), Point(315, 145)), Rect(), Rect() },
        { 0.5f, 0.5f, true, Rect(Point(227, 134), Point(262, 145)), Rect(), Rect() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("static texts at {}, animated at {}{}", c.staticScale, c.animatedScale, c.named ? ", over a name" : ""));
        CreaturePtr speaker = c.named ? placeMonster(Camera, "Abc") : nullptr;
        auto text = std::make_shared<StaticText>();
        ASSERT_TRUE(text->addMessage("Abc", static_cast<Zel::MessageMode>(1), "hi")); // says
        g_map.addStaticText(text, Camera);
        if (!c.named)
            g_map.addAnimatedText(std::make_shared<AnimatedText>("7", 180), Camera);
        g_textDispatcher.poll();
        m_map->setDrawHealthBars(false);
        m_map->setDrawNames(true);
        g_app.setStaticTextScale(c.staticScale);
        g_app.setAnimatedTextScale(c.animatedScale);
        frame();
        g_app.setStaticTextScale(1.0f);
        g_app.setAnimatedTextScale(1.0f);
        const InformationPicture picture(Size(500, 380), DrawPoolType::FOREGROUND_MAP);
        EXPECT_EQ(picture.box(speech), c.said);
        if (!c.named) {
            EXPECT_EQ(picture.box(number), c.rising);
            EXPECT_EQ(picture.box(tileText), c.tile);
        }
        g_map.cleanTexts();
        if (speaker) {
            g_map.removeThing(speaker);
            g_map.removeCreatureById(speaker->getId());
        }
    }
}

} // namespace
