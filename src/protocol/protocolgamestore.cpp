// Store: coin balances, categories, offers and the home page, history and purchases.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include "runtime/exception.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "session/records.h"

namespace {
using protocolgame::has;
using protocolgame::clientVersion;

// Reads the store messages and hands them to Lua as categories, offers, history rows, coin
// balances and status texts. A handler fills a local record or list field by field and calls one
// g_game callback once the reading is done; parseCoinBalance instead writes to the local player's
// resource balances. Layouts depend on the client version, with 1291 as the main divide, and on
// feature flags. Fields nobody needs are still read, because the position in the message is the
// only thing that tells where the next field begins.
std::vector<std::string> readStrings(const InputMessagePtr& msg, size_t count)
{
    std::vector<std::string> list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i)
        list.push_back(msg->getString());
    return list;
}
} // namespace

void ProtocolGame::registerStoreHandlers(DispatchTable& t)
{
    t[0x19] = &ProtocolGame::parseStoreButtonIndicators;
    t[0xDF] = &ProtocolGame::parseCoinBalance;
    t[0xE0] = &ProtocolGame::parseStoreError;
    t[0xE1] = &ProtocolGame::parseRequestPurchaseData;
    t[0xF2] = &ProtocolGame::parseCoinBalanceUpdating;
    t[0xFB] = &ProtocolGame::parseStore;
    t[0xFC] = &ProtocolGame::parseStoreOffers;
    t[0xFD] = &ProtocolGame::parseStoreTransactionHistory;
    t[0xFE] = &ProtocolGame::parseCompleteStorePurchase;
}

void ProtocolGame::parseStoreButtonIndicators(const InputMessagePtr& msg)
{
    // Both bytes are consumed without effect, so nothing is passed on to the player or the
    // scripts.
    msg->getU8();
    msg->getU8();
}

void ProtocolGame::parseCoinBalance(const InputMessagePtr& msg)
{
    // A zero first byte means that no balances follow, so reading on would eat the fields of
    // whatever comes next, such as the category count in parseStore.
    if (msg->getU8() == 0)
        return;
    // The value is an argument, so getU32 runs before the player check: without a local player the
    // balance is dropped, yet the message still advances.
    const auto balance = [&](uint8_t type, uint32_t value) {
        if (m_localPlayer)
            m_localPlayer->setResourceBalance(type, value);
    };
    balance(90, msg->getU32());
    balance(91, msg->getU32());
    // Type 92 exists from 1281 on, and type 93 needs GameExtraCoinBalance as well. With both
    // conditions met the message holds four 32-bit values, otherwise three or two.
    if (clientVersion() >= 1281) {
        balance(92, msg->getU32());
        if (has(Zel::GameExtraCoinBalance))
            balance(93, msg->getU32());
    }
}

void ProtocolGame::parseCoinBalanceUpdating(const InputMessagePtr& msg)
{
    const uint8_t flag = msg->getU8();
    // Older versions and a zero flag end the message after its first byte. Scripts are then not
    // called, so they keep the balance they were last given.
    if (clientVersion() < 1291 || flag == 0)
        return;
    msg->getU8();
    msg->getU8();
    const uint32_t coins = msg->getU32();
    const uint32_t transferable = msg->getU32();
    // This value, and the next one under GameExtraCoinBalance, are read but not reported: the
    // callback takes only the first two balances.
    msg->getU32();
    if (has(Zel::GameExtraCoinBalance))
        msg->getU32();
    g_lua.callGlobalField("g_game", "onParseStoreGetCoin", coins, transferable);
}

void ProtocolGame::parseStoreError(const InputMessagePtr& msg)
{
    const uint8_t type = msg->getU8();
    const std::string message = msg->getString();
    g_lua.callGlobalField("g_game", "onParseStoreError", message, type);
}

void ProtocolGame::parseRequestPurchaseData(const InputMessagePtr& msg)
{
    // The message is consumed but triggers nothing: neither the 32-bit value nor the byte is kept.
    msg->getU32();
    msg->getU8();
}

void ProtocolGame::parseStore(const InputMessagePtr& msg)
{
    // Up to 1100 the coin balance block sits in front of the category list. parseCoinBalance must
    // take exactly its bytes, or the count below would be read from the wrong place.
    if (clientVersion() <= 1100)
        parseCoinBalance(msg);
    const uint16_t count = msg->getU16();
    std::vector<StoreCategory> read;
    read.reserve(count);
    for (int i = 0; i < count; ++i) {
        StoreCategory category;
        category.name = msg->getString();
        if (clientVersion() <= 1290)
            msg->getString();
        if (has(Zel::GameStoreCategoryState))
            category.state = msg->getU8();
        // The count byte is an argument and so is read before readStrings begins on the strings
        // themselves.
        category.icons = readStrings(msg, msg->getU8());
        category.parent = msg->getString();
        read.push_back(std::move(category));
    }
    if (clientVersion() >= 1332) {
        msg->getU8();
        msg->getU8();
    }
    // Rebuilds the wire list as top-level categories, each followed by its children. For A, C and
    // B with parent A, the result is A (holding B), B, C. Children thus appear twice, nested in
    // the parent and as entries of their own. A category whose parent is not the name of a
    // top-level one gets no entry.
    std::vector<StoreCategory> list;
    for (const auto& top : read) {
        if (!top.parent.empty())
            continue;
        StoreCategory copy = top;
        // The pointers refer to elements of read, which must not grow or be reordered while they
        // are in use. They let the children be added after the parent without a second search.
        std::vector<const StoreCategory*> children;
        for (const auto& child : read) {
            if (child.parent == top.name) {
                copy.subCategories.push_back(child);
                children.push_back(&child);
            }
        }
        // The parent is moved into the list only after its subCategories are complete; filling
        // copy afterwards would not reach the stored entry.
        list.push_back(std::move(copy));
        for (const StoreCategory* child : children)
            list.push_back(*child);
    }
    g_lua.callGlobalField("g_game", "onParseStoreGetCategories", list);
}

void ProtocolGame::parseStoreOffers(const InputMessagePtr& msg)
{
    const uint16_t version = clientVersion();
    StoreData data;
    data.categoryName = msg->getString();
    // Before 1291 there is one layout for every category: a plain offer list with 32-bit ids,
    // nested sub-offers and no home page. It is handled completely here and returns, so the code
    // below can assume 1291 or later.
    if (version < 1291) {
        const uint16_t count = msg->getU16();
        data.storeOffers.reserve(count);
        for (int i = 0; i < count; ++i) {
            StoreOffer offer;
            offer.id = msg->getU32();
            offer.name = msg->getString();
            offer.description = msg->getString();
            offer.price = msg->getU32();
            offer.state = msg->getU8();
            // The two sale fields are present only if all three conditions hold. With state 2 on
            // version 1096, for instance, the next byte is already the disabled flag.
            if (offer.state == 2 && has(Zel::GameStoreCategoryState) && version >= 1097) {
                offer.stateNewUntil = msg->getU32();
                offer.basePrice = msg->getU32();
            }
            offer.disabled = msg->getU8() == 1;
            // The reason text follows only a disabled offer and only with GameStoreCategoryState;
            // otherwise reasonIdDisable keeps its default.
            if (has(Zel::GameStoreCategoryState) && offer.disabled)
                offer.reasonIdDisable = msg->getString();
            // All icon names must be read, but StoreOffer has room for one here, so the last of
            // the list wins; an empty list leaves the icon unset.
            const auto icons = readStrings(msg, msg->getU8());
            if (!icons.empty())
                offer.icon = icons.back();
            const uint16_t subCount = msg->getU16();
            offer.subOffers.reserve(subCount);
            for (int j = 0; j < subCount; ++j) {
                SubOffer sub;
                sub.name = msg->getString();
                sub.description = msg->getString();
                sub.icons = readStrings(msg, msg->getU8());
                sub.parent = msg->getString();
                offer.subOffers.push_back(std::move(sub));
            }
            data.storeOffers.push_back(std::move(offer));
        }
        g_lua.callGlobalField("g_game", "onParseStoreCreateProducts", data);
        return;
    }

    data.redirectId = msg->getU32();
    msg->getU8();
    data.menuFilter = readStrings(msg, msg->getU8());
    // The inner call reads a 16-bit length and the outer one jumps over that many bytes, so this
    // block's content is never looked at.
    msg->skipBytes(msg->getU16());
    // From 1310 on the reasons come once as a table with a 16-bit count. Without this read the
    // offer count below would be taken from the table.
    if (version >= 1310)
        data.disableReasons = readStrings(msg, msg->getU16());
    const uint16_t count = msg->getU16();

    // The category name selects the layout: "Home" has its own offer record plus banners, and is
    // reported through onParseStoreCreateHome instead of onParseStoreCreateProducts. The offer
    // count has already been read for both.
    if (data.categoryName == "Home") {
        data.homeOffers.reserve(count);
        for (int i = 0; i < count; ++i) {
            HomeOffer offer;
            offer.name = msg->getString();
            offer.unknownByte = msg->getU8();
            offer.id = msg->getU32();
            offer.unknownU16 = msg->getU16();
            offer.price = msg->getU32();
            offer.coinType = msg->getU8();
            if (msg->getU8() == 1) {
                msg->getU8();
                // From 1300 on the reason is a 16-bit index, which is kept; before that it is a
                // text, which is read and dropped.
                if (version >= 1300)
                    offer.disabledReasonIndex = msg->getU16();
                else
                    msg->getString();
            }
            offer.unknownByte2 = msg->getU8();
            offer.type = msg->getU8();
            // The type byte decides how many bytes follow: a string for 0, two bytes for 1 and 3,
            // six for 2. Any other type takes none, so a new type with data needs its own case to
            // keep later fields aligned.
            switch (offer.type) {
                case 0: offer.icon = msg->getString(); break;
                case 1: offer.mountClientId = msg->getU16(); break;
                case 2:
                    offer.sexId = msg->getU16();
                    offer.lookHead = msg->getU8();
                    offer.lookBody = msg->getU8();
                    offer.lookLegs = msg->getU8();
                    offer.lookFeet = msg->getU8();
                    break;
                case 3: offer.itemType = msg->getU16(); break;
                default: break;
            }
            offer.tryOnType = msg->getU8();
            offer.collection = msg->getU16();
            offer.popularityScore = msg->getU16();
            offer.stateNewUntil = msg->getU32();
            offer.userConfiguration = msg->getU8();
            offer.productsCapacity = msg->getU16();
            data.homeOffers.push_back(std::move(offer));
        }
        // The banners follow the last home offer, and the delay byte comes after them, so this
        // order cannot be changed.
        const uint8_t banners = msg->getU8();
        data.banners.reserve(banners);
        for (int i = 0; i < banners; ++i) {
            Banner banner;
            banner.image = msg->getString();
            banner.bannerType = msg->getU8();
            banner.offerId = msg->getU32();
            banner.unknownByte1 = msg->getU8();
            banner.unknownByte2 = msg->getU8();
            data.banners.push_back(std::move(banner));
        }
        data.bannerDelay = msg->getU8();
        g_lua.callGlobalField("g_game", "onParseStoreCreateHome", data);
        return;
    }

    data.storeOffers.reserve(count);
    for (int i = 0; i < count; ++i) {
        StoreOffer offer;
        offer.name = msg->getString();
        const uint8_t subCount = msg->getU8();
        offer.subOffers.reserve(subCount);
        for (int j = 0; j < subCount; ++j) {
            SubOffer sub;
            sub.id = msg->getU32();
            sub.count = msg->getU16();
            sub.price = msg->getU32();
            sub.coinType = msg->getU8();
            // Only the value 1 counts as disabled, and only then does a list of reasons follow.
            sub.disabled = msg->getU8() == 1;
            if (sub.disabled) {
                const uint8_t reasons = msg->getU8();
                for (int k = 0; k < reasons; ++k) {
                    // Each pass overwrites reasonIdDisable, so with several reasons the last index
                    // remains; before 1300 the texts are only skipped.
                    if (version >= 1300)
                        sub.reasonIdDisable = msg->getU16();
                    else
                        msg->getString();
                }
            }
            sub.state = msg->getU8();
            // State 2 adds an end time and a base price. In this layout the state alone decides,
            // with no feature check as in the older one.
            if (sub.state == 2) {
                sub.validUntil = msg->getU32();
                sub.basePrice = msg->getU32();
            }
            offer.subOffers.push_back(std::move(sub));
        }
        offer.type = msg->getU8();
        // The same scheme as for home offers, but stored in other fields and with type 4 added,
        // which carries a sex byte, separate male and female outfit ids and four colour bytes,
        // nine bytes in all.
        switch (offer.type) {
            case 0: offer.icon = msg->getString(); break;
            case 1: offer.mountId = msg->getU16(); break;
            case 2:
                offer.outfitId = msg->getU16();
                offer.outfitHead = msg->getU8();
                offer.outfitBody = msg->getU8();
                offer.outfitLegs = msg->getU8();
                offer.outfitFeet = msg->getU8();
                break;
            case 3: offer.itemId = msg->getU16(); break;
            case 4:
                offer.sex = msg->getU8();
                offer.maleOutfitId = msg->getU16();
                offer.femaleOutfitId = msg->getU16();
                offer.outfitHead = msg->getU8();
                offer.outfitBody = msg->getU8();
                offer.outfitLegs = msg->getU8();
                offer.outfitFeet = msg->getU8();
                break;
            default: break;
        }
        offer.tryOnType = msg->getU8();
        // Up to and including 1310 the field is a string that is dropped; from 1311 on it is the
        // 16-bit collection.
        if (version <= 1310)
            msg->getString();
        else
            offer.collection = msg->getU16();
        offer.popularityScore = msg->getU16();
        offer.stateNewUntil = msg->getU32();
        offer.configurable = msg->getU8() == 1;
        offer.productsCapacity = msg->getU16();
        // Each product record is a string, a byte and a 16-bit value. Only their number survives,
        // in productsCapacity, but the loop is needed to reach the next offer.
        for (int j = 0; j < offer.productsCapacity; ++j) {
            msg->getString();
            msg->getU8();
            msg->getU16();
        }
        data.storeOffers.push_back(std::move(offer));
    }
    // Only a search result ends with this byte; for other categories tooManyResults keeps its
    // default.
    if (data.categoryName == "Search")
        data.tooManyResults = msg->getU8() == 1;
    g_lua.callGlobalField("g_game", "onParseStoreCreateProducts", data);
}

void ProtocolGame::parseStoreTransactionHistory(const InputMessagePtr& msg)
{
    const uint16_t version = clientVersion();
    uint32_t currentPage;
    uint32_t pageCount;
    // The header takes eight bytes from 1097 on and three before. Both forms are widened to 32
    // bits, so the callback gets the same types either way.
    if (version > 1096) {
        currentPage = msg->getU32();
        pageCount = msg->getU32();
    } else {
        // The older header: its two values are handed on as they are.
        currentPage = msg->getU16();
        pageCount = msg->getU8();
    }
    const uint8_t count = msg->getU8();
    std::vector<std::tuple<uint32_t, uint8_t, int32_t, uint8_t, std::string>> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (version >= 1291) {
            msg->getU32();
            const uint32_t time = msg->getU32();
            const uint8_t type = msg->getU8();
            // The amount travels as unsigned bits and is reinterpreted as signed: 0xFFFFFFFF
            // becomes -1, which lets a row stand for a deduction.
            const auto amount = static_cast<int32_t>(msg->getU32());
            const uint8_t coinType = msg->getU8();
            std::string description = msg->getString();
            msg->getU8();
            entries.emplace_back(time, type, amount, coinType, std::move(description));
        } else {
            const uint32_t time = msg->getU32();
            const uint8_t type = msg->getU8();
            const auto amount = static_cast<int32_t>(msg->getU32());
            // The older row has no coin type, so 1 is filled in to give scripts the same five
            // columns for every version.
            entries.emplace_back(time, type, amount, 1, msg->getString());
        }
    }
    g_lua.callGlobalField("g_game", "onParseStoreGetHistory", currentPage, pageCount, entries);
}

void ProtocolGame::parseCompleteStorePurchase(const InputMessagePtr& msg)
{
    msg->getU8();
    const std::string message = msg->getString();
    // Before 1291 the new balances ride along in this message and are reported first, so scripts
    // have them before the purchase status arrives. Later versions stop after the text.
    if (clientVersion() < 1291) {
        const uint32_t coins = msg->getU32();
        const uint32_t transferable = msg->getU32();
        g_lua.callGlobalField("g_game", "onParseStoreGetCoin", coins, transferable);
    }
    g_lua.callGlobalField("g_game", "onParseStoreGetPurchaseStatus", message);
}
