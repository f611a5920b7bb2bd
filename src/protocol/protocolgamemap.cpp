// Shared readers (positions, things, items, squares and areas) and the map, tile, effect and
// missile messages.
#include "protocol/protocolgame.h"

#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "world/animatedtext.h"
#include "world/attachedeffect.h"
#include "world/effect.h"
#include "world/item.h"
#include "world/missile.h"

// Turns map messages into changes on g_map and holds the readers for positions, things and items.
// A map description passes from setMapDescription through setFloorDescription to
// setTileDescription, which adds things until a marker tells how many tiles to skip; that count
// travels back up and on to the next tile or floor. Steps and floor changes read just the part
// that comes into view and then move the central position, which is where the next step starts
// unless its message brings a position. Effects, missiles, light and sound are read here as well.
void ProtocolGame::registerMapHandlers(DispatchTable& t)
{
    t[0x33] = &ProtocolGame::parseChangeMapAwareRange;
    t[0x37] = &ProtocolGame::parseMapShader;
    t[0x4B] = &ProtocolGame::parseFloorDescription;
    t[0x64] = &ProtocolGame::parseMapDescription;
    t[0x65] = &ProtocolGame::parseMapMoveNorth;
    t[0x66] = &ProtocolGame::parseMapMoveEast;
    t[0x67] = &ProtocolGame::parseMapMoveSouth;
    t[0x68] = &ProtocolGame::parseMapMoveWest;
    t[0x69] = &ProtocolGame::parseUpdateTile;
    t[0x6A] = &ProtocolGame::parseTileAddThing;
    t[0x6B] = &ProtocolGame::parseTileTransformThing;
    t[0x6C] = &ProtocolGame::parseTileRemoveThing;
    t[0x6D] = &ProtocolGame::parseCreatureMove;
    t[0x82] = &ProtocolGame::parseWorldLight;
    t[0x83] = &ProtocolGame::parseMagicEffect;
    t[0x84] = &ProtocolGame::parseOpcode84;
    t[0x85] = &ProtocolGame::parseOpcode85;
    t[0xBE] = &ProtocolGame::parseFloorChangeUp;
    t[0xBF] = &ProtocolGame::parseFloorChangeDown;
}

// --- shared readers ----------------------------------------------------------------------

Position ProtocolGame::getPosition(const InputMessagePtr& msg)
{
    const uint16_t x = msg->getU16();
    const uint16_t y = msg->getU16();
    const uint8_t z = msg->getU8();
    return { x, y, z };
}

ThingPtr ProtocolGame::getThing(const InputMessagePtr& msg)
{
    const int id = msg->getU16();
    if (id == 0)
        throw stdext::exception("ProtocolGame::getThing: invalid thing id");
    // These three ids introduce a creature. The id has been read already, so it is handed on here,
    // as it is for an item below.
    if (id == 0x61 || id == 0x62 || id == 0x63)
        return getCreature(msg, id);
    return getItem(msg, id);
}

// Finds a thing already on the map, named in one of two ways: x of 0xFFFF means a creature id
// follows, another x starts a position with a stack place. Null means nothing was found, but the
// reference has been read in full, so callers can go on reading.
ThingPtr ProtocolGame::getMappedThing(const InputMessagePtr& msg)
{
    const uint16_t x = msg->getU16();
    if (x == 0xFFFF) {
        const uint32_t id = msg->getU32();
        if (const CreaturePtr creature = g_map.getCreatureById(id))
            return creature;
        g_logger.traceError("ProtocolGame::getMappedThing: no creature with id {}", id);
        return nullptr;
    }
    const uint16_t y = msg->getU16();
    const uint8_t z = msg->getU8();
    const uint8_t stackPos = msg->getU8();
    const Position position(x, y, z);
    if (ThingPtr thing = g_map.getThing(position, stackPos))
        return thing;
    g_logger.traceError("no thing at pos:{}, stackpos:{}", position.toString(), stackPos);
    return nullptr;
}

// Builds an item and reads the fields that its type and the active features call for. An id of 0
// means the id is still on the message; a caller that has read it passes it in. The order of the
// blocks is the wire order and must not change.
ItemPtr ProtocolGame::getItem(const InputMessagePtr& msg, int id)
{
    if (id == 0)
        id = msg->getU16();
    const ItemPtr item = Item::create(static_cast<uint16_t>(id));
    // Which fields follow depends on the item's type, so with an invalid id there is no telling
    // where the item ends, and reading cannot go on.
    if (item->getId() == 0)
        throw stdext::exception("ProtocolGame::getItem: unable to create item with invalid id {}", id);

    const uint16_t version = g_game.getClientVersion();
    if (version <= 1280 && g_game.getFeature(Zel::GameCreatureTypeAndMark))
        msg->getU8();
    if (item->isStackable() || item->isFluidContainer() || item->isSplash() || item->isChargeable())
        item->setCount(g_game.getFeature(Zel::GameItemCountU16) ? msg->getU16() : msg->getU8());
    if (g_game.getFeature(Zel::GameItemAnimationPhaseByte) && item->getAnimationPhases() > 1)
        msg->getU8();

    if (item->isContainer()) {
        if (g_game.getFeature(Zel::GameTypedContainerInfo)) {
            const uint8_t kind = msg->getU8();
            // The kind decides how many bytes follow: 4 for kinds 1, 2 and 8, and 8 for kind 3.
            // Kind 9 takes 4 and kind 11 takes 8, with 4 more for both from version 1332. Other
            // kinds have no further bytes.
            switch (kind) {
                case 1:
                case 2:
                case 8: msg->getU32(); break;
                case 3: msg->getU32(); msg->getU32(); break;
                // Nothing more is read for this kind; it shows as a permanent effect on the item,
                // provided the effect could be created.
                case 4:
                    if (const auto effect = AttachedEffect::create(252, ThingCategoryEffect)) {
                        effect->setPermanent(true);
                        effect->setOnTop(true);
                        effect->setDrawOrder(4);
                        item->attachEffect(effect);
                    }
                    break;
                case 9:
                    msg->getU32();
                    if (version >= 1332)
                        msg->getU32();
                    break;
                case 11:
                    msg->getU32();
                    msg->getU32();
                    if (version >= 1332)
                        msg->getU32();
                    break;
                default: break;
            }
        } else {
            // The short circuit matters: the flag byte is read when the feature is on, and the
            // four-byte value when that flag is not 0.
            if (g_game.getFeature(Zel::GameQuickLoot) && msg->getU8() != 0)
                msg->getU32();
            if (g_game.getFeature(Zel::GameContainerExtraValue) && msg->getU8() != 0)
                msg->getU32();
        }
    }

    if (g_game.getFeature(Zel::GamePodiumOutfits) && item->isPodium()) {
        // The length depends on the two looks. With a lookType of 128 and a second look of 0, the
        // block takes 2 + 5 + 2 + 2 = 11 bytes.
        const uint16_t lookType = msg->getU16();
        if (lookType != 0)
            msg->skipBytes(5);
        else if (g_game.getFeature(Zel::GamePodiumItemLook))
            msg->getU16();
        if (msg->getU16() != 0)
            msg->skipBytes(4);
        msg->skipBytes(2);
    }
    if (g_game.getFeature(Zel::GameItemTiers) && item->getClassification() != 0)
        item->setTier(msg->getU8());
    // One of the three expiry traits is enough for the duration to be present; the byte after it
    // is read and dropped.
    if (g_game.getFeature(Zel::GameItemDurations) && (item->hasClockExpire() || item->hasExpire() || item->hasExpireStop())) {
        item->setDurationTime(msg->getU32());
        msg->getU8();
    }
    if (g_game.getFeature(Zel::GameItemCharges) && item->hasWearOut()) {
        item->setCharges(msg->getU32());
        msg->getU8();
    }
    if (g_game.getFeature(Zel::GameDecoKitField) && item->isDecoKit())
        msg->getU16();
    // Unlike the fields above, the shader and tooltip strings depend on the feature alone, not on
    // the item's type.
    if (g_game.getFeature(Zel::GameItemShaders))
        item->setShader(msg->getString());
    if (g_game.getFeature(Zel::GameItemTooltips))
        item->setTooltip(msg->getString());
    return item;
}

// Replaces the contents of one tile and returns how many of the tiles after it are empty and have
// no data of their own. The tile is cleaned first, so things from an earlier description do not
// stay on it.
int ProtocolGame::setTileDescription(const InputMessagePtr& msg, const Position& position)
{
    g_map.cleanTile(position);
    bool environmentSeen = false;
    bool reported = false;
    int stackPos = 0;
    while (stackPos < 256) {
        // The value is peeked, not read, because below 0xFF00 it may be a thing's id, which
        // getThing has to read itself.
        const uint16_t next = msg->peekU16();
        // The low byte of the marker is the skip count: 0xFF05 ends this tile and returns 5, and
        // 0xFF00 returns 0, so the next tile has data.
        if (next >= 0xFF00) {
            msg->getU16();
            return next & 0xFF;
        }
        // With this feature the first value that is not a marker is no thing. It is dropped but
        // still counted, so the first thing after it gets stack place 1.
        if (g_game.getFeature(Zel::GameTileEnvironmentField) && !environmentSeen) {
            msg->getU16();
            environmentSeen = true;
            ++stackPos;
            continue;
        }
        // A tile over the limit is reported once; its things are still added, and the tile keeps
        // its size by dropping the thing at the limit.
        if (stackPos > g_gameConfig.getTileMaxThings() && !reported) {
            g_logger.error("ProtocolGame::setTileDescription: too many things, pos={}, stackpos={}", position.toString(), stackPos);
            reported = true;
        }
        // An unknown creature comes back as null; the map skips it like parseTileAddThing does.
        const ThingPtr thing = getThing(msg);
        // The player is being placed afresh by this description, so its pre-walks are cleared
        // before the tile takes it.
        if (thing && thing->isLocalPlayer())
            std::static_pointer_cast<LocalPlayer>(thing)->clearPreWalks();
        g_map.addThing(thing, position, static_cast<int16_t>(stackPos));
        ++stackPos;
    }
    return 0;
}

// Reads a block of tiles on one floor. skip is the number of tiles still to pass over: coming in
// as 2, it clears two tiles and reads the third. What remains is returned, because a run of empty
// tiles may continue on the next floor.
int ProtocolGame::setFloorDescription(const InputMessagePtr& msg, int x, int y, int z, int width, int height, int offset, int skip)
{
    // Tiles arrive column by column, with y running fastest; swapping the loops would put them on
    // the wrong squares.
    for (int nx = 0; nx < width; ++nx) {
        for (int ny = 0; ny < height; ++ny) {
            const Position position(x + offset + nx, y + offset + ny, static_cast<uint8_t>(z));
            if (skip == 0)
                skip = setTileDescription(msg, position);
            else {
                // A skipped tile is emptied too, or things seen there earlier would remain.
                g_map.cleanTile(position);
                --skip;
            }
        }
    }
    return skip;
}

void ProtocolGame::setMapDescription(const InputMessagePtr& msg, int x, int y, int z, int width, int height)
{
    const int seaFloor = g_gameConfig.getMapSeaFloor();
    const int range = g_gameConfig.getMapAwareUndergroundFloorRange();
    // A floor past the deepest one would never meet the loop's end below.
    if (z < 0 || z > g_gameConfig.getMapMaxZ())
        throw stdext::exception("map description of floor {}, outside 0 to {}", z, static_cast<int>(g_gameConfig.getMapMaxZ()));
    int startz;
    int endz;
    int step;
    // Underground, the floors run from range above the player to range below, stopping at the
    // deepest floor. From the sea floor up, they run from there to floor 0. With a sea floor of 7
    // and a range of 2, z 9 reads floors 7 to 11, while z 6 reads 7 down to 0.
    if (z > seaFloor) {
        startz = z - range;
        endz = std::min<int>(z + range, g_gameConfig.getMapMaxZ());
        step = 1;
    } else {
        startz = seaFloor;
        endz = 0;
        step = -1;
    }
    int skip = 0;
    // The offset z - nz shifts a floor by one square in x and y for each level away from z: seen
    // from floor 7, floor 5 is shifted by 2. Feeding skip back in carries a run of empty tiles
    // across floors.
    for (int nz = startz; nz != endz + step; nz += step)
        skip = setFloorDescription(msg, x, y, nz, width, height, z - nz, skip);
}

// --- map messages ------------------------------------------------------------------------

namespace {

int awareWidth()
{
    const auto& range = g_map.getAwareRange();
    // The extra 1 is the centre column: left 8 and right 9 give a width of 18.
    return static_cast<uint8_t>(range.left + range.right + 1);
}

int awareHeight()
{
    const auto& range = g_map.getAwareRange();
    return static_cast<uint8_t>(range.top + range.bottom + 1);
}

} // namespace

void ProtocolGame::parseMapDescription(const InputMessagePtr& msg)
{
    const Position position = getPosition(msg);
    // The old position is taken before the player is moved below; otherwise the first description
    // would report the new position as both.
    const Position oldPosition = m_localPlayer ? m_localPlayer->getPosition() : Position();
    if (!m_mapKnown && m_localPlayer)
        m_localPlayer->setPosition(position);
    g_map.setCentralPosition(position);

    const auto& range = g_map.getAwareRange();
    // Subtracting left and top from the centre gives the corner where the block of tiles starts.
    setMapDescription(msg, position.x - range.left, position.y - range.top, position.z, awareWidth(), awareHeight());

    if (!m_mapKnown) {
        // onMapKnown and onMapDescription are queued on the dispatcher, while onTeleport is called
        // directly. m_mapKnown lets onMapKnown through a single time until the flag is reset.
        g_dispatcher.addEvent([] { g_lua.callGlobalField("g_game", "onMapKnown"); });
        m_mapKnown = true;
    }
    g_dispatcher.addEvent([] { g_lua.callGlobalField("g_game", "onMapDescription"); });
    g_lua.callGlobalField("g_game", "onTeleport", m_localPlayer, position, oldPosition);
}

// Handles one floor per message. The map is recentred and the script told just when that floor is
// the one in the position; the others add tiles around a centre already set.
void ProtocolGame::parseFloorDescription(const InputMessagePtr& msg)
{
    const Position position = getPosition(msg);
    const uint8_t floor = msg->getU8();
    if (floor == position.z) {
        const Position oldPosition = m_localPlayer ? m_localPlayer->getPosition() : Position();
        if (!m_mapKnown && m_localPlayer)
            m_localPlayer->setPosition(position);
        g_map.setCentralPosition(position);
        if (!m_mapKnown) {
            g_dispatcher.addEvent([] { g_lua.callGlobalField("g_game", "onMapKnown"); });
            m_mapKnown = true;
        }
        g_dispatcher.addEvent([] { g_lua.callGlobalField("g_game", "onMapDescription"); });
        g_lua.callGlobalField("g_game", "onTeleport", m_localPlayer, position, oldPosition);
    }
    const auto& range = g_map.getAwareRange();
    // The run of skipped tiles starts at 0 and its remainder is dropped, since no further floor
    // follows in this call.
    setFloorDescription(msg, position.x - range.left, position.y - range.top, floor, awareWidth(), awareHeight(),
                        position.z - floor, 0);
}

namespace {

// The map position a step or floor change starts from.
Position stepOrigin(ProtocolGame& protocol, const InputMessagePtr& msg)
{
    // With this feature the position is at the front of the message, so the step handlers call
    // this before reading tiles, and just once.
    if (g_game.getFeature(Zel::GameMoveCarriesCenter))
        return protocol.getPosition(msg);
    return g_map.getCentralPosition();
}

} // namespace

void ProtocolGame::parseMapMoveNorth(const InputMessagePtr& msg)
{
    Position position = stepOrigin(*this, msg);
    --position.y;
    const auto& range = g_map.getAwareRange();
    // One row comes into view at the top edge, so the height is 1. The row is placed around the
    // new centre, which is why y is lowered first.
    setMapDescription(msg, position.x - range.left, position.y - range.top, position.z, awareWidth(), 1);
    g_map.setCentralPosition(position);
}

void ProtocolGame::parseMapMoveEast(const InputMessagePtr& msg)
{
    Position position = stepOrigin(*this, msg);
    ++position.x;
    const auto& range = g_map.getAwareRange();
    // The new column lies on the right edge, at x + right, and is one tile wide.
    setMapDescription(msg, position.x + range.right, position.y - range.top, position.z, 1, awareHeight());
    g_map.setCentralPosition(position);
}

void ProtocolGame::parseMapMoveSouth(const InputMessagePtr& msg)
{
    Position position = stepOrigin(*this, msg);
    ++position.y;
    const auto& range = g_map.getAwareRange();
    // The new row lies on the bottom edge, at y + bottom.
    setMapDescription(msg, position.x - range.left, position.y + range.bottom, position.z, awareWidth(), 1);
    g_map.setCentralPosition(position);
}

void ProtocolGame::parseMapMoveWest(const InputMessagePtr& msg)
{
    Position position = stepOrigin(*this, msg);
    --position.x;
    const auto& range = g_map.getAwareRange();
    // The new column lies on the left edge, with the full height.
    setMapDescription(msg, position.x - range.left, position.y - range.top, position.z, 1, awareHeight());
    g_map.setCentralPosition(position);
}

// Moves the view up one floor and reads the floors that this brings into sight. Between floors
// above the sea floor nothing is read, because a description made there already covers the sea
// floor up to floor 0.
void ProtocolGame::parseFloorChangeUp(const InputMessagePtr& msg)
{
    const Position position = stepOrigin(*this, msg);
    const int z = position.z - 1;
    const int seaFloor = g_gameConfig.getMapSeaFloor();
    const int range = g_gameConfig.getMapAwareUndergroundFloorRange();
    const auto& aware = g_map.getAwareRange();
    const int x = position.x - aware.left;
    const int y = position.y - aware.top;
    if (z == seaFloor) {
        int skip = 0;
        // Coming up from below, the floors within range were already known, so reading starts
        // above them. With a sea floor of 7 and a range of 2, that is floor 5 at offset 8 - 5 = 3,
        // then on to floor 0 at offset 8.
        for (int floor = seaFloor - range; floor >= 0; --floor)
            skip = setFloorDescription(msg, x, y, floor, awareWidth(), awareHeight(), 8 - floor, skip);
    } else if (z > seaFloor) {
        // Still underground, one floor comes into range at the top: going from 11 to 10 with a
        // range of 2 reads floor 8, and 11 - 8 gives the offset of 3.
        setFloorDescription(msg, x, y, z - range, awareWidth(), awareHeight(), 3, 0);
    }
    // The centre shifts by one square in x and y along with the floor, matching the one-square
    // offset between neighbouring floors; a change down shifts it back.
    const Position newPosition(position.x + 1, position.y + 1, static_cast<uint8_t>(z));
    g_map.setCentralPosition(newPosition);
    // The old position is where the player stood, on the floor it left: the same square on the new
    // floor is one the player never stood on, and would hide the floor change from the script.
    g_lua.callGlobalField("g_game", "onTeleport", m_localPlayer, newPosition, position);
}

void ProtocolGame::parseFloorChangeDown(const InputMessagePtr& msg)
{
    const Position position = stepOrigin(*this, msg);
    const int z = position.z + 1;
    const int underground = g_gameConfig.getMapUndergroundFloor();
    const int range = g_gameConfig.getMapAwareUndergroundFloorRange();
    const auto& aware = g_map.getAwareRange();
    const int x = position.x - aware.left;
    const int y = position.y - aware.top;
    if (z == underground) {
        int skip = 0;
        // The first step underground reads the new floor and those within range below it. From
        // floor 7 with a range of 2, these are 8, 9 and 10, at offsets -1, -2 and -3.
        for (int floor = z; floor <= z + range; ++floor)
            skip = setFloorDescription(msg, x, y, floor, awareWidth(), awareHeight(), position.z - floor, skip);
    } else if (z > underground && z < g_gameConfig.getMapMaxZ() - 1) {
        // One deeper floor comes into range, if there is one. With a deepest floor of 15 and a
        // range of 2, z 13 still reads floor 15, while z 14 reads nothing.
        setFloorDescription(msg, x, y, z + range, awareWidth(), awareHeight(), -3, 0);
    }
    const Position newPosition(position.x - 1, position.y - 1, static_cast<uint8_t>(z));
    g_map.setCentralPosition(newPosition);
    // The old position keeps the floor it was on, as for a change up.
    g_lua.callGlobalField("g_game", "onTeleport", m_localPlayer, newPosition, position);
}

void ProtocolGame::parseChangeMapAwareRange(const InputMessagePtr& msg)
{
    const uint8_t width = msg->getU8();
    const uint8_t height = msg->getU8();
    AwareRange range;
    // The centre tile takes one place, so an even size leaves one tile fewer on the left and top:
    // 18 by 14 gives left 8, right 9, top 6 and bottom 7. An odd 15 gives 7 on both sides.
    // awareWidth and awareHeight add these up to the original size again.
    range.left = static_cast<uint8_t>(width % 2 == 0 ? width / 2 - 1 : width / 2);
    range.right = static_cast<uint8_t>(width / 2);
    range.top = static_cast<uint8_t>(height % 2 == 0 ? height / 2 - 1 : height / 2);
    range.bottom = static_cast<uint8_t>(height / 2);
    g_map.setAwareRange(range);
    g_lua.callGlobalField("g_game", "onMapChangeAwareRange", width, height);
}

void ProtocolGame::parseUpdateTile(const InputMessagePtr& msg)
{
    const Position position = getPosition(msg);
    // The returned skip count is not needed, as the message describes a single tile.
    setTileDescription(msg, position);
}

void ProtocolGame::parseTileAddThing(const InputMessagePtr& msg)
{
    const Position position = getPosition(msg);
    // Without the feature the message names no stack place, and -1 is passed on for that; no byte
    // may be read then.
    const int stackPos = g_game.getFeature(Zel::GameAddThingStackPos) ? msg->getU8() : -1;
    const ThingPtr thing = getThing(msg);
    g_map.addThing(thing, position, static_cast<int16_t>(stackPos));
}

void ProtocolGame::parseTileTransformThing(const InputMessagePtr& msg)
{
    const ThingPtr thing = getMappedThing(msg);
    // The new thing is read before the null check, so the message is consumed in full even if the
    // old thing is not found.
    const ThingPtr newThing = getThing(msg);
    if (!thing) {
        g_logger.traceError("ProtocolGame::parseTileTransformThing: no thing");
        return;
    }
    // Place and stack position are taken while the old thing is still on the map, so that the new
    // one goes exactly where it was.
    const Position position = thing->getPosition();
    const int stackPos = thing->getStackPos();
    if (!g_map.removeThing(thing)) {
        g_logger.traceError("ProtocolGame::parseTileTransformThing: unable to remove thing");
        return;
    }
    g_map.addThing(newThing, position, static_cast<int16_t>(stackPos));
}

void ProtocolGame::parseTileRemoveThing(const InputMessagePtr& msg)
{
    const ThingPtr thing = getMappedThing(msg);
    if (!thing) {
        g_logger.traceError("ProtocolGame::parseTileRemoveThing: no thing");
        return;
    }
    if (!g_map.removeThing(thing))
        g_logger.traceError("ProtocolGame::parseTileRemoveThing: unable to remove thing");
}

void ProtocolGame::parseCreatureMove(const InputMessagePtr& msg)
{
    const ThingPtr thing = getMappedThing(msg);
    // The destination is read before the checks, so a creature that is not found leaves no unread
    // bytes behind.
    const Position newPosition = getPosition(msg);
    if (!thing || !thing->isCreature()) {
        g_logger.traceError("ProtocolGame::parseCreatureMove: no creature found to move");
        return;
    }
    if (!g_map.removeThing(thing)) {
        g_logger.traceError("ProtocolGame::parseCreatureMove: unable to remove creature");
        return;
    }
    const auto creature = std::static_pointer_cast<Creature>(thing);
    // The walk is allowed before the creature is added at its new position, so the permission is
    // already set when addThing runs.
    creature->allowAppearWalk();
    g_map.addThing(creature, newPosition, -1);
}

void ProtocolGame::parseWorldLight(const InputMessagePtr& msg)
{
    // A copy is kept because setLight replaces the map's value, and the script is told just when
    // intensity or colour differs from it.
    const Light old = g_map.getLight();
    Light light;
    light.intensity = msg->getU8();
    light.color = msg->getU8();
    g_map.setLight(light);
    if (light.intensity != old.intensity || light.color != old.color)
        g_lua.callGlobalField("g_game", "onWorldLightChange", light, old);
}

void ProtocolGame::parseMapShader(const InputMessagePtr& msg)
{
    const std::string name = msg->getString();
    // The shader goes to the first map view; without one, the name is read and dropped.
    if (const auto& views = g_map.getMapViews(); !views.empty())
        views.front()->setShader(name, 0, 0);
}

namespace {

void addEffect(uint16_t id, uint8_t source, const Position& position)
{
    if (!g_things.isValidId(id, ThingCategoryEffect)) {
        g_logger.traceError("invalid effect id {}", id);
        return;
    }
    const auto effect = std::make_shared<Effect>();
    effect->setId(id);
    effect->setAlphaSource(source);
    g_map.addThing(effect, position, -1);
}

void addMissile(uint16_t id, uint8_t source, const Position& from, const Position& to)
{
    if (!g_things.isValidId(id, ThingCategoryMissile)) {
        g_logger.traceError("invalid missile id {}", id);
        return;
    }
    const auto missile = std::make_shared<Missile>();
    missile->setId(id);
    missile->setAlphaSource(source);
    missile->setPath(from, to);
    // The missile is put on the map at its starting point; the path set above holds where it flies
    // to.
    g_map.addThing(missile, from, -1);
}

} // namespace

// Before protocol 1203 the message is one position and one effect. From then on it is a list of
// typed entries at that position, ending with type 0, and may mix effects, missiles and sounds.
void ProtocolGame::parseMagicEffect(const InputMessagePtr& msg)
{
    const Position position = getPosition(msg);
    if (g_game.getProtocolVersion() < 1203) {
        uint16_t id = g_game.getFeature(Zel::GameLegacyEffectIdU16) ? msg->getU16() : msg->getU8();
        // Ids from clients before 751 count from 0, so they are raised by one: a sent 0 becomes
        // effect 1.
        if (g_game.getClientVersion() < 751)
            ++id;
        addEffect(id, 0, position);
        return;
    }
    const bool wideIds = g_game.getFeature(Zel::GameTypedEffectIdsU16);
    const bool sources = g_game.getFeature(Zel::GameEffectSourceByte);
    // An unknown id is logged and the list reads on: every entry is followed by a sub-type.
    for (;;) {
        const uint8_t type = msg->getU8();
        switch (type) {
            case 0: return;
            case 1:
            case 2: msg->getU8(); break;
            case 3: {
                const uint16_t id = wideIds ? msg->getU16() : msg->getU8();
                const uint8_t source = sources ? msg->getU8() : 0;
                addEffect(id, source, position);
                break;
            }
            case 4:
            case 5: {
                const uint16_t id = wideIds ? msg->getU16() : msg->getU8();
                // The offsets are signed bytes: 0xFE is -2, so from x 100 the other end is at x
                // 98. The floor stays the same.
                const auto dx = static_cast<int8_t>(msg->getU8());
                const auto dy = static_cast<int8_t>(msg->getU8());
                const uint8_t source = sources ? msg->getU8() : 0;
                const Position other(position.x + dx, position.y + dy, position.z);
                // Both types share one layout and differ in direction: type 4 flies away from the
                // message's position, type 5 towards it.
                if (type == 4)
                    addMissile(id, source, position, other);
                else
                    addMissile(id, source, other, position);
                break;
            }
            case 6:
                msg->getU8();
                playSoundEffectAt(msg->getU16(), position);
                break;
            case 7:
                msg->getU8();
                msg->getU8();
                playSoundEffectAt(msg->getU16(), position);
                break;
            default: break;
        }
    }
}

// Plays a sound by its distance from the local player. Without a player, on another floor or more
// than 9 squares away, nothing is played.
void ProtocolGame::playSoundEffectAt(uint16_t soundId, const Position& position)
{
    const LocalPlayerPtr& player = g_game.getLocalPlayer();
    if (!player)
        return;
    const Position own = player->getPosition();
    if (own.z != position.z)
        return;
    // The larger of the two axis distances counts, so a sound 3 squares east and 5 south is 5
    // away, not 8.
    const int distance = std::max(std::abs(own.x - position.x), std::abs(own.y - position.y));
    if (distance > 9)
        return;
    // The gain falls by 0.08 per square: 1.0 on the player's own square, 0.6 at distance 5 and
    // 0.28 at 9, the furthest that gets here.
    const float gain = 1.0f - 0.08f * static_cast<float>(distance);
    if (s_soundHook)
        s_soundHook(SoundRequest::Effect, soundId, gain);
}

void ProtocolGame::parseOpcode84(const InputMessagePtr& msg)
{
    // One opcode carries two layouts, told apart by client version. The wrong branch would misread
    // the fields after the position.
    if (g_game.getClientVersion() >= 1320)
        parseRemoveMagicEffect(msg);
    else
        parseAnimatedText(msg);
}

void ProtocolGame::parseOpcode85(const InputMessagePtr& msg)
{
    // This opcode is shared too, but here a feature flag decides, not the version.
    if (g_game.getFeature(Zel::GameSoundMessages))
        parseAnthem(msg);
    else
        parseDistanceMissile(msg);
}

void ProtocolGame::parseRemoveMagicEffect(const InputMessagePtr& msg)
{
    const Position position = getPosition(msg);
    const uint16_t id = g_game.getFeature(Zel::GameTypedEffectIdsU16) ? msg->getU16() : msg->getU8();
    if (!g_things.isValidId(id, ThingCategoryEffect)) {
        g_logger.warning("[ProtocolGame::parseRemoveMagicEffect] - Invalid effectId type {}", id);
        return;
    }
    if (const TilePtr& tile = g_map.getTile(position)) {
        // The effect may be gone from the tile by now, in which case there is nothing to remove.
        if (const EffectPtr effect = tile->getEffect(id))
            g_map.removeThing(effect);
    }
}

void ProtocolGame::parseAnimatedText(const InputMessagePtr& msg)
{
    const Position position = getPosition(msg);
    const uint8_t color = msg->getU8();
    const std::string text = msg->getString();
    g_map.addAnimatedText(std::make_shared<AnimatedText>(text, color), position);
}

void ProtocolGame::parseAnthem(const InputMessagePtr& msg)
{
    const uint8_t kind = msg->getU8();
    // Kinds above 2 have no id to read. Kind 2 does have one: it is read like the others but
    // starts no sound, since the hook is called for 0 and 1.
    if (kind > 2)
        return;
    const uint16_t id = msg->getU16();
    if (s_soundHook && kind < 2)
        s_soundHook(kind == 0 ? SoundRequest::Ambient : SoundRequest::Music, id, 1.0f);
}

// Both ends are sent as full positions, unlike the signed offsets in parseMagicEffect. The message
// has no source byte, so 0 is passed.
void ProtocolGame::parseDistanceMissile(const InputMessagePtr& msg)
{
    const Position from = getPosition(msg);
    const Position to = getPosition(msg);
    const uint16_t id = g_game.getFeature(Zel::GameMissileIdU16) ? msg->getU16() : msg->getU8();
    addMissile(id, 0, from, to);
}
