// Client packets of NPC and player trade, the market, the store and coins.
#include "protocol/protocolgame.h"

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "session/game.h"

namespace {

// Whether the item type of this id has a classification; an id outside the registry logs
// the registry's error and has none.
bool hasClassification(uint16_t itemId)
{
    const ThingTypePtr& type = g_things.getThingType(itemId, ThingCategoryItem);
    // The pointer is tested before it is used, so a missing type counts as unclassified and the
    // callers then write no tier byte.
    return type && type->getClassification() != 0;
}

// An NPC-trade amount: u16 with feature 39, else its low byte.
void addTradeAmount(OutputMessage& msg, uint16_t amount)
{
    // This feature is separate from the one for item counts, so amounts and counts may differ in
    // width on the same connection. Without it an amount of 100 is unchanged, but 300 goes out as
    // 44.
    if (g_game.getFeature(Zel::GameNpcTradeCountU16))
        msg.addU16(amount);
    else
        msg.addU8(static_cast<uint8_t>(amount));
}

} // namespace

void ProtocolGame::sendInspectNpcTrade(uint16_t itemId, uint16_t countOrSubType)
{
    sendPacket(0x79, [&](OutputMessage& msg) {
        msg.addU16(itemId);
        // Follows the item count feature rather than addTradeAmount, because the value is a count
        // or subtype and not an amount to trade.
        if (g_game.getFeature(Zel::GameItemCountU16))
            msg.addU16(countOrSubType);
        else
            msg.addU8(static_cast<uint8_t>(countOrSubType));
    });
}

// The subtype stays one byte whatever the features are; only the amount changes width, which moves
// the two flags behind it.
void ProtocolGame::sendBuyItem(uint16_t itemId, uint8_t subType, uint16_t amount, bool ignoreCapacity, bool buyWithBackpack)
{
    sendPacket(0x7A, [&](OutputMessage& msg) {
        msg.addU16(itemId);
        msg.addU8(subType);
        addTradeAmount(msg, amount);
        msg.addU8(ignoreCapacity ? 1 : 0);
        msg.addU8(buyWithBackpack ? 1 : 0);
    });
}

void ProtocolGame::sendSellItem(uint16_t itemId, uint8_t subType, uint16_t amount, bool ignoreEquipped)
{
    sendPacket(0x7B, [&](OutputMessage& msg) {
        msg.addU16(itemId);
        msg.addU8(subType);
        addTradeAmount(msg, amount);
        // Selling ends with a single flag, where sendBuyItem writes two.
        msg.addU8(ignoreEquipped ? 1 : 0);
    });
}

void ProtocolGame::sendCloseNpcTrade() { sendOpcode(0x7C); }

void ProtocolGame::sendRequestTrade(const Position& pos, uint16_t thingId, uint8_t stackpos, uint32_t creatureId)
{
    sendPacket(0x7D, [&](OutputMessage& msg) {
        addPosition(msg, pos);
        msg.addU16(thingId);
        msg.addU8(stackpos);
        // The trade partner comes last, after the three fields that locate the offered item.
        msg.addU32(creatureId);
    });
}

void ProtocolGame::sendInspectTrade(bool counterOffer, uint8_t index)
{
    sendPacket(0x7E, [&](OutputMessage& msg) {
        // The flag says which side's offer is meant, and the index is then a place within that
        // offer.
        msg.addU8(counterOffer ? 1 : 0);
        msg.addU8(index);
    });
}

void ProtocolGame::sendAcceptTrade() { sendOpcode(0x7F); }
void ProtocolGame::sendRejectTrade() { sendOpcode(0x80); }

void ProtocolGame::sendTransferCoins(std::string_view recipient, uint16_t amount)
{
    sendPacket(0xEF, [&](OutputMessage& msg) {
        msg.addString(recipient);
        // The amount arrives as a u16 but takes four bytes on the wire, so this must stay addU32
        // even though the value never exceeds 65535.
        msg.addU32(amount);
    });
}

void ProtocolGame::sendMarketLeave() { sendOpcode(0xF4); }

void ProtocolGame::sendMarketBrowse(uint8_t browseKind, uint16_t itemId, uint8_t tier)
{
    sendPacket(0xF5, [&](OutputMessage& msg) {
        // Older clients send the item id alone, without a browse kind or tier.
        if (g_game.getClientVersion() < 1251) {
            msg.addU16(itemId);
            return;
        }
        msg.addU8(browseKind);
        // Item id 0 stands for a browse without an item, so the packet ends after the kind byte.
        if (itemId == 0)
            return;
        msg.addU16(itemId);
        // The kind is tested first, so the registry is asked only for kind 3 and cannot log an
        // error for the others. An item without a classification gets no tier byte even then.
        if (browseKind == 3 && hasClassification(itemId))
            msg.addU8(tier);
    });
}

void ProtocolGame::sendMarketCreateOffer(uint8_t type, uint16_t itemId, uint8_t itemTier, uint16_t amount, uint64_t price,
                                         uint8_t anonymous)
{
    sendPacket(0xF6, [&](OutputMessage& msg) {
        msg.addU8(type);
        msg.addU16(itemId);
        // The tier byte exists only for classified items and sits in the middle of the packet. The
        // client's item data must therefore agree with the server's, or the amount and price would
        // be read one byte off.
        if (hasClassification(itemId))
            msg.addU8(itemTier);
        msg.addU16(amount);
        msg.addU64(price);
        msg.addU8(anonymous);
    });
}

void ProtocolGame::sendMarketCancelOffer(uint32_t key1, uint16_t key2)
{
    sendPacket(0xF7, [&](OutputMessage& msg) {
        msg.addU32(key1);
        msg.addU16(key2);
    });
}

// Names the offer by the same key pair as sendMarketCancelOffer and adds the amount to take from
// it.
void ProtocolGame::sendMarketAcceptOffer(uint32_t key1, uint16_t key2, uint16_t amount)
{
    sendPacket(0xF8, [&](OutputMessage& msg) {
        msg.addU32(key1);
        msg.addU16(key2);
        msg.addU16(amount);
    });
}

void ProtocolGame::sendOpenStore(uint8_t serviceType, std::string_view category)
{
    sendPacket(0xFA, [&](OutputMessage& msg) {
        // The return leaves only the lambda, so without the feature the packet still goes out,
        // just with no details.
        if (!g_game.getFeature(Zel::GameStoreOpenDetails))
            return;
        msg.addU8(serviceType);
        msg.addString(category);
    });
}

// The store requests on 0xFB are told apart by their first byte: 0 for home, 1 for the premium
// boost, 2 for a category, 3 for useful things, 4 for an offer id and 5 for a search. A new
// request needs a value of its own.
void ProtocolGame::sendRequestStoreHome()
{
    sendPacket(0xFB, [](OutputMessage& msg) { msg.addU8(0); });
}

void ProtocolGame::sendRequestStorePremiumBoost()
{
    sendPacket(0xFB, [](OutputMessage& msg) {
        // This byte is the request kind; the second 1 is a fixed argument that follows it.
        msg.addU8(1);
        msg.addU8(1);
    });
}

void ProtocolGame::sendRequestStoreOffers(std::string_view categoryName, std::string_view subCategory, uint8_t sortOrder,
                                          uint8_t serviceType)
{
    sendPacket(0xFB, [&](OutputMessage& msg) {
        msg.addU8(2);
        msg.addString(categoryName);
        msg.addString(subCategory);
        msg.addU8(sortOrder);
        msg.addU8(serviceType);
    });
}

void ProtocolGame::sendRequestUsefulThings(uint8_t offerId)
{
    sendPacket(0xFB, [&](OutputMessage& msg) {
        msg.addU8(3);
        msg.addU8(offerId);
    });
}

void ProtocolGame::sendRequestStoreOfferById(uint32_t offerId, uint8_t sortOrder, uint8_t serviceType)
{
    sendPacket(0xFB, [&](OutputMessage& msg) {
        msg.addU8(4);
        // The offer id is four bytes here, while sendRequestUsefulThings sends its own in one.
        msg.addU32(offerId);
        msg.addU8(sortOrder);
        msg.addU8(serviceType);
    });
}

void ProtocolGame::sendRequestStoreSearch(std::string_view searchText, uint8_t sortOrder, uint8_t serviceType)
{
    sendPacket(0xFB, [&](OutputMessage& msg) {
        msg.addU8(5);
        msg.addString(searchText);
        msg.addU8(sortOrder);
        msg.addU8(serviceType);
    });
}

void ProtocolGame::sendBuyStoreOffer(uint32_t offerId, uint8_t productType, std::string_view name, uint8_t sexId,
                                     std::string_view location)
{
    sendPacket(0xFC, [&](OutputMessage& msg) {
        msg.addU32(offerId);
        msg.addU8(productType);
        // Only product types 1 to 5 carry a name; for 0 or anything above 5 the offer id and type
        // are enough.
        if (productType == 0 || productType > 5)
            return;
        msg.addString(name);
        // Type 3 adds the sex and type 5 adds the sex and then the location, so a type 5 purchase
        // sends id, 5, name, sex, location. Types 1, 2 and 4 stop at the name.
        if (productType == 3 || productType == 5)
            msg.addU8(sexId);
        if (productType == 5)
            msg.addString(location);
    });
}

void ProtocolGame::sendOpenTransactionHistory(uint8_t entriesPerPage)
{
    sendPacket(0xFD, [&](OutputMessage& msg) { msg.addU8(entriesPerPage); });
}

void ProtocolGame::sendRequestTransactionHistory(uint32_t page, uint32_t entriesPerPage)
{
    sendPacket(0xFE, [&](OutputMessage& msg) {
        // The two layouts swap their widths: up to 1096 the page is a u16 and the entry count a
        // u32, later the page is a u32 and the count one byte. Newer clients thus need
        // entriesPerPage within 255, older ones a page within 65535.
        if (g_game.getClientVersion() <= 1096) {
            msg.addU16(static_cast<uint16_t>(page));
            msg.addU32(entriesPerPage);
        } else {
            msg.addU32(page);
            msg.addU8(static_cast<uint8_t>(entriesPerPage));
        }
    });
}
