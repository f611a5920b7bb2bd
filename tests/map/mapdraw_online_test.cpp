// The built client logs in to the demo game server (a separate process) with a map widget named
// "gameMapPanel": the draw hook finds it and the window and the map screenshot show the world.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>
#include <regex>

#include "support/screenshots.h"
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

// What both scripts start with: the demo server's key, version 760 and its assets.
constexpr const char* SessionSetup = R"lua(
g_resources.setWriteDir(g_resources.getWorkDir())
g_crypt.rsaSetPublicKey('%RSA_N%', '%RSA_E%')
g_gameConfig.setLastSupportedVersion(760)
g_game.setClientVersion(760)
g_game.setProtocolVersion(760)
g_game.enableFeature(63)
g_things.loadDat('/things/760/Quelra')
g_sprites.loadSpr('/things/760/Quelra')
)lua";

constexpr const char* OnlineInitScript = R"lua(
local function say(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
  g_logger.info('[map] ' .. table.concat(parts, ' '))
end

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

local shot = 0
callbacks.poll = function()
  local player = g_game.getLocalPlayer()
  if not started or not player:isKnown() then return end
  if not shots then
    shots = true
    map:followCreature(player)
    local p = player:getPosition()
    say('camera', p.x .. ',' .. p.y .. ',' .. p.z)
    callbacks.shoot()
  end
end
-- Window screenshots until the test has seen the map drawn (its textures come late on a loaded
-- machine), then the map's own. Each is taken when the render thread gets to it: the script goes on
-- once it is saved.
callbacks.shoot = function()
  shot = shot + 1
  g_app.doScreenshot('window' .. shot .. '.png')
  saved = g_dispatcher.cycleEvent(callbacks.whenSaved, 100)
end
callbacks.whenSaved = function()
  if not g_resources.fileExistsInWorkDir('window' .. shot .. '.png') then return end
  saved:cancel()
  if not g_resources.fileExistsInWorkDir('drawn') then
    g_dispatcher.scheduleEvent(callbacks.shoot, 200)
    return
  end
  g_app.doMapScreenshot('')
  saved = g_dispatcher.cycleEvent(callbacks.logoutWhenSaved, 100)
end
callbacks.logoutWhenSaved = function()
  if not g_resources.fileExistsInWorkDir('screenshot_map.png') then return end
  saved:cancel()
  poller:cancel()
  g_game.safeLogout()
end
callbacks.timeout = function() say('timeout') g_app.exit() end
poller = g_dispatcher.cycleEvent(callbacks.poll, 50)
g_dispatcher.scheduleEvent(callbacks.timeout, 90000)

g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '', '')
)lua";

struct ClientRun
{
    int code;
    std::string output;
};

// The same session with the creature font set: once the player is known, window screenshots of
// consecutive moments until the test has its series; then it logs out.
constexpr const char* CreatureScript = R"lua(
g_fonts.importFont('/data/fonts/dejavu-mono-12')
g_gameConfig.loadFonts()

map = UIMap.create()
map:setId('gameMapPanel')
g_ui.getRootWidget():addChild(map)
map:setRect({x = 9, y = 9, width = 482, height = 354})

local started, shooting = false, false
callbacks = {
  onGameStart = function() started = true end,
  onLoginError = function(text) g_logger.info('[map] onLoginError ' .. text) g_app.exit() end,
  onConnectionError = function(text) g_logger.info('[map] onConnectionError ' .. text) g_app.exit() end,
  onGameEnd = function() g_logger.info('[map] onGameEnd') g_app.exit() end,
}
for name, fn in pairs(callbacks) do g_game[name] = fn end

local shot = 0
callbacks.poll = function()
  local player = g_game.getLocalPlayer()
  if not started or not player:isKnown() or shooting then return end
  shooting = true
  map:followCreature(player)
  callbacks.shoot()
end
-- Each is taken when the render thread gets to it: the next comes 120 ms after it is saved.
callbacks.shoot = function()
  shot = shot + 1
  g_app.doScreenshot('shot' .. shot .. '.png')
  saved = g_dispatcher.cycleEvent(callbacks.whenSaved, 50)
end
callbacks.whenSaved = function()
  if not g_resources.fileExistsInWorkDir('shot' .. shot .. '.png') then return end
  saved:cancel()
  if g_resources.fileExistsInWorkDir('enough') then
    poller:cancel()
    g_game.safeLogout()
  else
    g_dispatcher.scheduleEvent(callbacks.shoot, 120)
  end
end
callbacks.timeout = function() g_logger.info('[map] timeout') g_app.exit() end
poller = g_dispatcher.cycleEvent(callbacks.poll, 50)
g_dispatcher.scheduleEvent(callbacks.timeout, 90000)

g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '', '')
)lua";

// The demo server (760) and the built client with this init script in a fresh work directory, until
// both ended; `watch` looks at the work directory while the client runs.
ClientRun runAgainstDemoServer(const TempDir& work, std::string script, const std::function<void()>& watch,
                               const std::string& extraSetup = {})
{
    std::string setup = readFile(BuildDir / "game_data/data/setup.vova");
    replaceAll(setup, "underground-floor: 2", "underground-floor: 8");
    writeFile(work.path() / "data/setup.vova", setup + extraSetup);
    std::filesystem::create_directories(work.path() / "things");
    std::filesystem::copy(BuildDir / "game_data/data/things/760", work.path() / "things/760", std::filesystem::copy_options::recursive);
    std::filesystem::copy(BuildDir / "game_data/data/fonts", work.path() / "data/fonts", std::filesystem::copy_options::recursive);

    const auto keyFile = work.path() / "demo-server.vova";
    Subprocess server(VANTOREL_PYTHON,
                      { DemoServer, "--port", "0", "--version", "760", "--timeout", "60", "--key-file", keyFile.string(), "--setup",
                        (work.path() / "data/setup.vova").string(), "--wander-interval", "0", "--no-greeting", "--ping-interval",
                        "0" },
                      work.path());
    if (!server.waitForOutput("listening 127.0.0.1", std::chrono::seconds(30)))
        return { -1, "the demo server did not start: " + server.output() };
    const std::string key = readFile(keyFile);
    replaceAll(script, "%RSA_N%", keyValue(key, "rsa-n"));
    replaceAll(script, "%RSA_E%", keyValue(key, "rsa-e"));
    replaceAll(script, "%PORT%", keyValue(key, "port"));
    writeFile(work.path() / "init.lua", script);

    Subprocess client(VANTOREL_EXE, {}, work.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    int code = -1;
    for (;;) {
        code = client.wait(std::chrono::milliseconds(100));
        if (code >= 0 || client.termSignal() != 0 || std::chrono::steady_clock::now() > deadline)
            break;
        watch();
    }
    watch();
    // The server serves games until it is stopped.
    server.signal(SIGTERM);
    server.wait(std::chrono::seconds(20));
    return { code, client.output() };
}

// The share of the demo world's grass, (60, 176, 67), in a rectangle of a screenshot.
double grassShare(const DecodedPng& shot, int left, int top, int width, int height)
{
    if (shot.width < uint32_t(left + width) || shot.height < uint32_t(top + height))
        return 0;
    int grass = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) {
            const uint8_t* p = &shot.pixels[(size_t(y) * shot.width + size_t(x)) * 4];
            grass += p[0] == 60 && p[1] == 176 && p[2] == 67;
        }
    return double(grass) / (width * height);
}

// Grass over most of the map rect of the window (480 x 352 at (10, 10)): the map and its textures are drawn.
bool isDrawn(const DecodedPng& window) { return grassShare(window, 10, 10, 480, 352) > 0.3; }

} // namespace

TEST(MapDrawOnline, TheLoggedInClientDrawsTheMapOfItsSession)
{
    TempDir work;
    // The first window screenshot with the map drawn ends the series.
    DecodedPng window;
    int next = 1;
    const auto watch = [&] {
        while (!isDrawn(window)) {
            const auto file = work.path() / ("window" + std::to_string(next) + ".png");
            if (!std::filesystem::exists(file))
                return;
            ++next;
            window = readPng(file);
            if (isDrawn(window))
                testsupport::writeFile(work.path() / "drawn", "");
        }
    };
    const auto [code, out] = runAgainstDemoServer(work, std::string(SessionSetup) + OnlineInitScript, watch);
    ASSERT_EQ(code, 0) << out;
    ASSERT_NE(out.find("[map] camera 112,112,7"), std::string::npos) << out;
    ASSERT_NE(out.find("[map] onGameEnd"), std::string::npos) << out;

    // The demo world's grass fills most of the map rect of the window; outside the frame the white
    // backdrop stays.
    ASSERT_GE(window.width, 500u) << out;
    EXPECT_TRUE(isDrawn(window)) << "grass share " << grassShare(window, 10, 10, 480, 352) << " in " << next - 1 << " screenshots\n" << out;
    const uint8_t* outside = &window.pixels[(size_t(5) * window.width + 5) * 4];
    EXPECT_EQ((std::array<int, 3>{ outside[0], outside[1], outside[2] }), (std::array<int, 3>{ 255, 255, 255 }));

    const DecodedPng mapShot = readPng(work.path() / "screenshot_map.png");
    ASSERT_GT(mapShot.width, 0u) << out;
    EXPECT_GT(grassShare(mapShot, 0, 0, int(mapShot.width), int(mapShot.height)), 0.3) << mapShot.width << "x" << mapShot.height;
}

// Hero, the guide and the wanderer stand in view: every screenshot shows three full health bars, each
// with its name in the same green above it.
TEST(MapDrawOnline, EveryCreatureInViewKeepsItsBarAndNameInEveryScreenshot)
{
    TempDir work;
    // Five screenshots in a row from the first one with the map drawn.
    std::vector<DecodedPng> series;
    int next = 1;
    const auto watch = [&] {
        while (series.size() < 5) {
            const auto file = work.path() / ("shot" + std::to_string(next) + ".png");
            if (!std::filesystem::exists(file))
                return;
            ++next;
            DecodedPng png = readPng(file);
            if (series.empty() && !isDrawn(png))
                continue;
            series.push_back(std::move(png));
            if (series.size() == 5)
                testsupport::writeFile(work.path() / "enough", "");
        }
    };
    const auto [code, out] =
        runAgainstDemoServer(work, std::string(SessionSetup) + CreatureScript, watch, "font\n  creature-text: dejavu-mono-12\n");
    ASSERT_EQ(code, 0) << out;
    ASSERT_NE(out.find("[map] onGameEnd"), std::string::npos) << out;
    ASSERT_EQ(series.size(), 5u) << "screenshots with the map drawn in " << next - 1 << "\n" << out;

    constexpr std::array<int, 3> Black{ 0, 0, 0 }, Full{ 0, 188, 0 };
    for (int shot = 1; shot <= 5; ++shot) {
        const DecodedPng& png = series[size_t(shot - 1)];
        const auto at = [&png](int x, int y) {
            const uint8_t* p = &png.pixels[(size_t(y) * png.width + size_t(x)) * 4];
            return std::array<int, 3>{ p[0], p[1], p[2] };
        };
        // A bar: a black 31 x 4 frame around a green inside of 29 x 2.
        const auto isBar = [&](int x, int y) {
            for (int dx = 0; dx < 31; ++dx)
                if (at(x + dx, y) != Black || at(x + dx, y + 3) != Black)
                    return false;
            for (int dy = 1; dy <= 2; ++dy) {
                if (at(x, y + dy) != Black || at(x + 30, y + dy) != Black)
                    return false;
                for (int dx = 1; dx < 30; ++dx)
                    if (at(x + dx, y + dy) != Full)
                        return false;
            }
            return true;
        };
        std::vector<std::pair<int, int>> bars;
        for (int y = 20; y + 4 < int(png.height); ++y)
            for (int x = 0; x + 31 < int(png.width); ++x)
                if (isBar(x, y))
                    bars.emplace_back(x, y);
        ASSERT_EQ(bars.size(), 3u) << "shot " << shot;
        // Name pixels: the green of the bar, blended at the glyphs' edges with the grass (60, 176, 67).
        for (const auto& [x, y] : bars) {
            int ink = 0;
            for (int ny = y - 18; ny < y; ++ny)
                for (int nx = std::max(0, x - 10); nx < x + 41; ++nx) {
                    const auto [r, g, b] = at(nx, ny);
                    ink += r < 45 && b < 50 && g > 150;
                }
            EXPECT_GT(ink, 20) << "shot " << shot << ": no name above the bar at " << x << "," << y;
        }
    }
}
