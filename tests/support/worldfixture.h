#pragma once

// A fixture for the world model's tests: the game fixture with a small appearance set loaded
// at client version 860, the Lua engine with the game's script API, the map and the minimap
// started, and a clock the test drives.

#include <string>

#include "map/map.h"
#include "map/minimap.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/game.h"
#include "support/gamefixture.h"
#include "world/attachedeffect.h"
#include "world/paperdoll.h"

namespace testsupport {

// Item ids of the test set.
namespace kind {
constexpr uint16_t Ground = 100;   // ground speed 150, minimap colour 121
constexpr uint16_t Border = 101;   // 1x1 ground border
constexpr uint16_t Wall = 102;     // on bottom, not walkable, not pathable, blocks projectiles, hook south
constexpr uint16_t Top = 103;      // on top
constexpr uint16_t Common = 104;   // a plain item
constexpr uint16_t Coins = 105;    // stackable, 4 x 2 patterns
constexpr uint16_t Vial = 106;     // fluid container, 4 x 2 patterns
constexpr uint16_t Table = 107;    // elevation 8
constexpr uint16_t Boulder = 108;  // common, not walkable, not moveable
constexpr uint16_t Picture = 109;  // hangable, 3 x patterns
constexpr uint16_t Puddle = 110;   // splash
constexpr uint16_t Tiles4x4 = 111; // ground, speed 100, 4 x 4 patterns
constexpr uint16_t Mud = 112;      // ground, speed 2500
constexpr uint16_t Ice = 113;      // ground, speed 3000
constexpr uint16_t Big = 114;      // common, 2 x 2 tiles
constexpr uint16_t Stairs = 115;   // ground, not pathable, minimap colour 210
constexpr uint16_t Tower = 116;    // elevation 250
constexpr uint16_t Sand = 117;     // ground, speed 155
constexpr uint16_t Bench = 118;    // common, 2 x 1 tiles
constexpr uint16_t Torch = 119;    // common, 3 phases
constexpr uint16_t FullGround = 120; // ground that hides what lies beneath it
constexpr uint16_t BigGround = 121;  // ground, 2 x 2 tiles
constexpr uint16_t Hedge = 122;      // on bottom, minimap colour 24
constexpr uint16_t Awning = 123;     // on top, minimap colour 186
constexpr uint16_t Rug = 124;        // a plain item, minimap colour 140
constexpr uint16_t Lever = 125;      // on bottom, used by force
constexpr uint16_t Mist = 126;       // a plain item that looking passes over
constexpr uint16_t LastItem = Mist;  // the highest item id of the set
} // namespace kind

// Creature outfits: 1 walks with 3 phases, 2 with 8, 3 carries the ground flag.
// Effects 1..33 have 10 phases (effect 2 is 2 x 2 tiles, 4 has 2 x and 2 y patterns, 5 has 3 x patterns);
// missile 1 has 3 x 3 patterns.
class WorldTest : public GameTest
{
protected:
    static constexpr int64_t Start = 1'000'000;

    void SetUp() override
    {
        GameTest::SetUp();
        g_textDispatcher.init();
        g_lua.init();
        scriptapi::registerGame();
        useVersion(860);
        ASSERT_TRUE(loadTypes());
        g_map.init();
        g_minimap.init();
        m_now = Start;
        g_clock.setMillis(m_now);
    }

    void TearDown() override
    {
        g_map.clean();
        g_map.setCentralPosition(Position());
        g_minimap.clean();
        g_attachedEffects.clear();
        g_paperdolls.clear();
        // Whatever a test left scheduled runs out now, before the next test's clock.
        g_clock.setMillis(m_now + 3'600'000);
        poll();
        poll();
        g_game.enableTileThingLuaCallback(false);
        g_lua.terminate();
        GameTest::TearDown();
    }

    bool loadTypes()
    {
        using namespace assets;
        const auto group = [](uint8_t phases = 1, uint8_t px = 1, uint8_t py = 1, uint8_t size = 1) {
            DatFrameGroup g;
            g.width = g.height = size;
            g.realSize = static_cast<uint8_t>(32 * size);
            g.phases = phases;
            g.patternX = px;
            g.patternY = py;
            return g;
        };
        const auto thing = [](const std::string& attributes, DatFrameGroup g = DatFrameGroup{}) {
            return DatThing{ attributes, true, { g } };
        };
        DatFile file;
        auto& items = file.things[0];
        items.push_back(thing(Bytes().u8(0).u16(150).u8(28).u16(121)));
        items.push_back(thing(Bytes().u8(1)));
        items.push_back(thing(Bytes().u8(2).u8(12).u8(15).u8(14).u8(18)));
        items.push_back(thing(Bytes().u8(3)));
        items.push_back(thing(""));
        items.push_back(thing(Bytes().u8(5), group(1, 4, 2)));
        items.push_back(thing(Bytes().u8(10), group(1, 4, 2)));
        items.push_back(thing(Bytes().u8(25).u16(8)));
        items.push_back(thing(Bytes().u8(12).u8(13)));
        items.push_back(thing(Bytes().u8(17), group(1, 3)));
        items.push_back(thing(Bytes().u8(11)));
        items.push_back(thing(Bytes().u8(0).u16(100), group(1, 4, 4)));
        items.push_back(thing(Bytes().u8(0).u16(2500)));
        items.push_back(thing(Bytes().u8(0).u16(3000)));
        items.push_back(thing("", group(1, 1, 1, 2)));
        items.push_back(thing(Bytes().u8(0).u16(150).u8(15).u8(28).u16(210)));
        items.push_back(thing(Bytes().u8(25).u16(250)));
        items.push_back(thing(Bytes().u8(0).u16(155)));
        DatFrameGroup wide = group();
        wide.width = 2;
        items.push_back(thing("", wide));
        items.push_back(thing("", group(3)));
        items.push_back(thing(Bytes().u8(0).u16(150).u8(30)));
        items.push_back(thing(Bytes().u8(0).u16(150), group(1, 1, 1, 2)));
        items.push_back(thing(Bytes().u8(2).u8(28).u16(24)));
        items.push_back(thing(Bytes().u8(3).u8(28).u16(186)));
        items.push_back(thing(Bytes().u8(28).u16(140)));
        items.push_back(thing(Bytes().u8(2).u8(6)));
        items.push_back(thing(Bytes().u8(31)));

        auto& creatures = file.things[1];
        creatures.push_back(thing("", group(3, 4)));
        creatures.push_back(thing("", group(8, 4)));
        creatures.push_back(thing(Bytes().u8(0).u16(100), group(1, 4)));

        auto& effects = file.things[2];
        for (int id = 1; id <= 33; ++id) {
            const uint8_t px = id == 4 ? 2 : id == 5 ? 3 : 1;
            effects.push_back(thing("", group(10, px, id == 4 ? 2 : 1, id == 2 ? 2 : 1)));
        }
        file.things[3].push_back(thing("", group(1, 3, 3)));

        write("things/types.dat", buildDat(file, {}));
        return g_things.loadDat("/things/types");
    }

    // Moves the driven clock on and runs what became due.
    void advance(int64_t millis)
    {
        m_now += millis;
        g_clock.setMillis(m_now);
        poll();
    }
    static void poll()
    {
        g_dispatcher.poll();
        g_textDispatcher.poll();
    }

    // Runs a chunk that returns a value; the value as text, or "error: <message>".
    static std::string lua(const std::string& code)
    {
        g_lua.loadBuffer("local ok, r = pcall(function() " + code + " end) "
                         "if ok then return tostring(r) else return 'error: ' .. tostring(r) end",
                         "test");
        g_lua.safeCall(0, 1);
        const std::string result = g_lua.castValue<std::string>(-1);
        g_lua.pop();
        return result;
    }
    template<typename T> static void setGlobal(const std::string& name, const T& value)
    {
        g_lua.polymorphicPush(value);
        g_lua.setGlobal(name);
    }
    // The callback log that the scripts below fill ("name args" entries joined by "; ").
    static void recordCallbacks(const std::string& object, std::initializer_list<const char*> names)
    {
        lua("log = log or {} return 0");
        for (const char* name : names) {
            lua(std::string(object) + "." + name + " = function(self, ...) local parts = {'" + name +
                "'} for _, v in ipairs({...}) do parts[#parts + 1] = type(v) == 'table' and (v.x and (v.x .. ',' .. v.y .. ',' .. v.z) or 'table') "
                "or tostring(v) end log[#log + 1] = table.concat(parts, ' ') end return 0");
        }
    }
    static std::string takeLog()
    {
        const std::string log = lua("local s = table.concat(log or {}, '; ') log = {} return s");
        return log;
    }

    int64_t m_now{ Start };
};

} // namespace testsupport
