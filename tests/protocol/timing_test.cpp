// The session's timed rules on the driven clock: ping, watchdog, walk lock, pre-walk timeout.
#include <gtest/gtest.h>

#include "runtime/threadpool.h"
#include "support/protocolharness.h"
#include "world/item.h"

using testsupport::MessageBuilder;
namespace kind = testsupport::kind;

namespace {

class TimingTest : public testsupport::ProtocolTest
{
protected:
    // Connected and online at 860, the player on the map at (99, 99, 7).
    void goOnline()
    {
        m_protocol->m_connected = true;
        m_player->setName("hero");
        expectConsumed(MessageBuilder().u8(0x33).u8(3).u8(3));
        expectConsumed(mapDescription(100, 100, 7));
        ASSERT_TRUE(g_game.isOnline());
        m_protocol->m_sent.clear();
    }

    // Runs the clock until the running step's animation has ended.
    void finishStep()
    {
        for (int i = 0; i < 1000 && m_player->isWalking(); ++i)
            advance(5);
        ASSERT_FALSE(m_player->isWalking());
    }

    // Ground on `length` squares east of the player's square.
    void groundEast(int length)
    {
        const Position at = m_player->getServerPosition();
        for (int i = 1; i <= length; ++i)
            g_map.addThing(Item::create(kind::Ground), Position(at.x + i, at.y, at.z));
    }

    // Lets the pool's path search finish and its answer arrive.
    static void searchDone()
    {
        g_asyncDispatcher.wait();
        poll();
    }

    int sentCount(uint8_t opcode) const
    {
        int count = 0;
        for (const auto& packet : sent())
            count += !packet.empty() && static_cast<uint8_t>(packet[0]) == opcode;
        return count;
    }
};

TEST_F(TimingTest, PingOncePerDelayAfterEachAnswer)
{
    g_game.enableFeature(Zel::GameClientPing);
    lua("pings = {} g_game.onPingBack = function(ms) pings[#pings + 1] = ms end return 0");
    goOnline();

    advance(999);
    EXPECT_EQ(sentCount(0x1D), 0);
    advance(1);
    EXPECT_EQ(sentCount(0x1D), 1) << "the first ping goes one ping delay after the game start";
    g_game.ping();
    advance(5000);
    EXPECT_EQ(sentCount(0x1D), 1) << "no second ping while one is outstanding";

    // With feature 24 the answer is 0x1E; the ping is whole milliseconds since the send.
    advance(37);
    feed(MessageBuilder().u8(0x1E));
    EXPECT_EQ(g_game.getPing(), 5037);
    advance(999);
    EXPECT_EQ(sentCount(0x1D), 1);
    advance(1);
    EXPECT_EQ(sentCount(0x1D), 2);
    advance(5037);
    feed(MessageBuilder().u8(0x1E));
    EXPECT_EQ(lua("return table.concat(pings, ',')"), "5037") << "an unchanged ping calls nothing";

    // An answer without an outstanding ping: logged, the ping kept, the next ping still scheduled.
    clearLines();
    feed(MessageBuilder().u8(0x1E));
    EXPECT_TRUE(logged("Got an invalid ping from server"));
    EXPECT_EQ(g_game.getPing(), 5037);
    advance(1000);
    EXPECT_EQ(sentCount(0x1D), 2) << "the counters no longer match: no ping";
}

TEST_F(TimingTest, WatchdogReportsFailingAtFiveSecondsOfSilence)
{
    lua("failing = {} g_game.onConnectionFailing = function(f) failing[#failing + 1] = tostring(f) end return 0");
    goOnline();
    EXPECT_TRUE(g_game.isConnectionOk());

    for (int second = 1; second <= 4; ++second)
        advance(1000);
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "");
    EXPECT_TRUE(g_game.isConnectionOk());
    advance(1000);
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "true");
    EXPECT_FALSE(g_game.isConnectionOk());
    advance(1000);
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "true") << "reported once";

    EXPECT_EQ(sentCount(0x1D), 0) << "no ping without feature 24 or 25";

    // A read that the next cycle finds 5000 ms old keeps the report, one 4999 ms old ends it.
    m_protocol->m_lastFeedMillis = m_now + 1000 - 5000;
    advance(1000);
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "true");
    m_protocol->m_lastFeedMillis = m_now + 1000 - 4999;
    advance(1000);
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "true,false");
    feed(MessageBuilder());
    advance(1000);
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "true,false");

    // The game end clears a failing report.
    for (int second = 0; second < 5; ++second)
        advance(1000);
    g_game.forceLogout();
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "true,false,true,false");
}

// A protocol that has no read time (over a relay, in a replay, while connecting) answers -1:
// the connection counts as healthy for isConnectionOk and for the watchdog alike.
TEST_F(TimingTest, WithoutAReadTimeTheConnectionIsOkAndTheWatchdogAgrees)
{
    lua("failing = {} g_game.onConnectionFailing = function(f) failing[#failing + 1] = tostring(f) end return 0");
    goOnline();
    for (int second = 0; second < 6; ++second)
        advance(1000);
    ASSERT_EQ(lua("return table.concat(failing, ',')"), "true");
    ASSERT_FALSE(g_game.isConnectionOk());

    m_protocol->m_connected = false;
    ASSERT_EQ(m_protocol->getElapsedTicksSinceLastRead(), -1);
    EXPECT_TRUE(g_game.isConnectionOk());
    for (int second = 0; second < 10; ++second) {
        advance(1000);
        EXPECT_TRUE(g_game.isConnectionOk()) << second;
    }
    EXPECT_EQ(lua("return table.concat(failing, ',')"), "true,false") << "the watchdog takes it as healthy too";

    g_game.forceLogout();
    EXPECT_FALSE(g_game.getProtocolGame());
    EXPECT_FALSE(g_game.isConnectionOk()) << "no protocol object";
}

TEST_F(TimingTest, WalkLockAndPreWalkTimeout)
{
    goOnline();
    m_player->lockWalk(250);
    m_player->lockWalk(100);
    advance(249);
    EXPECT_TRUE(m_player->isWalkLocked()) << "a shorter lock does not shorten a running one";
    EXPECT_FALSE(m_player->canWalk());
    advance(1);
    EXPECT_FALSE(m_player->isWalkLocked());

    // A pre-walk the server never confirms is dropped after the step duration + 100 ms
    // (ping unknown), at most 1000 ms.
    const Position start = m_player->getPosition();
    m_player->preWalk(Zel::North);
    EXPECT_EQ(m_player->getPosition(), start.translatedBy(Zel::North));
    const int step = m_player->getStepDuration(false, Zel::InvalidDirection);
    const int timeout = step >= 900 ? 1000 : step + 100;
    advance(timeout - 1);
    EXPECT_TRUE(m_player->isPreWalking());
    advance(1);
    EXPECT_FALSE(m_player->isPreWalking());
    EXPECT_EQ(m_player->getPosition(), start);

    // A refused step takes its prediction back at once, turns the player its way and locks walking
    // for 250 ms.
    setGlobal("player", m_player);
    recordCallbacks("player", { "onCancelWalk" });
    m_player->preWalk(Zel::North);
    m_player->cancelWalk(Zel::East);
    EXPECT_FALSE(m_player->isPreWalking());
    EXPECT_EQ(m_player->getPosition(), start);
    EXPECT_EQ(m_player->getDirection(), Zel::East);
    EXPECT_EQ(takeLog(), "onCancelWalk 1");
    advance(249);
    EXPECT_TRUE(m_player->isWalkLocked());
    advance(1);
    EXPECT_FALSE(m_player->isWalkLocked());

    // Death ends a step under way.
    m_player->preWalk(Zel::North);
    ASSERT_TRUE(m_player->isWalking());
    expectConsumed(MessageBuilder().u8(0x28));
    EXPECT_TRUE(g_game.isDead());
    EXPECT_FALSE(m_player->isWalking());
}

TEST_F(TimingTest, WalkMaxStepsBoundsThePredictedSteps)
{
    goOnline();
    const Position start = m_player->getServerPosition();
    g_game.setWalkMaxSteps(1);
    m_player->preWalk(Zel::South);
    finishStep();
    EXPECT_TRUE(m_player->canWalk()) << "one step pending is within a limit of 1";
    m_player->preWalk(Zel::East);
    finishStep();
    EXPECT_FALSE(m_player->canWalk()) << "two steps pending pass a limit of 1";

    // The server confirms the first step: one is pending again.
    feed(MessageBuilder().u8(0x6D).pos(start.x, start.y, start.z).u8(1).pos(start.x, start.y + 1, start.z));
    EXPECT_EQ(m_player->getServerPosition(), Position(start.x, start.y + 1, start.z));
    EXPECT_TRUE(m_player->isPreWalking());
    EXPECT_TRUE(m_player->canWalk());

    // Without a limit, a step pending away from the server position holds the next one back.
    g_game.setWalkMaxSteps(0);
    EXPECT_FALSE(m_player->canWalk());
}

TEST_F(TimingTest, PreWalkTimeoutWaitsForASlowerPing)
{
    g_game.enableFeature(Zel::GameClientPing);
    goOnline();
    const int step = m_player->getStepDuration(false, Zel::InvalidDirection);
    const int ping = step + 100;
    ASSERT_LT(ping, 900);
    advance(1000);
    ASSERT_EQ(sentCount(0x1D), 1);
    advance(ping);
    feed(MessageBuilder().u8(0x1E));
    ASSERT_EQ(g_game.getPing(), ping);

    // The server answers more slowly than a step lasts: the prediction waits for the ping.
    m_player->preWalk(Zel::South);
    advance(ping + 100 - 1);
    EXPECT_TRUE(m_player->isPreWalking());
    advance(1);
    EXPECT_FALSE(m_player->isPreWalking());
}

TEST_F(TimingTest, SpeedChangeRestartsThePreWalkTimeout)
{
    goOnline();
    m_player->preWalk(Zel::South);
    const int step = m_player->getStepDuration(false, Zel::InvalidDirection);
    const int timeout = step >= 900 ? 1000 : step + 100;
    advance(timeout - 10);
    // The server slows the player down: the step now lasts 900 ms or more, so the time-out
    // becomes 1000 ms from here.
    feed(MessageBuilder().u8(0x8F).u32(0x10000001).u16(10));
    ASSERT_GE(m_player->getStepDuration(false, Zel::InvalidDirection), 900);
    advance(20);
    EXPECT_TRUE(m_player->isPreWalking()) << "the first time-out was replaced";
    advance(1000 - 20 - 1);
    EXPECT_TRUE(m_player->isPreWalking());
    advance(1);
    EXPECT_FALSE(m_player->isPreWalking());
}

TEST_F(TimingTest, AutoWalkIsRetriedAfterFourRefusedStepsAndEndsAtTheFifth)
{
    goOnline();
    groundEast(4);
    setGlobal("player", m_player);
    recordCallbacks("player", { "onCancelWalk", "onAutoWalkFail" });
    const Position goal = m_player->getServerPosition().translatedBy(Zel::East).translatedBy(Zel::East);
    m_player->autoWalk(goal, false);
    searchDone();
    ASSERT_EQ(sentCount(0x64), 1) << "the path is sent";

    // Each refusal without a server step in between asks again 200 ms later; the fifth gives up.
    for (int refusal = 1; refusal <= 4; ++refusal) {
        m_protocol->m_sent.clear();
        m_player->cancelWalk(Zel::East);
        EXPECT_TRUE(m_player->isAutoWalking()) << refusal;
        EXPECT_EQ(sentCount(0x69), 1) << "a retry stops first";
        advance(199);
        searchDone();
        EXPECT_EQ(sentCount(0x64), 0) << refusal;
        advance(1);
        searchDone();
        EXPECT_EQ(sentCount(0x64), 1) << "retry " << refusal << " sends the path again";
    }
    EXPECT_EQ(takeLog(), "");
    m_player->cancelWalk(Zel::East);
    EXPECT_FALSE(m_player->isAutoWalking());
    EXPECT_EQ(takeLog(), "onCancelWalk 1");
    advance(1000);
    searchDone();
    EXPECT_EQ(sentCount(0x64), 1) << "no retry after the fifth refusal";

    // A server step resets the count: after four refusals and a step, the next refusal is retried.
    m_player->autoWalk(goal, false);
    searchDone();
    for (int refusal = 1; refusal <= 4; ++refusal) {
        m_player->cancelWalk(Zel::East);
        advance(200);
        searchDone();
    }
    const Position from = m_player->getServerPosition();
    feed(MessageBuilder().u8(0x6D).pos(from.x, from.y, from.z).u8(1).pos(from.x, from.y + 1, from.z));
    ASSERT_TRUE(m_player->isAutoWalking());
    m_player->cancelWalk(Zel::East);
    EXPECT_TRUE(m_player->isAutoWalking());
    EXPECT_EQ(takeLog(), "");

    // No retry or path search may outlive the test.
    m_player->stopAutoWalk();
    searchDone();
}

// An auto-walk to the player's own square is no walk; while one runs, a step may follow one that is
// still animated.
TEST_F(TimingTest, AnAutoWalkStepsOnDuringAStepAndNeverToItsOwnSquare)
{
    goOnline();
    groundEast(4);
    const Position own = m_player->getServerPosition();
    EXPECT_TRUE(m_player->autoWalk(own, false));
    EXPECT_FALSE(m_player->isAutoWalking());
    EXPECT_FALSE(m_player->isWalkLocked());

    m_player->autoWalk(own.translatedBy(Zel::East).translatedBy(Zel::East), false);
    EXPECT_TRUE(m_player->isWalkLocked()) << "a new auto-walk locks walking for 250 ms";
    m_player->preWalk(Zel::East);
    ASSERT_TRUE(m_player->isWalking());
    EXPECT_TRUE(m_player->canWalk(true));
    m_player->stopAutoWalk();
    EXPECT_FALSE(m_player->canWalk(true)) << "without an auto-walk the animated step comes first";
    searchDone();
}

// While a step is predicted, position changes are the prediction's own; the server's step onto the
// auto-walk's destination ends the auto-walk; each step's end is told to the player.
TEST_F(TimingTest, ServerStepsEndTheAutoWalkAtItsDestination)
{
    goOnline();
    groundEast(4);
    setGlobal("player", m_player);
    recordCallbacks("player", { "onPositionChange", "onWalkFinish" });
    const Position start = m_player->getServerPosition();
    const Position east = start.translatedBy(Zel::East);
    m_player->preWalk(Zel::East);
    feed(MessageBuilder().u8(0x6D).pos(start.x, start.y, start.z).u8(1).pos(east.x, east.y, east.z));
    ASSERT_EQ(m_player->getServerPosition(), east);
    finishStep();
    EXPECT_EQ(takeLog(), "onPositionChange 100,99,7 99,99,7; onWalkFinish") << "the prediction's change only, and the step's end";

    m_player->autoWalk(east.translatedBy(Zel::East), false);
    searchDone();
    ASSERT_TRUE(m_player->isAutoWalking());
    finishStep();
    const Position goal = east.translatedBy(Zel::East);
    feed(MessageBuilder().u8(0x6D).pos(east.x, east.y, east.z).u8(1).pos(goal.x, goal.y, goal.z));
    EXPECT_FALSE(m_player->isAutoWalking());
    searchDone();
}

// A retry whose path search fails asks again after 100 ms per retry so far plus 200 ms: 300 ms
// after one refused step, 400 ms after two.
TEST_F(TimingTest, AFailedSearchOfARetryIsRepeatedAfterItsPause)
{
    goOnline();
    groundEast(4);
    setGlobal("player", m_player);
    recordCallbacks("player", { "onAutoWalkFail" });
    const Position goal = m_player->getServerPosition().translatedBy(Zel::East).translatedBy(Zel::East);
    m_player->autoWalk(goal, false);
    searchDone();
    ASSERT_EQ(sentCount(0x64), 1);

    // The goal's square goes: the retry after a refused step finds no path.
    g_map.cleanTile(goal);
    m_player->cancelWalk(Zel::East);
    advance(200);
    searchDone();
    EXPECT_TRUE(m_player->isAutoWalking());
    advance(300);
    searchDone();
    EXPECT_TRUE(m_player->isAutoWalking()) << "a failed repetition is repeated again";
    g_map.addThing(Item::create(kind::Ground), goal);
    m_protocol->m_sent.clear();
    advance(299);
    searchDone();
    EXPECT_EQ(sentCount(0x64), 0);
    advance(1);
    searchDone();
    EXPECT_EQ(sentCount(0x64), 1) << "the search 300 ms later finds the path again";

    // A second refused step: its failed search waits 400 ms.
    g_map.cleanTile(goal);
    m_player->cancelWalk(Zel::East);
    advance(200);
    searchDone();
    EXPECT_TRUE(m_player->isAutoWalking());
    g_map.addThing(Item::create(kind::Ground), goal);
    m_protocol->m_sent.clear();
    advance(399);
    searchDone();
    EXPECT_EQ(sentCount(0x64), 0);
    advance(1);
    searchDone();
    EXPECT_EQ(sentCount(0x64), 1) << "the search 400 ms later finds the path again";
    EXPECT_EQ(takeLog(), "");

    m_player->stopAutoWalk();
    searchDone();
}

TEST_F(TimingTest, AutoWalkSendsAtMost127StepsOfALongerPath)
{
    goOnline();
    groundEast(130);
    lua("lengths = {} g_game.onAutoWalk = function(player, dirs) lengths[#lengths + 1] = #dirs end return 0");
    const Position start = m_player->getServerPosition();
    for (const int distance : { 127, 128, 130 }) {
        m_protocol->m_sent.clear();
        m_player->autoWalk(Position(start.x + distance, start.y, start.z), false);
        searchDone();
        ASSERT_EQ(sent().size(), 1u) << distance;
        const std::string& packet = sent().front();
        EXPECT_EQ(static_cast<uint8_t>(packet[1]), 127) << distance;
        EXPECT_EQ(packet.size(), 2u + 127u) << distance;
        EXPECT_EQ(packet.find_first_not_of('\x01', 2), std::string::npos) << "every step goes east";
    }
    EXPECT_EQ(lua("return table.concat(lengths, ',')"), "127,127,127");
    EXPECT_FALSE(logged("Auto walk path too great"));
}

} // namespace
