// The player's state from the demo game server through the built client: the statistics at
// 760 and the inventory counts at 1523 reach the local player as the scripts read them.
#include <gtest/gtest.h>

#include "support/demosession.h"

namespace {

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
callbacks.stop = function() g_app.exit() end
g_game.onGameStart = callbacks.gameStart
g_game.updateInventoryItems = callbacks.inventory
g_game.onGameEnd = callbacks.stop
g_game.onLoginError = callbacks.stop
g_game.onConnectionError = callbacks.stop
callbacks.timeout = function() say('timed out') g_app.exit() end
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

std::string stateScript(int version, const std::string& features)
{
    std::string text = testsupport::demoClientScript(version, features, StateScript);
    testsupport::replaceAll(text, "%GOLD%", "109");
    return text;
}

} // namespace

TEST(DemoServerState, StatisticsAt760KeepTheFreeCapacityUndivided)
{
    const auto run = testsupport::runAgainstDemoServer(760, stateScript(760, "63"), { "--capacity", "12345" });
    EXPECT_NE(run.clientOutput.find("[check] capacity 12345 health 185 185 level 8"), std::string::npos) << run.clientOutput;
    EXPECT_EQ(run.clientOutput.find("updateInventoryItems"), std::string::npos);
}

TEST(DemoServerState, InventoryCountsAt1523AddUpAcrossCountWidths)
{
    const auto run = testsupport::runAgainstDemoServer(
        1523,
        stateScript(1523, "1, 2, 3, 6, 7, 9, 10, 12, 14, 20, 24, 28, 35, 41, 42, 43, 44, 45, 46, 54, 62, 63, 64, 66, 69, 78, 79, 90, 105, 131"));
    EXPECT_NE(run.clientOutput.find("[check] updateInventoryItems"), std::string::npos) << run.clientOutput;
    EXPECT_NE(run.clientOutput.find("[check] gold 71037 tier2 0"), std::string::npos) << run.clientOutput;
}

namespace {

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
callbacks.stop = function() g_app.exit() end
g_game.onGameStart = callbacks.gameStart
g_game.onGameEnd = callbacks.stop
g_game.onLoginError = callbacks.stop
g_game.onConnectionError = callbacks.stop
callbacks.timeout = function() say('timed out') g_app.exit() end
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

} // namespace

TEST(DemoServerState, AClosedContainerLeavesTheInventoryCountWorking)
{
    const auto run = testsupport::runAgainstDemoServer(760, testsupport::demoClientScript(760, "63", ContainerScript));
    EXPECT_NE(run.clientOutput.find("[check] open gold 12"), std::string::npos) << run.clientOutput;
    EXPECT_NE(run.clientOutput.find("[check] closed gold 0"), std::string::npos) << run.clientOutput;
    EXPECT_NE(run.serverLog.find("recv logout"), std::string::npos) << run.serverLog;
}
