// Bestiary, bosstiary, house pages and highscores.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include "runtime/exception.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/records.h"

namespace {
using protocolgame::clientVersion;

// A slot: its unlocked flag and boss id, then its record when both are set.
void readBossSlot(const InputMessagePtr& msg, bool& unlocked, uint32_t& bossId, std::optional<BosstiarySlot>& slot)
{
    // The flag and the id are sent for every slot, and the record of 14 bytes follows only when
    // both are set. A slot therefore takes 5 or 19 bytes. Reading the record for a locked slot
    // would eat into the next one.
    unlocked = msg->getU8() != 0;
    bossId = msg->getU32();
    if (!unlocked || bossId == 0)
        return;
    // The record is filled in a local and assigned to the slot at the end. On the early return
    // above, the caller's optional stays as it was, so it tells whether a record arrived.
    BosstiarySlot data;
    data.bossRace = msg->getU8();
    data.killCount = msg->getU32();
    data.lootBonus = msg->getU16();
    data.killBonus = msg->getU8();
    data.bossRaceRepeat = msg->getU8();
    data.removePrice = msg->getU32();
    data.inactive = msg->getU8();
    slot = data;
}
} // namespace

// Maps each opcode to the method that reads its payload. Every parser below must consume its
// payload exactly, including fields nobody uses, because the fields have no markers and one wrong
// width shifts all later reads.
void ProtocolGame::registerBestiaryHandlers(DispatchTable& t)
{
    t[0xD5] = &ProtocolGame::parseBestiaryRaces;
    t[0xD6] = &ProtocolGame::parseBestiaryOverview;
    t[0xD7] = &ProtocolGame::parseBestiaryMonsterData;
    t[0xD8] = &ProtocolGame::parseBestiaryCharmsData;
    t[0xD9] = &ProtocolGame::parseBestiaryEntryChanged;
    t[0xB9] = &ProtocolGame::parseBestiaryTracker;
    t[0x61] = &ProtocolGame::parseBosstiaryData;
    t[0x62] = &ProtocolGame::parseBosstiarySlots;
    t[0x73] = &ProtocolGame::parseBosstiaryInfo;
    t[0xBD] = &ProtocolGame::parseBosstiaryCooldownTimer;
    t[0xC6] = &ProtocolGame::parseCyclopediaHousesInfo;
    t[0xC7] = &ProtocolGame::parseCyclopediaHouseList;
    t[0xC3] = &ProtocolGame::parseCyclopediaHouseAuctionMessage;
}

void ProtocolGame::parseBestiaryRaces(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    std::vector<CyclopediaBestiaryRace> races;
    races.reserve(count);
    for (int i = 0; i < count; ++i) {
        CyclopediaBestiaryRace race;
        // The race number is not sent. It is the position in the list, starting at 0, so skipping
        // or reordering entries here would renumber the races.
        race.race = static_cast<uint8_t>(i);
        race.bestClass = msg->getString();
        race.count = msg->getU16();
        race.unlockedCount = msg->getU16();
        races.push_back(std::move(race));
    }
    g_game.processParseBestiaryRaces(races);
}

void ProtocolGame::parseBestiaryOverview(const InputMessagePtr& msg)
{
    // Clients from 1340 on get two extra fields: a bonus in each monster entry and a points total
    // after the list. One flag drives both, so the two reads cannot disagree.
    const bool newer = clientVersion() >= 1340;
    const std::string className = msg->getString();
    const uint16_t count = msg->getU16();
    std::vector<BestiaryOverviewMonsters> monsters;
    monsters.reserve(count);
    for (int i = 0; i < count; ++i) {
        BestiaryOverviewMonsters monster;
        monster.id = msg->getU16();
        monster.currentLevel = msg->getU8();
        // Occurrence is sent only for a non-zero level. On a newer client, a level 0 entry takes 5
        // bytes and a level 2 entry takes 6.
        if (monster.currentLevel != 0)
            monster.occurrence = msg->getU8();
        if (newer)
            monster.creatureAnimusMasteryBonus = msg->getU16();
        monsters.push_back(monster);
    }
    const uint16_t points = newer ? msg->getU16() : 0;
    g_game.processParseBestiaryOverview(className, monsters, points);
}

// Reads a fixed head and the loot list, then sections that depend on currentLevel. The sections
// add up: level 1 gets none, level 2 the first, level 3 the first two, and level 4 also the last
// one on clients up to 1409. Fields of a section that was not sent keep their defaults.
void ProtocolGame::parseBestiaryMonsterData(const InputMessagePtr& msg)
{
    BestiaryMonsterData data;
    data.id = msg->getU16();
    data.bestClass = msg->getString();
    data.currentLevel = msg->getU8();
    if (clientVersion() >= 1340) {
        data.AnimusMasteryBonus = msg->getU16();
        data.AnimusMasteryPoints = msg->getU16();
    }
    data.killCounter = msg->getU32();
    data.thirdDifficulty = msg->getU16();
    data.secondUnlock = msg->getU16();
    data.lastProgressKillCount = msg->getU16();
    data.difficulty = msg->getU8();
    data.ocorrence = msg->getU8();
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        LootItem item;
        item.itemId = msg->getU16();
        item.diffculty = msg->getU8();
        item.specialEvent = msg->getU8();
        // Id 0 marks an entry without name and amount, which ends after 4 bytes. It is still added
        // to the list, so the loot size matches the count sent.
        if (item.itemId != 0) {
            item.name = msg->getString();
            item.amount = msg->getU8();
        }
        data.loot.push_back(std::move(item));
    }
    if (data.currentLevel > 1) {
        data.charmValue = msg->getU16();
        data.attackMode = msg->getU8();
        // Read and dropped to keep the following health value aligned.
        msg->getU8();
        data.maxHealth = msg->getU32();
        data.experience = msg->getU32();
        data.speed = msg->getU16();
        data.armor = msg->getU16();
        data.mitigation = msg->getDouble();
    }
    if (data.currentLevel >= 3) {
        for (int i = 0, n = msg->getU8(); i < n; ++i) {
            const uint8_t element = msg->getU8();
            // Stored under the element number rather than in order of arrival, so a repeated
            // element overwrites the earlier value.
            data.combat[element] = msg->getU16();
        }
        if (msg->getU16() != 0)
            data.location = msg->getString();
    }
    // The values of this section are not kept, but their length varies: 6 bytes when the flag is
    // set, 2 when it is not.
    if (clientVersion() <= 1409 && data.currentLevel >= 4) {
        if (msg->getU8() != 0) {
            msg->getU8();
            msg->getU32();
        } else {
            msg->getU8();
        }
    }
    g_game.processUpdateBestiaryMonsterData(data);
}

void ProtocolGame::parseBestiaryCharmsData(const InputMessagePtr& msg)
{
    // Two layouts share this method, split at 1410. They differ in the opening value, the charm
    // entries and the width of the finished monster ids, while the counts are placed alike. Only
    // one of resetAllCharmsCost and points is filled per message.
    const bool newer = clientVersion() >= 1410;
    BestiaryCharmsData data;
    if (newer)
        data.resetAllCharmsCost = msg->getU64();
    else
        data.points = msg->getU32();
    const uint8_t count = msg->getU8();
    data.charms.reserve(count);
    for (int i = 0; i < count; ++i) {
        CharmData charm;
        charm.id = msg->getU8();
        if (newer) {
            charm.tier = msg->getU8();
            // Only the value 1 means unlocked. In this layout the race and rune cost directly
            // follow an unlocked charm, with no separate assigned flag, so unlocked also sets
            // asignedStatus.
            charm.unlocked = msg->getU8() == 1;
            if (charm.unlocked) {
                charm.raceId = msg->getU16();
                charm.removeRuneCost = msg->getU32();
                charm.asignedStatus = true;
            }
        } else {
            charm.name = msg->getString();
            charm.description = msg->getString();
            msg->getU8();
            charm.unlockPrice = msg->getU16();
            charm.unlocked = msg->getU8() == 1;
            // The older layout has no tier field, so one is derived: 1 for an unlocked charm, 0
            // for a locked one. Consumers can then read tier the same way for both layouts.
            charm.tier = charm.unlocked ? 1 : 0;
            if (charm.unlocked) {
                // Here an unlocked charm may have no monster, so a flag decides whether race and
                // cost follow. A locked charm also carries one byte at this place, which the else
                // branch has to consume.
                if (msg->getU8() != 0) {
                    charm.raceId = msg->getU16();
                    charm.removeRuneCost = msg->getU32();
                    charm.asignedStatus = true;
                }
            } else {
                msg->getU8();
            }
        }
        data.charms.push_back(std::move(charm));
    }
    if (newer)
        data.availableCharmSlots = msg->getU8();
    else
        msg->getU8();
    const uint16_t finished = msg->getU16();
    data.finishedMonsters.reserve(finished);
    // Ids are 4 bytes wide in the newer layout and 2 in the older. Both end up as 16-bit values,
    // so the wide form keeps its low 16 bits.
    for (int i = 0; i < finished; ++i)
        data.finishedMonsters.push_back(newer ? static_cast<uint16_t>(msg->getU32()) : msg->getU16());
    g_game.processUpdateBestiaryCharmsData(data);
}

// The value is not used, but reading it moves the position past the payload.
void ProtocolGame::parseBestiaryEntryChanged(const InputMessagePtr& msg) { msg->getU16(); }

void ProtocolGame::parseBestiaryTracker(const InputMessagePtr& msg)
{
    // Clients before 1320 send no type byte, so their lists are reported to Lua as type 0.
    const uint8_t type = clientVersion() >= 1320 ? msg->getU8() : 0;
    std::vector<std::tuple<uint16_t, uint32_t, uint16_t, uint16_t, uint16_t, uint8_t>> entries;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        const uint16_t raceId = msg->getU16();
        const uint32_t kills = msg->getU32();
        const uint16_t a = msg->getU16();
        const uint16_t b = msg->getU16();
        const uint16_t c = msg->getU16();
        // C++ leaves the evaluation order of function arguments open, so the earlier fields are
        // read into locals first. One read inside the call is fine because it has no other read to
        // compete with.
        entries.emplace_back(raceId, kills, a, b, c, msg->getU8());
    }
    g_lua.callGlobalField("g_game", "onParseCyclopediaTracker", type, entries);
}

void ProtocolGame::parseBosstiaryData(const InputMessagePtr& msg) { msg->skipBytes(36); }

void ProtocolGame::parseBosstiarySlots(const InputMessagePtr& msg)
{
    BosstiarySlotsData data;
    data.playerPoints = msg->getU32();
    data.totalPointsNextBonus = msg->getU32();
    data.currentBonus = msg->getU16();
    data.nextBonus = msg->getU16();
    // The three slots are sent back to back in this order. Each call starts where the previous one
    // stopped, and that depends on which records were present.
    readBossSlot(msg, data.isSlotOneUnlocked, data.bossIdSlotOne, data.slotOneData);
    readBossSlot(msg, data.isSlotTwoUnlocked, data.bossIdSlotTwo, data.slotTwoData);
    readBossSlot(msg, data.isTodaySlotUnlocked, data.boostedBossId, data.todaySlotData);
    data.bossesUnlocked = msg->getU8() != 0;
    if (data.bossesUnlocked) {
        // The count itself is sent only when the flag is set, so it must not be read outside this
        // branch.
        for (int i = 0, n = msg->getU16(); i < n; ++i) {
            BossUnlocked boss;
            boss.bossId = msg->getU32();
            boss.bossRace = msg->getU8();
            data.bossesUnlockedData.push_back(boss);
        }
    }
    g_game.processBosstiarySlots(data);
}

void ProtocolGame::parseBosstiaryInfo(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    std::vector<BosstiaryData> bosses;
    bosses.reserve(count);
    for (int i = 0; i < count; ++i) {
        BosstiaryData boss;
        boss.raceId = msg->getU32();
        boss.category = msg->getU8();
        boss.kills = msg->getU32();
        msg->getU8();
        // The tracker flag exists from 1320 on. An entry takes 10 bytes before that and 11 after.
        if (clientVersion() >= 1320)
            boss.isTrackerActived = msg->getU8();
        bosses.push_back(boss);
    }
    g_game.processBosstiaryInfo(bosses);
}

void ProtocolGame::parseBosstiaryCooldownTimer(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    std::vector<BossCooldownData> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        BossCooldownData entry;
        entry.bossRaceId = msg->getU32();
        entry.cooldownTime = msg->getU64();
        list.push_back(entry);
    }
    // The list goes straight to the Lua callback, unlike the other bosstiary lists, which pass
    // through g_game.
    g_lua.callGlobalField("g_game", "onBossCooldown", list);
}

void ProtocolGame::parseBosstiaryEntryChanged(const InputMessagePtr& msg) { msg->getU32(); }

// --- houses and highscores ------------------------------------------------------------------------

void ProtocolGame::parseCyclopediaHousesInfo(const InputMessagePtr& msg)
{
    msg->getU32();
    msg->skipBytes(7);
    msg->getU32();
    // The tail is a count followed by that many 4-byte values. A count of 3 skips 12 bytes after
    // the count itself.
    msg->skipBytes(static_cast<size_t>(msg->getU16()) * 4);
}

void ProtocolGame::parseCyclopediaHouseList(const InputMessagePtr& msg)
{
    // Nothing is stored from this list; the loop only walks it. The state byte of each house
    // selects the layout of the rest of its entry, so each case has to match its layout byte for
    // byte.
    for (int i = 0, n = msg->getU16(); i < n; ++i) {
        msg->getU32();
        msg->getU8();
        const uint8_t state = msg->getU8();
        switch (state) {
            case 0: {
                const std::string text = msg->getString();
                const uint8_t a = msg->getU8();
                msg->getU8();
                // An empty text ends the entry here. Otherwise 12 more bytes follow, or 20 when
                // the flag read before this test is non-zero, which is why that flag is kept in a
                // local.
                if (!text.empty()) {
                    msg->getU32();
                    msg->getU64();
                    if (a != 0)
                        msg->getU64();
                }
                break;
            }
            case 2:
                msg->getString();
                msg->getU32();
                if (msg->getU8() != 0)
                    msg->skipBytes(2);
                break;
            case 3: {
                msg->getString();
                msg->getU32();
                // Kept because it governs two places: the 2 bytes right after it and the single
                // byte that closes the entry.
                const uint8_t a = msg->getU8();
                if (a != 0)
                    msg->skipBytes(2);
                msg->getU32();
                msg->getString();
                msg->getU8();
                msg->getU64();
                if (msg->getU8() != 0)
                    msg->skipBytes(2);
                if (a != 0)
                    msg->getU8();
                break;
            }
            case 4:
                msg->getString();
                msg->getU32();
                // Both branches read a 4-byte value, but the set flag puts 2 bytes before it and 1
                // after, giving 7 bytes instead of 4.
                if (msg->getU8() != 0) {
                    msg->skipBytes(2);
                    msg->getU32();
                    msg->getU8();
                } else {
                    msg->getU32();
                }
                break;
            // Other states add no bytes, so the next house begins right after the state byte.
            default: break;
        }
    }
}

void ProtocolGame::parseCyclopediaHouseAuctionMessage(const InputMessagePtr& msg)
{
    msg->getU32();
    // A value of 1 inserts an extra byte, making the payload 7 bytes long instead of 6.
    if (msg->getU8() == 1)
        msg->getU8();
    msg->getU8();
}

void ProtocolGame::parseHighscores(const InputMessagePtr& msg)
{
    // A non-zero first byte ends parsing at once, and g_game is not called.
    if (msg->getU8() != 0)
        return;
    msg->getU8();
    const std::string serverName = msg->getString();
    const std::string world = msg->getString();
    const uint8_t worldType = msg->getU8();
    const uint8_t battlEye = msg->getU8();
    const uint8_t vocationCount = msg->getU8();
    msg->getU32();
    msg->getString();
    std::vector<std::tuple<uint32_t, std::string>> vocations;
    // The first vocation entry was read and dropped just above, yet it is included in the count,
    // so the loop starts at 1. A count of 5 yields 4 tuples.
    for (int i = 1; i < vocationCount; ++i) {
        const uint32_t id = msg->getU32();
        vocations.emplace_back(id, msg->getString());
    }
    msg->getU32();
    std::vector<std::tuple<uint8_t, std::string>> categories;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        const uint8_t id = msg->getU8();
        categories.emplace_back(id, msg->getString());
    }
    msg->getU8();
    const uint16_t page = msg->getU16();
    const uint16_t totalPages = msg->getU16();
    std::vector<Game::HighscoreEntry> entries;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        const uint32_t rank = msg->getU32();
        std::string name = msg->getString();
        std::string title = msg->getString();
        const uint8_t vocation = msg->getU8();
        std::string worldName = msg->getString();
        const uint16_t level = msg->getU16();
        const uint8_t highlight = msg->getU8();
        // The last field is the only read inside the call, for the same argument order reason as
        // in the tracker list. The strings are moved because these locals are not used again.
        entries.emplace_back(rank, std::move(name), std::move(title), vocation, std::move(worldName), level, highlight,
                             msg->getU64());
    }
    msg->skipBytes(3);
    const uint32_t timestamp = msg->getU32();
    g_game.processHighscore(serverName, world, worldType, battlEye, vocations, categories, page, totalPages, entries, timestamp);
}
