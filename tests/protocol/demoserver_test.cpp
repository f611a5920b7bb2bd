// The player's actions through the built client against the demo game server: each packet
// must reach the server and be read there as the line its log shows.
#include <gtest/gtest.h>

#include "support/demosession.h"

namespace {

// The run is a chain: gameStart waits 300 ms and calls act, act sends the requests and after
// another 300 ms logout ends the session, and gameEnd closes the client. The order of the calls in
// act is the order the expected log lines follow, so a call added or moved here needs the same
// change in the test's cases. setFightMode(1) stands twice on purpose: the second call must cause
// neither a packet nor a callback.
constexpr const char* ServerInitScript = R"lua(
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
  g_dispatcher.scheduleEvent(callbacks.logout, 300)
end
callbacks.logout = function() g_game.safeLogout() end
callbacks.gameStart = function()
  say('onGameStart')
  g_dispatcher.scheduleEvent(callbacks.act, 300)
end
g_game.onFightModeChange = callbacks.fightMode
g_game.onLoginError = callbacks.loginError
g_game.onConnectionError = callbacks.connectionError
g_game.onGameEnd = callbacks.gameEnd
g_game.onGameStart = callbacks.gameStart
callbacks.timeout = function() say('timed out') g_app.exit() end
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

std::string script(int version, const std::string& features)
{
    return testsupport::demoClientScript(version, features, ServerInitScript);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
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
    // At 760 the list opens with the fight modes sent before the script acts (2,0,1), then follows
    // the calls in act; from requestChannels on, each call has one line. The server does not
    // decode those packets, so opcode and byte count are what is checked. The version changes both
    // bytes and lengths: talk mode 7 is sent as byte 5 at 760 and as 7 at 1523, and the party
    // packet (0xA8) shrinks from 2 bytes to 1. The 1523 list names a selection of the calls.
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
        const testsupport::DemoRun served = testsupport::runAgainstDemoServer(c.version, script(c.version, c.features));
        size_t at = 0;
        // Each search starts where the last match ended, which enforces the order while allowing
        // other log lines in between. A missing line ends the whole test, as later searches would
        // have no sound starting point.
        for (const std::string& line : c.lines) {
            const size_t found = served.serverLog.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << served.serverLog;
            at = found + line.size();
        }
        // A count of one covers both calls of setFightMode(1): zero would mean that the change was
        // lost, two that the unchanged mode went out again.
        EXPECT_EQ(count(served.serverLog, "fight-modes values=1,0,1"), 1u) << "the current mode is not sent again";
        EXPECT_EQ(count(served.clientOutput, "[check] onFightModeChange 1"), 1u) << served.clientOutput;
        EXPECT_EQ(served.serverLog.find("malformed"), std::string::npos) << served.serverLog;
    }
}

namespace {

// walk stores the start position before it takes the step, and poll compares against it every 50
// ms until y changes. The poller is cancelled before the logout so that no later tick asks for
// another one. Game end, login error and connection error share stop, which prints its argument
// and exits.
constexpr const char* ChallengeScript = R"lua(
-- In the game, the server sends a login challenge; then the player steps north and logs out.
callbacks = {}
callbacks.gameStart = function()
  g_game.talk('!challenge')
  g_dispatcher.scheduleEvent(callbacks.walk, 500)
end
callbacks.walk = function()
  callbacks.start = g_game.getLocalPlayer():getPosition()
  say('walk', tostring(g_game.walk(0)))
  callbacks.poller = g_dispatcher.cycleEvent(callbacks.poll, 50)
end
callbacks.poll = function()
  local p = g_game.getLocalPlayer():getPosition()
  if p.y ~= callbacks.start.y then
    say('position', p.x .. ',' .. p.y .. ',' .. p.z)
    callbacks.poller:cancel()
    g_game.safeLogout()
  end
end
callbacks.stop = function(text) say('stop', tostring(text)) g_app.exit() end
callbacks.timeout = function() say('timed out') g_app.exit() end
g_game.onGameStart = callbacks.gameStart
g_game.onGameEnd = callbacks.stop
g_game.onLoginError = callbacks.stop
g_game.onConnectionError = callbacks.stop
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

} // namespace

TEST(DemoServer, ALoginChallengeInTheGameLeavesTheSessionWorking)
{
    const testsupport::DemoRun served = testsupport::runAgainstDemoServer(760, testsupport::demoClientScript(760, "63", ChallengeScript));
    size_t at = 0;
    // The challenge must come before the step: a walk and a logout after it show that the session
    // still carries packets both ways.
    for (const std::string line : { "info challenge", "recv walk dir=north", "info player pos=112,111,7", "recv logout" }) {
        const size_t found = served.serverLog.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << served.serverLog;
        at = found + line.size();
    }
    // A client that answered the challenge with a new login would bring this to two.
    EXPECT_EQ(count(served.serverLog, "recv login"), 1u) << served.serverLog;
    // Unlike in the test above, the server can read every action of this script, so an unknown
    // opcode here is a packet that should not have been sent.
    for (const char* fault : { "bad-frame", "malformed", "recv unknown" })
        EXPECT_EQ(served.serverLog.find(fault), std::string::npos) << served.serverLog;
    // One step north from 112,112,7 lowers y by one; this is the client's own view of the
    // position, next to the server's above.
    EXPECT_NE(served.clientOutput.find("[check] position 112,111,7"), std::string::npos) << served.clientOutput;
    EXPECT_NE(served.clientOutput.find("Ignoring a login challenge from the server"), std::string::npos) << served.clientOutput;
    EXPECT_EQ(served.clientOutput.find("timed out"), std::string::npos) << served.clientOutput;
}
