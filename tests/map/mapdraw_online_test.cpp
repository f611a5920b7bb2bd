// The built client logs in to the demo game server (a separate process) with a map widget named
// "gameMapPanel": the draw hook finds it and the window and the map screenshot show the world.
#include <gtest/gtest.h>

#include <regex>

#include "render/apngloader.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::replaceAll;
using testsupport::writeFile;

namespace {

const std::filesystem::path BuildDir = std::filesystem::path(VANTOREL_EXE).parent_path();
const std::string DemoServer = std::string(VANTOREL_SOURCE_DIR) + "/tools/demo-server/demo_server.py";

std::string keyValue(const std::string& file, const std::string& key)
{
    std::smatch match;
    const std::regex line("\\n\\s*" + key + ": *([^\\n]*)");
    return std::regex_search(file, match, line) ? match[1].str() : std::string();
}

constexpr const char* InitScript = R"lua(
local function say(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
  g_logger.info('[map] ' .. table.concat(parts, ' '))
end

g_resources.setWriteDir(g_resources.getWorkDir())
g_crypt.rsaSetPublicKey('%RSA_N%', '%RSA_E%')
g_gameConfig.setLastSupportedVersion(760)
g_game.setClientVersion(760)
g_game.setProtocolVersion(760)
g_game.enableFeature(63)
g_things.loadDat('/things/760/Quelra')
g_sprites.loadSpr('/things/760/Quelra')

backdrop = g_ui.createWidget('UIWidget', g_ui.getRootWidget())
backdrop:setRect({x = 0, y = 0, width = 500, height = 380})
backdrop:setBackgroundColor('#ffffff')
map = UIMap.create()
map:setId('gameMapPanel')
backdrop:addChild(map)
map:setRect({x = 9, y = 9, width = 482, height = 354})

local started, shots = false, false
callbacks = {
  onGameStart = function() started = true say('onGameStart') end,
  onLoginError = function(text) say('onLoginError', text) g_app.exit() end,
  onConnectionError = function(text, code) say('onConnectionError', text, code) g_app.exit() end,
  onGameEnd = function() say('onGameEnd') g_app.exit() end,
}
for name, fn in pairs(callbacks) do g_game[name] = fn end

callbacks.poll = function()
  local player = g_game.getLocalPlayer()
  if not started or not player:isKnown() then return end
  if not shots then
    shots = true
    map:followCreature(player)
    local p = player:getPosition()
    say('camera', p.x .. ',' .. p.y .. ',' .. p.z)
    -- A few frames with the map pools recorded, then both screenshots.
    g_dispatcher.scheduleEvent(callbacks.shoot, 1500)
  end
end
callbacks.shoot = function()
  g_app.doScreenshot('window.png')
  g_app.doMapScreenshot('')
  g_dispatcher.scheduleEvent(callbacks.logout, 1000)
end
callbacks.logout = function() poller:cancel() g_game.safeLogout() end
callbacks.timeout = function() say('timeout') g_app.exit() end
poller = g_dispatcher.cycleEvent(callbacks.poll, 50)
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)

g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '', '')
)lua";

} // namespace

TEST(MapDrawOnline, TheLoggedInClientDrawsTheMapOfItsSession)
{
    TempDir work;
    std::string setup = readFile(BuildDir / "game_data/data/setup.vova");
    replaceAll(setup, "underground-floor: 2", "underground-floor: 8");
    writeFile(work.path() / "data/setup.vova", setup);
    std::filesystem::create_directories(work.path() / "things");
    std::filesystem::copy(BuildDir / "game_data/data/things/760", work.path() / "things/760", std::filesystem::copy_options::recursive);

    const auto keyFile = work.path() / "demo-server.vova";
    Subprocess server(VANTOREL_PYTHON,
                      { DemoServer, "--port", "0", "--version", "760", "--timeout", "60", "--key-file", keyFile.string(), "--setup",
                        (work.path() / "data/setup.vova").string(), "--wander-interval", "0", "--talk-interval", "0", "--ping-interval",
                        "0" },
                      work.path());
    ASSERT_TRUE(server.waitForOutput("listening 127.0.0.1", std::chrono::seconds(30))) << server.output();
    const std::string key = readFile(keyFile);
    std::string script = InitScript;
    replaceAll(script, "%RSA_N%", keyValue(key, "rsa-n"));
    replaceAll(script, "%RSA_E%", keyValue(key, "rsa-e"));
    replaceAll(script, "%PORT%", keyValue(key, "port"));
    writeFile(work.path() / "init.lua", script);

    Subprocess client(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    server.wait(std::chrono::seconds(20));
    const std::string out = client.output();
    ASSERT_NE(out.find("[map] camera 112,112,7"), std::string::npos) << out;
    ASSERT_NE(out.find("[map] onGameEnd"), std::string::npos) << out;

    // The demo world's grass, (60, 176, 67), fills most of the map rect (480 x 352 at (10, 10)) of the
    // window; outside the frame the white backdrop stays.
    const auto grassShare = [](const DecodedPng& shot, int left, int top, int width, int height) {
        int grass = 0;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) {
                const uint8_t* p = &shot.pixels[(size_t(y) * shot.width + size_t(x)) * 4];
                grass += p[0] == 60 && p[1] == 176 && p[2] == 67;
            }
        return double(grass) / (width * height);
    };
    const std::string windowPng = readFile(work.path() / "window.png");
    const DecodedPng window = decode_apng(reinterpret_cast<const uint8_t*>(windowPng.data()), windowPng.size());
    ASSERT_GE(window.width, 500u) << out;
    EXPECT_GT(grassShare(window, 10, 10, 480, 352), 0.3) << out;
    const uint8_t* outside = &window.pixels[(size_t(5) * window.width + 5) * 4];
    EXPECT_EQ((std::array<int, 3>{ outside[0], outside[1], outside[2] }), (std::array<int, 3>{ 255, 255, 255 }));

    const std::string mapPng = readFile(work.path() / "screenshot_map.png");
    const DecodedPng mapShot = decode_apng(reinterpret_cast<const uint8_t*>(mapPng.data()), mapPng.size());
    ASSERT_GT(mapShot.width, 0u) << out;
    EXPECT_GT(grassShare(mapShot, 0, 0, int(mapShot.width), int(mapShot.height)), 0.3) << mapShot.width << "x" << mapShot.height;
}
