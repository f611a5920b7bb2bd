// The minimap and satellite chunks recorded into the foreground pool, read back on the CPU.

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
                Recorded r{ object.state.texture != nullptr || object.state.textureId != 0, object.state.color, int(v[0]), int(v[0]),
                            int(v[1]), int(v[1]) };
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
std::string chunkFile()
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
}

} // namespace
