// The minimap and satellite chunks recorded into the foreground pool, read back on the CPU.

#include <algorithm>
#include <cstring>

#include "glfixture.h"
#include "map/minimap.h"
#include "map/satellitemap.h"
#include "render/drawpoolmanager.h"
#include "render/shadermanager.h"
#include "support/gamefixture.h"
#include "support/lzmachunk.h"

using namespace testsupport;

namespace {

struct Recorded
{
    bool textured;
    Color color;
    int left, right, top, bottom;
    float opacity;
    Rect clip;
    int vertices;
};

class MinimapDrawGlTest : public GameTest
{
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        g_drawPool.init(0);
        g_shaders.init();
        g_minimap.init();
    }

    void TearDown() override
    {
        g_minimap.clean();
        g_shaders.terminate();
        g_drawPool.terminate();
        GameTest::TearDown();
    }

    // What `draw` adds to the foreground pool: one entry per drawn object with its vertex bounds.
    static std::vector<Recorded> record(const std::function<void()>& draw)
    {
        g_drawPool.preDraw(DrawPoolType::FOREGROUND, draw, nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND);
        std::vector<Recorded> out;
        for (const auto& list : { pool->getObjects(DrawOrder::FIRST), pool->getFlushedObjects(), pool->getReadyObjects() }) {
            for (const auto& object : list) {
                if (!object.coords || object.coords->getVertexCount() == 0)
                    continue;
                const float* v = object.coords->getVertexArray();
                Recorded r{ object.state.texture != nullptr || object.state.textureId != 0,
                            object.state.color,
                            int(v[0]),
                            int(v[0]),
                            int(v[1]),
                            int(v[1]),
                            object.state.opacity,
                            object.state.clipRect,
                            object.coords->getVertexCount() };
                for (int i = 0; i < object.coords->getVertexCount(); ++i) {
                    r.left = std::min(r.left, int(v[2 * i]));
                    r.right = std::max(r.right, int(v[2 * i]));
                    r.top = std::min(r.top, int(v[2 * i + 1]));
                    r.bottom = std::max(r.bottom, int(v[2 * i + 1]));
                }
                out.push_back(r);
            }
        }
        pool->release();
        pool->resetState();
        return out;
    }
};

// A 512 x 512 24-bit BMP of one colour inside a chunk file: 32 header bytes, then LZMA-alone.
std::string makeChunkFile()
{
    constexpr int Side = 512;
    std::string bmp(54 + Side * Side * 3, '\x40');
    const auto put32 = [&bmp](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(10, 54);
    put32(18, Side);
    put32(22, Side);
    bmp[28] = 24;
    bmp[29] = 0;
    put32(30, 0);
    return testsupport::lzmaChunk(bmp, '\0');
}

const std::string& chunkFile()
{
    static const std::string file = makeChunkFile();
    return file;
}

// A drawn chunk as (left, top, side), or the untextured background as (0, 0, 0).
using Placed = std::array<int, 3>;

std::vector<Placed> placements(const std::vector<Recorded>& drawn)
{
    std::vector<Placed> out;
    for (const auto& r : drawn)
        out.push_back(r.textured ? Placed{ r.left, r.top, r.right - r.left } : Placed{});
    return out;
}

TEST_F(MinimapDrawGlTest, BlocksWithoutColourDrawOnlyTheBackground)
{
    const Rect screen(0, 0, 100, 100);
    const Position centre(1000, 1000, 7);
    g_minimap.updateTile(centre, nullptr);
    auto drawn = record([&] { g_minimap.draw(screen, centre, 4.0f, Color::black); });
    ASSERT_EQ(drawn.size(), 1u) << "a block whose tiles have no colour has no texture";
    EXPECT_FALSE(drawn[0].textured);

    MinimapTile tile;
    tile.color = 121;
    g_minimap.getBlock(centre)->updateTile(centre.x, centre.y, tile);
    drawn = record([&] { g_minimap.draw(screen, centre, 4.0f, Color::black); });
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_TRUE(drawn[1].textured);
    // Block 960..1023 drawn 256 pixels wide; the centre (column 12 at (50, 50)) lies 40 positions into it.
    EXPECT_EQ(drawn[1].left, 50 - 2 - 40 * 4);
    EXPECT_EQ(drawn[1].right - drawn[1].left, 256);
}

TEST_F(MinimapDrawGlTest, SatelliteChunksArePlacedAroundTheCamera)
{
    write("sat/satellite-32-10-0-7-a.bmp.lzma", chunkFile());
    write("sat/satellite-32-30-0-6-a.bmp.lzma", "broken");
    SatelliteMap satellite;
    ASSERT_EQ(satellite.loadDirectory("/sat"), 2);
    const Rect screen(0, 0, 1000, 1000);
    const auto drawn = record([&] { satellite.draw(screen, Position(320, 0, 7), 1.0f, Color::white, 1.0f); });
    // The background, then the chunk whose first position (320) is the camera: at the rect's centre, 512 wide.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_FALSE(drawn[0].textured);
    EXPECT_EQ(drawn[0].color, Color(39, 76, 165)) << "the sea floor's background";
    EXPECT_TRUE(drawn[1].textured);
    EXPECT_EQ(drawn[1].left, 499);
    EXPECT_EQ(drawn[1].right - drawn[1].left, 512);
    // The broken chunk of floor 6 is outside the view from floor 7; drawn from floor 6 it fails once.
    const auto above = record([&] { satellite.draw(screen, Position(960, 0, 6), 1.0f, Color::white, 1.0f); });
    EXPECT_EQ(above.size(), 2u) << "background and the floor-7 chunk below; the broken one is skipped";
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), "SatelliteMap: failed to load chunk '/sat/satellite-32-30-0-6-a.bmp.lzma'");
}

// One chunk of level 32 (512 pixels wide at scale 1) whose first position is (3200, 3200), drawn into an
// 800 x 600 rectangle (centre (399, 299)) from several camera positions: it is drawn while it touches the
// rectangle, its corner lies where the camera puts it, rounded down, and its side is rounded up.
TEST_F(MinimapDrawGlTest, SatelliteChunksAreDrawnWhileTheyTouchTheRectangle)
{
    write("edge/satellite-32-100-100-7-a.bmp.lzma", chunkFile());
    SatelliteMap satellite;
    ASSERT_EQ(satellite.loadDirectory("/edge"), 1);
    const Rect screen(0, 0, 800, 600);
    struct Case
    {
        int x, y;
        float scale;
        std::vector<Placed> chunks; // empty: not drawn
    };
    const Case cases[] = {
        { 2800, 3456, 1.0f, { { 799, 43, 512 } } },   // its left column on the last column
        { 2799, 3456, 1.0f, {} },                      // one column further right
        { 4110, 3456, 1.0f, { { -511, 43, 512 } } },  // its right column on the first column
        { 4111, 3456, 1.0f, {} },
        { 3456, 2900, 1.0f, { { 143, 599, 512 } } },  // its top row on the last row
        { 3456, 2899, 1.0f, {} },
        { 3456, 4010, 1.0f, { { 143, -511, 512 } } }, // its bottom row on the first row
        { 3456, 4011, 1.0f, {} },
        { 3507, 3456, 1.3f, { { -1, -34, 666 } } },   // -0.1 and -33.8 round down; 665.6 rounds up
        { 3456, 3456, 2.0f, { { -113, -213, 1024 } } }, // level 16 chosen: level 32 is its backdrop
    };
    for (const auto& c : cases) {
        const auto drawn = record([&] { satellite.draw(screen, Position(c.x, c.y, 7), c.scale, Color::white, 1.0f); });
        ASSERT_FALSE(drawn.empty());
        auto expected = c.chunks;
        expected.insert(expected.begin(), Placed{});
        EXPECT_EQ(placements(drawn), expected) << "camera " << c.x << ", " << c.y << " at scale " << c.scale;
    }
}

// From the camera's floor 5 the surface floors 7 and 6 show below it, each level 64 (the backdrop at scale
// 1) before level 32; the other floors take the separator opacity, the camera's floor is drawn plainly.
// Everything is clipped to the rectangle and the clip is given back afterwards.
TEST_F(MinimapDrawGlTest, SatelliteFloorsAreDrawnFromTheSurfaceDownToTheCamerasFloor)
{
    for (const char* name : { "satellite-64-0-0-7-a", "satellite-64-32-0-7-a", "satellite-32-0-0-7-a", "satellite-16-0-0-7-a", "satellite-32-16-8-6-a",
                              "satellite-32-4-4-5-a", "satellite-32-8-8-4-a", "satellite-32-12-8-8-a" })
        write(std::string("floors/") + name + ".bmp.lzma", chunkFile());
    SatelliteMap satellite;
    ASSERT_EQ(satellite.loadDirectory("/floors"), 8);
    const Rect screen(0, 0, 800, 600), outer(1, 2, 3, 4);
    const Placed background{}, floor7backdrop{ -113, 43, 1024 }, floor7{ -113, 43, 512 }, floor6{ 399, 299, 512 }, floor5{ 15, 171, 512 };

    const auto drawn = record([&] {
        g_drawPool.getCurrentPool()->setClipRect(outer);
        satellite.draw(screen, Position(512, 256, 5), 1.0f, Color(255, 255, 255, 128), 0.5f);
        g_drawPool.addFilledRect(Rect(5, 5, 10, 10), Color::red);
    });
    ASSERT_EQ(placements(drawn), (std::vector<Placed>{ background, floor7backdrop, floor7, floor6, floor5, background }));
    EXPECT_EQ(drawn[0].color.rgba() & 0xFFFFFF, Color::black.rgba() & 0xFFFFFF) << "black away from the sea floor";
    EXPECT_NEAR(drawn[0].color.aF(), 0.5f, 0.01f) << "the background takes the colour's alpha";
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(drawn[i].clip, screen) << i;
        EXPECT_FLOAT_EQ(drawn[i].opacity, i >= 1 && i <= 3 ? 0.5f : 1.0f) << i;
    }
    EXPECT_EQ(drawn[1].color, Color::white) << "chunks are not tinted";
    EXPECT_EQ(drawn[5].clip, outer) << "the clip before the draw";

    EXPECT_EQ(placements(record([&] { satellite.draw(screen, Position(512, 256, 5), 1.0f, Color::white, 0.0f); })),
              (std::vector<Placed>{ background, floor5 }))
        << "an opacity of 0 leaves the other floors out";
    // Below scale 1 level 64 is both the backdrop and the chosen level: drawn once, one rectangle per chunk as
    // for the background (drawn twice, a faded floor would show less faded).
    const auto coarse = record([&] { satellite.draw(screen, Position(512, 256, 7), 0.5f, Color::white, 1.0f); });
    ASSERT_EQ(placements(coarse), (std::vector<Placed>{ background, { 143, 171, 512 }, { 655, 171, 512 } }));
    EXPECT_EQ(coarse[1].vertices, coarse[0].vertices);
    EXPECT_EQ(coarse[2].vertices, coarse[0].vertices);
    EXPECT_EQ(placements(record([&] { satellite.draw(screen, Position(512, 256, 8), 1.0f, Color::white, 1.0f); })),
              (std::vector<Placed>{ background }))
        << "below the surface floors only the background";
    EXPECT_TRUE(record([&] { satellite.drawStaticMinimap(screen, Position(512, 256, 7), 1.0f, Color::white); }).empty())
        << "no minimap chunks, nothing drawn";
    EXPECT_TRUE(record([&] { SatelliteMap().draw(screen, Position(512, 256, 7), 1.0f, Color::white, 1.0f); }).empty());
}

// The static minimap shows the minimap chunks of the camera's floor only, on any floor; a chunk that
// cannot be loaded is reported once and left out from then on.
TEST_F(MinimapDrawGlTest, TheStaticMinimapShowsTheChunksOfTheCamerasFloor)
{
    for (const char* name : { "minimap-64-0-0-9-a", "minimap-32-4-4-9-a", "minimap-32-0-0-8-a", "satellite-32-8-8-9-a" })
        write(std::string("mini/") + name + ".bmp.lzma", chunkFile());
    write("mini/minimap-32-20-0-9-b.bmp.lzma", "broken");
    SatelliteMap satellite;
    ASSERT_EQ(satellite.loadDirectory("/mini"), 5);
    const Rect screen(0, 0, 800, 600);
    const std::vector<Placed> expected{ {}, { -113, 43, 1024 }, { 15, 171, 512 } };
    for (int pass = 0; pass < 2; ++pass) {
        const auto drawn = record([&] { satellite.drawStaticMinimap(screen, Position(512, 256, 9), 1.0f, Color::white); });
        EXPECT_EQ(placements(drawn), expected) << "pass " << pass;
        EXPECT_EQ(std::count_if(lines().begin(), lines().end(), [](const std::string& line) { return line.find("failed to load") != std::string::npos; }), 1);
        ASSERT_FALSE(lines().empty());
        EXPECT_EQ(lines().back(), "SatelliteMap: failed to load minimap chunk '/mini/minimap-32-20-0-9-b.bmp.lzma'");
    }
}

} // namespace
