// The built client with a script that configures relay links through g_proxy and runs a
// Protocol to "proxy" over two fake relays in another process.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/subprocess.h"

using testsupport::Subprocess;
using testsupport::TempDir;

namespace {

const char* INIT_LUA = R"lua(
local A, B = @A@, @B@
keep = { started = g_clock.realMillis() }
g_proxy.addProxy("127.0.0.1", A, 0)
g_proxy.addProxy("127.0.0.1", A, 0)
g_proxy.addProxy("127.0.0.1", B, 0)
g_proxy.setMaxActiveProxies(2)
local function count(t) local n = 0 for _ in pairs(t) do n = n + 1 end return n end
g_logger.info("relay links " .. count(g_proxy.getProxies()) .. ", ping " .. g_proxy.getPing())

local function report()
  g_logger.info("relay ping " .. g_proxy.getPing())
  for k, v in pairs(g_proxy.getProxies()) do g_logger.info("relay rtt " .. k .. " " .. v) end
  for k, v in pairs(g_proxy.getProxiesDebugInfo()) do g_logger.info("relay info " .. k .. " = " .. v) end
end

local function send(protocol, text)
  local message = OutputMessage.create()
  message:addString(text)
  protocol:send(message)
end

local received = 0
keep.protocol = Protocol.create()
keep.protocol.onConnect = function(protocol) send(protocol, "hello") end
keep.protocol.onRecv = function(protocol, message)
  g_logger.info("relay recv " .. message:getString())
  received = received + 1
  if received == 2 then
    report()
    send(protocol, "next")
  end
end
keep.protocol.onError = function(protocol, text, code)
  g_logger.info("relay error " .. text .. " " .. code)
  report()
  -- the second session runs over relay A alone
  g_proxy.removeProxy("127.0.0.1", B)
  g_logger.info("relay links after remove " .. count(g_proxy.getProxies()))
  keep.second = Protocol.create()
  keep.second.onConnect = function(protocol) send(protocol, "again") end
  keep.second.onError = function(protocol, text, code)
    g_logger.info("relay second error " .. text .. " " .. code)
    g_proxy.addProxy("127.0.0.1", A, 0)
    keep.rejoin = g_dispatcher.cycleEvent(keep.third, 20)
  end
  keep.second:connect("proxy", 7172)
  -- late enough for each link's second ping (checks run every 2.5 s)
  g_dispatcher.scheduleEvent(keep.clear, math.max(300, 3200 - (g_clock.realMillis() - keep.started)))
end
keep.clear = function()
  g_proxy.clear()
  g_logger.info("relay links after clear " .. count(g_proxy.getProxies()))
end
-- a third session over the link added again is still open when the client shuts down
keep.third = function()
  if (g_proxy.getProxies()["127.0.0.1:" .. A] or 0) == 0 then return end
  keep.rejoin:cancel()
  keep.protocol3 = Protocol.create()
  keep.protocol3:connect("proxy", 7173)
  keep.exit = function() g_app.exit() end
  g_dispatcher.scheduleEvent(keep.exit, 300)
end

keep.start = function()
  local links = g_proxy.getProxies()
  if links["127.0.0.1:" .. A] == 0 or links["127.0.0.1:" .. B] == 0 then return end
  keep.waiting:cancel()
  report()
  keep.protocol:connect("proxy", 7171)
end
keep.waiting = g_dispatcher.cycleEvent(keep.start, 20)
keep.timeout = function() g_logger.info("relay timeout") g_app.exit() end
g_dispatcher.scheduleEvent(keep.timeout, 20000)
)lua";

// The lines that contain one of the markers, in order, each from its marker on.
std::vector<std::string> linesFrom(const std::string& output, const std::vector<std::string>& markers)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        for (const auto& marker : markers) {
            if (const size_t at = line.find(marker); at != std::string::npos) {
                lines.push_back(line.substr(at));
                break;
            }
        }
    }
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string hexOf(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out;
}

// A game frame of the plain protocol around one string: size field, string length, text.
std::string gameFrameHex(const std::string& text)
{
    const size_t body = text.size() + 2;
    return hexOf(std::string{ static_cast<char>(body), 0, static_cast<char>(text.size()), 0 } + text);
}

} // namespace

// Disabled until the application loop polls the network: replies and session ends reach
// scripts only through that poll.
TEST(RelayClient, ScriptRunsAProtocolThroughTwoRelays)
{
    TempDir work;
    Subprocess relay("/usr/bin/python3", { VANTOREL_SOURCE_DIR "/tests/net/fake_relay.py" }, work.path());
    ASSERT_TRUE(relay.waitForOutput("\n")) << relay.output();
    std::smatch ports;
    const std::string announced = relay.output();
    ASSERT_TRUE(std::regex_search(announced, ports, std::regex("PORTS (\\d+) (\\d+)"))) << announced;
    const std::string a = ports[1], b = ports[2];

    std::ofstream(work.path() / "init.lua") << replaced(replaced(INIT_LUA, "@A@", a), "@B@", b);
    Subprocess client(VANTOREL_EXE, {}, work.path());
    EXPECT_EQ(client.wait(std::chrono::seconds(40)), 0) << client.output();
    EXPECT_EQ(relay.wait(std::chrono::seconds(40)), 0) << relay.output();
    const std::string& out = client.output();
    const std::string& wire = relay.output();
    ASSERT_NE(wire.find("DONE"), std::string::npos) << wire;

    // The script's view: one link per host and port, replies once each and in order, one end.
    EXPECT_NE(out.find("relay links 2, ping 0"), std::string::npos) << out;
    EXPECT_EQ(linesFrom(out, { "relay recv", "relay error", "relay second error", "relay links after" }),
              (std::vector<std::string>{ "relay recv first", "relay recv second", "relay error End of file 2", "relay links after remove 1",
                                         "relay links after clear 0", "relay second error End of file 2" }))
        << out;
    EXPECT_EQ(out.find("relay timeout"), std::string::npos) << out;

    const std::regex info("relay info 127\\.0\\.0\\.1:" + a + " = P: (\\d+) RP: (\\d+) In: \\d+ \\(\\d+\\)  Out: \\d+ \\(\\d+\\) Conns: 1 Sess: 1 R: 127\\.0\\.0\\.1");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, info)) << out;
    EXPECT_EQ(match[1], match[2]);
    EXPECT_GE(std::stoi(match[2]), 40);
    std::smatch ping;
    ASSERT_TRUE(std::regex_search(out, ping, std::regex("relay ping (\\d+)"))) << out;
    EXPECT_GE(std::stoi(ping[1]), 40);

    // The relays' view: the first message as packet 1 over both links, the next one
    // acknowledging 2, and the client's close frames on both links after relay A closed.
    std::smatch opened;
    ASSERT_TRUE(std::regex_search(wire, opened, std::regex("OPEN A (\\d+) port 7171"))) << wire;
    const std::string session = opened[1];
    for (const std::string relayName : { "A", "B" }) {
        const std::string prefix = relayName + " " + session + " ";
        const auto frames = linesFrom(wire, { "OPEN " + prefix, "DATA " + prefix, "CLOSE " + prefix });
        const std::vector<std::string> expected = {
            "OPEN " + prefix + "port 7171",
            "DATA " + prefix + "packet 1 ack 0 " + gameFrameHex("hello"),
            "DATA " + prefix + "packet 2 ack 2 " + gameFrameHex("next"),
            "CLOSE " + prefix + "argument 0",
        };
        EXPECT_EQ(frames, expected) << wire;
    }

    // Pings: 18 bytes on the wire, the first with no round trip yet, later ones with the measured one.
    const auto pings = linesFrom(wire, { "PING A 1 " });
    ASSERT_GE(pings.size(), 2u) << wire;
    EXPECT_EQ(pings[0], "PING A 1 size 16 rtt 0");
    std::smatch later;
    ASSERT_TRUE(std::regex_search(pings[1], later, std::regex("PING A 1 size 16 rtt (\\d+)")));
    EXPECT_GE(std::stoi(later[1]), 40);

    // After removeProxy the second session opened on relay A alone; clear closed it there.
    ASSERT_TRUE(std::regex_search(wire, opened, std::regex("OPEN A (\\d+) port 7172"))) << wire;
    const std::string second = opened[1];
    std::vector<std::string> secondFrames;
    for (const auto& line : linesFrom(wire, { "OPEN ", "DATA ", "CLOSE " }))
        if (line.find(" " + second + " ") != std::string::npos)
            secondFrames.push_back(line);
    EXPECT_EQ(secondFrames,
              (std::vector<std::string>{ "OPEN A " + second + " port 7172", "DATA A " + second + " packet 1 ack 0 " + gameFrameHex("again"),
                                         "CLOSE A " + second + " argument 0" }))
        << wire;

    // The third session, over the link added after clear, was open at shutdown; the client
    // still ended cleanly.
    EXPECT_NE(wire.find("PING A 2 size 16 rtt 0"), std::string::npos) << wire;
    EXPECT_TRUE(std::regex_search(wire, std::regex("OPEN A \\d+ port 7173"))) << wire;
}
