// The player's state from the demo game server through the built client: the statistics at
// 760 and the inventory counts at 1523 reach the local player as the scripts read them.
#include <gtest/gtest.h>

#include "support/demosession.h"

namespace {

// Every script here ends so: its callbacks.gameStart runs when the game starts, the game's end or a
// failure ends the client, a time-out guards the run; then the login.
constexpr const char* LoginAndExit = R"lua(
callbacks.stop = function() g_app.exit() end
g_game.onGameStart = callbacks.gameStart
g_game.onGameEnd = callbacks.stop
g_game.onLoginError = callbacks.stop
g_game.onConnectionError = callbacks.stop
callbacks.timeout = function() say('timed out') g_app.exit() end
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

// A script of this file at 760.
std::string loginScript(const char* body)
{
    // The body has to come first: LoginAndExit adds to the callbacks table that the body creates,
    // and it copies callbacks.gameStart into g_game at once, so gameStart must already be defined.
    return testsupport::demoClientScript(760, "63", std::string(body) + LoginAndExit);
}

// gameStart waits 300 ms before report reads the player, which leaves time for the state sent at
// login to arrive. %GOLD% is a placeholder that stateScript fills, so this text cannot go through
// loginScript, which leaves it in place.
constexpr const char* StateScript = R"lua(
callbacks = {}
callbacks.report = function()
  local player = g_game.getLocalPlayer()
  say('capacity', player:getFreeCapacity(), 'health', player:getHealth(), player:getMaxHealth(),
      'level', player:getLevel())
  -- The gold coin of the demo assets; its tier-2 count was folded into tier 0.
  say('gold', player:getInventoryCount(%GOLD%, 0), 'tier2', player:getInventoryCount(%GOLD%, 2))
  g_game.safeLogout()
end
callbacks.inventory = function() say('updateInventoryItems') end
callbacks.gameStart = function() g_dispatcher.scheduleEvent(callbacks.report, 300) end
g_game.updateInventoryItems = callbacks.inventory
)lua";

std::string stateScript(int version, const std::string& features)
{
    std::string text = testsupport::demoClientScript(version, features, std::string(StateScript) + LoginAndExit);
    // 109 is the gold coin's item id; ContainerScript writes the same id out directly, so the two
    // change together.
    testsupport::replaceAll(text, "%GOLD%", "109");
    return text;
}

} // namespace

TEST(DemoServerState, StatisticsAt760KeepTheFreeCapacityUndivided)
{
    // The server is told to send 12345, and the script must read exactly that; a client that
    // divided it by 100 would print 123.45.
    const auto run = testsupport::runAgainstDemoServer(760, stateScript(760, "63"), { "--capacity", "12345" });
    EXPECT_NE(run.clientOutput.find("[check] capacity 12345 health 185 185 level 8"), std::string::npos) << run.clientOutput;
    // No inventory counts are announced to the scripts at 760, in contrast to the 1523 run below.
    EXPECT_EQ(run.clientOutput.find("updateInventoryItems"), std::string::npos);
}

TEST(DemoServerState, InventoryCountsAt1523AddUpAcrossCountWidths)
{
    const auto run = testsupport::runAgainstDemoServer(
        1523,
        stateScript(1523, "1, 2, 3, 6, 7, 9, 10, 12, 14, 20, 24, 28, 35, 41, 42, 43, 44, 45, 46, 54, 62, 63, 64, 66, 69, 78, 79, 90, 105, 131"));
    EXPECT_NE(run.clientOutput.find("[check] updateInventoryItems"), std::string::npos) << run.clientOutput;
    // The total is above 65535, so a sum kept in 16 bits would show 5501 (71037 - 65536). Tier 2
    // reads 0 because its coins are already part of the tier 0 figure.
    EXPECT_NE(run.clientOutput.find("[check] gold 71037 tier2 0"), std::string::npos) << run.clientOutput;
}

namespace {

// Opening and closing take a round trip to the server, so each step is polled every 50 ms until
// container 0 appears or is gone. Both polls keep their event in callbacks.poller; the first must
// be cancelled before the second replaces it, or its handle would be lost and it would go on
// running. If a step never completes, the time-out in LoginAndExit ends the client and the later
// lines are missing.
constexpr const char* ContainerScript = R"lua(
-- The backpack opens and closes; the gold count before and after.
callbacks = {}
callbacks.open = function()
  local bag = g_game.getLocalPlayer():getInventoryItem(3)
  say('bag', tostring(bag and bag:getId()))
  g_game.open(bag, nil)
  callbacks.poller = g_dispatcher.cycleEvent(callbacks.whenOpen, 50)
end
callbacks.whenOpen = function()
  local container = g_game.getContainer(0)
  if not container then return end
  callbacks.poller:cancel()
  say('open gold', g_game.getLocalPlayer():getInventoryCount(109, 0))
  g_game.close(container)
  callbacks.poller = g_dispatcher.cycleEvent(callbacks.whenClosed, 50)
end
callbacks.whenClosed = function()
  if g_game.getContainer(0) then return end
  callbacks.poller:cancel()
  say('closed gold', g_game.getLocalPlayer():getInventoryCount(109, 0))
  g_game.safeLogout()
end
callbacks.gameStart = function() g_dispatcher.scheduleEvent(callbacks.open, 300) end
)lua";

} // namespace

TEST(DemoServerState, AClosedContainerLeavesTheInventoryCountWorking)
{
    const auto run = testsupport::runAgainstDemoServer(760, loginScript(ContainerScript));
    // The 12 coins count while the backpack is open and drop to 0 once it is closed: the second
    // query must still work and must not keep the old contents.
    EXPECT_NE(run.clientOutput.find("[check] open gold 12"), std::string::npos) << run.clientOutput;
    EXPECT_NE(run.clientOutput.find("[check] closed gold 0"), std::string::npos) << run.clientOutput;
    EXPECT_NE(run.serverLog.find("recv logout"), std::string::npos) << run.serverLog;
}

namespace {

// Each target is x, y and the range given to canShoot, where 0 sets no limit. The poll waits until
// the player is known and the tile at 117,107 exists, since a query before the map has arrived
// would find no tiles. New targets must lie on squares of the map sent around the player.
constexpr const char* SightScript = R"lua(
-- Once the map around the player is known: canShoot and the line of sight for squares around it.
callbacks = {}
local targets = {
  { 115, 112, 3 }, { 116, 112, 3 }, { 116, 112, 4 }, { 121, 112, 9 }, { 121, 112, 0 },
  { 117, 107, 7 }, { 120, 106, 0 }, { 111, 108, 4 }, { 114, 110, 2 }, { 114, 110, 1 },
}
callbacks.poll = function()
  local player = g_game.getLocalPlayer()
  if not player:isKnown() or not g_map.getTile({ x = 117, y = 107, z = 7 }) then return end
  callbacks.poller:cancel()
  local from = player:getPosition()
  for _, t in ipairs(targets) do
    local to = { x = t[1], y = t[2], z = 7 }
    say('shoot', t[1] .. ',' .. t[2], 'within', t[3], tostring(g_map.getTile(to):canShoot(t[3])),
        'sight', tostring(g_map.isSightClear(from, to)))
  end
  -- The guide stands at 114,110: a creature answers for its square.
  for _, creature in ipairs(g_map.getSpectators(from, false)) do
    if creature:getName() == 'Guide' then
      say('guide', tostring(creature:canShoot(2)), tostring(creature:canShoot(1)))
    end
  end
  g_game.safeLogout()
end
callbacks.gameStart = function() callbacks.poller = g_dispatcher.cycleEvent(callbacks.poll, 50) end
)lua";

} // namespace

// The player stands at 112,112 south-west of a walled house (walls from 115,103 to 122,109, the door at
// 118,109); a crate at 111,109 blocks the way but not the sight.
TEST(DemoServerState, CanShootAgreesWithSightAndRangeFromThePlayer)
{
    const auto run = testsupport::runAgainstDemoServer(760, loginScript(SightScript));
    // Range is the larger of the two axis distances from 112,112: 111,108 is 1 and 4 away and
    // passes within 4, though the sum is 5; 114,110 is 2 and 2 away, so it passes within 2 and
    // fails within 1. At 117,107 both distances are 5, inside the range of 7, so the false there
    // comes from the blocked sight alone. The guide on 114,110 must give the same answers as its
    // square.
    for (const char* line : {
             "shoot 115,112 within 3 true sight true",
             "shoot 116,112 within 3 false sight true", // four squares away
             "shoot 116,112 within 4 true sight true",
             "shoot 121,112 within 9 true sight true",
             "shoot 121,112 within 0 true sight true", // no range
             "shoot 117,107 within 7 false sight false", // behind the south-west corner of the house
             "shoot 120,106 within 0 false sight false", // inside the house
             "shoot 111,108 within 4 true sight true", // past the crate
             "shoot 114,110 within 2 true sight true",
             "shoot 114,110 within 1 false sight true",
             "guide true false",
         })
        EXPECT_NE(run.clientOutput.find(std::string("[check] ") + line), std::string::npos) << line << "\n" << run.clientOutput;
    // The logout is the script's last act, so this line shows that it ran through all targets and
    // was not ended by the time-out.
    EXPECT_NE(run.serverLog.find("recv logout"), std::string::npos) << run.serverLog;
}
