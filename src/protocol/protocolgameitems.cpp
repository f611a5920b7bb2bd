// Containers, the supply stash, quick loot, NPC and player trade, the forge's item classes,
// item prices and item information.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include <deque>

#include "runtime/exception.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "session/records.h"
#include "world/item.h"

namespace {
using protocolgame::has;
using protocolgame::clientVersion;
} // namespace

// Fills the opcode table with the handlers for item messages and implements them. A handler takes
// its fields off the shared message in wire order, since one field too many or too few would shift
// what follows; client version and feature flags decide which fields exist and how wide they are.
// Items come from getItem or Item::create, and the results go to g_game for containers and trades,
// or to Lua callbacks for stash, loot, forge and item information. Values that are not kept are
// still read, to keep the read position right.
void ProtocolGame::registerItemHandlers(DispatchTable& t)
{
    t[0x29] = &ProtocolGame::parseSupplyStash;
    t[0x2A] = &ProtocolGame::parseSpecialContainer;
    t[0x6E] = &ProtocolGame::parseOpenContainer;
    t[0x6F] = &ProtocolGame::parseCloseContainer;
    t[0x70] = &ProtocolGame::parseContainerAddItem;
    t[0x71] = &ProtocolGame::parseContainerUpdateItem;
    t[0x72] = &ProtocolGame::parseContainerRemoveItem;
    t[0x7A] = &ProtocolGame::parseOpenNpcTrade;
    t[0x7B] = &ProtocolGame::parsePlayerGoods;
    t[0x7C] = &ProtocolGame::parseCloseNpcTrade;
    t[0x7D] = &ProtocolGame::parseOwnTrade;
    t[0x7E] = &ProtocolGame::parseCounterTrade;
    t[0x7F] = &ProtocolGame::parseCloseTrade;
    t[0x9A] = &ProtocolGame::parseCloseDepotSearch;
    t[0xC0] = &ProtocolGame::parseLootContainers;
    t[0xCD] = &ProtocolGame::parseItemsPrice;
    t[0xF4] = &ProtocolGame::parseItemInfo;
}

void ProtocolGame::parseOpenContainer(const InputMessagePtr& msg)
{
    const uint8_t containerId = msg->getU8();
    const ItemPtr containerItem = getItem(msg);
    const std::string name = msg->getString();
    const uint8_t capacity = msg->getU8();
    const bool hasParent = msg->getU8() != 0;
    // The value is dropped, but the read must stay: without it this byte would be taken for the
    // next field.
    if (clientVersion() >= 1281)
        msg->getU8();
    // These defaults apply when the paging feature is off and the message has none of the four
    // fields.
    bool unlocked = true;
    bool hasPages = false;
    uint16_t size = 0;
    uint16_t firstIndex = 0;
    if (has(Zel::GameContainerPages)) {
        unlocked = msg->getU8() != 0;
        hasPages = msg->getU8() != 0;
        size = msg->getU16();
        firstIndex = msg->getU16();
    }
    // count drives the loop, not size: a message with size 60 and count 20 has 20 items to read. A
    // count of 0 gives an empty list.
    const uint8_t count = msg->getU8();
    std::deque<ItemPtr> items;
    for (int i = 0; i < count; ++i)
        items.push_back(getItem(msg));
    if (has(Zel::GameContainerTrailingBytes)) {
        msg->getU8();
        // The entries hold strings of varying length, so they have to be walked one by one; a
        // fixed skip could not get past them.
        const uint8_t pairs = msg->getU8();
        for (int i = 0; i < pairs; ++i) {
            msg->getU8();
            msg->getString();
        }
    }
    if (clientVersion() >= 1340) {
        msg->getU8();
        msg->getU8();
    }
    g_game.processOpenContainer(containerId, containerItem, name, capacity, hasParent, items, unlocked, hasPages, size,
                                firstIndex);
}

void ProtocolGame::parseCloseContainer(const InputMessagePtr& msg) { g_game.processCloseContainer(msg->getU8()); }

void ProtocolGame::parseContainerAddItem(const InputMessagePtr& msg)
{
    const uint8_t containerId = msg->getU8();
    // Without pages this message has no slot field, so 0 is used and nothing is read. An update or
    // a removal reads a one-byte slot in that case.
    const uint16_t slot = has(Zel::GameContainerPages) ? msg->getU16() : 0;
    const ItemPtr item = getItem(msg);
    g_game.processContainerAddItem(containerId, item, slot);
}

void ProtocolGame::parseContainerUpdateItem(const InputMessagePtr& msg)
{
    const uint8_t containerId = msg->getU8();
    const uint16_t slot = has(Zel::GameContainerPages) ? msg->getU16() : msg->getU8();
    const ItemPtr item = getItem(msg);
    g_game.processContainerUpdateItem(containerId, slot, item);
}

// lastItem stays null when the paging feature is off or when the message sends item id 0;
// processContainerRemoveItem gets it in either state.
void ProtocolGame::parseContainerRemoveItem(const InputMessagePtr& msg)
{
    const uint8_t containerId = msg->getU8();
    uint16_t slot;
    ItemPtr lastItem;
    if (has(Zel::GameContainerPages)) {
        slot = msg->getU16();
        // The id is already off the message once it has been tested for 0, so it is passed to
        // getItem, which would otherwise read the next two bytes as the id.
        if (const uint16_t itemId = msg->getU16(); itemId != 0)
            lastItem = getItem(msg, itemId);
    } else {
        slot = msg->getU8();
    }
    g_game.processContainerRemoveItem(containerId, slot, lastItem);
}

void ProtocolGame::parseSupplyStash(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    std::vector<std::vector<uint32_t>> stash;
    stash.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        const uint32_t amount = msg->getU32();
        // A row is the id, widened to 32 bits, followed by the amount, so the script receives a
        // list of two-element lists.
        stash.push_back({ itemId, amount });
    }
    if (g_game.getProtocolVersion() < 1410)
        msg->getU16();
    g_lua.callGlobalField("g_game", "onSupplyStashEnter", stash);
}

void ProtocolGame::parseSpecialContainer(const InputMessagePtr& msg)
{
    const bool available = msg->getU8() != 0;
    if (g_game.getProtocolVersion() >= 1220)
        msg->getU8();
    // Both reads come before this test, so the message is consumed even when there is no player to
    // hold the flag.
    if (m_localPlayer)
        m_localPlayer->setSupplyStashAvailable(available);
}

void ProtocolGame::parseLootContainers(const InputMessagePtr& msg)
{
    const bool flag = msg->getU8() != 0;
    const uint8_t count = msg->getU8();
    std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> containers;
    containers.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t category = msg->getU8();
        const uint16_t itemId = msg->getU16();
        // Before version 1332 the entry ends after itemId. A second id of 0 keeps the tuple the
        // same shape for the script.
        const uint16_t secondId = clientVersion() >= 1332 ? msg->getU16() : 0;
        containers.emplace_back(category, itemId, secondId);
    }
    g_lua.callGlobalField("g_game", "onQuickLootContainers", flag, containers);
}

// Accepts the message without reading from it or changing state.
void ProtocolGame::parseCloseDepotSearch(const InputMessagePtr&) {}

void ProtocolGame::parseOpenNpcTrade(const InputMessagePtr& msg)
{
    if (has(Zel::GameNpcTradeNameField))
        msg->getString();
    if (clientVersion() >= 1281) {
        msg->getU16();
        msg->getString();
    }
    // The count is one byte wide before version 900, which limits such a list to 255 offers.
    const uint16_t count = clientVersion() >= 900 ? msg->getU16() : msg->getU8();
    Game::NpcTradeList list;
    list.reserve(count);
    // Maps the value 0xFFFFFFFF to 0 and leaves other prices alone: 150 stays 150.
    const auto price = [](uint32_t value) { return value == 0xFFFFFFFF ? 0u : value; };
    for (int i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        const uint8_t subType = msg->getU8();
        const ItemPtr item = Item::create(itemId);
        item->setCount(subType);
        std::string name = msg->getString();
        // Weight, buy and sell are read in separate statements because C++ does not fix the order
        // in which function arguments are evaluated.
        const uint32_t weight = msg->getU32();
        const uint32_t buy = price(msg->getU32());
        const uint32_t sell = price(msg->getU32());
        list.emplace_back(item, std::move(name), weight, buy, sell);
    }
    g_game.processOpenNpcTrade(list);
}

void ProtocolGame::parsePlayerGoods(const InputMessagePtr& msg)
{
    uint64_t money;
    // From version 1281 the message carries no money field, so the total held by the local player
    // is used, or 0 without a player. Reading a value here would eat into the goods list.
    if (clientVersion() >= 1281)
        money = m_localPlayer ? m_localPlayer->getTotalMoney() : 0;
    else
        money = has(Zel::GameGoodsMoneyU64) ? msg->getU64() : msg->getU32();
    const uint16_t count = clientVersion() >= 1334 ? msg->getU16() : msg->getU8();
    std::vector<std::tuple<ItemPtr, uint16_t>> goods;
    goods.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        const uint16_t amount = has(Zel::GameNpcTradeCountU16) ? msg->getU16() : msg->getU8();
        goods.emplace_back(Item::create(itemId), amount);
    }
    g_game.processPlayerGoods(money, goods);
}

void ProtocolGame::parseCloseNpcTrade(const InputMessagePtr&) { g_game.processCloseNpcTrade(); }

// Reads the layout that both sides of a player trade share. The formatted name goes back through
// the reference and the items through the return value, so the two callers differ just in which
// game method they call.
std::vector<ItemPtr> ProtocolGame::readTradeItems(const InputMessagePtr& msg, std::string& name)
{
    name = g_game.formatCreatureName(msg->getString());
    const uint8_t count = msg->getU8();
    std::vector<ItemPtr> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items.push_back(getItem(msg));
    return items;
}

void ProtocolGame::parseOwnTrade(const InputMessagePtr& msg)
{
    std::string name;
    const auto items = readTradeItems(msg, name);
    g_game.processOwnTrade(name, items);
}

void ProtocolGame::parseCounterTrade(const InputMessagePtr& msg)
{
    std::string name;
    const auto items = readTradeItems(msg, name);
    g_game.processCounterTrade(name, items);
}

void ProtocolGame::parseCloseTrade(const InputMessagePtr&) { g_game.processCloseTrade(); }

// Reads the forge settings in a long or a short form. Both begin with the class prices; the short
// form, used without GameItemClassList, skips the remaining values and hands the script data with
// just the prices and the convergence flag filled in.
void ProtocolGame::parseItemClasses(const InputMessagePtr& msg)
{
    ForgeConfigData data;
    const uint8_t classes = msg->getU8();
    data.classPrices.reserve(classes);
    for (int i = 0; i < classes; ++i) {
        ForgeClassTierPrices prices;
        prices.classId = msg->getU8();
        const uint8_t tiers = msg->getU8();
        for (int j = 0; j < tiers; ++j) {
            // The tier needs its own statement: as two arguments of one call, the byte and the
            // price could be read in either order.
            const uint8_t tier = msg->getU8();
            prices.tiers.emplace_back(tier, msg->getU64());
        }
        data.classPrices.push_back(std::move(prices));
    }
    const bool convergence = has(Zel::GameItemClassExtraBytes);
    data.hasConvergence = convergence;
    if (!has(Zel::GameItemClassList)) {
        // The skip equals the single values the long form reads from dustPercent on: nine single
        // bytes plus two limits of one byte each make 11, or 13 when the limits take two bytes
        // each. Convergence adds its two dust bytes. A field added below must be counted here too.
        msg->skipBytes((clientVersion() > 1315 ? 13 : 11) + (convergence ? 2 : 0));
        g_lua.callGlobalField("g_game", "forgeData", data);
        return;
    }
    const auto tierPrices = [&](std::vector<std::pair<uint8_t, uint64_t>>& list) {
        const uint8_t count = msg->getU8();
        for (int i = 0; i < count; ++i) {
            const uint8_t tier = msg->getU8();
            list.emplace_back(tier, msg->getU64());
        }
    };
    const uint8_t grades = msg->getU8();
    for (int i = 0; i < grades; ++i) {
        const uint8_t tier = msg->getU8();
        data.fusionGrades.emplace_back(tier, msg->getU8());
    }
    // Both lists share one layout, so nothing but this order tells fusion prices from transfer
    // prices.
    if (convergence) {
        tierPrices(data.convergenceFusionPrices);
        tierPrices(data.convergenceTransferPrices);
    }
    data.dustPercent = msg->getU8();
    data.dustToSliver = msg->getU8();
    data.sliverToCore = msg->getU8();
    data.dustPercentUpgrade = msg->getU8();
    // This is the same boundary as the "> 1315" test in the short form, and the two have to move
    // together.
    if (clientVersion() >= 1316) {
        data.maxDustLevel = msg->getU16();
        data.maxDustCap = msg->getU16();
    } else {
        data.maxDustLevel = msg->getU8();
        data.maxDustCap = msg->getU8();
    }
    data.normalDustFusion = msg->getU8();
    if (convergence)
        data.convergenceDustFusion = msg->getU8();
    data.normalDustTransfer = msg->getU8();
    if (convergence)
        data.convergenceDustTransfer = msg->getU8();
    data.fusionChanceBase = msg->getU8();
    data.fusionChanceImproved = msg->getU8();
    data.fusionReduceTierLoss = msg->getU8();
    g_lua.callGlobalField("g_game", "forgeData", data);
}

// Walks the price list without storing a value; the version and tier tests serve to find where the
// next entry begins.
void ProtocolGame::parseItemsPrice(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    for (int i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        if (clientVersion() >= 1281) {
            // hasTiers has to match what was sent for this item, or the price and the entries
            // after it are read one byte off.
            if (hasTiers(itemId))
                msg->getU8();
            msg->getU64();
        } else {
            msg->getU32();
        }
    }
}

void ProtocolGame::parseItemInfo(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    std::vector<std::tuple<ItemPtr, std::string>> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const ItemPtr item = Item::create(msg->getU16());
        // The count width follows the same feature flag as in getItem, but here the count is read
        // for each item, stackable or not.
        item->setCount(has(Zel::GameItemCountU16) ? msg->getU16() : msg->getU8());
        list.emplace_back(item, msg->getString());
    }
    g_lua.callGlobalField("g_game", "onItemInfo", list);
}
