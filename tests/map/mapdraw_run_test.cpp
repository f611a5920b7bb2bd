/*
 * Writes a tiny sprite and thing set into a temporary folder, runs the client executable on a
 * generated init.lua there, and judges the run by its log and a screenshot. The C++ side and the
 * Lua script meet in file paths and log texts: the script loads what `writeDrawAssets` wrote, and
 * the test looks for the exact "[check]" lines that the script prints. The assets and the script
 * have to be on disk before the process starts, and the picture is read after the process has
 * ended with code 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/assetgen.h"
#include "support/clientscript.h"
#include "support/screenshots.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using namespace testsupport::assets;
using testsupport::Subprocess;
using testsupport::TempDir;

namespace {

// Items 100 (a red ground) and 101 (a 2x2 item with one sprite, in its bottom-right tile, whose top 16 rows
// and left 8 columns are transparent).
void writeDrawAssets(const std::filesystem::path& work)
{
    std::vector<std::optional<std::string>> sprites;
    // Clearing rows 0 to 15 and columns 0 to 7 leaves an opaque part 24 wide and 16 high; the
    // script's exact size of 24 is its longer side.
    auto half = solid(32 * 32, { 0, 255, 0, 255 });
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (y < 16 || x < 8)
                fill(half, 32, x, y, { 0, 0, 0, 0 });
    // Sprite ids count from 1 in the order of this list, so the red square is 1 and the partly
    // clear one is 2.
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 255, 0, 0, 255 }), 32, false));
    sprites.emplace_back(encodeSpriteRuns(half, 32, false));
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 0, 0, 255, 255 }), 32, false));
    sprites.emplace_back(encodeSpriteRuns(solid(32 * 32, { 0, 0, 255, 255 }), 32, false));
    testsupport::assets::writeFile(work / "things/types.spr", buildSpr(1, sprites, false));

    DatFile dat;
    DatFrameGroup ground;
    ground.sprites = { 1 };
    // Things get their item ids by position: the first pushed is 100, the next 101, so swapping
    // the two would break the script and the override.
    dat.things[0].push_back(DatThing{ Bytes().u8(0).u16(150), true, { ground } });
    DatFrameGroup big;
    big.width = big.height = 2;
    big.realSize = 64;
    // The first entry is the bottom-right tile; a 0 leaves its tile without a sprite.
    big.sprites = { 2, 0, 0, 0 };
    dat.things[0].push_back(DatThing{ "", true, { big } });
    testsupport::assets::writeFile(work / "things/types.dat", buildDat(dat, {}));
    testsupport::assets::writeFile(work / "things/override.vova", "items\n  100\n    opacity: 0.5\n");
}

// `table.concat` takes strings and numbers but no booleans, hence the `tostring` calls. The zoom
// handler is set before `zoomOut`, which runs while the arguments of `say` are still being
// evaluated, so "onZoomChange" is logged ahead of "zoomOut".
constexpr const char* DrawInitScript = R"lua(
local function say(...) g_logger.info('[check] ' .. table.concat({...}, ' ')) end
g_resources.setWriteDir(g_resources.getWorkDir())
g_gameConfig.setLastSupportedVersion(1412)
g_game.setClientVersion(860)
say('assets', tostring(g_sprites.loadSpr('/things/types')), tostring(g_things.loadDat('/things/types')))
say('exact', Item.create(101):getExactSize(0, 0, 0, 0, 0))
say('vova', tostring(g_things.loadVova('/things/override')))

g_client.setEffectAlpha(0.5)
g_client.setMissileAlpha(0.5)

keep = {}
local centre = {x = 100, y = 100, z = 7}
g_map.setCentralPosition(centre)
for x = 95, 105 do
  for y = 95, 105 do g_map.addThing(Item.create(100), {x = x, y = y, z = 7}, -1) end
end

backdrop = g_ui.createWidget('UIWidget', g_ui.getRootWidget())
backdrop:setRect({x = 0, y = 0, width = 320, height = 240})
backdrop:setBackgroundColor('#ffffff')
map = UIMap.create()
backdrop:addChild(map)
map:setRect({x = 10, y = 10, width = 302, height = 222})
map:setCameraPosition(centre)
keep.onZoomChange = function(self, new, old) say('onZoomChange', new, old) end
map.onZoomChange = keep.onZoomChange
say('dimension', map:getVisibleDimension().width, map:getVisibleDimension().height, map:getZoom())
map:setLimitVisibleDimension(false)
say('zoomOut', tostring(map:zoomOut()), map:getVisibleDimension().width, map:getVisibleDimension().height)
map:setZoom(11)
say('inRange', tostring(map:isInRange(centre)), tostring(map:isInRange({x = 120, y = 100, z = 7})))

ClientRun.whenDrawn(function() ClientRun.screenshotAndExit('shot.png') end, 200)
)lua";

} // namespace

// The client builds a map widget offline over a synthetic world: zoom, range, overrides and the
// widget's frame in the window, with its transparent hole where the map pool shows through.
TEST(MapDrawInTheClient, AMapWidgetZoomsAndFramesItsHole)
{
    TempDir work;
    std::filesystem::create_directories(work.path() / "things");
    writeDrawAssets(work.path());
    // The `ClientRun` helpers go first because the script calls them in its last line.
    testsupport::assets::writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + DrawInitScript);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    const std::vector<std::string> expected = {
        "[check] assets true true",
        "[check] exact 24",
        "[check] vova true",
        "[check] dimension 15 11 11",
        "[check] onZoomChange 13 11",
        "[check] zoomOut true 17 13",
        "[check] inRange true false",
    };
    size_t at = 0;
    for (const auto& line : expected) {
        // Each search starts where the last match ended, so the lines must come in this order,
        // though other output may lie between them.
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        at = found + line.size();
    }

    const DecodedPng shot = testsupport::readPng(work.path() / "shot.png");
    ASSERT_GT(shot.width, 0u) << out;
    const auto at_ = [&shot](int x, int y) { return testsupport::rgbAt(shot, x, y); };
    // The map rect of a 300 x 220 area at 15:11 is 300 x 220 at (11, 11): a black frame one pixel outside it,
    // white backdrop beyond, and no backdrop inside (the hole).
    EXPECT_EQ(at_(5, 100), (std::array<int, 3>{ 255, 255, 255 }));
    // The widget starts at x = 10 and the hole at 11, so this pixel is on the frame. With 15 x 11
    // squares, 300 / 15 and 220 / 11 both give 20 pixels, and the map fills the rect exactly.
    EXPECT_EQ(at_(10, 100), (std::array<int, 3>{ 0, 0, 0 }));
    EXPECT_NE(at_(100, 100), (std::array<int, 3>{ 255, 255, 255 }));
}
