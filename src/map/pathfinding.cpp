#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <queue>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include "map/map.h"
#include "map/minimap.h"
#include "map/tile.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "runtime/threadpool.h"
#include "session/gameconfig.h"

namespace {

constexpr int AsyncSearchBudget = 50000;
// findEveryPath runs on the logic thread for scripts, with no bound of its own but the maximum distance:
// over unseen ground with a distance in the thousands it would visit millions of positions until the
// client ran out of memory. A search of a maximum distance of 100 over open ground visits 40,401
// positions with ignoreCost and 20,601 at ground costs (a diagonal step costs more than two straight
// ones); one that visits this many (an open square of 1,001 by 1,001) is a runaway and ends with what
// it found.
constexpr size_t EveryPathVisitLimit = 1'002'001;
constexpr float Unvisited = 10000000.0f;
constexpr int MaxUnseenRun = 50;
constexpr int Neighbours[8][2] = { { -1, -1 }, { -1, 0 }, { -1, 1 }, { 0, -1 }, { 0, 1 }, { 1, -1 }, { 1, 0 }, { 1, 1 } };

double distanceBetween(const Position& a, const Position& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The position hash leaves its low bits to the floor, which open addressing reads first: it
// is mixed before use.
struct MixedPositionHasher
{
    size_t operator()(const Position& position) const { return absl::HashOf(Position::Hasher{}(position)); }
};

bool isOrthogonal(Zel::Direction direction)
{
    return direction <= Zel::West;
}

// A binary min-heap on the total cost; a node may be in it several times.
template<typename Node> class OpenList
{
public:
    void push(Node* node, float totalCost) { m_heap.push({ totalCost, node }); }
    Node* pop() { return popEntry().second; }
    // The smallest entry: its total cost when pushed, and its node.
    std::pair<float, Node*> popEntry()
    {
        const auto entry = m_heap.top();
        m_heap.pop();
        return entry;
    }
    bool empty() const { return m_heap.empty(); }

private:
    using Entry = std::pair<float, Node*>;
    struct Greater
    {
        bool operator()(const Entry& a, const Entry& b) const { return a.first > b.first; }
    };
    std::priority_queue<Entry, std::vector<Entry>, Greater> m_heap;
};

// The direction of a step of the Neighbours table, by its index.
const std::array<Zel::Direction, 8>& neighbourDirections()
{
    static const std::array<Zel::Direction, 8> directions = [] {
        std::array<Zel::Direction, 8> made{};
        const Position origin(1, 1, 7);
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = Position::getDirectionFromPositions(origin, origin.translated(Neighbours[i][0], Neighbours[i][1]));
        return made;
    }();
    return directions;
}

// What a search knows about a position, as bits.
enum PositionFact : uint8_t
{
    FactSeen = 1,
    FactCreature = 2,
    FactNotWalkable = 4,
    FactNotPathable = 8,
};

// A node of Map::findPath: a position the search examined, with its facts, and the node's fields
// once it is entered.
struct SNode
{
    float cost{ 0 };
    float totalCost{ 0 };
    int32_t x{ 0 };
    int32_t y{ 0 };
    uint32_t prev{ 0 };
    float speed{ 0 };
    uint8_t facts{ 0 };
    Zel::Direction dir{ Zel::InvalidDirection };
    bool entered{ false };
};

// The cells examined by one search on one floor, indexed by position through blocks of 32 x 32
// made as the searches reach them; 0 marks a position not examined yet. The blocks stay for the
// next search of the thread and are cleared when it first reaches them. A block also keeps what
// the search learnt of the map there: whether all of it is in the aware range and its path block.
class SearchGrid
{
public:
    struct Block
    {
        std::array<uint32_t, 32 * 32> cells;
        uint64_t search{ 0 };
        // Aware range: 0 not checked yet, 1 the whole block, 2 partly or not at all.
        uint8_t aware{ 0 };
        // Whether the floor's path block was looked up, and the block found (null while none).
        bool pathLooked{ false };
        const PathBlock* path{ nullptr };
        // Positions of the block whose tiles were read one by one in this search.
        uint16_t tileReads{ 0 };
    };

    // Starts a search: every position is unexamined again.
    void reset()
    {
        if (m_blocks.size() > MaxKeptBlocks)
            m_blocks.clear();
        ++m_search;
        m_lastKey = UINT64_MAX;
        m_last = nullptr;
    }

    uint32_t& at(int32_t x, int32_t y)
    {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(x) >> 5) << 32) | (static_cast<uint32_t>(y) >> 5);
        if (key != m_lastKey) {
            auto& block = m_blocks[key];
            if (!block)
                block = std::make_unique<Block>();
            if (block->search != m_search) {
                block->cells.fill(0);
                block->search = m_search;
                block->aware = 0;
                block->pathLooked = false;
                block->path = nullptr;
                block->tileReads = 0;
            }
            m_last = block.get();
            m_lastKey = key;
        }
        return m_last->cells[static_cast<size_t>((y & 31) * 32 + (x & 31))];
    }
    // The block of the last position asked for by at().
    Block& last() { return *m_last; }

private:
    // 16 MiB of blocks at most are kept between searches.
    static constexpr size_t MaxKeptBlocks = 4096;
    absl::flat_hash_map<uint64_t, std::unique_ptr<Block>> m_blocks;
    uint64_t m_search{ 0 };
    uint64_t m_lastKey{ UINT64_MAX };
    Block* m_last{ nullptr };
};

// A search reading this many tiles of one block one by one has the block's path squares made
// (kept on the floor until a tile of the block changes) and reads those instead.
constexpr uint16_t TileReadsBeforePathBlock = 64;

// Cells kept between the searches of a thread, at most (about 28 MiB).
constexpr size_t MaxKeptCells = size_t{ 1 } << 20;

} // namespace

bool Map::isGoalEnterable(const Position& goal, bool ignoreCreatures) const
{
    if (isAwareOfPosition(goal)) {
        const TilePtr& tile = getTile(goal);
        return tile && tile->isWalkable(ignoreCreatures);
    }
    return !g_minimap.getTile(goal).hasFlag(MinimapTile::NotWalkable);
}

std::tuple<std::vector<Zel::Direction>, Zel::PathFindResult> Map::findPath(const Position& start, const Position& goal, int maxComplexity,
                                                                            int flags) const
{
    std::vector<Zel::Direction> directions;
    if (start == goal)
        return { directions, Zel::PathFindResult::SamePosition };
    if (start.z != goal.z)
        return { directions, Zel::PathFindResult::OtherFloor };

    const bool ignoreCreatures = flags & Zel::IgnoreCreatures;
    if (!isGoalEnterable(goal, ignoreCreatures))
        return { directions, Zel::PathFindResult::NoPath };

    const auto liveFactsOf = [&](const Position& position, float& speed) -> uint8_t {
        uint8_t facts = FactSeen;
        if (const TilePtr& tile = getTile(position)) {
            if (tile->hasCreatures() && !ignoreCreatures)
                facts |= FactCreature;
            if (!tile->isWalkable(ignoreCreatures))
                facts |= FactNotWalkable;
            if (!tile->isPathable())
                facts |= FactNotPathable;
            speed = static_cast<float>(tile->getGroundSpeed());
        } else {
            facts |= FactNotWalkable | FactNotPathable;
            speed = 100;
        }
        return facts;
    };
    const FloorData* floor = floorOf(start);
    // The facts of a position of the grid block `block`: the block's path squares where they are
    // made (a square holding creatures is read live), else the tile.
    const auto factsOf = [&](const Position& position, SearchGrid::Block& block, float& speed) -> uint8_t {
        if (block.aware == 0) {
            const int32_t left = position.x & ~31;
            const int32_t top = position.y & ~31;
            // The aware range is a rectangle on a floor: a block is inside when its corners are.
            const bool whole = isAwareOfPosition(Position(left, top, position.z)) && isAwareOfPosition(Position(left + 31, top, position.z)) &&
                               isAwareOfPosition(Position(left, top + 31, position.z)) &&
                               isAwareOfPosition(Position(left + 31, top + 31, position.z));
            block.aware = whole ? 1 : 2;
        }
        if (block.aware == 1 || isAwareOfPosition(position)) {
            if (floor && !block.pathLooked) {
                block.pathLooked = true;
                const auto it = floor->pathBlocks.find(blockKey(position));
                if (it != floor->pathBlocks.end())
                    block.path = it->second.get();
            }
            if (!block.path) {
                if (floor && ++block.tileReads == TileReadsBeforePathBlock)
                    block.path = pathBlockOf(*floor, blockKey(position)).get();
                return liveFactsOf(position, speed);
            }
            const PathBlock::Square& square = block.path->squares[blockSlot(position)];
            if (!square.tile) {
                speed = 100;
                return FactSeen | FactNotWalkable | FactNotPathable;
            }
            if (square.creatures)
                return liveFactsOf(position, speed);
            speed = square.speed;
            return FactSeen | (square.walkable ? 0 : FactNotWalkable) | (square.pathable ? 0 : FactNotPathable);
        }
        uint8_t facts = 0;
        const MinimapTile& tile = g_minimap.getTile(position);
        if (tile.hasFlag(MinimapTile::WasSeen | MinimapTile::NotPathable | MinimapTile::NotWalkable))
            facts |= FactSeen;
        if (tile.hasFlag(MinimapTile::NotPathable))
            facts |= FactNotPathable;
        if (tile.hasFlag(MinimapTile::NotWalkable))
            facts |= FactNotWalkable;
        speed = static_cast<float>(tile.speed * 10);
        return facts;
    };
    // Whether a step may enter a position of these facts.
    const auto enterable = [flags](uint8_t facts, bool isGoal) {
        const bool seen = facts & FactSeen;
        if (!seen)
            return (flags & Zel::AllowUnseen) != 0;
        if ((facts & FactNotWalkable) && !(flags & Zel::IgnoreNonWalkable))
            return false;
        if (isGoal)
            return true;
        return !((facts & FactCreature) && !(flags & Zel::AllowCreatures)) && !((facts & FactNotPathable) && !(flags & Zel::IgnoreNonPathable));
    };

    // Cell 0 stands for "not examined"; the start is cell 1. The facts of a position are
    // gathered once, when a step first examines it.
    // The memory of the thread's previous search is reused: no allocation or page fault per search
    // once the thread has searched an area as large.
    thread_local std::vector<SNode> cells;
    thread_local SearchGrid grid;
    thread_local std::vector<std::pair<float, uint32_t>> openEntries;
    // A search far larger than usual leaves no lasting memory behind.
    if (cells.capacity() > MaxKeptCells) {
        cells = {};
        openEntries = {};
    }
    cells.assign(2, SNode{});
    grid.reset();
    cells[1] = SNode{ 0, 0, start.x, start.y, 0, 0, 0, Zel::InvalidDirection, true };
    grid.at(start.x, start.y) = 1;
    int64_t entered = 1;
    const auto z = start.z;

    // The open list: a min-heap of (total cost, cell).
    auto& open = openEntries;
    open.clear();
    const auto popOpen = [&open] {
        std::pop_heap(open.begin(), open.end(), std::greater<>{});
        open.pop_back();
    };
    const auto& stepDirections = neighbourDirections();
    uint32_t current = 1;
    uint32_t goalCell = 0;
    Zel::PathFindResult status = Zel::PathFindResult::NoPath;

    for (;;) {
        if (entered > maxComplexity) {
            status = Zel::PathFindResult::TooComplex;
            break;
        }
        const int32_t cx = cells[current].x;
        const int32_t cy = cells[current].y;
        if (cx == goal.x && cy == goal.y) {
            goalCell = current;
            break;
        }

        const float currentCost = cells[current].cost;
        for (size_t i = 0; i < 8; ++i) {
            const int32_t nx = cx + Neighbours[i][0];
            const int32_t ny = cy + Neighbours[i][1];
            if (nx < 0 || ny < 0)
                continue;
            uint32_t& slot = grid.at(nx, ny);
            if (slot == 0) {
                SNode cell;
                cell.x = nx;
                cell.y = ny;
                cell.facts = factsOf(Position(nx, ny, z), grid.last(), cell.speed);
                slot = static_cast<uint32_t>(cells.size());
                cells.push_back(cell);
            }
            const uint32_t index = slot;
            SNode& node = cells[index];
            if (!enterable(node.facts, nx == goal.x && ny == goal.y))
                continue;

            const Zel::Direction direction = stepDirections[i];
            const float factor = isOrthogonal(direction) ? 1.0f : 3.0f;
            const float newCost = currentCost + factor * node.speed / 100.0f;
            const bool inserted = !node.entered;
            if (inserted) {
                node.entered = true;
                node.cost = 0;
                ++entered;
            }
            if (inserted || node.cost > newCost) {
                node.prev = current;
                node.cost = newCost;
                node.totalCost = newCost + static_cast<float>(distanceBetween(Position(nx, ny, z), goal));
                node.dir = direction;
                open.emplace_back(node.totalCost, index);
                std::push_heap(open.begin(), open.end(), std::greater<>{});
            }
        }

        // An entry whose node was improved since it was pushed would only expand the node again
        // at the same cost.
        while (!open.empty() && open.front().first != cells[open.front().second].totalCost)
            popOpen();
        if (open.empty())
            break;
        current = open.front().second;
        popOpen();
    }

    if (goalCell != 0) {
        for (uint32_t cell = goalCell; cells[cell].prev != 0; cell = cells[cell].prev)
            directions.push_back(cells[cell].dir);
        std::reverse(directions.begin(), directions.end());
        status = Zel::PathFindResult::Found;
    }
    return { directions, status };
}

namespace {
// Whether a walker may enter a tile: walkable with its creatures counted, and pathable.
bool isPassable(const Tile& tile)
{
    return tile.isWalkable(false) && tile.isPathable();
}
} // namespace

const PathBlockPtr& Map::pathBlockOf(const FloorData& floor, uint32_t key) const
{
    static const PathBlockPtr none;
    const auto tiles = floor.tileBlocks.find(key);
    if (tiles == floor.tileBlocks.end())
        return none;
    PathBlockPtr& cached = floor.pathBlocks[key];
    if (!cached) {
        auto made = std::make_shared<PathBlock>();
        for (size_t i = 0; i < tiles->second->size(); ++i) {
            const Tile* tile = (*tiles->second)[i].get();
            if (!tile)
                continue;
            const bool creatures = tile->hasCreatures();
            made->squares[i] = PathBlock::Square{ static_cast<float>(tile->getGroundSpeed()), true, isPassable(*tile),
                                                  tile->isWalkable(true), tile->isPathable(), creatures };
            if (creatures)
                made->creatureSquares.push_back(static_cast<uint16_t>(i));
        }
        cached = std::move(made);
    }
    return cached;
}

std::shared_ptr<PathSnapshot> Map::pathSnapshot(uint8_t z)
{
    auto snapshot = std::make_shared<PathSnapshot>();
    FloorData* floor = z < m_floors.size() ? &m_floors[z] : nullptr;
    if (!floor)
        return snapshot;
    // A block's path squares are exact while its tiles are unchanged, except where creatures stand.
    snapshot->blocks.reserve(floor->tileBlocks.size());
    for (const auto& [key, tiles] : floor->tileBlocks) {
        const PathBlockPtr& cached = pathBlockOf(*floor, key);
        std::shared_ptr<PathBlock> changed;
        for (const uint16_t i : cached->creatureSquares) {
            const Tile* tile = (*tiles)[i].get();
            const bool now = tile && isPassable(*tile);
            if (now == cached->squares[i].passable)
                continue;
            if (!changed)
                changed = std::make_shared<PathBlock>(*cached);
            changed->squares[i].passable = now;
        }
        snapshot->blocks.emplace_back(key, changed ? PathBlockPtr(std::move(changed)) : cached);
    }
    return snapshot;
}

void Map::findPathAsync(const Position& start, const Position& goal, std::function<void(const PathFindResultPtr&)> callback)
{
    // Everything the search needs of the live map is read here, on the logic thread: the path
    // blocks of the start's floor, made again only where tiles changed.
    auto snapshot = pathSnapshot(start.z);
    const bool goalEnterable = isGoalEnterable(goal, false);

    g_asyncDispatcher.detach_task([start, goal, snapshot = std::move(snapshot), callback = std::move(callback), goalEnterable]() mutable {
        PathFindResultPtr result;
        try {
            result = newFindPath(start, goal, goalEnterable ? snapshot : nullptr);
        } catch (const std::exception& e) {
            g_logger.error("Path search from {} to {} failed: {}", start.toString(), goal.toString(), e.what());
        }
        if (!result) {
            result = std::make_shared<PathFindResult>();
            result->origin = start;
            result->destination = goal;
        }
        snapshot.reset();
        g_dispatcher.addEvent([callback = std::move(callback), result] {
            if (callback)
                callback(result);
        });
    });
}

PathFindResultPtr Map::newFindPath(const Position& start, const Position& goal, const std::shared_ptr<PathSnapshot>& snapshot)
{
    auto result = std::make_shared<PathFindResult>();
    result->origin = start;
    result->destination = goal;
    if (start == goal) {
        result->status = Zel::PathFindResult::SamePosition;
        return result;
    }
    if (start.z != goal.z)
        return result;
    // No snapshot: the goal test, made before the task was posted, failed.
    if (!snapshot)
        return result;

    absl::flat_hash_map<uint32_t, const PathBlock*> blocks;
    blocks.reserve(snapshot->blocks.size());
    for (const auto& [key, block] : snapshot->blocks)
        blocks.emplace(key, block.get());
    // The square of a position with a tile on the floor, else null.
    const auto squareOf = [&blocks](const Position& position) -> const PathBlock::Square* {
        const auto it = blocks.find(blockKey(position));
        if (it == blocks.end())
            return nullptr;
        const PathBlock::Square& square = it->second->squares[blockSlot(position)];
        return square.tile ? &square : nullptr;
    };

    absl::flat_hash_map<Position, PathNode*, MixedPositionHasher> nodes;
    std::deque<PathNode> arena;
    PathNode startNode{ 1.0f, 0.0f, start, nullptr, 0, 0 };
    nodes[start] = &startNode;
    OpenList<PathNode> open;
    open.push(&startNode, 0.0f);

    const float maxRange = static_cast<float>(distanceBetween(start, goal)) + 10000.0f;
    const auto diagonalFactor = static_cast<float>(g_gameConfig.getPlayerDiagonalWalkSpeed());
    int budget = AsyncSearchBudget;
    while (!open.empty() && --budget != 0) {
        PathNode* current = open.pop();
        if (current->pos == goal) {
            std::vector<Zel::Direction> path;
            for (const PathNode* node = current; node->prev; node = node->prev) {
                if (node->unseen != 0)
                    path.clear();
                else
                    path.push_back(Position::getDirectionFromPositions(node->prev->pos, node->pos));
            }
            std::reverse(path.begin(), path.end());
            result->path = std::move(path);
            result->complexity = AsyncSearchBudget - budget;
            result->status = Zel::PathFindResult::Found;
            return result;
        }
        if (distanceBetween(current->pos, goal) > maxRange)
            continue;

        for (const auto& [dx, dy] : Neighbours) {
            const Position neighbour(current->pos.x + dx, current->pos.y + dy, current->pos.z);
            if (neighbour.x < 0 || neighbour.y < 0)
                continue;
            auto it = nodes.find(neighbour);
            if (it == nodes.end()) {
                // A tile of the floor: a wall (total cost 0, never improved) unless it lets a walker through or is the goal.
                if (const PathBlock::Square* square = squareOf(neighbour)) {
                    PathNode& node = arena.emplace_back(
                        PathNode{ square->speed, square->passable || neighbour == goal ? Unvisited : 0.0f, neighbour, nullptr, 0, 0 });
                    it = nodes.emplace(neighbour, &node).first;
                } else {
                    const MinimapTile tile = g_minimap.threadGetTile(neighbour).second;
                    if ((tile.flags & (MinimapTile::NotPathable | MinimapTile::NotWalkable | 8)) && neighbour != goal) {
                        nodes.emplace(neighbour, nullptr);
                        continue;
                    }
                    const bool seen = tile.hasFlag(MinimapTile::WasSeen);
                    PathNode& node = arena.emplace_back(PathNode{ seen ? tile.speed * 10.0f : 2000.0f, Unvisited, neighbour, current,
                                                                  current->distance + 1, seen ? 0 : 1 });
                    it = nodes.emplace(neighbour, &node).first;
                }
            }
            PathNode* node = it->second;
            if (!node || node->unseen > MaxUnseenRun)
                continue;

            const float factor = dx == 0 || dy == 0 ? 1.0f : diagonalFactor;
            const float candidate = current->totalCost + factor * node->cost +
                                    factor * std::max(static_cast<float>(distanceBetween(neighbour, goal)), 5.0f) * 50.0f;
            if (node->totalCost > candidate + 50.0f) {
                node->totalCost = candidate;
                node->prev = current;
                if (node->unseen != 0)
                    node->unseen = current->unseen + 1;
                node->distance = current->distance + 1;
                open.push(node, candidate);
            }
        }
    }
    result->complexity = AsyncSearchBudget - budget;
    return result;
}

Map::EveryPathResult Map::findEveryPath(const Position& start, int maxDistance, const std::map<std::string, std::string>& options) const
{
    const auto flag = [&options](const char* key) {
        const auto it = options.find(key);
        return it != options.end() && !it->second.empty() && it->second != "0";
    };
    const bool ignoreLastCreature = flag("ignoreLastCreature");
    const bool ignoreCreatures = flag("ignoreCreatures");
    const bool ignoreNonPathable = flag("ignoreNonPathable");
    const bool ignoreNonWalkable = flag("ignoreNonWalkable");
    const bool ignoreStairs = flag("ignoreStairs");
    const bool ignoreCost = flag("ignoreCost");
    const bool allowUnseen = flag("allowUnseen");
    const bool allowOnlyVisibleTiles = flag("allowOnlyVisibleTiles");
    const bool marginMode = options.contains("marginMin") || options.contains("marginMax");

    Position destination;
    if (const auto it = options.find("destination"); it != options.end()) {
        const auto numbers = stdext::split<int>(it->second, ",");
        if (numbers.size() == 3)
            destination = Position(numbers[0], numbers[1], static_cast<uint8_t>(numbers[2]));
    }
    Position reference;
    int radius = 0;
    if (const auto it = options.find("maxDistanceFrom"); it != options.end()) {
        const auto numbers = stdext::split<int>(it->second, ",");
        if (numbers.size() == 4) {
            reference = Position(numbers[0], numbers[1], static_cast<uint8_t>(numbers[2]));
            radius = numbers[3];
        }
    }
    const bool limited = radius != 0 && reference.isValid();
    const float diagonalFactor = static_cast<float>(g_gameConfig.getPlayerDiagonalWalkSpeed());

    EveryPathResult found;
    std::deque<PathNode> arena;
    std::unordered_map<Position, PathNode*, Position::Hasher> nodes;
    OpenList<PathNode> open;

    PathNode* startNode = &arena.emplace_back(PathNode{ 1.0f, 0.0f, start, nullptr, 0, 0 });
    nodes.emplace(start, startNode);
    open.push(startNode, 0.0f);

    size_t visited = 0;
    while (!open.empty()) {
        const auto [pushedCost, current] = open.popEntry();
        // An entry pushed before its node was improved is processed again but is no new position: only the
        // entry of the node's present cost counts toward the bound.
        if (pushedCost == current->totalCost && ++visited > EveryPathVisitLimit) {
            g_logger.warning("findEveryPath from {} stopped after visiting {} positions; answering the {} found so far", start.toString(),
                             EveryPathVisitLimit, found.size());
            break;
        }
        const int direction = current->prev ? Position::getDirectionFromPositions(current->prev->pos, current->pos) : -1;
        found[current->pos.toString()] = { static_cast<int>(current->totalCost), current->distance, direction,
                                           current->prev ? current->prev->pos.toString() : std::string() };

        if (current->pos == destination) {
            if (!marginMode)
                break;
            maxDistance = std::min(maxDistance, current->distance + 4);
        }
        if (current->distance >= maxDistance)
            continue;

        for (const auto& [dx, dy] : Neighbours) {
            const Position neighbour(current->pos.x + dx, current->pos.y + dy, current->pos.z);
            if (neighbour.x < 0 || neighbour.y < 0)
                continue;

            auto it = nodes.find(neighbour);
            if (it == nodes.end()) {
                bool seen = false;
                bool creatureOk = true;
                bool notWalkable = true;
                bool notPathable = true;
                int color = 0;
                float speed = 1000;
                const bool aware = isAwareOfPosition(neighbour);
                const Tile* tile = aware ? getTile(neighbour).get() : nullptr;
                if (tile) {
                    seen = true;
                    creatureOk = ignoreCreatures || !tile->hasBlockingCreature();
                    notWalkable = !tile->isWalkable(true);
                    notPathable = !tile->isPathable();
                    color = tile->getMinimapColorByte();
                    speed = static_cast<float>(tile->getGroundSpeed());
                } else if (!aware && !allowOnlyVisibleTiles) {
                    const MinimapTile& minimapTile = g_minimap.getTile(neighbour);
                    seen = minimapTile.hasFlag(MinimapTile::WasSeen | MinimapTile::NotPathable | MinimapTile::NotWalkable);
                    notPathable = minimapTile.hasFlag(MinimapTile::NotPathable);
                    notWalkable = minimapTile.hasFlag(MinimapTile::NotWalkable);
                    color = minimapTile.color;
                    speed = minimapTile.speed * 10.0f;
                }
                const bool failsStairs = notPathable && color >= 210 && color <= 213 && !ignoreStairs;
                const bool outside = limited && distanceBetween(neighbour, Position(reference.x, reference.y, neighbour.z)) > radius;
                const bool isDestination = neighbour == destination;
                const bool impassable = (!seen && !allowUnseen) || (failsStairs && !isDestination) ||
                                        (notPathable && !ignoreNonPathable && !isDestination) || (notWalkable && !ignoreNonWalkable) ||
                                        outside;
                if (impassable) {
                    nodes.emplace(neighbour, nullptr);
                    continue;
                }
                if (!creatureOk) {
                    nodes.emplace(neighbour, nullptr);
                    if (ignoreLastCreature) {
                        found[neighbour.toString()] = { static_cast<int>(current->totalCost + 100), current->distance + 1,
                                                        Position::getDirectionFromPositions(current->pos, neighbour), current->pos.toString() };
                    }
                    continue;
                }
                PathNode& node = arena.emplace_back(PathNode{ speed, Unvisited, neighbour, current, current->distance + 1, seen ? 0 : 1 });
                it = nodes.emplace(neighbour, &node).first;
            }

            PathNode* node = it->second;
            if (!node)
                continue;
            const float step = ignoreCost ? 1.0f : node->cost * (dx != 0 && dy != 0 ? diagonalFactor : 1.0f);
            const float candidate = current->totalCost + step;
            if (candidate < node->totalCost) {
                node->totalCost = candidate;
                node->prev = current;
                if (node->unseen != 0)
                    node->unseen = current->unseen + 1;
                node->distance = current->distance + 1;
                open.push(node, candidate);
            }
        }
    }
    return found;
}

bool Map::isSightClear(const Position& from, const Position& to) const
{
    if (from == to)
        return true;

    const Position& start = from.z <= to.z ? from : to;
    const Position& end = from.z <= to.z ? to : from;
    // 64-bit: A × x of two far-apart positions (A and x up to 65535) overflows 32 bits and bends the line.
    const int64_t mx = end.x > start.x ? 1 : end.x < start.x ? -1 : 0;
    const int64_t my = end.y > start.y ? 1 : end.y < start.y ? -1 : 0;
    const int64_t a = end.y - start.y;
    const int64_t b = start.x - end.x;
    const int64_t c = -(a * end.x + b * end.y);

    int64_t x = start.x;
    int64_t y = start.y;
    while (x != end.x || y != end.y) {
        const int64_t hor = std::abs(a * (x + mx) + b * y + c);
        const int64_t ver = std::abs(a * x + b * (y + my) + c);
        const int64_t cross = std::abs(a * (x + mx) + b * (y + my) + c);
        const bool xDiffered = x != end.x;
        if (y != end.y && (x == end.x || hor > ver || hor > cross))
            y += my;
        if (xDiffered && (y == end.y || ver > hor || ver > cross))
            x += mx;
        const TilePtr& tile = getTile(Position(static_cast<int32_t>(x), static_cast<int32_t>(y), start.z));
        if (tile && !tile->isLookPossible())
            return false;
    }

    for (uint8_t z = start.z; z != end.z; ++z) {
        const TilePtr& tile = getTile(Position(end.x, end.y, z));
        if (tile && tile->getThingCount() > 0)
            return false;
    }
    return true;
}

uint8_t Map::getMinimapColor(const Position& position) const
{
    if (const TilePtr& tile = getTile(position)) {
        if (const uint8_t color = tile->getMinimapColorByte(); color != 0)
            return color;
    }
    return g_minimap.getTile(position).color;
}
