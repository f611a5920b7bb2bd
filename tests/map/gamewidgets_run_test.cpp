#include <gtest/gtest.h>

#include <filesystem>

#include "support/assetgen.h"
#include "support/clientscript.h"
#include "support/screenshots.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using namespace testsupport::assets;
using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::readFile;

namespace {

// Sprites 1 red, 2 green, 3 blue. Item 100: a red ground of minimap colour 121; item 101: a green stackable;
// creature outfit 1: green; effect 1: blue; missile 1: green (3 x 3 directions).
void writeAssets(const std::filesystem::path& work)
{
    std::vector<std::optional<std::string>> sprites;
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 255, 0, 0, 255 }), 32, false));
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 0, 255, 0, 255 }), 32, false));
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 0, 0, 255, 255 }), 32, false));
    writeFile(work / "things/types.spr", buildSpr(1, sprites, false));

    const auto group = [](uint32_t sprite) {
        DatFrameGroup g;
        g.sprites = { sprite };
        return g;
    };
    DatFile dat;
    dat.things[0].push_back(DatThing{ Bytes().u8(0).u16(150).u8(28).u16(121), true, { group(1) } });
    dat.things[0].push_back(DatThing{ Bytes().u8(5), true, { group(2) } });
    DatFrameGroup outfit;
    outfit.patternX = 4;
    outfit.sprites = { 2, 2, 2, 2 };
    dat.things[1].push_back(DatThing{ "", true, { outfit } });
    dat.things[2].push_back(DatThing{ "", true, { group(3) } });
    DatFrameGroup missile;
    missile.patternX = missile.patternY = 3;
    missile.sprites.assign(9, 2);
    dat.things[3].push_back(DatThing{ "", true, { missile } });
    writeFile(work / "things/types.dat", buildDat(dat, {}));
}

constexpr const char* InitScript = R"lua(
local function say(...) g_logger.info('[check] ' .. table.concat({...}, ' ')) end
g_resources.setWriteDir(g_resources.getWorkDir())
g_gameConfig.setLastSupportedVersion(1412)
g_game.setClientVersion(860)
say('assets', tostring(g_sprites.loadSpr('/things/types')), tostring(g_things.loadDat('/things/types')))

keep = {}
local centre = {x = 100, y = 100, z = 7}
g_map.setCentralPosition(centre)
for x = 90, 110 do
  for y = 90, 110 do g_map.addThing(Item.create(100), {x = x, y = y, z = 7}, -1) end
end

backdrop = g_ui.createWidget('UIWidget', g_ui.getRootWidget())
backdrop:setRect({x = 0, y = 0, width = 400, height = 300})
backdrop:setBackgroundColor('#ffffff')
local function place(widget, x, y, w, h)
  backdrop:addChild(widget)
  widget:setRect({x = x, y = y, width = w, height = h})
  return widget
end

item = place(UIItem.create(), 10, 10, 64, 64)
keep.onItemChange = function(self) say('onItemChange', self:getItemId()) end
item.onItemChange = keep.onItemChange
item:setItemId(100)
item:setItemId(101)
item:setItemCount(1005)
say('item', item:getItemId(), item:getItemCount(), item:getItemCountOrSubType())

sprite = place(UISprite.create(), 80, 10, 32, 32)
sprite:setSpriteId(3)
say('sprite', sprite:getSpriteId(), tostring(sprite:hasSprite()))

effect = place(UIEffect.create(), 120, 10, 32, 32)
effect:setEffectId(1)
missile = place(UIMissile.create(), 160, 10, 32, 32)
missile:setMissileId(1)
say('things', effect:getEffectId(), missile:getMissileId(), missile:getDirection())

creature = place(UICreature.create(), 200, 10, 64, 64)
creature:setOutfit({type = 1})
say('creature', creature:getDirection(), tostring(creature:isCentered()))

minimap = place(UIMinimap.create(), 280, 10, 64, 64)
keep.onZoomChange = function(self, zoom, old) say('minimap zoom', zoom, old) end
minimap.onZoomChange = keep.onZoomChange
minimap:setCameraPosition(centre)
minimap:setZoom(2)
local p = minimap:getTilePoint(centre)
say('minimap', minimap:getScale(), p.x, p.y)
pin = g_ui.createWidget('UIWidget', minimap)
say('satellite', g_satelliteMap.loadDirectory('/'), tostring(g_satelliteMap.hasChunksForView(7)))

progress = place(UIProgressRect.create(), 10, 100, 100, 100)
progress:setBackgroundColor('#000000')
progress:setPercent(25)
keep.onProgressFinish = function(self) say('progress finished', self:getPercent()) end
progress.onProgressFinish = keep.onProgressFinish
timer = place(UIProgressRect.create(), 120, 100, 40, 40)
timer.onProgressFinish = keep.onProgressFinish
timer:setDuration(300)
timer:start()

graph = place(UIGraph.create(), 200, 100, 150, 80)
graph:createGraph()
graph:setLineColor(1, '#ff0000')
for _, v in ipairs({1000, 1500000, 150000000}) do graph:addValue(1, v, false) end
say('graph', graph:getGraphsCount())

report = function()
  local r = pin:getRect()
  say('pinned', r.x, r.y, r.width, r.height)
  ClientRun.screenshotAndExit('shot.png')
end
ClientRun.whenDrawn(function()
  -- Drawn once: the minimap has its anchor layout now.
  minimap:fillPosition(pin, {x = 101, y = 100, z = 7})
  g_dispatcher.scheduleEvent(report, 400)
end)
)lua";

} // namespace

// The game widgets built from a work directory's script in the running client: their objects drawn
// pixel-true, the minimap's colours and position anchors, the progress sweep and its timed run.
TEST(GameWidgetsInTheClient, ShowTheirObjectsMinimapAndProgress)
{
    TempDir work;
    std::filesystem::create_directories(work.path() / "things");
    writeAssets(work.path());
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + InitScript);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    const std::vector<std::string> expected = {
        "[check] assets true true",
        "[check] onItemChange 100",
        "[check] onItemChange 101",
        "[check] onItemChange 101",
        "[check] item 101 1005 1005",
        "[check] sprite 3 true",
        "[check] things 1 1 2",
        "[check] creature 2 true",
        "[check] minimap zoom 2 0",
        "[check] minimap 4 310 40",
        "[check] satellite 0 false",
        "[check] graph 1",
        "[check] progress finished 100",
        // The tile east of the centre: a sprite scaled by 4 (128 pixels) around its point (314, 40).
        "[check] pinned 251 -23 128 128",
    };
    size_t at = 0;
    for (const auto& line : expected) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        at = found + line.size();
    }

    const DecodedPng shot = testsupport::readPng(work.path() / "shot.png");
    ASSERT_GT(shot.width, 0u) << "no screenshot\n" << out;
    const auto pixel = [&shot](int x, int y) { return testsupport::rgbAt(shot, x, y); };
    using RGB = std::array<int, 3>;
    EXPECT_EQ(pixel(30, 30), (RGB{ 0, 255, 0 })) << "the item stretched over the widget";
    EXPECT_EQ(pixel(96, 26), (RGB{ 0, 0, 255 })) << "the sprite";
    EXPECT_EQ(pixel(136, 26), (RGB{ 0, 0, 255 })) << "the effect";
    EXPECT_EQ(pixel(176, 26), (RGB{ 0, 255, 0 })) << "the missile";
    EXPECT_EQ(pixel(232, 42), (RGB{ 0, 255, 0 })) << "the creature";
    EXPECT_EQ(pixel(310, 40), (RGB{ 153, 102, 51 })) << "the minimap colour 121 at the centre";
    EXPECT_EQ(pixel(20, 105), (RGB{ 0, 0, 0 })) << "the unswept part in the background colour";
    EXPECT_EQ(pixel(100, 105), (RGB{ 255, 255, 255 })) << "the swept quarter shows the backdrop";
}

namespace {

// A turned item and a small widget over it whose background a timer switches; after the third switch the client
// takes screenshots one after another until it exits.
constexpr const char* TurnedItemScript = R"lua(
g_resources.setWriteDir(g_resources.getWorkDir())
g_gameConfig.setLastSupportedVersion(1412)
g_game.setClientVersion(860)
assert(g_sprites.loadSpr('/things/types') and g_things.loadDat('/things/types'))

keep = {}
backdrop = g_ui.createWidget('UIWidget', g_ui.getRootWidget())
backdrop:setRect({x = 0, y = 0, width = 200, height = 200})
backdrop:setBackgroundColor('#000000')
item = UIItem.create()
backdrop:addChild(item)
item:setRect({x = 10, y = 10, width = 64, height = 64})
item:setItemId(100)
item:setRotation(180)
neighbour = g_ui.createWidget('UIWidget', backdrop)
neighbour:setRect({x = 30, y = 30, width = 8, height = 8})
neighbour:setBackgroundColor('#0000ff')

keep.switches = 0
keep.shots = 0
keep.shoot = function()
  keep.shots = keep.shots + 1
  if keep.shots > 6 then
    g_app.exit()
    return
  end
  ClientRun.screenshot('shot-' .. keep.shots .. '.png', keep.shoot)
end
keep.switch = function()
  keep.switches = keep.switches + 1
  neighbour:setBackgroundColor(keep.switches % 2 == 1 and '#00ff00' or '#0000ff')
  g_logger.info('[check] switch ' .. keep.switches)
  if keep.switches < 3 then
    g_dispatcher.scheduleEvent(keep.switch, 700)
  else
    keep.shoot()
  end
end
ClientRun.whenDrawn(function() g_dispatcher.scheduleEvent(keep.switch, 700) end)
)lua";

} // namespace

// An item turned half a turn keeps its pixels beside a widget over it whose background changes: the screen is drawn
// again there with the item in it.
TEST(GameWidgetsInTheClient, ATurnedItemKeepsItsPixelsBesideAChangingWidget)
{
    TempDir work;
    std::filesystem::create_directories(work.path() / "things");
    writeAssets(work.path());
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + TurnedItemScript);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    ASSERT_NE(proc.output().find("[check] switch 3"), std::string::npos) << proc.output();

    // The screenshots after the third switch; from the first that shows it on, the item is red beside the widget.
    using RGB = std::array<int, 3>;
    bool switched = false;
    for (int shot = 1; shot <= 6; ++shot) {
        const DecodedPng image = testsupport::readPng(work.path() / ("shot-" + std::to_string(shot) + ".png"));
        ASSERT_GT(image.width, 0u) << "screenshot " << shot << "\n" << proc.output();
        const auto pixel = [&image](int x, int y) { return testsupport::rgbAt(image, x, y); };
        switched = switched || pixel(33, 33) == RGB{ 0, 255, 0 };
        if (!switched)
            continue;
        SCOPED_TRACE("screenshot " + std::to_string(shot));
        EXPECT_EQ(pixel(33, 33), (RGB{ 0, 255, 0 })) << "the widget";
        for (const auto& [x, y] : { std::pair{ 29, 29 }, std::pair{ 38, 38 }, std::pair{ 29, 38 }, std::pair{ 50, 50 } })
            EXPECT_EQ(pixel(x, y), (RGB{ 255, 0, 0 })) << "the item at " << x << "," << y;
    }
    EXPECT_TRUE(switched) << "a screenshot after the third switch shows it";
}
