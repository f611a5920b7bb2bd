// Cyclopedia character pages, item and equipment inspection, inspection state.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "runtime/exception.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/records.h"
#include "world/item.h"

namespace {
using protocolgame::has;
using protocolgame::clientVersion;

// Appends to the list rather than replacing it, which is why the reserve adds the current size to
// the count. The caller reads the count byte and passes it in, so the message must already stand
// at the first key.
void readInspectionDescriptions(const InputMessagePtr& msg, DescriptionPairs& list, uint8_t count)
{
    list.reserve(list.size() + count);
    for (int i = 0; i < count; ++i) {
        // The key goes into a local first because C++ leaves the order of function arguments open.
        // With both getString calls inside emplace_back, key and value could be read in swapped
        // order.
        std::string key = msg->getString();
        list.emplace_back(std::move(key), msg->getString());
    }
}

std::vector<uint16_t> readImbuements(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    std::vector<uint16_t> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.push_back(msg->getU16());
    return list;
}

// Wire layout is a count byte, then one element byte and one double per entry. A count of zero
// consumes just that byte and gives an empty list. The offence reader relies on this for accuracy,
// damage, critical damage and pierce lists.
ElementValues readElementValues(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    ElementValues list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t element = msg->getU8();
        list.emplace_back(element, msg->getDouble());
    }
    return list;
}

std::vector<ItemSummary> readItemSummaryList(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    std::vector<ItemSummary> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        ItemSummary entry;
        entry.itemId = msg->getU16();
        // The presence of the tier byte is not signalled in the message; it is worked out from the
        // locally loaded item types. An item with a nonzero classification takes 7 bytes (id 2,
        // tier 1, amount 4), an unclassified or unknown one takes 6. If the loaded assets disagree
        // with the sender's, each later read in the message shifts by a byte.
        const ThingType* type = g_things.findThingType(entry.itemId, ThingCategoryItem);
        if (type && type->getClassification() != 0)
            entry.tier = msg->getU8();
        entry.amount = msg->getU32();
        list.push_back(entry);
    }
    return list;
}

// Reads the fields in strict wire order, so moving an assignment changes which value lands in
// which field. Client versions from 1510 insert extra values in the middle as well as at the end,
// and 1521 adds one more tail block.
CyclopediaCharacterOffenceStats readOffenceStats(const InputMessagePtr& msg)
{
    const uint16_t version = clientVersion();
    CyclopediaCharacterOffenceStats s;
    const auto d = [&]() { return msg->getDouble(); };
    s.critChanceTotal = d();
    s.critChanceEquipament = d();
    // The flat part sits between the equipment and imbuement values on the wire. Older versions do
    // not carry it, and reading it for them would shift everything after it by one double. The
    // critical damage group below follows the same pattern.
    if (version >= 1510)
        s.critChanceFlat = d();
    s.critChanceImbuement = d();
    s.critChanceWheel = d();
    s.critChanceConcoction = d();
    s.critDamageTotal = d();
    s.critDamageEquipament = d();
    if (version >= 1510)
        s.critDamageFlat = d();
    s.critDamageImbuement = d();
    s.critDamageWheel = d();
    s.critDamageConcoction = d();
    // The order of the pointers is the wire order: each pass stores the next double through the
    // next pointer. A new field has to be inserted at the position where it arrives, not simply
    // appended.
    for (double* field : { &s.lifeLeechTotal, &s.lifeLeechEquipament, &s.lifeLeechImbuement, &s.lifeLeechWheel,
                           &s.lifeLeechEventBonus, &s.manaLeechTotal, &s.manaLeechEquipament, &s.manaLeechImbuement,
                           &s.manaLeechWheel, &s.manaLeechEventBonus, &s.onslaught, &s.onslaughtBase, &s.onslaughtBonus,
                           &s.onslaughtEventBonus, &s.cleavePercent })
        *field = d();
    // The number of perfect shot values is fixed by the version, with no count byte in the
    // message: 7 from 1510 on, 5 before.
    const int shots = version >= 1510 ? 7 : 5;
    for (int i = 0; i < shots; ++i)
        s.perfectShotDamage.push_back(msg->getU16());
    s.flatDamage = msg->getU16();
    s.flatDamageBase = msg->getU16();
    s.flatDamageWheel = msg->getU16();
    s.weaponAttack = msg->getU16();
    s.weaponFlatModifier = msg->getU16();
    s.weaponDamage = msg->getU16();
    s.weaponSkillType = msg->getU8();
    s.weaponSkillLevel = msg->getU16();
    s.weaponSkillModifier = msg->getU16();
    s.weaponElement = msg->getU8();
    s.weaponElementDamage = d();
    s.weaponElementType = msg->getU8();
    s.weaponAccuracy = readElementValues(msg);
    // For older versions the message section ends with the accuracy list, so nothing below may be
    // read for them and the remaining fields keep their initial state.
    if (version < 1510)
        return s;
    s.damagePowerfulFoes = d();
    const uint16_t targets = msg->getU16();
    for (int i = 0; i < targets; ++i) {
        CyclopediaCharacterOffenceStats::TargetBonus bonus;
        bonus.name = msg->getString();
        bonus.value = d();
        s.damageSpecificTargets.push_back(std::move(bonus));
    }
    s.damageElements = readElementValues(msg);
    s.offensiveRuneDamage = d();
    s.autoAttackDamage = d();
    s.critDamageElements = readElementValues(msg);
    s.critDamageOffensiveRunes = d();
    s.critDamageAutoAttack = d();
    s.lifeGainHit = msg->getU16();
    s.manaGainHit = msg->getU16();
    s.lifeGainKill = msg->getU16();
    s.manaGainKill = msg->getU16();
    // Three consecutive lists share one layout, each with its own count byte followed by an id
    // byte and two doubles per entry. An empty list still takes its count byte.
    for (auto* list : { &s.extraDamageSkills, &s.extraDamageSpells, &s.extraHealingSpells }) {
        const uint8_t count = msg->getU8();
        for (int i = 0; i < count; ++i) {
            CyclopediaCharacterOffenceStats::SkillBonus bonus;
            bonus.skillId = msg->getU8();
            bonus.valueA = d();
            bonus.valueB = d();
            list->push_back(bonus);
        }
    }
    // This block follows the 1510 data and is reached only past the early return above, so a
    // version from 1510 to 1520 stops just before it.
    if (version >= 1521) {
        s.damageHighHp = d();
        s.damageLowHp = d();
        s.armorPenetration = d();
        s.elementalPierce = readElementValues(msg);
    }
    return s;
}

CyclopediaCharacterDefenceStats readDefenceStats(const InputMessagePtr& msg)
{
    CyclopediaCharacterDefenceStats s;
    s.dodgeTotal = msg->getDouble();
    s.dodgeBase = msg->getDouble();
    s.dodgeBonus = msg->getDouble();
    // The value is not stored, but it has to be consumed because the wheel share comes directly
    // after it.
    msg->getDouble();
    s.dodgeWheel = msg->getDouble();
    s.magicShieldCapacity = msg->getU32();
    s.magicShieldCapacityFlat = msg->getU16();
    s.magicShieldCapacityPercent = msg->getDouble();
    s.reflectPhysical = msg->getU16();
    s.armor = msg->getU16();
    // With this feature on, an additional 16-bit value stands between armor and defense. It is
    // dropped, yet skipping the read would put it into defense and displace the rest.
    if (has(Zel::GameHarmonyData))
        msg->getU16();
    s.defense = msg->getU16();
    s.defenseEquipment = msg->getU16();
    s.defenseSkillType = msg->getU8();
    s.shieldingSkill = msg->getU16();
    s.defenseWheel = msg->getU16();
    msg->getU16();
    for (double* field : { &s.mitigation, &s.mitigationBase, &s.mitigationEquipment, &s.mitigationShield, &s.mitigationWheel,
                           &s.mitigationCombatTactics })
        *field = msg->getDouble();
    const uint8_t count = msg->getU8();
    for (int i = 0; i < count; ++i) {
        // The leading byte decides how long an entry is. Only a 4 is followed by an element byte
        // and a double; any other value is the whole entry, so the loop moves on after one byte.
        // The result can therefore hold fewer pairs than the count says.
        if (msg->getU8() != 4)
            continue;
        const uint8_t element = msg->getU8();
        s.resistances.emplace_back(element, msg->getDouble());
    }
    return s;
}

CyclopediaCharacterMiscStats readMiscStats(const InputMessagePtr& msg)
{
    CyclopediaCharacterMiscStats s;
    s.momentumTotal = msg->getDouble();
    s.momentumBase = msg->getDouble();
    s.momentumBonus = msg->getDouble();
    s.momentumWheel = msg->getDouble();
    msg->getDouble();
    // As in the offence reader, the pointer order mirrors the wire order, here for the dodge group
    // followed by the damage reflection group.
    for (double* field : { &s.dodgeTotal, &s.dodgeBase, &s.dodgeBonus, &s.dodgeWheel, &s.damageReflectionTotal,
                           &s.damageReflectionBase, &s.damageReflectionBonus })
        *field = msg->getDouble();
    s.haveBlesses = msg->getU8();
    s.totalBlesses = msg->getU8();
    // Both lists use 8-byte entries: a 16-bit id, two bytes that are dropped, and a 32-bit value.
    // The id needs a local because the two dropped bytes lie between it and the value.
    for (auto* list : { &s.concoctions, &s.activeFoods }) {
        const uint8_t count = msg->getU8();
        for (int i = 0; i < count; ++i) {
            const uint16_t id = msg->getU16();
            msg->getU8();
            msg->getU8();
            list->emplace_back(id, msg->getU32());
        }
    }
    // The source of an augment is not part of its entry; it is known only from which of the three
    // lists it arrived in, so their order here must match the message.
    for (auto* list : { &s.weaponProficiencyAugments, &s.wheelAugments, &s.equippedAugments }) {
        const uint8_t count = msg->getU8();
        for (int i = 0; i < count; ++i) {
            CyclopediaCharacterMiscStats::Augment augment;
            augment.spellId = msg->getU16();
            augment.type = msg->getU8();
            augment.value = msg->getDouble();
            list->push_back(augment);
        }
    }
    return s;
}
} // namespace

void ProtocolGame::registerCyclopediaHandlers(DispatchTable& t)
{
    // This code serves two layouts, a single item and a whole character, which the handler tells
    // apart by the first byte.
    t[0x76] = &ProtocolGame::parseCyclopediaItemDetail;
    t[0x77] = &ProtocolGame::parseInspectionState;
    t[0xDA] = &ProtocolGame::parseCyclopediaCharacterInfo;
}

// Shared by the character branch of the item detail message and by page 9 of the character info.
// Both callers read the item count themselves and pass it in, so reading starts at the first slot
// byte.
CyclopediaCharacterInspection ProtocolGame::readCyclopediaCharacterInspectionData(const InputMessagePtr& msg,
                                                                                  uint8_t itemCount, uint32_t creatureId)
{
    CyclopediaCharacterInspection data;
    // Set to the constant 3 for both callers; the inspection type byte that the item detail
    // message carries is not forwarded here.
    data.inspectionType = 3;
    data.creatureId = creatureId;
    data.inventoryItems.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        InspectionInventoryItem entry;
        entry.slot = msg->getU8();
        entry.name = msg->getString();
        entry.item = getItem(msg);
        entry.imbuements = readImbuements(msg);
        // The count byte is read while the arguments are evaluated, before the function body
        // starts, so it is consumed ahead of the first description. The other arguments do not
        // touch the message, so their order does not matter.
        readInspectionDescriptions(msg, entry.descriptions, msg->getU8());
        data.inventoryItems.push_back(std::move(entry));
    }
    data.playerName = msg->getString();
    data.outfit = getOutfit(msg, false);
    // These values follow the outfit block instead of being part of what getOutfit reads. They
    // must be consumed in this order, three 16-bit ids and then the shader as a string, before the
    // player descriptions.
    if (has(Zel::GameOutfitExtensions)) {
        data.outfit.setWings(msg->getU16());
        data.outfit.setAuras(msg->getU16());
        data.outfit.setEffects(msg->getU16());
        data.outfit.setShader(msg->getString());
    }
    readInspectionDescriptions(msg, data.playerDescriptions, msg->getU8());
    return data;
}

// Both layouts share a six-byte header of kind, inspection type and creature id. Kind 1 describes
// a whole character and goes straight to a Lua callback; any other kind is read as one item and
// handed to g_game.
void ProtocolGame::parseCyclopediaItemDetail(const InputMessagePtr& msg)
{
    const uint8_t kind = msg->getU8();
    const uint8_t inspectionType = msg->getU8();
    const uint32_t creatureId = msg->getU32();
    if (kind == 1) {
        const uint8_t itemCount = msg->getU8();
        const auto data = readCyclopediaCharacterInspectionData(msg, itemCount, creatureId);
        g_lua.callGlobalField("g_game", "onParseCharacterInspection", data);
        return;
    }
    ItemInspectionData data;
    data.inspectionType = inspectionType;
    data.creatureId = creatureId;
    // This byte stands where the character layout has its item count. It is dropped, and exactly
    // one item is parsed whatever its value.
    msg->getU8();
    data.name = msg->getString();
    data.item = getItem(msg);
    data.imbuements = readImbuements(msg);
    readInspectionDescriptions(msg, data.descriptions, msg->getU8());
    g_game.processItemDetail(data);
}

void ProtocolGame::parseInspectionState(const InputMessagePtr& msg)
{
    // Both values are read in separate statements so that the id is certain to come off the
    // message before the state.
    const uint32_t playerId = msg->getU32();
    const uint8_t state = msg->getU8();
    g_game.processInspectionState(playerId, state);
}

// Reads a page type and a second byte that must be zero, then parses one page. With a nonzero
// second byte or a type above 15 it returns at once, leaving the rest unread and raising no event.
// Each page has its own layout, and the values that are discarded still have to be read to reach
// the next ones.
void ProtocolGame::parseCyclopediaCharacterInfo(const InputMessagePtr& msg)
{
    const uint8_t type = msg->getU8();
    if (msg->getU8() != 0 || type > 15)
        return;
    const uint16_t version = clientVersion();
    switch (type) {
        // This page is consumed for its length alone: nothing is stored and no event is raised.
        // The outfit goes through getOutfit because its size is not fixed here.
        case 0:
            msg->getString();
            msg->getString();
            msg->getU16();
            getOutfit(msg, false);
            msg->getU8();
            if (has(Zel::GameExtraCoinBalance))
                msg->getU8();
            msg->getString();
            break;
        case 1: {
            CyclopediaCharacterGeneralStats s;
            s.experience = msg->getU64();
            s.level = msg->getU16();
            // The wide form carries hundredths of a percent and integer division drops the
            // fraction, so 4567 becomes 45. Without the feature the message holds a single byte
            // that is used as it is. Reading the wrong width would shift the whole page.
            s.levelPercent = has(Zel::GameLevelPercentU16) ? msg->getU16() / 100 : msg->getU8();
            s.baseExpGain = msg->getU16();
            if (has(Zel::GameExtraCoinBalance))
                msg->getU32();
            s.lowLevelExpBonus = msg->getU16();
            s.XpBoostPercent = msg->getU16();
            s.staminaExpBonus = msg->getU16();
            s.XpBoostBonusRemainingTime = msg->getU16();
            s.canBuyXpBoost = msg->getU8();
            s.health = msg->getU32();
            s.maxHealth = msg->getU32();
            s.mana = msg->getU32();
            s.maxMana = msg->getU32();
            s.soul = msg->getU8();
            s.staminaMinutes = msg->getU16();
            s.regenerationCondition = msg->getU16();
            s.offlineTrainingTime = msg->getU16();
            s.speed = msg->getU16();
            s.baseSpeed = msg->getU16();
            s.capacity = msg->getU32();
            s.baseCapacity = msg->getU32();
            s.freeCapacity = msg->getU32();
            msg->getU8();
            msg->getU8();
            s.magicLevel = msg->getU16();
            s.baseMagicLevel = msg->getU16();
            s.loyaltyMagicLevel = msg->getU16();
            s.magicLevelPercent = msg->getU16();
            std::vector<std::vector<uint16_t>> skills;
            // Seven skills come in a fixed number without a count, 9 bytes each. The leading byte
            // and the third 16-bit value are dropped, so a skill is identified later only by its
            // index in the vector. The percentage arrives in hundredths: 4250 is stored as 42.
            for (int i = 0; i < 7; ++i) {
                msg->getU8();
                const uint16_t level = msg->getU16();
                const uint16_t base = msg->getU16();
                msg->getU16();
                const uint16_t percent = msg->getU16() / 100;
                skills.push_back({ level, base, percent });
            }
            std::vector<std::tuple<uint8_t, uint16_t>> list;
            const uint8_t count = msg->getU8();
            for (int i = 0; i < count; ++i) {
                const uint8_t a = msg->getU8();
                list.emplace_back(a, msg->getU16());
            }
            g_game.processCyclopediaCharacterGeneralStats(s, skills, list);
            break;
        }
        case 2: {
            std::vector<std::vector<uint16_t>> listA;
            std::vector<std::vector<uint16_t>> listB;
            if (has(Zel::GameSkillsSevenToNine)) {
                for (uint16_t k = 7; k <= 12; ++k) {
                    // The check comes before the reads because an entry that is not enabled is
                    // absent from the message. With only the first feature on, the entries are 7,
                    // 8, 9 and 11; with both, 7 to 12 without a gap. Each one takes 4 bytes, of
                    // which the first two are kept.
                    if ((k == 10 || k == 12) && !has(Zel::GameSkillsTenToTwelve))
                        continue;
                    const uint16_t value = msg->getU16();
                    msg->getU16();
                    listA.push_back({ k, value });
                }
            }
            if (has(Zel::GameSkillsThirteenUp)) {
                // Versions from 1332 send four entries, 13 to 16, and earlier ones three. A wrong
                // limit would misplace the fixed blocks that follow by 4 bytes.
                const uint16_t last = version >= 1332 ? 16 : 15;
                for (uint16_t k = 13; k <= last; ++k) {
                    const uint16_t value = msg->getU16();
                    msg->getU16();
                    listB.push_back({ k, value });
                }
            }
            // A fixed block that is present regardless of the features above, followed by five
            // 16-bit values that are kept and one that is dropped.
            msg->skipBytes(6);
            std::vector<uint16_t> listC;
            for (int i = 0; i < 5; ++i)
                listC.push_back(msg->getU16());
            msg->getU16();
            CyclopediaCharacterCombatStats s;
            s.haveBlessings = msg->getU8();
            msg->getU8();
            s.weaponMaxHitChance = msg->getU16();
            s.weaponElement = msg->getU8();
            s.weaponElementDamage = msg->getU8();
            s.weaponElementType = msg->getU8();
            s.armor = msg->getU16();
            s.defense = msg->getU16();
            const double value = msg->getDouble();
            std::vector<std::tuple<uint8_t, uint16_t>> listD;
            // The count is read once, in the loop's initializer. Moving the read into the
            // condition would consume a byte on each pass. The lists in the pages below are
            // written the same way.
            for (int i = 0, n = msg->getU8(); i < n; ++i) {
                const uint8_t a = msg->getU8();
                listD.emplace_back(a, msg->getU16());
            }
            std::vector<std::tuple<uint16_t, uint16_t>> listE;
            // Unlike the list before it, the first half of each pair here is 16 bits wide, so an
            // entry takes 4 bytes instead of 3.
            for (int i = 0, n = msg->getU8(); i < n; ++i) {
                const uint16_t a = msg->getU16();
                listE.emplace_back(a, msg->getU16());
            }
            g_game.processCyclopediaCharacterCombatStats(s, value, listA, listB, listC, listD, listE);
            break;
        }
        case 3: {
            // Two 16-bit values precede the entry count and are dropped. The kills page starts
            // with the same header.
            msg->getU16();
            msg->getU16();
            CyclopediaCharacterRecentDeaths deaths;
            for (int i = 0, n = msg->getU16(); i < n; ++i) {
                RecentDeathEntry entry;
                entry.timestamp = msg->getU32();
                entry.cause = msg->getString();
                deaths.entries.push_back(std::move(entry));
            }
            g_game.processCyclopediaCharacterRecentDeaths(deaths);
            break;
        }
        case 4: {
            msg->getU16();
            msg->getU16();
            CyclopediaCharacterRecentPvPKills kills;
            for (int i = 0, n = msg->getU16(); i < n; ++i) {
                RecentPvPKillEntry entry;
                entry.timestamp = msg->getU32();
                entry.description = msg->getString();
                entry.status = msg->getU8();
                kills.entries.push_back(std::move(entry));
            }
            g_game.processCyclopediaCharacterRecentPvpKills(kills);
            break;
        }
        case 6: {
            CyclopediaCharacterItemSummary summary;
            // The five lists carry no label; each is told apart by its position alone. An empty
            // one still occupies its two count bytes, so none of the calls may be skipped or
            // reordered.
            summary.inventory = readItemSummaryList(msg);
            summary.store = readItemSummaryList(msg);
            summary.stash = readItemSummaryList(msg);
            summary.depot = readItemSummaryList(msg);
            summary.inbox = readItemSummaryList(msg);
            g_game.processCyclopediaCharacterItemSummary(summary);
            break;
        }
        case 7: {
            OutfitColorStruct colors;
            std::vector<CharacterInfoOutfits> outfits;
            for (int i = 0, n = msg->getU16(); i < n; ++i) {
                CharacterInfoOutfits o;
                o.lookType = msg->getU16();
                o.name = msg->getString();
                o.addons = msg->getU8();
                o.type = msg->getU8();
                o.isCurrent = msg->getU32();
                outfits.push_back(std::move(o));
            }
            // The four color bytes are present only after a non-empty outfit list. Reading them
            // after an empty one would swallow the mount count, which then comes next.
            if (!outfits.empty()) {
                colors.lookHead = msg->getU8();
                colors.lookBody = msg->getU8();
                colors.lookLegs = msg->getU8();
                colors.lookFeet = msg->getU8();
            }
            std::vector<CharacterInfoMounts> mounts;
            for (int i = 0, n = msg->getU16(); i < n; ++i) {
                CharacterInfoMounts m;
                m.mountId = msg->getU16();
                m.name = msg->getString();
                m.type = msg->getU8();
                m.isCurrent = msg->getU32();
                mounts.push_back(std::move(m));
            }
            // Mount colors follow the same rule and go into the same struct, which describes the
            // character as a whole and not a single entry.
            if (!mounts.empty()) {
                colors.lookMountHead = msg->getU8();
                colors.lookMountBody = msg->getU8();
                colors.lookMountLegs = msg->getU8();
                colors.lookMountFeet = msg->getU8();
            }
            // Familiars have no color block, so the page ends with the last entry here.
            std::vector<CharacterInfoFamiliar> familiars;
            for (int i = 0, n = msg->getU16(); i < n; ++i) {
                CharacterInfoFamiliar f;
                f.lookType = msg->getU16();
                f.name = msg->getString();
                f.type = msg->getU8();
                f.isCurrent = msg->getU32();
                familiars.push_back(std::move(f));
            }
            g_game.processCyclopediaCharacterAppearances(colors, outfits, mounts, familiars);
            break;
        }
        case 8: {
            const uint32_t a = msg->getU32();
            const uint32_t b = msg->getU32();
            std::vector<std::tuple<std::string, uint8_t>> blessings;
            for (int i = 0, n = msg->getU8(); i < n; ++i) {
                std::string name = msg->getString();
                blessings.emplace_back(std::move(name), msg->getU8());
            }
            const uint8_t c = msg->getU8();
            const uint8_t d = msg->getU8();
            // The byte exists only with the newer layout. The flag is false without it, so the Lua
            // callback receives the same number of arguments in either case.
            const bool e = has(Zel::GameNewerTaskAndPreyLayouts) ? msg->getU8() != 0 : false;
            const uint8_t f = msg->getU8();
            const bool g = msg->getU8() != 0;
            const uint8_t h = msg->getU8();
            std::vector<uint16_t> houseItems;
            // Each house item is sent as a single byte offset from 1000, so 26 stands for id 1026
            // and the reachable range is 1000 to 1255. The sum is an int, hence the cast back to
            // 16 bits.
            for (int i = 0, n = msg->getU8(); i < n; ++i)
                houseItems.push_back(static_cast<uint16_t>(msg->getU8() + 1000));
            // A length byte followed by that many bytes. The inner read happens first and supplies
            // the number to skip; zero skips nothing.
            msg->skipBytes(msg->getU8());
            std::vector<std::tuple<uint16_t, std::string, uint8_t>> items;
            for (int i = 0, n = msg->getU16(); i < n; ++i) {
                const uint16_t id = msg->getU16();
                std::string name = msg->getString();
                items.emplace_back(id, std::move(name), msg->getU8());
            }
            // The callback receives its arguments by position, so changing their order or number
            // here also means changing the Lua function that takes them.
            g_lua.callGlobalField("g_game", "onParseCyclopediaStoreSummary", a, b, blessings, c, d, e, f, g, h, houseItems,
                                  items);
            break;
        }
        case 9: {
            const uint8_t count = msg->getU8();
            // The count is read in its own statement beforehand because the reader expects it to
            // be consumed already. This page carries no creature id, so 0 is passed for it.
            g_game.processCyclopediaCharacterInspection(readCyclopediaCharacterInspectionData(msg, count, 0));
            break;
        }
        case 10: {
            const uint8_t a = msg->getU8();
            const uint8_t b = msg->getU8();
            const uint8_t c = msg->getU8();
            const std::string text = msg->getString();
            std::vector<std::tuple<uint32_t, std::string>> badges;
            for (int i = 0, n = msg->getU8(); i < n; ++i) {
                const uint32_t id = msg->getU32();
                badges.emplace_back(id, msg->getString());
            }
            g_game.processCyclopediaCharacterGeneralStatsBadge(a, b, c, text, badges);
            break;
        }
        // Like page 0, this one is parsed and then dropped. Its entries contain strings of varying
        // length, so they have to be walked one by one and cannot be skipped as a fixed block.
        case 11:
            msg->getU8();
            for (int i = 0, n = msg->getU8(); i < n; ++i) {
                msg->getString();
                msg->getString();
                msg->getU8();
                msg->getU8();
            }
            break;
        // The reader finishes the whole page before the game object is called, so the handler
        // never sees a partly filled struct. The next two pages work the same way.
        case 13: g_game.processCyclopediaCharacterOffenceStats(readOffenceStats(msg)); break;
        case 14: g_game.processCyclopediaCharacterDefenceStats(readDefenceStats(msg)); break;
        case 15: g_game.processCyclopediaCharacterMiscStats(readMiscStats(msg)); break;
        // Types 5 and 12 pass the range check above but have no case, so they end here with only
        // the two header bytes read.
        default: break;
    }
}
