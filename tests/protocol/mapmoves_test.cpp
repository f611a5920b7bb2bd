// The map messages that move the view: steps one square aside and floor changes up and down.
// Each reads its squares at the offsets that put them back under the new centre.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "map/map.h"
#include "map/tile.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"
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
        // The view from floor 14 ends at the deepest floor, 15.
        { "down to the deepest floor reads nothing", 0xBF, Position(100, 100, 14), MessageBuilder(), "", "99,99,15 from 100,100,14" },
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

TEST_F(MapMovesTest, FullViewPlacesThePlayerOnceAndCallsBackInOrder)
{
    lua("calls = {} g_game.onMapKnown = function() calls[#calls + 1] = 'known' end "
        "g_game.onMapDescription = function() calls[#calls + 1] = 'description' end "
        "local teleport = g_game.onTeleport g_game.onTeleport = function(...) calls[#calls + 1] = 'teleport' teleport(...) end "
        "return 0");
    const auto calls = [] { return lua("local s = table.concat(calls, ',') calls = {} return s"); };
    // The first view places the player (here on its own square, which the view describes);
    // "onMapKnown" comes once, before "onMapDescription".
    m_player->setName("hero");
    expectConsumed(mapDescription(100, 100, 7));
    poll();
    EXPECT_EQ(m_player->getPosition(), Position(99, 99, 7));
    EXPECT_EQ(calls(), "teleport,known,description");
    lua("teleports = {} return 0");
    expectConsumed(MessageBuilder().u8(0x64).pos(105, 100, 7).add(empty(9 * 8)));
    poll();
    EXPECT_EQ(calls(), "teleport,description");
    EXPECT_EQ(lua("return table.concat(teleports, ';')"), "105,100,7 from 99,99,7");

    // One floor of another level: read at offset z - floor, no callback, the centre stays.
    expectConsumed(MessageBuilder().u8(0x4B).pos(105, 100, 7).u8(6).add(ground(8)));
    EXPECT_EQ(grounds(), "105,100,6");
    poll();
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(g_map.getCentralPosition(), Position(105, 100, 7));
    // The view's own floor moves the centre and calls back as a full view does.
    expectConsumed(MessageBuilder().u8(0x4B).pos(103, 100, 7).u8(7).add(empty(9)));
    EXPECT_EQ(g_map.getCentralPosition(), Position(103, 100, 7));
    poll();
    EXPECT_EQ(calls(), "teleport,description");

    // With feature 31 a step starts from the position in the message, not from the centre.
    g_game.enableFeature(Zel::GameMoveCarriesCenter);
    expectConsumed(MessageBuilder().u8(0x65).pos(110, 100, 7).add(empty(3 * 8)));
    EXPECT_EQ(g_map.getCentralPosition(), Position(110, 99, 7));
}

TEST_F(MapMovesTest, WorldLightCallsBackOnAChangeOnly)
{
    lua("lights = {} g_game.onWorldLightChange = function(new, old) lights[#lights + 1] = new.intensity .. '/' .. new.color .. "
        "' from ' .. old.intensity .. '/' .. old.color end return 0");
    expectConsumed(MessageBuilder().u8(0x82).u8(250).u8(215));
    lua("lights = {} return 0");
    for (const auto& [intensity, color] : { std::pair{ 250, 215 }, { 250, 100 }, { 40, 100 } })
        expectConsumed(MessageBuilder().u8(0x82).u8(intensity).u8(color));
    EXPECT_EQ(g_map.getLight().intensity, 40);
    EXPECT_EQ(lua("return table.concat(lights, ', ')"), "250/100 from 250/215, 40/100 from 250/100");
}

TEST_F(MapMovesTest, ThingsAreAddedTransformedMovedAndRemovedByReference)
{
    centre(100, 100, 7);
    const auto stack = [] {
        std::string ids;
        if (const TilePtr& tile = g_map.getTile(Position(100, 100, 7)))
            for (const auto& thing : tile->getThings())
                ids += fmt::format("{}{}", ids.empty() ? "" : " ", thing->getId());
        return ids;
    };
    const auto failsWith = [this](const MessageBuilder& message, const std::string& error) {
        g_game.setCanReportBugs(false);
        clearLines();
        feed(MessageBuilder().add(message).add(sentinel()));
        EXPECT_TRUE(g_game.canReportBugs()) << "the message was not read to its end: " << error;
        EXPECT_TRUE(logged(error)) << error;
    };
    expectConsumed(MessageBuilder().u8(0x69).pos(100, 100, 7).u16(kind::Ground).u16(kind::Common).u16(0xFF00));
    ASSERT_EQ(stack(), "100 104");
    // Without feature 124 the square places the thing by its own rules (a common item before its equals).
    expectConsumed(MessageBuilder().u8(0x6A).pos(100, 100, 7).u16(kind::Boulder));
    EXPECT_EQ(stack(), "100 108 104");
    // A transformed thing keeps its stack position.
    expectConsumed(MessageBuilder().u8(0x6B).pos(100, 100, 7).u8(2).u16(kind::Table));
    EXPECT_EQ(stack(), "100 108 107");
    // With feature 124 the message gives the stack position.
    g_game.enableFeature(Zel::GameAddThingStackPos);
    expectConsumed(MessageBuilder().u8(0x6A).pos(100, 100, 7).u8(3).u16(kind::Common));
    EXPECT_EQ(stack(), "100 108 107 104");

    failsWith(MessageBuilder().u8(0x6B).pos(100, 100, 7).u8(9).u16(kind::Common), "ProtocolGame::parseTileTransformThing: no thing");
    failsWith(MessageBuilder().u8(0x6C).pos(100, 100, 7).u8(9), "ProtocolGame::parseTileRemoveThing: no thing");
    failsWith(MessageBuilder().u8(0x6D).pos(100, 100, 7).u8(1).pos(101, 100, 7), "ProtocolGame::parseCreatureMove: no creature found to move");
    EXPECT_EQ(stack(), "100 108 107 104");

    // A creature moved to the next square walks there.
    expectConsumed(MessageBuilder().u8(0x6A).pos(99, 99, 7).u8(0).add(creature(0x40000001, "rat")));
    const CreaturePtr rat = g_map.getCreatureById(0x40000001);
    ASSERT_TRUE(rat);
    expectConsumed(MessageBuilder().u8(0x6D).u16(0xFFFF).u32(0x40000001).pos(100, 99, 7));
    EXPECT_EQ(rat->getPosition(), Position(100, 99, 7));
    EXPECT_TRUE(rat->isWalking());
}

TEST_F(MapMovesTest, ViewIsReadColumnByColumn)
{
    // The second and third squares of the 3 x 3 view are the two below the first.
    expectConsumed(MessageBuilder().u8(0x64).pos(100, 100, 7).u16(0xFF00).add(ground(0)).add(ground(9 * 8 - 3)));
    EXPECT_EQ(grounds(), "99,100,7 99,101,7");
}

// Each floor of a view is shifted by its distance from the centre's floor, in x and in y.
TEST_F(MapMovesTest, FloorsOfAViewAreShiftedByTheirDistanceFromTheCentre)
{
    // From floor 7: floors 7 down to 0; the first square of floor 6 lies one square further on.
    expectConsumed(MessageBuilder().u8(0x64).pos(100, 100, 7).add(empty(9)).add(ground(8)).add(empty(9 * 6)));
    EXPECT_EQ(grounds(), "100,100,6");
    // From floor 9 (range 2): floors 7 to 11, shifted by 2 down to -2.
    g_map.clean();
    expectConsumed(MessageBuilder().u8(0x64).pos(100, 100, 9).add(ground(8)).add(empty(9 * 3)).add(ground(8)));
    EXPECT_EQ(grounds(), "101,101,7 97,97,11");
}

// A square that holds the local player ends the player's pending steps.
TEST_F(MapMovesTest, ASquareWithTheLocalPlayerEndsItsPendingSteps)
{
    m_player->setName("hero");
    expectConsumed(mapDescription(100, 100, 7));
    m_player->preWalk(Zel::East);
    ASSERT_TRUE(m_player->isPreWalking());
    expectConsumed(MessageBuilder().u8(0x69).pos(99, 99, 7).u16(kind::Ground).add(creature(0x10000001, "hero")).u16(0xFF00));
    EXPECT_FALSE(m_player->isPreWalking());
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

// Effects, missiles and their sounds, outside a started game so that versions can change.
class EffectMessagesTest : public testsupport::ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        g_gameConfig.setLastSupportedVersion(1523);
    }
    // Client and protocol version; the explicit game entry keeps these messages from starting the game.
    static void useVersions(uint16_t version, Zel::GameFeature feature = Zel::GameExplicitGameEntry)
    {
        useVersion(version, { Zel::GameExplicitGameEntry, feature });
        g_game.setProtocolVersion(version);
    }
};

TEST_F(EffectMessagesTest, EffectsMissilesAndSoundsAtAPosition)
{
    std::vector<std::string> sounds;
    ProtocolGame::setSoundHook([&sounds](ProtocolGame::SoundRequest request, uint16_t id, float gain) {
        sounds.push_back(fmt::format("{}:{}:{:.2f}", static_cast<int>(request), id, gain));
    });
    // The hook refers to this test's list: it goes with the test, also when an assertion ends it early.
    struct HookReset
    {
        ~HookReset() { ProtocolGame::setSoundHook(nullptr); }
    } hookReset;
    const auto takeSounds = [&sounds] {
        std::string text;
        for (const auto& sound : sounds)
            text += (text.empty() ? "" : " ") + sound;
        sounds.clear();
        return text;
    };
    // Missiles on floor 7 as "from x,y by dx,dy squares", oldest first.
    const auto missiles = [] {
        std::string text;
        const int size = g_gameConfig.getSpriteSize();
        for (const auto& missile : g_map.getFloorMissiles(7))
            text += fmt::format("{}{},{} by {},{}", text.empty() ? "" : "; ", missile->getPosition().x, missile->getPosition().y,
                                missile->getDelta().x / size, missile->getDelta().y / size);
        return text;
    };
    const auto effectAt = [](int x, int y, int z, uint16_t id) -> EffectPtr {
        const TilePtr& tile = g_map.getTile(Position(x, y, z));
        return tile ? tile->getEffect(id) : nullptr;
    };
    m_player->setPosition(Position(100, 100, 7));

    // Below protocol 1203: one effect id; client versions below 751 count effects from 0.
    for (const auto& [version, shown] : { std::pair{ 750, 2 }, { 751, 1 } }) {
        g_map.clean();
        useVersions(version);
        expectConsumed(MessageBuilder().u8(0x83).pos(100, 100, 7).u8(1));
        EXPECT_TRUE(effectAt(100, 100, 7, shown)) << version;
    }

    // From 1203: a list of entries ended by sub-type 0.
    g_map.clean();
    useVersions(1203, Zel::GameEffectSourceByte);
    expectConsumed(MessageBuilder()
                       .u8(0x83)
                       .pos(100, 100, 7)
                       .u8(3).u8(1).u8(2)                 // effect 1 from source 2
                       .u8(4).u8(1).u8(2).u8(0xFF).u8(0)  // missile to (102, 99)
                       .u8(5).u8(1).u8(0xFD).u8(0).u8(0)  // missile from (97, 100)
                       .u8(1).u8(9)                       // read and not used
                       .u8(6).u8(9).u16(7)                // sound 7 here
                       .u8(7).u8(9).u8(9).u16(8)          // sound 8 here
                       .u8(8)                             // nothing
                       .u8(0));
    const EffectPtr effect = effectAt(100, 100, 7, 1);
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->getAlphaSource(), 2);
    EXPECT_EQ(missiles(), "100,100 by 2,-1; 97,100 by 3,0");
    EXPECT_EQ(takeSounds(), "0:7:1.00 0:8:1.00");

    // A sound is heard up to 9 squares away on the player's floor, quieter with the distance.
    for (const Position at : { Position(109, 95, 7), Position(110, 100, 7), Position(100, 100, 6) })
        expectConsumed(MessageBuilder().u8(0x83).pos(at.x, at.y, at.z).u8(6).u8(0).u16(9).u8(0));
    EXPECT_EQ(takeSounds(), "0:9:0.28");

    // 0x84 from 1320 takes an effect off its square.
    useVersions(1320);
    expectConsumed(MessageBuilder().u8(0x84).pos(100, 100, 7).u8(1));
    EXPECT_FALSE(effectAt(100, 100, 7, 1));

    // 0x85 is a missile from one position to another, or with feature 95 an anthem.
    g_map.clean();
    expectConsumed(MessageBuilder().u8(0x85).pos(100, 100, 7).pos(98, 103, 7).u8(1));
    EXPECT_EQ(missiles(), "100,100 by -2,3");
    g_game.enableFeature(Zel::GameSoundMessages);
    for (int kind = 0; kind <= 2; ++kind)
        expectConsumed(MessageBuilder().u8(0x85).u8(kind).u16(20 + kind));
    expectConsumed(MessageBuilder().u8(0x85).u8(3));
    EXPECT_EQ(takeSounds(), "1:20:1.00 2:21:1.00");
}

} // namespace
