// Market: entering, item details with price statistics, and browsing offers.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include <ctime>

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "runtime/exception.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "session/records.h"

namespace {
using protocolgame::clientVersion;

// The last description index of the detail message by client version.
int lastDescriptionIndex(uint16_t version)
{
    // The tests run from the lowest bound up, so each relies on the ones before it having failed:
    // 1269 gives 17, 1270 and 1281 give 22, 1282 gives 23. parseMarketDetail reads strings up to
    // this index, so a wrong bound shifts the statistics behind them.
    if (version < 1100)
        return 15;
    if (version < 1270)
        return 17;
    if (version <= 1281)
        return 22;
    if (version < 1500)
        return 23;
    if (version < 1510)
        return 25;
    return 26;
}
} // namespace

// A nonzero classification means that a tier byte follows the item id in the newer market layouts.
// The parsers ask between the two reads; a wrong answer puts the following fields one byte out of
// step.
bool ProtocolGame::hasTiers(uint16_t itemId)
{
    return g_things.getThingType(itemId, ThingCategoryItem)->getClassification() != 0;
}

void ProtocolGame::registerMarketHandlers(DispatchTable& t)
{
    t[0xF6] = &ProtocolGame::parseOpcodeF6;
    t[0xF8] = &ProtocolGame::parseMarketDetail;
    t[0xF9] = &ProtocolGame::parseMarketBrowse;
}

void ProtocolGame::parseOpcodeF6(const InputMessagePtr& msg)
{
    if (clientVersion() >= 1281)
        parseMarketEnter(msg);
    else
        parseMarketEnterOld(msg);
}

void ProtocolGame::parseMarketEnter(const InputMessagePtr& msg)
{
    const uint8_t offers = msg->getU8();
    const uint16_t count = msg->getU16();
    std::vector<std::vector<uint16_t>> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        const uint8_t tier = hasTiers(itemId) ? msg->getU8() : 0;
        const uint16_t amount = msg->getU16();
        // Rows have three columns here, while parseMarketEnterOld sends two, id and amount, to the
        // same callback. An item without tiers keeps a 0 in the middle, so the amount stays in the
        // third column.
        items.push_back({ itemId, tier, amount });
    }
    // This layout carries neither balance nor vocation, so -1 fills both arguments.
    g_lua.callGlobalField("g_game", "onMarketEnter", items, offers, -1, -1);
}

void ProtocolGame::parseMarketEnterOld(const InputMessagePtr& msg)
{
    const uint64_t balance = clientVersion() >= 981 ? msg->getU64() : msg->getU32();
    uint8_t vocation;
    // From 950 on the message has no vocation byte; the value comes from the local player, or is 0
    // when there is none. Reading a byte here would take the offers field.
    if (clientVersion() >= 950)
        vocation = m_localPlayer ? m_localPlayer->getVocation() : 0;
    else
        vocation = msg->getU8();
    const uint8_t offers = msg->getU8();
    const uint16_t count = msg->getU16();
    std::vector<std::vector<uint16_t>> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint16_t itemId = msg->getU16();
        items.push_back({ itemId, msg->getU16() });
    }
    g_lua.callGlobalField("g_game", "onMarketEnter", items, offers, balance, vocation);
}

// Both lists of the detail message pass through here: listType tags the rows, 0 for purchase and 1
// for sale, and widePrices selects 8-byte prices in place of 4-byte ones.
std::vector<std::vector<uint64_t>> ProtocolGame::readMarketStatsList(const InputMessagePtr& msg, uint8_t listType,
                                                                    uint32_t timeValue, bool widePrices)
{
    const uint8_t count = msg->getU8();
    std::vector<std::vector<uint64_t>> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const uint32_t transactions = msg->getU32();
        uint64_t prices[3];
        for (uint64_t& price : prices)
            price = widePrices ? msg->getU64() : msg->getU32();
        rows.push_back({ static_cast<uint32_t>(timeValue - 86400u), listType, transactions, prices[0], prices[1], prices[2] });
    }
    return rows;
}

void ProtocolGame::parseMarketDetail(const InputMessagePtr& msg)
{
    const uint16_t version = clientVersion();
    const uint16_t itemId = msg->getU16();
    uint8_t tier = 0;
    if (version >= 1281 && hasTiers(itemId))
        tier = msg->getU8();

    std::map<int, std::string> descriptions;
    const int last = lastDescriptionIndex(version);
    const bool field16 = g_game.getFeature(Zel::GameMarketDetailField16);
    for (int index = 1; index <= last; ++index) {
        // Without the feature, index 16 is absent from the wire, so no string is read for it and
        // the later ones keep their numbers. An empty string is consumed but not stored, so the
        // map can have gaps.
        if (index == 16 && !field16)
            continue;
        std::string text = msg->getString();
        if (!text.empty())
            descriptions.emplace(index, std::move(text));
    }
    const uint32_t timeValue = static_cast<uint32_t>(static_cast<uint32_t>(std::time(nullptr)) / 1000u * 86400u);
    const bool wide = version >= 1281;
    const auto purchase = readMarketStatsList(msg, 0, timeValue, wide);
    const auto sale = readMarketStatsList(msg, 1, timeValue, wide);
    g_lua.callGlobalField("g_game", "onMarketDetail", itemId, descriptions, purchase, sale, tier);
}

MarketOffer ProtocolGame::readMarketOffer(const InputMessagePtr& msg, uint8_t action, uint16_t browseValue)
{
    const bool wide = clientVersion() >= 1281;
    MarketOffer offer;
    offer.action = action;
    offer.browseValue = browseValue;
    offer.timestamp = msg->getU32();
    offer.counter = msg->getU16();
    // These four values stand for a list rather than an item, so each offer brings its own item
    // id. With another value the id is not sent, and browseValue itself is the item.
    const bool ownItem = browseValue == 1 || browseValue == 2 || browseValue == 65534 || browseValue == 65535;
    if (ownItem) {
        offer.itemId = msg->getU16();
        if (wide && hasTiers(offer.itemId))
            offer.tier = msg->getU8();
    } else {
        offer.itemId = browseValue;
    }
    offer.amount = msg->getU16();
    offer.price = wide ? msg->getU64() : msg->getU32();
    // Three endings exist: 1 and 65535 carry a state byte, 2 and 65534 carry nothing more, and an
    // item browse carries the player name. Taking the wrong one misaligns the next offer.
    if (browseValue == 1 || browseValue == 65535)
        offer.state = msg->getU8();
    else if (browseValue != 2 && browseValue != 65534)
        offer.playerName = msg->getString();
    g_lua.callGlobalField("g_game", "onMarketReadOffer", offer.action, offer.amount, offer.counter, offer.itemId,
                          offer.playerName, offer.price, offer.state, offer.timestamp, offer.browseValue, offer.tier);
    return offer;
}

void ProtocolGame::parseMarketBrowse(const InputMessagePtr& msg)
{
    uint16_t browseValue;
    if (clientVersion() >= 1281) {
        const uint8_t type = msg->getU8();
        browseValue = type;
        // A type of 3 announces an item id, which replaces the type as the browse value; its tier
        // byte is consumed but not passed on. Other types serve as the browse value themselves.
        if (type == 3) {
            browseValue = msg->getU16();
            if (hasTiers(browseValue))
                msg->getU8();
        }
    } else {
        browseValue = msg->getU16();
    }
    std::vector<MarketOffer> offers;
    for (uint8_t action = 0; action < 2; ++action) {
        const uint32_t count = msg->getU32();
        // A count is bounded by the bytes left: each offer takes at least 10 of them.
        offers.reserve(offers.size() + std::min<size_t>(count, msg->getUnreadSize() / 10));
        for (uint32_t i = 0; i < count; ++i)
            offers.push_back(readMarketOffer(msg, action, browseValue));
    }
    std::vector<std::vector<uint64_t>> table;
    std::vector<std::string> names;
    table.reserve(offers.size());
    names.reserve(offers.size());
    for (auto& offer : offers) {
        table.push_back({ offer.action, offer.amount, offer.counter, offer.itemId, offer.price, offer.state, offer.timestamp,
                          offer.browseValue, offer.tier });
        // Rows hold numbers only, so the names travel in a second list under the same index.
        // Moving the name out is possible because onMarketReadOffer has already run for this offer
        // and nothing reads it afterwards.
        names.push_back(std::move(offer.playerName));
    }
    g_lua.callGlobalField("g_game", "onMarketBrowse", table, names);
}
