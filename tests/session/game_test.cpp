/*
 * Tests the rules of the global game session: which versions it accepts, how features and protobuf
 * use depend on them, the operating system number and the state while offline. The session is
 * shared by the tests, so the fixture resets versions, limit and system number around each one.
 * errorOf gives the message of a thrown error, or empty text when nothing was thrown.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/exception.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "support/gamefixture.h"

using testsupport::errorOf;

namespace {

class GameSessionTest : public ::testing::Test
{
protected:
    // The session and the setup values as a program starts with them: before each test, whatever
    // other tests left, and after it.
    void SetUp() override { resetVersions(); }
    void TearDown() override { resetVersions(); }

    static void resetVersions()
    {
        // The limit is lifted for the resets and goes back to 740 last; the first test relies on
        // that value when it expects 760 to be refused.
        g_gameConfig.setLastSupportedVersion(1412);
        g_game.setClientVersion(0);
        g_game.setProtocolVersion(0);
        g_game.setCustomOs(0);
        g_gameConfig.setLastSupportedVersion(740);
    }
};

} // namespace

TEST_F(GameSessionTest, VersionsWithinTheSupportedRange)
{
    EXPECT_EQ(g_game.getClientVersion(), 0);
    EXPECT_EQ(errorOf([] { g_game.setClientVersion(760); }), "Client version 760 not supported");
    // 740 equals the limit, which itself counts as supported.
    EXPECT_EQ(errorOf([] { g_game.setClientVersion(740); }), "");
    g_game.enableFeature(Zel::GameSpriteIdsU32);

    g_gameConfig.setLastSupportedVersion(1340);
    // 739 lies below the lower end of the range, so raising the upper limit does not admit it.
    EXPECT_EQ(errorOf([] { g_game.setClientVersion(739); }), "Client version 739 not supported");
    EXPECT_TRUE(g_game.getFeature(Zel::GameSpriteIdsU32)) << "a refused version keeps the features";
    g_game.setClientVersion(760);
    EXPECT_EQ(g_game.getClientVersion(), 760);
    EXPECT_FALSE(g_game.getFeature(Zel::GameSpriteIdsU32)) << "a new client version clears the features";
    // 0 is accepted although it lies outside 740 to 1340; resetVersions depends on this.
    EXPECT_EQ(errorOf([] { g_game.setClientVersion(0); }), "");

    g_game.enableFeature(Zel::GameAnimatorPhases);
    EXPECT_EQ(errorOf([] { g_game.setProtocolVersion(1341); }), "Protocol version 1341 not supported");
    g_game.setProtocolVersion(1280);
    EXPECT_TRUE(g_game.getFeature(Zel::GameAnimatorPhases)) << "a protocol version keeps the features";
}

TEST_F(GameSessionTest, FeatureBitsAndProtobufRule)
{
    EXPECT_FALSE(g_game.getFeature(static_cast<Zel::GameFeature>(136)));
    g_game.setFeature(static_cast<Zel::GameFeature>(136), true);
    EXPECT_TRUE(g_game.getFeature(static_cast<Zel::GameFeature>(136)));
    g_game.disableFeature(static_cast<Zel::GameFeature>(136));
    // Feature 136 is the last valid number, so 137 is one past the end; a negative number is
    // refused as well.
    EXPECT_THROW(g_game.getFeature(static_cast<Zel::GameFeature>(137)), std::out_of_range);
    EXPECT_THROW(g_game.enableFeature(static_cast<Zel::GameFeature>(-1)), std::out_of_range);
    EXPECT_EQ(errorOf([] { g_game.getFeature(static_cast<Zel::GameFeature>(137)); }), "bitset test argument out of range");

    g_gameConfig.setLastSupportedVersion(1412);
    // 1280 and 1281 are the two sides of the switch to protobuf; the single-file feature turns it
    // off even at 1281.
    g_game.setProtocolVersion(1280);
    EXPECT_FALSE(g_game.isUsingProtobuf());
    g_game.setProtocolVersion(1281);
    EXPECT_TRUE(g_game.isUsingProtobuf());
    g_game.enableFeature(Zel::GameSingleFileAppearances);
    EXPECT_FALSE(g_game.isUsingProtobuf());
}

TEST_F(GameSessionTest, OperatingSystemNumber)
{
    EXPECT_EQ(g_game.getOs(), 10);
    g_game.setCustomOs(2);
    EXPECT_EQ(g_game.getOs(), 2);
    // 0 removes the custom number, so the default of 10 answers again.
    g_game.setCustomOs(0);
    EXPECT_EQ(g_game.getOs(), 10);
}

TEST_F(GameSessionTest, OfflineSession)
{
    g_game.init();
    EXPECT_FALSE(g_game.isOnline());
    EXPECT_FALSE(g_game.isDead());
    EXPECT_EQ(g_game.getServerBeat(), 50);
    g_game.enableTileThingLuaCallback(true);
    EXPECT_TRUE(g_game.isTileThingLuaCallbackEnabled());
    g_game.terminate();
}
