// Client packets of the cyclopedia, the bestiary, the bosstiary and the highscores.
#include "protocol/protocolgame.h"

// Each method here turns its arguments into one client packet: the opcode goes to sendPacket with
// a lambda that appends the payload, or to sendOpcode when there is no payload. The order and
// width of the add calls form the packet layout, so moving or resizing one shifts the fields after
// it. Where a flag or kind byte is written first, as in the bestiary overview and the house
// auction, it decides which of the remaining arguments follow, and the rest are ignored.
void ProtocolGame::sendRequestBestiary() { sendOpcode(0xE1); }

void ProtocolGame::sendRequestBestiaryOverview(std::string_view catName, bool search, const std::vector<uint16_t>& raceIds)
{
    sendPacket(0xE2, [&](OutputMessage& msg) {
        msg.addU8(search ? 1 : 0);
        // The flag selects one of two layouts: 0 is followed by the category name alone, 1 by a
        // u16 count and the ids. With search set and raceIds {5, 9}, the values are 1, 2, 5, 9 and
        // catName is not sent.
        if (!search) {
            msg.addString(catName);
            return;
        }
        msg.addU16(static_cast<uint16_t>(raceIds.size()));
        for (const uint16_t raceId : raceIds)
            msg.addU16(raceId);
    });
}

void ProtocolGame::sendRequestBestiarySearch(uint16_t raceId)
{
    sendPacket(0xE3, [&](OutputMessage& msg) { msg.addU16(raceId); });
}

void ProtocolGame::sendBuyCharmRune(uint8_t runeId, uint8_t action, uint16_t raceId)
{
    sendPacket(0xE4, [&](OutputMessage& msg) {
        msg.addU8(runeId);
        msg.addU8(action);
        msg.addU16(raceId);
    });
}

void ProtocolGame::sendCyclopediaRequestCharacterInfo(uint32_t playerId, Zel::CyclopediaCharacterInfoType_t characterInfoType,
                                                      uint16_t entriesPerPage, uint16_t page)
{
    sendPacket(0xE5, [&](OutputMessage& msg) {
        msg.addU32(playerId);
        msg.addU8(characterInfoType);
        // Only these two kinds are paged; for any other kind the packet ends after the kind byte.
        if (characterInfoType == Zel::CharacterInfoRecentDeaths || characterInfoType == Zel::CharacterInfoRecentPvpKills) {
            msg.addU16(entriesPerPage);
            msg.addU16(page);
        }
    });
}

void ProtocolGame::sendStatusTrackerBestiary(uint16_t raceId, bool status)
{
    sendPacket(0x2A, [&](OutputMessage& msg) {
        msg.addU16(raceId);
        msg.addU8(status ? 1 : 0);
    });
}

void ProtocolGame::sendCyclopediaHouseAuction(Zel::CyclopediaHouseAuctionType_t type, uint32_t houseId, uint32_t timestamp,
                                              uint64_t bidValue, std::string_view name)
{
    sendPacket(0xAD, [&](OutputMessage& msg) {
        msg.addU8(type);
        // Types 1 and 2 both start with the house id but then differ in width: a u64 bid against a
        // u32 timestamp.
        switch (type) {
            case 0: msg.addString(name); break;
            case 1:
                msg.addU32(houseId);
                msg.addU64(bidValue);
                break;
            case 2:
                msg.addU32(houseId);
                msg.addU32(timestamp);
                break;
            case 3:
                msg.addU32(houseId);
                msg.addU32(timestamp);
                // The name goes out before the bid, the reverse of the parameter order.
                msg.addString(name);
                msg.addU64(bidValue);
                break;
            case 4:
            case 5:
            case 6:
            case 7: msg.addU32(houseId); break;
            default: break;
        }
    });
}

void ProtocolGame::sendRequestBosstiaryInfo() { sendOpcode(0xAE); }
void ProtocolGame::sendRequestBossSlootInfo() { sendOpcode(0xAF); }

void ProtocolGame::sendRequestBossSlotAction(uint8_t action, uint32_t raceId)
{
    sendPacket(0xB0, [&](OutputMessage& msg) {
        msg.addU8(action);
        msg.addU32(raceId);
    });
}

void ProtocolGame::sendHighscoreInfo(uint8_t action, uint8_t category, uint32_t vocation, std::string_view world,
                                     uint8_t worldType, uint8_t battlEye, uint16_t page, uint8_t totalPages)
{
    sendPacket(0xB1, [&](OutputMessage& msg) {
        msg.addU8(action);
        msg.addU8(category);
        msg.addU32(vocation);
        msg.addString(world);
        msg.addU8(worldType);
        msg.addU8(battlEye);
        msg.addU16(page);
        msg.addU8(totalPages);
    });
}
