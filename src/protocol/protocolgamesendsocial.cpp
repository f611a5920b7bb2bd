// Client packets of channels, the party, the VIP list, reports, dialogs and quests.
#include "protocol/protocolgame.h"

#include <algorithm>

#include "session/game.h"

namespace {

// Writes a one-byte count and then the values, so {4, 7} becomes 2, 4, 7 and an empty list a
// single 0. The list should hold at most 255 values, since the loop writes them all while the
// count keeps only the low byte.
void addU8List(OutputMessage& msg, const std::vector<uint8_t>& values)
{
    msg.addU8(static_cast<uint8_t>(values.size()));
    for (const uint8_t value : values)
        msg.addU8(value);
}

} // namespace

void ProtocolGame::sendRequestChannels() { sendOpcode(0x97); }

void ProtocolGame::sendJoinChannel(uint16_t channelId)
{
    sendPacket(0x98, [&](OutputMessage& msg) { msg.addU16(channelId); });
}

void ProtocolGame::sendLeaveChannel(uint16_t channelId)
{
    sendPacket(0x99, [&](OutputMessage& msg) { msg.addU16(channelId); });
}

// The receiver is given by name, unlike in the join and leave requests, which take a channel id.
void ProtocolGame::sendOpenPrivateChannel(std::string_view receiver)
{
    sendPacket(0x9A, [&](OutputMessage& msg) { msg.addString(receiver); });
}

void ProtocolGame::sendOpenRuleViolation(std::string_view reporter)
{
    sendPacket(0x9B, [&](OutputMessage& msg) { msg.addString(reporter); });
}

void ProtocolGame::sendCloseRuleViolation(std::string_view reporter)
{
    sendPacket(0x9C, [&](OutputMessage& msg) { msg.addString(reporter); });
}

// Takes no reporter, whereas opening and closing a rule violation both name one.
void ProtocolGame::sendCancelRuleViolation() { sendOpcode(0x9D); }
void ProtocolGame::sendCloseNpcChannel() { sendOpcode(0x9E); }

// Inviting, joining, revoking and passing leadership share one layout, a single u32 creature id.
// Only the opcode separates them, so a mixed-up opcode would still give a well-formed packet.
void ProtocolGame::sendInviteToParty(uint32_t creatureId)
{
    sendPacket(0xA3, [&](OutputMessage& msg) { msg.addU32(creatureId); });
}

void ProtocolGame::sendJoinParty(uint32_t creatureId)
{
    sendPacket(0xA4, [&](OutputMessage& msg) { msg.addU32(creatureId); });
}

void ProtocolGame::sendRevokeInvitation(uint32_t creatureId)
{
    sendPacket(0xA5, [&](OutputMessage& msg) { msg.addU32(creatureId); });
}

void ProtocolGame::sendPassLeadership(uint32_t creatureId)
{
    sendPacket(0xA6, [&](OutputMessage& msg) { msg.addU32(creatureId); });
}

void ProtocolGame::sendLeaveParty() { sendOpcode(0xA7); }

void ProtocolGame::sendShareExperience(bool active)
{
    sendPacket(0xA8, [&](OutputMessage& msg) {
        msg.addU8(active ? 1 : 0);
        // Clients up to 909 send one more byte after the flag, fixed at zero.
        if (g_game.getClientVersion() <= 909)
            msg.addU8(0);
    });
}

void ProtocolGame::sendPartyAnalyzerAction(uint8_t action, const std::vector<std::tuple<uint16_t, uint64_t>>& items)
{
    static constexpr uint8_t PriceListAction = 3;
    sendPacket(0x2B, [&](OutputMessage& msg) {
        msg.addU8(action);
        // The items matter only for the price list; with another action the packet ends after the
        // action byte and the vector is ignored.
        if (action != PriceListAction)
            return;
        // The count is a u16 and each entry adds ten bytes, a u16 item id and a u64 price. An
        // empty list is sent as count 0.
        msg.addU16(static_cast<uint16_t>(items.size()));
        for (const auto& [itemId, price] : items) {
            msg.addU16(itemId);
            msg.addU64(price);
        }
    });
}

void ProtocolGame::sendOpenOwnChannel() { sendOpcode(0xAA); }

void ProtocolGame::sendInviteToOwnChannel(std::string_view name)
{
    sendPacket(0xAB, [&](OutputMessage& msg) { msg.addString(name); });
}

void ProtocolGame::sendExcludeFromOwnChannel(std::string_view name)
{
    sendPacket(0xAC, [&](OutputMessage& msg) { msg.addString(name); });
}

void ProtocolGame::sendAddVip(std::string_view name)
{
    sendPacket(0xDC, [&](OutputMessage& msg) { msg.addString(name); });
}

// Removal and editing go by player id, while sendAddVip goes by name, so the caller must know the
// id of the entry.
void ProtocolGame::sendRemoveVip(uint32_t playerId)
{
    sendPacket(0xDD, [&](OutputMessage& msg) { msg.addU32(playerId); });
}

void ProtocolGame::sendEditVip(uint32_t playerId, std::string_view description, uint32_t iconId, bool notifyLogin,
                               const std::vector<uint8_t>& groupIds)
{
    sendPacket(0xDE, [&](OutputMessage& msg) {
        msg.addU32(playerId);
        msg.addString(description);
        msg.addU32(iconId);
        msg.addU8(notifyLogin ? 1 : 0);
        // The group list is the last field, so leaving it out without the feature moves nothing
        // else. With the feature it is written even when empty, as a count of 0.
        if (g_game.getFeature(Zel::GameVipGroups))
            addU8List(msg, groupIds);
    });
}

void ProtocolGame::sendEditVipGroups(Zel::GroupsEditInfoType_t action, uint8_t groupId, std::string_view groupName)
{
    // Rejects unknown actions before a packet is started. Without this check such an action would
    // pass both conditions below and go out with an id and a name, in the layout of an edit.
    if (action != Zel::VipGroupAdd && action != Zel::VipGroupEdit && action != Zel::VipGroupRemove)
        return;
    sendPacket(0xDF, [&](OutputMessage& msg) {
        msg.addU8(action);
        // Adding sends only a name, as there is no group id to refer to yet; removing sends only
        // the id; editing sends the id and then the new name.
        if (action != Zel::VipGroupAdd)
            msg.addU8(groupId);
        if (action != Zel::VipGroupRemove)
            msg.addString(groupName);
    });
}

void ProtocolGame::sendBugReport(std::string_view comment)
{
    static constexpr uint8_t BugCategoryOther = 3;
    sendPacket(0xE6, [&](OutputMessage& msg) {
        // This test uses the protocol version, not the client version that the other version
        // checks here read. Below 1001 the comment is the whole payload.
        if (g_game.getProtocolVersion() >= 1001)
            msg.addU8(BugCategoryOther);
        msg.addString(comment);
    });
}

// The target name comes first here, while sendNewNewRuleViolation starts with the reason and
// action bytes, so the two layouts cannot stand in for each other.
void ProtocolGame::sendRuleViolation(std::string_view target, uint8_t reason, uint8_t action, std::string_view comment,
                                     std::string_view statement, uint16_t statementId, bool ipBanishment)
{
    sendPacket(0xE7, [&](OutputMessage& msg) {
        msg.addString(target);
        msg.addU8(reason);
        msg.addU8(action);
        msg.addString(comment);
        msg.addString(statement);
        msg.addU16(statementId);
        // The ban flag follows the statement id and is written whatever the action is.
        msg.addU8(ipBanishment ? 1 : 0);
    });
}

void ProtocolGame::sendDebugReport(std::string_view a, std::string_view b, std::string_view c, std::string_view d)
{
    sendPacket(0xE8, [&](OutputMessage& msg) {
        msg.addString(a);
        msg.addString(b);
        msg.addString(c);
        msg.addString(d);
    });
}

void ProtocolGame::sendRequestQuestLog() { sendOpcode(0xF0); }

void ProtocolGame::sendRequestQuestLine(uint16_t questId)
{
    sendPacket(0xF1, [&](OutputMessage& msg) { msg.addU16(questId); });
}

// Carries three texts and no statement id or ban flag, unlike sendRuleViolation.
void ProtocolGame::sendNewNewRuleViolation(uint8_t reason, uint8_t action, std::string_view characterName,
                                           std::string_view comment, std::string_view translation)
{
    sendPacket(0xF2, [&](OutputMessage& msg) {
        msg.addU8(reason);
        msg.addU8(action);
        msg.addString(characterName);
        msg.addString(comment);
        msg.addString(translation);
    });
}

// The three fields are written on every call, so the caller has to supply a choice value even for
// a dialog without choices.
void ProtocolGame::sendAnswerModalDialog(uint32_t dialog, uint8_t button, uint8_t choice)
{
    sendPacket(0xF9, [&](OutputMessage& msg) {
        msg.addU32(dialog);
        msg.addU8(button);
        msg.addU8(choice);
    });
}

void ProtocolGame::sendRequestTrackerQuestLog(const std::vector<uint16_t>& missionIds, bool flag1, bool flag2, uint8_t value)
{
    sendPacket(0xD0, [&](OutputMessage& msg) {
        // Limits the list to what the one-byte count can express, and the loop uses the same limit
        // so the count and the ids agree. Of 300 mission ids the first 255 are sent and the last
        // 45 left out.
        const size_t count = std::min<size_t>(missionIds.size(), 255);
        msg.addU8(static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; ++i)
            msg.addU16(missionIds[i]);
        // From client 1410 the two flags and the value follow the ids; for older clients these
        // arguments have no effect.
        if (g_game.getClientVersion() >= 1410) {
            msg.addU8(flag1 ? 1 : 0);
            msg.addU8(flag2 ? 1 : 0);
            msg.addU8(value);
        }
    });
}
