// The player's own state: death, statistics, skills, conditions, modes, equipment, the
// inventory count cache, blessings, cooldowns, resources and the imbuement tracker.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include <limits>
#include <optional>

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "session/records.h"
#include "world/item.h"

namespace {

using protocolgame::has;
using protocolgame::clientVersion;

// Upper bound on the entry count that parsePlayerInventory accepts. A count of exactly 10000 still
// passes; 10001 rejects the packet.
constexpr uint16_t MaxInventoryEntries = 10000;

} // namespace

void ProtocolGame::registerPlayerHandlers(DispatchTable& t)
{
    t[0x1B] = &ProtocolGame::parseMultiOfflineTrainingDialog;
    t[0x28] = &ProtocolGame::parseDeath;
    t[0x5C] = &ProtocolGame::parseWeaponProficiencyExperience;
    t[0x5D] = &ProtocolGame::parseImbuementDurations;
    t[0x5E] = &ProtocolGame::parsePassiveCooldown;
    t[0x78] = &ProtocolGame::parseAddInventoryItem;
    t[0x79] = &ProtocolGame::parseRemoveInventoryItem;
    t[0x9B] = &ProtocolGame::parseBlessDialog;
    t[0x9C] = &ProtocolGame::parseBlessings;
    t[0x9D] = &ProtocolGame::parsePreset;
    t[0x9E] = &ProtocolGame::parsePremiumTrigger;
    t[0x9F] = &ProtocolGame::parsePlayerInfo;
    t[0xA0] = &ProtocolGame::parsePlayerStats;
    t[0xA1] = &ProtocolGame::parsePlayerSkills;
    t[0xA2] = &ProtocolGame::parsePlayerState;
    t[0xA3] = &ProtocolGame::parsePlayerCancelAttack;
    t[0xA4] = &ProtocolGame::parseSpellCooldown;
    t[0xA5] = &ProtocolGame::parseSpellGroupCooldown;
    t[0xA6] = &ProtocolGame::parseMultiUseCooldown;
    t[0xA7] = &ProtocolGame::parsePlayerModes;
    t[0xA8] = &ProtocolGame::parseSetStoreDeepLink;
    t[0xA9] = &ProtocolGame::parseRestingAreaState;
    t[0xB5] = &ProtocolGame::parseCancelWalk;
    t[0xB6] = &ProtocolGame::parseWalkWait;
    t[0xB7] = &ProtocolGame::parseUnjustifiedStats;
    t[0xB8] = &ProtocolGame::parsePvpSituations;
    t[0xC1] = &ProtocolGame::parseMonkData;
    t[0xC4] = &ProtocolGame::parseWeaponProficiencyInfo;
    t[0xEE] = &ProtocolGame::parseResourceBalance;
    t[0xEF] = &ProtocolGame::parseWorldTime;
    t[0xF5] = &ProtocolGame::parsePlayerInventory;
}

void ProtocolGame::parseMultiOfflineTrainingDialog(const InputMessagePtr&)
{
    if (m_localPlayer)
        m_localPlayer->openMultiOfflineTrainingDialog();
}

void ProtocolGame::parseDeath(const InputMessagePtr& msg)
{
    const uint8_t deathType = has(Zel::GameDeathTypeByte) ? msg->getU8() : 0;
    uint8_t penalty = 100;
    // The penalty byte is sent only for death type 0. In the other cases the penalty stays at 100,
    // and reading a byte would take one that belongs to the next field. Without the death type
    // feature the type is 0, so the penalty feature alone decides.
    if (has(Zel::GameDeathPenaltyByte) && deathType == 0)
        penalty = msg->getU8();
    if (clientVersion() >= 1281)
        msg->getU8();
    g_game.processDeath(deathType, penalty);
}

void ProtocolGame::parseWeaponProficiencyExperience(const InputMessagePtr& msg)
{
    const uint16_t itemId = msg->getU16();
    const uint32_t experience = msg->getU32();
    const bool flag = msg->getU8() != 0;
    g_lua.callGlobalField("g_game", "onWeaponProficiencyExperience", itemId, experience, flag);
}

void ProtocolGame::parseImbuementDurations(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    std::vector<ImbuementTrackerItem> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        ImbuementTrackerItem entry;
        entry.slot = msg->getU8();
        entry.item = getItem(msg);
        entry.totalSlots = msg->getU8();
        for (uint8_t index = 0; index < entry.totalSlots; ++index) {
            // A zero byte marks an empty slot, which has no further fields. The map is keyed by
            // slot position, so with slots 0 and 2 filled it holds the keys 0 and 2, and the gap
            // remains visible to the scripts.
            if (msg->getU8() == 0)
                continue;
            ImbuementSlot slot;
            slot.id = index;
            slot.name = msg->getString();
            slot.iconId = msg->getU16();
            slot.duration = msg->getU32();
            slot.state = msg->getU8() != 0;
            entry.slots.emplace(index, std::move(slot));
        }
        items.push_back(std::move(entry));
    }
    g_lua.callGlobalField("g_game", "onUpdateImbuementTracker", items);
}

// The second byte selects the layout: kind 0 carries two numbers and a flag for the scripts, kind
// 1 carries two bytes that are read and dropped, and another kind is taken to have no fields.
void ProtocolGame::parsePassiveCooldown(const InputMessagePtr& msg)
{
    msg->getU8();
    const uint8_t kind = msg->getU8();
    if (kind == 0) {
        const uint32_t first = msg->getU32();
        const uint32_t second = msg->getU32();
        const bool flag = msg->getU8() != 0;
        g_lua.callGlobalField("g_game", "onPassiveData", first, second, flag);
    } else if (kind == 1) {
        msg->getU8();
        msg->getU8();
    }
}

void ProtocolGame::parseAddInventoryItem(const InputMessagePtr& msg)
{
    const uint8_t slot = msg->getU8();
    const ItemPtr item = getItem(msg);
    g_game.processInventoryChange(slot, item);
}

// Removal uses the same path as parseAddInventoryItem, with a null item standing for the emptied
// slot.
void ProtocolGame::parseRemoveInventoryItem(const InputMessagePtr& msg)
{
    const uint8_t slot = msg->getU8();
    g_game.processInventoryChange(slot, nullptr);
}

void ProtocolGame::parseBlessDialog(const InputMessagePtr& msg)
{
    BlessDialogData data;
    data.totalBless = msg->getU8();
    data.blesses.reserve(data.totalBless);
    for (int i = 0; i < data.totalBless; ++i) {
        BlessData bless;
        bless.blessBitwise = msg->getU16();
        bless.playerBlessCount = msg->getU8();
        bless.store = msg->getU8();
        data.blesses.push_back(bless);
    }
    data.premium = msg->getU8();
    data.promotion = msg->getU8();
    data.pvpMinXpLoss = msg->getU8();
    data.pvpMaxXpLoss = msg->getU8();
    data.pveExpLoss = msg->getU8();
    data.equipPvpLoss = msg->getU8();
    data.equipPveLoss = msg->getU8();
    data.skull = msg->getU8();
    data.aol = msg->getU8();
    const uint8_t logs = msg->getU8();
    data.logs.reserve(logs);
    for (int i = 0; i < logs; ++i) {
        LogData log;
        log.timestamp = msg->getU32();
        log.colorMessage = msg->getU8();
        log.historyMessage = msg->getString();
        data.logs.push_back(std::move(log));
    }
    g_lua.callGlobalField("g_game", "onUpdateBlessDialog", data);
}

void ProtocolGame::parseBlessings(const InputMessagePtr& msg)
{
    const uint16_t blessings = msg->getU16();
    const uint8_t extra = clientVersion() >= 1200 ? msg->getU8() : 0;
    if (m_localPlayer)
        m_localPlayer->setBlessings(blessings, extra);
}

void ProtocolGame::parsePreset(const InputMessagePtr& msg) { msg->getU32(); }

void ProtocolGame::parsePremiumTrigger(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    // The count is also the number of bytes that follow, one for each entry. They are skipped
    // because nothing here uses them, but they must still leave the message.
    msg->skipBytes(count);
    if (clientVersion() < 1097)
        msg->getU8();
}

void ProtocolGame::parsePlayerInfo(const InputMessagePtr& msg)
{
    const bool premium = msg->getU8() != 0;
    if (has(Zel::GamePremiumExpiry))
        msg->getU32();
    const uint8_t vocation = msg->getU8();
    if (has(Zel::GamePlayerInfoExtraByte))
        msg->getU8();
    const uint16_t count = msg->getU16();
    std::vector<uint16_t> spells;
    spells.reserve(count);
    // The feature decides the width of each id, not of the count. Two-byte ids read as single
    // bytes would leave half the list in the message, to be taken for later fields.
    for (int i = 0; i < count; ++i)
        spells.push_back(has(Zel::GameSpellIdsU16) ? msg->getU16() : msg->getU8());
    if (clientVersion() >= 1281)
        msg->getU8();
    // The check stands after the last read, because the message has to be consumed in full whether
    // or not a player exists to receive the values.
    if (!m_localPlayer)
        return;
    m_localPlayer->setPremium(premium);
    m_localPlayer->setVocation(vocation);
    m_localPlayer->setSpells(spells);
}

void ProtocolGame::parsePlayerStats(const InputMessagePtr& msg)
{
    const uint16_t version = clientVersion();
    // Reads four bytes or two and widens the result, so that the caller works with one type
    // whatever the feature says. The calls below must keep their order, since each one advances
    // the message.
    const auto wide = [&](bool u32) -> uint32_t { return u32 ? msg->getU32() : msg->getU16(); };
    const LocalPlayerPtr& player = m_localPlayer;

    const uint32_t health = wide(has(Zel::GameHealthManaU32));
    const uint32_t maxHealth = wide(has(Zel::GameHealthManaU32));
    uint32_t freeCapacity = wide(has(Zel::GameFreeCapacityU32));
    // Later versions send hundredths, which integer division cuts down to whole units: 40050
    // becomes 400. Up to 772 the value is already in whole units.
    if (version > 772)
        freeCapacity /= 100;
    // Only these versions carry the total. Where it is missing the value stays as it was: from 1281
    // the skills message carries it, and every statistics message setting it to 0 would show a
    // total capacity of 0 until the next skills message.
    std::optional<uint32_t> totalCapacity;
    if (version <= 1280 && has(Zel::GameTotalCapacityField))
        totalCapacity = static_cast<uint32_t>(static_cast<float>(msg->getU32()) / 100.0f);
    const uint64_t experience = has(Zel::GameExperienceU64) ? msg->getU64() : msg->getU32();
    const uint16_t level = has(Zel::GameLevelU16) ? msg->getU16() : msg->getU8();
    const uint16_t levelPercent = has(Zel::GameLevelPercentU16) ? msg->getU16() : msg->getU8();

    if (has(Zel::GameExperienceRates)) {
        // The value is read while the argument is evaluated, before the lambda runs. The bytes
        // therefore leave the message even when there is no player and the body does nothing.
        const auto rate = [&](uint8_t kind, uint16_t value) {
            if (player)
                player->setExperienceRate(kind, value);
        };
        if (version <= 1096) {
            // The oldest layout sends one rate as a floating point factor; times 100 it matches
            // the whole-number rates of the later layouts, so 1.5 becomes 150. The other kinds are
            // not sent and stay untouched.
            rate(0, static_cast<uint16_t>(msg->getDouble() * 100));
        } else {
            rate(0, msg->getU16());
            // Kind 1 leaves the message after 1280, while kinds 2 to 4 keep their numbers. The
            // kind is thus fixed by meaning and not by position on the wire.
            if (version <= 1280)
                rate(1, msg->getU16());
            rate(2, msg->getU16());
            rate(3, msg->getU16());
            rate(4, msg->getU16());
        }
    }

    const uint32_t mana = wide(has(Zel::GameHealthManaU32));
    const uint32_t maxMana = wide(has(Zel::GameHealthManaU32));
    // From 1281 on the magic level arrives in the skills message, and parsePlayerSkills sets it.
    // Without a separate base value on the wire, the base takes the current level, so no bonus
    // appears between the two.
    if (version <= 1280) {
        const uint8_t magicLevel = msg->getU8();
        const uint8_t baseMagicLevel = has(Zel::GameBaseStatValues) ? msg->getU8() : magicLevel;
        const uint8_t percent = msg->getU8();
        if (player) {
            player->setMagicLevel(magicLevel, percent);
            player->setBaseMagicLevel(baseMagicLevel);
        }
    }
    // A field whose feature is off counts as 0, and that 0 is handed to the player below. Total
    // capacity is the exception and keeps its earlier value.
    const uint8_t soul = has(Zel::GameSoulField) ? msg->getU8() : 0;
    const uint16_t stamina = has(Zel::GameStaminaField) ? msg->getU16() : 0;
    const uint16_t baseSpeed = has(Zel::GameBaseStatValues) ? msg->getU16() : 0;
    const uint16_t regeneration = has(Zel::GameRegenerationTimeField) ? msg->getU16() : 0;
    const uint16_t training = has(Zel::GameOfflineTrainingTimeField) ? msg->getU16() : 0;
    if (version >= 1097) {
        const uint16_t boost = msg->getU16();
        msg->getU8();
        if (player)
            player->setStoreExpBoostTime(boost);
    }
    uint32_t manaShield = 0;
    uint32_t maxManaShield = 0;
    if (version >= 1281) {
        manaShield = wide(has(Zel::GameHealthManaU32));
        maxManaShield = wide(has(Zel::GameHealthManaU32));
    }
    // Reading is complete at this point, so leaving early cannot upset the next message. The
    // experience rates, magic level and boost time were applied above under their own player
    // checks; what follows needs this one.
    if (!player)
        return;

    player->setHealth(health, maxHealth);
    player->setFreeCapacity(freeCapacity);
    if (totalCapacity)
        player->setTotalCapacity(*totalCapacity);
    player->setExperience(experience);
    player->setLevel(level, levelPercent);
    player->setMana(mana, maxMana);
    player->setManaShield(manaShield, maxManaShield);
    player->setStamina(stamina);
    player->setSoul(soul);
    player->setBaseSpeed(baseSpeed);
    player->setRegenerationTime(regeneration);
    player->setOfflineTrainingTime(training);
}

void ProtocolGame::parsePlayerSkills(const InputMessagePtr& msg)
{
    const uint16_t version = clientVersion();
    LocalPlayer* player = m_localPlayer.get();

    if (version >= 1281) {
        const uint16_t magicLevel = msg->getU16();
        const uint16_t base = msg->getU16();
        msg->getU16();
        // The wire carries hundredths of a percent, and the division drops the fraction: 4550
        // becomes 45. Up to 1280 the same figure comes as a plain byte in the statistics message.
        const auto percent = static_cast<uint8_t>(msg->getU16() / 100);
        if (player) {
            player->setMagicLevel(magicLevel, percent);
            player->setBaseMagicLevel(base);
        }
    }
    // Works on values already read, so a missing player affects the storing and not the position
    // in the message. The level and its base are always set as a pair.
    const auto skill = [&](uint8_t index, uint16_t level, uint16_t base, uint16_t percent) {
        if (player) {
            player->setSkill(index, level, percent);
            player->setBaseSkill(index, base);
        }
    };
    for (uint8_t index = 0; index < 7; ++index) {
        const uint16_t level = has(Zel::GameSkillLevelU16) ? msg->getU16() : msg->getU8();
        // When the base is not sent, it equals the level. Its width has a feature of its own,
        // separate from that of the level, so one may take two bytes while the other takes one.
        uint16_t base = level;
        if (has(Zel::GameBaseStatValues))
            base = has(Zel::GameBaseSkillU16) ? msg->getU16() : msg->getU8();
        uint16_t percent;
        if (version >= 1281) {
            // This field is dropped, yet it has to be read to reach the percentage behind it,
            // which comes in hundredths from 1281 on.
            msg->getU16();
            percent = msg->getU16() / 100;
        } else {
            percent = msg->getU8();
        }
        skill(index, level, base, percent);
    }
    // Skills above 6 always use two bytes for both numbers and have no progress on the wire, so
    // their percentage is set to 0.
    const auto wideSkill = [&](uint8_t index) {
        const uint16_t level = msg->getU16();
        const uint16_t base = msg->getU16();
        skill(index, level, base, 0);
    };
    if (has(Zel::GameSkillsSevenToNine)) {
        const bool tenToTwelve = has(Zel::GameSkillsTenToTwelve);
        for (uint8_t index = 7; index <= 12; ++index) {
            // Without the second feature, the wire holds skills 7, 8, 9 and 11. Skill 11 is still
            // read; skipping it along with 10 and 12 would leave four bytes behind.
            if ((index == 10 || index == 12) && !tenToTwelve)
                continue;
            wideSkill(index);
        }
    }
    if (has(Zel::GameSkillsTrailingByte))
        msg->getU8();
    if (has(Zel::GameSkillsThirteenUp)) {
        for (uint8_t index = 13; index <= 15; ++index)
            wideSkill(index);
        // Skill 16 exists on the wire from 1332 on and sits between skill 15 and the capacity.
        // Reading it in another version would swallow the total capacity that follows.
        if (version > 1331)
            wideSkill(16);
        const uint32_t total = msg->getU32();
        msg->getU32();
        if (player)
            player->setTotalCapacity(total);
    }
    // The block has a fixed order, with one optional field and one counted list, and is read into
    // locals first. The player is touched once at the end, so a missing player changes nothing
    // about how many bytes are consumed.
    if (has(Zel::GameCombatStatsBlock)) {
        const uint32_t total = msg->getU32() / 100;
        const uint32_t base = msg->getU32() / 100;
        const uint16_t flat = msg->getU16();
        const uint16_t attack = msg->getU16();
        const uint8_t attackElement = msg->getU8();
        const double converted = msg->getDouble();
        const uint8_t convertedElement = msg->getU8();
        double imbuements[5];
        for (double& value : imbuements)
            value = msg->getDouble();
        const uint16_t defenseA = msg->getU16();
        const uint16_t defenseB = msg->getU16();
        // This field sits in the middle of the defence values, so it is tested here and not at the
        // end. Without the feature it is passed on as 0.
        const uint16_t defenseC = has(Zel::GameHarmonyData) ? msg->getU16() : 0;
        const double defenseD = msg->getDouble();
        const double defenseE = msg->getDouble();
        const uint16_t defenseF = msg->getU16();
        std::map<uint8_t, double> absorb;
        const uint8_t count = msg->getU8();
        for (int i = 0; i < count; ++i) {
            const uint8_t element = msg->getU8();
            // An element sent twice keeps its last value. The map is built anew for this message,
            // so elements that are no longer sent do not linger in it.
            absorb[element] = msg->getDouble();
        }
        double forge[3];
        for (double& value : forge)
            value = msg->getDouble();
        if (player) {
            player->setBaseCapacity(base);
            // If the block for the skills above 12 was present too, total capacity has been set
            // there already; this later call determines what the player ends up with.
            player->setTotalCapacity(total);
            player->setFlatDamageHealing(flat);
            player->setAttackInfo(attack, attackElement);
            player->setConvertedDamage(converted, convertedElement);
            player->setImbuements(imbuements[0], imbuements[1], imbuements[2], imbuements[3], imbuements[4]);
            player->setDefenseInfo(defenseA, defenseB, defenseC, defenseD, defenseE, defenseF);
            player->setCombatAbsorbValues(absorb);
            player->setForgeBonuses(forge[0], forge[1], forge[2]);
        }
    }
}

void ProtocolGame::parsePlayerState(const InputMessagePtr& msg)
{
    const uint16_t version = clientVersion();
    uint64_t states;
    if (version >= 1281) {
        // The mask has grown with the versions: one or two bytes before 1281, four from 1281 to
        // 1404, eight from 1405. It is widened to 64 bits, so the player receives one type in all
        // cases.
        states = version >= 1405 ? msg->getU64() : msg->getU32();
        if (has(Zel::GameStateTrailingByte))
            msg->getU8();
    } else {
        states = has(Zel::GameStateIconsU16) ? msg->getU16() : msg->getU8();
    }
    if (m_localPlayer)
        m_localPlayer->setStates(states);
}

void ProtocolGame::parsePlayerCancelAttack(const InputMessagePtr& msg)
{
    // Without the feature no sequence number is sent, and 0 is handed to the game in its place.
    const uint32_t sequence = has(Zel::GameAttackSequence) ? msg->getU32() : 0;
    g_game.processAttackCancel(sequence);
}

void ProtocolGame::parseSpellCooldown(const InputMessagePtr& msg)
{
    const uint16_t spellId = has(Zel::GameSpellIdsU16) ? msg->getU16() : msg->getU8();
    const uint32_t time = msg->getU32();
    g_lua.callGlobalField("g_game", "onSpellCooldown", spellId, time);
}

void ProtocolGame::parseSpellGroupCooldown(const InputMessagePtr& msg)
{
    const uint8_t groupId = msg->getU8();
    const uint32_t time = msg->getU32();
    g_lua.callGlobalField("g_game", "onSpellGroupCooldown", groupId, time);
}

void ProtocolGame::parseMultiUseCooldown(const InputMessagePtr& msg)
{
    const uint32_t time = msg->getU32();
    g_lua.callGlobalField("g_game", "onMultiUseCooldown", time);
}

void ProtocolGame::parsePlayerModes(const InputMessagePtr& msg)
{
    // Starts from the mode now in force, so a layout without the fight byte leaves it as it was
    // when processPlayerModes receives the full set.
    uint8_t fight = g_game.getFightMode();
    if (!has(Zel::GameNoFightModeField))
        fight = msg->getU8();
    const uint8_t chase = msg->getU8();
    const bool safe = msg->getU8() != 0;
    uint8_t pvp = 0;
    // The feature that removes the fight byte also implies the last byte, so either of the two is
    // enough to expect it. With neither, mode 0 is reported.
    if (has(Zel::GameNoFightModeField) || has(Zel::GamePvpModeField))
        pvp = msg->getU8();
    g_game.processPlayerModes(static_cast<Zel::FightModes>(fight), static_cast<Zel::ChaseModes>(chase), safe,
                              static_cast<Zel::PVPModes>(pvp));
}

void ProtocolGame::parseSetStoreDeepLink(const InputMessagePtr& msg) { msg->getU8(); }

void ProtocolGame::parseRestingAreaState(const InputMessagePtr& msg)
{
    const uint8_t first = msg->getU8();
    const uint8_t second = msg->getU8();
    const std::string text = msg->getString();
    g_lua.callGlobalField("g_game", "onRestingAreaState", first, second, text);
}

void ProtocolGame::parseExperienceTracker(const InputMessagePtr& msg)
{
    msg->getU64();
    msg->getU64();
}

void ProtocolGame::parseCancelWalk(const InputMessagePtr& msg)
{
    g_game.processWalkCancel(static_cast<Zel::Direction>(msg->getU8()));
}

void ProtocolGame::parseWalkWait(const InputMessagePtr& msg)
{
    const uint16_t millis = msg->getU16();
    if (m_localPlayer)
        m_localPlayer->lockWalk(millis);
}

void ProtocolGame::parseUnjustifiedStats(const InputMessagePtr& msg)
{
    UnjustifiedPoints points;
    points.killsDay = msg->getU8();
    points.killsDayRemaining = msg->getU8();
    points.killsWeek = msg->getU8();
    points.killsWeekRemaining = msg->getU8();
    points.killsMonth = msg->getU8();
    points.killsMonthRemaining = msg->getU8();
    points.skullTime = msg->getU8();
    g_game.setUnjustifiedPoints(points);
}

void ProtocolGame::parsePvpSituations(const InputMessagePtr& msg) { g_game.setOpenPvpSituations(msg->getU8()); }

void ProtocolGame::parseMonkData(const InputMessagePtr& msg)
{
    const uint8_t kind = msg->getU8();
    switch (kind) {
        case 0: {
            const uint8_t harmony = msg->getU8();
            if (m_localPlayer)
                m_localPlayer->setHarmony(harmony);
            break;
        }
        case 1: {
            const bool serene = msg->getU8() != 0;
            if (m_localPlayer)
                m_localPlayer->setSerene(serene);
            break;
        }
        // The count is in pairs, hence twice as many bytes: a count of 3 skips 6. Kinds without a
        // case are taken to have no fields.
        case 2: msg->skipBytes(static_cast<size_t>(msg->getU8()) * 2); break;
        default: break;
    }
}

void ProtocolGame::parseWeaponProficiencyInfo(const InputMessagePtr& msg)
{
    const uint16_t itemId = msg->getU16();
    const uint32_t experience = msg->getU32();
    const uint8_t count = msg->getU8();
    std::vector<std::vector<uint8_t>> pairs;
    pairs.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t first = msg->getU8();
        const uint8_t second = msg->getU8();
        pairs.push_back({ first, second });
    }
    // Category 32 is reported when the id is 0, when the type is not found, or when its market
    // data has no name. Otherwise the category of the market data replaces it.
    uint8_t category = 32;
    if (itemId != 0) {
        if (const ThingType* type = g_things.findThingType(itemId, ThingCategoryItem); type && !type->getMarketData().name.empty())
            category = static_cast<uint8_t>(type->getMarketData().category);
    }
    g_lua.callGlobalField("g_game", "onWeaponProficiency", itemId, experience, pairs, category);
}

void ProtocolGame::parseResourceBalance(const InputMessagePtr& msg)
{
    const uint8_t type = msg->getU8();
    uint64_t value;
    switch (type) {
        // These types come with four bytes, the others with eight. A new type of the short form
        // has to be added here, or the read takes four bytes too many and the packet falls out of
        // step.
        case 30: case 31: case 32: case 33: case 86: case 87: value = msg->getU32(); break;
        default: value = msg->getU64(); break;
    }
    if (m_localPlayer)
        m_localPlayer->setResourceBalance(type, value);
}

void ProtocolGame::parseWorldTime(const InputMessagePtr& msg)
{
    const uint8_t hour = msg->getU8();
    const uint8_t minute = msg->getU8();
    g_lua.callGlobalField("g_game", "onChangeWorldTime", hour, minute);
}

// Decodes a count of varying length by its first byte. Below 0x40 the byte is the value. From 0x40
// to 0x7F, two bytes hold up to 16383: 0x41 0x05 gives 65 * 256 + 5 - 16384 = 261. From 0x80 on,
// the first byte is only a marker and the next three hold the value, highest first: 0x80 0x01 0x00
// 0x00 gives 65536.
uint32_t ProtocolGame::getCompactCount(const InputMessagePtr& msg)
{
    const uint8_t first = msg->getU8();
    if (first < 0x40)
        return first;
    if (first < 0x80)
        return static_cast<uint32_t>(first) * 256 + msg->getU8() - 0x4000;
    // Each byte needs its own statement. Within one sum the order of the three reads would be
    // unspecified, and the bytes could change places.
    const uint32_t b1 = msg->getU8();
    const uint32_t b2 = msg->getU8();
    const uint32_t b3 = msg->getU8();
    return b1 * 65536 + b2 * 256 + b3;
}

void ProtocolGame::parsePlayerInventory(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    if (count > MaxInventoryEntries) {
        g_logger.warning("[game_actionBar][parsePlayerInventory]: inventory size {} exceeds maximum allowed {}", count,
                         MaxInventoryEntries);
        // The entries cannot be skipped by size: the rest of the packet is dropped.
        throw stdext::exception("ProtocolGame::parsePlayerInventory: inventory size {} exceeds maximum allowed {}", count,
                                MaxInventoryEntries);
    }
    // The protocol version decides here, not the client version used elsewhere. From 1500 on, an
    // amount takes one, two or four bytes, which is also why an entry has no fixed size.
    const bool compact = g_game.getProtocolVersion() > 1499;
    LocalPlayer::InventoryCountCache cache;
    for (int i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        uint8_t tier = msg->getU8();
        const uint32_t amount = compact ? getCompactCount(msg) : msg->getU16();
        // A tier on an unknown or unclassified item is reduced to 0, so its amount is counted
        // under the plain item rather than under a separate key. The type is looked up only for a
        // nonzero tier.
        if (tier != 0) {
            const ThingType* type = g_things.findThingType(itemId, ThingCategoryItem);
            if (!type || type->getClassification() == 0)
                tier = 0;
        }
        uint32_t& slot = cache[{ itemId, tier }];
        // Entries with the same id and tier add up, starting from the 0 that the map creates, and
        // the sum stops at the largest value instead of wrapping. With 4294967290 stored, adding
        // 10 exceeds the 5 still free, so the result is 4294967295.
        slot = amount > std::numeric_limits<uint32_t>::max() - slot ? std::numeric_limits<uint32_t>::max() : slot + amount;
    }
    if (!m_localPlayer)
        return;
    // The cache is built from nothing for each message and replaces the old one as a whole, so
    // items that are gone drop out. It is stored before the script call, which carries no data of
    // its own.
    m_localPlayer->setInventoryCountCache(cache);
    g_lua.callGlobalField("g_game", "updateInventoryItems");
}
