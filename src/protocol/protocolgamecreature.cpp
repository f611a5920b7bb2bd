// Creature, outfit, paperdoll and icon records, and the creature update messages.
#include "protocol/protocolgame.h"

#include <unordered_set>

#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "world/attachedeffect.h"
#include "world/outfit.h"
#include "world/paperdoll.h"

// Decodes full creature records and the smaller messages that change one property of a creature.
// getCreature reads a whole record, with getOutfit, readIcons and readPaperdoll taking the nested
// parts, and creates, reuses or updates the object. The link between messages is g_map, where
// later updates look the creature up by id. An id may be unknown at any time, so the parsers take
// a message's fields off the wire whether or not the creature exists, and only then apply them.
// Opcodes 0x86, 0x87 and 0x8A depend on the client version and go through dispatchers.
void ProtocolGame::registerCreatureHandlers(DispatchTable& t)
{
    t[0x34] = &ProtocolGame::parseAttachedEffect;
    t[0x35] = &ProtocolGame::parseDetachEffect;
    t[0x36] = &ProtocolGame::parseCreatureShader;
    t[0x38] = &ProtocolGame::parseCreatureTyping;
    t[0x3C] = &ProtocolGame::parseAttachedPaperdoll;
    t[0x3D] = &ProtocolGame::parseDetachPaperdoll;
    t[0x86] = &ProtocolGame::parseOpcode86;
    t[0x87] = &ProtocolGame::parseOpcode87;
    t[0x8A] = &ProtocolGame::parseOpcode8A;
    t[0x8B] = &ProtocolGame::parseCreatureData;
    t[0x8C] = &ProtocolGame::parseCreatureHealth;
    t[0x8D] = &ProtocolGame::parseCreatureLight;
    t[0x8E] = &ProtocolGame::parseCreatureOutfit;
    t[0x8F] = &ProtocolGame::parseCreatureSpeed;
    t[0x90] = &ProtocolGame::parseCreatureSkulls;
    t[0x91] = &ProtocolGame::parseCreatureShields;
    t[0x92] = &ProtocolGame::parseCreatureUnpass;
    t[0x93] = &ProtocolGame::parseCreaturesMark;
    t[0x94] = &ProtocolGame::parsePlayerHelpers;
    t[0x95] = &ProtocolGame::parseCreatureType;
    t[0xC8] = &ProtocolGame::parseOpenOutfitWindow;
}

namespace {

// The count serves getOutfit as an exclusive upper bound: with 500 loaded types, 499 is the
// highest id accepted.
size_t typeCount(ThingCategory category) { return g_things.getThingTypes(category).size(); }

} // namespace

// Reads an appearance in one of three forms: a creature look with colours, an item look, or a
// fallback effect when both ids are 0. The parseMount flag says whether the mount and extension
// fields follow; it must match the message, since a wrong value misaligns all later reads.
Outfit ProtocolGame::getOutfit(const InputMessagePtr& msg, bool parseMount)
{
    Outfit outfit;
    uint16_t lookType = g_game.getFeature(Zel::GameLookTypeU16) ? msg->getU16() : msg->getU8();
    if (lookType != 0) {
        outfit.setCategory(ThingCategoryCreature);
        const uint8_t head = msg->getU8();
        const uint8_t body = msg->getU8();
        const uint8_t legs = msg->getU8();
        const uint8_t feet = msg->getU8();
        const uint8_t addons = g_game.getFeature(Zel::GameOutfitAddons) ? msg->getU8() : 0;
        // Checked only after the colours and addons have been read, because their presence depends
        // on the id as sent. An id out of range is logged and replaced by 0 while the colours are
        // kept.
        if (lookType >= typeCount(ThingCategoryCreature)) {
            g_logger.traceError("invalid outfit looktype {}", lookType);
            lookType = 0;
        }
        outfit.setId(lookType);
        outfit.setHead(head);
        outfit.setBody(body);
        outfit.setLegs(legs);
        outfit.setFeet(feet);
        outfit.setAddons(addons);
    } else {
        // A look type of 0 means that an item id takes the place of the colours and addons.
        uint16_t itemLook = msg->getU16();
        if (itemLook == 0) {
            // Both ids are 0, so the outfit is shown as effect 13 and not as a creature or an
            // item.
            outfit.setCategory(ThingCategoryEffect);
            outfit.setAuxId(13);
        } else {
            // An id past the loaded item types becomes 0 but stays in the item category, unlike a
            // 0 sent by the server, which selects the effect above.
            if (itemLook >= typeCount(ThingCategoryItem)) {
                g_logger.traceError("invalid outfit looktypeex {}", itemLook);
                itemLook = 0;
            }
            outfit.setCategory(ThingCategoryItem);
            outfit.setAuxId(itemLook);
        }
    }
    if (parseMount && g_game.getFeature(Zel::GameMounts)) {
        const uint16_t mount = msg->getU16();
        // From 1281 on a non-zero mount brings four more bytes, which are not used. For mount 0
        // nothing is skipped here; parseOpenOutfitWindow deals with that case itself.
        if (g_game.getClientVersion() >= 1281 && mount != 0)
            msg->skipBytes(4);
        outfit.setMount(mount);
    }
    // Three u16 ids and a string, in this order. They follow the mount, so the two blocks must not
    // trade places.
    if (parseMount && g_game.getFeature(Zel::GameOutfitExtensions)) {
        outfit.setWings(msg->getU16());
        outfit.setAuras(msg->getU16());
        outfit.setEffects(msg->getU16());
        outfit.setShader(msg->getString());
    }
    return outfit;
}

namespace {

// Builds a paperdoll from a registered prototype plus the overrides in the message. All fields are
// read before the lookup, so an unknown id returns null with the message already positioned behind
// the record.
PaperdollPtr readPaperdoll(const InputMessagePtr& msg)
{
    const uint16_t id = msg->getU16();
    const uint8_t priority = msg->getU8();
    const uint8_t color = msg->getU8();
    const uint8_t head = msg->getU8();
    const uint8_t body = msg->getU8();
    const uint8_t legs = msg->getU8();
    const uint8_t feet = msg->getU8();
    const std::string shader = msg->getString();
    const PaperdollPtr prototype = g_paperdolls.getById(id);
    if (!prototype)
        return nullptr;
    // The overrides go to a clone, since the prototype is shared by every creature that uses this
    // id.
    const PaperdollPtr paperdoll = prototype->clone();
    // Here 255 means "keep the prototype's value", which leaves 0 usable as a real priority. For
    // the colours below, 0 is the value that keeps the prototype's.
    if (priority != 255)
        paperdoll->setPriority(priority);
    if (color != 0)
        paperdoll->setColor(color);
    if (head != 0)
        paperdoll->setHeadColor(head);
    if (body != 0)
        paperdoll->setBodyColor(body);
    if (legs != 0)
        paperdoll->setLegsColor(legs);
    if (feet != 0)
        paperdoll->setFeetColor(feet);
    if (!shader.empty())
        paperdoll->setShader(shader);
    return paperdoll;
}

// Each icon takes four bytes after the u8 count, so three icons occupy 13 bytes in total.
std::vector<Creature::Icon> readIcons(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    std::vector<Creature::Icon> icons;
    icons.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        // The three reads are separate statements to fix their order, which argument evaluation
        // inside emplace_back would not guarantee.
        const uint8_t icon = msg->getU8();
        const uint8_t category = msg->getU8();
        const uint16_t amount = msg->getU16();
        icons.emplace_back(icon, category, amount);
    }
    return icons;
}

// Takes icons that are already read, so a missing creature costs a debug line and does not disturb
// the message position.
void applyIcons(uint32_t creatureId, const std::vector<Creature::Icon>& icons)
{
    if (const CreaturePtr creature = g_map.getCreatureById(creatureId))
        creature->setIcons(icons);
    else
        g_logger.debug("ProtocolGame::addCreatureIcon: could not get creature with id {}", creatureId);
}

// Tells the local player's own summons from those of others. With a player id of 7, master 7 gives
// 3 and master 9 gives 4; without a local player the result is 4.
uint8_t summonType(uint32_t masterId, const LocalPlayerPtr& player)
{
    return player && masterId == player->getId() ? 3 : 4;
}

} // namespace

// Reads one creature record and returns the creature, or null if there is none to apply it to. The
// type selects the layout: 0x61 introduces a creature, 0x62 updates a known one, 0x63 only turns
// it. Callers that have not read the type yet pass 0, and it is then taken from the message. Null
// does not mean that reading stopped early; the record has been consumed by then.
CreaturePtr ProtocolGame::getCreature(const InputMessagePtr& msg, int type)
{
    if (type == 0)
        type = msg->getU16();
    const uint16_t version = g_game.getClientVersion();

    // The short record: id, direction and, from 953 on, the unpass byte. The null checks wrap only
    // the setters, so the fields are read for an unknown id as well.
    if (type == 0x63) {
        const uint32_t id = msg->getU32();
        const CreaturePtr creature = g_map.getCreatureById(id);
        if (!creature)
            g_logger.traceError("ProtocolGame::getCreature: invalid creature");
        const auto direction = static_cast<Zel::Direction>(msg->getU8());
        if (creature)
            creature->turn(direction);
        if (version >= 953) {
            const bool unpass = msg->getU8() != 0;
            if (creature)
                creature->setPassable(!unpass);
        }
        return creature;
    }
    // Without a known type the record's length cannot be told, so there is no way to skip it and
    // carry on.
    if (type != 0x61 && type != 0x62)
        throw stdext::exception("ProtocolGame::getCreature: invalid creature opcode");

    CreaturePtr creature;
    const bool known = type == 0x62;
    uint32_t creatureId;
    // A known record has no name or class. If the map does not have the creature, it cannot be
    // created from this data, so the pointer stays null while the body is still read.
    if (known) {
        creatureId = msg->getU32();
        creature = g_map.getCreatureById(creatureId);
        if (!creature)
            g_logger.traceError("ProtocolGame::getCreature: server said that a creature is known, but it's not");
    } else {
        // A new record first names a creature that the client has to forget, then the one being
        // introduced.
        const uint32_t removeId = msg->getU32();
        creatureId = msg->getU32();
        // Equal ids mean that the same creature is introduced again, so its object is reused
        // instead of removed. If the map does not hold it, the pointer is null and a new one is
        // made below.
        if (removeId == creatureId)
            creature = g_map.getCreatureById(creatureId);
        else
            g_map.removeCreatureById(removeId);

        uint8_t creatureType;
        uint32_t masterId = 0;
        // From 910 on the type is sent. From 1281 on type 3 also carries a master id, and
        // summonType then settles on 3 or 4.
        if (version >= 910) {
            creatureType = msg->getU8();
            if (version >= 1281 && creatureType == 3) {
                masterId = msg->getU32();
                creatureType = summonType(masterId, m_localPlayer);
            }
        } else if (creatureId >= 0x10000000 && creatureId < 0x40000000) {
            // Older versions send no type, so the id range gives it: 0x10000000 to 0x3FFFFFFF is a
            // player, 0x40000000 to 0x7FFFFFFF a monster, the rest NPCs. Id 0x40000001 therefore
            // becomes type 1.
            creatureType = 0;
        } else if (creatureId >= 0x40000000 && creatureId < 0x80000000) {
            creatureType = 1;
        } else {
            creatureType = 2;
        }
        const std::string name = g_game.formatCreatureName(msg->getString());

        // Picks the class for a creature that is not being reused. Types 1 and 3 to 5 become a
        // Monster, 2 an Npc, and an unlisted type is logged and leaves the pointer null. The local
        // player is matched first, so that its existing object is used and no second one appears.
        if (!creature) {
            if (m_localPlayer && creatureId == m_localPlayer->getId())
                creature = m_localPlayer;
            else if (creatureType == 0) {
                // Before the local player has an id, it is recognised by name. The id is then
                // assigned below, and later records match by id.
                if (m_localPlayer && m_localPlayer->getId() == 0 && m_localPlayer->getName() == name)
                    creature = m_localPlayer;
                else
                    creature = std::make_shared<Player>();
            } else if (creatureType == 1 || (creatureType >= 3 && creatureType <= 5))
                creature = std::make_shared<Monster>();
            else if (creatureType == 2)
                creature = std::make_shared<Npc>();
            else
                g_logger.traceError("ProtocolGame::getCreature: creature type is invalid");
            // Only objects made just now get onCreate; the local player existed before this
            // record.
            if (creature && creature != m_localPlayer)
                creature->onCreate();
        }
        if (creature) {
            // The id has to be set before addCreature, because the map is later searched by id.
            creature->setId(creatureId);
            creature->setName(name);
            creature->setMasterId(masterId);
            g_map.addCreature(creature);
        }
    }

    // The body.
    const uint8_t healthPercent = msg->getU8();
    // The body is the same for new and known creatures. Most values wait in locals until the whole
    // record is read, and are applied together at the end.
    const auto direction = static_cast<Zel::Direction>(msg->getU8());
    const Outfit outfit = getOutfit(msg, true);
    Light light;
    light.intensity = msg->getU8();
    light.color = msg->getU8();
    const uint16_t speed = msg->getU16();
    // Icons are applied at once. The check keeps applyIcons from logging a second time for a
    // creature already reported missing.
    if (version >= 1281) {
        const auto icons = readIcons(msg);
        if (creature)
            applyIcons(creatureId, icons);
    }
    const uint8_t skull = msg->getU8();
    const uint8_t shield = msg->getU8();
    // Sent only when a creature is introduced. For a known one the value stays 0, which further
    // down means that the current emblem is kept.
    const uint8_t emblem = !known && g_game.getFeature(Zel::GameCreatureEmblemByte) ? msg->getU8() : 0;
    // This type is separate from the one that chose the class above, and it is the one stored on
    // the creature.
    uint8_t creatureType = g_game.getFeature(Zel::GameCreatureTypeAndMark) ? msg->getU8() : 0;
    uint32_t masterId = 0;
    if (version >= 1281) {
        // The type decides which extra field follows from 1281 on: a vocation byte for 0, a u32
        // master id for 3, nothing for the others. The test must use the type as sent, before
        // summonType can turn 3 into 4.
        if (creatureType == 0) {
            const uint8_t vocation = msg->getU8();
            if (creature)
                creature->setVocation(vocation);
        } else if (creatureType == 3) {
            masterId = msg->getU32();
            creatureType = summonType(masterId, m_localPlayer);
        }
    }
    const uint8_t icon = g_game.getFeature(Zel::GameCreatureIconByte) ? msg->getU8() : 0;
    if (g_game.getFeature(Zel::GameCreatureTypeAndMark)) {
        const uint8_t mark = msg->getU8();
        // Below 1281 an unused u16 follows the mark and must be consumed even if there is no
        // creature.
        if (version < 1281)
            msg->getU16();
        if (creature) {
            // 255 stands for "no mark" and removes the square; any other value is an 8-bit colour.
            if (mark == 255)
                creature->hideStaticSquare();
            else
                creature->showStaticSquare(Color::from8bit(mark));
        }
    }
    if (version >= 1281)
        msg->getU8();
    // Versions below 854 do not send the byte, and their creatures are set to not passable.
    bool passable = false;
    // The wire states the opposite of the local variable: 0 means passable.
    if (version >= 854)
        passable = msg->getU8() == 0;
    if (g_game.getFeature(Zel::GameCreaturePaperdolls)) {
        const uint8_t count = msg->getU8();
        for (uint8_t i = 0; i < count; ++i) {
            const PaperdollPtr paperdoll = readPaperdoll(msg);
            // readPaperdoll has already consumed the entry, so an unknown paperdoll id or a
            // missing creature simply drops it.
            if (creature && paperdoll)
                creature->attachPaperdoll(paperdoll);
        }
    }
    const std::string shader = g_game.getFeature(Zel::GameCreatureShaders) ? msg->getString() : std::string();
    // Only the ids are collected here. Attaching has to wait until the old temporary effects are
    // cleared below.
    std::vector<uint16_t> effects;
    if (g_game.getFeature(Zel::GameCreatureAttachedEffects)) {
        const uint8_t count = msg->getU8();
        for (uint8_t i = 0; i < count; ++i)
            effects.push_back(msg->getU16());
    }

    // The earliest point at which a missing creature may end the work, as the record is now fully
    // read.
    if (!creature)
        return nullptr;

    creature->setHealthPercent(healthPercent);
    creature->turn(direction);
    creature->setOutfit(outfit, true);
    creature->setSpeed(speed);
    creature->setSkull(skull);
    creature->setShield(shield);
    creature->setPassable(passable);
    creature->setLight(light);
    // Replaces the master id set while introducing the creature. The value comes from the body, so
    // it is 0 unless the body had type 3 at version 1281 or later.
    creature->setMasterId(masterId);
    creature->setShader(shader);
    // Clearing comes first, so the set below holds only the effects that survive it. In the other
    // order, an effect about to be cleared would count as attached and be skipped.
    creature->clearTemporaryAttachedEffects();
    std::unordered_set<uint16_t> attached;
    for (const auto& effect : creature->getAttachedEffects())
        attached.insert(effect->getId());
    for (const uint16_t id : effects) {
        const AttachedEffectPtr prototype = g_attachedEffects.getById(id);
        // An id without a prototype is ignored, and an effect that survived the clearing is not
        // attached a second time.
        if (!prototype || attached.contains(id))
            continue;
        // Each creature gets its own copy, so setPermanent does not touch the registered
        // prototype.
        const AttachedEffectPtr effect = prototype->clone();
        effect->setPermanent(false);
        creature->attachEffect(effect);
    }
    // For emblem, type and icon, 0 leaves the current value alone. A record therefore cannot reset
    // these three to 0.
    if (emblem != 0)
        creature->setEmblem(emblem);
    if (creatureType != 0)
        creature->setType(creatureType);
    if (icon != 0)
        creature->setIcon(icon);
    // The first complete record of the local player marks it as known; later ones skip this.
    if (creature == m_localPlayer && !m_localPlayer->isKnown())
        m_localPlayer->setKnown(true);
    return creature;
}

// --- creature updates --------------------------------------------------------------------

namespace {

// Looks the creature of a message up; an unknown id is logged with the message's name.
CreaturePtr creatureOf(uint32_t id, std::string_view handler)
{
    // Returns null on a miss, so callers must test the result. The log is at debug level because
    // an update for an unknown id is an ordinary event here, not a reason to stop.
    const CreaturePtr creature = g_map.getCreatureById(id);
    if (!creature)
        g_logger.debug("ProtocolGame::{}: could not get creature with id {}", handler, id);
    return creature;
}

} // namespace

void ProtocolGame::parseCreatureHealth(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint8_t percent = msg->getU8();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureHealth"))
        creature->setHealthPercent(percent);
}

void ProtocolGame::parseCreatureLight(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    Light light;
    light.intensity = msg->getU8();
    light.color = msg->getU8();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureLight"))
        creature->setLight(light);
}

void ProtocolGame::parseCreatureOutfit(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    // Read before the lookup because its length varies with look type, version and features; the
    // message cannot be skipped by a fixed size.
    const Outfit outfit = getOutfit(msg, true);
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureOutfit"))
        creature->setOutfit(outfit);
}

void ProtocolGame::parseCreatureSpeed(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    // From 1059 on the base speed precedes the current speed. Older versions leave it 0, and a 0
    // does not touch the stored base speed.
    const uint16_t baseSpeed = g_game.getClientVersion() >= 1059 ? msg->getU16() : 0;
    const uint16_t speed = msg->getU16();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureSpeed")) {
        creature->setSpeed(speed);
        if (baseSpeed != 0)
            creature->setBaseSpeed(baseSpeed);
    }
}

void ProtocolGame::parseCreatureSkulls(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint8_t skull = msg->getU8();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureSkulls"))
        creature->setSkull(skull);
}

void ProtocolGame::parseCreatureShields(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint8_t shield = msg->getU8();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureShields"))
        creature->setShield(shield);
}

void ProtocolGame::parseCreatureUnpass(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const bool unpass = msg->getU8() != 0;
    // The flag on the wire is "unpass", so it is inverted, as in getCreature.
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureUnpass"))
        creature->setPassable(!unpass);
}

void ProtocolGame::parsePlayerHelpers(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint16_t helpers = msg->getU16();
    // The creature is only a condition here: the count goes to g_game without the id, and is
    // dropped if the id is unknown.
    if (creatureOf(id, "parsePlayerHelpers"))
        g_game.processPlayerHelpers(helpers);
}

// From 1281 on the opcode carries item classes; before that it marks a creature with a coloured
// square.
void ProtocolGame::parseOpcode86(const InputMessagePtr& msg)
{
    if (g_game.getClientVersion() >= 1281)
        parseItemClasses(msg);
    else
        parseCreatureMark(msg);
}

// Splits at 1281 as well: the forge window from there on, the list of trappers before.
void ProtocolGame::parseOpcode87(const InputMessagePtr& msg)
{
    if (g_game.getClientVersion() >= 1281)
        parseOpenForge(msg);
    else
        parseTrappers(msg);
}

void ProtocolGame::parseOpcode8A(const InputMessagePtr& msg)
{
    // Below 1281 the message has no fields.
    if (g_game.getClientVersion() >= 1281)
        parseForgeResult(msg);
}

void ProtocolGame::parseAttachedEffect(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint16_t effectId = msg->getU16();
    const CreaturePtr creature = creatureOf(id, "parseAttachedEffect");
    if (!creature)
        return;
    // The clone keeps the prototype free of per-creature state. In contrast to getCreature, this
    // path does not call setPermanent or look for an effect with the same id.
    if (const AttachedEffectPtr effect = g_attachedEffects.getById(effectId))
        creature->attachEffect(effect->clone());
}

void ProtocolGame::parseDetachEffect(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint16_t effectId = msg->getU16();
    if (const CreaturePtr creature = creatureOf(id, "parseDetachEffect"))
        creature->detachEffectById(effectId);
}

void ProtocolGame::parseCreatureShader(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const std::string shader = msg->getString();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureShader"))
        creature->setShader(shader);
}

void ProtocolGame::parseCreatureTyping(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const bool typing = msg->getU8() != 0;
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureTyping"))
        creature->setTyping(typing);
}

void ProtocolGame::parseAttachedPaperdoll(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const PaperdollPtr paperdoll = readPaperdoll(msg);
    const CreaturePtr creature = g_map.getCreatureById(id);
    if (!creature) {
        g_logger.error("could not get creature with id {}", id);
        return;
    }
    // A paperdoll with the same id stays as it is, so a repeated message does not change its
    // colours or priority. A null result means that the id has no prototype.
    if (paperdoll && !creature->hasPaperdoll(paperdoll->getId()))
        creature->attachPaperdoll(paperdoll);
}

void ProtocolGame::parseDetachPaperdoll(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const bool byPriority = msg->getU8() != 0;
    // One u16 with two meanings, chosen by the byte before it. A value of 0x0105 detaches priority
    // 5, as only the low byte counts, or else paperdoll id 261.
    const uint16_t value = msg->getU16();
    const CreaturePtr creature = g_map.getCreatureById(id);
    if (!creature) {
        g_logger.error("could not get creature with id {}", id);
        return;
    }
    if (byPriority)
        creature->detachPaperdollByPriority(static_cast<uint8_t>(value & 0xFF));
    else
        creature->detachPaperdollById(value);
}

void ProtocolGame::parseCreatureMark(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint8_t color = msg->getU8();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureMark"))
        creature->addTimedSquare(color);
}

void ProtocolGame::parseTrappers(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    // More than eight is logged but not cut off: all ids are still read, so the message stays
    // aligned.
    if (count > 8)
        g_logger.error("ProtocolGame::parseTrappers: too many trappers");
    for (uint8_t i = 0; i < count; ++i)
        creatureOf(msg->getU32(), "parseTrappers");
}

void ProtocolGame::parseCreatureData(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint8_t type = msg->getU8();
    // Called just for its log line. Parsing goes on after a miss because the payload still has to
    // be read.
    creatureOf(id, "parseCreatureData");
    switch (type) {
        // The payload is a complete record with its own u16 type and id, hence the 0 that tells
        // getCreature to read the type itself.
        case 0: getCreature(msg, 0); break;
        case 11: case 12: case 13: {
            const uint8_t vocation = msg->getU8();
            // The qualified call runs Creature's own setVocation even where a derived class
            // overrides it, since naming the class turns off virtual dispatch.
            if (const CreaturePtr creature = g_map.getCreatureById(id))
                creature->Creature::setVocation(vocation);
            break;
        }
        // The icons are read as the argument, before applyIcons looks for the creature, so a miss
        // leaves nothing unread.
        case 14: applyIcons(id, readIcons(msg)); break;
        default: break;
    }
}

void ProtocolGame::parseCreaturesMark(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const bool typed = g_game.getClientVersion() > 1075;
    // Up to 1075 there is no type byte, and 1 selects the timed square in the last branch below.
    const uint8_t markType = typed ? msg->getU8() : 1;
    const uint8_t color = msg->getU8();
    const CreaturePtr creature = creatureOf(id, "parseCreaturesMark");
    if (!creature)
        return;
    if (markType == 2) {
        // Colour 0 is raised to 1 here, so a static mark never uses index 0; other colours pass
        // unchanged.
        creature->showStaticSquare(Color::from8bit(std::max<uint8_t>(color, 1)));
    } else if (markType == 0) {
        // Type 0 clears both kinds of square, since the message does not say which one was shown.
        creature->hideTimedSquare();
        creature->hideStaticSquare();
    } else {
        creature->addTimedSquare(color);
    }
}

void ProtocolGame::parseCreatureType(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const uint8_t type = msg->getU8();
    if (const CreaturePtr creature = creatureOf(id, "parseCreatureType"))
        creature->setType(type);
}

// Collects all that the outfit window offers and passes it on in one call. The sections have no
// markers, so their order and the version and feature checks must match the server exactly.
void ProtocolGame::parseOpenOutfitWindow(const InputMessagePtr& msg)
{
    const uint16_t version = g_game.getClientVersion();
    const bool modern = version >= 1281;
    const Outfit current = getOutfit(msg, true);
    if (modern) {
        // In this message the four bytes are present whatever the mount is. getOutfit has already
        // skipped them for a non-zero mount, so only the zero case is left to handle here.
        if (current.getMount() == 0)
            msg->skipBytes(4);
        msg->getU16();
    }
    // A status of 1 carries a u32 that is not used.
    const auto readStatus = [&msg]() -> uint8_t {
        const uint8_t status = msg->getU8();
        if (status == 1)
            msg->getU32();
        return status;
    };
    // The count is a u16 from 1281 on and a u8 before; int holds both.
    const auto readCount = [&msg, modern]() -> int { return modern ? msg->getU16() : msg->getU8(); };

    std::vector<std::tuple<uint16_t, std::string, uint8_t, uint8_t>> outfits;
    if (g_game.getFeature(Zel::GameOutfitList)) {
        const int count = readCount();
        for (int i = 0; i < count; ++i) {
            const uint16_t lookType = msg->getU16();
            std::string name = msg->getString();
            const uint8_t addons = msg->getU8();
            const uint8_t status = modern ? readStatus() : 0;
            outfits.emplace_back(lookType, std::move(name), addons, status);
        }
    } else {
        // Without the list feature the server sends only the first and last look type. The range
        // includes both ends, so 128 to 131 gives four entries with empty names and no addons, and
        // a first above last gives none.
        const bool wide = g_game.getFeature(Zel::GameLookTypeU16);
        const uint32_t first = wide ? msg->getU16() : msg->getU8();
        const uint32_t last = wide ? msg->getU16() : msg->getU8();
        // The counter is 32 bits wide because last can be 65535; a 16-bit counter would wrap to 0
        // and the loop would not end.
        for (uint32_t lookType = first; lookType <= last; ++lookType)
            outfits.emplace_back(static_cast<uint16_t>(lookType), std::string(), 0, 0);
    }

    std::vector<std::tuple<uint16_t, std::string, uint8_t>> mounts;
    if (g_game.getFeature(Zel::GameMounts)) {
        const int count = readCount();
        for (int i = 0; i < count; ++i) {
            const uint16_t mountId = msg->getU16();
            std::string name = msg->getString();
            const uint8_t status = modern ? readStatus() : 0;
            mounts.emplace_back(mountId, std::move(name), status);
        }
    }

    using Entries = std::vector<std::tuple<uint16_t, std::string>>;
    Entries familiars;
    if (g_game.getFeature(Zel::GameFamiliars)) {
        // This count is a u16 whenever the feature is on, so readCount, which depends on the
        // version, does not fit.
        const uint16_t count = msg->getU16();
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t familiarId = msg->getU16();
            std::string name = msg->getString();
            // Called for its effect on the message position; the status itself is not kept for
            // familiars.
            readStatus();
            familiars.emplace_back(familiarId, std::move(name));
        }
    }
    if (modern)
        msg->skipBytes(3);

    Entries wings, auras, effects, shaders;
    if (g_game.getFeature(Zel::GameOutfitExtensions)) {
        // The four lists share one layout, and the order in the braces is their order on the wire.
        // Their counts are u8 in every version.
        for (Entries* list : { &wings, &auras, &effects, &shaders }) {
            const uint8_t count = msg->getU8();
            for (uint8_t i = 0; i < count; ++i) {
                const uint16_t entryId = msg->getU16();
                list->emplace_back(entryId, msg->getString());
            }
        }
    }
    g_game.processOpenOutfitWindow(current, outfits, mounts, familiars, wings, auras, effects, shaders);
}
