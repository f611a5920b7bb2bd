#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "map/declarations.h"
#include "runtime/color.h"
#include "world/attachableobject.h"
#include "world/declarations.h"
#include "world/position.h"

// How a selected tile picks its highlighted thing.
enum class TileSelectType : uint8_t
{
    None = 0,
    Filtered = 1,
    NoFiltered = 2
};

// Bits of a tile's flag word, derived from the things on it.
enum TileThingFlags : uint32_t
{
    FullGround = 1 << 0,
    NotWalkable = 1 << 1,
    NotPathable = 1 << 2,
    NotSingleDimension = 1 << 3,
    BlockProjectile = 1 << 4,
    HasDisplacement = 1 << 5,
    HasLight = 1 << 9,
    HasTallThings = 1 << 10,
    HasWideThings = 1 << 11,
    HasTallThings2 = 1 << 12,
    HasWideThings2 = 1 << 13,
    HasWideAndTallItems = 1 << 14,
    HookEast = 1 << 15,
    HookSouth = 1 << 16,
    HasCreature = 1 << 17,
    HasCommonItem = 1 << 18,
    HasTopItem = 1 << 19,
    HasBottomItem = 1 << 20,
    HasGroundBorder = 1 << 21,
    HasTopGroundBorder = 1 << 22,
    HasElevation = 1 << 23,
    IgnoreLook = 1 << 24,
    HasLyingCorpse = 1 << 25
};

// One square of the world at one position: the ordered stack of things on it (ground,
// borders, items, creatures; index 0 at the bottom), the magic effects playing on it, the
// creatures passing over it during a step, a text and countdown above it and a fill colour.
// A flag word derived from the stack answers the frequent questions without walking it.
class Tile : public AttachableObject
{
public:
    explicit Tile(const Position& position);
    ~Tile() override;

    LuaObjectPtr attachedObjectToLuaObject() override { return asLuaObject(); }
    bool isTile() override { return true; }

    // stackPos -1 (or any other negative but -2) and 255 place by priority, -2 by priority
    // after the things of equal priority, other values at that index.
    void addThing(const ThingPtr& thing, int stackPos);
    bool removeThing(const ThingPtr& thing);
    // Empties the stack; effects, walking creatures, texts and fill stay.
    void clean();

    ThingPtr getThing(int index) const;
    const ThingList& getThings() const { return m_things; }
    int getThingCount() const { return static_cast<int>(m_things.size()); }
    bool isEmpty() const { return m_things.empty(); }
    int getThingStackPos(const ThingPtr& thing) const;
    ItemList getItems() const;
    CreatureList getCreatures() const;
    // The stacked creatures, top of the stack first.
    void appendSpectators(CreatureList& spectators) const;
    const EffectList& getEffects() const;
    EffectPtr getEffect(uint16_t id) const;
    bool hasEffects() const { return m_effects && !m_effects->empty(); }

    const CreatureList& getWalkingCreatures() const { return m_walkingCreatures; }
    void addWalkingCreature(const CreaturePtr& creature);
    void removeWalkingCreature(const CreaturePtr& creature);

    void select(TileSelectType type);
    void unselect();
    bool isSelected() const { return m_selectType != TileSelectType::None; }
    void markHighlightedThing(const Color& color);
    // Chooses the thing that hover and selection mark; false when none qualifies.
    bool checkForDetachableThing(TileSelectType type = TileSelectType::Filtered);
    int getHighlightedIndex() const { return m_highlightedIndex; }

    // Pickers (tilequeries.cpp).
    ThingPtr getTopThing() const;
    ThingPtr getTopLookThing() const;
    ThingPtr getTopUseThing() const;
    CreaturePtr getTopCreature(bool checkAround = false) const;
    ThingPtr getTopMoveThing() const;
    ThingPtr getTopMultiUseThing() const;
    ItemPtr getGround() const;

    // Questions (tilequeries.cpp).
    bool hasGround() const;
    bool hasTopGround(bool ignoreBorder = false) const;
    bool hasFloorChange() const;
    int getGroundSpeed() const;
    uint8_t getMinimapColorByte() const;
    bool isWalkable(bool ignoreCreatures = false) const;
    bool isPathable() const { return !hasFlag(NotPathable); }
    bool isFullGround() const { return hasFlag(FullGround); }
    bool isFullyOpaque() const;
    bool isLookPossible() const { return !hasFlag(BlockProjectile); }
    bool isClickable() const;
    bool hasCreatures() const { return hasFlag(HasCreature); }
    bool hasBlockingCreature() const;
    bool hasElevation(int elevation = 1) const { return m_elevation >= elevation; }
    bool limitsFloorsView(bool isFreeView = false) const;
    bool isCovered(int8_t firstFloor);
    bool isCompletelyCovered(uint8_t firstFloor, bool resetCache);
    bool canShoot(int distance) const;
    bool isLoading() const;

    // Text, countdown and fill (tilequeries.cpp).
    void setText(const std::string& text, const Color& color);
    std::string getText() const;
    // More than 300000 ms is refused with a warning.
    void setTimer(int milliseconds, const Color& color);
    int getTimer() const;
    void setFill(const Color& color) { m_fill = color; }
    const Color& getFill() const { return m_fill; }
    const StaticTextPtr& getStaticText() const { return m_text; }
    const StaticTextPtr& getTimerText() const { return m_timerText; }

    // Drawing (tiledraw.cpp).
    void draw(const MapPosInfo& mapPosInfo, const Point& dest, uint32_t flags, LightView* lightView = nullptr);
    void drawCreature(const MapPosInfo& mapPosInfo, const Point& dest, uint32_t flags, bool forceDraw, uint8_t elevation,
                      LightView* lightView = nullptr);
    void drawTop(const Point& dest, uint32_t flags, bool forceDraw, uint8_t elevation);
    void drawLight(const MapPosInfo& mapPosInfo, const Point& dest, LightView* lightView);
    void drawTexts(const Point& dest);
    // Each creature whose information drawCreature draws for the tile at `dest` (`scale`: the map pool's), with the
    // point it draws it from. Reads only.
    void forEachCreatureInformation(const Point& dest, float scale,
                                    const std::function<void(const CreaturePtr&, const Point&)>& visit) const;
    // Whether the tile is drawn at the edge of the range; clears the passes it may skip from `drawFlags`.
    bool canRender(uint32_t& drawFlags, const Position& cameraPosition, const AwareRange& range);
    void onAddInMapView();
    const Point& getLastDrawDest() const { return m_lastDrawDest; }
    bool isDrawingTopAndCreature() const { return m_drawTopAndCreature; }
    const std::vector<TilePtr>& getTilesRedraw() const { return m_tilesRedraw; }

    const Position& getPosition() const { return m_position; }
    uint32_t getFlags() const { return m_flags; }
    bool hasFlag(uint32_t flag) const { return (m_flags & flag) != 0; }
    uint8_t getDrawElevation() const { return m_drawElevation; }
    uint8_t getElevationCount() const { return m_elevation; }
    int getFirstCreatureIndex() const { return m_firstCreature; }
    int getLastCreatureIndex() const { return m_lastCreature; }

private:
    void addEffect(const EffectPtr& effect);
    void setThingFlag(const ThingPtr& thing);
    void updateThingStackPos();
    void updateCreatureRangeForInsert(int index, const ThingPtr& thing);
    void rebuildCreatureRange();
    // Flag word, elevation counter and creature range anew from the stack alone.
    void rederive();
    void recomputeDrawElevation();
    void clearHighlightMark();
    // Adds the tile to (or drops it from) the game map widget's foreground tiles one server beat later.
    void registerForeground(bool add);

    CreatureList m_walkingCreatures;
    std::vector<TilePtr> m_tilesRedraw;
    Point m_lastDrawDest;
    bool m_drawTopAndCreature{ true };
    ThingList m_things;
    std::unique_ptr<EffectList> m_effects;
    StaticTextPtr m_timerText;
    StaticTextPtr m_text;
    Color m_fill{ Color::alpha };
    int64_t m_timerEnd{ 0 };
    uint32_t m_isCompletelyCoveredCache{ 0 };
    uint32_t m_isCoveredCache{ 0 };
    uint32_t m_flags{ 0 };
    Position m_position;
    uint8_t m_drawElevation{ 0 };
    uint8_t m_elevation{ 0 };
    int16_t m_firstCreature{ -1 };
    int16_t m_lastCreature{ -1 };
    int8_t m_highlightedIndex{ -1 };
    TileSelectType m_selectType{ TileSelectType::None };
    // clean() took the tile out of the foreground tiles while it kept its text or countdown.
    bool m_leftForeground{ false };
};
