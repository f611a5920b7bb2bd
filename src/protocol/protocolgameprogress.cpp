// Prey, imbuements, the forge, the daily reward, the wheel, the task board and hunting tasks.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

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
// Some layouts below depend on the protocol version and others on clientVersion. The two are
// separate settings, so a test must not be moved from one to the other.
uint16_t protocolVersion() { return g_game.getProtocolVersion(); }

ItemPtr countedItem(uint16_t itemId, uint16_t count)
{
    const ItemPtr item = Item::create(itemId);
    item->setCount(count);
    return item;
}

std::vector<ItemPtr> readNeededItems(const InputMessagePtr& msg)
{
    const uint32_t count = msg->getU32();
    std::vector<ItemPtr> items;
    // The list grows without a reserve: the count is a 32-bit value from the wire, and reserving
    // by it could ask for room for some four billion pointers before a single entry is read.
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        // The id is read in a statement of its own because the order of two reads inside one
        // argument list is unspecified; id and count could trade places.
        items.push_back(countedItem(itemId, msg->getU16()));
    }
    return items;
}

// Raw byte plus one, modulo 256, clamped to 1..4.
uint32_t clampDifficulty(uint8_t raw) { return std::clamp<uint32_t>(static_cast<uint8_t>(raw + 1), 1, 4); }

// Level 0 has the value 0. Both curves rise in large steps at first, then in steps half as large,
// up to a ceiling, and the branches join: curve 0 gives 1500 at level 26, 1525 at 27 and stays at
// 5000 from 166; curve 1 gives 2000 at level 20, 2050 at 21 and stays at 10000 from 180.
uint32_t talismanCurve(int curve, uint32_t level)
{
    if (level == 0)
        return 0;
    if (curve == 0)
        return level <= 26 ? 50 * level + 200 : std::min<uint32_t>(25 * level, 4150) + 850;
    return level <= 20 ? 100 * level : std::min<uint32_t>(50 * level, 9000) + 1000;
}

using NumberMap = std::map<std::string, uint32_t>;
using TextMap = std::map<std::string, std::string>;

TaskBoardSoulsealEntryData makeTaskBoardSoulsealEntry(uint16_t raceId, const RaceType& race, bool done)
{
    TaskBoardSoulsealEntryData entry;
    entry.raceId = raceId;
    entry.done = done;
    entry.outfit = race.outfit;
    // An unnamed race shows its id as text, so the entry has a label even for an id that the race
    // data knows nothing about.
    entry.name = race.name.empty() ? std::to_string(raceId) : race.name;
    if (race.hasCategory) {
        entry.category = static_cast<uint8_t>(std::min<uint32_t>(race.category, 255));
        // Ten points for each category step plus ten: category 3 gives 40. The product is formed
        // in 64 bits and capped at 65535 before it is narrowed, so a large category cannot wrap to
        // a small reward. A race without a category keeps the entry's defaults.
        entry.soulsealPoints = static_cast<uint16_t>(std::min<uint64_t>(static_cast<uint64_t>(race.category) * 10 + 10, 65535));
    }
    return entry;
}
} // namespace

void ProtocolGame::registerProgressHandlers(DispatchTable& t)
{
    t[0xE6] = &ProtocolGame::parseOpcodeE6;
    t[0xE7] = &ProtocolGame::parsePreyTimeLeft;
    t[0xE8] = &ProtocolGame::parsePreyData;
    t[0xE9] = &ProtocolGame::parsePreyRerollPrice;
    t[0xEB] = &ProtocolGame::parseImbuementWindow;
    t[0xEC] = &ProtocolGame::parseCloseImbuementWindow;
    t[0x88] = &ProtocolGame::parseBrowseForgeHistory;
    t[0x89] = &ProtocolGame::parseCloseForgeWindow;
    t[0xDE] = &ProtocolGame::parseDailyRewardCollectionState;
    t[0xE2] = &ProtocolGame::parseOpenRewardWall;
    t[0xE4] = &ProtocolGame::parseDailyReward;
    t[0xE5] = &ProtocolGame::parseRewardHistory;
    t[0x5F] = &ProtocolGame::parseOpenWheelWindow;
    t[0x5B] = &ProtocolGame::parseTaskBoardData;
    t[0xBA] = &ProtocolGame::parseTaskHuntingBasicData;
    t[0xBB] = &ProtocolGame::parseTaskHuntingData;
}

void ProtocolGame::parseOpcodeE6(const InputMessagePtr& msg)
{
    // Two unrelated messages share this opcode, and nothing in the bytes tells them apart. The
    // feature set for the session has to be right before the packet arrives.
    if (has(Zel::GameFreeRerollsDropped))
        parseBosstiaryEntryChanged(msg);
    else
        parsePreyFreeRerolls(msg);
}

// --- prey -----------------------------------------------------------------------------------------

PreyMonster ProtocolGame::getPreyMonster(const InputMessagePtr& msg)
{
    PreyMonster monster;
    monster.name = msg->getString();
    monster.outfit = getOutfit(msg, false);
    return monster;
}

std::vector<PreyMonster> ProtocolGame::getPreyMonsters(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    std::vector<PreyMonster> monsters;
    monsters.reserve(count);
    for (int i = 0; i < count; ++i)
        monsters.push_back(getPreyMonster(msg));
    return monsters;
}

void ProtocolGame::parsePreyFreeRerolls(const InputMessagePtr& msg)
{
    const uint8_t slot = msg->getU8();
    const uint16_t value = msg->getU16();
    g_lua.callGlobalField("g_game", "onPreyFreeRerolls", slot, value);
}

void ProtocolGame::parsePreyTimeLeft(const InputMessagePtr& msg)
{
    const uint8_t slot = msg->getU8();
    const uint16_t timeLeft = msg->getU16();
    g_lua.callGlobalField("g_game", "onPreyTimeLeft", slot, timeLeft);
}

void ProtocolGame::parsePreyData(const InputMessagePtr& msg)
{
    const uint8_t slot = msg->getU8();
    const uint8_t state = msg->getU8();
    if (state > 6) {
        // The state's fields are unknown: the rest of the packet cannot be read in step.
        throw stdext::exception("ProtocolGame::parsePreyData: unknown prey state {}", state);
    }
    // Closes the fields of all seven states, so each case must read its own part first. From 1150
    // on the counter has four bytes and a further byte follows; before that it has two, and the
    // byte is reported as 0.
    const auto trailer = [&](uint32_t& counter, uint8_t& byte) {
        if (clientVersion() >= 1150) {
            counter = msg->getU32();
            byte = msg->getU8();
        } else {
            counter = msg->getU16();
            byte = 0;
        }
    };
    const auto raceIds = [&]() {
        const uint16_t count = msg->getU16();
        std::vector<uint16_t> ids;
        ids.reserve(count);
        for (int i = 0; i < count; ++i)
            ids.push_back(msg->getU16());
        return ids;
    };
    // The scripts receive names and outfits as two parallel lists, so the same index belongs to
    // the same monster. An empty list gives two empty ones.
    const auto split = [](const std::vector<PreyMonster>& monsters, std::vector<std::string>& names, std::vector<Outfit>& outfits) {
        for (const auto& monster : monsters) {
            names.push_back(monster.name);
            outfits.push_back(monster.outfit);
        }
    };
    uint32_t counter = 0;
    uint8_t byte = 0;
    switch (state) {
        case 0: {
            const uint8_t unlock = msg->getU8();
            trailer(counter, byte);
            g_lua.callGlobalField("g_game", "onPreyLocked", slot, unlock, counter, byte);
            break;
        }
        case 1:
            trailer(counter, byte);
            g_lua.callGlobalField("g_game", "onPreyInactive", slot, counter, byte);
            break;
        case 2: {
            const PreyMonster monster = getPreyMonster(msg);
            const uint8_t first = msg->getU8();
            const uint16_t second = msg->getU16();
            const uint8_t third = msg->getU8();
            const uint16_t remaining = msg->getU16();
            trailer(counter, byte);
            // The 0 before the last argument does not come from the message; it keeps a place in
            // the callback's argument list.
            g_lua.callGlobalField("g_game", "onPreyActive", slot, monster.name, monster.outfit, first, second, third, remaining,
                                  counter, static_cast<uint8_t>(0), byte);
            break;
        }
        case 3: {
            std::vector<std::string> names;
            std::vector<Outfit> outfits;
            split(getPreyMonsters(msg), names, outfits);
            trailer(counter, byte);
            g_lua.callGlobalField("g_game", "onPreySelection", slot, names, outfits, counter, byte);
            break;
        }
        case 4: {
            // These three fields come ahead of the monsters on the wire but follow them in the
            // callback. They are held in locals so that the reading order remains that of the
            // message.
            const uint8_t first = msg->getU8();
            const uint16_t second = msg->getU16();
            const uint8_t third = msg->getU8();
            std::vector<std::string> names;
            std::vector<Outfit> outfits;
            split(getPreyMonsters(msg), names, outfits);
            trailer(counter, byte);
            g_lua.callGlobalField("g_game", "onPreySelectionChangeMonster", slot, names, outfits, first, second, third, counter,
                                  byte);
            break;
        }
        case 5: {
            const auto ids = raceIds();
            trailer(counter, byte);
            g_lua.callGlobalField("g_game", "onPreyListSelection", slot, ids, counter, byte);
            break;
        }
        case 6: {
            // The same four bytes that state 4 passes to its callback are read and dropped here.
            // They must still go, since the id count stands right behind them.
            msg->getU8();
            msg->getU16();
            msg->getU8();
            const auto ids = raceIds();
            trailer(counter, byte);
            g_lua.callGlobalField("g_game", "onPreyWildcardSelection", slot, ids, counter, byte);
            break;
        }
        // Cannot be reached, because states above 6 have already thrown and 0 to 6 have their own
        // cases. A new state needs both a case here and a higher limit above.
        default: break;
    }
}

void ProtocolGame::parsePreyRerollPrice(const InputMessagePtr& msg)
{
    const uint32_t price = msg->getU32();
    uint8_t first = 0;
    uint8_t second = 0;
    if (protocolVersion() >= 1230) {
        first = msg->getU8();
        second = msg->getU8();
        // The older task and prey layout has ten more bytes, which are consumed without use. Below
        // protocol 1230 the message ends with the price, and both values are reported as 0.
        if (!has(Zel::GameNewerTaskAndPreyLayouts)) {
            msg->getU32();
            msg->getU32();
            msg->getU8();
            msg->getU8();
        }
    }
    g_lua.callGlobalField("g_game", "onPreyRerollPrice", price, first, second);
}

// --- imbuements -------------------------------------------------------------------------------------

Imbuement ProtocolGame::getImbuementInfo(const InputMessagePtr& msg)
{
    static const char* const tierNames[] = { "Basic", "Intricate", "Powerful" };
    const bool newer = clientVersion() >= 1510;
    Imbuement imbuement;
    imbuement.id = msg->getU32();
    imbuement.name = msg->getString();
    imbuement.description = msg->getString();
    if (newer) {
        const uint8_t index = msg->getU8();
        // From 1510 on the group is sent as an index, not as text. The bound keeps an index of 3
        // or more from reading past the three names; such a group is shown as Unknown.
        imbuement.group = index < 3 ? tierNames[index] : "Unknown";
    } else {
        imbuement.group = msg->getString();
    }
    imbuement.imageId = msg->getU16();
    imbuement.duration = msg->getU32();
    // The premium byte exists before 1510 only. In the later layout the next byte is already the
    // number of sources, so reading it here would shift the list.
    if (!newer)
        imbuement.premiumOnly = msg->getU8() != 0;
    const uint8_t sources = msg->getU8();
    for (int i = 0; i < sources; ++i) {
        const uint16_t itemId = msg->getU16();
        // Id, description and count are read one by one into locals, since the item needs the id
        // and the count while the description lies between them on the wire.
        std::string description = msg->getString();
        const uint16_t count = msg->getU16();
        imbuement.sources.emplace_back(countedItem(itemId, count), std::move(description));
    }
    imbuement.cost = msg->getU32();
    // The later layout ends with the cost. A success rate of 100 is filled in for it, and the
    // protection cost keeps its default.
    if (newer) {
        imbuement.successRate = 100;
    } else {
        imbuement.successRate = msg->getU8();
        imbuement.protectionCost = msg->getU32();
    }
    return imbuement;
}

void ProtocolGame::parseImbuementWindow(const InputMessagePtr& msg)
{
    const bool newer = clientVersion() >= 1510;
    // From 1510 on a window type comes first. Types 0 and 2 are complete in themselves and return;
    // type 1 drops one more byte and then continues with the item layout shared with older
    // clients.
    if (newer) {
        const uint8_t windowType = msg->getU8();
        if (windowType == 0) {
            msg->getU8();
            const uint16_t a = msg->getU16();
            const uint32_t b = msg->getU32();
            g_lua.callGlobalField("g_game", "onOpenImbuementWindow", a, b);
            return;
        }
        if (windowType == 2) {
            // Three bytes ahead of the list are dropped. The imbuements and the needed items then
            // use the same readers as the item window, but there is no item id and there are no
            // active slots.
            msg->skipBytes(3);
            const uint16_t count = msg->getU16();
            std::vector<Imbuement> imbuements;
            for (int i = 0; i < count; ++i)
                imbuements.push_back(getImbuementInfo(msg));
            const auto needed = readNeededItems(msg);
            g_lua.callGlobalField("g_game", "onImbuementScroll", imbuements, needed);
            return;
        }
        if (windowType >= 3) {
            // As for an unknown prey state: the window's fields are unknown, so the rest of the
            // packet cannot be read in step. Its bytes are dropped rather than read as further
            // messages, which would hand the scripts messages the server never sent. The packet's
            // error line carries the text, once.
            throw stdext::exception("ProtocolGame::parseImbuementWindow: unexpected windowType {}", windowType);
        }
        msg->getU8();
    }
    const uint16_t itemId = msg->getU16();
    // An id outside the registry is logged there and answers the empty type (no tier byte).
    const ThingTypePtr& type = g_things.getThingType(itemId, ThingCategoryItem);
    // Without a type the presence of the tier byte cannot be decided, so the later layout gives up
    // here. For older clients a missing type counts as an item without tiers, and reading goes on.
    if (newer && !type)
        throw stdext::exception("ProtocolGame::parseImbuementWindow: unable to resolve thing type for item id {}", itemId);
    const uint8_t tier = type && type->getClassification() != 0 ? msg->getU8() : 0;
    const uint8_t slots = msg->getU8();
    std::map<int, std::tuple<Imbuement, uint32_t, uint32_t>> active;
    for (int i = 0; i < slots; ++i) {
        // Anything but 1 means an empty slot with no further fields. The slot number is the map
        // key, so filled slots keep their position, while the slot count passed to the scripts
        // includes the empty ones.
        if (msg->getU8() != 1)
            continue;
        Imbuement imbuement = getImbuementInfo(msg);
        const uint32_t a = msg->getU32();
        const uint32_t b = msg->getU32();
        active.emplace(i, std::make_tuple(std::move(imbuement), a, b));
    }
    const uint16_t count = msg->getU16();
    std::vector<Imbuement> available;
    for (int i = 0; i < count; ++i)
        available.push_back(getImbuementInfo(msg));
    const auto needed = readNeededItems(msg);
    g_lua.callGlobalField("g_game", "onImbuementItem", itemId, tier, slots, active, available, needed);
}

void ProtocolGame::parseCloseImbuementWindow(const InputMessagePtr&)
{
    g_lua.callGlobalField("g_game", "onCloseImbuementWindow");
}

// --- forge ------------------------------------------------------------------------------------------

void ProtocolGame::parseOpenForge(const InputMessagePtr& msg)
{
    // Reads one item with or without its tier byte, which sits between id and count. The caller
    // must know from the list which form applies; when it is left out, the tier keeps its default.
    const auto itemInfo = [&](bool withTier) {
        ForgeItemInfo info;
        info.id = msg->getU16();
        if (withTier)
            info.tier = msg->getU8();
        info.count = msg->getU16();
        return info;
    };
    const auto transfers = [&](std::vector<ForgeTransferData>& list) {
        const uint8_t count = msg->getU8();
        for (int i = 0; i < count; ++i) {
            ForgeTransferData transfer;
            // The count is read once, in the loop's initialiser, and the entries follow directly.
            // Donors carry a tier and receivers do not, and the full donor list comes before the
            // receiver count.
            for (int j = 0, n = msg->getU16(); j < n; ++j)
                transfer.donors.push_back(itemInfo(true));
            for (int j = 0, n = msg->getU16(); j < n; ++j)
                transfer.receivers.push_back(itemInfo(false));
            list.push_back(std::move(transfer));
        }
    };
    ForgeOpenData data;
    for (int i = 0, n = msg->getU16(); i < n; ++i) {
        // A byte ahead of each fusion item is dropped. The groups of the next list have no such
        // byte; they have their own one-byte count instead.
        msg->getU8();
        data.fusionItems.push_back(itemInfo(true));
    }
    for (int i = 0, n = msg->getU16(); i < n; ++i) {
        std::vector<ForgeItemInfo> group;
        for (int j = 0, m = msg->getU8(); j < m; ++j)
            group.push_back(itemInfo(true));
        data.convergenceFusion.push_back(std::move(group));
    }
    // The ordinary and the convergence transfers have the same layout and stand one behind the
    // other, so only the order of these two calls tells them apart.
    transfers(data.transfers);
    transfers(data.convergenceTransfers);
    data.dustLevel = msg->getU16();
    g_lua.callGlobalField("g_game", "onOpenForge", data);
}

void ProtocolGame::parseForgeResult(const InputMessagePtr& msg)
{
    ForgeResultData data;
    data.actionType = msg->getU8();
    data.convergence = msg->getU8() == 1;
    data.success = msg->getU8() == 1;
    data.leftItemId = msg->getU16();
    data.leftTier = msg->getU8();
    data.rightItemId = msg->getU16();
    data.rightTier = msg->getU8();
    // The bonus byte is present for all actions and must be read, but for action 1 it is ignored,
    // and no fields follow it.
    const uint8_t bonus = msg->getU8();
    if (data.actionType != 1) {
        data.bonus = bonus;
        if (bonus == 2) {
            data.coreCount = msg->getU8();
        } else if (bonus >= 4 && bonus <= 8) {
            // For the bonuses 4 to 8 a second item follows and replaces the left one read above,
            // so the scripts see the later id and tier. Bonus 2 carries a core count instead, and
            // the others add nothing.
            data.leftItemId = msg->getU16();
            data.leftTier = msg->getU8();
        }
    }
    g_lua.callGlobalField("g_game", "forgeResultData", data);
}

void ProtocolGame::parseBrowseForgeHistory(const InputMessagePtr& msg)
{
    const uint16_t first = msg->getU16();
    const uint16_t second = msg->getU16();
    const uint8_t count = msg->getU8();
    std::vector<ForgeHistory> history;
    history.reserve(count);
    for (int i = 0; i < count; ++i) {
        ForgeHistory entry;
        entry.createdAt = msg->getU32();
        entry.actionType = msg->getU8();
        entry.description = msg->getString();
        entry.bonus = msg->getU8();
        history.push_back(std::move(entry));
    }
    g_lua.callGlobalField("g_game", "onBrowseForgeHistory", first, second, count, history);
}

void ProtocolGame::parseCloseForgeWindow(const InputMessagePtr&)
{
    g_lua.callGlobalField("g_game", "onCloseForgeCloseWindows");
}

// --- daily reward -----------------------------------------------------------------------------------

void ProtocolGame::parseDailyRewardCollectionState(const InputMessagePtr& msg)
{
    g_lua.callGlobalField("g_game", "onDailyRewardCollectionState", msg->getU8());
}

void ProtocolGame::parseOpenRewardWall(const InputMessagePtr& msg)
{
    const uint8_t a = msg->getU8();
    const uint32_t b = msg->getU32();
    const uint8_t c = msg->getU8();
    const uint8_t d = msg->getU8();
    std::string e;
    uint16_t f = 0;
    uint32_t g = 0;
    // This byte selects one of two layouts. With a nonzero value a text follows, and then a number
    // only if its flag is set; otherwise a dropped byte and two numbers follow. Values that a
    // layout does not carry reach the scripts as an empty text or 0.
    if (d != 0) {
        e = msg->getString();
        if (msg->getU8() != 0)
            f = msg->getU16();
    } else {
        msg->getU8();
        g = msg->getU32();
        f = msg->getU16();
    }
    const uint16_t h = msg->getU16();
    g_lua.callGlobalField("g_game", "onOpenRewardWall", a, b, c, d, e, f, g, h);
}

namespace {
// Reads one reward for one day. Mode 1 is a choice: how many items may be taken, then the items on
// offer. Mode 2 is a fixed bundle. Another mode ends after its own byte and gives a day with empty
// lists.
DailyRewardDay parseRewardDay(const InputMessagePtr& msg)
{
    DailyRewardDay day;
    day.redeemMode = msg->getU8();
    if (day.redeemMode == 1) {
        day.itemsToSelect = msg->getU8();
        for (int i = 0, n = msg->getU8(); i < n; ++i) {
            DailyRewardItem item;
            item.itemId = msg->getU16();
            item.name = msg->getString();
            item.weight = msg->getU32();
            day.selectableItems.push_back(std::move(item));
        }
    } else if (day.redeemMode == 2) {
        for (int i = 0, n = msg->getU8(); i < n; ++i) {
            DailyRewardBundle bundle;
            bundle.bundleType = msg->getU8();
            // The bundle type decides the fields. Types 2 and 3 have no name on the wire, so one
            // is set here. A type without a case reads nothing more, yet the bundle is still added
            // and keeps its place in the list.
            switch (bundle.bundleType) {
                case 1:
                    bundle.itemId = msg->getU16();
                    bundle.name = msg->getString();
                    bundle.count = msg->getU8();
                    break;
                case 2:
                    bundle.count = msg->getU8();
                    bundle.name = "Prey Wildcards";
                    break;
                case 3:
                    bundle.itemId = msg->getU16();
                    bundle.name = "XP Boost";
                    break;
                default: break;
            }
            day.bundleItems.push_back(std::move(bundle));
        }
    }
    return day;
}
} // namespace

void ProtocolGame::parseDailyReward(const InputMessagePtr& msg)
{
    DailyRewardData data;
    data.days = msg->getU8();
    for (int i = 0; i < data.days; ++i) {
        // Free and premium rewards alternate day by day rather than forming two blocks. The two
        // lists therefore have the same length, and an index means the same day in both.
        data.freeRewards.push_back(parseRewardDay(msg));
        data.premiumRewards.push_back(parseRewardDay(msg));
    }
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        DailyRewardBonus bonus;
        bonus.name = msg->getString();
        bonus.id = msg->getU8();
        data.bonuses.push_back(std::move(bonus));
    }
    data.maxUnlockableDragons = msg->getU8();
    g_lua.callGlobalField("g_game", "onDailyReward", data);
}

void ProtocolGame::parseRewardHistory(const InputMessagePtr& msg)
{
    std::vector<std::tuple<uint32_t, bool, std::string, uint16_t>> entries;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        const uint32_t time = msg->getU32();
        const bool flag = msg->getU8() != 0;
        std::string text = msg->getString();
        // One read is left inside the argument list, so its unspecified evaluation order cannot
        // swap fields. Time, flag and text have to be read beforehand, as they come earlier on the
        // wire.
        entries.emplace_back(time, flag, std::move(text), msg->getU16());
    }
    g_lua.callGlobalField("g_game", "onRewardHistory", entries);
}

// --- wheel ------------------------------------------------------------------------------------------

void ProtocolGame::parseOpenWheelWindow(const InputMessagePtr& msg)
{
    const uint32_t playerId = msg->getU32();
    const uint8_t canView = msg->getU8();
    uint8_t changeState = 0;
    uint8_t vocationId = 0;
    uint16_t points = 0;
    uint16_t extraPoints = 0;
    std::vector<uint16_t> invested;
    std::vector<uint16_t> scrolls;
    std::vector<uint16_t> activeGems;
    std::vector<GemData> revealed;
    std::map<uint8_t, uint8_t> basicUpgraded;
    std::map<uint8_t, uint8_t> supremeUpgraded;
    // If the wheel may not be viewed, the message ends after this byte, and the scripts receive
    // zeros and empty lists through the same callback.
    if (canView != 0) {
        changeState = msg->getU8();
        vocationId = msg->getU8();
        points = msg->getU16();
        extraPoints = msg->getU16();
        invested.reserve(36);
        // The wire has no count here: the layout fixes the number of values at 36. A different
        // number would move the start of the scroll list.
        for (int i = 0; i < 36; ++i)
            invested.push_back(msg->getU16());
        for (int i = 0, n = msg->getU16(); i < n; ++i) {
            scrolls.push_back(msg->getU16());
            // From protocol 1500 on a further byte follows each scroll. It is dropped, and the
            // test for unread bytes keeps the loop from reading beyond the end when the last one
            // is absent.
            if (protocolVersion() >= 1500 && msg->getUnreadSize() > 0)
                msg->getU8();
        }
        if (has(Zel::GameHarmonyData) && msg->getUnreadSize() > 0)
            msg->getU8();
        if (has(Zel::GameNewerTaskAndPreyLayouts))
            msg->getU16();
        for (int i = 0, n = msg->getU8(); i < n; ++i)
            activeGems.push_back(msg->getU16());
        for (int i = 0, n = msg->getU16(); i < n; ++i) {
            GemData gem;
            gem.gemID = msg->getU16();
            gem.locked = msg->getU8();
            gem.gemDomain = msg->getU8();
            gem.gemType = msg->getU8();
            gem.lesserBonus = msg->getU8();
            // The number of bonuses grows with the type: type 0 has one, type 1 two, and type 2 or
            // above three. A gem thus takes between seven and nine bytes, and the type must be
            // read before its bonuses.
            if (gem.gemType >= 1)
                gem.regularBonus = msg->getU8();
            if (gem.gemType >= 2)
                gem.supremeBonus = msg->getU8();
            revealed.push_back(gem);
        }
        // Two lists of position and value follow in the same form, basic before supreme. The loop
        // over pointers fills the two maps in that order, and a position sent twice keeps its
        // later value.
        for (auto* upgrades : { &basicUpgraded, &supremeUpgraded }) {
            for (int i = 0, n = msg->getU8(); i < n; ++i) {
                const uint8_t pos = msg->getU8();
                (*upgrades)[pos] = msg->getU8();
            }
        }
        if (protocolVersion() >= 1510 && msg->getUnreadSize() > 0)
            msg->getU8();
        // Whatever is still unread is taken as part of this message: it is logged as hex and
        // skipped. The bytes are copied before the skip, which moves the read position past them.
        // A message placed behind the wheel in the same packet would be discarded with them.
        if (const uint16_t left = msg->getUnreadSize(); left > 0) {
            const std::vector<uint8_t> bytes = msg->peekBytes(left);
            msg->skipBytes(left);
            std::string hex;
            for (const uint8_t b : bytes)
                hex += fmt::format("{:02x} ", b);
            g_logger.warning("ProtocolGame::parseOpenWheelWindow: {} bytes left after the wheel message are discarded", left);
            g_logger.warning("ProtocolGame::parseOpenWheelWindow: {}", hex);
        }
    }
    g_lua.callGlobalField("g_game", "onDestinyWheel", playerId, canView, changeState, vocationId, points, extraPoints, invested,
                          scrolls, activeGems, revealed, basicUpgraded, supremeUpgraded, 0);
}

// --- task board and hunting tasks -------------------------------------------------------------------

void ProtocolGame::parseTaskBoardData(const InputMessagePtr& msg)
{
    const uint8_t subType = msg->getU8();
    switch (subType) {
        case 0: parseTaskBoardBountyData(msg); break;
        case 1: parseTaskBoardWeeklyData(msg); break;
        case 2: parseTaskBoardShopData(msg); break;
        // The fields of an unknown subtype cannot be skipped, as their length is not known, so the
        // exception stops the reading of the packet.
        default: throw stdext::exception("[ProtocolGame::parseTaskBoardData] Unknown subtype {}", subType);
    }
}

void ProtocolGame::parseTaskBoardBountyData(const InputMessagePtr& msg)
{
    std::vector<NumberMap> tasks;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        NumberMap task;
        task["taskIndex"] = msg->getU8();
        task["raceId"] = msg->getU16();
        task["totalKills"] = msg->getU16();
        task["rewardXp"] = msg->getU32();
        task["rewardPoints"] = msg->getU8();
        task["currentKills"] = msg->getU16();
        // The state is read before the rarity to keep wire order, and becomes two flags: 1 and 2
        // mean active, 3 means completed, and other values set neither. A rarity above 2 is
        // lowered to 2.
        const uint8_t state = msg->getU8();
        task["rarity"] = std::min<uint32_t>(msg->getU8(), 2);
        task["isActive"] = state == 1 || state == 2;
        task["isCompleted"] = state == 3;
        task["rewardReroll"] = 1;
        tasks.push_back(std::move(task));
    }
    NumberMap general;
    general["rerollPoints"] = msg->getU8();
    // The scripts get the opposite of the wire byte: 0 becomes 1, and anything else becomes 0.
    general["claimDaily"] = msg->getU8() == 0 ? 1 : 0;
    general["difficulty"] = clampDifficulty(msg->getU8());

    std::vector<NumberMap> talismans;
    for (int block = 0; block < 4; ++block) {
        // The layout has four talisman blocks, of which the last uses the second curve. The
        // block's position decides this; nothing in the block itself names the curve.
        const int curve = block < 3 ? 0 : 1;
        // The last level whose successor still has a higher value. Curve 0 reaches its ceiling of
        // 5000 at level 166, curve 1 its ceiling of 10000 at level 180.
        const uint32_t lastLevel = curve == 0 ? 165 : 179;
        const uint8_t level = msg->getU8();
        msg->getU8();
        NumberMap talisman;
        talisman["isActiveUpgrade"] = msg->getU8();
        const uint16_t cost = msg->getU16();
        talisman["upgradeCost"] = cost;
        talisman["currentValue"] = talismanCurve(curve, level);
        // The next value is 0 if there is no cost or the curve has reached its ceiling. On curve
        // 0, level 10 with a nonzero cost gives 700 now and 750 next; level 166 gives 5000 and 0.
        talisman["nextValue"] = cost != 0 && level <= lastLevel ? talismanCurve(curve, level + 1u) : 0;
        talismans.push_back(std::move(talisman));
    }
    std::vector<NumberMap> slots;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        NumberMap slot;
        // Slots are numbered from 1 for the scripts, although the loop starts at 0. The lock is
        // inverted: a zero byte on the wire means locked.
        slot["slot"] = static_cast<uint32_t>(i + 1);
        slot["locked"] = msg->getU8() == 0;
        slot["preferred"] = msg->getU16();
        slot["unwanted"] = msg->getU16();
        slot["price"] = 0;
        slots.push_back(std::move(slot));
    }
    g_lua.callGlobalField("g_game", "onBountyTaskData", general, tasks, talismans);

    // The choice of races comes from the loaded race data, not from the message. The set leaves
    // out duplicates and sorts by id; bosses and ids that do not fit the 16-bit range are
    // excluded.
    std::set<uint16_t> races;
    for (const RaceType& race : g_things.getRaces()) {
        if (!race.boss && race.raceId >= 1 && race.raceId <= 65535)
            races.insert(static_cast<uint16_t>(race.raceId));
    }
    const std::vector<uint16_t> raceIds(races.begin(), races.end());
    g_lua.callGlobalField("g_game", "onBountyPreferredData", slots, 0, raceIds);
}

void ProtocolGame::parseTaskBoardWeeklyData(const InputMessagePtr& msg)
{
    const uint16_t anyTotal = msg->getU16();
    const uint16_t anyCurrent = msg->getU16();
    const uint8_t killCount = msg->getU8();
    std::vector<NumberMap> kills;
    const auto killEntry = [&](uint32_t raceId, uint32_t current, uint32_t total) {
        NumberMap entry;
        entry["raceId"] = raceId;
        entry["current"] = current;
        entry["total"] = total;
        // A task with a total of 0 does not count as done, even though 0 >= 0 would hold. Without
        // the first test an empty task would show as completed.
        entry["state"] = total >= 1 && current >= total;
        kills.push_back(std::move(entry));
    };
    // The kills that count for any race have no list entry on the wire. They become an entry with
    // race id 0 at the head of the list, unless both numbers are 0.
    if (anyTotal != 0 || anyCurrent != 0)
        killEntry(0, anyCurrent, anyTotal);
    for (int i = 0; i < killCount; ++i) {
        const uint16_t raceId = msg->getU16();
        // The wire sends the total before the current count, while killEntry takes them the other
        // way round. The named locals keep the two from being swapped.
        const uint16_t total = msg->getU16();
        const uint16_t current = msg->getU16();
        killEntry(raceId, current, total);
    }
    const uint8_t deliveryCount = msg->getU8();
    std::vector<NumberMap> deliveries;
    for (int i = 0; i < deliveryCount; ++i) {
        NumberMap entry;
        entry["slotIndex"] = msg->getU8();
        entry["itemId"] = msg->getU16();
        msg->getU8();
        msg->getU8();
        const uint32_t total = msg->getU32();
        const uint32_t current = msg->getU32();
        const uint8_t claimed = msg->getU8();
        entry["total"] = total;
        entry["current"] = current;
        entry["claimed"] = claimed;
        // A claimed delivery is done whatever its numbers say. An unclaimed one follows the same
        // rule as the kills: a total of at least 1 that has been reached.
        entry["state"] = claimed != 0 || (total >= 1 && current >= total);
        deliveries.push_back(std::move(entry));
    }
    // The difficulty is held back until the rest is read, because it is reported as 0 when the
    // board turns out to be empty.
    const uint8_t difficulty = msg->getU8();
    NumberMap general;
    general["maxExperience"] = msg->getU32();
    general["maxDeliveryExperience"] = msg->getU32();
    general["completedKillTasks"] = msg->getU8();
    general["completedDeliveryTasks"] = msg->getU8();
    const uint8_t finished = msg->getU8();
    general["weeklyProgressFinished"] = finished;
    general["unlockedDifficulty"] = clampDifficulty(msg->getU8());
    const uint32_t endTime = msg->getU32();
    const bool extraSlot = msg->getU8() != 0;
    general["pointsEarned"] = msg->getU32();
    general["soulsealsEarned"] = msg->getU32();

    const bool empty = anyTotal == 0 && anyCurrent == 0 && killCount == 0 && deliveryCount == 0 && finished == 0;
    // An empty board, with no kills, deliveries or finished progress, reports 0, which lies
    // outside the clamped range of 1 to 4. The scripts can thus tell no difficulty from the lowest
    // one.
    general["difficulty"] = empty ? 0 : clampDifficulty(difficulty);
    general["currentPlayerLevel"] = m_localPlayer ? m_localPlayer->getLevel() : 0;
    const auto now = static_cast<int64_t>(std::time(nullptr));
    uint32_t days = 0;
    // Rounds up to whole days: one second left gives 86400 / 86400 = 1, and 86401 seconds give 2.
    // The test before it keeps a past or missing end time at 0, and the result is capped at 255.
    if (endTime != 0 && endTime > now)
        days = static_cast<uint32_t>(std::min<int64_t>((endTime - now + 86399) / 86400, 255));
    general["remainingDays"] = days;
    general["extraSlot"] = extraSlot ? 1 : 0;
    general["totalTaskSlots"] = extraSlot ? 9 : 6;
    g_lua.callGlobalField("g_game", "onWeeklyTaskData", general, kills, deliveries);
}

void ProtocolGame::parseTaskBoardShopData(const InputMessagePtr& msg)
{
    std::vector<TextMap> offers;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        TaskBoardShopItemData offer;
        // The id is the offer's position in the list and is not sent, so it is valid only for the
        // list received last.
        offer.id = static_cast<uint8_t>(i);
        offer.offerType = msg->getU8();
        if (offer.offerType == 4) {
            const uint16_t purchases = msg->getU16();
            const uint32_t price = msg->getU32();
            const uint8_t state = msg->getU8();
            offer.price = offer.nextCost = price;
            // The wire value is one above the number of purchases made: 3 means 2. The test for 0
            // prevents the subtraction from going below zero. Price and next cost are the same
            // number for this type.
            offer.currentPurchases = purchases == 0 ? 0 : purchases - 1;
            offer.bought = state == 4 || price == 0;
        } else {
            offer.title = msg->getString();
            offer.description = msg->getString();
            const uint32_t value = msg->getU32();
            // Type 2 has an addon byte and type 3 four bytes that are dropped. Either lies between
            // the value and the price, so both must be consumed before the price is read.
            if (offer.offerType == 2)
                offer.lookAddons = msg->getU8();
            else if (offer.offerType == 3)
                msg->getU32();
            // One wire field serves two purposes: for the types 1 and 2 it is a look type, for the
            // others an item id. The unused field keeps its default.
            if (offer.offerType == 1 || offer.offerType == 2)
                offer.lookType = value;
            else
                offer.itemId = value;
            offer.price = msg->getU32();
            offer.bought = msg->getU8() == 4;
        }
        // The cast to 64 bits sends values of different types through the same overload, so a flag
        // comes out as 1 or 0. The map holds only text, hence the conversion of the numbers.
        const auto text = [](auto value) { return std::to_string(static_cast<uint64_t>(value)); };
        offers.push_back(TextMap{ { "id", text(offer.id) },
                                  { "offerType", text(offer.offerType) },
                                  { "title", offer.title },
                                  { "description", offer.description },
                                  { "price", text(offer.price) },
                                  { "bought", text(offer.bought) },
                                  { "lookType", text(offer.lookType) },
                                  { "lookAddons", text(offer.lookAddons) },
                                  { "itemId", text(offer.itemId) },
                                  { "maxPurchases", text(offer.maxPurchases) },
                                  { "currentPurchases", text(offer.currentPurchases) },
                                  { "nextCost", text(offer.nextCost) } });
    }
    g_lua.callGlobalField("g_game", "onTaskHuntingShopData", offers);
}

void ProtocolGame::parseTaskHuntingBasicData(const InputMessagePtr& msg)
{
    // The older layout is read for its length alone: entries of three bytes, then entries of ten.
    // The scripts are not called for it.
    if (!has(Zel::GameNewerTaskAndPreyLayouts)) {
        for (int i = 0, n = msg->getU16(); i < n; ++i) {
            msg->getU16();
            msg->getU8();
        }
        for (int i = 0, n = msg->getU8(); i < n; ++i)
            msg->skipBytes(10);
        return;
    }
    std::set<uint16_t> done;
    for (int i = 0, n = msg->getU16(); i < n; ++i) {
        // An id of 0 is ignored, and the set absorbs ids sent twice, so a race can appear only
        // once among those done.
        if (const uint16_t id = msg->getU16(); id != 0)
            done.insert(id);
    }
    std::vector<TaskBoardSoulsealEntryData> entries;
    for (const RaceType& race : g_things.getRaces()) {
        if (!race.hasCategory || race.boss || race.raceId < 1 || race.raceId > 65535)
            continue;
        const auto id = static_cast<uint16_t>(race.raceId);
        // Erasing answers whether the race was done and removes it from the set in one step. What
        // is left after the loop are ids that no race in the filtered list has claimed.
        const bool isDone = done.erase(id) > 0;
        entries.push_back(makeTaskBoardSoulsealEntry(id, race, isDone));
    }
    // The remaining ids belong to races that the loop passed over, such as bosses or races without
    // a category. They are added at the end as done, so that a finished race is not lost for want
    // of data.
    for (const uint16_t id : done)
        entries.push_back(makeTaskBoardSoulsealEntry(id, g_things.getRaceData(id), true));
    g_lua.callGlobalField("g_game", "onSoulsealsData", entries);
}

// Consumes the message without passing anything on. The state must still be told apart, since the
// number of bytes before the closing four depends on it: state 5, for instance, has eight from
// 1285 on and seven before.
void ProtocolGame::parseTaskHuntingData(const InputMessagePtr& msg)
{
    msg->getU8();
    const uint8_t state = msg->getU8();
    switch (state) {
        case 0: msg->getU8(); break;
        case 2:
        case 3:
            for (int i = 0, n = msg->getU16(); i < n; ++i) {
                msg->getU16();
                msg->getU8();
            }
            break;
        case 4: msg->skipBytes(8); break;
        case 5: msg->skipBytes(clientVersion() >= 1285 ? 8 : 7); break;
        // State 1 and unknown states are taken to have no fields of their own, so the closing four
        // bytes are read next.
        default: break;
    }
    msg->getU32();
}
