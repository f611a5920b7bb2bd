/*
 * Runs the built client in a temporary work directory on an init.lua that loads two small
 * generated asset sets, then checks what the client logged. writeAssets puts a legacy pair and a
 * protobuf set on disk, the script loads them one after the other and logs the answers with a
 * [check] mark, and the test looks for the expected lines in order. The values in the assets, the
 * script and the expected lines belong together, so changing one usually means changing the
 * others. The last check reads a sprite that the script saved.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "assets/proto/appearances.pb.h"
#include "assets/proto/staticdata.pb.h"
#include "support/assetgen.h"
#include "support/subprocess.h"

using namespace testsupport::assets;
using testsupport::Subprocess;
using testsupport::TempDir;

namespace {

// A work directory with a legacy asset set in things/ and a protobuf set in things/1340/.
void writeAssets(const std::filesystem::path& work)
{
    DatFile dat;
    // The first entry of category 0 is looked up as id 100. Its attribute 0 with the value 150
    // makes it a ground item of speed 150, logged as "item 100 true 150 0".
    dat.things[0].push_back(DatThing{ Bytes().u8(0).u16(150) });
    dat.things[1].push_back(DatThing{});
    // These layout options have to fit the client version and features that the script sets before
    // loadDat, since the file is read according to them.
    writeFile(work / "things/Quelra.dat", buildDat(dat, { .frameGroups = true, .animations = true, .spriteIdsU32 = true }));
    const auto red = solid(32 * 32, { 255, 0, 0, 255 });
    // The signature 0x5150 appears in the log as 20816. The second sprite is empty but still
    // counted, hence the 2 before it.
    writeFile(work / "things/Quelra.spr", buildSpr(0x5150, { encodeSpriteRuns(red, 32, false), std::nullopt }, true));

    vantorel::protobuf::appearances::Appearances appearances;
    // Id 100 is used again, so the same lookup after the protobuf load must answer this item and
    // not the legacy one.
    auto* item = appearances.add_object();
    item->set_id(100);
    item->set_name("sheet item");
    item->mutable_flags()->set_take(true);
    auto* info = item->add_frame_group()->mutable_sprite_info();
    info->set_pattern_width(1);
    info->set_pattern_height(1);
    info->set_pattern_depth(1);
    info->set_layers(1);
    // Sprite 1 lies in the sheet written below; the script reads this id back through getSprites
    // and saves that sprite to a file.
    info->add_sprite_id(1);

    vantorel::protobuf::staticdata::Staticdata data;
    // The 21 in the logged race line is the look type; the race id is the key given to
    // getRaceData.
    auto* rat = data.add_monsters();
    rat->set_raceid(21);
    rat->set_name("Rat");
    rat->mutable_outfit()->set_looktype(21);

    // Sprite 1 of the sheet: its top-left pixel is magenta, its first row green, the rest blue.
    auto pixels = solid(SheetSide * SheetSide, { 0, 0, 255, 255 });
    for (int x = 0; x < 32; ++x)
        fill(pixels, SheetSide, x, 0, { 0, 255, 0, 255 });
    // Painted after the green row, which also covers this pixel; the other order would lose the
    // magenta.
    fill(pixels, SheetSide, 0, 0, { 255, 0, 255, 255 });

    const auto set = work / "things/1340";
    // The script passes only the directory, so the catalog has to name the files exactly as they
    // are written below.
    writeFile(set / "catalog-content.json", buildCatalog({ { "appearances", "appearances.dat" },
                                                           { "staticdata", "staticdata.dat" },
                                                           { "sprite", "sprites-1.bmp.lzma", 1, 200, 0 } }));
    writeFile(set / "appearances.dat", serialize(appearances));
    writeFile(set / "staticdata.dat", serialize(data));
    writeFile(set / "sprites-1.bmp.lzma", buildSheet(sheetBitmap(pixels)));
    writeFile(work / "data/setup.vova", "game\n  map\n    max-z: 14\n");
}

// The order of calls matters. Version 760 is tried before the limit is raised, so it is refused;
// the limit of 1340 then admits both 1098 and 1340. Calls meant to fail run under pcall so that
// the script still reaches g_app.exit(), which ends the process the test is waiting for.
constexpr const char* InitScript = R"lua(
local function say(...) g_logger.info('[check] ' .. table.concat({...}, ' ')) end
-- The scripts keep the functions they hand to the client.
callbacks = {
  loadDat = function(path) say('onLoadDat', path) end,
  loadSpr = function(path) say('onLoadSpr', path) end,
  version = function(version) say('onClientVersionChange', version) end,
}
g_things.onLoadDat = callbacks.loadDat
g_sprites.onLoadSpr = callbacks.loadSpr
g_game.onClientVersionChange = callbacks.version
g_resources.setWriteDir('%WRITE%', true)

say('os', g_game.getOs(), 'sprite size', g_gameConfig.getSpriteSize())
local ok, err = pcall(g_game.setClientVersion, 760)
say('refused', tostring(ok), err)
g_gameConfig.setLastSupportedVersion(1340)
g_game.setClientVersion(1098)
for _, feature in ipairs({18, 59, 71}) do g_game.enableFeature(feature) end
say('loadDat', tostring(g_things.loadDat('/things/Quelra')), g_things.getDatSignature())
local item = g_things.getThingType(100, 0)
say('item', item:getId(), tostring(item:isGround()), item:getGroundSpeed(), item:getCategory())
say('missing', g_things.getThingType(500, 0):getCategory())
say('loadSpr', tostring(g_sprites.loadSpr('/things/Quelra')), g_sprites.getSpritesCount(), g_sprites.getSprSignature())

g_game.setClientVersion(1340)
g_game.setProtocolVersion(1340)
say('protobuf', tostring(g_game.isUsingProtobuf()))
say('loadAppearances', tostring(g_things.loadAppearances('/things/1340/')))
local sheetItem = g_things.getThingType(100, 0)
say('appearance', sheetItem:getName(), tostring(sheetItem:isPickupable()), sheetItem:getSprites()[1])
say('loadStaticData', tostring(g_things.loadStaticData('/things/1340/')))
local race = g_things.getRaceData(21)
say('race', race.name, race.outfit.type, #g_things.getRacesByName(''))
g_spriteAppearances.saveSpriteToFile(1, '/sprite1.png')
local color = getOutfitColor(91)
say('color', color.r, color.g, color.b)
local ok137, err137 = pcall(g_game.getFeature, 137)
say('feature137', tostring(ok137), err137)
g_app.exit()
)lua";

} // namespace

TEST(GameAssetsInTheClient, ScriptsLoadBothAssetGenerations)
{
    TempDir work;
    writeAssets(work.path());
    std::string script = InitScript;
    std::filesystem::create_directories(work.path() / "out");
    // The 7 is the length of %WRITE%. The path is known only at run time, so a copy of the
    // constant script is patched.
    script.replace(script.find("%WRITE%"), 7, (work.path() / "out").string());
    writeFile(work.path() / "init.lua", script);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string& out = proc.output();
    // Lines without [check] come from the client itself, and their place ties them to the call
    // that caused them: looking up thing 500 logs an error and still answers an object, of
    // category 4.
    const std::vector<std::string> expected = {
        "[check] os 10 sprite size 32",
        "[check] refused false C++ call failed: Client version 760 not supported",
        "[check] onClientVersionChange 1098",
        "[check] onLoadDat /things/Quelra.dat",
        "[check] loadDat true 1242611934",
        "[check] item 100 true 150 0",
        "Invalid thing type client id 500 in category 0",
        "[check] missing 4",
        "[check] onLoadSpr /things/Quelra.spr",
        "[check] loadSpr true 2 20816",
        "[check] onClientVersionChange 1340",
        "[check] protobuf true",
        "Cannot load asset hash identifier from assets.json.sha256",
        "[check] loadAppearances true",
        "[check] appearance sheet item true 1",
        "[check] loadStaticData true",
        "[check] race Rat 21 1",
        "[check] color 254 0 255",
        "[check] feature137 false C++ std::exception: bitset test argument out of range",
    };
    size_t at = 0;
    for (const auto& line : expected) {
        // The search starts after the previous match, so the lines must come in this order, while
        // other output may stand between them.
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        at = found + line.size();
    }
    EXPECT_EQ(out.find("Failed to read config qvml"), std::string::npos) << out;

    // The sprite of the sheet was written to the write directory as a PNG.
    std::ifstream png(work.path() / "out/sprite1.png", std::ios::binary);
    // If the file is missing, the eight zero bytes stay in place and the comparison with the
    // eight-byte PNG signature fails.
    std::string header(8, '\0');
    png.read(header.data(), 8);
    EXPECT_EQ(header, "\x89PNG\r\n\x1a\n");
}
