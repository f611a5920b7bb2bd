/*
 * Drives the global minimap through direct tile writes, map changes, picture imports and QVMM
 * files, then reads squares back to see what it kept. `Qvmm` lays out file bytes independently of
 * the code under test, so saved files can be compared with it and damaged ones fed to the loader.
 * The tests share `g_minimap`, `g_map` and the log, so those that load files clean the minimap
 * first; otherwise an earlier tile could pass for a loaded one.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>
#include <zlib.h>

#include "map/minimap.h"
#include "map/tile.h"
#include "render/image.h"
#include "resources/resourcemanager.h"
#include "support/worldfixture.h"
#include "world/creature.h"
#include "world/item.h"

using namespace testsupport;

namespace {

// A little-endian byte writer for QVMM files laid out by hand.
struct Qvmm
{
    std::string bytes;
    Qvmm& u8(uint8_t v)
    {
        bytes.push_back(static_cast<char>(v));
        return *this;
    }
    // Low byte first: 1000 (0x03E8) becomes E8 03. `u32` builds on this and keeps the same order.
    Qvmm& u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
    Qvmm& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
    Qvmm& raw(std::string_view s)
    {
        bytes += s;
        return *this;
    }
    // The header takes 4 + 2 + 2 + 4 + 2 + 8 = 22 bytes. The first number, 22, is the offset at
    // which the block records start, and the 8 is the length of the text after it.
    static Qvmm header(uint16_t version = 1)
    {
        Qvmm q;
        q.raw("QVMM").u16(22).u16(version).u32(0).u16(8).raw("QVMM 1.0");
        return q;
    }
    // A block record whose every tile is `tile`.
    Qvmm& block(uint16_t x, uint16_t y, uint8_t z, MinimapTile tile)
    {
        // A tile is three bytes in the order flags, colour, speed; the loader tests depend on that
        // order.
        std::string tiles;
        for (size_t i = 0; i < MinimapBlock::TileCount; ++i)
            tiles += { static_cast<char>(tile.flags), static_cast<char>(tile.color), static_cast<char>(tile.speed) };
        return block(x, y, z, tiles);
    }
    // A block record of these tile bytes.
    Qvmm& block(uint16_t x, uint16_t y, uint8_t z, const std::string& tiles)
    {
        // `compressBound` gives the room needed in the worst case; `compress2` then sets `length`
        // to the bytes really used, which is what the record states and holds.
        uLongf length = compressBound(tiles.size());
        std::string compressed(length, '\0');
        compress2(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(tiles.data()), tiles.size(), 3);
        u16(x).u16(y).u8(z).u16(static_cast<uint16_t>(length));
        return raw(std::string_view(compressed).substr(0, length));
    }
    // The end marker has the shape of a record's position but no length or data after it, so it
    // takes 5 bytes where a record's head takes 7.
    Qvmm& end() { return u16(65535).u16(65535).u8(255); }
};

class MinimapTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        // The folder has to exist before it becomes the write directory. What the tests save as
        // "/name" lands here, where `readOut` looks for it.
        std::filesystem::create_directories(folder() / "out");
        ASSERT_TRUE(g_resources.setWriteDir((folder() / "out").string()));
    }
    // The tile stays outside `g_map`, so making it does not touch the minimap; its own position
    // does not matter, since `updateTile` is told where to record it.
    static TilePtr tileOf(uint16_t ground)
    {
        auto tile = std::make_shared<Tile>(Position(0, 0, 7));
        tile->addThing(Item::create(ground), -1);
        return tile;
    }
    std::string readOut(const std::string& name) const
    {
        // Binary mode keeps line-end bytes as they are, which the size and offset checks need.
        std::ifstream in(folder() / "out" / name, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), {} };
    }
};

// The minimap holds at most its block limit: past it, the blocks written least recently go
// first, and those around the player stay however old they are.
TEST_F(MinimapTest, BlocksPastTheLimitDropTheLeastRecentlyUsedAwayFromThePlayer)
{
    const size_t limit = Minimap::MaxBlocks;
    // Block n lies at column n mod 1000, row 4 + n / 1000: all of them away from the player.
    const auto place = [](size_t n) { return Position(static_cast<uint16_t>(64 * (n % 1000) + 5), static_cast<uint16_t>(64 * (4 + n / 1000)), 7); };
    // The player is in block column 500, row 0. Adding 64 both ways gives column 501, row 1, a
    // diagonal neighbour one floor up, while the numbered blocks start at row 4 and so never
    // adjoin the player.
    const Position player(64 * 500 + 10, 20, 7);
    g_map.setCentralPosition(player);
    const Position besidePlayer(player.x + 64, player.y + 64, 6);
    // Even a null tile records non-zero flags, while a square in a dropped block reads as flags 0,
    // so this tells whether the block is still held.
    const auto seen = [](const Position& position) { return g_minimap.getTile(position).flags != 0; };

    // Written first to make it the oldest block. The loop adds `limit` - 1 more, which fills the
    // minimap exactly without dropping any.
    g_minimap.updateTile(besidePlayer, nullptr);
    for (size_t n = 0; n + 1 < limit; ++n)
        g_minimap.updateTile(place(n), nullptr);
    ASSERT_EQ(g_minimap.getBlockCount(), limit);
    // This read does not renew the block: `place(0)` is still expected to go below.
    ASSERT_TRUE(seen(place(0)));
    g_minimap.updateTile(place(1), nullptr); // written again: the most recent but one

    // One block too many. By age the blocks now run: beside the player, 0, 2, 3 and so on, then 1
    // and the new one. Both 0 and 2 are expected to go, so a single write may drop several blocks,
    // but fewer than half.
    g_minimap.updateTile(place(limit - 1), nullptr);
    EXPECT_LE(g_minimap.getBlockCount(), limit);
    EXPECT_GT(g_minimap.getBlockCount(), limit / 2) << "far more dropped than needed";
    EXPECT_TRUE(seen(besidePlayer)) << "the oldest block, beside the player";
    EXPECT_FALSE(seen(place(0)));
    EXPECT_TRUE(seen(place(1))) << "old but written again";
    EXPECT_FALSE(seen(place(2)));
    for (const size_t n : { limit - 3, limit - 2, limit - 1 })
        EXPECT_TRUE(seen(place(n))) << n;

    size_t most = 0;
    // Writes as many new blocks again as the minimap can hold, checking the count after each
    // write, so that the block beside the player has to outlast a full turnover.
    for (size_t n = limit; n < 2 * limit; ++n) {
        g_minimap.updateTile(place(n), nullptr);
        most = std::max(most, g_minimap.getBlockCount());
    }
    EXPECT_LE(most, limit);
    EXPECT_TRUE(seen(besidePlayer));
}

TEST_F(MinimapTest, UpdateTileRecordsFlagsColourAndSpeed)
{
    struct Case
    {
        TilePtr tile;
        MinimapTile expected;
    };
    // Speed is stored in tens, rounded up, in one byte: ground of 150 gives 15, sand of 155 gives
    // 16 and mud of 2500 gives 250. Ice ends at 255, the most a byte holds.
    const Case cases[] = {
        { nullptr, { 6, 255, 10 } },
        { tileOf(kind::Ground), { MinimapTile::WasSeen, 121, 15 } },
        { tileOf(kind::Sand), { MinimapTile::WasSeen, 255, 16 } },
        { tileOf(kind::Mud), { MinimapTile::WasSeen, 255, 250 } },
        { tileOf(kind::Ice), { MinimapTile::WasSeen, 255, 255 } },
        { tileOf(kind::Stairs), { MinimapTile::WasSeen | MinimapTile::NotPathable, 210, 15 } },
    };
    int x = 1000;
    for (const Case& c : cases) {
        // A new square for each case, so that no result can come from an earlier write.
        const Position at(++x, 1000, 7);
        g_minimap.updateTile(at, c.tile);
        EXPECT_EQ(g_minimap.getTile(at), c.expected) << x;
        EXPECT_EQ(g_minimap.threadGetTile(at).second, c.expected) << x;
    }
    // The map feeds the minimap as its squares change.
    const Position sand(1100, 1000, 7);
    g_map.setCentralPosition(sand);
    g_map.addThing(Item::create(kind::Sand), sand);
    EXPECT_EQ(g_minimap.getTile(sand), (MinimapTile{ MinimapTile::WasSeen, 255, 16 })) << "speed 155 rounds up";
    EXPECT_EQ(g_minimap.getTile(Position(5, 5, 7)), MinimapTile{});
    EXPECT_EQ(g_minimap.getTile(Position(5, 5, 16)), MinimapTile{});
}

// A square's minimap colour, as the map records it while things arrive: the colour of the topmost thing
// that has one, creatures and plain items left out; 255 when none has one.
TEST_F(MinimapTest, TheTopmostThingWithAColourColoursTheSquare)
{
    constexpr uint16_t CreatureMark = 0; // stands for a creature in a stack
    struct Case
    {
        std::vector<uint16_t> stack; // in the order the server adds them
        uint8_t color;
    };
    // Ground has colour 121, the hedge 24 and the awning 186, so the expected number tells which
    // thing decided. `Top` has none and lets the colour below it through: 24 over the hedge, 121
    // over bare ground.
    const Case cases[] = {
        { { kind::Ground, kind::Hedge }, 24 },
        { { kind::Ground, kind::Hedge, kind::Awning }, 186 },
        { { kind::Ground, kind::Hedge, kind::Top }, 24 },
        { { kind::Ground, kind::Top }, 121 },
        { { kind::Ground, kind::Hedge, CreatureMark, kind::Rug }, 24 },
        { { kind::Rug }, 255 },
    };
    const Position first(2000, 1000, 7);
    g_map.setCentralPosition(first);
    uint32_t creatureId = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Position at(static_cast<uint16_t>(first.x + i), first.y, first.z);
        for (const uint16_t id : c.stack) {
            if (id != CreatureMark) {
                g_map.addThing(Item::create(id), at);
                continue;
            }
            auto creature = std::make_shared<Creature>();
            creature->setId(++creatureId);
            g_map.addThing(creature, at);
        }
        EXPECT_EQ(static_cast<int>(g_minimap.getTile(at).color), c.color) << fmt::format("{}", fmt::join(c.stack, " "));
    }
}

TEST_F(MinimapTest, SaveWritesTheHeaderSeenBlocksAndTheEndMarker)
{
    g_minimap.updateTile(Position(130, 70, 7), tileOf(kind::Ground));
    // An imported picture over a fresh area is not saved.
    const auto picture = std::make_shared<Image>(Size(2, 2));
    for (int i = 0; i < 4; ++i)
        picture->setPixel(i % 2, i / 2, Color(255, 0, 0));
    picture->savePNG("/picture.png");
    ASSERT_TRUE(g_minimap.loadImage("/out/picture.png", Position(1000, 1000, 7), 1.0f));
    EXPECT_EQ(g_minimap.getTile(Position(1001, 1001, 7)).color, 180);

    g_minimap.saveQvmm("/map.qvmm");
    const std::string file = readOut("map.qvmm");
    // Stops here if the file is too short, since the offsets read below need a header of 22 bytes,
    // a record head of 7 and an end marker of 5.
    ASSERT_GT(file.size(), 22u + 7u + 5u);
    const std::string header = Qvmm::header().bytes;
    EXPECT_EQ(file.substr(0, 22), header);
    // One record: the block of (130, 70) starts at (128, 64).
    EXPECT_EQ(file.substr(22, 5), Qvmm().u16(128).u16(64).u8(7).bytes);
    // The stream length follows the 22 header bytes and 5 position bytes, low byte first. The
    // casts to `uint8_t` keep a byte above 127 from turning negative.
    const auto size = static_cast<size_t>(static_cast<uint8_t>(file[27]) | static_cast<uint8_t>(file[28]) << 8);
    // The sum leaves no room for a second record, which shows that the block holding just the
    // picture was left out.
    EXPECT_EQ(file.size(), 22u + 7u + size + 5u);
    EXPECT_EQ(file.substr(file.size() - 5), Qvmm().end().bytes);

    g_minimap.clean();
    ASSERT_TRUE(g_minimap.loadQvmm("/map.qvmm"));
    EXPECT_EQ(g_minimap.getTile(Position(130, 70, 7)), (MinimapTile{ MinimapTile::WasSeen, 121, 15 }));
    EXPECT_EQ(g_minimap.getTile(Position(1001, 1001, 7)), MinimapTile{});

    // An imported picture colours only squares never seen, and skips the colour 40 and clear pixels.
    const auto row = std::make_shared<Image>(Size(4, 1));
    row->setPixel(0, 0, Color(255, 0, 0));
    row->setPixel(1, 0, Color(255, 0, 0));
    // In steps of 51 this is red 1, green 0, blue 4, and 1 * 36 + 0 * 6 + 4 = 40, the skipped
    // colour. Pure red is 5 * 36 = 180.
    row->setPixel(2, 0, Color(51, 0, 204));
    row->setPixel(3, 0, Color(255, 0, 0, 0));
    row->savePNG("/row.png");
    ASSERT_TRUE(g_minimap.loadImage("/out/row.png", Position(129, 70, 7), 1.0f));
    // The import sets the colour but leaves the flags at 0, so the square still counts as never
    // seen.
    EXPECT_EQ(g_minimap.getTile(Position(129, 70, 7)), (MinimapTile{ 0, 180, 10 }));
    EXPECT_EQ(g_minimap.getTile(Position(130, 70, 7)), (MinimapTile{ MinimapTile::WasSeen, 121, 15 }));
    EXPECT_EQ(g_minimap.getTile(Position(131, 70, 7)).color, 255);
    EXPECT_EQ(g_minimap.getTile(Position(132, 70, 7)).color, 255);
}

TEST_F(MinimapTest, LoadReadsHandWrittenFilesAndRefusesDamagedOnes)
{
    const MinimapTile seen{ MinimapTile::WasSeen, 40, 12 };
    const std::string good = Qvmm::header().block(64, 128, 7, seen).end().bytes;
    std::string damaged = Qvmm::header().block(64, 128, 7, seen).block(128, 128, 7, seen).end().bytes;
    // The last 5 bytes are the end marker and the 4 before them the zlib checksum, so this changes
    // the last byte of compressed data. The first record stays intact and is expected to load even
    // though the call fails.
    damaged[damaged.size() - 10] ^= 0x55; // inside the second record's stream
    // The limit of 12304 in the expected message equals zlib's `compressBound` for 12288 bytes,
    // which is 64 * 64 tiles of 3 bytes. A longer stream is refused by its stated length.
    const std::string oversized = Qvmm::header().u16(0).u16(0).u8(7).u16(20000).raw(std::string(20000, 'x')).end().bytes;

    struct Case
    {
        const char* name;
        std::string bytes;
        bool ok;
        const char* error;
        bool firstBlock;
    };
    // `firstBlock` says whether the block at (64, 128) is there afterwards, whatever the call
    // returned. In "offset" the header says 26 because 4 padding bytes follow the usual 22; "cut"
    // ends 11 bytes into the first stream, after 22 + 7 bytes of heads.
    const Case cases[] = {
        { "good", good, true, nullptr, true },
        { "end-only", Qvmm::header().end().bytes, true, nullptr, false },
        { "offset", Qvmm().raw("QVMM").u16(26).u16(1).u32(0).u16(8).raw("QVMM 1.0").raw("pad!").block(64, 128, 7, seen).end().bytes, true,
          nullptr, true },
        { "version", Qvmm::header(2).end().bytes, false, "Failed to load QVMM minimap: QVMM version not supported", false },
        { "magic", "QVMX" + good.substr(4), false, "Failed to load QVMM minimap: invalid QVMM file", false },
        { "damaged", damaged, false, "Failed to load QVMM minimap: block at 128,128,7 is damaged", true },
        { "oversized", oversized, false, "Failed to load QVMM minimap: block at 0,0,7 holds 20000 bytes, more than 12304", false },
        { "cut", good.substr(0, 40), false, nullptr, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_minimap.clean();
        // Old log lines go too, or an error from an earlier case could satisfy this one.
        clearLines();
        write(std::string(c.name) + ".qvmm", c.bytes);
        EXPECT_EQ(g_minimap.loadQvmm(std::string("/") + c.name + ".qvmm"), c.ok);
        if (c.error) {
            EXPECT_TRUE(logged(c.error)) << (lines().empty() ? "" : lines().back());
        }
        EXPECT_EQ(g_minimap.getTile(Position(70, 130, 7)) == seen, c.firstBlock);
    }

    // The tiles of a record run row by row: its second tile is the square east of the block's corner.
    std::string tiles(MinimapBlock::TileCount * 3, '\0');
    // Bytes 3 to 5 are the second tile of the record.
    tiles.replace(3, 3, { static_cast<char>(seen.flags), static_cast<char>(seen.color), static_cast<char>(seen.speed) });
    write("order.qvmm", Qvmm::header().block(64, 128, 7, tiles).end().bytes);
    g_minimap.clean();
    ASSERT_TRUE(g_minimap.loadQvmm("/order.qvmm"));
    EXPECT_EQ(g_minimap.getTile(Position(65, 128, 7)), seen);
    // Read column by column, this square would have been the second tile. It also shows that zero
    // bytes in a file are taken as they are and not replaced by the default tile.
    EXPECT_EQ(g_minimap.getTile(Position(64, 129, 7)), (MinimapTile{ 0, 0, 0 }));
}

} // namespace
