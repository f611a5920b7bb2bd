// Client packets of prey, the forge, imbuing, rewards, the task board, the wheel and weapon
// proficiency.
#include "protocol/protocolgame.h"

#include <algorithm>
#include <array>

#include "runtime/logger.h"
#include "session/game.h"

// Builds one request per call, in most cases led by an action or slot byte that decides which
// arguments follow. A return inside a lambda only cuts the payload short, while a return before
// sendPacket, as for an unknown task board action or a zero soul seals value, sends nothing.
// Fields that do not apply are left out rather than zeroed. Lists are delimited in two ways: wheel
// points are padded to a fixed length, whereas daily rewards and proficiency perks start with a
// count.
void ProtocolGame::sendPreyAction(uint8_t slot, uint8_t actionType, uint16_t index)
{
    sendPacket(0xEB, [&](OutputMessage& msg) {
        msg.addU8(slot);
        msg.addU8(actionType);
        // The index takes one byte for actions 2 and 5, two bytes for action 4, and is left out
        // otherwise. With action 2 an index of 300 would go out as 44, so it has to stay within
        // 255.
        if (actionType == 2 || actionType == 5)
            msg.addU8(static_cast<uint8_t>(index));
        else if (actionType == 4)
            msg.addU16(index);
    });
}

void ProtocolGame::sendPreyRequest() { sendOpcode(0xED); }
void ProtocolGame::sendOpenPortableForge() { sendOpcode(0xED); }

void ProtocolGame::sendForgeRequest(Zel::ForgeAction_t actionType, bool convergence, uint16_t firstItem, uint8_t tier,
                                    uint16_t secondItem, bool improveChance, bool tierLoss)
{
    sendPacket(0xBF, [&](OutputMessage& msg) {
        msg.addU8(actionType);
        // Only fusion and transfer describe items; for another action the packet is the action
        // byte alone.
        if (actionType != Zel::ForgeActionFusion && actionType != Zel::ForgeActionTransfer)
            return;
        msg.addU8(convergence ? 1 : 0);
        msg.addU16(firstItem);
        msg.addU8(tier);
        msg.addU16(secondItem);
        msg.addU8(improveChance ? 1 : 0);
        msg.addU8(tierLoss ? 1 : 0);
    });
}

void ProtocolGame::sendForgeBrowseHistoryRequest(uint16_t page)
{
    // The page is sent as its low byte, so pages 0 to 255 arrive unchanged.
    sendPacket(0xC0, [&](OutputMessage& msg) { msg.addU8(static_cast<uint8_t>(page)); });
}

void ProtocolGame::sendApplyImbuement(uint8_t slot, uint32_t imbuementId, bool protection)
{
    sendPacket(0xD5, [&](OutputMessage& msg) {
        msg.addU8(slot);
        msg.addU32(imbuementId);
        // Clients above 1509 have no protection byte, and the argument is then ignored.
        if (g_game.getClientVersion() <= 1509)
            msg.addU8(protection ? 1 : 0);
    });
}

void ProtocolGame::sendClearImbuement(uint8_t slot)
{
    sendPacket(0xD6, [&](OutputMessage& msg) { msg.addU8(slot); });
}

void ProtocolGame::sendCloseImbuingWindow() { sendOpcode(0xD7); }

void ProtocolGame::sendImbuementWindowAction(uint8_t type, uint16_t itemId, const Position& pos, uint8_t stackpos)
{
    sendPacket(0xB2, [&](OutputMessage& msg) {
        msg.addU8(type);
        // Type 1 names an item by position, id and stack position; other types stop here.
        if (type != 1)
            return;
        addPosition(msg, pos);
        msg.addU16(itemId);
        msg.addU8(stackpos);
    });
}

void ProtocolGame::sendImbuementDurations(bool isOpen)
{
    sendPacket(0x60, [&](OutputMessage& msg) { msg.addU8(isOpen ? 1 : 0); });
}

void ProtocolGame::sendOpenRewardWall() { sendOpcode(0xD8); }
void ProtocolGame::sendOpenRewardHistory() { sendOpcode(0xD9); }

void ProtocolGame::sendGetRewardDaily(uint8_t bonusShrine, const std::map<uint16_t, uint8_t>& items)
{
    sendPacket(0xDA, [&](OutputMessage& msg) {
        msg.addU8(bonusShrine);
        // The map has unique keys in ascending order, so each item id is written once, lowest
        // first. It should hold at most 255 entries for the one-byte count to match the pairs
        // below.
        msg.addU8(static_cast<uint8_t>(items.size()));
        for (const auto& [itemId, count] : items) {
            msg.addU16(itemId);
            msg.addU8(count);
        }
    });
}

void ProtocolGame::sendTaskBoardAction(uint8_t action, uint16_t a, uint16_t b)
{
    // Names the payload after the action byte: which of the two arguments are sent, and whether as
    // bytes or as u16 words.
    enum class Layout : uint8_t
    {
        None,
        ByteA,
        ByteAB,
        WordA,
        WordAB
    };
    using enum Layout;
    // Indexed by action, so the order of the entries matters. For example, action 2 sends one
    // byte, action 11 two bytes, actions 12 to 14 one word, and 15 and 16 two words.
    static constexpr std::array<Layout, 17> Layouts{ None,  None,  ByteA, None,  None,  ByteA, None,  ByteA, ByteA,
                                                     ByteA, None,  ByteAB, WordA, WordA, WordA, WordAB, WordAB };
    // Must come before the table lookup, because operator[] of std::array does not check its
    // index. Actions from 17 up are logged and not sent.
    if (action >= Layouts.size()) {
        g_logger.error("Unknown task board action option {}", action);
        return;
    }
    // Saturates instead of wrapping: 300 becomes 255, not 44.
    const auto clamp = [](uint16_t value) { return static_cast<uint8_t>(std::min<uint16_t>(value, 255)); };
    sendPacket(0x5F, [&](OutputMessage& msg) {
        msg.addU8(action);
        switch (Layouts[action]) {
            case None: break;
            case ByteA: msg.addU8(clamp(a)); break;
            case ByteAB:
                msg.addU8(clamp(a));
                msg.addU8(clamp(b));
                break;
            case WordA: msg.addU16(a); break;
            case WordAB:
                msg.addU16(a);
                msg.addU16(b);
                break;
        }
    });
}

void ProtocolGame::sendSoulSealsAction(uint16_t value)
{
    // Zero counts as no request, so nothing is sent.
    if (value == 0)
        return;
    sendPacket(0xBA, [&](OutputMessage& msg) { msg.addU16(value); });
}

void ProtocolGame::sendOpenWheel(uint32_t playerId)
{
    sendPacket(0x61, [&](OutputMessage& msg) { msg.addU32(playerId); });
}

void ProtocolGame::sendApplyWheelPoints(const std::vector<uint16_t>& points, uint16_t greenGem, uint16_t redGem,
                                        uint16_t acquaGem, uint16_t purpleGem)
{
    static constexpr size_t Slots = 36;
    // Marks an empty gem socket. Zero cannot serve for this, since it is sent as a present gem.
    static constexpr uint16_t NoGem = 0xFFFF;
    sendPacket(0x62, [&](OutputMessage& msg) {
        // The loop writes 36 values whatever the vector's length, because no count is sent. Points
        // {3, 7} give 3, 7 and then 34 zeros; values past the 36th are ignored.
        for (size_t slot = 0; slot < Slots; ++slot)
            msg.addU16(slot < points.size() ? points[slot] : 0);
        // The gem order is part of the layout. An empty socket takes one zero byte, a filled one
        // takes a 1 and the u16 gem.
        for (const uint16_t gem : { greenGem, redGem, acquaGem, purpleGem }) {
            msg.addU8(gem != NoGem ? 1 : 0);
            if (gem != NoGem)
                msg.addU16(gem);
        }
        msg.addU8(0);
    });
}

void ProtocolGame::sendWheelGemAction(uint8_t action, uint16_t param, uint8_t pos)
{
    sendPacket(0xE7, [&](OutputMessage& msg) {
        msg.addU8(action);
        // These three actions take the parameter as a full u16. The others send its low byte, and
        // action 4 adds the position: param 2 with pos 7 gives 4, 2, 7.
        if (action == 0 || action == 2 || action == 3) {
            msg.addU16(param);
            return;
        }
        msg.addU8(static_cast<uint8_t>(param));
        if (action == 4)
            msg.addU8(pos);
    });
}

void ProtocolGame::sendWeaponProficiencyAction(uint8_t action, uint16_t value)
{
    sendPacket(0xB3, [&](OutputMessage& msg) {
        msg.addU8(action);
        // Only actions 0 and 2 carry the value. Action 3 needs the longer layout that
        // sendWeaponProficiencyApply writes.
        if (action == 0 || action == 2)
            msg.addU16(value);
    });
}

void ProtocolGame::sendWeaponProficiencyApply(uint16_t itemId, const std::vector<uint8_t>& perkLevels,
                                              const std::vector<uint8_t>& perkPositions)
{
    static constexpr uint8_t ApplyAction = 3;
    sendPacket(0xB3, [&](OutputMessage& msg) {
        msg.addU8(ApplyAction);
        msg.addU16(itemId);
        // The shorter list decides, which keeps both lookups in range, and the cap of 255 lets the
        // count fit its byte. Levels {1, 2, 3} with positions {0, 4} give count 2 and the pairs 1,
        // 0 and 2, 4.
        const size_t count = std::min({ perkLevels.size(), perkPositions.size(), size_t{ 255 } });
        msg.addU8(static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; ++i) {
            msg.addU8(perkLevels[i]);
            msg.addU8(perkPositions[i]);
        }
    });
}
