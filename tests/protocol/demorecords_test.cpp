// Game records from the demo game server through the built client: one message of each record
// family reaches its g_game callback as the tables the scripts read.
#include <gtest/gtest.h>

#include "support/demosession.h"

namespace {

// Each record callback prints its arguments through show. The onGameStart function looks up
// callbacks.started when it runs, so started can be defined after the loop; the loop copies the
// entries present at that moment into g_game, and started and timeout, added later, stay out of
// it. The forge callback also logs out, which leads to onGameEnd and the client's exit, so the
// forge record has to arrive last: a record behind it could be lost.
constexpr const char* RecordsScript = R"lua(
-- A table as sorted "key=value" text (a sequence as its values), nested tables in braces.
local function show(v)
  if type(v) ~= 'table' then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  local parts = {}
  if #keys == #v then
    for i = 1, #v do parts[i] = show(v[i]) end
  else
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. show(v[k]) end
  end
  return '{' .. table.concat(parts, ',') .. '}'
end
local function record(name)
  return function(...)
    local shown = {}
    for i = 1, select('#', ...) do shown[#shown + 1] = show(select(i, ...)) end
    say(name, table.concat(shown, ' '))
  end
end
callbacks = {
  onUpdateBlessDialog = record('bless'),
  onParseStoreGetCategories = record('store'),
  onParseBestiaryRaces = record('bestiary'),
  onParseCyclopediaCharacterGeneralStats = record('stats'),
  onUpdateCyclopediaCharacterItemSummary = record('items'),
  onBrowseForgeHistory = function(...) record('forge')(...) g_game.safeLogout() end,
  onGameStart = function() g_dispatcher.scheduleEvent(callbacks.started, 100) end,
  onGameEnd = function() g_app.exit() end,
  onLoginError = function(text) say('login error', text) g_app.exit() end,
  onConnectionError = function(text) say('connection error', text) g_app.exit() end,
}
for name, fn in pairs(callbacks) do g_game[name] = fn end
-- The world objects' operations of a started session, then the records.
callbacks.started = function()
  local player = g_game.getLocalPlayer()
  player:setTyping(true)
  player:sendTyping()
  player:setBounce(2, 6, 400)
  player:setShieldTexture('/images/none.png', false)
  player:setIconsTexture('/images/none.png', {x = 0, y = 0, width = 11, height = 11}, 2)
  say('player', tostring(player:getParentContainer()), tostring(player:getExactSize() >= 32))
  g_map.beginGhostMode(0.5)
  g_map.endGhostMode()
  local map = UIMap.create()
  say('map shaders', tostring(map:getShader()), tostring(map:getNextShader()))
  map:destroy()
  say('overrides', tostring(g_things.loadVova('/things/none.vova')))
  g_game.talk('!records')
end
callbacks.timeout = function() say('timed out') g_app.exit() end
g_dispatcher.scheduleEvent(callbacks.timeout, 30000)
g_game.loginWorld('1234', 'demo', 'Demo', '127.0.0.1', %PORT%, 'Hero', '', '%SESSION_KEY%', '')
)lua";

} // namespace

TEST(DemoRecords, EachRecordFamilyReachesItsCallbackAsTables)
{
    // The version goes to the server run and to the script builder; keep the two equal so that
    // both ends follow the same protocol.
    const auto run = testsupport::runAgainstDemoServer(
        1523, testsupport::demoClientScript(
                  1523, "1, 2, 3, 6, 7, 9, 10, 12, 14, 20, 24, 28, 35, 41, 42, 43, 44, 45, 46, 54, 62, 63, 64, 66, 69, 78, 79, 90, 105, 131",
                  RecordsScript));
    // Each entry is one printed line, matched letter for letter, key spellings such as xperiencee
    // included. Keys stand in sorted order, capitals first, because pairs has no fixed order; an
    // empty table prints as {}. A space parts the arguments, so stats shows three: a table, a
    // sequence of seven triples and {{2,3}}. Some values test widths: 5000000000 does not fit in
    // 32 bits, and 60000 would read as -5536 in a signed 16-bit field. Adjacent literals join, so
    // a comma belongs only at an entry's end.
    const char* expected[] = {
        "[check] player nil true",
        "[check] map shaders nil nil",
        "[check] overrides false",
        "[check] bless {aol=9,blesses={{blessBitwise=4,playerBlessCount=1,store=0}},equipPveLoss=7,equipPvpLoss=6,"
        "logs={{colorMessage=2,historyMessage=blessed,timestamp=100}},premium=1,promotion=2,pveExpLoss=5,pvpMaxXpLoss=4,"
        "pvpMinXpLoss=3,skull=8,totalBless=1}",
        "[check] store {{icons={top.png},name=Top,state=0,subCategories={{icons={},name=Sub,parent=Top,state=0,subCategories={}}}},"
        "{icons={},name=Sub,parent=Top,state=0,subCategories={}}}",
        "[check] bestiary {{bestClass=Mammals,count=3,race=0,unlockedCount=1}}",
        "[check] stats {XpBoostBonusRemainingTime=4,XpBoostPercent=2,baseCapacity=12,baseExpGain=100,baseMagicLevel=15,baseSpeed=10,"
        "canBuyXpBoost=1,capacity=11,freeCapacity=13,health=100,level=20,levelPercent=45,lowLevelExpBonus=1,loyaltyMagicLevel=16,"
        "magicLevel=14,magicLevelPercent=17,mana=30,maxHealth=200,maxMana=40,offlineTrainingTime=8,regenerationCondition=7,soul=5,"
        "speed=9,staminaExpBonus=3,staminaMinutes=6,xperiencee=5000000000} {{10,9,50},{10,9,50},{10,9,50},{10,9,50},"
        "{10,9,50},{10,9,50},{10,9,50}} {{2,3}}",
        "[check] items {depot={{amount=3,itemId=60000,tier=0}},inbox={{amount=4,itemId=60000,tier=0}},"
        "inventory={{amount=0,itemId=60000,tier=0}},stash={{amount=2,itemId=60000,tier=0}},store={{amount=1,itemId=60000,tier=0}}}",
        "[check] forge 0 1 1 {{actionType=4,bonus=5,createdAt=3,description=fused}}",
    };
    // Comes from setTyping(true) followed by sendTyping() in the script; the client prints nothing
    // about it, so the server's log is the evidence.
    EXPECT_NE(run.serverLog.find("recv typing typing=1"), std::string::npos) << "the typing flag reaches the server\n" << run.serverLog;
    // EXPECT lets one run report every missing record. Each search starts at the beginning of the
    // output, so the order of the lines is not tested.
    for (const char* line : expected)
        EXPECT_NE(run.clientOutput.find(line), std::string::npos) << line << "\n" << run.clientOutput;
    // Tells a request that never reached the server from a record that the client did not hand on.
    EXPECT_NE(run.serverLog.find("info records"), std::string::npos) << run.serverLog;
}
