/*
 * Checks how items, effects, missiles, texts, attached effects, particles and paperdolls behave
 * over simulated time. The tests build objects directly or through the registries, put many of
 * them on the global map, move the clock by exact milliseconds and look just before and just after
 * an expected change. Expiry and script callbacks are driven by advance() and poll(), so no real
 * time passes. Map, clock, application settings, features and registries are globals, which is why
 * several tests put settings back at their end and why the order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include "app/graphicalapplication.h"
#include "assets/proto/appearances.pb.h"
#include "map/tile.h"
#include "render/particleeffect.h"
#include "render/particleeffecttype.h"
#include "render/particlemanager.h"
#include "session/gamefeatures.h"
#include "support/worldfixture.h"
#include "world/animatedtext.h"
#include "world/attachedeffect.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"
#include "world/paperdoll.h"
#include "world/statictext.h"

using namespace testsupport;

namespace {

using WorldObjectsTest = WorldTest;

// Covers what selects an item's sprite cell: stack size, fluid subtype, map position or the hook
// of the tile it hangs on. The end checks the subtype a fresh item gets under different client
// versions.
TEST_F(WorldObjectsTest, ItemPatternsFollowCountFluidAndPosition)
{
    const auto coins = Item::create(kind::Coins);
    // The counts sit on both edges of each band: 5 to 9 share (0, 1), 10 to 24 share (1, 1), 25 to
    // 49 share (2, 1), and 50 upwards stay at (3, 1). Below 5 the x pattern is the count less one,
    // so 4 gives 3.
    const std::pair<int, Point> counts[] = { { 1, { 0, 0 } },  { 4, { 3, 0 } },  { 5, { 0, 1 } },  { 9, { 0, 1 } },  { 10, { 1, 1 } },
                                             { 24, { 1, 1 } }, { 25, { 2, 1 } }, { 49, { 2, 1 } }, { 50, { 3, 1 } }, { 100, { 3, 1 } } };
    for (const auto& [count, pattern] : counts) {
        coins->setCount(count);
        EXPECT_EQ(Point(coins->getPatternX(), coins->getPatternY()), pattern) << count;
    }

    const auto vial = Item::create(kind::Vial);
    // The same subtype 2 is looked up twice, first without and then with feature 47. The patterns
    // are recalculated after the switch, so the two expectations differ by the feature alone.
    vial->setCountOrSubType(2);
    vial->updatePatterns();
    EXPECT_EQ(Point(vial->getPatternX(), vial->getPatternY()), Point(2, 0));
    g_game.enableFeature(static_cast<Zel::GameFeature>(47));
    vial->updatePatterns();
    EXPECT_EQ(Point(vial->getPatternX(), vial->getPatternY()), Point(3, 1));

    // Past the fluid table: the first pattern.
    vial->setCountOrSubType(21);
    vial->updatePatterns();
    EXPECT_EQ(Point(vial->getPatternX(), vial->getPatternY()), Point(0, 0));

    // Position patterns repeat every four squares: 100 leaves remainder 0 and 102 leaves remainder
    // 2, hence (0, 2).
    const auto floor = Item::create(kind::Tiles4x4);
    g_map.addThing(floor, Position(100, 102, 7));
    EXPECT_EQ(Point(floor->getPatternX(), floor->getPatternY()), Point(0, 2));
    const auto carried = Item::create(kind::Tiles4x4);
    carried->setPosition(Position(65535, 3, 0), 0); // an inventory slot
    EXPECT_EQ(carried->getPatternX(), 3);

    // A picture on a wall hooked to the south shows its second pattern; on bare ground its first.
    const Position wall(110, 100, 7), bare(111, 100, 7);
    // Wall and ground go down before the pictures, because each picture's pattern is read straight
    // after it is added and depends on what the tile already holds.
    g_map.addThing(Item::create(kind::Wall), wall);
    g_map.addThing(Item::create(kind::Ground), bare);
    const auto hung = Item::create(kind::Picture);
    g_map.addThing(hung, wall);
    EXPECT_EQ(hung->getPatternX(), 1);
    const auto leaning = Item::create(kind::Picture);
    g_map.addThing(leaning, bare);
    EXPECT_EQ(leaning->getPatternX(), 0);

    // An id without a loaded type still yields an object, with id 0, so callers have to test the
    // id and not just the pointer.
    EXPECT_EQ(Item::create(5000)->getId(), 0u);
    // A new item's subtype starts at 1 up to version 862 and at 0 from 863 on. The value is
    // settled at creation, so a new item is made after each version change.
    EXPECT_EQ(Item::create(kind::Common)->getSubType(), 1) << "version 860";
    useVersion(862);
    EXPECT_EQ(Item::create(kind::Common)->getSubType(), 1);
    useVersion(863);
    EXPECT_EQ(Item::create(kind::Common)->getSubType(), 0);
}

// Items of one type animate in step with the clock, 500 ms per phase.
TEST_F(WorldObjectsTest, ItemsAnimateInStepWithTheClock)
{
    // Two items, so that the equal phases at 1'500'500 show that the phase comes from the shared
    // clock and not from when an item was made or last read.
    const auto a = Item::create(kind::Torch);
    const auto b = Item::create(kind::Torch);
    g_clock.setMillis(1'500'000); // a whole number of 1500 ms cycles
    EXPECT_EQ(a->calculateAnimationPhase(), 0);
    g_clock.setMillis(1'500'499);
    EXPECT_EQ(a->calculateAnimationPhase(), 0);
    // 500 ms into the cycle is 500 / 500 = phase 1. At 1499 ms it is still phase 2, and at 1500 ms
    // the three phases start over.
    g_clock.setMillis(1'500'500);
    EXPECT_EQ(a->calculateAnimationPhase(), 1);
    EXPECT_EQ(b->calculateAnimationPhase(), 1);
    g_clock.setMillis(1'501'499);
    EXPECT_EQ(a->calculateAnimationPhase(), 2);
    g_clock.setMillis(1'501'500);
    EXPECT_EQ(a->calculateAnimationPhase(), 0);
    // With animation off the item shows phase 0 at the very time that gave phase 1 above.
    a->setAnimate(false);
    g_clock.setMillis(1'500'500);
    EXPECT_EQ(a->calculateAnimationPhase(), 0);
    // The absolute times above bypass advance(), so the clock goes back to the time the fixture
    // holds in m_now.
    g_clock.setMillis(m_now);
}

// After 2.5 of 10 seconds 7.5 are left. A decaying item reports 7, the fraction cut off; stopping
// the decay stores 8, the fraction rounded up.
TEST_F(WorldObjectsTest, ItemDecayCountsDownAndRoundsUpWhenStopped)
{
    const auto item = Item::create(kind::Common);
    item->setDurationTime(10);
    item->setDecaying(true);
    advance(2500);
    EXPECT_EQ(item->getDurationTime(), 7u);
    item->setDecaying(false);
    EXPECT_EQ(item->getDurationTime(), 8u);
}

// An effect's duration is its phase count times the length of a phase: 10 phases of 75 ms make 750
// ms for effect 1, and 10 of 300 ms make 3000 ms for effect 33. When it is over the tile lets go
// of the effect without further calls.
TEST_F(WorldObjectsTest, EffectsLastTheirPhasesAndLeaveTheirTile)
{
    const Position at(100, 100, 7);
    g_map.addThing(Item::create(kind::Ground), at);
    struct Case
    {
        uint16_t id;
        int duration;
    };
    for (const Case& c : { Case{ 1, 750 }, Case{ 33, 3000 } }) {
        SCOPED_TRACE(c.id);
        auto effect = std::make_shared<Effect>();
        effect->setId(c.id);
        g_map.addThing(effect, at);
        EXPECT_EQ(effect->getDuration(), c.duration);
        EXPECT_EQ(effect->getAnimationPhase(), 0);
        // One millisecond before the end the effect must still be on the tile; the next
        // millisecond removes it. Checking both sides catches an error of one in either direction.
        advance(c.duration - 1);
        EXPECT_EQ(g_map.getTile(at)->getEffect(c.id), effect);
        advance(1);
        EXPECT_EQ(g_map.getTile(at)->getEffect(c.id), nullptr);
        // The local pointer keeps the effect alive after the tile has dropped it. Its phase stays
        // at 9, the last of ten, instead of wrapping to 0.
        EXPECT_EQ(effect->getAnimationPhase(), 9);
    }

    // With feature 59 and no idle animator the tick-based duration still ends the effect.
    g_game.enableFeature(Zel::GameAnimatorPhases);
    auto effect = std::make_shared<Effect>();
    effect->setId(3);
    g_map.addThing(effect, at);
    EXPECT_EQ(effect->getDuration(), 750);
    advance(750);
    EXPECT_EQ(g_map.getTile(at)->getEffect(3), nullptr);

    // x patterns stay non-negative for types wider than two patterns.
    for (const uint16_t id : { 4, 5 }) {
        auto wide = std::make_shared<Effect>();
        wide->setId(id);
        wide->setPosition(Position(101, 100, 7));
        EXPECT_GE(wide->getDrawPatterns().x, 0) << id;
    }
}

// With animator phases an effect lasts its idle animation: every loop of every phase.
TEST_F(WorldObjectsTest, AnimatedEffectsLastTheirAnimation)
{
    useVersion(860, { Zel::GameAnimatorPhases });
    assets::DatFile file;
    // Effect ids follow the order of insertion into things[2], starting at 1: the animated spark
    // becomes effect 1 and the one with patternX 0 becomes effect 2.
    file.things[0].push_back(assets::DatThing{});
    assets::DatFrameGroup spark{ .phases = 3 };
    spark.animation.loopCount = 2;
    // Both numbers of each pair are equal, which leaves nothing to chance. One loop takes 100 + 50
    // + 150 = 300 ms, and two loops give the 600 ms expected below.
    spark.animation.durations = { { 100, 100 }, { 50, 50 }, { 150, 150 } };
    file.things[2].push_back(assets::DatThing{ "", true, { spark } });
    file.things[2].push_back(assets::DatThing{ "", true, { assets::DatFrameGroup{ .patternX = 0 } } });
    write("things/animated.dat", assets::buildDat(file, { .animations = true }));
    ASSERT_TRUE(g_things.loadDat("/things/animated"));

    // A type without patterns cannot be shown: said once it is placed.
    auto bare = std::make_shared<Effect>();
    bare->setId(2);
    // Earlier output is cleared so that the comparison proves there is exactly one message, and
    // that it comes from setPosition and not from setId.
    clearLines();
    bare->setPosition(Position(101, 100, 7));
    EXPECT_EQ(lines(), std::vector<std::string>{ "Failed to send magic effect 2. No sprites declared." });

    const Position at(100, 100, 7);
    g_map.addThing(Item::create(kind::Ground), at);
    auto effect = std::make_shared<Effect>();
    effect->setId(1);
    g_map.addThing(effect, at);
    EXPECT_EQ(effect->getDuration(), 600);
    EXPECT_FALSE(effect->isPermanent()) << "a legacy animation counts its loops";
    // 120 ms falls in the second phase, which runs from 100 to 150 ms. The 479 ms that follow
    // reach 599, one short of the end.
    advance(120);
    EXPECT_EQ(effect->getAnimationPhase(), 1);
    advance(479);
    EXPECT_EQ(g_map.getTile(at)->getEffect(1), effect);
    advance(1);
    EXPECT_EQ(g_map.getTile(at)->getEffect(1), nullptr);
}

// An asset animation that loops for ever or swings back and forth makes a lasting effect; a counted one
// ends after its loops.
TEST_F(WorldObjectsTest, AssetEffectsThatLoopForEverStay)
{
    namespace pb = vantorel::protobuf::appearances;
    useVersion(1340, { Zel::GameAnimatorPhases });
    pb::Appearances set;
    for (const auto loop : { pb::ANIMATION_LOOP_TYPE_INFINITE, pb::ANIMATION_LOOP_TYPE_PINGPONG, pb::ANIMATION_LOOP_TYPE_COUNTED }) {
        auto& appearance = *set.add_effect();
        // The size is read after add_effect, so the ids are 1, 2 and 3 in the order of the loop
        // types: infinite, back and forth, counted.
        appearance.set_id(static_cast<uint32_t>(set.effect_size()));
        auto& info = *appearance.add_frame_group()->mutable_sprite_info();
        auto& animation = *info.mutable_animation();
        animation.set_loop_type(loop);
        // The count of 2 is written for all three loop types, yet below it ends the counted effect
        // alone.
        animation.set_loop_count(2);
        for (int phase = 0; phase < 2; ++phase) {
            info.add_sprite_id(1);
            auto& timing = *animation.add_sprite_phase();
            // Equal minimum and maximum fix each phase at 100 ms, so one round is 200 ms and two
            // are 400 ms.
            timing.set_duration_min(100);
            timing.set_duration_max(100);
        }
    }
    // The catalogue names the appearance file, so both have to be written before loadAppearances
    // reads the directory.
    write("assets/catalog-content.json", assets::buildCatalog({ { "appearances", "appearances.dat" } }));
    write("assets/appearances.dat", assets::serialize(set));
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));

    // One square each: effects arriving together on one square are one burst.
    const auto shown = [](uint16_t id) {
        const TilePtr& tile = g_map.getTile(Position(100 + id, 100, 7));
        // Ids double as x offsets: effect 3 is looked for at x 103, where the loop below puts it.
        return tile && tile->getEffect(id) != nullptr;
    };
    std::vector<EffectPtr> effects;
    for (const uint16_t id : { 1, 2, 3 }) {
        g_map.addThing(Item::create(kind::Ground), Position(100 + id, 100, 7));
        auto effect = std::make_shared<Effect>();
        effect->setId(id);
        g_map.addThing(effect, Position(100 + id, 100, 7));
        effects.push_back(effect);
    }
    // Past its 200 ms of phases the counted effect shows its last phase and plays them again.
    advance(250);
    EXPECT_EQ(effects[2]->getAnimationPhase(), 1);
    advance(50);
    EXPECT_EQ(effects[2]->getAnimationPhase(), 0) << "second loop";
    // 250 + 50 + 99 = 399 ms, the last moment of the counted effect; the next millisecond
    // completes its two rounds.
    advance(99);
    EXPECT_TRUE(shown(3));
    advance(1);
    EXPECT_FALSE(shown(3)) << "two loops of 200 ms";
    advance(60000);
    EXPECT_TRUE(shown(1)) << "endless";
    EXPECT_TRUE(shown(2)) << "back and forth";
    // This is the first read of the endless effect, long after its 200 ms round ended. It yields
    // the last phase, 1, and begins a new round, which is why phase 0 follows 50 ms later.
    EXPECT_EQ(effects[0]->getAnimationPhase(), 1);
    advance(50);
    EXPECT_EQ(effects[0]->getAnimationPhase(), 0) << "still animating after a minute";

    // An effect that waited for that one shows from the end of its wait on, through its next rounds too.
    auto late = std::make_shared<Effect>();
    late->setId(1);
    // The late effect is not put on the map, so onAppear is called by hand to start its clock
    // before waitFor measures against it.
    late->onAppear();
    ASSERT_TRUE(late->waitFor(effects[0]));
    // In whole milliseconds 400 / 1.5 is 266, and 266 - 50 = 216. The 50 ms count from the new
    // round that the read above started, not from when the older effect was placed.
    EXPECT_EQ(late->getWaitTime(), 216) << "two thirds of the 400 ms burst (forced effect optimisation), less the 50 ms shown";
    EXPECT_TRUE(late->isWaiting());
    advance(216);
    EXPECT_FALSE(late->isWaiting());
    EXPECT_EQ(late->getAnimationPhase(), 1) << "past its 200 ms of phases: the last one, and a new round";
    EXPECT_FALSE(late->isWaiting()) << "a new round";
    advance(50);
    EXPECT_EQ(late->getAnimationPhase(), 0);
}

// An effect keeps its id against ids that are not loaded and takes no position before it has an id; on the
// map its patterns follow its offset from the centre.
TEST_F(WorldObjectsTest, EffectIdsPositionsAndPatterns)
{
    auto effect = std::make_shared<Effect>();
    effect->setPosition(Position(101, 103, 7));
    EXPECT_EQ(effect->getPosition(), Position()) << "no id yet";
    effect->setId(4);
    // Neither 0 nor 34 is a loaded effect, so both calls leave id 4 standing.
    effect->setId(0);
    effect->setId(34);
    EXPECT_EQ(effect->getId(), 4u);
    effect->setPosition(Position(101, 103, 7));
    EXPECT_EQ(Point(effect->getPatternX(), effect->getPatternY()), Point(1, 1));

    // Fixes the centre, since the draw patterns below come from each position's offset from it and
    // not from the absolute position.
    g_map.setCentralPosition(Position(100, 100, 7));
    struct Case
    {
        uint16_t id;
        Position at;
        // With signed patterns the remainder is made non-negative: offset -2 over the three x
        // patterns of effect 5 gives 1, and offset 2 gives 2. Without them effect 4 shows x
        // pattern 1 at offset 0 and x pattern 0 at offsets 1 and -1.
        bool signedPatterns;
        Point patterns;
    };
    const Case cases[] = {
        { 5, { 98, 100, 7 }, true, { 1, 0 } },  { 5, { 102, 100, 7 }, true, { 2, 0 } }, { 4, { 100, 99, 7 }, true, { 0, 1 } },
        { 4, { 99, 98, 7 }, true, { 1, 0 } },   { 4, { 100, 100, 7 }, false, { 1, 0 } }, { 4, { 101, 99, 7 }, false, { 0, 1 } },
        { 4, { 99, 102, 7 }, false, { 0, 0 } },
    };
    for (const Case& c : cases) {
        if (c.signedPatterns)
            g_game.enableFeature(Zel::GameSignedEffectPatterns);
        else
            g_game.disableFeature(Zel::GameSignedEffectPatterns);
        auto shown = std::make_shared<Effect>();
        shown->setId(c.id);
        shown->setPosition(c.at);
        EXPECT_EQ(shown->getDrawPatterns(), c.patterns) << c.id << " at " << c.at.toString() << (c.signedPatterns ? " signed" : "");
    }
    g_game.disableFeature(Zel::GameSignedEffectPatterns);

    // A phase lasts the effect ticks, four times as long for effect 33.
    for (const auto& [id, ticks] : { std::pair{ 1, 75 }, std::pair{ 33, 300 } }) {
        auto timed = std::make_shared<Effect>();
        timed->setId(static_cast<uint32_t>(id));
        // Starts the effect's clock without a map, so its end does not interfere with reading
        // phases.
        timed->onAppear();
        advance(ticks - 1);
        EXPECT_EQ(timed->getAnimationPhase(), 0) << id;
        advance(1);
        EXPECT_EQ(timed->getAnimationPhase(), 1) << id;
        // One tick length has passed already; three more make four, hence phase 4: 300 ms for
        // effect 1 and 1200 ms for effect 33.
        advance(ticks * 3);
        EXPECT_EQ(timed->getAnimationPhase(), 4) << id;
    }
}

// An effect arriving shortly after an equal one joins its burst, and waitFor returns false. Past
// the threshold of 3 phases of 75 ms, which is 225 ms, it returns true and sets a wait that ends
// at a fraction of the older effect's duration.
TEST_F(WorldObjectsTest, EffectWaitsForAnOlderOneOrIsDropped)
{
    auto older = std::make_shared<Effect>();
    older->setId(6);
    older->onAppear(); // 750 ms, 10 phases: k 3, threshold 225
    advance(100);
    auto early = std::make_shared<Effect>();
    early->setId(6);
    EXPECT_FALSE(early->waitFor(older));
    advance(125);
    EXPECT_FALSE(early->waitFor(older)) << "225 ms: still one burst";
    advance(1);
    EXPECT_TRUE(early->waitFor(older)) << "226 ms";
    // The wait: the older effect's 750 ms divided by 1.5 with forced effect optimisation, by 3 without.
    g_app.optimize(false);
    EXPECT_TRUE(early->waitFor(older));
    // 750 / 1.5 = 500, less the 226 ms already shown, leaves 274.
    EXPECT_EQ(early->getWaitTime(), 274);
    g_app.forceEffectOptimization(false);
    EXPECT_TRUE(early->waitFor(older));
    // 750 / 3 - 226 = 24. A repeated waitFor replaces the earlier wait of 274 instead of adding to
    // it.
    EXPECT_EQ(early->getWaitTime(), 24);
    g_app.forceEffectOptimization(true);
    g_app.optimize(true);
    // 226 + 174 = 400 ms into the older effect. That leaves 500 - 400 = 100 in the forced case,
    // while 250 - 400 would be negative and is held at 0.
    advance(174);
    auto later = std::make_shared<Effect>();
    later->setId(6);
    // Forced effect optimisation (the default) waits for 750 / 1.5 ms, otherwise 750 / 3.
    EXPECT_TRUE(later->waitFor(older));
    EXPECT_EQ(later->getWaitTime(), 100);
    g_app.forceEffectOptimization(false);
    g_app.optimize(false);
    EXPECT_TRUE(later->waitFor(older));
    EXPECT_EQ(later->getWaitTime(), 0);
    // The application settings are global, so the forced default and optimisation are switched
    // back on.
    g_app.forceEffectOptimization(true);
    g_app.optimize(true);
}

// An optimising client waits for the older effect's duration / 1.5 on a critical frame rate: the measured
// rate at most the whole 16-bit maximum and below 58; otherwise / 3.
TEST_F(WorldObjectsTest, EffectWaitsLessOnACriticalFrameRateUnderTheWholeMaximum)
{
    auto older = std::make_shared<Effect>();
    older->setId(6);
    older->onAppear(); // 750 ms, threshold 225
    advance(226);
    // Forcing would pick the shorter divisor whatever the frame rate, so it is off here and the
    // frame rate alone decides.
    g_app.forceEffectOptimization(false);
    g_app.optimize(true);
    struct Case
    {
        // Both are 16 bits wide, and the maxima are chosen to show it: 256 cut to 8 bits would be
        // 0 and 300 would be 44, so the rates 30 and 50 would wrongly count as above the maximum.
        uint16_t maxFps, fps;
        int wait;
    };
    // 750 / 1.5 - 226 = 274; 750 / 3 - 226 = 24.
    const Case cases[] = {
        { 300, 50, 274 }, { 300, 57, 274 }, { 300, 58, 24 }, { 256, 30, 274 }, { 256, 1, 274 }, { 40, 50, 24 }, { 0, 30, 24 },
    };
    // The rows with 24 each break one condition: 58 is not below 58, 50 exceeds a maximum of 40,
    // and 30 exceeds a maximum of 0.
    for (const auto& c : cases) {
        g_app.setMaxFps(c.maxFps);
        g_app.setMeasuredFps(c.fps);
        auto effect = std::make_shared<Effect>();
        effect->setId(6);
        EXPECT_TRUE(effect->waitFor(older));
        EXPECT_EQ(effect->getWaitTime(), c.wait) << "max " << c.maxFps << ", " << c.fps << " fps";
    }
    // The pair of 300 and 50 waited 274 ms in the table; with optimisation off the same rates wait
    // 24.
    g_app.optimize(false);
    g_app.setMaxFps(300);
    g_app.setMeasuredFps(50);
    auto effect = std::make_shared<Effect>();
    effect->setId(6);
    EXPECT_TRUE(effect->waitFor(older));
    EXPECT_EQ(effect->getWaitTime(), 24) << "without optimisation";
    g_app.setMeasuredFps(0);
    g_app.setMaxFps(0);
    g_app.optimize(true);
    g_app.forceEffectOptimization(true);
}

TEST_F(WorldObjectsTest, MissileFliesItsDurationThenLeavesTheFloor)
{
    const auto missile = std::make_shared<Missile>();
    missile->setId(1);
    const Position from(100, 100, 7);
    // Three squares east and four north: a flight of length 5, to the north-east cell (2, 0) of
    // the grid.
    missile->setPath(from, Position(103, 96, 7));
    g_map.addThing(missile, from);
    EXPECT_NEAR(missile->getDuration(), 335.4, 0.05);
    EXPECT_EQ(Point(missile->getPatternX(), missile->getPatternY()), Point(2, 0));
    // The delta is in pixels at 32 a square: 3 * 32 = 96 and -4 * 32 = -128.
    EXPECT_EQ(missile->getDelta(), Point(96, -128));
    EXPECT_EQ(g_map.getFloorMissiles(7).size(), 1u);
    advance(168); // about half the flight: half the delta
    EXPECT_EQ(missile->getFlightOffset(), Point(48, -64));
    // 168 + 166 = 334 ms. The missile goes at 335, so the fraction of its 335.4 ms does not count
    // towards its removal.
    advance(166);
    EXPECT_EQ(g_map.getFloorMissiles(7).size(), 1u);
    advance(1);
    EXPECT_TRUE(g_map.getFloorMissiles(7).empty());

    // The sprite cell of the 3 x 3 grid by flight direction; no direction takes the middle one. The far
    // flight lies 337.49999 degrees round, just short of east: south-east.
    const std::pair<Position, Point> flights[] = {
        { Position(98, 100, 7), Point(0, 1) },  { Position(100, 102, 7), Point(1, 2) }, { Position(100, 98, 7), Point(1, 0) },
        { Position(102, 100, 7), Point(2, 1) }, { Position(102, 102, 7), Point(2, 2) }, { Position(98, 102, 7), Point(0, 2) },
        { Position(98, 98, 7), Point(0, 0) },   { Position(2478, 1085, 7), Point(2, 2) },
    };
    // In the last row the offset is 2378 by 985. The ratio 0.4142136 lies just above the tangent
    // of 22.5 degrees, the border between east and south-east, so a coarser angle could land in
    // the wrong cell.
    for (const auto& [to, pattern] : flights) {
        const auto m = std::make_shared<Missile>();
        m->setId(1);
        m->setPath(from, to);
        EXPECT_EQ(Point(m->getPatternX(), m->getPatternY()), pattern) << to.toString();
    }
    const auto unaimed = std::make_shared<Missile>();
    unaimed->setDirection(Zel::InvalidDirection);
    EXPECT_EQ(Point(unaimed->getPatternX(), unaimed->getPatternY()), Point(1, 1));
    // Unlike an effect, which keeps its id, a missile given an id that is not loaded falls back to
    // id 0.
    unaimed->setId(1);
    unaimed->setId(2);
    EXPECT_EQ(unaimed->getId(), 0u) << "not loaded";

    // A missile to its own square keeps its patterns and leaves at the next dispatcher run.
    const auto still = std::make_shared<Missile>();
    still->setId(1);
    // The first path sets the southward cell (1, 2). The second has no length and so no direction,
    // and must leave that cell alone.
    still->setPath(from, Position(100, 102, 7));
    still->setPath(from, from);
    g_map.addThing(still, from);
    EXPECT_EQ(Point(still->getPatternX(), still->getPatternY()), Point(1, 2));
    EXPECT_EQ(g_map.getFloorMissiles(7).size(), 1u);
    poll();
    EXPECT_TRUE(g_map.getFloorMissiles(7).empty());
}

// Follows texts from their first message to their removal from the map, then checks which animated
// texts may be merged. Adding a text and its messages queues work, so poll() runs before the lists
// are counted.
TEST_F(WorldObjectsTest, TextLifetimesAndMerges)
{
    g_app.optimize(false); // at 0 fps an optimising client halves text lifetimes
    const auto text = std::make_shared<StaticText>();
    g_map.addStaticText(text, Position(100, 100, 7));
    text->addMessage("Ann", static_cast<Zel::MessageMode>(1), std::string(10, 'a'));
    poll();
    ASSERT_EQ(g_map.getStaticTexts().size(), 1u);
    // Ten characters at 60 ms would be 600 ms, so the minimum of 3000 ms applies.
    advance(2999);
    EXPECT_EQ(g_map.getStaticTexts().size(), 1u);
    advance(1);
    EXPECT_TRUE(g_map.getStaticTexts().empty());

    // 60 ms a character beyond the least 3000 ms; yells twice as long.
    struct Lifetime
    {
        int mode;
        size_t length;
        int64_t lifetime;
    };
    // The lifetime is the larger of 3000 ms and 60 ms a character, not their sum: 100 characters
    // live 6000 ms. Modes 3 and 35 double the result, so ten characters live 6000 ms and a hundred
    // in mode 3 live 12000.
    for (const Lifetime& l : { Lifetime{ 1, 100, 6000 }, Lifetime{ 3, 10, 6000 }, Lifetime{ 3, 100, 12000 }, Lifetime{ 35, 10, 6000 } }) {
        const auto said = std::make_shared<StaticText>();
        g_map.addStaticText(said, Position(100, 100, 7));
        said->addMessage("Ann", static_cast<Zel::MessageMode>(l.mode), std::string(l.length, 'a'));
        poll();
        advance(l.lifetime - 1);
        EXPECT_EQ(g_map.getStaticTexts().size(), 1u) << l.mode << " " << l.length;
        advance(1);
        EXPECT_TRUE(g_map.getStaticTexts().empty()) << l.mode << " " << l.length;
    }

    // Of twelve messages the last eleven are shown; the dropped one's expiry goes with it.
    const auto chatty = std::make_shared<StaticText>();
    // The first message goes in 1000 ms before the others, so that its expiry time differs from
    // theirs.
    chatty->addMessage("Ann", static_cast<Zel::MessageMode>(9), "1");
    advance(1000);
    for (int i = 2; i <= 12; ++i)
        chatty->addMessage("Ann", static_cast<Zel::MessageMode>(9), std::to_string(i));
    EXPECT_EQ(chatty->getMessageCount(), 11u);
    EXPECT_EQ(chatty->getFirstMessage(), "2");
    // This is 3000 ms after message 1 and 2000 ms after the rest, which live for another 1000. An
    // expiry left over from the dropped message would take message 2 away here.
    advance(2000);
    EXPECT_EQ(chatty->getMessageCount(), 11u) << "3000 ms after the first message";
    EXPECT_FALSE(chatty->addMessage("Bob", static_cast<Zel::MessageMode>(9), "x")) << "another speaker";
    EXPECT_FALSE(chatty->addMessage("Ann", static_cast<Zel::MessageMode>(1), "x")) << "another mode";
    // Lets the remaining expiries run out before the next text is built.
    advance(20000);

    // Messages leave oldest first, each when its own lifetime is over: a short one after a long one waits.
    const auto mixed = std::make_shared<StaticText>();
    // The lifetimes are 3000, 6000 and 3000 ms. At 3000 ms the first message leaves, while the
    // third, equally due, stays behind the long second one, so two remain.
    for (const size_t length : { 10, 100, 10 })
        mixed->addMessage("Ann", static_cast<Zel::MessageMode>(9), std::string(length, 'a'));
    advance(3000);
    poll();
    EXPECT_EQ(mixed->getMessageCount(), 2u);
    EXPECT_EQ(mixed->getFirstMessage(), std::string(100, 'a'));
    advance(20000);

    // An optimising client at a critical frame rate (0 fps here) halves lifetimes.
    g_app.optimize(true);
    const auto hurried = std::make_shared<StaticText>();
    g_map.addStaticText(hurried, Position(100, 100, 7));
    hurried->addMessage("Ann", static_cast<Zel::MessageMode>(1), std::string(10, 'a'));
    poll();
    // Half of 3000 is 1500 ms, checked one millisecond early and then on time. The animated text
    // below is halved in the same way, from 1000 to 500 ms.
    advance(1499);
    EXPECT_EQ(g_map.getStaticTexts().size(), 1u);
    advance(1);
    EXPECT_TRUE(g_map.getStaticTexts().empty());
    const auto quick = std::make_shared<AnimatedText>("7", 180);
    g_map.addAnimatedText(quick, Position(100, 100, 7));
    poll();
    advance(499);
    EXPECT_EQ(g_map.getAnimatedTexts().size(), 1u);
    advance(1);
    EXPECT_TRUE(g_map.getAnimatedTexts().empty());
    g_app.optimize(false);

    // An animated text lives 1000 ms.
    const auto rising = std::make_shared<AnimatedText>("7", 180);
    g_map.addAnimatedText(rising, Position(100, 100, 7));
    poll();
    advance(999);
    EXPECT_EQ(g_map.getAnimatedTexts().size(), 1u);
    advance(1);
    EXPECT_TRUE(g_map.getAnimatedTexts().empty());

    struct Merge
    {
        const char* first;
        const char* second;
        // Null means that the merge must be refused; the text is then not compared.
        const char* merged;
    };
    // Texts merge by adding their numbers, so 12 and -5 give 7. A text with anything else in it,
    // such as 1a or 2-, is refused, and a sum beyond 32 bits wraps to the negative end.
    for (const Merge& m : { Merge{ "10", "15", "25" }, Merge{ "12", "-5", "7" }, Merge{ "1a", "2", nullptr }, Merge{ "1", "2-", nullptr },
                            Merge{ "", "5", "5" }, Merge{ "2147483647", "1", "-2147483648" } }) {
        const auto a = std::make_shared<AnimatedText>(m.first, 180);
        // The merge window is measured from the appearance of the text that takes in the other, so
        // its clock is started first.
        a->onAppear();
        const auto b = std::make_shared<AnimatedText>(m.second, 180);
        EXPECT_EQ(a->merge(b), m.merged != nullptr) << m.first << " " << m.second;
        if (m.merged) {
            EXPECT_EQ(a->getText(), m.merged);
        }
    }
    const auto a = std::make_shared<AnimatedText>("1", 180);
    a->onAppear();
    // With optimisation off a text lives D = 1000 ms, so the window is 1000 / 2.5 = 400 ms and
    // includes its last millisecond.
    advance(400);
    EXPECT_TRUE(a->merge(std::make_shared<AnimatedText>("1", 180))) << "at D / 2.5";
    advance(1);
    EXPECT_FALSE(a->merge(std::make_shared<AnimatedText>("1", 180))) << "later than D / 2.5";
    // The second constructor arguments, 30 and 180, differ, so the texts stay apart.
    EXPECT_FALSE(std::make_shared<AnimatedText>("1", 30)->merge(std::make_shared<AnimatedText>("1", 180)));
    g_app.optimize(true);
}

TEST_F(WorldObjectsTest, AttachedEffectHidesItsOwnerForItsDuration)
{
    auto creature = std::make_shared<Creature>();
    // The Lua chunks below reach the creature through this global, so it has to be set before they
    // run.
    setGlobal("owner", creature);
    recordCallbacks("owner", {});
    ASSERT_NE(g_attachedEffects.registerByThing(1, "spark", 1, ThingCategoryEffect), nullptr);
    // The settings and callbacks go on the copy that getById returns, and that same copy is
    // attached, so the registered effect is left unchanged.
    lua("effect = g_attachedEffects.getById(1) effect:setDuration(1000) effect:setHideOwner(true) "
        "effect.onAttach = function(self, owner) log[#log + 1] = 'attach' end "
        "effect.onDetach = function(self, owner) log[#log + 1] = 'detach' end "
        "owner:attachEffect(effect) return 0");
    EXPECT_TRUE(creature->isOwnerHidden());
    // Hiding the owner takes effect inside attachEffect, while the onAttach script waits for the
    // next dispatcher run. takeLog() also empties the log, so each check sees just the entries
    // made since the last one.
    EXPECT_EQ(takeLog(), "");
    poll();
    EXPECT_EQ(takeLog(), "attach");
    advance(1000);
    EXPECT_EQ(takeLog(), "detach");
    EXPECT_FALSE(creature->isOwnerHidden());
    EXPECT_TRUE(creature->getAttachedEffects().empty());
}

// One effect attached twice hangs twice; a detach takes its first entry. Clearing the temporary effects keeps
// the permanent ones; a quiet clear calls no script but still shows the owner again.
TEST_F(WorldObjectsTest, AttachedEffectListsDetachInOrderAndClearQuietly)
{
    auto creature = std::make_shared<Creature>();
    setGlobal("owner", creature);
    recordCallbacks("owner", {});
    ASSERT_NE(g_attachedEffects.registerByThing(1, "spark", 1, ThingCategoryEffect), nullptr);
    // Two copies with different jobs: a hides its owner and is temporary, b is permanent and does
    // not hide. Each logs its own letter on detach.
    lua("a, b = g_attachedEffects.getById(1), g_attachedEffects.getById(1) a:setHideOwner(true) b:setPermanent(true) "
        "a.onDetach = function() log[#log + 1] = 'a' end b.onDetach = function() log[#log + 1] = 'b' end "
        "owner:attachEffect(a) owner:attachEffect(b) owner:attachEffect(a) return 0");
    // Spells the list in order, telling the two effects apart by their permanent flag.
    const auto order = [&] {
        std::string names;
        for (const auto& effect : creature->getAttachedEffects())
            names += effect->isPermanent() ? 'b' : 'a';
        return names;
    };
    ASSERT_EQ(order(), "aba");
    // Of the list a, b, a the first entry goes, leaving b, a. The detach callback runs within the
    // call, so its letter is logged without a poll.
    EXPECT_EQ(lua("return tostring(owner:detachEffect(a))"), "true");
    EXPECT_EQ(order(), "ba");
    EXPECT_TRUE(creature->isOwnerHidden()) << "the second entry still hides it";
    EXPECT_EQ(takeLog(), "a");

    // Takes out the second a and so the last entry hiding the owner, which is shown again. This
    // clear does call onDetach.
    creature->clearTemporaryAttachedEffects();
    EXPECT_EQ(order(), "b");
    EXPECT_FALSE(creature->isOwnerHidden());
    EXPECT_EQ(takeLog(), "a");
    // Nothing is left to detach, which the call reports as false.
    EXPECT_EQ(lua("return tostring(owner:detachEffect(a))"), "false");

    lua("owner:attachEffect(a) return 0");
    ASSERT_TRUE(creature->isOwnerHidden());
    // True asks for the quiet clear: it removes the permanent b as well and logs nothing, yet has
    // to undo the hiding that a brought back.
    creature->clearAttachedEffects(true);
    EXPECT_TRUE(creature->getAttachedEffects().empty());
    EXPECT_FALSE(creature->isOwnerHidden());
    EXPECT_EQ(takeLog(), "");
}

// Particle effects hang by name: a detach takes the first of a name; an update keeps the named ones that
// hang already, drops the others and attaches the names left over.
TEST_F(WorldObjectsTest, ParticleEffectsHangByName)
{
    std::string effects = "Particle\n  name: dot\n";
    // Three effects share the one particle type and differ in name alone, since the name is what
    // attaching and detaching go by.
    for (const char* name : { "a", "b", "c" })
        effects += std::string("\nEffect\n  name: ") + name + "\n  System\n    Emitter\n      particle-type: dot\n";
    write("fx.qvps", effects);
    ASSERT_TRUE(g_particles.importParticle("/fx"));
    // Joins the names in list order, so that one comparison covers both content and order.
    const auto names = [](const ItemPtr& owner) {
        std::string out;
        for (const auto& effect : owner->getAttachedParticles())
            out += effect->getEffectType()->getName();
        return out;
    };
    const auto item = Item::create(kind::Common);
    for (const char* name : { "a", "b", "a" })
        item->attachParticleEffect(name);
    EXPECT_FALSE(item->detachParticleEffectByName("d"));
    EXPECT_TRUE(item->detachParticleEffectByName("a"));
    EXPECT_EQ(names(item), "ba");

    // The list is both input and output. With b and a attached, b stays, a is dropped and c is
    // attached; b is struck from the caller's list, which ends up holding the newly attached c.
    std::vector<std::string> wanted{ "b", "c" };
    item->updateAndAttachParticlesEffects(wanted);
    EXPECT_EQ(names(item), "bc");
    EXPECT_EQ(wanted, std::vector<std::string>{ "c" });
    // Ends the global particle manager so that the types imported here do not outlast the test.
    g_particles.terminate();
}

// Speeds and opacities are kept as whole percents; a direction beyond 6 is kept as 7; an addon set holds
// when every one of its bits is set; a reset drops the addons but keeps the colours.
TEST_F(WorldObjectsTest, EffectAndPaperdollSettersKeepTheirUnits)
{
    const auto effect = std::make_shared<AttachedEffect>();
    // 1.5 is kept as 150 percent and comes back exactly; 0.333 is cut to 33 percent and comes back
    // as 0.33.
    effect->setSpeed(1.5f);
    effect->setOpacity(0.333f);
    EXPECT_FLOAT_EQ(effect->getSpeed(), 1.5f);
    EXPECT_FLOAT_EQ(effect->getOpacity(), 0.33f);
    effect->setDirection(6);
    EXPECT_EQ(effect->getDirection(), 6);
    effect->setDirection(8);
    EXPECT_EQ(effect->getDirection(), 7);

    const auto doll = std::make_shared<Paperdoll>();
    // 3 is the bits 1 and 2 together. Asking for 5, bits 4 and 1, fails because bit 4 is missing
    // although bit 1 is there.
    doll->setAddons(3);
    EXPECT_TRUE(doll->hasAddon(1));
    EXPECT_TRUE(doll->hasAddon(3));
    EXPECT_FALSE(doll->hasAddon(4));
    EXPECT_FALSE(doll->hasAddon(5)) << "one of two bits";
    // Clears bit 1 alone, so the set 3 becomes 2.
    doll->removeAddon(1);
    EXPECT_FALSE(doll->hasAddon(1));
    EXPECT_TRUE(doll->hasAddon(2));
    doll->setColor(7);
    doll->setOnlyAddon(true);
    doll->reset();
    EXPECT_FALSE(doll->hasAddon(2));
    EXPECT_FALSE(doll->isOnlyAddon());
    EXPECT_EQ(doll->getBodyColor(), 7);
}

// The attached effect registry hands out a new copy on each lookup, while the paperdoll registry
// hands out one shared object. Fields that a script adds to an object belong to that object and
// are not carried over to a clone.
TEST_F(WorldObjectsTest, RegistriesCopyOrShareTheirPrototypesAndClonesHaveNoFieldTable)
{
    EXPECT_EQ(lua("local proto = g_attachedEffects.registerByThing(2, 'glow', 1, 2) proto.custom = 'x' "
                  "local a, b = g_attachedEffects.getById(2), g_attachedEffects.getById(2) "
                  "return tostring(a ~= b) .. ' ' .. tostring(a.custom)"),
              "true nil");
    // A taken id is refused with nil and a log entry; the first registration is not replaced.
    EXPECT_EQ(lua("return tostring(g_attachedEffects.registerByThing(2, 'glow', 1, 2))"), "nil");
    EXPECT_TRUE(logged("AttachedEffectManager::registerByThing(2, glow): has already been registered."));

    EXPECT_EQ(lua("local doll = g_paperdolls.register(5, 1) doll.custom = 'y' "
                  "local same = g_paperdolls.getById(5) == g_paperdolls.getById(5) "
                  "return tostring(same) .. ' ' .. tostring(doll:clone().custom)"),
              "true nil");
    // The paperdoll id 5 is what clashes here; the differing thing id 100 does not make it a new
    // entry.
    EXPECT_EQ(lua("return tostring(g_paperdolls.register(5, 100))"), "nil");
    EXPECT_TRUE(logged("PaperdollManager::register(5, 100): has already been registered."));
    // set() stores the pair unchecked. The bad thing id 900 comes to light at the lookup, which
    // logs it and returns null.
    g_paperdolls.set(6, 900);
    EXPECT_EQ(g_paperdolls.getById(6), nullptr);
    EXPECT_TRUE(logged("PaperdollManager::getById(6): invalid thing with id 900."));

    EXPECT_EQ(lua("local item = Item.create(104) item.custom = 1 return tostring(item:clone().custom)"), "nil");
}

// Registry lookups that fail answer nothing and say why; a copy starts its own clock.
TEST_F(WorldObjectsTest, AttachedEffectLookupsRefuseBadIdsAndCopiesStartAfresh)
{
    EXPECT_EQ(g_attachedEffects.getById(77), nullptr);
    EXPECT_TRUE(logged("AttachedEffectManager::getById(77): not found."));
    ASSERT_NE(g_attachedEffects.registerByThing(3, "far", 999, ThingCategoryEffect), nullptr) << "not checked yet";
    EXPECT_EQ(g_attachedEffects.getById(3), nullptr);
    EXPECT_TRUE(logged("AttachedEffectManager::getById(3): invalid thing with id 999."));
    // The image does not exist either, but the taken id is checked first and is the fault
    // reported. With the free id 4 below, the missing texture is reported instead.
    EXPECT_EQ(g_attachedEffects.registerByImage(3, "pic", "/images/none", true), nullptr);
    EXPECT_TRUE(logged("AttachedEffectManager::registerByImage(3, pic): has already been registered."));
    EXPECT_EQ(g_attachedEffects.registerByImage(4, "pic", "/images/none", true), nullptr);
    EXPECT_TRUE(logged("AttachedEffectManager::registerByImage(4, pic): Texture(/images/none) not found."));
    // A failed registration leaves no entry behind.
    EXPECT_EQ(g_attachedEffects.getById(4), nullptr);

    // Each pair is wrong in one way: id 0, id 34 just past the last loaded effect 33, and category
    // 4 with an otherwise good id.
    for (const auto& [id, category] : { std::pair{ 0, 2 }, std::pair{ 34, 2 }, std::pair{ 1, 4 } }) {
        EXPECT_EQ(AttachedEffect::create(static_cast<uint16_t>(id), static_cast<ThingCategory>(category)), nullptr) << id;
    }
    EXPECT_TRUE(logged("AttachedEffectManager::getInstance(0, 2): invalid thing with id or category."));
    EXPECT_NE(AttachedEffect::create(33, ThingCategoryEffect), nullptr);

    // Effect 1 has 10 phases of 75 ms at full speed; the prototype's clock has run long past them.
    ASSERT_NE(g_attachedEffects.registerByThing(1, "spark", 1, ThingCategoryEffect), nullptr);
    // Runs the clock on between registering and copying, so a copy that took over its prototype's
    // start time would not begin at phase 0.
    advance(5000);
    const auto effect = g_attachedEffects.getById(1);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getCurrentAnimationPhase(), 0);
    advance(74);
    EXPECT_EQ(effect->getCurrentAnimationPhase(), 0);
    advance(1);
    EXPECT_EQ(effect->getCurrentAnimationPhase(), 1);
    // 74 + 1 + 600 = 675 ms, which is 9 phases of 75. Reading the last phase restarts the cycle,
    // so a second read at the same instant gives 0: the getter changes state, and the number of
    // reads matters.
    advance(600);
    EXPECT_EQ(effect->getCurrentAnimationPhase(), 9) << "the last phase starts the cycle again";
    EXPECT_EQ(effect->getCurrentAnimationPhase(), 0);
    effect->setSpeed(2.f);
    // Counts from the restart made by the read above. 75 / 2 is 37.5, cut to 37 ms a phase.
    advance(37);
    EXPECT_EQ(effect->getCurrentAnimationPhase(), 1) << "37 ms per phase at double speed";

    // One square east and two north, at 32 pixels a square.
    effect->move(Position(100, 100, 7), Position(101, 98, 7));
    EXPECT_EQ(effect->getMoveOffset(), Point(32, -64));
    // Sets direction 2 alone; its neighbours 1 and 3 are read to show that they did not change.
    effect->setOnTopByDir(2, true);
    EXPECT_TRUE(effect->getDirControl(2).onTop);
    EXPECT_FALSE(effect->getDirControl(1).onTop);
    EXPECT_FALSE(effect->getDirControl(3).onTop);
}

// Unmounted and mounted records are set apart; a reset puts every record back on top without offset.
TEST_F(WorldObjectsTest, PaperdollRecordsColoursAndLookups)
{
    const auto doll = std::make_shared<Paperdoll>();
    // The eight records split in two halves: 0 to 3 for the unmounted directions and 4 to 7 for
    // the mounted ones. Record 3, the last unmounted one, must not pick up the mount offset.
    doll->setMountOffset(5, 6);
    EXPECT_EQ(doll->getDirControl(3).offset, Point(0, 0));
    doll->setOffset(3, 4);
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ(doll->getDirControl(index).offset, index < 4 ? Point(3, 4) : Point(5, 6)) << index;
    // Takes every record off the top first, so that the reset has something to restore.
    doll->setOnTop(false);
    doll->reset();
    for (int index = 0; index < 8; ++index) {
        EXPECT_TRUE(doll->getDirControl(index).onTop) << index;
        EXPECT_EQ(doll->getDirControl(index).offset, Point(0, 0)) << index;
    }

    Outfit outfit;
    // Four different values, so that two swapped body parts would show.
    outfit.setHead(1);
    outfit.setBody(2);
    outfit.setLegs(3);
    outfit.setFeet(4);
    doll->setColorByOutfit(outfit);
    EXPECT_EQ(std::vector<int>({ doll->getHeadColor(), doll->getBodyColor(), doll->getLegsColor(), doll->getFeetColor() }),
              std::vector<int>({ 1, 2, 3, 4 }));

    EXPECT_EQ(g_paperdolls.getById(9), nullptr);
    EXPECT_TRUE(logged("PaperdollManager::getById(9): not found."));
    // Paperdoll id 7 is tied to thing 2, two different numbers, so a lookup that mixed them up
    // would not find the 8 phases expected below.
    g_paperdolls.set(7, 2);
    const auto worn = g_paperdolls.getById(7);
    // Both pointers are asserted before use, so a failed lookup ends this test instead of crashing
    // the whole run.
    ASSERT_NE(worn, nullptr);
    ASSERT_NE(worn->getThingType(), nullptr);
    EXPECT_EQ(worn->getThingType()->getAnimationPhases(), 8) << "creature type 2";
}

} // namespace
