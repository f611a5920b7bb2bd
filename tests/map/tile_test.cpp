#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/graphicalapplication.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "map/uimap.h"
#include "session/client.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "support/worldfixture.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/item.h"

using namespace testsupport;

namespace {

class TileTest : public WorldTest
{
protected:
    const Position Here{ 100, 100, 7 };

    static ItemPtr item(uint16_t id) { return Item::create(id); }
    static CreaturePtr creature(uint32_t id)
    {
        auto c = std::make_shared<Creature>();
        c->setId(id);
        Outfit outfit;
        outfit.setId(1);
        c->setOutfit(outfit, false);
        return c;
    }
    TilePtr tile() { return g_map.getOrCreateTile(Here); }
    // Stack positions as "id:stackpos" from the bottom.
    static std::string stackOf(const TilePtr& t)
    {
        std::string out;
        for (const auto& thing : t->getThings())
            out += fmt::format("{}{}:{}", out.empty() ? "" : " ", thing->getId(), thing->getStoredStackPos());
        return out;
    }
};

TEST_F(TileTest, StackPlacesThingsByPriorityAndInsertionRule)
{
    const TilePtr t = tile();
    const auto older = item(kind::Common);
    const auto newer = item(kind::Common);
    t->addThing(older, -1);
    t->addThing(item(kind::Ground), -1);
    t->addThing(newer, -1);
    t->addThing(item(kind::Top), -1);
    t->addThing(item(kind::Wall), -1);
    t->addThing(item(kind::Border), 255);
    // Ground, border, bottom, top; the newer common item below the older one.
    EXPECT_EQ(stackOf(t), "100:0 101:1 102:2 103:3 104:4 104:5");
    EXPECT_EQ(t->getThing(4), newer);
    EXPECT_EQ(t->getTopThing(), newer);

    // -2 places a common item after its equals; an explicit index is capped at the size.
    const auto last = item(kind::Boulder);
    t->addThing(last, -2);
    EXPECT_EQ(t->getThingStackPos(last), 6);
    const auto capped = item(kind::Coins);
    t->addThing(capped, 40);
    EXPECT_EQ(t->getThingStackPos(capped), 7);
    EXPECT_EQ(t->getThing(-1), nullptr);
    EXPECT_EQ(t->getThing(t->getThingCount()), nullptr);

    // Removal rewrites the remaining positions and marks the removed thing 255.
    EXPECT_TRUE(t->removeThing(newer));
    EXPECT_FALSE(t->removeThing(newer));
    EXPECT_EQ(newer->getStoredStackPos(), -1);
    EXPECT_EQ(stackOf(t), "100:0 101:1 102:2 103:3 104:4 108:5 105:6");
}

TEST_F(TileTest, CreaturesStackByClientVersion)
{
    for (const int version : { 853, 854 }) {
        SCOPED_TRACE(version);
        useVersion(static_cast<uint16_t>(version));
        const TilePtr t = g_map.createTile(Here);
        t->addThing(item(kind::Ground), -1);
        const auto first = creature(1);
        const auto second = creature(2);
        t->addThing(first, -1);
        t->addThing(item(kind::Common), -1);
        t->addThing(second, -1);
        EXPECT_EQ(t->getThingStackPos(second), version < 854 ? 1 : 2);
        EXPECT_EQ(t->getFirstCreatureIndex(), 1);
        EXPECT_EQ(t->getLastCreatureIndex(), 2);
        EXPECT_TRUE(t->hasCreatures());
        // Spectators are listed from the top of the stack down.
        CreatureList spectators;
        t->appendSpectators(spectators);
        EXPECT_EQ(spectators, version < 854 ? (CreatureList{ first, second }) : (CreatureList{ second, first }));
        t->clean();
        EXPECT_EQ(t->getFirstCreatureIndex(), -1);
    }
}

TEST_F(TileTest, StackLimitRemovesTheThingAtMaxThings)
{
    ASSERT_EQ(g_gameConfig.getTileMaxThings(), 10);
    const TilePtr t = tile();
    for (int i = 0; i < 11; ++i)
        t->addThing(item(kind::Common), -2);
    EXPECT_EQ(t->getThingCount(), 11); // a stack of 10 took one more
    // The ground goes to the bottom; what was at index 9 is then at index 10 and goes.
    const ThingPtr atLimit = t->getThing(9);
    t->addThing(item(kind::Ground), -1);
    EXPECT_EQ(t->getThingCount(), 11);
    EXPECT_EQ(atLimit->getStoredStackPos(), -1);
    EXPECT_EQ(t->getThingStackPos(atLimit), -1);

    // Ten grounds under a common item: a new ground lands at index 10 and is itself the one
    // dropped; it takes no place on the tile and leaves the stack positions as they were.
    const TilePtr grounds = g_map.getOrCreateTile(Here.translated(1, 0));
    for (int i = 0; i < 10; ++i)
        grounds->addThing(item(kind::Ground), -1);
    grounds->addThing(item(kind::Common), -1);
    const auto extra = item(kind::Ground);
    grounds->addThing(extra, -1);
    EXPECT_EQ(grounds->getThingCount(), 11);
    EXPECT_EQ(grounds->getThingStackPos(extra), -1);
    EXPECT_EQ(extra->getStoredStackPos(), -1);
    EXPECT_FALSE(extra->getPosition().isValid());
    EXPECT_EQ(grounds->getThing(10)->getStoredStackPos(), 10);
}

TEST_F(TileTest, ElevationIsCountedAndCappedAcrossAddsAndRemovals)
{
    const TilePtr t = tile();
    t->addThing(item(kind::Ground), -1);
    std::vector<ItemPtr> tables;
    for (int i = 0; i < 4; ++i) {
        tables.push_back(item(kind::Table));
        t->addThing(tables.back(), -1);
        // The flag tells of elevation under the thing just added, not of its own.
        EXPECT_EQ(t->hasFlag(HasElevation), i > 0) << i;
    }
    EXPECT_EQ(t->getElevationCount(), 4);
    EXPECT_EQ(t->getDrawElevation(), 24); // 32 capped at max-elevation
    EXPECT_TRUE(t->hasFlag(HasElevation));
    t->removeThing(tables[0]);
    t->removeThing(tables[1]);
    EXPECT_EQ(t->getElevationCount(), 2);
    EXPECT_EQ(t->getDrawElevation(), 16);

    // A tall elevation is summed wide and capped instead of wrapping in 8 bits.
    t->addThing(item(kind::Tower), -1);
    EXPECT_EQ(t->getDrawElevation(), 24);

    const auto walker = creature(7);
    t->addWalkingCreature(walker);
    t->removeWalkingCreature(walker);
    EXPECT_EQ(t->getElevationCount(), 3);
}

TEST_F(TileTest, FlagWordFollowsTheStack)
{
    const TilePtr t = tile();
    t->addThing(item(kind::Ground), -1);
    t->addThing(item(kind::Wall), -1);
    EXPECT_TRUE(t->hasFlag(HasBottomItem | HookSouth));
    EXPECT_FALSE(t->isWalkable());
    EXPECT_FALSE(t->isPathable());
    EXPECT_FALSE(t->isLookPossible());
    const ThingPtr wall = t->getThing(1);
    t->removeThing(wall);
    EXPECT_EQ(t->getFlags() & (NotWalkable | NotPathable | BlockProjectile | HasBottomItem), 0u);
    EXPECT_TRUE(t->isWalkable());

    const auto big = item(kind::Big);
    t->addThing(big, -1);
    // 2 x 2: tall, wide and both, but not three squares in either direction.
    const uint32_t sizes = HasTallThings | HasWideThings | HasWideAndTallItems | NotSingleDimension | HasTallThings2 | HasWideThings2;
    EXPECT_EQ(t->getFlags() & sizes, HasTallThings | HasWideThings | HasWideAndTallItems | NotSingleDimension);
    t->removeThing(big);
    // 2 x 1: wide only.
    t->addThing(item(kind::Bench), -1);
    EXPECT_EQ(t->getFlags() & sizes, HasWideThings | NotSingleDimension);

    // A creature blocks walking unless passable; the creature test can be skipped.
    const auto c = creature(3);
    t->addThing(c, -1);
    EXPECT_FALSE(t->isWalkable(false));
    EXPECT_TRUE(t->isWalkable(true));
    EXPECT_TRUE(t->hasBlockingCreature());
    c->setPassable(true);
    EXPECT_TRUE(t->isWalkable(false));
}

TEST_F(TileTest, EffectsStayOffTheStackAndThinWhenForced)
{
    const TilePtr t = tile();
    t->addThing(item(kind::Ground), -1);
    auto small = std::make_shared<Effect>();
    small->setId(1);
    t->addThing(small, -1);
    EXPECT_EQ(t->getThingCount(), 1);
    EXPECT_EQ(t->getEffect(1), small);

    g_app.forceEffectOptimization(true);
    auto large = std::make_shared<Effect>();
    large->setId(2); // 2 x 2
    t->addThing(large, -1);
    EXPECT_FALSE(small->canDraw());
    EXPECT_EQ(t->getEffects().size(), 2u);
    EXPECT_EQ(t->getEffects().front(), large) << "an effect that is not a top effect goes in front";

    // clean() empties the stack but keeps the effects.
    t->clean();
    EXPECT_TRUE(t->isEmpty());
    EXPECT_TRUE(t->hasEffects());
    EXPECT_TRUE(t->removeThing(large));
}

TEST_F(TileTest, PickersAnswerTheirThings)
{
    const TilePtr t = tile();
    EXPECT_EQ(t->getTopThing(), nullptr);
    EXPECT_EQ(t->getTopMoveThing(), nullptr);
    const auto ground = item(kind::Ground);
    t->addThing(ground, -1);
    EXPECT_EQ(t->getGround(), ground);
    EXPECT_EQ(t->getTopLookThing(), ground);
    EXPECT_EQ(t->getTopUseThing(), ground);

    const auto puddle = item(kind::Puddle);
    t->addThing(puddle, -1);
    EXPECT_EQ(t->getTopMultiUseThing(), ground); // a splash gives the thing below it
    const auto boulder = item(kind::Boulder);
    t->addThing(boulder, -1);
    EXPECT_EQ(t->getTopMoveThing(), ground); // the boulder is not moveable: the thing just below it
    EXPECT_EQ(t->getTopLookThing(), boulder);
    EXPECT_EQ(t->getTopUseThing(), boulder);

    const auto c = creature(5);
    t->addThing(c, -1);
    EXPECT_EQ(t->getTopCreature(), c);
    EXPECT_EQ(t->getTopMultiUseThing(), c);
    EXPECT_EQ(t->getMinimapColorByte(), 121);
    EXPECT_EQ(t->getGroundSpeed(), 150);
    EXPECT_TRUE(t->isClickable());
    EXPECT_TRUE(t->limitsFloorsView());
}

// What the pickers and questions fall back on when the stack lacks what they look for first.
TEST_F(TileTest, PickersAndQuestionsFallBackOnTheStack)
{
    const TilePtr plain = g_map.getOrCreateTile(Here);
    const auto ground = item(kind::Ground);
    const auto border = item(kind::Border);
    plain->addThing(ground, -1);
    plain->addThing(border, -1);
    EXPECT_EQ(plain->getTopThing(), border) << "no common item: the last thing";
    EXPECT_EQ(plain->getTopLookThing(), ground) << "nothing to look at: the bottom thing";
    EXPECT_EQ(plain->getTopMoveThing(), ground);
    const auto c = creature(4);
    plain->addThing(c, -1);
    EXPECT_EQ(plain->getTopMoveThing(), c) << "no common item: the first creature";

    const TilePtr walled = g_map.getOrCreateTile(Position(101, 100, 7));
    const auto wall = item(kind::Wall);
    walled->addThing(item(kind::Ground), -1);
    walled->addThing(wall, -1);
    EXPECT_EQ(walled->getTopMultiUseThing(), wall) << "the first thing that is neither a ground nor on top";

    const TilePtr bare = g_map.getOrCreateTile(Position(102, 100, 7));
    bare->addThing(item(kind::Common), -1);
    EXPECT_FALSE(bare->isWalkable(true)) << "no ground";
    EXPECT_FALSE(bare->isClickable());
    EXPECT_EQ(bare->getGroundSpeed(), 100);
    EXPECT_EQ(bare->getMinimapColorByte(), 255);
    bare->addThing(item(kind::Wall), -1);
    EXPECT_TRUE(bare->isClickable()) << "an on-bottom thing makes it clickable";

    plain->setTimer(1000, Color::red);
    advance(2500);
    EXPECT_EQ(plain->getTimer(), 0) << "an ended countdown answers 0, not a negative time";
}

// What a module uses on a square with nothing usable in the plain sense (only grounds, borders, walls,
// things on top, creatures and splashes): the topmost thing that is neither a splash nor a creature,
// walls included; the ground when there is no such thing above it.
TEST_F(TileTest, WithNothingPlainlyUsableTheTopmostThingIsUsed)
{
    constexpr int CreatureMark = 0; // stands for a creature in a stack
    struct Case
    {
        std::vector<int> stack; // in the order the server adds them
        int used;
    };
    const Case cases[] = {
        { { kind::Ground, kind::Wall, kind::Top, CreatureMark, kind::Puddle }, kind::Top },
        { { kind::Ground, kind::Border, kind::Wall, CreatureMark, kind::Puddle }, kind::Wall },
        { { kind::Ground, kind::Border, CreatureMark }, kind::Border },
        { { kind::Ground, kind::Puddle, CreatureMark }, kind::Ground },
        { { kind::Ground, kind::Lever, kind::Common }, kind::Lever }, // a thing used by force before all else
    };
    int x = 300;
    for (const Case& c : cases) {
        lua(fmt::format("pos = {{x = {}, y = 300, z = 7}} return 0", ++x));
        for (const int id : c.stack)
            lua(id == CreatureMark ? "local c = Creature.create() c:setId(77) g_map.addThing(c, pos, -1) return 0"
                                   : fmt::format("g_map.addThing(Item.create({}), pos, -1) return 0", id));
        EXPECT_EQ(lua("local used = g_map.getTile(pos):getTopUseThing() return used:isCreature() and 'creature' or used:getId()"),
                  std::to_string(c.used))
            << fmt::format("{}", fmt::join(c.stack, " "));
    }
}

// What a module looks at on a square: things that looking passes over are left out, the ground when
// nothing else is left.
TEST_F(TileTest, LookingPassesOverWhatIgnoresTheLook)
{
    const std::pair<std::vector<uint16_t>, uint16_t> cases[] = {
        { { kind::Ground, kind::Mist }, kind::Ground },
        { { kind::Ground, kind::Common, kind::Mist }, kind::Common },
    };
    int x = 320;
    for (const auto& [stack, looked] : cases) {
        lua(fmt::format("pos = {{x = {}, y = 300, z = 7}} return 0", ++x));
        for (const uint16_t id : stack)
            lua(fmt::format("g_map.addThing(Item.create({}), pos, -1) return 0", id));
        EXPECT_EQ(lua("return g_map.getTile(pos):getTopLookThing():getId()"), std::to_string(looked)) << fmt::format("{}", fmt::join(stack, " "));
    }
}

// Shooting is measured from where the local player will stand once its predicted steps are done: the
// larger of the two axis distances against the range (0 means any range), then the line of sight.
TEST_F(TileTest, CanShootMeasuresRangeAndSightFromThePredictedPosition)
{
    g_map.setCentralPosition(Here);
    for (int x = 96; x <= 106; ++x)
        for (int y = 95; y <= 102; ++y)
            g_map.addThing(item(kind::Ground), Position(x, y, 7));
    const auto target = [](int x, int y) {
        const TilePtr& tile = g_map.getTile(Position(x, y, 7));
        EXPECT_TRUE(tile) << x << "," << y;
        return tile ? tile : g_map.getOrCreateTile(Position(x, y, 7));
    };
    EXPECT_FALSE(target(101, 100)->canShoot(3)) << "no local player";

    const int protocolVersion = g_game.getProtocolVersion();
    g_game.setProtocolVersion(860);
    auto player = std::make_shared<LocalPlayer>();
    player->setId(1);
    g_game.attachSession(nullptr, player);
    g_map.addThing(player, Here);

    struct Case
    {
        int x, y, distance;
        bool canShoot;
    };
    const Case cases[] = {
        { 103, 100, 3, true },  { 103, 100, 2, false }, { 103, 102, 3, true }, { 97, 98, 3, true },
        { 96, 100, 3, false },  { 96, 100, 0, true },   { 96, 100, -1, true }, { 100, 100, 1, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(target(c.x, c.y)->canShoot(c.distance), c.canShoot) << c.x << "," << c.y << " within " << c.distance;

    g_map.addThing(item(kind::Wall), Position(102, 100, 7));
    EXPECT_FALSE(target(103, 100)->canShoot(3)) << "a wall that blocks projectiles on the line";
    EXPECT_TRUE(target(103, 102)->canShoot(3));

    // Two steps north predicted: (100, 98) is the shooter's place.
    player->preWalk(Zel::North);
    player->preWalk(Zel::North);
    EXPECT_TRUE(target(100, 101)->canShoot(3));
    EXPECT_FALSE(target(100, 102)->canShoot(3)) << "four rows from the predicted position";
    EXPECT_TRUE(target(100, 95)->canShoot(3)) << "five rows from the server position, three from the predicted one";

    g_game.resetGameStates();
    g_game.setProtocolVersion(protocolVersion);
}

TEST_F(TileTest, TimerRefusesMoreThanFiveMinutes)
{
    const TilePtr t = tile();
    t->setTimer(300001, Color::red);
    EXPECT_EQ(t->getTimerText(), nullptr);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), "Max tile timer value is 300000 (300s)!");
    t->setTimer(300000, Color::red);
    advance(1000);
    EXPECT_EQ(t->getTimer(), 299000);
    t->setText("sign", Color::white);
    EXPECT_EQ(t->getText(), "sign");
}

// A tile's text or countdown is drawn by the map widget's view among its foreground tiles, which the tile
// joins one server beat after its first text or countdown; a second one changes nothing there, unless clean(),
// which keeps the texts, took the tile out meanwhile.
TEST_F(TileTest, TextsAndCountdownsPutTheTileAmongTheForegroundTiles)
{
    const auto map = std::make_shared<UIMap>();
    g_client.setMapWidget(map);
    const auto foreground = [&] {
        std::string out;
        for (const auto& t : map->getMapView()->getForegroundTiles())
            out += fmt::format("{}{}", out.empty() ? "" : " ", t->getPosition().toString());
        return out;
    };
    const int beat = g_game.getServerBeat();
    const TilePtr sign = tile();
    sign->setText("sign", Color::white);
    advance(beat - 1);
    EXPECT_EQ(foreground(), "") << "a server beat later";
    advance(1);
    EXPECT_EQ(foreground(), "100,100,7");

    const TilePtr countdown = g_map.getOrCreateTile(Here.translated(1, 0));
    countdown->setTimer(5000, Color::red);
    sign->setTimer(5000, Color::red);
    advance(beat);
    EXPECT_EQ(foreground(), "100,100,7 101,100,7") << "once each";

    // Taken out by the script: a further text or countdown on a tile that has one does not bring it back.
    map->clearTiles();
    sign->setText("sign again", Color::white);
    countdown->setTimer(3000, Color::red);
    advance(beat);
    EXPECT_EQ(foreground(), "");
    countdown->setText("soon", Color::white);
    advance(beat);
    EXPECT_EQ(foreground(), "101,100,7") << "the countdown's first text";

    // Taken out by clean(), which keeps the texts: the next text or countdown brings the tile back.
    sign->clean();
    countdown->clean();
    advance(beat);
    EXPECT_EQ(foreground(), "");
    EXPECT_EQ(sign->getText(), "sign again");
    sign->setText("sign", Color::white);
    countdown->setTimer(3000, Color::red);
    advance(beat);
    EXPECT_EQ(foreground(), "100,100,7 101,100,7");

    g_client.setMapWidget(nullptr);
    map->destroy();
}

// The top creature is another creature before the local player, then one passing over the tile; a tile no
// creature is on or over answers none without looking around, even when a neighbour's creature has just
// stepped off it.
TEST_F(TileTest, TheTopCreatureIsAnotherBeforeThePlayerThenOnePassingOver)
{
    const TilePtr t = tile();
    t->addThing(item(kind::Ground), -1);
    const auto player = std::make_shared<LocalPlayer>();
    player->setId(1);
    t->addThing(player, -1);
    const auto other = creature(2);
    t->addThing(other, -1);
    EXPECT_EQ(t->getTopCreature(), other);
    t->removeThing(other);
    EXPECT_EQ(t->getTopCreature(), player);

    const TilePtr passed = g_map.getOrCreateTile(Here.translated(0, 1));
    const auto first = creature(3), last = creature(4);
    passed->addWalkingCreature(first);
    passed->addWalkingCreature(last);
    EXPECT_EQ(passed->getTopCreature(), last);
    passed->removeWalkingCreature(first);
    passed->removeWalkingCreature(last);

    // A creature steps east off the tile west of it (750 ms a step); past half of the step it is drawn on its
    // new square only.
    const Position west = Here.translated(-2, 0), east = Here.translated(-1, 0);
    g_map.addThing(item(kind::Ground), west);
    g_map.addThing(item(kind::Ground), east);
    const auto walker = creature(5);
    walker->setSpeed(200);
    g_map.addThing(walker, west);
    walker->allowAppearWalk();
    g_map.removeThing(walker);
    g_map.addThing(walker, east);
    for (int i = 0; i < 45; ++i)
        advance(10);
    ASSERT_TRUE(walker->isWalking());
    ASSERT_EQ(walker->getLastStepFromPosition(), west);
    ASSERT_LT(walker->getStepProgress(), 0.75f);
    EXPECT_FALSE(g_map.getTile(west)->hasCreatures());
    EXPECT_EQ(g_map.getTile(west)->getTopCreature(true), nullptr);
}

// A tile keeps what it learnt of the floors above, for each first floor asked about: the answer stands after
// the cover has gone, until a completely-covered question that resets the caches; a completely covered tile
// is covered without the map being asked again. A tile that shows a creature is never completely covered.
TEST_F(TileTest, CoverAnswersAreKeptUntilTheCachesAreReset)
{
    const TilePtr t = tile();
    t->addThing(item(kind::Ground), -1);
    const Position above(101, 101, 6);
    g_map.addThing(item(kind::FullGround), above);
    EXPECT_FALSE(t->isCovered(7)) << "its own floor is the first floor";
    EXPECT_TRUE(t->isCovered(0));
    g_map.cleanTile(above);
    EXPECT_TRUE(t->isCovered(0)) << "kept";
    EXPECT_FALSE(t->isCovered(1)) << "each first floor has an answer of its own";

    EXPECT_FALSE(t->isCompletelyCovered(0, true));
    EXPECT_FALSE(t->isCovered(0)) << "asked anew after the reset";

    g_map.addThing(item(kind::FullGround), above);
    EXPECT_FALSE(t->isCovered(0)) << "an answer of false is kept too";
    EXPECT_TRUE(t->isCompletelyCovered(2, false));
    g_map.cleanTile(above);
    EXPECT_TRUE(t->isCompletelyCovered(2, false)) << "kept";
    EXPECT_TRUE(t->isCovered(2)) << "known from the completely-covered answer";

    t->addThing(creature(1), -1);
    EXPECT_FALSE(t->isCompletelyCovered(2, false));
}

// A view standing at (100, 100, 7) with 8 squares to either side and 6 above and below: squares on its
// right column and bottom row, and beyond them, are drawn only for what reaches back into view.
TEST_F(TileTest, SquaresAtTheEdgeOfTheViewRenderOnlyWhatReachesIn)
{
    const Position camera(100, 100, 7);
    const AwareRange range{ .left = 8, .top = 6, .right = 8, .bottom = 6 };
    constexpr uint32_t Things = MapView::DrawThings, Info = MapView::DrawBars | MapView::DrawNames;
    struct Case
    {
        Position position;
        std::vector<uint16_t> items;
        bool creature;
        uint32_t flags, flagsAfter;
        bool rendered;
    };
    const Case cases[] = {
        { { 93, 100, 7 }, { kind::Ground }, false, Things, Things, true },
        { { 92, 100, 7 }, { kind::Ground }, false, Things, 0, false },
        { { 100, 95, 7 }, { kind::Ground }, false, Things, Things, true },
        { { 100, 94, 7 }, { kind::Ground }, false, Things, 0, false },
        { { 107, 100, 7 }, { kind::Ground }, false, Things, Things, true },
        { { 108, 100, 7 }, { kind::Ground }, false, Things, 0, false },
        { { 108, 100, 7 }, { kind::Ground, kind::Bench }, false, Things, Things, true },
        // The elevation counts from the second elevated thing on.
        { { 108, 100, 7 }, { kind::Ground, kind::Table }, false, Things, 0, false },
        { { 108, 100, 7 }, { kind::Ground, kind::Table, kind::Table }, false, Things, Things, true },
        { { 100, 106, 7 }, { kind::Ground }, false, Things, 0, false },
        { { 100, 106, 7 }, { kind::Ground, kind::Bench }, false, Things, 0, false },
        { { 100, 106, 7 }, { kind::Ground, kind::Big }, false, Things, Things, true },
        { { 109, 100, 7 }, { kind::Ground, kind::Big }, false, Things, 0, false },
        { { 100, 107, 7 }, { kind::Ground, kind::Big }, false, Things, 0, false },
        // One floor up a square lies one column left and one row up.
        { { 108, 101, 6 }, { kind::Ground }, false, Things, Things, true },
        { { 109, 101, 6 }, { kind::Ground }, false, Things, 0, false },
        // Outside: the information of a creature still counts, the things do not.
        { { 92, 100, 7 }, { kind::Ground }, false, Things | Info, 0, false },
        { { 92, 100, 7 }, { kind::Ground }, true, Things | Info, Info, true },
        { { 93, 100, 7 }, { kind::Ground }, false, Things | Info, Things | Info, true },
    };
    for (const auto& c : cases) {
        g_map.cleanTile(c.position);
        const TilePtr t = g_map.getOrCreateTile(c.position);
        for (const uint16_t id : c.items)
            t->addThing(item(id), -1);
        if (c.creature)
            t->addThing(creature(7), -1);
        uint32_t flags = c.flags;
        const std::string where = fmt::format("({}, {}, {}) with {}{}", c.position.x, c.position.y, c.position.z, fmt::join(c.items, " "),
                                              c.creature ? " and a creature" : "");
        EXPECT_EQ(t->canRender(flags, camera, range), c.rendered) << where;
        EXPECT_EQ(flags, c.flagsAfter) << where;
        g_map.cleanTile(c.position);
    }
}

TEST_F(TileTest, ScriptsSeeStacksAndCallbacksThroughTheMap)
{
    lua("pos = {x = 200, y = 200, z = 7} return 0");
    lua("tile = g_map.createTile(pos) log = {} "
        "function tile.onAddThing(self, thing) log[#log + 1] = 'add ' .. thing:getId() end "
        "function tile.onRemoveThing(self, thing) log[#log + 1] = 'remove ' .. thing:getId() end return 0");
    EXPECT_EQ(lua("g_map.addThing(Item.create(100), pos, -1) return tile:getThingCount()"), "1");
    EXPECT_EQ(takeLog(), "") << "callbacks are off until enabled";

    g_game.enableTileThingLuaCallback(true);
    EXPECT_EQ(lua("common = Item.create(104) g_map.addThing(common, pos, -1) "
                  "local c = Creature.create() c:setId(5) g_map.addThing(c, pos, -1) "
                  "return common:getStackPos() .. ' ' .. tile:getThingStackPos(c) .. ' ' .. g_map.getThing(pos, 1):getId()"),
              "2 1 5");
    EXPECT_EQ(lua("return tostring(g_map.removeThingByPos(pos, 2))"), "true");
    EXPECT_EQ(takeLog(), "add 104; add 5; remove 104");
    EXPECT_EQ(lua("return tostring(tile:getTopCreature():getId())"), "5");
}

} // namespace
