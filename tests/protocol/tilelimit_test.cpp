// A square described with more things than the setup's limit: reported once, every thing added
// (the tile dropping the one at the limit each time), and the rest of the message read in step.
#include <gtest/gtest.h>

#include "map/map.h"
#include "map/tile.h"
#include "runtime/clock.h"
#include "runtime/repeatederror.h"
#include "session/gameconfig.h"
#include "support/protocolharness.h"

using testsupport::MessageBuilder;

namespace {

class TileLimitTest : public testsupport::ProtocolTest
{};

TEST_F(TileLimitTest, ASquareOverTheThingLimitIsReportedOnceAndKeepsItsLastThings)
{
    const Position square(100, 100, 7);
    const int limit = g_gameConfig.getTileMaxThings();
    uint32_t creatureId = 0x40000001;
    // The environment word of feature 13 takes the first stack position.
    struct Case
    {
        int things;
        bool environment;
    };
    for (const auto [things, environment] : { Case{ limit + 2, false }, Case{ limit + 3, false }, Case{ 255, false }, Case{ limit + 1, true } }) {
        SCOPED_TRACE(std::to_string(things) + (environment ? " after the environment word" : ""));
        g_game.cancelLogin();
        useVersion(860, environment ? std::initializer_list<Zel::GameFeature>{ Zel::GameTileEnvironmentField }
                                    : std::initializer_list<Zel::GameFeature>{});
        g_game.setProtocolVersion(860);
        startSession();
        // Ground, common items and a creature last.
        MessageBuilder update = MessageBuilder().u8(0x69).pos(square.x, square.y, square.z);
        if (environment)
            update.u16(0x0102);
        update.u16(testsupport::kind::Ground);
        for (int i = 1; i < things - 1; ++i)
            update.u16(testsupport::kind::Common);
        update.add(creature(++creatureId, "rat")).u16(0xFF00);

        g_game.setCanReportBugs(false);
        clearLines();
        // A report of the same kind within a minute of the last is only counted: each case starts a new minute.
        g_clock.setMillis(g_clock.millis() + RepeatedErrors::DEFAULT_PERIOD_MILLIS);
        feed(MessageBuilder().add(update).add(sentinel()));
        EXPECT_TRUE(g_game.canReportBugs()) << "the sentinel after the square was not parsed";
        ASSERT_EQ(lines().size(), 1u) << (lines().empty() ? "no line" : lines().front() + "\n" + lines().back());
        EXPECT_NE(lines()[0].find("too many things, pos=" + square.toString() + ", stackpos=" + std::to_string(limit + 1)), std::string::npos)
            << lines()[0];
        // The error alone: no trace of the native stack in it.
        EXPECT_EQ(lines()[0].find('\n'), std::string::npos) << lines()[0];
        const auto tile = g_map.getTile(square);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->getThingCount(), limit + 1);
        const auto creature = g_map.getCreatureById(creatureId);
        ASSERT_TRUE(creature);
        EXPECT_EQ(creature->getTile(), tile) << "the creature past the limit is on the square";
        EXPECT_EQ(tile->getThing(limit), creature);
    }
}

TEST_F(TileLimitTest, TheTwoHundredFiftySixthStackPositionEndsTheSquareWithoutAMarker)
{
    for (const bool environment : { false, true }) {
        SCOPED_TRACE(environment ? "after the environment word" : "things only");
        g_game.cancelLogin();
        useVersion(860, environment ? std::initializer_list<Zel::GameFeature>{ Zel::GameTileEnvironmentField }
                                    : std::initializer_list<Zel::GameFeature>{});
        g_game.setProtocolVersion(860);
        startSession();
        MessageBuilder update = MessageBuilder().u8(0x69).pos(100, 100, 7);
        if (environment)
            update.u16(0x0102);
        update.u16(testsupport::kind::Ground);
        for (int i = environment ? 2 : 1; i < 256; ++i)
            update.u16(testsupport::kind::Common);
        g_game.setCanReportBugs(false);
        feed(MessageBuilder().add(update).add(sentinel()));
        EXPECT_TRUE(g_game.canReportBugs()) << "the bytes after the square were not read as the next message";
    }
}

} // namespace
