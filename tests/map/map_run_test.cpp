/*
 * Runs the built client as a separate process on a small generated world and judges it by its log.
 * A helper writes the object definitions into a temporary work directory, and the test puts the
 * Lua script beside them as init.lua. The script builds the map, logs each result with a "[check]"
 * prefix and ends the client itself. The test then looks for those lines in order, so the script
 * and the expected list must change together.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/assetgen.h"
#include "support/subprocess.h"

using namespace testsupport::assets;
using testsupport::Subprocess;
using testsupport::TempDir;

namespace {

// Items 100 ground (speed 150, minimap colour 121), 101 wall, 102 a common item; outfit 1;
// effect 1 with 10 phases; missile 1.
void writeMapAssets(const std::filesystem::path& work)
{
    DatFrameGroup phases;
    phases.phases = 10;
    DatFile dat;
    // Push order decides the ids the script uses: the first three entries become items 100, 101
    // and 102. The 121 given here comes back in the "minimap true 121" line.
    dat.things[0].push_back(DatThing{ Bytes().u8(0).u16(150).u8(28).u16(121) });
    dat.things[0].push_back(DatThing{ Bytes().u8(2).u8(12).u8(15).u8(14) });
    dat.things[0].push_back(DatThing{ "" });
    dat.things[1].push_back(DatThing{});
    dat.things[2].push_back(DatThing{ "", true, { phases } });
    dat.things[3].push_back(DatThing{});
    // The script loads this file as '/things/types', without the extension.
    writeFile(work / "things/types.dat", buildDat(dat, {}));
}

// Tile callbacks are switched on just around the two adds of item 102, so the ground and walls log
// nothing. The wall fills x = 102 from y = 98 to 102, between the centre and the path's goal at x
// = 104.
constexpr const char* MapInitScript = R"lua(
local function say(...) g_logger.info('[check] ' .. table.concat({...}, ' ')) end
g_resources.setWriteDir('%WRITE%', true)
g_gameConfig.setLastSupportedVersion(1412)
g_game.setClientVersion(860)
say('loadDat', tostring(g_things.loadDat('/things/types')))

-- The scripts keep what they hand to the client.
keep = {}
local centre = {x = 100, y = 100, z = 7}
g_map.setCentralPosition(centre)
for x = 95, 105 do
  for y = 95, 105 do g_map.addThing(Item.create(100), {x = x, y = y, z = 7}, -1) end
end
for y = 98, 102 do g_map.addThing(Item.create(101), {x = 102, y = y, z = 7}, -1) end

local tile = g_map.getTile(centre)
keep.tile = tile
keep.onAddThing = function(self, thing) say('onAddThing', thing:getId(), thing:getStackPos()) end
tile.onAddThing = keep.onAddThing
g_game.enableTileThingLuaCallback(true)
local older, newer = Item.create(102), Item.create(102)
g_map.addThing(older, centre, -1)
g_map.addThing(newer, centre, -1)
g_game.enableTileThingLuaCallback(false)
say('stack', older:getStackPos(), newer:getStackPos(), tile:getThingCount(), tile:getTopThing() == newer and 'newer-on-top' or 'wrong')

local creature = Creature.create()
creature:setId(7)
keep.creature = creature
keep.onAppear = function(self) say('onAppear', self:getPosition().x) end
creature.onAppear = keep.onAppear
g_map.addThing(creature, {x = 101, y = 100, z = 7}, -1)
say('creature', g_map.getTile({x = 101, y = 100, z = 7}):getTopCreature():getId(),
    tostring(g_map.getTile({x = 101, y = 100, z = 7}):isWalkable(false)))
say('spectators', #g_map.getSpectators(centre, false), #g_map.getSpectatorsByPattern(centre, '+++\n+-+\n+++', 0))

-- A pair of results crosses as one table {directions, status}.
local found = g_map.findPath(centre, {x = 104, y = 100, z = 7}, 1000, 16)
say('findPath', found[2], #found[1])
say('sight', tostring(g_map.isSightClear(centre, {x = 104, y = 100, z = 7})), tostring(g_map.isSightClear(centre, {x = 101, y = 101, z = 7})))
local every, count = g_map.findEveryPath(centre, 1, {}), 0
for _ in pairs(every) do count = count + 1 end
say('findEveryPath', count)

local effect = Effect.create()
effect:setId(1)
g_map.addThing(effect, centre, -1)
local missile = Missile.create()
missile:setId(1)
missile:setPath(centre, {x = 103, y = 96, z = 7})
g_map.addThing(missile, centre, -1)

g_attachedEffects.registerByThing(1, 'spark', 1, 2)
say('attached', tostring(g_attachedEffects.getById(1) ~= g_attachedEffects.getById(1)))
g_paperdolls.register(3, 1)
say('paperdoll', tostring(g_paperdolls.getById(3) == g_paperdolls.getById(3)))

g_minimap.saveQvmm('/map.qvmm')
g_minimap.clean()
say('minimap', tostring(g_minimap.loadQvmm('/map.qvmm')), g_map.getMinimapColor({x = 95, y = 95, z = 7}))
g_map.cleanTile({x = 95, y = 95, z = 7})
say('cleanTile', tostring(g_map.getTile({x = 95, y = 95, z = 7}) == nil))
g_app.exit()
)lua";

} // namespace

TEST(WorldInTheClient, ScriptsBuildAMapAndFindPaths)
{
    TempDir work;
    writeMapAssets(work.path());
    std::filesystem::create_directories(work.path() / "out");
    std::string script = MapInitScript;
    // 7 is the length of "%WRITE%". Without the placeholder, find returns npos and replace throws
    // std::out_of_range.
    script.replace(script.find("%WRITE%"), 7, (work.path() / "out").string());
    writeFile(work.path() / "init.lua", script);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string& out = proc.output();
    // The newer item takes stack position 1 and pushes the older to 2; with the ground that makes
    // 3 things. The path has 10 steps: 4 east, 3 to clear the wall's end and 3 back. The 8 paths
    // are the squares around the centre.
    const std::vector<std::string> expected = {
        "[check] loadDat true",
        "[check] onAddThing 102 1",
        "[check] onAddThing 102 1",
        "[check] stack 2 1 3 newer-on-top",
        "[check] onAppear 101",
        "[check] creature 7 false",
        "[check] spectators 1 1",
        "[check] findPath 0 10",
        "[check] sight false true",
        "[check] findEveryPath 8",
        "[check] attached true",
        "[check] paperdoll true",
        "[check] minimap true 121",
        "[check] cleanTile true",
    };
    // Each search resumes after the previous match, so the two equal onAddThing lines need two
    // occurrences, while other log output may stand between.
    size_t at = 0;
    for (const auto& line : expected) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        at = found + line.size();
    }
    // '/map.qvmm' in the script lands in the write directory that replaced the placeholder.
    EXPECT_TRUE(std::filesystem::exists(work.path() / "out/map.qvmm"));
}
