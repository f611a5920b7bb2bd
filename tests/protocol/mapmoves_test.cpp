// The map messages that move the view: steps one square aside and floor changes up and down.
// Each reads its squares at the offsets that put them back under the new centre.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "map/map.h"
#include "map/tile.h"
#include "world/item.h"
#include "session/gameconfig.h"
#include "support/protocolharness.h"

using testsupport::MessageBuilder;
namespace kind = testsupport::kind;

namespace {

class MapMovesTest : public testsupport::ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        m_savedConfig = g_gameConfig;
        write("data/setup.vova", "game\n  map\n    max-z: 15\n    sea-floor: 7\n    underground-floor: 8\n"
                                 "    aware-underground-floor-range: 2\n");
        g_gameConfig.init();
        lua("local function text(p) return p and (p.x .. ',' .. p.y .. ',' .. p.z) or 'nowhere' end "
            "teleports = {} g_game.onTeleport = function(player, new, old) teleports[#teleports + 1] = "
            "text(new) .. ' from ' .. text(old) end return 0");
        // A view of 3 x 3 squares: one square on each side of the centre.
        expectConsumed(MessageBuilder().u8(0x33).u8(3).u8(3));
    }

    void TearDown() override
    {
        g_gameConfig = m_savedConfig;
        ProtocolTest::TearDown();
    }

    // Squares without things: one skip marker per run of up to 256 squares.
    static MessageBuilder empty(int squares)
    {
        MessageBuilder bytes;
        for (; squares > 0; squares -= 256)
            bytes.u16(0xFF00 + std::min(squares, 256) - 1);
        return bytes;
    }
    // A square with ground, followed by `skipped` empty squares.
    static MessageBuilder ground(int skipped)
    {
        const int first = std::min(skipped, 255);
        return MessageBuilder().u16(kind::Ground).u16(0xFF00 + first).add(empty(skipped - first));
    }

    // Centres the view on an empty map at the position (floors as the full view reads them).
    void centre(int x, int y, int z)
    {
        const int floors = z > 7 ? std::min(z + 2, 15) - (z - 2) + 1 : 8;
        expectConsumed(MessageBuilder().u8(0x64).pos(x, y, z).add(empty(9 * floors)));
        ASSERT_EQ(g_map.getCentralPosition(), Position(x, y, z));
        lua("teleports = {} return 0");
    }

    static bool hasGround(int x, int y, int z)
    {
        const TilePtr& tile = g_map.getTile(Position(x, y, z));
        return tile && tile->getGround() && tile->getGround()->getId() == kind::Ground;
    }
    // Every square of the 3 x 3 view on every floor that holds ground, as "x,y,z" joined by spaces.
    static std::string grounds()
    {
        std::string found;
        for (int z = 0; z <= 15; ++z)
            for (int y = 80; y <= 120; ++y)
                for (int x = 80; x <= 120; ++x)
                    if (hasGround(x, y, z))
                        found += fmt::format("{}{},{},{}", found.empty() ? "" : " ", x, y, z);
        return found;
    }

    GameConfig m_savedConfig;
};

TEST_F(MapMovesTest, StepsReadTheNewRowOrColumnBesideTheView)
{
    struct Case
    {
        const char* name;
        int opcode;
        const char* ground;  // the first square of the strip on the centre's floor
        Position centre;
    };
    const Case cases[] = {
        { "north", 0x65, "99,98,7", Position(100, 99, 7) },
        { "east", 0x66, "102,99,7", Position(101, 100, 7) },
        { "south", 0x67, "99,102,7", Position(100, 101, 7) },
        { "west", 0x68, "98,99,7", Position(99, 100, 7) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_map.clean();
        centre(100, 100, 7);
        // Floors 7 down to 0, three squares each; ground on the first square of floor 7.
        expectConsumed(MessageBuilder().u8(c.opcode).add(ground(3 * 8 - 1)));
        EXPECT_EQ(grounds(), c.ground);
        EXPECT_EQ(g_map.getCentralPosition(), c.centre);
    }
}

TEST_F(MapMovesTest, FloorChangesReadTheFloorsThatComeIntoView)
{
    struct Case
    {
        const char* name;
        int opcode;
        Position from;
        MessageBuilder squares;
        const char* grounds;
        const char* teleport;
    };
    const Case cases[] = {
        // The old position of "onTeleport" keeps the floor it was on.
        // Up to the sea floor: floors 5 to 0 come into view at offsets 3 to 8 (8 - floor).
        { "up to the sea floor", 0xBE, Position(100, 100, 8), ground(8 + 9 * 4).add(ground(8)), "107,107,0 102,102,5",
          "101,101,7 from 100,100,8" },
        // Up below the sea floor: the one floor two above the new one, at offset 3.
        { "up underground", 0xBE, Position(100, 100, 10), ground(8), "102,102,7", "101,101,9 from 100,100,10" },
        { "up above the sea floor reads nothing", 0xBE, Position(100, 100, 7), MessageBuilder(), "", "101,101,6 from 100,100,7" },
        // Down to the first underground floor: floors 8 to 10 at offsets -1 to -3.
        { "down to the underground floor", 0xBF, Position(100, 100, 7), ground(8 + 9).add(ground(8)), "98,98,8 96,96,10",
          "99,99,8 from 100,100,7" },
        // Down further: the one floor two below the new one, at offset -3.
        { "down underground", 0xBF, Position(100, 100, 8), ground(8), "96,96,11", "99,99,9 from 100,100,8" },
        { "down to the second deepest floor reads nothing", 0xBF, Position(100, 100, 13), MessageBuilder(), "",
          "99,99,14 from 100,100,13" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_map.clean();
        centre(c.from.x, c.from.y, c.from.z);
        expectConsumed(MessageBuilder().u8(c.opcode).add(c.squares));
        EXPECT_EQ(grounds(), c.grounds);
        EXPECT_EQ(lua("return table.concat(teleports, ';')"), c.teleport);
    }
}

TEST_F(MapMovesTest, ViewIsReadColumnByColumn)
{
    // The second and third squares of the 3 x 3 view are the two below the first.
    expectConsumed(MessageBuilder().u8(0x64).pos(100, 100, 7).u16(0xFF00).add(ground(0)).add(ground(9 * 8 - 3)));
    EXPECT_EQ(grounds(), "99,100,7 99,101,7");
}

TEST_F(MapMovesTest, ViewSizeSplitsAroundTheCentre)
{
    lua("sizes = {} g_game.onMapChangeAwareRange = function(w, h) sizes[#sizes + 1] = w .. 'x' .. h end return 0");
    struct Case
    {
        int width, height;
        AwareRange range; // left, top, right, bottom
    };
    for (const Case& c : { Case{ 18, 14, { 8, 6, 9, 7 } }, Case{ 17, 13, { 8, 6, 8, 6 } }, Case{ 1, 2, { 0, 0, 0, 1 } } }) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        expectConsumed(MessageBuilder().u8(0x33).u8(c.width).u8(c.height));
        const AwareRange& range = g_map.getAwareRange();
        EXPECT_EQ(range.left, c.range.left);
        EXPECT_EQ(range.top, c.range.top);
        EXPECT_EQ(range.right, c.range.right);
        EXPECT_EQ(range.bottom, c.range.bottom);
    }
    EXPECT_EQ(lua("return table.concat(sizes, ',')"), "18x14,17x13,1x2");
}

} // namespace
