// Client packets of items, containers, inspection, the stash and quick loot.
#include "protocol/protocolgame.h"

#include "session/game.h"

namespace {

// A count or subtype: u16 with feature 104, else its low byte.
void addCount(OutputMessage& msg, uint16_t count)
{
    // The width follows the feature, not the value: a count of 300 goes out as 300 with the
    // feature and as 44 (300 - 256) without it, while counts up to 255 keep their value either
    // way.
    if (g_game.getFeature(Zel::GameItemCountU16))
        msg.addU16(count);
    else
        msg.addU8(static_cast<uint8_t>(count));
}

} // namespace

// Shares opcode 0x77 with sendEquipItemWithCountOrSubType. No byte in the payload tells the two
// forms apart, so the caller has to pick the one the server expects.
void ProtocolGame::sendEquipItemWithTier(uint16_t itemId, uint8_t tier)
{
    sendPacket(0x77, [&](OutputMessage& msg) {
        msg.addU16(itemId);
        msg.addU8(tier);
    });
}

// Differs from the tier form only in the field after the item id, which takes one or two bytes as
// addCount decides.
void ProtocolGame::sendEquipItemWithCountOrSubType(uint16_t itemId, uint16_t countOrSubType)
{
    sendPacket(0x77, [&](OutputMessage& msg) {
        msg.addU16(itemId);
        addCount(msg, countOrSubType);
    });
}

// The source position, thing and stack position come before the destination. The count is last, so
// its variable width shifts no other field.
void ProtocolGame::sendMove(const Position& fromPos, uint16_t thingId, uint8_t stackpos, const Position& toPos, uint16_t count)
{
    sendPacket(0x78, [&](OutputMessage& msg) {
        addPosition(msg, fromPos);
        msg.addU16(thingId);
        msg.addU8(stackpos);
        addPosition(msg, toPos);
        addCount(msg, count);
    });
}

void ProtocolGame::sendUseItem(const Position& position, uint16_t itemId, uint8_t stackpos, uint8_t index)
{
    sendPacket(0x82, [&](OutputMessage& msg) {
        addPosition(msg, position);
        msg.addU16(itemId);
        msg.addU8(stackpos);
        msg.addU8(index);
    });
}

// Writes the same group twice, position, id and stack position, first for the used item and then
// for the target. Only the order tells source from target.
void ProtocolGame::sendUseItemWith(const Position& fromPos, uint16_t itemId, uint8_t fromStackPos, const Position& toPos,
                                   uint16_t toThingId, uint8_t toStackPos)
{
    sendPacket(0x83, [&](OutputMessage& msg) {
        addPosition(msg, fromPos);
        msg.addU16(itemId);
        msg.addU8(fromStackPos);
        addPosition(msg, toPos);
        msg.addU16(toThingId);
        msg.addU8(toStackPos);
    });
}

// The target is a creature id, so no second position or stack position is written as in
// sendUseItemWith.
void ProtocolGame::sendUseOnCreature(const Position& pos, uint16_t thingId, uint8_t stackpos, uint32_t creatureId)
{
    sendPacket(0x84, [&](OutputMessage& msg) {
        addPosition(msg, pos);
        msg.addU16(thingId);
        msg.addU8(stackpos);
        msg.addU32(creatureId);
    });
}

void ProtocolGame::sendRotateItem(const Position& pos, uint16_t thingId, uint8_t stackpos)
{
    sendPacket(0x85, [&](OutputMessage& msg) {
        addPosition(msg, pos);
        msg.addU16(thingId);
        msg.addU8(stackpos);
    });
}

void ProtocolGame::sendOnWrapItem(const Position& pos, uint16_t thingId, uint8_t stackpos)
{
    sendPacket(0x8B, [&](OutputMessage& msg) {
        addPosition(msg, pos);
        msg.addU16(thingId);
        msg.addU8(stackpos);
    });
}

void ProtocolGame::sendCloseContainer(uint8_t containerId)
{
    sendPacket(0x87, [&](OutputMessage& msg) { msg.addU8(containerId); });
}

void ProtocolGame::sendUpContainer(uint8_t containerId)
{
    sendPacket(0x88, [&](OutputMessage& msg) { msg.addU8(containerId); });
}

void ProtocolGame::sendEditText(uint32_t id, std::string_view text)
{
    sendPacket(0x89, [&](OutputMessage& msg) {
        msg.addU32(id);
        msg.addString(text);
    });
}

void ProtocolGame::sendEditList(uint32_t id, uint8_t doorId, std::string_view text)
{
    sendPacket(0x8A, [&](OutputMessage& msg) {
        // The door id goes before the list id, although the parameters come the other way round.
        msg.addU8(doorId);
        msg.addU32(id);
        msg.addString(text);
    });
}

void ProtocolGame::sendLook(const Position& position, uint16_t thingId, uint8_t stackpos)
{
    sendPacket(0x8C, [&](OutputMessage& msg) {
        addPosition(msg, position);
        msg.addU16(thingId);
        msg.addU8(stackpos);
    });
}

void ProtocolGame::sendLookCreature(uint32_t creatureId)
{
    sendPacket(0x8D, [&](OutputMessage& msg) { msg.addU32(creatureId); });
}

void ProtocolGame::sendQuickLoot(uint8_t variant, const Position& pos, uint16_t itemId, uint8_t stackpos)
{
    sendPacket(0x8F, [&](OutputMessage& msg) {
        // Older clients leave the variant byte out, yet the variant still decides below whether
        // the item fields are written.
        if (g_game.getClientVersion() >= 1332)
            msg.addU8(variant);
        addPosition(msg, pos);
        // Variant 2 works on the position alone, so itemId and stackpos are ignored for it.
        if (variant != 2) {
            msg.addU16(itemId);
            msg.addU8(stackpos);
        }
    });
}

void ProtocolGame::openContainerQuickLoot(uint8_t action, uint8_t category, const Position& pos, uint16_t itemId,
                                          uint8_t stackpos, bool useMainAsFallback)
{
    sendPacket(0x90, [&](OutputMessage& msg) {
        msg.addU8(action);
        // The action fixes the rest of the layout: 0 and 4 name a category and an item on the map
        // or in a container, 1, 2, 5 and 6 only a category, and 3 only the fallback flag. An
        // action above 6 is sent as the action byte alone.
        switch (action) {
            case 0:
            case 4:
                msg.addU8(category);
                addPosition(msg, pos);
                msg.addU16(itemId);
                msg.addU8(stackpos);
                break;
            case 1:
            case 2:
            case 5:
            case 6: msg.addU8(category); break;
            case 3: msg.addU8(useMainAsFallback ? 1 : 0); break;
            default: break;
        }
    });
}

void ProtocolGame::requestQuickLootBlackWhiteList(uint8_t filter, uint16_t size, const std::vector<uint16_t>& listedItems)
{
    sendPacket(0x91, [&](OutputMessage& msg) {
        msg.addU8(filter);
        // The count is the caller's size, not listedItems.size(), while the loop writes the whole
        // list, so the caller must pass equal values. A list of three items needs size 3.
        msg.addU16(size);
        for (const uint16_t itemId : listedItems)
            msg.addU16(itemId);
    });
}

void ProtocolGame::sendRefreshContainer(uint8_t containerId)
{
    sendPacket(0xCA, [&](OutputMessage& msg) { msg.addU8(containerId); });
}

void ProtocolGame::sendBrowseField(const Position& position)
{
    // This return stands outside the lambda, so without the feature sendPacket is not reached and
    // the call does nothing.
    if (!g_game.getFeature(Zel::GameBrowseFieldPacket))
        return;
    sendPacket(0xCB, [&](OutputMessage& msg) { addPosition(msg, position); });
}

void ProtocolGame::sendSeekInContainer(uint8_t containerId, uint16_t index)
{
    // Seeking depends on container pages; without them the request is dropped before a packet is
    // started.
    if (!g_game.getFeature(Zel::GameContainerPages))
        return;
    sendPacket(0xCC, [&](OutputMessage& msg) {
        msg.addU8(containerId);
        msg.addU16(index);
        // The extra zero byte sits behind the index, so leaving it out does not move the fields
        // before it.
        if (g_game.getFeature(Zel::GameContainerTrailingBytes))
            msg.addU8(0);
    });
}

void ProtocolGame::sendInspectionNormalObject(const Position& position)
{
    sendPacket(0xCD, [&](OutputMessage& msg) {
        // The fixed kind byte announces that a position follows. sendInspectionObject uses the
        // same opcode but puts an item id and a count there.
        msg.addU8(Zel::InspectionNormalObject);
        addPosition(msg, position);
    });
}

void ProtocolGame::sendInspectionObject(Zel::InspectObjectTypes inspectionType, uint16_t itemId, uint8_t itemCount)
{
    // Lets through only the kinds described by an item id and a count. InspectionNormalObject
    // needs a position and has to go through sendInspectionNormalObject; here it is dropped
    // without a packet.
    if (inspectionType != Zel::InspectionNpcTrade && inspectionType != Zel::InspectionCyclopedia &&
        inspectionType != Zel::InspectionProficiency)
        return;
    sendPacket(0xCD, [&](OutputMessage& msg) {
        msg.addU8(inspectionType);
        msg.addU16(itemId);
        msg.addU8(itemCount);
    });
}

void ProtocolGame::sendInspectCharacter(uint32_t creatureId, uint8_t value)
{
    sendPacket(0xCE, [&](OutputMessage& msg) {
        // The value comes first on the wire, ahead of the creature id, unlike in the parameter
        // list.
        msg.addU8(value);
        msg.addU32(creatureId);
    });
}

void ProtocolGame::sendRequestItemInfo(uint16_t itemId, uint8_t subType, uint8_t index)
{
    sendPacket(0xF3, [&](OutputMessage& msg) {
        // The subtype is written before the item id, again not in parameter order.
        msg.addU8(subType);
        msg.addU16(itemId);
        msg.addU8(index);
    });
}

void ProtocolGame::sendStashStow(const Position& position, uint16_t itemId, uint32_t count, uint8_t stackpos, uint8_t action)
{
    sendPacket(0x28, [&](OutputMessage& msg) {
        msg.addU8(action);
        addPosition(msg, position);
        msg.addU16(itemId);
        msg.addU8(stackpos);
        // Only action 0 carries a count. For other actions the packet ends at the stack position
        // and the count argument has no effect.
        if (action == 0)
            msg.addU32(count);
    });
}

void ProtocolGame::sendStashWithdraw(uint16_t itemId, uint32_t count, uint8_t stackpos)
{
    // Marks the withdraw layout on the opcode that sendStashStow also uses. This layout has no
    // position, and its count comes before the stack position, so passing action 3 to
    // sendStashStow would put a position where the item id belongs.
    static constexpr uint8_t WithdrawAction = 3;
    sendPacket(0x28, [&](OutputMessage& msg) {
        msg.addU8(WithdrawAction);
        msg.addU16(itemId);
        msg.addU32(count);
        msg.addU8(stackpos);
    });
}
