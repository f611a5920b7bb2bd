#include <algorithm>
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
// findEveryPath runs on the logic thread for scripts: over unseen ground with a large maximum distance
// it would visit the whole square around the start (hundreds of thousands of positions, seconds of a
// frozen window). A square of about 141 by 141 positions is far more than a player sees or remembers.
constexpr size_t EveryPathVisitLimit = 20000;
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
    Node* pop()
    {
        Node* node = m_heap.top().second;
        m_heap.pop();
        return node;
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

// What a search knows about a position.
struct PositionFacts
{
    bool seen{ false };
    bool creature{ false };
    bool notWalkable{ false };
    bool notPathable{ false };
    float speed{ 0 };
};

// A node of Map::findPath.
struct SNode
{
    float cost{ 0 };
    float totalCost{ 0 };
    Position pos;
    SNode* prev{ nullptr };
    Zel::Direction dir{ Zel::InvalidDirection };
};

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

    const auto factsOf = [&](const Position& position) {
        PositionFacts facts;
        if (isAwareOfPosition(position)) {
            facts.seen = true;
            if (const TilePtr& tile = getTile(position)) {
                facts.creature = tile->hasCreatures() && !ignoreCreatures;
                facts.notWalkable = !tile->isWalkable(ignoreCreatures);
                facts.notPathable = !tile->isPathable();
                facts.speed = static_cast<float>(tile->getGroundSpeed());
            } else {
                facts.notWalkable = facts.notPathable = true;
                facts.speed = 100;
            }
        } else {
            const MinimapTile& tile = g_minimap.getTile(position);
            facts.seen = tile.hasFlag(MinimapTile::WasSeen | MinimapTile::NotPathable | MinimapTile::NotWalkable);
            facts.notPathable = tile.hasFlag(MinimapTile::NotPathable);
            facts.notWalkable = tile.hasFlag(MinimapTile::NotWalkable);
            facts.speed = static_cast<float>(tile.speed * 10);
        }
        return facts;
    };

    std::deque<SNode> arena;
    absl::flat_hash_map<Position, SNode*, MixedPositionHasher> nodes;
    OpenList<SNode> open;

    SNode* current = &arena.emplace_back(SNode{ 0, 0, start, nullptr, Zel::InvalidDirection });
    nodes.emplace(start, current);
    SNode* goalNode = nullptr;
    Zel::PathFindResult status = Zel::PathFindResult::NoPath;

    for (;;) {
        if (static_cast<int64_t>(nodes.size()) > maxComplexity) {
            status = Zel::PathFindResult::TooComplex;
            break;
        }
        if (current->pos == goal) {
            goalNode = current;
            break;
        }

        for (const auto& [dx, dy] : Neighbours) {
            const Position neighbour(current->pos.x + dx, current->pos.y + dy, current->pos.z);
            if (neighbour.x < 0 || neighbour.y < 0)
                continue;
            const PositionFacts facts = factsOf(neighbour);
            if (neighbour == goal) {
                if ((!facts.seen && !(flags & Zel::AllowUnseen)) || (facts.seen && facts.notWalkable && !(flags & Zel::IgnoreNonWalkable)))
                    continue;
            } else {
                if (!facts.seen && !(flags & Zel::AllowUnseen))
                    continue;
                if (facts.seen && ((facts.creature && !(flags & Zel::AllowCreatures)) ||
                                   (facts.notPathable && !(flags & Zel::IgnoreNonPathable)) ||
                                   (facts.notWalkable && !(flags & Zel::IgnoreNonWalkable))))
                    continue;
            }

            const Zel::Direction direction = Position::getDirectionFromPositions(current->pos, neighbour);
            const float factor = isOrthogonal(direction) ? 1.0f : 3.0f;
            const float newCost = current->cost + factor * facts.speed / 100.0f;
            auto [it, inserted] = nodes.try_emplace(neighbour, nullptr);
            if (inserted)
                it->second = &arena.emplace_back(SNode{ 0, 0, neighbour, nullptr, Zel::InvalidDirection });
            SNode* node = it->second;
            if (inserted || node->cost > newCost) {
                node->prev = current;
                node->cost = newCost;
                node->totalCost = newCost + static_cast<float>(distanceBetween(neighbour, goal));
                node->dir = direction;
                open.push(node, node->totalCost);
            }
        }

        if (open.empty())
            break;
        current = open.pop();
    }

    if (goalNode) {
        for (const SNode* node = goalNode; node->prev; node = node->prev)
            directions.push_back(node->dir);
        std::reverse(directions.begin(), directions.end());
        status = Zel::PathFindResult::Found;
    }
    return { directions, status };
}

void Map::findPathAsync(const Position& start, const Position& goal, std::function<void(const PathFindResultPtr&)> callback)
{
    // Everything the search needs of the live map is read here, on the logic thread.
    auto snapshot = std::make_shared<PathSnapshot>();
    const TileList tiles = getTiles(static_cast<int8_t>(start.z));
    snapshot->reserve(tiles.size());
    for (const auto& tile : tiles) {
        const Position& position = tile->getPosition();
        if (position == start)
            continue;
        const bool passable = (tile->isWalkable(false) && tile->isPathable()) || position == goal;
        snapshot->push_back(PathNode{ static_cast<float>(tile->getGroundSpeed()), passable ? Unvisited : 0.0f, position, nullptr, 0, 0 });
    }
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

    absl::flat_hash_map<Position, PathNode*, MixedPositionHasher> nodes;
    nodes.reserve(snapshot->size() * 2);
    for (auto& node : *snapshot)
        nodes.try_emplace(node.pos, &node);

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
        if (++visited > EveryPathVisitLimit) {
            g_logger.warning("findEveryPath from {} stopped after visiting {} positions; answering the {} found so far", start.toString(),
                             EveryPathVisitLimit, found.size());
            break;
        }
        PathNode* current = open.pop();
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
