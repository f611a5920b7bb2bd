#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/graphicalapplication.h"
#include "map/tile.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "support/worldfixture.h"
#include "world/animatedtext.h"
#include "world/creature.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"
#include "world/statictext.h"

using namespace testsupport;

namespace {

class MapTest : public WorldTest
{
protected:
    static CreaturePtr creature(uint32_t id)
    {
        auto c = std::make_shared<Creature>();
        c->setId(id);
        return c;
    }
    static CreaturePtr placed(uint32_t id, const Position& position)
    {
        auto c = creature(id);
        g_map.addThing(Item::create(kind::Ground), position);
        g_map.addThing(c, position);
        g_map.addCreature(c);
        return c;
    }
    static std::string ids(const CreatureList& creatures)
    {
        std::string out;
        for (const auto& c : creatures)
            out += fmt::format("{}{}", out.empty() ? "" : " ", c->getId());
        return out;
    }
};

TEST_F(MapTest, TilesLiveInBlocksAndAreCreatedOnlyWhenAsked)
{
    EXPECT_EQ(Map::blockKey(Position(100, 100, 7)), 3u + 3u * 2048u);
    EXPECT_NE(Map::blockKey(Position(100, 100, 7)), Map::blockKey(Position(100, 1124, 7)));

    EXPECT_EQ(g_map.getTile(Position(100, 100, 7)), nullptr);
    EXPECT_TRUE(g_map.getTiles(7).empty());
    const TilePtr a = g_map.getOrCreateTile(Position(100, 100, 7));
    const TilePtr b = g_map.getOrCreateTile(Position(100, 1124, 7));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->getPosition(), Position(100, 1124, 7));
    EXPECT_EQ(g_map.getOrCreateTile(Position(100, 100, 7)), a);
    EXPECT_NE(g_map.createTile(Position(100, 100, 7)), a) << "createTile always replaces";
    EXPECT_EQ(g_map.getOrCreateTile(Position(65535, 100, 7)), nullptr);
    EXPECT_EQ(g_map.getOrCreateTile(Position(100, 100, 16)), nullptr);

    g_map.getOrCreateTile(Position(5, 5, 3));
    EXPECT_EQ(g_map.getTiles(-1).size(), 3u);
    EXPECT_EQ(g_map.getTiles(7).size(), 2u);
    EXPECT_TRUE(g_map.getTiles(16).empty());
}

TEST_F(MapTest, CleanTileDropsTheTileUnlessEffectsRemain)
{
    const Position bare(10, 10, 7), withEffect(11, 10, 7);
    g_map.addThing(Item::create(kind::Ground), bare);
    g_map.addThing(Item::create(kind::Common), bare);
    g_map.addThing(Item::create(kind::Ground), withEffect);
    auto effect = std::make_shared<Effect>();
    effect->setId(1);
    g_map.addThing(effect, withEffect);

    // A creature stepping onto a square, or an effect hanging on it, keeps the square too.
    const Position stepped(12, 10, 7), decorated(13, 10, 7);
    g_map.addThing(Item::create(kind::Ground), stepped);
    g_map.getTile(stepped)->addWalkingCreature(std::make_shared<Creature>());
    g_map.addThing(Item::create(kind::Ground), decorated);
    ASSERT_NE(g_attachedEffects.registerByThing(1, "spark", 1, ThingCategoryEffect), nullptr);
    g_map.getTile(decorated)->attachEffect(g_attachedEffects.getById(1));

    g_map.cleanTile(bare);
    g_map.cleanTile(withEffect);
    g_map.cleanTile(stepped);
    g_map.cleanTile(decorated);
    EXPECT_EQ(g_map.getTile(bare), nullptr);
    ASSERT_NE(g_map.getTile(withEffect), nullptr);
    EXPECT_TRUE(g_map.getTile(withEffect)->isEmpty());
    EXPECT_NE(g_map.getTile(stepped), nullptr);
    EXPECT_NE(g_map.getTile(decorated), nullptr);

    // Effects without ground are dropped while floating effects are off; the tile stays.
    g_map.setFloatingEffect(false);
    const Position empty(20, 20, 7);
    auto dropped = std::make_shared<Effect>();
    dropped->setId(1);
    g_map.addThing(dropped, empty);
    g_map.setFloatingEffect(true);
    ASSERT_NE(g_map.getTile(empty), nullptr);
    EXPECT_FALSE(g_map.getTile(empty)->hasEffects());

    // Items with id 0 are refused.
    g_map.addThing(Item::create(0), Position(30, 30, 7));
    EXPECT_EQ(g_map.getTile(Position(30, 30, 7)), nullptr);
}

TEST_F(MapTest, FindItemsByIdStopsAtTheLimit)
{
    for (int i = 0; i < 5; ++i)
        g_map.addThing(Item::create(kind::Coins), Position(40 + i * 40, 50, 7));
    EXPECT_EQ(g_map.findItemsById(kind::Coins, 2).size(), 2u);
    EXPECT_EQ(g_map.findItemsById(kind::Coins, 0).size(), 1u);
    g_map.addThing(Item::create(kind::Coins), Position(40, 50, 7));
    EXPECT_EQ(g_map.findItemsById(kind::Coins, 100).size(), 5u);
}

TEST_F(MapTest, AwareAreaFollowsTheRangeAndTheFloorBand)
{
    g_map.setCentralPosition(Position(100, 100, 7));
    struct Case
    {
        Position position;
        bool aware;
    };
    for (const Case& c : { Case{ { 92, 94, 7 }, true }, Case{ { 109, 107, 7 }, true }, Case{ { 91, 94, 7 }, false },
                           Case{ { 110, 100, 7 }, false }, Case{ { 100, 100, 8 }, false }, Case{ { 93, 95, 6 }, true } })
        EXPECT_EQ(g_map.isAwareOfPosition(c.position), c.aware) << c.position.toString();
    // Another range skips the floor band and projects floor 8 up to (x + 1, y + 1, 7).
    EXPECT_TRUE(g_map.isAwareOfPosition(Position(108, 106, 8), AwareRange{ 8, 6, 9, 8 }));
    EXPECT_FALSE(g_map.isAwareOfPosition(Position(109, 107, 8), AwareRange{ 8, 6, 9, 8 }));

    struct Band
    {
        uint8_t z;
        uint8_t first;
        uint8_t last;
    };
    for (const Band& b : { Band{ 7, 0, 7 }, Band{ 10, 8, 12 }, Band{ 14, 12, 15 } }) {
        g_map.setCentralPosition(Position(100, 100, b.z));
        EXPECT_EQ(g_map.getFirstAwareFloor(), b.first) << int(b.z);
        EXPECT_EQ(g_map.getLastAwareFloor(), b.last) << int(b.z);
    }
}

TEST_F(MapTest, MovingTheCentreForgetsTilesOutsideButKeepsKnownCreatures)
{
    g_map.setCentralPosition(Position(100, 100, 7));
    const auto c = placed(1, Position(100, 100, 7));
    g_map.addThing(Item::create(kind::Ground), Position(95, 100, 7));
    // Plain texts left behind go; what somebody said stays until it expires.
    const auto text = [](Zel::MessageMode mode) {
        auto made = std::make_shared<StaticText>();
        made->addMessage("Ann", mode, "hi");
        return made;
    };
    const auto plain = text(Zel::MessageNone), said = text(static_cast<Zel::MessageMode>(1)), near = text(Zel::MessageNone);
    g_map.addStaticText(plain, Position(95, 100, 7));
    g_map.addStaticText(said, Position(96, 100, 7));
    g_map.addStaticText(near, Position(300, 300, 7));
    poll();
    g_map.setCentralPosition(Position(300, 300, 7));
    poll();
    EXPECT_EQ(g_map.getStaticTexts(), (std::vector<StaticTextPtr>{ said, near }));
    EXPECT_EQ(g_map.getTile(Position(95, 100, 7)), nullptr);
    EXPECT_EQ(g_map.getTile(Position(100, 100, 7)), nullptr);
    EXPECT_EQ(g_map.getCreatureById(1), c);

    // With feature 125 the tiles kept reach four times as far: 32 squares to the west.
    g_game.enableFeature(static_cast<Zel::GameFeature>(125));
    g_map.addThing(Item::create(kind::Ground), Position(300, 300, 7));
    g_map.setCentralPosition(Position(332, 300, 7));
    EXPECT_NE(g_map.getTile(Position(300, 300, 7)), nullptr);
    g_map.setCentralPosition(Position(333, 300, 7));
    EXPECT_EQ(g_map.getTile(Position(300, 300, 7)), nullptr);
    g_game.disableFeature(static_cast<Zel::GameFeature>(125));

    // With feature 72 on nothing is dropped.
    g_game.enableFeature(static_cast<Zel::GameFeature>(72));
    g_map.addThing(Item::create(kind::Ground), Position(300, 300, 7));
    g_map.setCentralPosition(Position(600, 600, 7));
    EXPECT_NE(g_map.getTile(Position(300, 300, 7)), nullptr);
}

// A floor above hides a square when the square one floor up along the view diagonal is fully opaque, or when
// the square beyond that one carries a 2 x 2 ground; floors above the first floor asked for are not looked at.
TEST_F(MapTest, FloorsAboveCoverASquareAlongTheViewDiagonal)
{
    const Position at(100, 100, 7);
    const auto covered = [&](uint8_t firstFloor) {
        bool loading = false;
        return g_map.isCovered(at, loading, firstFloor);
    };
    const auto completely = [&](uint8_t firstFloor) {
        bool loading = false;
        return g_map.isCompletelyCovered(at, loading, firstFloor);
    };
    EXPECT_FALSE(covered(0));
    g_map.addThing(Item::create(kind::Ground), Position(101, 101, 6));
    EXPECT_FALSE(covered(0)) << "a ground that lets the view through";
    g_map.addThing(Item::create(kind::FullGround), Position(102, 102, 5));
    EXPECT_TRUE(covered(0));
    EXPECT_TRUE(covered(5));
    EXPECT_FALSE(covered(6)) << "floor 5 lies above the first floor asked for";
    EXPECT_TRUE(completely(5)) << "nothing of its own reaches out of the square";
    g_map.cleanTile(Position(102, 102, 5));
    g_map.cleanTile(Position(101, 101, 6));

    // A 2 x 2 ground one square further along the diagonal reaches back over it.
    g_map.addThing(Item::create(kind::BigGround), Position(102, 102, 6));
    EXPECT_TRUE(covered(0));
    EXPECT_FALSE(completely(0)) << "the square up the diagonal has no 2 x 2 ground of its own";
    g_map.addThing(Item::create(kind::BigGround), Position(101, 101, 6));
    EXPECT_TRUE(completely(0));
    g_map.cleanTile(Position(101, 101, 6));
    g_map.cleanTile(Position(102, 102, 6));
    EXPECT_FALSE(covered(0));

    // A square holding something larger than itself is completely covered only when the three squares
    // north, west and north-west of the covering one are fully opaque too.
    g_map.addThing(Item::create(kind::FullGround), Position(101, 101, 6));
    g_map.addThing(Item::create(kind::Ground), at);
    EXPECT_TRUE(completely(0));
    g_map.addThing(Item::create(kind::Table), at);
    EXPECT_FALSE(completely(0));
    g_map.addThing(Item::create(kind::FullGround), Position(101, 100, 6));
    g_map.addThing(Item::create(kind::FullGround), Position(100, 101, 6));
    EXPECT_FALSE(completely(0));
    g_map.addThing(Item::create(kind::FullGround), Position(102, 100, 6));
    EXPECT_FALSE(completely(0)) << "north-east is not one of the three";
    g_map.addThing(Item::create(kind::FullGround), Position(100, 100, 6));
    EXPECT_TRUE(completely(0));
}

TEST_F(MapTest, SpectatorsAreCollectedOnceFromTheArea)
{
    g_map.setCentralPosition(Position(100, 100, 7));
    const auto walker = placed(1, Position(100, 100, 7));
    placed(2, Position(101, 101, 7));
    placed(3, Position(108, 100, 7));
    placed(4, Position(100, 100, 6));
    // A creature in mid-step listed by a second tile is returned once.
    g_map.getOrCreateTile(Position(100, 101, 7))->addThing(walker, -1);

    EXPECT_EQ(ids(g_map.getSpectatorsInRange(Position(100, 100, 7), false, 1, 1)), "1 2");
    EXPECT_EQ(ids(g_map.getSpectators(Position(100, 100, 7), false)).size(), std::string("1 2 3").size());
    EXPECT_EQ(g_map.getSpectatorsInRange(Position(100, 100, 7), true, 1, 1).size(), 3u);
    EXPECT_EQ(ids(g_map.getSpectatorsInRangeEx(Position(100, 100, 7), false, 0, 8, 0, 0)), "1 3");
    EXPECT_EQ(ids(g_map.getSpectatorsInRangeEx(Position(100, 100, 7), false, 0, 1, 0, 1)), "1 2") << "the second y range reaches south";
}

TEST_F(MapTest, SpectatorPatternsSelectCellsOrLogTheirError)
{
    g_map.setCentralPosition(Position(100, 100, 7));
    placed(1, Position(99, 99, 7));
    placed(2, Position(100, 100, 7));
    placed(3, Position(101, 101, 7));
    placed(4, Position(102, 100, 7));

    struct Case
    {
        const char* pattern;
        Zel::Direction direction;
        const char* expected;
        const char* error;
    };
    const Case cases[] = {
        { "+++\n+-+\n+++", Zel::North, "1 3", nullptr },
        { "N", Zel::North, "2", nullptr },
        { "N", Zel::East, "", nullptr },
        { "00000\n00001\n00010", Zel::South, "3 4", nullptr },
        // A separator after a single cell does not end the row: this is one row of three.
        { "0\n10", Zel::North, "2", nullptr },
        { "++\n++", Zel::North, "",
          "Invalid pattern for getSpectatorsByPattern, width and height should be odd (height: 2 width: 2)" },
        { "+++\n++", Zel::North, "", "Invalid pattern for getSpectatorsByPattern: +++\n++" },
        { "", Zel::North, "", "Invalid pattern for getSpectatorsByPattern, width and height should be odd (height: 0 width: 0)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        clearLines();
        std::string got;
        for (const auto& creature : g_map.getSpectatorsByPattern(Position(100, 100, 7), c.pattern, c.direction))
            got += fmt::format("{}{}", got.empty() ? "" : " ", creature->getId());
        // Order follows the rows; compare as sets of ids.
        std::sort(got.begin(), got.end());
        std::string expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        if (c.error) {
            ASSERT_EQ(lines().size(), 1u);
            EXPECT_EQ(lines()[0], c.error);
        } else {
            EXPECT_TRUE(lines().empty());
        }
    }
}

TEST_F(MapTest, AnimatedTextsMergeOrStackBelowTheLastOne)
{
    const Position at(100, 100, 7);
    auto first = std::make_shared<AnimatedText>("10", 180);
    auto second = std::make_shared<AnimatedText>("15", 180);
    g_map.addAnimatedText(first, at);
    g_map.addAnimatedText(second, at);
    poll();
    ASSERT_EQ(g_map.getAnimatedTexts().size(), 1u);
    EXPECT_EQ(first->getText(), "25");

    // Another colour is not merged: it is placed below the last one, at most 12 down.
    auto other = std::make_shared<AnimatedText>("3", 30);
    g_map.addAnimatedText(other, at);
    poll();
    ASSERT_EQ(g_map.getAnimatedTexts().size(), 2u);
    EXPECT_EQ(other->getOffset().y, 12);
    // One more at once would stand 24 below the first: it stays at 12.
    auto third = std::make_shared<AnimatedText>("4", 60);
    g_map.addAnimatedText(third, at);
    poll();
    EXPECT_EQ(third->getOffset().y, 12);

    // The older the last text, the less the next one moves down: 6 at an eighth of the 1000 ms, none
    // from a quarter on.
    const Position elsewhere(105, 100, 7);
    const auto offsetAfter = [&](int64_t millis, uint8_t colour) {
        auto last = std::make_shared<AnimatedText>("1", colour);
        g_map.addAnimatedText(last, elsewhere);
        poll();
        advance(millis);
        auto next = std::make_shared<AnimatedText>("2", static_cast<uint8_t>(colour + 1));
        g_map.addAnimatedText(next, elsewhere);
        poll();
        const int y = next->getOffset().y - last->getOffset().y;
        advance(2000);
        return y;
    };
    EXPECT_EQ(offsetAfter(125, 40), 6);
    EXPECT_EQ(offsetAfter(300, 50), 0);

    // Static texts from one speaker merge; the map drops them with cleanTile.
    auto said = std::make_shared<StaticText>();
    said->addMessage("Ann", static_cast<Zel::MessageMode>(1), "hi");
    g_map.addStaticText(said, at);
    auto again = std::make_shared<StaticText>();
    again->addMessage("Ann", static_cast<Zel::MessageMode>(1), "ho");
    g_map.addStaticText(again, at);
    poll();
    ASSERT_EQ(g_map.getStaticTexts().size(), 1u);
    EXPECT_EQ(said->getMessageCount(), 2u);
    // At another square the same speaker gets a text of its own.
    auto there = std::make_shared<StaticText>();
    there->addMessage("Ann", static_cast<Zel::MessageMode>(1), "hu");
    g_map.addStaticText(there, elsewhere);
    poll();
    EXPECT_EQ(g_map.getStaticTexts().size(), 2u);
    EXPECT_EQ(said->getMessageCount(), 2u);

    // While texts are not drawn none are added.
    g_app.setDrawTexts(false);
    g_map.addStaticText(std::make_shared<StaticText>(), Position(110, 100, 7));
    g_map.addAnimatedText(std::make_shared<AnimatedText>("1", 180), Position(110, 100, 7));
    g_app.setDrawTexts(true);
    poll();
    EXPECT_EQ(g_map.getStaticTexts().size(), 2u);
    EXPECT_EQ(g_map.getStaticText(Position(110, 100, 7)), nullptr);
    for (const auto& rising : g_map.getAnimatedTexts())
        EXPECT_NE(rising->getPosition(), Position(110, 100, 7));
}

// Past the limit of known creatures, those out of view that were seen the longest ago are forgotten, and that is
// said once. Creatures in view and the local player stay however long ago they were seen; a creature taken off
// the map is seen then.
TEST_F(MapTest, PastTheCreatureLimitTheLongestUnseenOutOfViewAreForgotten)
{
    constexpr uint32_t LIMIT = Map::KNOWN_CREATURE_LIMIT;
    const auto known = [](uint32_t id) { return g_map.getCreatureById(id) != nullptr; };
    g_map.setCentralPosition(Position(100, 100, 7));
    const auto inView = placed(1, Position(100, 100, 7));
    auto player = std::make_shared<LocalPlayer>();
    player->setId(2);
    g_map.addCreature(player);
    const auto leftLate = placed(3, Position(101, 100, 7));
    for (uint32_t id = 4; id <= LIMIT; ++id)
        g_map.addCreature(creature(id));
    g_map.removeThing(leftLate);
    EXPECT_EQ(g_map.getCreatures().size(), LIMIT) << "nothing is forgotten up to the limit";
    EXPECT_FALSE(logged("forgotten"));

    g_map.addCreature(creature(LIMIT + 1));
    EXPECT_LE(g_map.getCreatures().size(), LIMIT);
    EXPECT_FALSE(known(4)) << "seen the longest ago";
    EXPECT_TRUE(known(3)) << "seen when it left the view";
    EXPECT_TRUE(known(LIMIT + 1));

    for (uint32_t id = LIMIT + 2; id <= 3 * LIMIT; ++id) {
        g_map.addCreature(creature(id));
        ASSERT_LE(g_map.getCreatures().size(), LIMIT) << id;
    }
    EXPECT_TRUE(known(1)) << "in view";
    EXPECT_TRUE(known(2)) << "the local player";
    // The forgotten ones are the oldest: past the first one still known, every later one is.
    uint32_t firstKept = 3;
    while (!known(firstKept))
        ++firstKept;
    for (uint32_t id = firstKept; id <= 3 * LIMIT; ++id)
        ASSERT_TRUE(known(id)) << id << " forgotten, " << firstKept << " kept";
    size_t said = 0;
    for (const auto& line : lines())
        said += line.find(fmt::format("more than {} creatures known", LIMIT)) != std::string::npos;
    EXPECT_EQ(said, 1u);

    // A new game starts afresh: another flood is said again.
    g_map.cleanDynamicThings();
    clearLines();
    for (uint32_t id = 1; id <= LIMIT + 1; ++id)
        g_map.addCreature(creature(id));
    EXPECT_TRUE(logged("more than"));
}

// A creature the server describes is known before it is put on its tile: the look past the limit that its
// arrival starts keeps it, even when the few creatures out of view are all that is forgotten.
TEST_F(MapTest, TheCreatureThatCrossesTheLimitIsKeptWithThoseInView)
{
    constexpr uint32_t LIMIT = Map::KNOWN_CREATURE_LIMIT;
    g_map.setCentralPosition(Position(1000, 1000, 7));
    std::vector<CreaturePtr> creatures;
    for (uint32_t id = 1; id <= LIMIT; ++id)
        creatures.push_back(placed(id, Position(static_cast<uint16_t>(1000 + id % 128), static_cast<uint16_t>(1000 + id / 128), 7)));
    for (uint32_t id = 1; id <= 5; ++id)
        g_map.removeThing(creatures[id - 1]);
    ASSERT_EQ(g_map.getCreatures().size(), LIMIT);

    const auto newcomer = creature(LIMIT + 1);
    g_map.addCreature(newcomer);
    EXPECT_EQ(g_map.getCreatureById(LIMIT + 1), newcomer);
    for (uint32_t id = 1; id <= 5; ++id)
        EXPECT_EQ(g_map.getCreatureById(id), nullptr) << id << " is out of view";
    EXPECT_EQ(g_map.getCreatures().size(), LIMIT - 4) << "those in view stay";

    // Known, it is put on its tile and taken off again by its id, as the server does.
    g_map.addThing(newcomer, Position(999, 999, 7));
    ASSERT_TRUE(g_map.removeThing(g_map.getCreatureById(LIMIT + 1)));
    EXPECT_TRUE(g_map.getTile(Position(999, 999, 7))->getCreatures().empty());
}

// Missiles fly on their floor, outside the tiles; a removal takes the one asked for. Cleaning the dynamic
// things forgets the creatures, the missiles, the texts and the tiles.
TEST_F(MapTest, CleaningForgetsCreaturesMissilesTextsAndTiles)
{
    const Position at(100, 100, 7);
    g_map.setCentralPosition(at);
    placed(1, at);
    MissilePtr missiles[2];
    for (auto& missile : missiles) {
        missile = std::make_shared<Missile>();
        missile->setId(1);
        missile->setPath(at, Position(103, 100, 7));
        g_map.addThing(missile, at);
    }
    EXPECT_TRUE(g_map.removeThing(missiles[1]));
    EXPECT_EQ(g_map.getFloorMissiles(7), MissileList{ missiles[0] });
    // Above the highest floor no floor keeps it, but it takes its position all the same.
    const Position beyond(100, 100, static_cast<uint8_t>(g_gameConfig.getMapMaxZ() + 1));
    const auto stray = std::make_shared<Missile>();
    stray->setId(1);
    g_map.addThing(stray, beyond);
    EXPECT_EQ(stray->getPosition(), beyond);
    EXPECT_TRUE(g_map.getFloorMissiles(beyond.z).empty());
    auto said = std::make_shared<StaticText>();
    said->addMessage("Ann", static_cast<Zel::MessageMode>(1), "hi");
    g_map.addStaticText(said, at);
    g_map.addAnimatedText(std::make_shared<AnimatedText>("1", 180), at);
    poll();
    ASSERT_EQ(g_map.getStaticTexts().size(), 1u);
    ASSERT_EQ(g_map.getAnimatedTexts().size(), 1u);

    g_map.cleanDynamicThings();
    EXPECT_EQ(g_map.getCreatureById(1), nullptr);
    EXPECT_TRUE(g_map.getFloorMissiles(7).empty());
    EXPECT_TRUE(g_map.getStaticTexts().empty());
    EXPECT_TRUE(g_map.getAnimatedTexts().empty());
    EXPECT_EQ(g_map.getTile(at), nullptr);
}

// Items added to and removed from the map reach the minimap at once.
TEST_F(MapTest, TheMinimapFollowsItemsComingAndGoing)
{
    const Position at(100, 100, 7);
    const auto stairs = Item::create(kind::Stairs);
    g_map.addThing(stairs, at);
    EXPECT_EQ(g_minimap.getTile(at).color, 210);
    EXPECT_TRUE(g_map.removeThing(stairs));
    EXPECT_EQ(g_minimap.getTile(at).color, 255);
}

TEST_F(MapTest, ColorizeTintsItemsAndTheTopItemUnderACreature)
{
    const Position at(100, 100, 7);
    g_map.setCentralPosition(at);
    const auto ground = Item::create(kind::Ground);
    g_map.addThing(ground, at);
    const auto coin = Item::create(kind::Coins);
    g_map.addThing(coin, at);
    const auto c = placed(1, at);
    g_map.colorizeThing(c, Color::red);
    EXPECT_EQ(coin->getColor(), Color::red);
    g_map.removeThingColor(coin);
    EXPECT_EQ(coin->getColor(), Color::alpha);
}

} // namespace

TEST_F(MapTest, CleanedTilesDropTheirPlainTextsOnceTheBatchEnds)
{
    const auto text = [](Zel::MessageMode mode, const char* message) {
        auto made = std::make_shared<StaticText>();
        made->addMessage("Ann", mode, message);
        return made;
    };
    const Position a(100, 100, 7), b(101, 100, 7), c(102, 100, 7);
    g_map.addStaticText(text(Zel::MessageNone, "a"), a);
    g_map.addStaticText(text(Zel::MessageNone, "b"), b);
    g_map.addStaticText(text(static_cast<Zel::MessageMode>(1), "said"), c);
    poll();
    ASSERT_EQ(g_map.getStaticTexts().size(), 3u);

    g_map.beginTileBatch();
    g_map.cleanTile(a);
    g_map.cleanTile(b);
    g_map.cleanTile(c);
    // added after the clean in the same message: it stays
    const auto later = text(Zel::MessageNone, "later");
    g_map.addStaticText(later, b);
    g_map.cleanTile(Position(103, 100, 7));
    poll();
    EXPECT_EQ(g_map.getStaticTexts().size(), 2u) << "the cleans before the added text ran before it";
    g_map.endTileBatch();
    poll();
    std::vector<std::string> left;
    for (const auto& kept : g_map.getStaticTexts())
        left.push_back(kept->getFirstMessage() + "@" + kept->getPosition().toString());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{ "later@101,100,7", "said@102,100,7" }));
}
