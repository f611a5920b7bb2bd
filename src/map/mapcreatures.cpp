/*
 * Keeps the table of creatures known by id, decides which part of the world counts as in view, and
 * answers questions about who stands near a position and what hides it. The central position and
 * the aware range are the shared state: changing either one runs removeUnawareThings, which takes
 * creatures, texts and tiles out of view off the map. The new value must therefore be stored
 * before the cleanup runs. The spectator searches differ in how they choose positions and share
 * one collector that removes duplicates. The covering tests walk up from a position floor by floor
 * and stop early at a tile that is still loading.
 */
#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "world/creature.h"
#include "world/statictext.h"

namespace {

// The local player that is not on the map's stack at its position while the centre moved
// elsewhere is put at the centre.
void forcePlayerToCenter()
{
    const LocalPlayerPtr player = g_game.getLocalPlayer();
    // Read when the event runs, not when it was queued, so after several centre changes in a row
    // the latest one counts.
    const Position central = g_map.getCentralPosition();
    if (!player || player->getPosition() == central)
        return;
    // Looks at the tile of the server's position, which may differ from the position compared
    // above; a player on that tile's stack is left alone.
    const TilePtr& tile = g_map.getTile(player->getServerPosition());
    if (tile && tile->getThingStackPos(player) >= 0)
        return;
    // onDisappear has to run while the player still has its old position, and onAppear once it has
    // the new one.
    if (!player->isRemoved())
        player->onDisappear();
    player->setPosition(central, 0);
    player->onAppear();
    g_logger.debug("Forced player position update");
}

} // namespace

// ---------------------------------------------------------------- known creatures

void Map::addCreature(const CreaturePtr& creature)
{
    // A creature with the same id replaces the earlier one. The counter only grows, so a smaller
    // number means seen longer ago.
    m_knownCreatures[creature->getId()] = { creature, ++m_creatureSightings };
    if (m_knownCreatures.size() > m_forgetCreaturesPast)
        forgetUnseenCreatures(*creature);
}

CreaturePtr Map::getCreatureById(uint32_t id) const
{
    const auto it = m_knownCreatures.find(id);
    return it == m_knownCreatures.end() ? nullptr : it->second.creature;
}

void Map::noteCreatureSeen(const ThingPtr& creature)
{
    const auto it = m_knownCreatures.find(creature->getId());
    if (it != m_knownCreatures.end() && it->second.creature == creature)
        it->second.seen = ++m_creatureSightings;
}

void Map::forgetUnseenCreatures(const Creature& adding)
{
    // (last seen, id) of the creatures out of view: on no tile's stack. The creature being added is on none
    // yet: the protocol puts it on its tile once it is known.
    std::vector<std::pair<uint64_t, uint32_t>> unseen;
    // Ids are gathered first and erased afterwards, as erasing would disturb the iteration.
    for (const auto& [id, known] : m_knownCreatures) {
        const Creature& creature = *known.creature;
        if (&creature == &adding || creature.isLocalPlayer())
            continue;
        const TilePtr& tile = creature.getTile();
        // Having a tile pointer is not enough: the creature must also be found on that tile's
        // stack to count as in view.
        if (!(tile && tile->getThingStackPos(known.creature) >= 0))
            unseen.emplace_back(known.seen, id);
    }
    // The target is 16384 - 2048 = 14336. With 16385 known, 2049 should go: if 3000 are out of
    // view, the 2049 oldest are forgotten; if only 500 are, those 500 go and 15885 stay. The next
    // look then waits for more than 15885 + 2048 = 17933, or for more than 16384 in the first
    // case.
    const size_t keep = KNOWN_CREATURE_LIMIT - KNOWN_CREATURE_LIMIT / 8;
    const size_t forget = std::min(unseen.size(), m_knownCreatures.size() - std::min(m_knownCreatures.size(), keep));
    // Puts the entries with the smallest sighting numbers in front without sorting the rest. When
    // all are to be forgotten the middle iterator equals the end, which is allowed and does
    // nothing.
    std::nth_element(unseen.begin(), unseen.begin() + static_cast<std::ptrdiff_t>(forget), unseen.end());
    for (size_t i = 0; i < forget; ++i)
        m_knownCreatures.erase(unseen[i].second);
    // The flag keeps the log to one warning while it stays set.
    if (forget > 0 && !m_creaturesForgotten) {
        m_creaturesForgotten = true;
        g_logger.warning("The server made more than {} creatures known: those out of view that were seen the longest ago are forgotten",
                         KNOWN_CREATURE_LIMIT);
    }
    // More creatures in view than the limit: the next look waits for another eighth of it.
    m_forgetCreaturesPast = std::max(KNOWN_CREATURE_LIMIT, m_knownCreatures.size() + KNOWN_CREATURE_LIMIT / 8);
}

void Map::removeCreatureById(uint32_t id)
{
    // Id 0 is ignored.
    if (id != 0)
        m_knownCreatures.erase(id);
}

// ---------------------------------------------------------------- aware range

uint8_t Map::getFirstAwareFloor() const
{
    // Below the sea floor the view reaches a fixed number of floors either way; otherwise it runs
    // from floor 0 to the sea floor. With a sea floor of 7 and a range of 2, a centre on floor 8
    // gives floors 6 to 10, and one on floor 7 gives 0 to 7.
    if (m_centralPosition.z > g_gameConfig.getMapSeaFloor())
        return static_cast<uint8_t>(m_centralPosition.z - g_gameConfig.getMapAwareUndergroundFloorRange());
    return 0;
}

uint8_t Map::getLastAwareFloor() const
{
    // Must test the same condition as getFirstAwareFloor, so that both ends belong to the same
    // case. The lowest map floor caps the result: 14 + 2 becomes 15 when that is the maximum.
    if (m_centralPosition.z > g_gameConfig.getMapSeaFloor())
        return std::min<uint8_t>(g_gameConfig.getMapMaxZ(),
                                 static_cast<uint8_t>(m_centralPosition.z + g_gameConfig.getMapAwareUndergroundFloorRange()));
    return g_gameConfig.getMapSeaFloor();
}

bool Map::isAwareOfPosition(const Position& position, const AwareRange& range) const
{
    // The floor limits hold just for the map's own range. Any other range, such as the widened one
    // in removeUnawareThings, is judged by its rectangle alone.
    if (range == m_awareRange && (position.z < getFirstAwareFloor() || position.z > getLastAwareFloor()))
        return false;

    Position projected = position;
    // coveredDown and coveredUp move the copy one floor nearer to the centre's floor; a step that
    // fails makes the position unaware. The rectangle is then compared on the centre's floor.
    while (projected.z < m_centralPosition.z) {
        if (!projected.coveredDown())
            return false;
    }
    while (projected.z > m_centralPosition.z) {
        if (!projected.coveredUp())
            return false;
    }
    // Both edges are included: centre x 100 with left 8 and right 9 covers 92 to 109, which is 18
    // columns.
    return projected.x >= m_centralPosition.x - range.left && projected.x <= m_centralPosition.x + range.right &&
           projected.y >= m_centralPosition.y - range.top && projected.y <= m_centralPosition.y + range.bottom;
}

void Map::removeUnawareThings()
{
    // Collected first: the removals call scripts, which may change the known creatures.
    CreatureList unaware;
    for (const auto& [id, known] : m_knownCreatures) {
        if (!isAwareOfPosition(known.creature->getPosition()))
            unaware.push_back(known.creature);
    }
    for (const auto& creature : unaware)
        removeThing(creature);

    // The texts belong to the text dispatcher. Awareness is tested when the event runs, against
    // the centre of that moment, and texts with another message mode stay however far away they
    // are.
    g_textDispatcher.addEvent([this] {
        std::erase_if(m_staticTexts, [this](const StaticTextPtr& text) {
            return text->getMessageMode() == Zel::MessageNone && !isAwareOfPosition(text->getPosition());
        });
    });

    // This feature spares the tiles only; creatures and texts have been dealt with above.
    if (g_game.getFeature(Zel::GameKeepUnawareTiles))
        return;

    AwareRange range = m_awareRange;
    if (g_game.getFeature(Zel::GameWideTileCleanup)) {
        range.left = static_cast<uint8_t>(range.left * 4);
        range.top = static_cast<uint8_t>(range.top * 4);
        range.right = static_cast<uint8_t>(range.right * 4);
        range.bottom = static_cast<uint8_t>(range.bottom * 4);
    }

    for (auto& floor : m_floors) {
        for (auto it = floor.tileBlocks.begin(); it != floor.tileBlocks.end();) {
            bool anyAware = false;
            for (auto& slot : *it->second) {
                if (!slot)
                    continue;
                // Holds the tile past the clearing of its slot, since its position is still needed
                // for the notification.
                const TilePtr tile = slot;
                if (isAwareOfPosition(tile->getPosition(), range)) {
                    anyAware = true;
                    continue;
                }
                if (!tile->isEmpty())
                    tile->clean();
                slot = nullptr;
                // The cached path block was made from the tile just removed; without this a path
                // search would still see it.
                floor.pathBlocks.erase(it->first);
                notificateTileUpdate(tile->getPosition(), nullptr, Zel::OperationClean);
            }
            // A block goes as soon as no tile in it is aware. The iterator steps on before the
            // erase, which invalidates the erased element's iterator.
            if (anyAware)
                ++it;
            else
                floor.tileBlocks.erase(it++);
        }
    }
}

void Map::setCentralPosition(const Position& position)
{
    if (m_centralPosition == position)
        return;
    const Position old = m_centralPosition;
    // Stored before the cleanup, whose awareness tests read it; the views hear of the move last,
    // when the unaware things are already gone.
    m_centralPosition = position;
    removeUnawareThings();
    // A player that the server moved without a creature move (a lost step, a teleport) is put
    // at the new centre once this poll's messages are through.
    g_dispatcher.addEvent(forcePlayerToCenter);
    for (const auto& view : m_mapViews)
        view->onMapCenterChange(position, old);
}

void Map::setAwareRange(const AwareRange& range)
{
    m_awareRange = range;
    removeUnawareThings();
}

void Map::resetAwareRange()
{
    const Size& viewport = g_gameConfig.getMapViewPort();
    // Right and bottom reach one tile further than left and top: a viewport of 8 by 6 gives 8 + 1
    // + 9 = 18 columns and 6 + 1 + 7 = 14 rows.
    m_awareRange.left = static_cast<uint8_t>(viewport.width());
    m_awareRange.top = static_cast<uint8_t>(viewport.height());
    m_awareRange.right = static_cast<uint8_t>(viewport.width() + 1);
    m_awareRange.bottom = static_cast<uint8_t>(viewport.height() + 1);
    removeUnawareThings();
}

// ---------------------------------------------------------------- spectators

template<typename Visit> CreatureList Map::collectSpectators(const Visit& visitPositions) const
{
    // The caller supplies a function that names the positions, and this one gathers their
    // creatures. The result follows the order in which positions are visited.
    CreatureList creatures;
    creatures.reserve(m_knownCreatures.size());
    absl::flat_hash_set<uint32_t> seen;
    seen.reserve(m_knownCreatures.size());
    visitPositions([&](const Position& position) {
        const TilePtr& tile = getTile(position);
        if (!tile || !tile->hasCreatures())
            return;
        // An index and not an iterator, because appending may reallocate the vector.
        const size_t from = creatures.size();
        tile->appendSpectators(creatures);
        // Drops creatures already listed by another tile (one in mid-step is on two).
        auto kept = creatures.begin() + static_cast<std::ptrdiff_t>(from);
        // Compacts the newly added part in place. If a tile adds A and B and A is already listed,
        // B moves into A's slot and the tail is cut off. Null entries go the same way.
        for (auto it = kept; it != creatures.end(); ++it) {
            if (*it && seen.insert((*it)->getId()).second)
                *kept++ = std::move(*it);
        }
        creatures.erase(kept, creatures.end());
    });
    return creatures;
}

CreatureList Map::getSpectators(const Position& position, bool multiFloor) const
{
    return getSpectatorsInRangeEx(position, multiFloor, m_awareRange.left, m_awareRange.right, m_awareRange.top, m_awareRange.bottom);
}

CreatureList Map::getSpectatorsInRange(const Position& position, bool multiFloor, int xRange, int yRange) const
{
    return getSpectatorsInRangeEx(position, multiFloor, xRange, xRange, yRange, yRange);
}

CreatureList Map::getSpectatorsInRangeEx(const Position& position, bool multiFloor, int minXRange, int maxXRange, int minYRange,
                                         int maxYRange) const
{
    // The ranges reach west, east, north and south, edges included, so 1 on each side gives 9
    // tiles per floor. With multiFloor the aware floors are searched at the same x and y, without
    // any shift between floors.
    int firstFloor = position.z;
    int lastFloor = position.z;
    if (multiFloor) {
        firstFloor = getFirstAwareFloor();
        lastFloor = getLastAwareFloor();
    }
    return collectSpectators([&](const auto& visit) {
        for (int z = firstFloor; z <= lastFloor; ++z) {
            for (int y = position.y - minYRange; y <= position.y + maxYRange; ++y) {
                for (int x = position.x - minXRange; x <= position.x + maxXRange; ++x)
                    visit(Position(x, y, static_cast<uint8_t>(z)));
            }
        }
    });
}

CreatureList Map::getSpectatorsByPattern(const Position& position, const std::string& pattern, Zel::Direction direction) const
{
    std::vector<std::vector<bool>> rows;
    std::vector<bool> row;
    // Every row must be as wide as the first. On a mismatch nothing is stored and the caller gives
    // up with an empty list.
    const auto endRow = [&]() -> bool {
        if (!rows.empty() && row.size() != rows.front().size())
            return false;
        rows.push_back(std::move(row));
        row.clear();
        return true;
    };
    for (const char c : pattern) {
        switch (c) {
            case '+':
            case '1': row.push_back(true); break;
            case '-':
            case '0': row.push_back(false); break;
            case 'N':
            // A letter cell counts only when the given direction matches, so one pattern can serve
            // all four directions.
            case 'n': row.push_back(direction == Zel::North); break;
            case 'E':
            case 'e': row.push_back(direction == Zel::East); break;
            case 'S':
            case 's': row.push_back(direction == Zel::South); break;
            case 'W':
            case 'w': row.push_back(direction == Zel::West); break;
            default:
                // Any other character ends a row of two or more cells; otherwise it is passed
                // over, so a comma followed by a line break ends a row just once.
                if (row.size() < 2)
                    break;
                if (!endRow()) {
                    g_logger.error("Invalid pattern for getSpectatorsByPattern: {}", pattern);
                    return {};
                }
                break;
        }
    }
    // The last row needs no separator after it: "010,111,010" gives three rows.
    if (!row.empty() && !endRow()) {
        g_logger.error("Invalid pattern for getSpectatorsByPattern: {}", pattern);
        return {};
    }

    const size_t height = rows.size();
    const size_t width = rows.empty() ? 0 : rows.front().size();
    // Odd sizes give the pattern a middle cell, which falls on the position. An empty pattern has
    // height 0 and is refused here too.
    if (height % 2 == 0 || width % 2 == 0) {
        g_logger.error("Invalid pattern for getSpectatorsByPattern, width and height should be odd (height: {} width: {})", height, width);
        return {};
    }

    // With 3 rows and y 100 the top row is 100 - 1 = 99, so the rows cover 99 to 101.
    const int top = position.y - static_cast<int>(height / 2);
    const int left = position.x - static_cast<int>(width / 2);
    return collectSpectators([&](const auto& visit) {
        for (size_t j = 0; j < height; ++j) {
            for (size_t i = 0; i < width; ++i) {
                if (rows[j][i])
                    visit(Position(left + static_cast<int>(i), top + static_cast<int>(j), position.z));
            }
        }
    });
}

bool Map::isLookPossible(const Position& position) const
{
    const TilePtr& tile = getTile(position);
    return tile && tile->isLookPossible();
}

// ---------------------------------------------------------------- covering

bool Map::isCovered(const Position& position, bool& isLoading, uint8_t firstFloor) const
{
    Position p = position;
    // coveredUp moves p before the first look, so the position's own floor is not examined;
    // firstFloor itself still is. isLoading is only ever set to true, so the caller has to start
    // it at false.
    while (p.coveredUp() && p.z >= firstFloor) {
        if (const TilePtr& tile = getTile(p)) {
            if (tile->isLoading()) {
                isLoading = true;
                return false;
            }
            if (tile->isFullyOpaque())
                return true;
        }
        // Tested even when there is no tile at p itself: top ground on the tile one step
        // south-east is enough to cover.
        const TilePtr& diagonal = getTile(p.translated(1, 1));
        if (diagonal && diagonal->hasTopGround(false))
            return true;
    }
    return false;
}

bool Map::isCompletelyCovered(const Position& position, bool& isLoading, uint8_t firstFloor) const
{
    const TilePtr& own = getTile(position);
    Position p = position;
    while (p.coveredUp() && p.z >= firstFloor) {
        const TilePtr& tile = getTile(p);
        const TilePtr& diagonal = getTile(p.translated(1, 1));
        // Two neighbouring top grounds on one floor settle it before loading or opacity is asked.
        if (tile && diagonal && tile->hasTopGround(false) && diagonal->hasTopGround(false))
            return true;
        if (!tile)
            continue;
        if (tile->isLoading()) {
            isLoading = true;
            return false;
        }
        if (!tile->isFullyOpaque())
            continue;
        // With nothing known below, or a tile with neither the NotSingleDimension flag nor walking
        // creatures, the single opaque tile above suffices. Otherwise the tiles to the north, west
        // and north-west of it must be opaque as well.
        if (!own || (!own->hasFlag(NotSingleDimension) && own->getWalkingCreatures().empty()))
            return true;

        bool allOpaque = true;
        for (const auto& offset : { Point(0, -1), Point(-1, 0), Point(-1, -1) }) {
            const TilePtr& neighbour = getTile(p.translated(offset.x, offset.y));
            // A missing or see-through neighbour does not end the search: the next floor up may
            // still cover the whole.
            if (!neighbour || !neighbour->isFullyOpaque()) {
                allOpaque = false;
                break;
            }
            if (neighbour->isLoading()) {
                isLoading = true;
                return false;
            }
        }
        if (allOpaque)
            return true;
    }
    return false;
}
