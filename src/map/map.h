#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "assets/declarations.h"
#include "map/declarations.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "world/declarations.h"
#include "world/gameconst.h"
#include "world/position.h"

struct InputEvent;

// The area around the central position the client knows: tiles west, north, east and south.
struct AwareRange
{
    uint8_t left{ 0 };
    uint8_t top{ 0 };
    uint8_t right{ 0 };
    uint8_t bottom{ 0 };

    bool operator==(const AwareRange&) const = default;
};

// What a pool path search hands to its callback.
struct PathFindResult
{
    Zel::PathFindResult status{ Zel::PathFindResult::NoPath };
    std::vector<Zel::Direction> path;
    int complexity{ 0 };
    Position origin;
    Position destination;
};
using PathFindResultPtr = std::shared_ptr<PathFindResult>;
// A script table {status, path, complexity, origin, destination} (scriptapi/map.cpp).
int push_luavalue(const PathFindResultPtr& result);

// A position's node of the pool path search and of findEveryPath.
struct PathNode
{
    float cost{ 0 };
    float totalCost{ 0 };
    Position pos;
    PathNode* prev{ nullptr };
    int distance{ 0 };
    int unseen{ 0 };
};

// What the path searches know of the tiles of one 32 x 32 block of a floor, made on the logic
// thread and not changed once made: whether a tile stands at a position, whether it lets a walker
// through (walkable with creatures counted, and pathable), its ground speed, and the parts of that:
// walkable with creatures ignored, pathable, holding creatures.
struct PathBlock
{
    struct Square
    {
        float speed{ 0 };
        bool tile{ false };
        bool passable{ false };
        bool walkable{ false };
        bool pathable{ false };
        bool creatures{ false };
    };
    std::array<Square, 1024> squares;
    // The squares whose tiles held creatures when the block was made: their creatures may turn
    // passable or invisible without the tile changing, so a snapshot looks at them again.
    std::vector<uint16_t> creatureSquares;
};
using PathBlockPtr = std::shared_ptr<const PathBlock>;

// The tiles of a floor as the pool path search sees them: the path block of every tile block,
// by block key (Map::blockKey).
struct PathSnapshot
{
    std::vector<std::pair<uint32_t, PathBlockPtr>> blocks;
};

// The client's model of the described part of the world: floors of tiles in 32 x 32 blocks,
// the known creatures, the missiles in flight, the texts above the ground, the central
// position with its aware range, and the path searches over all of it. Logic thread only,
// except the text work, which runs on g_textDispatcher.
class Map
{
public:
    // 32 x 32 tiles of one floor, empty slots null.
    using TileBlock = std::array<TilePtr, 1024>;
    using EveryPathResult = std::map<std::string, std::tuple<int, int, int, std::string>>;

    static uint32_t blockKey(const Position& position) { return static_cast<uint32_t>(position.x / 32) + static_cast<uint32_t>(position.y / 32) * 2048; }
    static size_t blockSlot(const Position& position) { return static_cast<size_t>(position.x % 32 + (position.y % 32) * 32); }

    void init();
    void terminate() { clean(); }
    void clean();
    // Drops creatures, missiles, texts and every tile; used when a game session ends.
    void cleanDynamicThings();

    // The stored tile, or a null tile; never creates.
    const TilePtr& getTile(const Position& position) const;
    const TilePtr& getOrCreateTile(const Position& position);
    // Always a new empty tile in the slot.
    const TilePtr& createTile(const Position& position);
    // Floors upward; a negative floor lists every floor.
    TileList getTiles(int8_t floor = -1) const;
    void cleanTile(const Position& position);
    void refreshMinimap();
    // While a batch is open (they nest), cleanTile collects the positions whose texts it drops,
    // and one text-dispatcher event drops them all when the outermost batch ends or before the
    // next text is added.
    void beginTileBatch() { ++m_tileBatchDepth; }
    void endTileBatch();

    void addThing(const ThingPtr& thing, const Position& position, int16_t stackPos = -1);
    bool removeThing(const ThingPtr& thing);
    bool removeThingByPos(const Position& position, int16_t stackPos);
    ThingPtr getThing(const Position& position, int16_t stackPos) const;
    void colorizeThing(const ThingPtr& thing, const Color& color);
    void removeThingColor(const ThingPtr& thing) { colorizeThing(thing, Color::alpha); }
    std::unordered_map<Position, ItemPtr, Position::Hasher> findItemsById(uint16_t clientId, uint32_t max) const;
    const MissileList& getFloorMissiles(uint8_t z) const;

    // Text work is posted to g_textDispatcher.
    void addStaticText(const StaticTextPtr& text, const Position& position);
    bool removeStaticText(const StaticTextPtr& text);
    StaticTextPtr getStaticText(const Position& position) const;
    void addAnimatedText(const AnimatedTextPtr& text, const Position& position);
    bool removeAnimatedText(const AnimatedTextPtr& text);
    void cleanTexts();

    // Sets the painter's opacity (handed to the render thread) and back to 1.
    void beginGhostMode(float opacity);
    void endGhostMode();
    const std::vector<StaticTextPtr>& getStaticTexts() const { return m_staticTexts; }
    const std::vector<AnimatedTextPtr>& getAnimatedTexts() const { return m_animatedTexts; }

    // Tells the map views and, for an item, the minimap of a change.
    void notificateTileUpdate(const Position& position, const ThingPtr& thing, Zel::Operation operation);
    // Asks the creature-information and foreground-map pools to repaint.
    void notificateCameraMove(const Point& offset) const;
    // Tells the map views of a key going down or up (they follow the Shift modifier).
    void notificateKeyRelease(const InputEvent& event) const;

    void setFloatingEffect(bool enabled) { m_floatingEffect = enabled; }
    bool isDrawingFloatingEffects() const { return m_floatingEffect; }
    void setWidth(uint16_t width) { m_width = width; }
    void setHeight(uint16_t height) { m_height = height; }
    Size getSize() const { return { m_width, m_height }; }

    // A known creature and the count of sightings when it was last seen: described, put on the map or taken off.
    struct KnownCreature
    {
        CreaturePtr creature;
        uint64_t seen{ 0 };
    };
    // Far above the creatures a real game keeps known: past it, those out of view that were seen the longest ago
    // are forgotten, down to seven eighths of it, the creatures in view and the local player kept whatever their
    // number (forgetUnseenCreatures).
    static constexpr size_t KNOWN_CREATURE_LIMIT = 16384;

    // Known creatures, aware range and spectators (mapcreatures.cpp).
    void addCreature(const CreaturePtr& creature);
    CreaturePtr getCreatureById(uint32_t id) const;
    void removeCreatureById(uint32_t id);
    const absl::flat_hash_map<uint32_t, KnownCreature>& getCreatures() const { return m_knownCreatures; }
    void removeUnawareThings();
    bool isAwareOfPosition(const Position& position) const { return isAwareOfPosition(position, m_awareRange); }
    bool isAwareOfPosition(const Position& position, const AwareRange& range) const;
    uint8_t getFirstAwareFloor() const;
    uint8_t getLastAwareFloor() const;
    void setCentralPosition(const Position& position);
    const Position& getCentralPosition() const { return m_centralPosition; }
    void setAwareRange(const AwareRange& range);
    void resetAwareRange();
    const AwareRange& getAwareRange() const { return m_awareRange; }
    // Stores the world light and lets every view update its light map.
    void setLight(const Light& light);
    const Light& getLight() const { return m_light; }
    CreatureList getSpectators(const Position& position, bool multiFloor) const;
    CreatureList getSpectatorsInRange(const Position& position, bool multiFloor, int xRange, int yRange) const;
    CreatureList getSpectatorsInRangeEx(const Position& position, bool multiFloor, int minXRange, int maxXRange, int minYRange,
                                        int maxYRange) const;
    CreatureList getSpectatorsByPattern(const Position& position, const std::string& pattern, Zel::Direction direction) const;
    bool isLookPossible(const Position& position) const;
    bool isCovered(const Position& position, bool& isLoading, uint8_t firstFloor) const;
    bool isCompletelyCovered(const Position& position, bool& isLoading, uint8_t firstFloor) const;

    // A tile at the position changed its things: the path block made of it is out of date.
    void invalidatePathBlock(const Position& position);

    // Path finding (pathfinding.cpp).
    std::tuple<std::vector<Zel::Direction>, Zel::PathFindResult> findPath(const Position& start, const Position& goal, int maxComplexity,
                                                                           int flags) const;
    // The search runs on the thread pool over a snapshot of the start's floor; the callback
    // runs once, on the logic thread.
    void findPathAsync(const Position& start, const Position& goal, std::function<void(const PathFindResultPtr&)> callback);
    // The pool search itself: reads only the snapshot and the minimap's locked read. A null
    // snapshot stands for a goal that failed the goal test made before the task was posted.
    static PathFindResultPtr newFindPath(const Position& start, const Position& goal, const std::shared_ptr<PathSnapshot>& snapshot);
    EveryPathResult findEveryPath(const Position& start, int maxDistance, const std::map<std::string, std::string>& options) const;
    bool isSightClear(const Position& from, const Position& to) const;
    uint8_t getMinimapColor(const Position& position) const;

    // Views told about map changes (mapattached.cpp).
    void addMapView(const MapViewPtr& view);
    void removeMapView(const MapViewPtr& view);
    const std::vector<MapViewPtr>& getMapViews() const { return m_mapViews; }
    void resetLastCamera() const;

    // Widgets following map objects (mapattached.cpp).
    bool isWidgetAttached(const UIWidgetPtr& widget) const;
    void addAttachedWidgetToObject(const UIWidgetPtr& widget, const AttachableObjectPtr& object);
    bool removeAttachedWidgetFromObject(const UIWidgetPtr& widget);
    // Places every attached widget with the geometry of one view.
    void updateAttachedWidgets(const MapViewPtr& view);

private:
    struct FloorData
    {
        MissileList missiles;
        absl::flat_hash_map<uint32_t, std::unique_ptr<TileBlock>> tileBlocks;
        // Made for the path searches on demand; dropped when a tile of the block changes.
        mutable absl::flat_hash_map<uint32_t, PathBlockPtr> pathBlocks;
    };

    FloorData* floorOf(const Position& position);
    const FloorData* floorOf(const Position& position) const;
    // A known creature is seen now (no effect for another creature of the same id).
    void noteCreatureSeen(const ThingPtr& creature);
    // Forgets out-of-view creatures past the limit; never the creature being added.
    void forgetUnseenCreatures(const Creature& adding);
    // The creatures of the existing tiles with creatures at the positions, de-duplicated by id.
    template<typename Visit> CreatureList collectSpectators(const Visit& visitPositions) const;
    // The snapshot of a floor for the pool path search: cached path blocks, made again where
    // tiles changed, and copies of those whose creatures changed meanwhile.
    std::shared_ptr<PathSnapshot> pathSnapshot(uint8_t z);
    // The cached path block of a tile block of the floor, made when missing; null where the
    // floor has no tile block.
    const PathBlockPtr& pathBlockOf(const FloorData& floor, uint32_t key) const;
    // Posts the drop of the texts at the collected cleaned positions.
    void flushTextCleans();
    // Whether the goal of a search can be entered: the live tile while aware, else the minimap.
    bool isGoalEnterable(const Position& goal, bool ignoreCreatures) const;

    std::vector<FloorData> m_floors;
    std::vector<AnimatedTextPtr> m_animatedTexts;
    std::vector<StaticTextPtr> m_staticTexts;
    int m_tileBatchDepth{ 0 };
    std::vector<Position> m_textCleanPositions;
    absl::flat_hash_map<uint32_t, KnownCreature> m_knownCreatures;
    uint64_t m_creatureSightings{ 0 };
    size_t m_forgetCreaturesPast{ KNOWN_CREATURE_LIMIT };
    bool m_creaturesForgotten{ false };
    uint16_t m_width{ 0 };
    uint16_t m_height{ 0 };
    Light m_light;
    Position m_centralPosition;
    AwareRange m_awareRange;
    bool m_floatingEffect{ true };
    bool m_keyListenerAdded{ false };
    std::vector<MapViewPtr> m_mapViews;
    absl::flat_hash_map<UIWidgetPtr, AttachableObjectPtr> m_attachedObjectWidgetMap;
};

extern Map g_map;
