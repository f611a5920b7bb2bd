#include <gtest/gtest.h>

#include <thread>

#include "map/tile.h"
#include "runtime/threadpool.h"
#include "support/worldfixture.h"
#include "world/creature.h"
#include "world/item.h"

using namespace testsupport;

namespace {

// A 20 x 20 room of ground around the central position (100, 100, 7), with walls where asked.
class PathTest : public WorldTest
{
protected:
    const Position Centre{ 100, 100, 7 };

    void SetUp() override
    {
        WorldTest::SetUp();
        g_map.setCentralPosition(Centre);
        for (int x = 92; x <= 109; ++x)
            for (int y = 94; y <= 107; ++y)
                g_map.addThing(Item::create(kind::Ground), Position(x, y, 7));
    }
    static void wall(int x, int y) { g_map.addThing(Item::create(kind::Wall), Position(x, y, 7)); }
    static CreaturePtr creatureAt(const Position& position)
    {
        auto c = std::make_shared<Creature>();
        c->setId(77);
        g_map.addThing(c, position);
        return c;
    }
    static std::string steps(const std::vector<Zel::Direction>& path)
    {
        std::string out;
        for (const auto d : path)
            out += std::to_string(static_cast<int>(d));
        return out;
    }
};

TEST_F(PathTest, FindPathAnswersStatusAndSteps)
{
    struct Case
    {
        Position goal;
        int complexity;
        int flags;
        const char* steps;
        Zel::PathFindResult status;
    };
    const Case cases[] = {
        { Centre, 1000, 0, "", Zel::PathFindResult::SamePosition },
        { Position(100, 100, 6), 1000, 0, "", Zel::PathFindResult::OtherFloor },
        { Position(101, 100, 7), 0, 0, "", Zel::PathFindResult::TooComplex },
        // One step east: the start and its eight neighbours are entered before the goal is taken.
        { Position(101, 100, 7), 9, 0, "1", Zel::PathFindResult::Found },
        { Position(101, 100, 7), 8, 0, "", Zel::PathFindResult::TooComplex },
        // Beyond the known room the ground was never seen: entered only when allowed (speed 100 there).
        { Position(112, 100, 7), 1000, 0, "", Zel::PathFindResult::NoPath },
        { Position(112, 100, 7), 1000, Zel::AllowUnseen, "111111111111", Zel::PathFindResult::Found },
        { Position(101, 99, 7), 1000, 0, "01", Zel::PathFindResult::Found }, // two straight steps cost less
        { Position(103, 100, 7), 1000, 0, "111", Zel::PathFindResult::Found },
        { Position(500, 500, 7), 1000, 0, "", Zel::PathFindResult::NoPath },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goal.toString());
        const auto [path, status] = g_map.findPath(Centre, c.goal, c.complexity, c.flags);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(steps(path), c.steps);
    }
    // Without the straight neighbours the diagonal step is taken.
    g_map.cleanTile(Position(100, 99, 7));
    g_map.cleanTile(Position(101, 100, 7));
    EXPECT_EQ(steps(std::get<0>(g_map.findPath(Centre, Position(101, 99, 7), 1000, 0))), "4");
}

// A step costs its ground's speed: four steps over ground of 150 (6) beat one over mud of 2500.
// A wall (not walkable, not pathable) is entered only when both are ignored; the goal itself is
// not tested for pathability.
TEST_F(PathTest, FindPathWeighsGroundAndHonoursTheBlockingFlags)
{
    g_map.cleanTile(Position(101, 100, 7));
    g_map.addThing(Item::create(kind::Mud), Position(101, 100, 7));
    for (int x = 100; x <= 102; ++x)
        wall(x, 101);
    const Position goal(102, 100, 7);
    EXPECT_EQ(steps(std::get<0>(g_map.findPath(Centre, goal, 1000, 0))), "0112");

    g_map.cleanTile(Position(101, 100, 7));
    g_map.addThing(Item::create(kind::Ground), Position(101, 100, 7));
    wall(101, 100);
    const std::pair<int, bool> flags[] = {
        { 0, false },
        { Zel::IgnoreNonWalkable, false },
        { Zel::IgnoreNonPathable, false },
        { Zel::IgnoreNonWalkable | Zel::IgnoreNonPathable, true },
    };
    for (const auto& [flag, through] : flags)
        EXPECT_EQ(steps(std::get<0>(g_map.findPath(Centre, goal, 1000, flag))) == "11", through) << flag;

    const Position stairs(99, 100, 7);
    g_map.cleanTile(stairs);
    g_map.addThing(Item::create(kind::Stairs), stairs);
    EXPECT_EQ(g_map.findPath(Centre, stairs, 1000, 0), std::make_tuple(std::vector<Zel::Direction>{ Zel::West }, Zel::PathFindResult::Found));
}

TEST_F(PathTest, FindPathGoesAroundWallsAndRespectsCreatureFlags)
{
    for (int y = 97; y <= 103; ++y)
        wall(102, y);
    const auto [around, status] = g_map.findPath(Centre, Position(104, 100, 7), 10000, 0);
    ASSERT_EQ(status, Zel::PathFindResult::Found);
    Position at = Centre;
    for (const auto d : around) {
        at = at.translatedBy(d);
        EXPECT_FALSE(at.x == 102 && at.y >= 97 && at.y <= 103) << "stepped onto the wall at " << at.toString();
    }
    EXPECT_EQ(at, Position(104, 100, 7));

    // A goal holding a creature is not walkable unless creatures are ignored.
    creatureAt(Position(98, 100, 7));
    EXPECT_EQ(std::get<1>(g_map.findPath(Centre, Position(98, 100, 7), 1000, 0)), Zel::PathFindResult::NoPath);
    EXPECT_EQ(std::get<1>(g_map.findPath(Centre, Position(98, 100, 7), 1000, Zel::IgnoreCreatures)), Zel::PathFindResult::Found);
    // A creature on the way is avoided unless allowed.
    const auto [detour, found] = g_map.findPath(Centre, Position(96, 100, 7), 1000, 0);
    EXPECT_EQ(found, Zel::PathFindResult::Found);
    EXPECT_NE(steps(detour), "333");
    // Allowed creatures still make their tile not walkable; ignoring them walks through.
    EXPECT_NE(steps(std::get<0>(g_map.findPath(Centre, Position(96, 100, 7), 1000, Zel::AllowCreatures))), "3333");
    EXPECT_EQ(steps(std::get<0>(g_map.findPath(Centre, Position(96, 100, 7), 1000, Zel::IgnoreCreatures))), "3333");
}

// Searches that read the whole room keep what they learnt of its ground; a creature standing there
// is still read as it is at each search.
TEST_F(PathTest, FindPathReadsCreaturesAsTheyAreOnKnownGround)
{
    // An enclosed goal makes every search read the whole room.
    wall(108, 107);
    wall(108, 106);
    wall(109, 106);
    const Position enclosed(109, 107, 7);
    const Position beyond(96, 100, 7);
    const auto creature = creatureAt(Position(98, 100, 7));
    const auto readRoom = [&] { EXPECT_EQ(std::get<1>(g_map.findPath(Centre, enclosed, 100000, 0)), Zel::PathFindResult::NoPath); };
    readRoom();

    // Allowed creatures are entered where they let a walker through.
    EXPECT_NE(steps(std::get<0>(g_map.findPath(Centre, beyond, 1000, Zel::AllowCreatures))), "3333");
    creature->setPassable(true);
    EXPECT_EQ(steps(std::get<0>(g_map.findPath(Centre, beyond, 1000, Zel::AllowCreatures))), "3333");
    EXPECT_NE(steps(std::get<0>(g_map.findPath(Centre, beyond, 1000, 0))), "3333");
    creature->setPassable(false);
    EXPECT_NE(steps(std::get<0>(g_map.findPath(Centre, beyond, 1000, Zel::AllowCreatures))), "3333");

    // A wall put up after the ground was read blocks the way; taken down, it opens it again.
    const Position south(100, 104, 7);
    EXPECT_EQ(steps(std::get<0>(g_map.findPath(Centre, south, 1000, 0))), "2222");
    const auto blocking = Item::create(kind::Wall);
    g_map.addThing(blocking, Position(100, 102, 7));
    EXPECT_NE(steps(std::get<0>(g_map.findPath(Centre, south, 1000, 0))), "2222");
    readRoom();
    g_map.removeThing(blocking);
    EXPECT_EQ(steps(std::get<0>(g_map.findPath(Centre, south, 1000, 0))), "2222");
}

TEST_F(PathTest, PoolSearchCallsBackOnceOnTheLogicThread)
{
    wall(101, 99);
    wall(101, 100);
    wall(101, 101);
    int calls = 0;
    PathFindResultPtr result;
    std::thread::id caller;
    g_map.findPathAsync(Centre, Position(103, 100, 7), [&](const PathFindResultPtr& r) {
        ++calls;
        result = r;
        caller = std::this_thread::get_id();
    });
    // The live map changes at once; the search works on its snapshot.
    g_map.cleanTile(Position(101, 100, 7));
    g_asyncDispatcher.wait();
    EXPECT_EQ(calls, 0) << "the callback waits for the dispatcher";
    poll();
    poll();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(caller, std::this_thread::get_id());
    EXPECT_EQ(result->status, Zel::PathFindResult::Found);
    EXPECT_EQ(result->origin, Centre);
    EXPECT_EQ(result->destination, Position(103, 100, 7));
    EXPECT_GT(result->complexity, 0);
    Position at = Centre;
    for (const auto d : result->path)
        at = at.translatedBy(d);
    EXPECT_EQ(at, Position(103, 100, 7));
    EXPECT_GT(result->path.size(), 3u) << "the cleaned tile was still a wall in the snapshot";

    // A failed goal test still calls back, once, with status 4.
    calls = 0;
    g_map.findPathAsync(Centre, Position(101, 99, 7), [&](const PathFindResultPtr& r) {
        ++calls;
        result = r;
    });
    g_asyncDispatcher.wait();
    poll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result->status, Zel::PathFindResult::NoPath);
    EXPECT_EQ(Map::newFindPath(Centre, Position(100, 100, 6), std::make_shared<PathSnapshot>())->status, Zel::PathFindResult::NoPath);

    // The goal is tested with its creatures counted.
    creatureAt(Position(99, 100, 7));
    g_map.findPathAsync(Centre, Position(99, 100, 7), [&](const PathFindResultPtr& r) { result = r; });
    g_asyncDispatcher.wait();
    poll();
    EXPECT_EQ(result->status, Zel::PathFindResult::NoPath);
}

// Walled in but for the goal one step east: the start and the goal are the only positions taken.
TEST_F(PathTest, PoolSearchCountsThePositionsItTakes)
{
    for (const auto& [x, y] : { std::pair{ 99, 99 }, { 100, 99 }, { 101, 99 }, { 99, 100 }, { 99, 101 }, { 100, 101 }, { 101, 101 } })
        wall(x, y);
    PathFindResultPtr result;
    g_map.findPathAsync(Centre, Position(101, 100, 7), [&](const PathFindResultPtr& r) { result = r; });
    g_asyncDispatcher.wait();
    poll();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, Zel::PathFindResult::Found);
    EXPECT_EQ(steps(result->path), "1");
    EXPECT_EQ(result->complexity, 2);
}

TEST_F(PathTest, PoolSearchSeesTheFloorAsItIsWhenAsked)
{
    const auto search = [this](const Position& goal) {
        PathFindResultPtr result;
        g_map.findPathAsync(Centre, goal, [&](const PathFindResultPtr& r) { result = r; });
        g_asyncDispatcher.wait();
        poll();
        return result ? steps(result->path) : std::string("no callback");
    };
    const Position east(103, 100, 7);
    EXPECT_EQ(search(east), "111");
    // A creature steps onto the way, then turns passable while standing there, then a wall is
    // put under it: each search sees the floor of its moment.
    const auto creature = creatureAt(Position(101, 100, 7));
    EXPECT_NE(search(east), "111");
    creature->setPassable(true);
    EXPECT_EQ(search(east), "111");
    wall(101, 100);
    EXPECT_NE(search(east), "111");
    g_map.getTile(Position(101, 100, 7))->clean();
    EXPECT_NE(search(east), "111") << "a cleaned tile without ground is no way";
    g_map.getTile(Position(101, 100, 7))->addThing(Item::create(kind::Ground), -1);
    EXPECT_EQ(search(east), "111");
}

TEST_F(PathTest, PoolSearchStopsBeforeTheFirstUnseenPosition)
{
    // A corridor known to the minimap, unseen at (203, 200), then known again.
    const auto ground = std::make_shared<Tile>(Position(0, 0, 7));
    ground->addThing(Item::create(kind::Ground), -1);
    for (int x = 199; x <= 207; ++x) {
        g_minimap.updateTile(Position(x, 199, 7), nullptr);
        g_minimap.updateTile(Position(x, 201, 7), nullptr);
        if (x != 203)
            g_minimap.updateTile(Position(x, 200, 7), x == 199 || x == 207 ? nullptr : ground);
    }
    const auto result = Map::newFindPath(Position(200, 200, 7), Position(206, 200, 7), std::make_shared<PathSnapshot>());
    EXPECT_EQ(result->status, Zel::PathFindResult::Found);
    EXPECT_EQ(steps(result->path), "11");

    // A remembered position that is walkable but not pathable closes the corridor.
    const auto stairs = std::make_shared<Tile>(Position(0, 0, 7));
    stairs->addThing(Item::create(kind::Stairs), -1);
    g_minimap.updateTile(Position(202, 200, 7), stairs);
    EXPECT_EQ(Map::newFindPath(Position(200, 200, 7), Position(206, 200, 7), std::make_shared<PathSnapshot>())->status,
              Zel::PathFindResult::NoPath);

    // Never-seen ground costs far more than seen ground: a known detour of six steps beats three unseen
    // positions on the straight way.
    for (int x = 299; x <= 305; ++x) {
        g_minimap.updateTile(Position(x, 298, 7), nullptr);
        g_minimap.updateTile(Position(x, 301, 7), nullptr);
        if (x >= 300 && x <= 304)
            g_minimap.updateTile(Position(x, 299, 7), ground);
    }
    for (const int x : { 299, 305 })
        for (int y = 299; y <= 300; ++y)
            g_minimap.updateTile(Position(x, y, 7), nullptr);
    g_minimap.updateTile(Position(300, 300, 7), ground);
    g_minimap.updateTile(Position(304, 300, 7), ground);
    const auto detour = Map::newFindPath(Position(300, 300, 7), Position(304, 300, 7), std::make_shared<PathSnapshot>());
    EXPECT_EQ(detour->status, Zel::PathFindResult::Found);
    EXPECT_EQ(steps(detour->path), "011112");
}

TEST_F(PathTest, FindEveryPathHonoursItsOptions)
{
    using Options = std::map<std::string, std::string>;
    const auto only = g_map.findEveryPath(Centre, 0, {});
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only.at(Centre.toString()), std::make_tuple(0, 0, -1, std::string()));

    const auto stop = g_map.findEveryPath(Centre, 10, Options{ { "destination", "101,100,7" } });
    const auto margin = g_map.findEveryPath(Centre, 10, Options{ { "destination", "101,100,7" }, { "marginMin", "" } });
    EXPECT_LT(stop.size(), margin.size());
    // The destination lies one step away: the search goes on to four steps beyond it.
    int farthest = 0;
    for (const auto& [key, value] : margin)
        farthest = std::max(farthest, std::get<1>(value));
    EXPECT_EQ(farthest, 5);
    EXPECT_EQ(g_map.findEveryPath(Centre, 2, Options{ { "destination", "101,100" } }).size(),
              g_map.findEveryPath(Centre, 2, {}).size());
    EXPECT_EQ(errorOf([&] { g_map.findEveryPath(Centre, 2, Options{ { "destination", "101,a,7" } }); }), "failed to cast value");

    creatureAt(Position(101, 100, 7));
    const Position next(101, 100, 7);
    EXPECT_FALSE(g_map.findEveryPath(Centre, 1, {}).contains(next.toString()));
    const auto listed = g_map.findEveryPath(Centre, 1, Options{ { "ignoreLastCreature", "1" } });
    ASSERT_TRUE(listed.contains(next.toString()));
    EXPECT_EQ(listed.at(next.toString()), std::make_tuple(100, 1, static_cast<int>(Zel::East), Centre.toString()));
    EXPECT_FALSE(g_map.findEveryPath(Centre, 1, Options{ { "ignoreLastCreature", "0" } }).contains(next.toString()));

    // A diagonal step costs three times its ground (150), or 1 with "ignoreCost".
    const Position southEast(101, 101, 7);
    auto direct = std::make_tuple(450, 1, static_cast<int>(Zel::SouthEast), Centre.toString());
    EXPECT_EQ(g_map.findEveryPath(Centre, 1, {}).at(southEast.toString()), direct);
    std::get<0>(direct) = 1;
    EXPECT_EQ(g_map.findEveryPath(Centre, 1, Options{ { "ignoreCost", "1" } }).at(southEast.toString()), direct);

    // Within 1 of the reference point lie the start and its four straight neighbours; a point of
    // 65535, 65535 on floor 255 is none, and every step costing 1 the search covers 11 x 11 positions.
    const auto within = [&](const char* reference) {
        return g_map.findEveryPath(Centre, 5, Options{ { "maxDistanceFrom", reference }, { "ignoreCreatures", "1" }, { "ignoreCost", "1" } }).size();
    };
    EXPECT_EQ(within("100,100,7,1"), 5u);
    EXPECT_EQ(within("65535,65535,255,1"), 121u);

    // Outside the aware range the minimap is read, unless only visible tiles are asked for.
    const Position outside(120, 100, 7);
    EXPECT_EQ(g_map.findEveryPath(outside, 1, Options{ { "allowUnseen", "1" } }).size(), 9u);
    EXPECT_EQ(g_map.findEveryPath(outside, 1, Options{ { "allowUnseen", "1" }, { "allowOnlyVisibleTiles", "1" } }).size(), 1u);

    // Stairs (not pathable, a minimap colour of 210 to 213) are entered only when asked to.
    const Position stairs(99, 100, 7);
    g_map.cleanTile(stairs);
    g_map.addThing(Item::create(kind::Stairs), stairs);
    EXPECT_FALSE(g_map.findEveryPath(Centre, 1, Options{ { "ignoreNonPathable", "1" } }).contains(stairs.toString()));
    EXPECT_TRUE(g_map.findEveryPath(Centre, 1, Options{ { "ignoreNonPathable", "1" }, { "ignoreStairs", "1" } }).contains(stairs.toString()));
}

// Over unseen ground, any step costing 1, a search covers the whole square its maximum distance spans around
// the start, however large an ordinary search makes it; only a runaway search (a distance in the thousands)
// stops, at 1,002,001 positions (the square of a distance of 500), with what it found and a warning.
TEST_F(PathTest, FindEveryPathCoversItsSquareAndStopsOnlyARunawaySearch)
{
    using Options = std::map<std::string, std::string>;
    const Options unseen{ { "allowUnseen", "1" }, { "ignoreCost", "1" } };
    for (const auto& [distance, square] : { std::pair{ 60, 14'641u }, std::pair{ 75, 22'801u }, std::pair{ 100, 40'401u } })
        EXPECT_EQ(g_map.findEveryPath(Position(1000, 1000, 7), distance, unseen).size(), square) << distance;
    EXPECT_FALSE(logged("findEveryPath"));

    const auto far = g_map.findEveryPath(Centre, 5000, unseen);
    EXPECT_EQ(far.size(), 1'002'001u);
    EXPECT_TRUE(far.contains(Centre.toString()));
    EXPECT_TRUE(logged("findEveryPath from 100,100,7 stopped after visiting 1002001 positions"));
}

// At ground costs a diagonal step costs more than two straight ones: a search covers the diamond of its
// distance (2 * 100 * 101 + 1 = 20,201 positions for 100) and the 400 positions one diagonal step beyond its
// sides. A runaway search reaches positions again at lower costs, and still stops at 1,002,001 positions.
TEST_F(PathTest, FindEveryPathAtGroundCostsCountsEachPositionOnce)
{
    const std::map<std::string, std::string> unseen{ { "allowUnseen", "1" } };
    EXPECT_EQ(g_map.findEveryPath(Position(1000, 1000, 7), 100, unseen).size(), 20'601u);
    EXPECT_FALSE(logged("findEveryPath"));

    const auto far = g_map.findEveryPath(Centre, 5000, unseen);
    EXPECT_EQ(far.size(), 1'002'001u);
    EXPECT_TRUE(logged("findEveryPath from 100,100,7 stopped after visiting 1002001 positions"));
}

TEST_F(PathTest, SightIsBlockedByWallsAndByThingsBetweenFloors)
{
    EXPECT_TRUE(g_map.isSightClear(Centre, Position(104, 102, 7)));
    wall(102, 101);
    EXPECT_FALSE(g_map.isSightClear(Centre, Position(104, 102, 7)));

    const Position upper(100, 100, 6), lower(100, 100, 7);
    EXPECT_TRUE(g_map.isSightClear(upper, lower)) << "absent tile";
    g_map.getOrCreateTile(upper);
    EXPECT_TRUE(g_map.isSightClear(lower, upper)) << "empty tile";
    g_map.addThing(Item::create(kind::Common), upper);
    EXPECT_FALSE(g_map.isSightClear(upper, lower));
    EXPECT_EQ(g_map.getMinimapColor(Centre), 121);
    // Without a tile the remembered colour answers.
    const auto ground = std::make_shared<Tile>(Position(0, 0, 7));
    ground->addThing(Item::create(kind::Ground), -1);
    g_minimap.updateTile(Position(300, 300, 7), ground);
    EXPECT_EQ(g_map.getMinimapColor(Position(300, 300, 7)), 121);
}

} // namespace
