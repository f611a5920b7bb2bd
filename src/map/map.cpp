/*
 * Stores the world as floors of tile blocks, with missiles listed per floor and texts in lists of
 * their own. A tile lookup goes from the position to its floor, its block and its slot, and a part
 * that does not exist yields a null tile. Things are added and removed through their tile first,
 * and then notificateTileUpdate tells the views and, for items, the minimap. New texts and the
 * dropping of texts at cleaned positions are queued on the text dispatcher, and painter changes on
 * the main one. init has to size the floors before tiles can be stored.
 */
#include "map/map.h"
#include "map/mapview.h"

#include <algorithm>
#include <tuple>

#include "app/graphicalapplication.h"
#include "map/minimap.h"
#include "map/tile.h"
#include "platform/platformwindow.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/painter.h"
#include "runtime/eventdispatcher.h"
#include "runtime/initorder.h"
#include "script/luainterface.h"
#include "session/gameconfig.h"
#include "world/animatedtext.h"
#include "world/creature.h"
#include "world/item.h"
#include "world/missile.h"
#include "world/statictext.h"

VANTOREL_INIT_WORLD Map g_map;

namespace {
// Getters that return references need something that outlives the call when there is nothing to
// return.
const TilePtr NullTile;
const MissileList NoMissiles;
}

void Map::init()
{
    // The window calls its listeners on its own thread: the views hear of the key on the logic thread.
    if (!m_keyListenerAdded) {
        // The listener is added once, however often init runs; a second one would report each key
        // twice. The event is copied into the queued call, which runs after the callback has
        // returned.
        m_keyListenerAdded = true;
        g_window.addKeyListener([](const InputEvent& event) { g_dispatcher.addEvent([event] { g_map.notificateKeyRelease(event); }); });
    }
    // Floors run from 0 to the maximum inclusive, so a maximum of 15 needs 16 entries.
    m_floors.resize(static_cast<size_t>(g_gameConfig.getMapMaxZ()) + 1);
    resetAwareRange();
}

void Map::clean()
{
    cleanDynamicThings();
    for (auto& floor : m_floors) {
        floor.tileBlocks.clear();
        floor.pathBlocks.clear();
    }
}

// Empties the map in a fixed order: views let go of their creature, creatures leave while their
// tiles still exist, since removeThing works through the tile, and only then are the blocks
// cleared. The Lua collection comes last, when the map has given up its own references.
void Map::cleanDynamicThings()
{
    for (const auto& view : m_mapViews)
        view->followCreature(nullptr);
    // Creatures drop their information widgets and leave their tiles; the tiles themselves go with their
    // blocks below.
    const auto creatures = m_knownCreatures;
    // The loop walks a copy, so changes to m_knownCreatures during a removal cannot invalidate its
    // iterators.
    for (const auto& [id, known] : creatures) {
        known.creature->setWidgetInformation(nullptr);
        removeThing(known.creature);
    }
    m_knownCreatures.clear();
    m_forgetCreaturesPast = KNOWN_CREATURE_LIMIT;
    m_creaturesForgotten = false;

    // Every widget still following an object is destroyed (its object lets go of it) and leaves the table.
    std::vector<UIWidgetPtr> widgets;
    // Gathered first, because each removal takes an entry out of the table being walked. The list
    // also keeps each widget alive until its removal has finished.
    widgets.reserve(m_attachedObjectWidgetMap.size());
    for (const auto& [widget, object] : m_attachedObjectWidgetMap)
        widgets.push_back(widget);
    for (const auto& widget : widgets)
        removeAttachedWidgetFromObject(widget);

    for (auto& floor : m_floors) {
        floor.missiles.clear();
        floor.tileBlocks.clear();
        floor.pathBlocks.clear();
    }
    cleanTexts();
    g_lua.collectGarbage();
}

// Gives null for a floor beyond the last one, and for any floor before init has sized the list.
// The pointer goes into m_floors, so it must not be kept across a resize.
Map::FloorData* Map::floorOf(const Position& position)
{
    return position.z < m_floors.size() ? &m_floors[position.z] : nullptr;
}

const Map::FloorData* Map::floorOf(const Position& position) const
{
    return position.z < m_floors.size() ? &m_floors[position.z] : nullptr;
}

// ---------------------------------------------------------------- tiles

const TilePtr& Map::getTile(const Position& position) const
{
    if (!position.isMapPosition())
        return NullTile;
    const FloorData* floor = floorOf(position);
    if (!floor)
        return NullTile;
    const auto it = floor->tileBlocks.find(blockKey(position));
    if (it == floor->tileBlocks.end())
        return NullTile;
    // The slot itself is returned, by reference, and may hold null. The reference follows later
    // changes to the slot and ends with its block, so a caller that may cause either should copy
    // the pointer.
    return (*it->second)[blockSlot(position)];
}

const TilePtr& Map::getOrCreateTile(const Position& position)
{
    if (!position.isMapPosition())
        return NullTile;
    FloorData* floor = floorOf(position);
    if (!floor)
        return NullTile;
    auto& block = floor->tileBlocks[blockKey(position)];
    if (!block)
        block = std::make_unique<TileBlock>();
    TilePtr& tile = (*block)[blockSlot(position)];
    if (!tile) {
        tile = std::make_shared<Tile>(position);
        // Path data stored for this block was made without the new tile, so it is dropped. An
        // existing tile leaves it in place.
        floor->pathBlocks.erase(blockKey(position));
    }
    return tile;
}

// Unlike getOrCreateTile, this puts a fresh tile in the slot even when one is there already; the
// map's reference to the old tile is dropped.
const TilePtr& Map::createTile(const Position& position)
{
    if (!position.isMapPosition())
        return NullTile;
    FloorData* floor = floorOf(position);
    if (!floor)
        return NullTile;
    auto& block = floor->tileBlocks[blockKey(position)];
    if (!block)
        block = std::make_unique<TileBlock>();
    TilePtr& tile = (*block)[blockSlot(position)];
    tile = std::make_shared<Tile>(position);
    floor->pathBlocks.erase(blockKey(position));
    return tile;
}

TileList Map::getTiles(int8_t floor) const
{
    TileList tiles;
    if (floor >= static_cast<int>(m_floors.size()))
        return tiles;
    // A negative floor asks for all of them. Floor 7 gives the range from 7 up to but not
    // including 8.
    const size_t first = floor < 0 ? 0 : static_cast<size_t>(floor);
    const size_t last = floor < 0 ? m_floors.size() : first + 1;
    for (size_t z = first; z < last; ++z) {
        for (const auto& [key, block] : m_floors[z].tileBlocks) {
            for (const auto& tile : *block) {
                if (tile)
                    tiles.push_back(tile);
            }
        }
    }
    return tiles;
}

// Cleans the tile at a position and frees its slot if nothing is left on it. The position is
// queued for text cleaning even where no tile exists.
void Map::cleanTile(const Position& position)
{
    if (!position.isMapPosition())
        return;
    if (FloorData* floor = floorOf(position)) {
        const auto it = floor->tileBlocks.find(blockKey(position));
        if (it != floor->tileBlocks.end()) {
            TilePtr& slot = (*it->second)[blockSlot(position)];
            if (slot) {
                // This copy keeps the tile alive after the slot is set to null below.
                const TilePtr tile = slot;
                tile->clean();
                // Walking creatures and effects are checked apart from isEmpty(): a tile that
                // still has any of them stays in its slot.
                if (tile->isEmpty() && tile->getWalkingCreatures().empty() && !tile->hasEffects() && !tile->hasAttachedEffects()) {
                    slot = nullptr;
                    floor->pathBlocks.erase(blockKey(position));
                }
                notificateTileUpdate(position, nullptr, Zel::OperationClean);
            } else {
                // The block exists but the slot is empty, so the minimap is told directly and the
                // views hear nothing.
                g_minimap.updateTile(position, nullptr);
            }
        }
    }

    m_textCleanPositions.push_back(position);
    if (m_tileBatchDepth == 0)
        flushTextCleans();
}

// Batches may be nested, and only the end of the outermost one flushes: from depth 2 the first
// call leaves 1 and the second reaches 0. A call without an open batch does nothing.
void Map::endTileBatch()
{
    if (m_tileBatchDepth > 0 && --m_tileBatchDepth == 0)
        flushTextCleans();
}

// Sends the gathered positions to the text dispatcher as one event, so a batch of cleaned tiles
// costs a single pass over the static texts. Only texts with mode MessageNone are dropped; those
// with another mode stay.
void Map::flushTextCleans()
{
    if (m_textCleanPositions.empty())
        return;
    g_textDispatcher.addEvent([this, positions = std::move(m_textCleanPositions)]() mutable {
        // The sort and the binary search must use this same order, or the search would miss
        // positions.
        const auto less = [](const Position& a, const Position& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); };
        std::sort(positions.begin(), positions.end(), less);
        std::erase_if(m_staticTexts, [&](const StaticTextPtr& text) {
            return text->getMessageMode() == Zel::MessageNone &&
                   std::binary_search(positions.begin(), positions.end(), text->getPosition(), less);
        });
    });
    // A vector that has been moved from is only certain to be empty once it is cleared, and new
    // positions are gathered in it next.
    m_textCleanPositions.clear();
}

void Map::invalidatePathBlock(const Position& position)
{
    if (FloorData* floor = floorOf(position); floor && !floor->pathBlocks.empty())
        floor->pathBlocks.erase(blockKey(position));
}

// Sends each existing tile to the minimap again; empty slots are passed over.
void Map::refreshMinimap()
{
    for (const auto& floor : m_floors) {
        for (const auto& [key, block] : floor.tileBlocks) {
            for (const auto& tile : *block) {
                if (tile)
                    g_minimap.updateTile(tile->getPosition(), tile);
            }
        }
    }
}

// ---------------------------------------------------------------- things

void Map::addThing(const ThingPtr& thing, const Position& position, int16_t stackPos)
{
    if (!thing)
        return;
    // An item with id 0 is ignored before a tile is created for it.
    if (thing->isItem() && thing->getId() == 0)
        return;

    if (thing->isMissile()) {
        // A floor beyond max-z keeps nothing; the missile still takes its position.
        if (FloorData* floor = floorOf(position))
            floor->missiles.push_back(std::static_pointer_cast<Missile>(thing));
        thing->setPosition(position, 0);
        thing->onAppear();
        return;
    }

    const TilePtr& tile = getOrCreateTile(position);
    if (!tile)
        return;
    // An effect on a tile without ground is dropped unless floating effects are allowed. This is
    // checked after getOrCreateTile, so a tile made by that call remains.
    if (!m_floatingEffect && thing->isEffect() && !tile->getGround())
        return;

    tile->addThing(thing, stackPos);
    if (thing->isCreature())
        noteCreatureSeen(thing);
    if (position.isMapPosition())
        notificateTileUpdate(position, thing, Zel::OperationAdd);
}

// Returns true only if the thing was really taken off. Missiles are looked up in the list of their
// floor and leave without a notice to the views; other things are removed through their tile.
bool Map::removeThing(const ThingPtr& thing)
{
    if (!thing)
        return false;

    if (thing->isMissile()) {
        FloorData* floor = floorOf(thing->getPosition());
        if (!floor)
            return false;
        const auto it = std::find(floor->missiles.begin(), floor->missiles.end(), thing);
        if (it == floor->missiles.end())
            return false;
        floor->missiles.erase(it);
        return true;
    }

    // Held by value, so the tile lives through the removal even if the map lets go of it
    // meanwhile.
    const TilePtr tile = thing->getTile();
    if (!tile || !tile->removeThing(thing))
        return false;
    if (thing->isCreature())
        noteCreatureSeen(thing);
    const Position position = thing->getPosition();
    if (position.isMapPosition())
        notificateTileUpdate(position, thing, Zel::OperationRemove);
    return true;
}

bool Map::removeThingByPos(const Position& position, int16_t stackPos)
{
    const TilePtr& tile = getTile(position);
    if (!tile)
        return false;
    // The tile may have nothing at this stack position; removeThing answers false for a null
    // thing.
    return removeThing(tile->getThing(stackPos));
}

ThingPtr Map::getThing(const Position& position, int16_t stackPos) const
{
    const TilePtr& tile = getTile(position);
    return tile ? tile->getThing(stackPos) : nullptr;
}

void Map::colorizeThing(const ThingPtr& thing, const Color& color)
{
    if (!thing)
        return;
    if (thing->isItem()) {
        std::static_pointer_cast<Item>(thing)->setColor(color);
    } else if (thing->isCreature()) {
        // For a creature it is the top item of its tile that takes the colour, and nothing happens
        // when the top thing is not an item.
        const TilePtr& tile = thing->getTile();
        if (!tile)
            return;
        const ThingPtr top = tile->getTopThing();
        if (top && top->isItem())
            std::static_pointer_cast<Item>(top)->setColor(color);
    }
}

// Finds items by id, floor by floor from 0, with at most one item per position in the result.
std::unordered_map<Position, ItemPtr, Position::Hasher> Map::findItemsById(uint16_t clientId, uint32_t max) const
{
    std::unordered_map<Position, ItemPtr, Position::Hasher> found;
    uint32_t matches = 0;
    for (const auto& floor : m_floors) {
        for (const auto& [key, block] : floor.tileBlocks) {
            for (const auto& tile : *block) {
                if (!tile || tile->isEmpty())
                    continue;
                for (const auto& item : tile->getItems()) {
                    if (item->getId() != clientId)
                        continue;
                    // A position that is already present keeps its first item, yet each match
                    // counts towards max: two matching items on one tile use up a max of 2 and
                    // give one entry.
                    found.emplace(tile->getPosition(), item);
                    if (++matches >= max)
                        return found;
                }
            }
        }
    }
    return found;
}

// A floor beyond the last gives the shared empty list, so callers can loop over the result without
// a check.
const MissileList& Map::getFloorMissiles(uint8_t z) const
{
    return z < m_floors.size() ? m_floors[z].missiles : NoMissiles;
}

// ---------------------------------------------------------------- texts

void Map::addStaticText(const StaticTextPtr& text, const Position& position)
{
    if (!text || !g_app.isDrawingTexts())
        return;
    // texts dropped earlier in the batch go first
    flushTextCleans();
    g_textDispatcher.addEvent([this, text, position] {
        // Runs later on the text dispatcher, with the text kept alive by the captured pointer. If
        // a text at the same position accepts the message, that one grows and the new text is not
        // listed.
        const std::string message = text->getFirstMessage();
        for (const auto& existing : m_staticTexts) {
            if (existing->getPosition() == position && existing->addMessage(text->getName(), text->getMessageMode(), message))
                return;
        }
        text->setPosition(position);
        m_staticTexts.push_back(text);
    });
}

bool Map::removeStaticText(const StaticTextPtr& text)
{
    const auto it = std::find(m_staticTexts.begin(), m_staticTexts.end(), text);
    if (it == m_staticTexts.end())
        return false;
    m_staticTexts.erase(it);
    return true;
}

StaticTextPtr Map::getStaticText(const Position& position) const
{
    for (const auto& text : m_staticTexts) {
        if (text->getPosition() == position)
            return text;
    }
    return nullptr;
}

void Map::addAnimatedText(const AnimatedTextPtr& text, const Position& position)
{
    if (!text || !g_app.isDrawingTexts())
        return;
    // texts dropped earlier in the batch go first
    flushTextCleans();
    g_textDispatcher.addEvent([this, text, position] {
        AnimatedTextPtr previous;
        bool merged = false;
        for (const auto& existing : m_animatedTexts) {
            if (existing->getPosition() != position)
                continue;
            // Remembers the latest text at this position that did not merge, so that the new one
            // can be placed relative to it.
            previous = existing;
            if (existing->merge(text)) {
                merged = true;
                break;
            }
        }
        if (!merged) {
            if (previous) {
                const int64_t elapsed = previous->getTimer().ticksElapsed();
                const int duration = g_gameConfig.getAnimatedTextDuration();
                int y = previous->getOffset().y;
                // Within the first quarter of its duration the previous text is still close, so
                // the new one starts lower. With a duration of 1000 and 100 elapsed, 100 * -48 /
                // 1000 + 12 = 7.2 adds 7 to the offset. After 250 nothing is added, and a duration
                // of 0 never gets as far as the division.
                if (duration / 4 > elapsed)
                    y += static_cast<int>(static_cast<double>(elapsed) * -48 / duration + 12);
                // The limit keeps a burst of texts from moving ever further down: offsets starting
                // at 0 go to 12 and stay there.
                text->setOffset(Point(previous->getOffset().x, std::min(y, 12)));
            }
            m_animatedTexts.push_back(text);
        }
        // A merged text gets its position and its onAppear call too, although it was not added to
        // the list.
        text->setPosition(position);
        text->onAppear();
    });
}

bool Map::removeAnimatedText(const AnimatedTextPtr& text)
{
    const auto it = std::find(m_animatedTexts.begin(), m_animatedTexts.end(), text);
    if (it == m_animatedTexts.end())
        return false;
    m_animatedTexts.erase(it);
    return true;
}

// Queued, because the painter is used on the main dispatcher's side, and it is checked only when
// the event runs. The opacity holds for later drawing until endGhostMode resets it.
void Map::beginGhostMode(float opacity)
{
    g_mainDispatcher.addEvent([opacity] {
        if (g_painter) g_painter->setOpacity(opacity);
    });
}

void Map::endGhostMode()
{
    g_mainDispatcher.addEvent([] {
        if (g_painter) g_painter->resetOpacity();
    });
}

void Map::cleanTexts()
{
    m_animatedTexts.clear();
    m_staticTexts.clear();
}

// ---------------------------------------------------------------- notifications

void Map::notificateTileUpdate(const Position& position, const ThingPtr& thing, Zel::Operation operation)
{
    if (!position.isMapPosition())
        return;
    // The views hear of the change first. The minimap is refreshed below only for items, so
    // creatures, effects and a null thing do not reach it from here; getTile passes null when the
    // tile is gone.
    for (const auto& view : m_mapViews)
        view->onTileUpdate(position, thing, operation);
    if (thing && thing->isItem())
        g_minimap.updateTile(position, getTile(position));
}

void Map::notificateKeyRelease(const InputEvent& event) const
{
    for (const auto& view : m_mapViews)
        view->onKeyRelease(event);
}

void Map::notificateCameraMove(const Point& offset) const
{
    // Both pools are marked for repainting and their refresh timers restarted before the views
    // hear of the move; a pool that does not exist is skipped.
    for (const auto type : { DrawPoolType::CREATURE_INFORMATION, DrawPoolType::FOREGROUND_MAP }) {
        if (auto* pool = g_drawPool.get(type)) {
            pool->repaint();
            pool->getRefreshTimer().restart(1000);
        }
    }
    for (const auto& view : m_mapViews)
        view->onCameraMove(offset);
}
