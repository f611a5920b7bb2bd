// The world map beside plain containers and libraries doing the same work: tile lookups over
// a described 256 x 256 area against an absl::flat_hash_map keyed by the packed position;
// findPath through a 256 x 256 maze against Boost.Graph's astar_search on the same grid, and
// the round trip of findPathAsync; the time and peak memory of a runaway findEveryPath; saving
// and loading a minimap of 256 blocks against zlib alone on the same bytes.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <absl/container/flat_hash_map.h>

#include <malloc.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

#include "assets/thingtypemanager.h"
#include "benchmemory.h"
#include "map/map.h"
#include "map/minimap.h"
#include "map/tile.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "support/assetgen.h"
#include "support/subprocess.h"
#include "world/item.h"

using namespace testsupport::assets;

namespace {

// Times tile lookups, path searches and minimap saving on one shared world, beside containers and
// libraries doing the same work. The first call of world() builds it: item types are written to a
// temporary folder and loaded back, then a seeded maze is laid out in the global map and mirrored
// into a hash map. Later calls return that world, so set-up stays outside the timed loops. Fixed
// seeds give both sides of a comparison the same maze, visiting order and minimap bytes.
constexpr int Side = 256;
constexpr int Base = 1000; // the area's top-left corner
constexpr uint8_t Floor = 7;

// Puts z in bits 0 to 7, y from bit 8 and x from bit 24, so keys stay distinct while z is under
// 256 and y under 65,536. (1000, 1000, 7) becomes 1000 * 2^24 + 1000 * 256 + 7 = 16,777,472,007.
uint64_t packed(int x, int y, int z) { return (static_cast<uint64_t>(x) << 24) | (static_cast<uint64_t>(y) << 8) | static_cast<uint64_t>(z); }

// A maze of Side x Side squares: cells on even coordinates, passages carved by a seeded
// depth-first walk, the rest wall.
std::vector<bool> makeMaze()
{
    std::vector<bool> open(Side * Side, false);
    std::mt19937 random(7);
    std::vector<std::pair<int, int>> stack{ { 0, 0 } };
    open[0] = true;
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        std::vector<std::pair<int, int>> next;
        // Steps of two keep the walk on even coordinates, 0 to 254, so row and column 255 stay
        // wall.
        for (const auto& [dx, dy] : { std::pair{ 2, 0 }, std::pair{ -2, 0 }, std::pair{ 0, 2 }, std::pair{ 0, -2 } }) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < Side && ny < Side && !open[ny * Side + nx])
                next.emplace_back(nx, ny);
        }
        // At a dead end the walk resumes from the cell before it. When the stack is empty, all 128
        // x 128 cells have been opened.
        if (next.empty()) {
            stack.pop_back();
            continue;
        }
        const auto [nx, ny] = next[random() % next.size()];
        // Opens the square between the two cells as well: going from (4, 6) to (6, 6) opens (5,
        // 6).
        open[((y + ny) / 2) * Side + (x + nx) / 2] = true;
        open[ny * Side + nx] = true;
        stack.emplace_back(nx, ny);
    }
    return open;
}

struct World
{
    testsupport::TempDir dir;
    std::vector<bool> maze = makeMaze();
    absl::flat_hash_map<uint64_t, TilePtr> plain;
    std::vector<Position> randomOrder;

    World()
    {
        g_dispatcher.init();
        g_resources.init("map_bench");
        g_resources.addSearchPath(dir.path().string());
        g_resources.setWriteDir(dir.path().string());
        g_gameConfig.setLastSupportedVersion(1412);
        g_game.setClientVersion(860);
        g_things.init();
        DatFile dat;
        dat.things[0].push_back(DatThing{ Bytes().u8(0).u16(150).u8(28).u16(121) }); // 100 ground
        dat.things[0].push_back(DatThing{ Bytes().u8(2).u8(12).u8(15).u8(14) });     // 101 wall
        // The folder was registered as a search path above, which is how loadDat finds the file as
        // /things/types. A failed load aborts, since the items created below need these types.
        writeFile(dir.path() / "things/types.dat", buildDat(dat, {}));
        if (!g_things.loadDat("/things/types"))
            std::abort();
        g_map.init();
        g_minimap.init();
        // The centre is 1128; 128 squares to one side, 127 to the other and the centre itself make
        // 256, which covers 1000 through 1255 exactly.
        g_map.setCentralPosition(Position(Base + Side / 2, Base + Side / 2, Floor));
        g_map.setAwareRange(AwareRange{ Side / 2, Side / 2, Side / 2 - 1, Side / 2 - 1 });
        for (int y = 0; y < Side; ++y) {
            for (int x = 0; x < Side; ++x) {
                const Position position(Base + x, Base + y, Floor);
                g_map.addThing(Item::create(100), position);
                // The wall is stacked on the ground, so closed squares have a tile too and lookups
                // find one in both containers.
                if (!maze[y * Side + x])
                    g_map.addThing(Item::create(101), position);
                plain.emplace(packed(position.x, position.y, Floor), g_map.getTile(position));
                randomOrder.push_back(position);
            }
        }
        std::shuffle(randomOrder.begin(), randomOrder.end(), std::mt19937(3));
    }
};

// Builds the world on the first call and returns the same one afterwards. The library may enter a
// benchmark function several times to settle the iteration count, and the static keeps the map
// from being filled again.
World& world()
{
    static World w;
    return w;
}

void BM_MapTileLookupSequential(benchmark::State& state)
{
    world();
    for (auto _ : state) {
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                benchmark::DoNotOptimize(g_map.getTile(Position(Base + x, Base + y, Floor)).get());
    }
    state.SetItemsProcessed(state.iterations() * Side * Side);
}
BENCHMARK(BM_MapTileLookupSequential);

void BM_HashMapTileLookupSequential(benchmark::State& state)
{
    const auto& plain = world().plain;
    for (auto _ : state) {
        // find() is dereferenced without a comparison to end(), which holds because World stored a
        // key for every square of this area. Widening the loops means widening that fill too.
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                benchmark::DoNotOptimize(plain.find(packed(Base + x, Base + y, Floor))->second.get());
    }
    state.SetItemsProcessed(state.iterations() * Side * Side);
}
BENCHMARK(BM_HashMapTileLookupSequential);

void BM_MapTileLookupRandom(benchmark::State& state)
{
    const auto& order = world().randomOrder;
    for (auto _ : state) {
        for (const auto& position : order)
            benchmark::DoNotOptimize(g_map.getTile(position).get());
    }
    state.SetItemsProcessed(state.iterations() * order.size());
}
BENCHMARK(BM_MapTileLookupRandom);

void BM_HashMapTileLookupRandom(benchmark::State& state)
{
    const auto& w = world();
    for (auto _ : state) {
        for (const auto& position : w.randomOrder)
            benchmark::DoNotOptimize(w.plain.find(packed(position.x, position.y, position.z))->second.get());
    }
    state.SetItemsProcessed(state.iterations() * w.randomOrder.size());
}
BENCHMARK(BM_HashMapTileLookupRandom);

const Position MazeStart(Base, Base, Floor);
// Offset 254 is the last even coordinate, hence an open cell.
const Position MazeGoal(Base + Side - 2, Base + Side - 2, Floor);

void BM_MapFindPathMaze(benchmark::State& state)
{
    world();
    size_t steps = 0;
    for (auto _ : state) {
        const auto [path, status] = g_map.findPath(MazeStart, MazeGoal, 1 << 20, 0);
        // A search that gave up early would look fast, so a status other than Found is reported as
        // an error.
        if (status != Zel::PathFindResult::Found)
            state.SkipWithError("no path");
        steps = path.size();
    }
    state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_MapFindPathMaze)->Unit(benchmark::kMillisecond);

// A runaway findEveryPath for scripts: a maximum distance in the thousands over unseen ground, which
// stops at its bound of positions. Argument 1 steps at cost 1 ("ignoreCost"), 0 at ground costs.
void BM_MapFindEveryPathRunaway(benchmark::State& state)
{
    world();
    using Options = std::map<std::string, std::string>;
    const Options options = state.range(0) ? Options{ { "allowUnseen", "1" }, { "ignoreCost", "1" } } : Options{ { "allowUnseen", "1" } };
    // Free heap pages go back to the system before the peak is reset and the baseline read;
    // otherwise the search could reuse leftovers of earlier benchmarks and hide part of its
    // growth.
    malloc_trim(0);
    benchmemory::resetPeak();
    const long baselineKb = benchmemory::statusKb("VmRSS:");
    size_t found = 0;
    for (auto _ : state)
        found = g_map.findEveryPath(Position(20000, 20000, Floor), 5000, options).size();
    state.counters["positions"] = static_cast<double>(found);
    // The high-water mark also counts memory freed before the loop ended. Both readings are in kB:
    // a peak of 300,000 over a baseline of 44,000 gives 250 MB.
    state.counters["peak_MB"] = static_cast<double>(benchmemory::statusKb("VmHWM:") - baselineKb) / 1024.0;
}
BENCHMARK(BM_MapFindEveryPathRunaway)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The same grid, the same 8 neighbours and step costs (1.5 straight, 4.5 diagonal on speed
// 150 ground) and the same Euclidean estimate, searched by Boost.Graph.
void BM_BoostAstarMaze(benchmark::State& state)
{
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, float>>;
    const auto& maze = world().maze;
    Graph graph(Side * Side);
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            if (!maze[y * Side + x])
                continue;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= Side || ny >= Side || !maze[ny * Side + nx])
                        continue;
                    // Edges are directed; the one leading back is added when the loops reach the
                    // neighbour. A diagonal is allowed even if the squares beside it are wall.
                    boost::add_edge(y * Side + x, ny * Side + nx, dx != 0 && dy != 0 ? 4.5f : 1.5f, graph);
                }
        }
    const size_t goal = (Side - 2) * Side + (Side - 2);
    // Thrown to end the search at the goal, as astar_search would otherwise go on until its queue
    // is empty.
    struct Found
    {
    };
    struct Visitor : boost::default_astar_visitor
    {
        size_t goal;
        // Called when a vertex leaves the queue. By then its cheapest distance is settled, so
        // stopping here still gives a cheapest route; stopping at first discovery might not.
        void examine_vertex(size_t v, const Graph&)
        {
            if (v == goal)
                throw Found{};
        }
    };
    // Never exceeds the real cost, since a straight step covers 1 square for 1.5 and a diagonal
    // about 1.41 for 4.5. Remainder and quotient by Side turn the vertex number back into x and y.
    const auto estimate = [goal](size_t v) {
        const double dx = static_cast<double>(v % Side) - static_cast<double>(goal % Side);
        const double dy = static_cast<double>(v / Side) - static_cast<double>(goal / Side);
        return static_cast<float>(std::sqrt(dx * dx + dy * dy));
    };
    std::vector<size_t> predecessors(Side * Side);
    std::vector<float> distances(Side * Side);
    size_t steps = 0;
    for (auto _ : state) {
        Visitor visitor;
        visitor.goal = goal;
        try {
            boost::astar_search(graph, 0, estimate,
                                boost::predecessor_map(predecessors.data()).distance_map(distances.data()).visitor(visitor));
            state.SkipWithError("no path");
        } catch (const Found&) {
        }
        steps = 0;
        for (size_t v = goal; v != 0; v = predecessors[v])
            ++steps;
    }
    state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_BoostAstarMaze)->Unit(benchmark::kMillisecond);

// From the call on the logic thread to the callback at a dispatcher poll: snapshot, pool
// search over a short stretch of the maze, and the hand-back.
void BM_MapFindPathAsyncRoundTrip(benchmark::State& state)
{
    world();
    const Position goal(Base + 10, Base, Floor);
    const auto found = g_map.findPath(MazeStart, goal, 1 << 20, 0);
    (void)found;
    for (auto _ : state) {
        bool done = false;
        // The callback writes to a local by reference, which holds because the iteration cannot
        // end before done is set.
        g_map.findPathAsync(MazeStart, goal, [&done](const PathFindResultPtr&) { done = true; });
        while (!done)
            g_dispatcher.poll();
    }
}
BENCHMARK(BM_MapFindPathAsyncRoundTrip)->Unit(benchmark::kMicrosecond);

// 256 seen blocks (16 x 16 blocks of 64 x 64 positions) with varied tiles.
void fillMinimap()
{
    g_minimap.clean();
    std::mt19937 random(5);
    const auto ground = std::make_shared<Tile>(Position(0, 0, Floor));
    ground->addThing(Item::create(100), -1);
    for (int by = 0; by < 16; ++by)
        for (int bx = 0; bx < 16; ++bx) {
            const auto block = g_minimap.getBlock(Position(bx * 64, by * 64, Floor));
            // Braces evaluate left to right, so seed 5 gives the same tiles on each call. A tile
            // carries 1 + 3 random bits in its 3 bytes, so about 2,048 of a block's 12,288 bytes
            // cannot be compressed away.
            for (auto& tile : block->getTiles())
                tile = MinimapTile{ static_cast<uint8_t>(random() % 2), static_cast<uint8_t>(random() % 8 + 100), 15 };
            block->justSaw();
        }
}

void BM_MinimapSaveQvmm(benchmark::State& state)
{
    world();
    fillMinimap();
    for (auto _ : state)
        g_minimap.saveQvmm("/bench.qvmm");
}
BENCHMARK(BM_MinimapSaveQvmm)->Unit(benchmark::kMillisecond);

void BM_MinimapLoadQvmm(benchmark::State& state)
{
    world();
    fillMinimap();
    g_minimap.saveQvmm("/bench.qvmm");
    for (auto _ : state) {
        // Emptied so that the load has to fill the minimap anew; the time of clean() is included.
        g_minimap.clean();
        if (!g_minimap.loadQvmm("/bench.qvmm"))
            state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_MinimapLoadQvmm)->Unit(benchmark::kMillisecond);

// zlib alone on the same 256 blocks of 12,288 bytes.
void BM_ZlibCompressBlocks(benchmark::State& state)
{
    world();
    fillMinimap();
    // The worst-case size for one block, so one buffer serves all 256. The 3 is the bytes per
    // tile.
    const uLong bound = compressBound(MinimapBlock::TileCount * 3);
    std::vector<uint8_t> out(bound);
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            const auto block = g_minimap.getBlock(Position((i % 16) * 64, (i / 16) * 64, Floor));
            // compress2 reads the available room from length and writes the compressed size back,
            // so it is set again for each block.
            uLongf length = bound;
            compress2(out.data(), &length, reinterpret_cast<const Bytef*>(block->getTiles().data()), MinimapBlock::TileCount * 3, 3);
            benchmark::DoNotOptimize(length);
        }
    }
}
BENCHMARK(BM_ZlibCompressBlocks)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompressBlocks(benchmark::State& state)
{
    world();
    fillMinimap();
    const uLong bound = compressBound(MinimapBlock::TileCount * 3);
    std::vector<std::vector<uint8_t>> compressed;
    for (int i = 0; i < 256; ++i) {
        const auto block = g_minimap.getBlock(Position((i % 16) * 64, (i / 16) * 64, Floor));
        std::vector<uint8_t> out(bound);
        uLongf length = bound;
        compress2(out.data(), &length, reinterpret_cast<const Bytef*>(block->getTiles().data()), MinimapBlock::TileCount * 3, 3);
        // Cut to the real length, because uncompress is later given data.size() as the stream's
        // size.
        out.resize(length);
        compressed.push_back(std::move(out));
    }
    std::vector<uint8_t> tiles(MinimapBlock::TileCount * 3);
    for (auto _ : state) {
        for (const auto& data : compressed) {
            uLongf length = tiles.size();
            uncompress(tiles.data(), &length, data.data(), data.size());
            benchmark::DoNotOptimize(tiles.data());
        }
    }
}
BENCHMARK(BM_ZlibUncompressBlocks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
