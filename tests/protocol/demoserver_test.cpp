// The player's actions through the built client against the demo game server: each packet
// must reach the server and be read there as the line its log shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "support/subprocess.h"

using testsupport::Subprocess;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string match(const std::string& text, const std::string& pattern)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : std::string{};
}

// The account login over HTTP: the session key the game login carries from client version 1221.
std::string sessionKey(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return {};
    }
    const std::string body = R"({"type": "login", "email": "1234", "password": "demo"})";
    const std::string request = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return {};
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(n));
    close(fd);
    return match(reply, R"re("sessionkey": "([0-9a-f]+)")re");
}

constexpr const char* InitScript = R"lua(
local function say(...) g_logger.info('[check] ' .. table.concat({...}, ' ')) end
local version = %VERSION%
g_gameConfig.setLastSupportedVersion(1523)
g_game.setClientVersion(version)
g_game.setProtocolVersion(version)
for _, feature in ipairs({%FEATURES%}) do g_game.enableFeature(feature) end
g_crypt.rsaSetPublicKey('%RSA_N%', '%RSA_E%')
if version == 760 then
  assert(g_things.loadDat('/things/760/Quelra'))
else
  assert(g_things.loadAppearances('/things/1523/'))
end

-- The scripts keep the functions they hand to the client.
callbacks = {}
callbacks.fightMode = function(mode) say('onFightModeChange', mode) end
callbacks.loginError = function(text) say('onLoginError', text) g_app.exit() end
callbacks.connectionError = function(message) say('onConnectionError', message) g_app.exit() end
callbacks.gameEnd = function() say('onGameEnd') g_app.exit() end
-- The actions run once the map around the player has arrived.
callbacks.act = function()
  g_game.talkChannel(7, 5, 'hi')
  g_game.setFightMode(1)
  g_game.setFightMode(1)
  g_game.look(g_game.getLocalPlayer(), false)
  g_game.requestChannels()
  g_game.BuyCharmRune(1, 2, 300)
  g_game.requestGetRewardDaily(1, {[300] = 2, [20] = 1})
  g_game.bountyTaskAction(3, 7)
  g_game.browseMarket(3, 0, 1)
  g_game.partyShareExperience(true)
  g_game.requestQuestLog()
  g_game.sendApplyWheelPoints({1, 2, 3}, 65535, 65535, 65535, 65535)
  g_game.inspectCharacter(5, 1)
  g_game.editVipGroups(1, 0, 'friends')
  g_game.requestHighscore(1, 2, 3, 'Demo', 4, 5, 6, 7)
  g_game.requestCharacterInfo(9, 3, 5, 1)
  g_game.sendCyclopediaHouseAuction(1, 2, 3, 4, 'x')
  g_game.openContainerQuickLoot(3, 0, {x = 0, y = 0, z = 0}, 0, 0, true)
  g_dispatcher.scheduleEvent(function() g_game.safeLogout() end, 300)
end
callbacks.gameStart = function()
  say('onGameStart')
  g_dispatcher.scheduleEvent(callbacks.act, 300)
end
g_game.onFightModeChange = callbacks.fightMode
g_game.onLoginError = callbacks.loginError
g_game.onConnectionError = callbacks.connectionError
g_game.onGameEnd = callbacks.gameEnd
g_game.onGameStart = callbacks.gameStart
g_dispatcher.scheduleEvent(function() say('timed out') g_app.exit() end, 30000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

void replace(std::string& text, const std::string& key, const std::string& value)
{
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
}

struct Served
{
    std::string clientOutput;
    std::string serverLog;
};

Served playAgainstDemoServer(int version, const std::string& features)
{
    TempDir work;
    const fs::path source(VANTOREL_SOURCE_DIR);
    Subprocess server("/usr/bin/env",
                      { "python3", (source / "tools/demo-server/demo_server.py").string(), "--port", "0", "--version",
                        std::to_string(version), "--timeout", "60", "--log", (work.path() / "server.log").string(), "--key-file",
                        (work.path() / "key.vova").string(), "--wander-interval", "0", "--talk-interval", "0",
                        "--ping-interval", "0" },
                      work.path());
    if (!server.waitForOutput("listening", std::chrono::seconds(60))) {
        ADD_FAILURE() << "the demo server did not start: " << server.output();
        return {};
    }
    const int port = std::stoi(match(server.output(), R"(listening 127\.0\.0\.1 (\d+))"));
    const std::string key = readFile(work.path() / "key.vova");

    // The demo assets of the build, copied into the client's work directory.
    const fs::path assets = fs::path(VANTOREL_EXE).parent_path() / "game_data/data/things";
    fs::copy(assets, work.path() / "things", fs::copy_options::recursive);

    std::string script = InitScript;
    replace(script, "%VERSION%", std::to_string(version));
    replace(script, "%FEATURES%", features);
    replace(script, "%RSA_N%", match(key, R"(rsa-n: (\d+))"));
    replace(script, "%RSA_E%", match(key, R"(rsa-e: (\d+))"));
    replace(script, "%PORT%", std::to_string(port));
    replace(script, "%SESSION_KEY%", version >= 1221 ? sessionKey(port) : "");
    std::ofstream(work.path() / "init.lua") << script;

    Subprocess client(VANTOREL_EXE, {}, work.path());
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0) << server.output();
    return { client.output(), readFile(work.path() / "server.log") };
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(DemoServer, PlayerActionsReachTheServerAt760And1523)
{
    struct Case
    {
        int version;
        const char* features;
        std::vector<std::string> lines; // in the server's log, in this order
    };
    const Case cases[] = {
        { 760,
          "63",
          { "recv fight-modes values=2,0,1", R"(recv talk mode=7 channel=5 text="hi" byte=5)", "recv fight-modes values=1,0,1",
            "recv look pos=112,112,7 id=99 stackpos=1", "recv unknown opcode=0x97 bytes=0", "recv unknown opcode=0xE4 bytes=4",
            "recv unknown opcode=0xDA bytes=8", "recv unknown opcode=0x5F bytes=2", "recv unknown opcode=0xF5 bytes=2",
            "recv unknown opcode=0xA8 bytes=2", "recv unknown opcode=0xF0 bytes=0", "recv unknown opcode=0x62 bytes=77",
            "recv unknown opcode=0xCE bytes=5", "recv unknown opcode=0xDF bytes=10", "recv unknown opcode=0xB1 bytes=17",
            "recv unknown opcode=0xE5 bytes=9", "recv unknown opcode=0xAD bytes=13", "recv unknown opcode=0x90 bytes=2",
            "recv logout" } },
        { 1523,
          "1, 2, 3, 6, 7, 9, 10, 12, 14, 20, 24, 28, 35, 41, 42, 43, 44, 45, 46, 54, 62, 63, 64, 66, 69, 78, 79, 90, 105, 131",
          { R"(recv talk mode=7 channel=5 text="hi" byte=7)", "recv fight-modes values=1,0,1", "recv unknown opcode=0x97 bytes=0",
            "recv unknown opcode=0xF5 bytes=1", "recv unknown opcode=0xA8 bytes=1", "recv logout" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const Served served = playAgainstDemoServer(c.version, c.features);
        size_t at = 0;
        for (const std::string& line : c.lines) {
            const size_t found = served.serverLog.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << served.serverLog;
            at = found + line.size();
        }
        EXPECT_EQ(count(served.serverLog, "fight-modes values=1,0,1"), 1u) << "the current mode is not sent again";
        EXPECT_EQ(count(served.clientOutput, "[check] onFightModeChange 1"), 1u) << served.clientOutput;
        EXPECT_EQ(served.serverLog.find("malformed"), std::string::npos) << served.serverLog;
    }
}
