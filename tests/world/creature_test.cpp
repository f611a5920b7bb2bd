#include <gtest/gtest.h>

#include "assets/thingtype.h"
#include "map/tile.h"
#include "session/gamefeatures.h"
#include "session/localplayer.h"
#include "support/worldfixture.h"
#include "world/creature.h"
#include "world/item.h"
#include "world/paperdoll.h"

using namespace testsupport;

namespace {

class CreatureTest : public WorldTest
{
protected:
    const Position Here{ 100, 100, 7 };

    void SetUp() override
    {
        WorldTest::SetUp();
        g_map.setCentralPosition(Here);
        for (int x = 97; x <= 103; ++x)
            for (int y = 97; y <= 103; ++y)
                g_map.addThing(Item::create(kind::Ground), Position(x, y, 7));
    }
    // A creature placed at Here with speed 200, known to Lua as `c`.
    CreaturePtr placed(uint16_t outfitId = 1)
    {
        auto c = std::make_shared<Creature>();
        c->setId(42);
        Outfit outfit;
        outfit.setId(outfitId);
        c->setOutfit(outfit, false);
        c->setSpeed(200);
        g_map.addThing(c, Here);
        setGlobal("c", c);
        recordCallbacks("c", { "onWalk", "onAppear", "onDisappear", "onPositionChange" });
        takeLog();
        return c;
    }
    static void move(const CreaturePtr& c, const Position& to)
    {
        c->allowAppearWalk();
        g_map.removeThing(c);
        g_map.addThing(c, to);
    }
    // Moves the clock on one millisecond at a time, as the frames of a running client do.
    void run(int millis)
    {
        for (int i = 0; i < millis; ++i)
            advance(1);
    }
    void useSetup(std::string_view creatureNode, std::string_view playerNode)
    {
        write("data/setup.vova", fmt::format("game\n  creature\n{}  player\n{}", creatureNode, playerNode));
        g_gameConfig.init();
    }
};

TEST_F(CreatureTest, MovesReportWalkOrDisappearAndAppear)
{
    const auto c = placed();
    move(c, Position(101, 100, 7));
    EXPECT_EQ(takeLog(), "onPositionChange 101,100,7 100,100,7; onWalk 100,100,7 101,100,7");
    EXPECT_TRUE(c->isWalking());

    advance(1000);
    move(c, Position(103, 100, 7));
    EXPECT_EQ(takeLog(), "onPositionChange 103,100,7 101,100,7; onDisappear; onAppear");
    EXPECT_FALSE(c->isWalking());

    // Removed without being placed again: "onDisappear" at the next poll, position invalid.
    g_map.removeThing(c);
    EXPECT_EQ(takeLog(), "");
    poll();
    EXPECT_EQ(takeLog(), "onDisappear; onPositionChange");
    EXPECT_FALSE(c->getPosition().isValid());
    EXPECT_TRUE(c->isRemoved());
}

TEST_F(CreatureTest, StepDurationFollowsSpeedGroundAndBeat)
{
    const auto c = placed();
    EXPECT_EQ(c->getStepDuration(true, Zel::East), 750);
    EXPECT_EQ(c->getStepDuration(false, Zel::East), 750);
    move(c, Position(101, 101, 7));
    EXPECT_EQ(c->getStepDuration(), 2250) << "diagonal step";
    EXPECT_EQ(c->getWalkTick(), 16);

    auto fast = std::make_shared<Creature>();
    fast->setSpeed(220);
    g_map.addThing(fast, Position(97, 97, 7));
    EXPECT_EQ(fast->getStepDuration(true, Zel::East), 700) << "681 rounded up to the beat";
    auto still = std::make_shared<Creature>();
    g_map.addThing(still, Position(97, 98, 7));
    EXPECT_EQ(still->getStepDuration(true, Zel::East), 0) << "speed 0";
}

// Older clients: no rounding to the beat before 860, a diagonal factor of 2 up to 810; players and other
// creatures take the diagonal factor of their own setup node.
TEST_F(CreatureTest, StepDurationFollowsTheClientVersionAndTheSetup)
{
    useSetup("    force-new-walking-formula: false\n    diagonal-walk-speed: 2.5\n", "    diagonal-walk-speed: 1.5\n");
    struct Case
    {
        uint16_t version;
        bool player;
        uint16_t straight;
        uint16_t diagonal;
    };
    // Speed 220 on ground 150: 681 ms, 700 on the beat of 50.
    const Case cases[] = {
        { 810, false, 681, 1362 }, { 811, false, 681, 1702 }, { 859, false, 681, 1702 },
        { 860, false, 700, 1750 }, { 860, true, 700, 1050 },
    };
    for (const auto& c : cases) {
        useVersion(c.version);
        CreaturePtr walker = c.player ? std::make_shared<Player>() : std::make_shared<Creature>();
        walker->setSpeed(220);
        g_map.addThing(walker, Here);
        move(walker, Position(101, 101, 7));
        EXPECT_EQ(walker->getStepDuration(true), c.straight) << c.version << (c.player ? " player" : "");
        EXPECT_EQ(walker->getStepDuration(), c.diagonal) << c.version << (c.player ? " player" : "");
        g_map.removeThing(walker);
        advance(5000);
    }
    useSetup("    force-new-walking-formula: true\n    diagonal-walk-speed: 3.0\n", "    diagonal-walk-speed: 3.0\n");

    // A step onto a square without a tile counts ground speed 150.
    const auto c = placed();
    g_map.removeThing(c);
    g_map.addThing(c, Position(103, 100, 7));
    EXPECT_EQ(c->getStepDuration(true, Zel::East), 750);
}

// A step slower than 65,535 ms lasts 65,535 ms, straight or diagonal, instead of wrapping.
TEST_F(CreatureTest, VerySlowStepsSaturateAtTheLongestDuration)
{
    auto crawler = std::make_shared<Creature>();
    crawler->setSpeed(1);
    g_map.addThing(crawler, Position(97, 97, 7));
    EXPECT_EQ(crawler->getStepDuration(true, Zel::East), 65535) << "150,000 ms";

    auto slow = std::make_shared<Creature>();
    slow->setSpeed(5);
    g_map.addThing(slow, Position(97, 99, 7));
    move(slow, Position(98, 100, 7));
    EXPECT_EQ(slow->getStepDuration(true), 30000);
    EXPECT_EQ(slow->getStepDuration(), 65535) << "diagonal 90,000 ms";
}

// The queued walk tasks hold the creature: one that nothing else holds still ends its step, and
// it is freed once its walk is over or it left the map.
TEST_F(CreatureTest, WalkTasksHoldTheCreatureUntilTheWalkIsOver)
{
    auto walker = std::make_shared<Creature>();
    walker->setSpeed(200);
    walker->walk(Here, Position(101, 100, 7));
    std::weak_ptr<Creature> weak = walker;
    walker.reset();
    advance(400);
    ASSERT_FALSE(weak.expired()) << "dropped in the middle of its step";
    EXPECT_TRUE(weak.lock()->isWalking());
    advance(400);
    ASSERT_FALSE(weak.expired());
    EXPECT_FALSE(weak.lock()->isWalking()) << "the step of 750 ms ended";
    advance(100);
    EXPECT_TRUE(weak.expired()) << "held after its walk ended";

    auto removed = std::make_shared<Creature>();
    removed->setSpeed(200);
    g_map.addThing(removed, Here);
    move(removed, Position(101, 100, 7));
    ASSERT_TRUE(removed->isWalking());
    weak = removed;
    g_map.removeThing(removed);
    removed.reset();
    advance(100); // the disappearance ends the walk
    advance(100); // and the feet stop one beat later
    EXPECT_TRUE(weak.expired()) << "held after it left the map";
}

// A local player that the camera follows steps 10 ms slower per step it predicted ahead of the server,
// at least 10 ms; nobody else does.
TEST_F(CreatureTest, AFollowedLocalPlayerStepsSlowerPerPredictedStep)
{
    auto player = std::make_shared<LocalPlayer>();
    player->setId(7);
    player->setSpeed(200);
    g_map.addThing(player, Here);
    EXPECT_EQ(player->getStepDuration(true, Zel::East), 750) << "not followed";
    player->setCameraFollowing(true);
    EXPECT_EQ(player->getStepDuration(true, Zel::East), 760) << "no step predicted counts as one";
    player->preWalk(Zel::East);
    player->preWalk(Zel::East);
    EXPECT_EQ(player->getStepDuration(true, Zel::East), 770);
    EXPECT_EQ(player->getStepDuration(false, Zel::East), 770) << "the straight step of the last direction, lengthened";

    const auto other = placed();
    other->setCameraFollowing(true);
    EXPECT_EQ(other->getStepDuration(true, Zel::East), 750) << "another creature followed by the camera";
}

TEST_F(CreatureTest, WalkOffsetsShrinkToZeroAndTheStepEnds)
{
    const auto c = placed();
    move(c, Position(101, 100, 7));
    advance(563); // three quarters of 750 ms
    EXPECT_EQ(c->getWalkedPixels(), 24);
    EXPECT_EQ(c->getWalkOffset(), Point(-8, 0));
    c->turn(Zel::West);
    EXPECT_EQ(c->getDirection(), Zel::East) << "a turn waits for the end of the step";
    advance(200);
    EXPECT_FALSE(c->isWalking());
    EXPECT_EQ(c->getWalkOffset(), Point(0, 0));
    EXPECT_EQ(c->getDirection(), Zel::West);

    // Pixels run on the straight duration, also on a diagonal step.
    move(c, Position(100, 101, 7)); // south-west
    advance(563);
    EXPECT_EQ(c->getWalkOffset(), Point(8, -8));
    advance(800);
    move(c, Position(101, 100, 7)); // north-east
    advance(563);
    EXPECT_EQ(c->getWalkOffset(), Point(-8, 8));
    advance(800);

    // Slowed down in mid-step, a creature does not slide back: its walked pixels never shrink.
    move(c, Position(102, 100, 7));
    advance(384); // 16 pixels of 32 at the update of 384 ms
    ASSERT_EQ(c->getWalkedPixels(), 16);
    c->setSpeed(100); // 1500 ms a step: 8 pixels at this time
    advance(16);
    EXPECT_EQ(c->getWalkedPixels(), 16);
}

// The feet cycle through the walking phases, back to the first walking phase after the last, and stop one
// beat after the step ends.
TEST_F(CreatureTest, FeetCycleThroughTheWalkingPhases)
{
    // Three phases without game feature 59: phase 0 stands, 1 and 2 walk, each for at most 205 ms.
    const auto c = placed();
    move(c, Position(101, 100, 7));
    run(200);
    EXPECT_EQ(c->getWalkAnimationPhase(), 0);
    run(60); // 260
    EXPECT_EQ(c->getWalkAnimationPhase(), 1);
    run(210); // 470
    EXPECT_EQ(c->getWalkAnimationPhase(), 2);
    run(210); // 680
    EXPECT_EQ(c->getWalkAnimationPhase(), 1) << "after the last walking phase comes the first, not the standing one";
    run(80); // 760: the step of 750 ms ended
    EXPECT_FALSE(c->isWalking());
    EXPECT_EQ(c->getWalkAnimationPhase(), 1) << "the feet stop one beat later";
    run(50);
    EXPECT_EQ(c->getWalkAnimationPhase(), 0);

    // Eight phases with feature 59: all walk, each for at most 80 ms.
    g_game.enableFeature(Zel::GameAnimatorPhases);
    const auto eight = placed(2);
    move(eight, Position(101, 100, 7));
    run(70);
    EXPECT_EQ(eight->getWalkAnimationPhase(), 0);
    run(30); // 100
    EXPECT_EQ(eight->getWalkAnimationPhase(), 1);
    move(eight, Position(102, 100, 7));
    run(1000);
    EXPECT_EQ(eight->getWalkAnimationPhase(), 0);

    // A fast step (100 ms): 100 / 5 = 20 ms per phase, raised to the least of 30 ms.
    eight->setSpeed(2000);
    move(eight, Position(103, 100, 7));
    // The feet stood long enough: the first update moves them.
    EXPECT_EQ(eight->getWalkAnimationPhase(), 1);
    run(28);
    EXPECT_EQ(eight->getWalkAnimationPhase(), 1);
    run(12); // 40
    EXPECT_EQ(eight->getWalkAnimationPhase(), 2);
    g_game.disableFeature(Zel::GameAnimatorPhases);
}

// Standing still with walking feet: the feet are updated every 16 ms at most, each phase lasting 205 ms.
TEST_F(CreatureTest, StaticWalkingMovesTheFeetInPlace)
{
    const auto c = placed();
    c->setStaticWalking(1000);
    run(200);
    EXPECT_EQ(c->getWalkAnimationPhase(), 0);
    run(12); // 212
    EXPECT_EQ(c->getWalkAnimationPhase(), 1);
    c->setStaticWalking(0);
    EXPECT_EQ(c->getWalkAnimationPhase(), 0);
    run(300);
    EXPECT_EQ(c->getWalkAnimationPhase(), 0);
}

// An outfit with an idle animation draws its walking phases after the idle ones.
TEST_F(CreatureTest, WalkingPhasesAreDrawnAfterTheIdlePhases)
{
    using namespace assets;
    g_game.enableFeature(Zel::GameOutfitFrameGroups);
    g_game.enableFeature(Zel::GameAnimatorPhases);
    DatFile file;
    file.things[ThingCategoryItem].push_back(DatThing{ Bytes().u8(0).u16(150) });
    const DatFrameGroup idle{ .type = FrameGroupIdle, .patternX = 4, .phases = 2 };
    const DatFrameGroup moving{ .type = FrameGroupMoving, .patternX = 4, .phases = 3 };
    file.things[ThingCategoryCreature].push_back(DatThing{ "", true, { idle, moving } });
    write("things/types.dat", buildDat(file, { .frameGroups = true, .animations = true }));
    ASSERT_TRUE(g_things.loadDat("/things/types"));
    ASSERT_NE(g_things.getThingType(1, ThingCategoryCreature)->getIdleAnimator(), nullptr);

    const auto c = placed();
    move(c, Position(101, 100, 7));
    for (int i = 0; i < 300 && c->getWalkAnimationPhase() == 0; ++i)
        run(1);
    ASSERT_EQ(c->getWalkAnimationPhase(), 1);
    EXPECT_EQ(c->getCurrentAnimationPhase(), 2) << "idle frames 0 and 1, then the first walking frame";
    g_game.disableFeature(Zel::GameAnimatorPhases);
    g_game.disableFeature(Zel::GameOutfitFrameGroups);
}

// A stepping creature is listed on the tile it is drawn over: the square it left for its first pixel,
// then its own; a step to the south-east keeps the square it left for half the step.
TEST_F(CreatureTest, WalkingTileFollowsTheDrawnSquare)
{
    const auto c = placed();
    const Position east(101, 100, 7), southEast(102, 101, 7);
    const auto walkers = [](const Position& p) { return g_map.getTile(p)->getWalkingCreatures().size(); };
    move(c, east);
    EXPECT_EQ(c->getWalkingTile(), g_map.getTile(Here));
    EXPECT_EQ(walkers(Here), 1u);
    run(40); // one pixel at the update of 32 ms
    EXPECT_EQ(c->getWalkingTile(), g_map.getTile(east));
    EXPECT_EQ(walkers(Here), 0u);
    EXPECT_EQ(walkers(east), 1u);
    run(800);
    EXPECT_EQ(c->getWalkingTile(), nullptr);
    EXPECT_EQ(walkers(east), 0u);

    move(c, southEast);
    run(240); // 10 pixels
    EXPECT_EQ(c->getWalkedPixels(), 10);
    EXPECT_EQ(c->getWalkingTile(), g_map.getTile(east));
    run(170); // 17 pixels
    EXPECT_EQ(c->getWalkingTile(), g_map.getTile(southEast));
}

// With game feature 115 a creature stepping up onto a table rises with the step; without it, it stands
// at the height of the square it is drawn over.
TEST_F(CreatureTest, StepsOntoHigherSquaresRiseWithTheStep)
{
    const Position table(101, 100, 7);
    g_map.addThing(Item::create(kind::Table), table);
    const auto c = placed();
    EXPECT_EQ(c->getDrawElevation(), 0);
    move(c, table);
    run(375); // half the step
    EXPECT_EQ(c->getDrawElevation(), 8);
    move(c, Here);
    run(800);
    g_game.enableFeature(Zel::GameSmoothStepElevation);
    move(c, table);
    run(375);
    EXPECT_EQ(c->getDrawElevation(), 4);
    run(400);
    EXPECT_EQ(c->getDrawElevation(), 8);
    g_game.disableFeature(Zel::GameSmoothStepElevation);
}

TEST_F(CreatureTest, JumpLiftsAndLands)
{
    const auto c = placed();
    c->jump(30, 600);
    EXPECT_EQ(c->getJumpOffset(), PointF(0, 0));
    for (int i = 0; i < 30; ++i)
        advance(10);
    EXPECT_FLOAT_EQ(c->getJumpOffset().y, 30.0f);
    for (int i = 0; i < 31; ++i)
        advance(10);
    EXPECT_EQ(c->getJumpOffset(), PointF(0, 0));
}

TEST_F(CreatureTest, HealthSpeedFormulaAndPaperdollOrder)
{
    const auto c = placed();
    recordCallbacks("c", { "onHealthPercentChange", "onDeath" });
    c->setHealthPercent(100);
    EXPECT_EQ(c->getInformationColor(), Color(0, 188, 0));
    c->setHealthPercent(0);
    c->setHealthPercent(0);
    EXPECT_EQ(takeLog(), "onHealthPercentChange 100 101; onHealthPercentChange 0 100; onDeath");
    // A dead creature is hidden up to client version 1272.
    for (const auto& [version, hidden] : { std::pair{ 1272, true }, std::pair{ 1273, false } }) {
        useVersion(static_cast<uint16_t>(version));
        EXPECT_EQ(c->isHidden(), hidden) << version;
    }
    useVersion(860);
    for (const auto& [percent, color] : { std::pair{ 93, Color(0, 188, 0) }, std::pair{ 92, Color(80, 161, 80) },
                                          std::pair{ 8, Color(145, 15, 15) }, std::pair{ 3, Color(133, 12, 12) } }) {
        c->setHealthPercent(static_cast<uint8_t>(percent));
        EXPECT_EQ(c->getInformationColor(), color) << percent;
    }

    // Timed-square colours are palette indexes; 0 counts as 1, 216 is beyond the palette.
    for (const auto& [index, color] : { std::pair{ 0, Color(0, 0, 51) }, std::pair{ 1, Color(0, 0, 51) }, std::pair{ 215, Color(255, 255, 255) },
                                        std::pair{ 216, Color::alpha } }) {
        c->addTimedSquare(static_cast<uint8_t>(index));
        EXPECT_EQ(c->getTimedSquareColor(), color) << index;
    }

    g_game.enableFeature(Zel::GameSpeedFormula);
    Creature::speedA = 2;
    Creature::speedB = 1;
    Creature::speedC = 3;
    c->setSpeed(10);
    EXPECT_EQ(c->getFormulaSpeed(), 8);
    Creature::speedA = Creature::speedB = Creature::speedC = 0;

    const auto a = g_paperdolls.set(1, 1);
    a->setPriority(2);
    const auto b = g_paperdolls.set(2, 1);
    b->setPriority(1);
    const auto d = g_paperdolls.set(3, 1);
    d->setPriority(2);
    for (const auto& doll : { a, b, d })
        c->attachPaperdoll(doll->clone());
    std::string order;
    for (const auto& doll : c->getPaperdolls())
        order += std::to_string(doll->getId());
    EXPECT_EQ(order, "213");
    EXPECT_TRUE(c->detachPaperdollByPriority(2));
    EXPECT_EQ(c->getPaperdolls().size(), 1u);
}

// An outfit with an aux id is an item outfit; an outfit whose type does not exist leaves the old one in place.
TEST_F(CreatureTest, OutfitCategoryFollowsTheAuxIdAndUnknownTypesAreRefused)
{
    const auto c = placed(2);
    recordCallbacks("c", { "onOutfitChange" });
    Outfit item;
    item.setAuxId(kind::Torch);
    c->setOutfit(item);
    EXPECT_EQ(c->getOutfit().getCategory(), ThingCategoryItem);
    EXPECT_EQ(c->getThingType()->getAnimationPhases(), 3) << "drawn with the torch";
    takeLog();

    Outfit unknown;
    unknown.setId(500);
    c->setOutfit(unknown);
    EXPECT_EQ(c->getOutfit().getCategory(), ThingCategoryItem);
    EXPECT_EQ(c->getOutfit().getAuxId(), kind::Torch);
    EXPECT_EQ(takeLog(), "");

    Outfit creature;
    creature.setId(2);
    c->setOutfit(creature);
    EXPECT_EQ(c->getOutfit().getCategory(), ThingCategoryCreature);
}

} // namespace
