// The built client against hostile peers outside its process (stalling_peer.py over HTTP,
// hostile_game_peer.py over the game protocol): it ends promptly on SIGTERM whatever waits on
// the network, no reply makes it hold more than the named limits, and no frame holds its logic
// thread.
#include <chrono>
#include <csignal>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "map/map.h"
#include "support/stallingpeer.h"
#include "support/subprocess.h"
#include "support/testcerts.h"
#include "support/testfiles.h"

using testsupport::StallingPeer;
using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::replaceAll;
using testsupport::writeFile;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
// Sanitizer builds run several times slower.
constexpr int SLOWDOWN = SANITIZED ? 3 : 1;

// A client whose init.lua keeps a setting and then runs the script, with PORT filled in.
class Client
{
public:
    Client(const std::string& script, int port)
    {
        std::string body = script;
        replaceAll(body, "PORT", std::to_string(port));
        // A CA the HTTPS login trusts, so that it goes as far as the TLS handshake.
        writeFile(m_work.path() / "cacert.pem", testsupport::TestCertificate::authority("Hostile Peers CA").certificatePem());
        writeFile(m_work.path() / "init.lua", "g_resources.setupUserWriteDir('vantorel/')\n"
                                              "g_configs.loadSettings('/settings.vova')\n"
                                              "g_configs.getSettings():setValue('kept', 'yes')\n" +
                                                  body + "\ng_logger.info('ready')\n");
        m_process = std::make_unique<Subprocess>(VANTOREL_EXE, std::vector<std::string>{ "--user-dir=" + m_user.path().string() },
                                                 m_work.path());
    }
    Subprocess& process() { return *m_process; }
    std::string settings() const { return readFile(m_user.path() / "settings.vova"); }

private:
    TempDir m_work;
    TempDir m_user;
    std::unique_ptr<Subprocess> m_process;
};

} // namespace

TEST(HostilePeers, SigtermEndsTheClientWithinFiveSecondsWhateverWaitsOnTheNetwork)
{
    struct Case
    {
        const char* what;
        const char* script;
        std::vector<std::string> connections;
    };
    const Case cases[] = {
        { "a login whose server drips its reply",
          "login = LoginHttp.create()\nlogin:httpLogin('127.0.0.1', '/drip', PORT, 'e', 'p', 1, true, '')\n",
          { "connection drip" } },
        { "a login stalled in the TLS handshake",
          "login = LoginHttp.create()\nlogin:httpLogin('127.0.0.1', '/login', PORT, 'e', 'p', 1, false, '')\n",
          { "connection tls" } },
        { "a download, a get and a WebSocket without answers",
          "g_http.download('http://127.0.0.1:PORT/silent', '/file.txt', 60)\n"
          "g_http.get('http://127.0.0.1:PORT/drip', 60)\n"
          "g_http.ws('ws://127.0.0.1:PORT/socket', 60)\n",
          { "connection silent", "connection drip", "connection websocket" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallingPeer peer;
        ASSERT_NE(peer.port(), 0) << peer.process().output();
        Client client(c.script, peer.port());
        for (const auto& connection : c.connections)
            ASSERT_TRUE(peer.process().waitForOutput(connection, 30s)) << peer.process().output() << client.process().output();
        ASSERT_TRUE(client.process().waitForOutput("ready", 30s)) << client.process().output();

        client.process().signal(SIGTERM);
        EXPECT_EQ(client.process().wait(std::chrono::seconds(5 * SLOWDOWN)), 0) << client.process().output();
        EXPECT_NE(client.settings().find("kept: yes"), std::string::npos) << client.settings();
    }
}

// A reply without end, in its body, in its headers or in one header line, fails at the limit of
// the whole reply.
TEST(HostilePeers, ALoginReplyWithoutEndFailsAtTheReplyLimit)
{
    StallingPeer peer;
    ASSERT_NE(peer.port(), 0) << peer.process().output();
    for (const std::string kind : { "endless", "headers", "longline" }) {
        SCOPED_TRACE(kind);
        Client client("EnterGame = { loginFailed = function(id, message, code) g_logger.info('failed: ' .. message .. ' ' .. code) g_app.exit() end }\n"
                      "login = LoginHttp.create()\nlogin:httpLogin('127.0.0.1', '/" + kind + "', PORT, 'e', 'p', 1, true, '')\n",
                      peer.port());
        ASSERT_TRUE(client.process().waitForOutput("failed: ", 60s)) << client.process().output();
        EXPECT_EQ(client.process().wait(), 0) << client.process().output();
        EXPECT_NE(client.process().output().find("failed: The login server's reply is larger than 4194304 bytes. -1"), std::string::npos)
            << client.process().output();

        // The peer got no further than the limit and what the sockets hold between them.
        std::smatch match;
        ASSERT_TRUE(peer.process().waitFor(
            [&](const std::string& out) { return std::regex_search(out, match, std::regex("closed " + kind + R"( after (\d+) bytes)")); }, 30s))
            << peer.process().output();
        EXPECT_LT(std::stoll(match[1].str()), (4ll << 20) + (16ll << 20));
    }
}

// A body announced one byte over the scripts' body limit fails at once: the client closes the
// connection without reading it (the peer got no further than what the sockets hold).
TEST(HostilePeers, AScriptBodyOverTheLimitFailsBeforeItIsRead)
{
    constexpr long long LIMIT = 1ll << 30;
    StallingPeer peer;
    ASSERT_NE(peer.port(), 0) << peer.process().output();
    Client client("g_http.onDownload = function(id, url, err, path, crc) g_logger.info('download [' .. err .. ']') g_app.exit() end\n"
                  "g_http.download('http://127.0.0.1:PORT/sized/" + std::to_string(LIMIT + 1) + "', '/body', 120)\n",
                  peer.port());
    ASSERT_TRUE(client.process().waitForOutput("download [", 60s)) << client.process().output() << peer.process().output();
    EXPECT_EQ(client.process().wait(), 0) << client.process().output();
    EXPECT_NE(client.process().output().find("is larger than " + std::to_string(LIMIT) + " bytes]"), std::string::npos)
        << client.process().output();
    std::smatch match;
    ASSERT_TRUE(peer.process().waitFor(
        [&](const std::string& out) { return std::regex_search(out, match, std::regex(R"(closed sized after (\d+) bytes)")); }, 30s))
        << peer.process().output();
    EXPECT_LT(std::stoll(match[1].str()), 64ll << 20);
}

namespace {

// hostile_game_peer.py with its own arguments first, and a client at 760 that logs in to it
// from its init.lua (the script's lines first, "game started" logged when the game starts).
class HostileGame
{
public:
    HostileGame(const std::vector<std::string>& peerArguments, const std::string& script)
    {
        std::vector<std::string> arguments{ VANTOREL_SOURCE_DIR "/tests/net/hostile_game_peer.py" };
        arguments.insert(arguments.end(), peerArguments.begin(), peerArguments.end());
        const auto keyFile = m_user.path() / "demo-server.vova";
        for (const std::string argument : { "--port", "0", "--version", "760", "--timeout", "120", "--key-file", "", "--ping-interval", "0",
                                            "--no-greeting", "--wander-interval", "1000" })
            arguments.push_back(argument.empty() ? keyFile.string() : argument);
        m_server = std::make_unique<Subprocess>(VANTOREL_PYTHON, arguments, m_user.path());
        std::smatch match;
        if (!m_server->waitFor([&](const std::string& out) { return std::regex_search(out, match, std::regex(R"(listening 127\.0\.0\.1 (\d+))")); },
                               30s))
            return;
        const std::string port = match[1].str();
        const std::string key = readFile(keyFile);
        std::smatch n, e;
        if (!std::regex_search(key, n, std::regex(R"(rsa-n: (\d+))")) || !std::regex_search(key, e, std::regex(R"(rsa-e: (\d+))")))
            return;
        const auto buildDir = std::filesystem::path(VANTOREL_EXE).parent_path();
        std::filesystem::create_directory_symlink(buildDir / "game_data/data", m_work.path() / "data");
        writeFile(m_work.path() / "init.lua",
                  script + "g_game.onGameStart = function() g_logger.info('game started') end\n"
                           "g_gameConfig.setLastSupportedVersion(1523)\n"
                           "g_game.setClientVersion(760)\n"
                           "g_game.setProtocolVersion(760)\n"
                           "g_game.enableFeature(63)\n"
                           "assert(g_things.loadDat('/data/things/760/Quelra') and g_sprites.loadSpr('/data/things/760/Quelra'))\n"
                           "g_crypt.rsaSetPublicKey('" + n[1].str() + "', '" + e[1].str() + "')\n"
                           "g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', " + port + ", 'Hero', '', '', '')\n");
        m_client = std::make_unique<Subprocess>(VANTOREL_EXE, std::vector<std::string>{ "--user-dir=" + m_user.path().string() }, m_work.path());
    }
    bool started() const { return m_client != nullptr; }
    Subprocess& server() { return *m_server; }
    Subprocess& client() { return *m_client; }

private:
    TempDir m_user;
    TempDir m_work;
    std::unique_ptr<Subprocess> m_server;
    std::unique_ptr<Subprocess> m_client;
};

} // namespace

// A map description whose square holds 32,751 things: each square over the limit is reported
// once, and the logic thread keeps its pace (a heartbeat every 100 ms) while it reads them.
TEST(HostilePeers, ATileOverTheThingLimitNeitherFloodsTheLogNorFreezesTheClient)
{
    HostileGame game({}, "function beat() g_logger.info('beat ' .. g_clock.millis()) end\n"
                         "beatEvent = g_dispatcher.cycleEvent(beat, 100)\n");
    ASSERT_TRUE(game.started()) << game.server().output();
    Subprocess& server = game.server();
    Subprocess& client = game.client();
    ASSERT_TRUE(client.waitForOutput("game started", 60s)) << client.output() << server.output();
    ASSERT_TRUE(server.waitForOutput("hostile frame sent", 30s)) << server.output();
    ASSERT_TRUE(client.waitForOutput("too many things", 30s)) << client.output();
    // Heartbeats from the start of the game until two seconds after the report.
    const size_t startAt = client.output().find("game started");
    const auto beats = [&](const std::string& out) {
        std::vector<long> millis;
        const std::regex beat(R"(beat (\d+))");
        for (auto it = std::sregex_iterator(out.begin() + static_cast<long>(startAt), out.end(), beat); it != std::sregex_iterator(); ++it)
            millis.push_back(std::stol((*it)[1].str()));
        return millis;
    };
    const long reportedAt = beats(client.output()).empty() ? 0 : beats(client.output()).back();
    ASSERT_TRUE(client.waitFor([&](const std::string& out) { const auto b = beats(out); return !b.empty() && b.back() - reportedAt >= 2000; }, 60s))
        << client.output().substr(0, 4000);

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(std::chrono::seconds(5 * SLOWDOWN)), 0) << client.output().substr(0, 4000);
    const std::string& out = client.output();
    // A square ends after 256 stack positions: the frame fills at most 128 squares.
    const size_t reports = testsupport::countOf(out, "too many things");
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 128u) << out.substr(0, 4000);
    // The longest time between heartbeats shows how long the frame held the logic thread.
    const auto b = beats(out);
    long longest = 0;
    for (size_t i = 1; i < b.size(); ++i)
        longest = std::max(longest, b[i] - b[i - 1]);
    EXPECT_LT(longest, 1000 * SLOWDOWN) << "ms between heartbeats";
}

// A server that sends malformed messages as fast as it can: each kind of error is logged a few times
// with the count of the others, not once a message.
TEST(HostilePeers, MalformedMessagesAreLoggedAFewTimesWithTheirCount)
{
    constexpr int FRAMES = 1000;
    HostileGame game({ "--garbage-frames", std::to_string(FRAMES) }, "");
    ASSERT_TRUE(game.started()) << game.server().output();
    Subprocess& client = game.client();
    ASSERT_TRUE(client.waitForOutput("game started", 60s)) << client.output() << game.server().output();
    ASSERT_TRUE(game.server().waitForOutput("garbage frames sent", 60s)) << game.server().output();
    // The client ends its game: the counts of the session are logged with its end.
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(std::chrono::seconds(30 * SLOWDOWN)), 0) << client.output().substr(0, 4000);

    const std::string out = client.output().substr(client.output().find("game started"));
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\d+ other lines like "ProtocolGame parse message exception[^\n]*" were held back in the last \d+ s)")))
        << out.substr(out.size() - std::min<size_t>(out.size(), 4000));
    // Whatever the frames make the client say stays far below a line a frame.
    EXPECT_LT(testsupport::countOf(out, "\n[20"), size_t{ FRAMES / 10 }) << out.substr(0, 8000);
}

// A server that makes ever more creatures known, 200 every 50 ms and none forgotten: the client keeps no more
// than its limit, forgets the creatures out of view that it saw the longest ago, and says so once. A server that
// forgets creatures itself, as a real one does, sees the client keep exactly what it keeps.
TEST(HostilePeers, ACreatureFloodIsBoundedWhileAServerThatForgetsItsOwnSeesNoChange)
{
    constexpr uint32_t FIRST = 0x40100000;
    constexpr uint32_t COUNT = 20000;
    constexpr uint32_t LAST = FIRST + COUNT - 1;
    // Once the server says it is done: how many of its creatures the client knows, the oldest one, and of those
    // out of view (taken off the map) the oldest known and how many later ones are forgotten.
    const std::string script = fmt::format("g_game.onTextMessage = function(mode, text)\n"
                                           "  if text ~= 'creatures sent' then return end\n"
                                           "  local known, first, unseen, gaps = 0, 0, 0, 0\n"
                                           "  for id = {}, {} do\n"
                                           "    local c = g_map.getCreatureById(id)\n"
                                           "    if c then\n"
                                           "      known = known + 1\n"
                                           "      if first == 0 then first = id end\n"
                                           "      if unseen == 0 and c:isRemoved() then unseen = id end\n"
                                           "    elseif unseen ~= 0 then\n"
                                           "      gaps = gaps + 1\n"
                                           "    end\n"
                                           "  end\n"
                                           "  g_logger.info('known ' .. known .. ' first ' .. first .. ' unseen ' .. unseen .. ' gaps ' .. gaps ..\n"
                                           "                ' last ' .. tostring(g_map.getCreatureById({}) ~= nil))\n"
                                           "end\n",
                                           FIRST, LAST, LAST);
    struct Case
    {
        const char* what;
        uint32_t serverKeeps; // 0: the server forgets none
    };
    for (const Case& c : { Case{ "a flood", 0 }, Case{ "a server that keeps 1300 known", 1300 } }) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options{ "--creatures", std::to_string(COUNT) };
        if (c.serverKeeps != 0)
            options.insert(options.end(), { "--known-limit", std::to_string(c.serverKeeps) });
        HostileGame game(options, script);
        ASSERT_TRUE(game.started()) << game.server().output();
        Subprocess& client = game.client();
        ASSERT_TRUE(client.waitForOutput("game started", 60s)) << client.output() << game.server().output();
        ASSERT_TRUE(game.server().waitForOutput(fmt::format("creatures sent {} {}", FIRST, LAST), 120s)) << game.server().output();
        std::smatch match;
        const std::regex report(R"(known (\d+) first (\d+) unseen (\d+) gaps (\d+) last (\w+))");
        ASSERT_TRUE(client.waitFor([&](const std::string& out) { return std::regex_search(out, match, report); }, 60s))
            << client.output().substr(0, 4000);
        const uint32_t known = std::stoul(match[1].str());
        const uint32_t first = std::stoul(match[2].str());
        const uint32_t unseen = std::stoul(match[3].str());
        EXPECT_EQ(match[4].str(), "0") << "a creature out of view is forgotten only after every older one";
        EXPECT_EQ(match[5].str(), "true") << "the newest creature is known";
        client.signal(SIGTERM);
        EXPECT_EQ(client.wait(std::chrono::seconds(30 * SLOWDOWN)), 0) << client.output().substr(0, 4000);

        const size_t said = testsupport::countOf(client.output(), fmt::format("more than {} creatures known", Map::KNOWN_CREATURE_LIMIT));
        if (c.serverKeeps == 0) {
            EXPECT_LE(known, Map::KNOWN_CREATURE_LIMIT);
            EXPECT_GT(unseen, FIRST + COUNT - Map::KNOWN_CREATURE_LIMIT) << "the oldest out of view are forgotten";
            EXPECT_EQ(said, 1u) << client.output().substr(0, 4000);
        } else {
            EXPECT_EQ(known, c.serverKeeps);
            EXPECT_EQ(first, LAST - c.serverKeeps + 1);
            EXPECT_EQ(said, 0u);
        }
    }
}
