// The built client logs in to the demo game server (a separate process) from a work
// directory's init.lua, at the older (760) and the newer (1523) framing: login, game start,
// the map and its creatures, a text message, one step north, logout.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/demosession.h"
#include "support/subprocess.h"

using testsupport::Subprocess;
using testsupport::TempDir;

namespace {

// The assets and the setup file are read from game_data beside the built executable, so the test
// depends on the build directory's layout and not on the current directory.
const std::filesystem::path BuildDir = std::filesystem::path(VANTOREL_EXE).parent_path();
const std::string DemoServer = std::string(VANTOREL_SOURCE_DIR) + "/tools/demo-server/demo_server.py";

// A file that can't be opened gives an empty string and no error, so callers have to check the
// content, as the test does with the port. Binary mode keeps line endings as they are on disk.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent directories and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the text is on disk before a process that reads it is
// started.
void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// "key: value" of the server's key file.
std::string keyValue(const std::string& file, const std::string& key)
{
    std::smatch match;
    // The key must follow a line break and optional whitespace, so one on the very first line of
    // the file isn't found. It goes into the pattern unescaped and must hold no regex
    // metacharacters; the hyphen in "rsa-n" is harmless. An absent key and an empty value both
    // return an empty string.
    const std::regex line("\\n\\s*" + key + ": *([^\\n]*)");
    return std::regex_search(file, match, line) ? match[1].str() : std::string();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text isn't expanded again: "a" to "aa" turns "aba" into "aabaa" and ends. The searched text
    // must not be empty, because an empty one matches everywhere and the loop would never end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The %NAME% marks are filled in by the test before the script is written. The poll runs every 50
// ms in two phases: the first lists creatures and walks once, the second waits until the position
// has changed and the walk has finished, then cancels itself and logs out. Names are sorted so
// that the output doesn't depend on the order of the spectators. Login errors, connection errors,
// the game's end and the 30 second limit each exit the client, and the "[e2e]" lines are what the
// test searches for.
constexpr const char* LoginInitScript = R"lua(
local function say(...)
  local parts = {}
  for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
  g_logger.info('[e2e] ' .. table.concat(parts, ' '))
end
local function pos(p) return p and (p.x .. ',' .. p.y .. ',' .. p.z) or 'nil' end

g_crypt.rsaSetPublicKey('%RSA_N%', '%RSA_E%')
g_gameConfig.setLastSupportedVersion(%VERSION%)
g_game.setClientVersion(%VERSION%)
g_game.setProtocolVersion(%VERSION%)
for _, feature in ipairs({ %FEATURES% }) do g_game.enableFeature(feature) end
%ASSETS%

local started, walked, start = false, false, nil
-- The scripts keep the functions they hand over.
callbacks = {
  onLogin = function() say('onLogin') end,
  onGameStart = function() started = true say('onGameStart') end,
  onTeleport = function(player, new, old) say('onTeleport', pos(new), pos(old)) end,
  onTextMessage = function(mode, text) say('onTextMessage', mode, text) end,
  onLoginError = function(text) say('onLoginError', text) g_app.exit() end,
  onConnectionError = function(text, code) say('onConnectionError', text, code) g_app.exit() end,
  onGameEnd = function() say('onGameEnd') g_app.exit() end,
}
for name, fn in pairs(callbacks) do g_game[name] = fn end

-- Once the map is known: list the creatures, step north, wait for the server's answer, log out.
callbacks.poll = function()
  local player = g_game.getLocalPlayer()
  if not started or not player:isKnown() or not g_map.getCentralPosition() then return end
  if not walked then
    walked = true
    start = player:getPosition()
    local names = {}
    for _, creature in ipairs(g_map.getSpectators(start, false)) do names[#names + 1] = creature:getName() end
    table.sort(names)
    say('creatures', table.concat(names, ','))
    say('walk', tostring(g_game.walk(0)))
  elseif pos(player:getPosition()) ~= pos(start) and not player:isWalking() then
    say('position', pos(player:getPosition()), 'from', pos(start))
    poller:cancel()
    g_game.safeLogout()
  end
end
callbacks.timeout = function() say('timeout') g_app.exit() end
poller = g_dispatcher.cycleEvent(callbacks.poll, 50)
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)

g_game.loginWorld('1234', '%PASSWORD%', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

struct Case
{
    // Also names the asset directory under things and decides, by the 1334 and 1405 thresholds in
    // the test, what the login carries.
    int version;
    // Pasted between the braces of a Lua table, so it has to be a comma-separated list in Lua
    // syntax.
    const char* features;
    // Lua statements pasted into the script as they are; their paths match the things directory
    // copied into the work directory.
    const char* assets;
    int textMode;
    // Start of the expected server log line; the test appends the digest itself for versions from
    // 1334.
    const char* loginLine;
};

class DemoLogin : public ::testing::TestWithParam<Case>
{};

TEST_P(DemoLogin, LogsInWalksNorthAndLogsOut)
{
    const Case& c = GetParam();
    TempDir work;
    // The demo world's floors follow the setup file that both sides read.
    std::string setup = readFile(BuildDir / "game_data/data/setup.vova");
    // The changed copy goes to the server through --setup and lies under data in the client's work
    // directory. If the setup file doesn't contain exactly this text, nothing is replaced and no
    // error is raised.
    replaceAll(setup, "underground-floor: 2", "underground-floor: 8");
    writeFile(work.path() / "data/setup.vova", setup);
    const std::string version = std::to_string(c.version);
    std::filesystem::create_directories(work.path() / "things");
    std::filesystem::copy(BuildDir / "game_data/data/things" / version, work.path() / "things" / version,
                          std::filesystem::copy_options::recursive);

    const auto keyFile = work.path() / "demo-server.vova";
    const auto logFile = work.path() / "server.log";
    // Port 0 lets the system pick a free port, so parallel runs don't collide; the chosen one is
    // read back from the key file.
    Subprocess server(VANTOREL_PYTHON,
                      { DemoServer, "--port", "0", "--version", version, "--timeout", "60", "--log", logFile.string(),
                        "--key-file", keyFile.string(), "--setup", (work.path() / "data/setup.vova").string(),
                        "--wander-interval", "1000", "--no-greeting", "--ping-interval", "0" },
                      work.path());
    // The key file is read only after this line has appeared, since it has to hold the port and
    // the RSA values by then.
    ASSERT_TRUE(server.waitForOutput("listening 127.0.0.1", std::chrono::seconds(30))) << server.output();
    const std::string key = readFile(keyFile);
    const std::string port = keyValue(key, "port");
    ASSERT_FALSE(port.empty()) << key;

    // From 1405 the game login carries the session key of the account login.
    std::string sessionKey;
    // Of the two cases only 1523 enters here. The script posts the account login to the server's
    // own port and prints the key behind "key="; a failed request raises in Python and shows up as
    // a non-zero exit code.
    if (c.version >= 1405) {
        Subprocess http(VANTOREL_PYTHON,
                        { "-c", "import json, urllib.request as u; print('key=' + json.load(u.urlopen(u.Request("
                                "'http://127.0.0.1:" + port +
                                    "/login', data=json.dumps({'email': '1234', 'password': 'demo', 'type': "
                                    "'login'}).encode())))['session']['sessionkey'])" },
                        work.path());
        ASSERT_EQ(http.wait(std::chrono::seconds(30)), 0) << http.output();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(http.output(), match, std::regex("key=([0-9a-fA-F]+)"))) << http.output();
        // The match only points into the output held by http, which ends with this block, so the
        // key is copied out here.
        sessionKey = match[1].str();
    }

    std::string script = LoginInitScript;
    replaceAll(script, "%RSA_N%", keyValue(key, "rsa-n"));
    replaceAll(script, "%RSA_E%", keyValue(key, "rsa-e"));
    replaceAll(script, "%VERSION%", version);
    replaceAll(script, "%FEATURES%", c.features);
    replaceAll(script, "%ASSETS%", c.assets);
    replaceAll(script, "%PORT%", port);
    // Exactly one credential is filled in: 760 sends the password with an empty session key, 1523
    // the session key with an empty password.
    replaceAll(script, "%PASSWORD%", sessionKey.empty() ? "demo" : "");
    replaceAll(script, "%SESSION_KEY%", sessionKey);
    writeFile(work.path() / "init.lua", script);

    Subprocess client(VANTOREL_EXE, {}, work.path());
    // The limit is longer than the script's own 30 seconds, so a stuck session normally ends
    // through the script and leaves its "timeout" line in the output.
    ASSERT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    // The server is stopped before its log is read, so that lines written while it ends are
    // included.
    EXPECT_EQ(testsupport::stopDemoServer(server, logFile), 0) << server.output();
    const std::string out = client.output();
    const std::string log = readFile(logFile);

    const std::vector<std::string> expected = {
        "[e2e] onLogin",
        "[e2e] onGameStart",
        "[e2e] onTeleport 112,112,7",
        "[e2e] onTextMessage " + std::to_string(c.textMode),
        "[e2e] creatures Guide,Hero,Wanderer",
        "[e2e] walk true",
        "[e2e] position 112,111,7 from 112,112,7",
        "[e2e] onGameEnd",
    };
    // Each search starts behind the previous match, which proves the order while allowing other
    // lines in between. A "walk true" logged only before the creatures line would count as
    // missing.
    size_t at = 0;
    for (const auto& line : expected) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out << "\n" << log;
        at = found + line.size();
    }
    // The ordered scan skips over extra lines, so a timeout between two expected ones needs its
    // own check.
    EXPECT_EQ(out.find("[e2e] timeout"), std::string::npos) << out;

    // The server read the exact login and saw the game start's fight modes before the step.
    // From 1334 the login carries the digest of the appearance data the client loaded.
    std::string loginLine = c.loginLine;
    // The digest comes from the work directory's copy, the same files the client loads. The file's
    // whole text is appended, so any line break at its end becomes part of the search.
    if (c.version >= 1334)
        loginLine += " digest=" + readFile(work.path() / "things" / version / "assets.json.sha256");
    const std::vector<std::string> serverLines = {
        loginLine, "info login-ok character=Hero", "recv fight-modes values=2,0,1", "recv walk dir=north",
        "info player pos=112,111,7", "recv logout",
    };
    // Back to the start, because this scan runs over the server's log and not the client's output.
    at = 0;
    for (const auto& line : serverLines) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "server: missing or out of order: " << line << "\n" << log;
        at = found + line.size();
    }
    EXPECT_EQ(log.find("recv unknown"), std::string::npos) << log;
    EXPECT_EQ(log.find("recv malformed"), std::string::npos) << log;
    EXPECT_EQ(log.find("info sequence"), std::string::npos) << log;
    EXPECT_EQ(log.find("bad-frame"), std::string::npos) << log;
    // No credential reaches the client's log, and the login block went encrypted.
    EXPECT_EQ(out.find("demo'"), std::string::npos);
    EXPECT_EQ(out.find("The login message goes in clear"), std::string::npos) << out;
    // Without this guard the 760 case would fail, since searching for an empty string always
    // succeeds at position 0.
    if (!sessionKey.empty()) {
        EXPECT_EQ(out.find(sessionKey), std::string::npos);
    }
}

// The generator names the tests V760 and V1523. The expected login lines follow the 1405
// threshold: the older one shows the account, the newer one a valid session key, so a new case has
// to choose its line by its version.
INSTANTIATE_TEST_SUITE_P(
    Versions, DemoLogin,
    ::testing::Values(
        Case{ 760, "63",
              "g_things.loadDat('/things/760/Quelra') g_sprites.loadSpr('/things/760/Quelra')", 19,
              "recv login version=760 os=10 account=1234 character=Hero" },
        Case{ 1523, "1, 2, 3, 6, 7, 9, 10, 12, 14, 20, 24, 28, 35, 41, 42, 43, 44, 45, 46, 54, 62, 63, 64, 66, 69, 78, 79, 90, 105, 131",
              "g_things.loadAppearances('/things/1523/') g_things.loadStaticData('/things/1523/')", 19,
              "recv login version=1523 os=10 session-key=valid character=Hero" }),
    [](const ::testing::TestParamInfo<Case>& info) { return fmt::format("V{}", info.param.version); });

} // namespace
