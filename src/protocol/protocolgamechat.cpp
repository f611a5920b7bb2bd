// Chat, channels, texts, dialogs, VIP and quests.
#include "protocol/protocolgame.h"

#include "map/map.h"
#include "protocol/messagemodes.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "world/animatedtext.h"
#include "world/item.h"

// Decodes the server's chat, text, VIP, quest and dialog messages. The table filled here maps an
// opcode byte to the handler that takes the fields off the message in wire order and passes them
// on to g_game or to a callback in the Lua table of that name. Fields carry no tags, so client
// version and feature flags decide which ones are present, and a value that nobody needs must
// still be read to keep the following ones aligned. Opcodes 0xAF and 0xB1 changed meaning between
// versions and go through small dispatchers that choose the real parser when the message arrives.
void ProtocolGame::registerChatHandlers(DispatchTable& t)
{
    t[0x1C] = &ProtocolGame::parseNpcChatWindow;
    t[0x96] = &ProtocolGame::parseEditText;
    t[0x97] = &ProtocolGame::parseEditList;
    t[0x98] = &ProtocolGame::parseGameNews;
    t[0xAA] = &ProtocolGame::parseTalk;
    t[0xAB] = &ProtocolGame::parseChannelList;
    t[0xAC] = &ProtocolGame::parseOpenChannel;
    t[0xAD] = &ProtocolGame::parseOpenPrivateChannel;
    t[0xAE] = &ProtocolGame::parseRuleViolationChannel;
    t[0xAF] = &ProtocolGame::parseOpcodeAF;
    t[0xB0] = &ProtocolGame::parseRuleViolationCancel;
    t[0xB1] = &ProtocolGame::parseOpcodeB1;
    t[0xB2] = &ProtocolGame::parseOpenOwnPrivateChannel;
    t[0xB3] = &ProtocolGame::parseCloseChannel;
    t[0xB4] = &ProtocolGame::parseTextMessage;
    t[0xD2] = &ProtocolGame::parseVipAdd;
    t[0xD3] = &ProtocolGame::parseVipState;
    t[0xD4] = &ProtocolGame::parseVipLogout;
    t[0xDC] = &ProtocolGame::parseTutorialHint;
    t[0xDD] = &ProtocolGame::parseAutomapFlag;
    t[0xEA] = &ProtocolGame::parseShowDescription;
    t[0xED] = &ProtocolGame::parseError;
    t[0xF0] = &ProtocolGame::parseQuestLog;
    t[0xF1] = &ProtocolGame::parseQuestLine;
    t[0xF3] = &ProtocolGame::parseChannelEvent;
    t[0xFA] = &ProtocolGame::parseModalDialog;
}

// One opcode byte serves two unrelated messages, so the choice is made per message from the client
// version: 1199 reads the name of a rule violation to remove, 1200 an experience tracker update.
void ProtocolGame::parseOpcodeAF(const InputMessagePtr& msg)
{
    if (g_game.getClientVersion() >= 1200)
        parseExperienceTracker(msg);
    else
        parseRuleViolationRemove(msg);
}

// Splits at 1310 in the same way. The older message has no fields, so the two branches consume
// very different amounts of data.
void ProtocolGame::parseOpcodeB1(const InputMessagePtr& msg)
{
    if (g_game.getClientVersion() >= 1310)
        parseHighscores(msg);
    else
        parseRuleViolationLock(msg);
}

// Reads the speaker, then the mode, and lets the mode decide what lies between it and the text.
// Position and channel id keep their initial values when the mode does not carry them, so
// processTalk must judge them by the mode.
void ProtocolGame::parseTalk(const InputMessagePtr& msg)
{
    // Without the feature nothing is consumed, and the zero also rules out the extra byte tested
    // for below.
    const uint32_t statementId = g_game.getFeature(Zel::GameStatementIds) ? msg->getU32() : 0;
    const std::string name = g_game.formatCreatureName(msg->getString());
    // This byte is sent only above 1280 and only for a non-zero statement id. With version 1290
    // and id 0, the next field is already the level or the mode.
    if (g_game.getClientVersion() > 1280 && statementId != 0)
        msg->getU8();
    const uint16_t level = g_game.getFeature(Zel::GameSpeakerLevels) ? msg->getU16() : 0;
    const uint8_t byte = msg->getU8();
    const Zel::MessageMode mode = Proto::translateMessageModeFromServer(byte);

    Position position;
    uint16_t channelId = 0;
    // The cases are translated modes, not the raw byte. They form four layouts before the text: a
    // position, a u16 channel id, nothing, or an unused u32.
    switch (static_cast<int>(mode)) {
        case 1: case 2: case 3: case 9: case 11: case 34: case 35: case 43: case 44: case 51: case 56:
            position = getPosition(msg);
            break;
        case 6: case 7: case 8: case 13: channelId = msg->getU16(); break;
        case 4: case 5: case 10: case 12: case 14: case 48: case 49: break;
        // Dropped, but it has to be consumed or the text length would be read from these four
        // bytes.
        case 47: msg->getU32(); break;
        // The layout of an unknown mode is unknown too, so the text cannot be located and parsing
        // stops. The raw byte is reported because that is what the server sent.
        default: throw stdext::exception("ProtocolGame::parseTalk: unknown message mode {}", byte);
    }
    const std::string text = msg->getString();
    g_game.processTalk(name, level, mode, text, channelId, position);
}

// Shows the numbers of a message as floating text on the map and hands the plain text to g_game.
// The mode picks the layout, as in parseTalk, but here a mode without its own case is accepted and
// read as a single string.
void ProtocolGame::parseTextMessage(const InputMessagePtr& msg)
{
    const uint8_t byte = msg->getU8();
    const Zel::MessageMode mode = Proto::translateMessageModeFromServer(byte);
    g_logger.debug("[ProtocolGame::parseTextMessage] code: {}, mode: {}", byte, static_cast<int>(mode));

    // Takes a 64-bit value so that both the u32 and the u64 layouts below can use it without
    // narrowing.
    const auto floating = [](const Position& position, uint64_t value, uint8_t color) {
        g_map.addAnimatedText(std::make_shared<AnimatedText>(std::to_string(value), color), position);
    };
    std::string text;
    switch (static_cast<int>(mode)) {
        // Two value and colour pairs share one position. All fields are read before anything is
        // shown, and a zero value gets no floating text: 120 and 0 show just "120".
        case 21: case 22: case 25: {
            const Position position = getPosition(msg);
            const uint32_t valueA = msg->getU32();
            const uint8_t colorA = msg->getU8();
            const uint32_t valueB = msg->getU32();
            const uint8_t colorB = msg->getU8();
            text = msg->getString();
            if (valueA != 0)
                floating(position, valueA, colorA);
            if (valueB != 0)
                floating(position, valueB, colorB);
            break;
        }
        // A single value and colour. Unlike the paired layout above, a value of 0 is shown as
        // well.
        case 23: case 26: case 41: case 24: case 27: {
            const Position position = getPosition(msg);
            // Only modes 24 and 27 grew to 64 bits. Mode 24 takes four bytes at version 1331 and
            // eight at 1332, while modes 23, 26 and 41 stay at four.
            const bool wide = (mode == 24 || mode == 27) && g_game.getClientVersion() >= 1332;
            const uint64_t value = wide ? msg->getU64() : msg->getU32();
            const uint8_t color = msg->getU8();
            text = msg->getString();
            floating(position, value, color);
            break;
        }
        case 6: case 31: case 32: case 33:
            // The u16 before the text is not used, yet must be consumed so that the string starts
            // at its own length.
            msg->getU16();
            text = msg->getString();
            break;
        // Of the modes without a layout of their own, 255 is the one rejected; the others fall
        // through to the default.
        case 255: throw stdext::exception("ProtocolGame::parseTextMessage: unknown message mode {}", byte);
        default: text = msg->getString(); break;
    }
    g_game.processTextMessage(mode, text);
}

void ProtocolGame::parseChannelList(const InputMessagePtr& msg)
{
    const uint8_t count = msg->getU8();
    Game::ChannelList channels;
    for (uint8_t i = 0; i < count; ++i) {
        // Read in its own statement because C++ does not fix the order in which function arguments
        // are evaluated. Two reads inside one call could swap id and name.
        const uint16_t id = msg->getU16();
        channels.emplace_back(id, msg->getString());
    }
    g_game.processChannelList(channels);
}

namespace {

// The member and invitee lists of a channel: read and not used.
void skipChannelMembers(const InputMessagePtr& msg)
{
    // With the feature off the lists are not in the message at all, so reading even one count
    // would eat into other data.
    if (!g_game.getFeature(Zel::GameChannelMemberLists))
        return;
    // The two lists follow each other, each with its own u16 count, so an empty pair still takes
    // four bytes.
    for (int list = 0; list < 2; ++list) {
        const uint16_t count = msg->getU16();
        for (uint16_t i = 0; i < count; ++i)
            msg->getString();
    }
}

} // namespace

void ProtocolGame::parseOpenChannel(const InputMessagePtr& msg)
{
    const uint16_t id = msg->getU16();
    const std::string name = msg->getString();
    skipChannelMembers(msg);
    g_game.processOpenChannel(id, name);
}

// This message identifies the chat by a player name alone; there is no channel id or member list,
// in contrast to parseOpenOwnPrivateChannel.
void ProtocolGame::parseOpenPrivateChannel(const InputMessagePtr& msg) { g_game.processOpenPrivateChannel(g_game.formatCreatureName(msg->getString())); }

// Has the same layout as parseOpenChannel, and differs only in which g_game method receives the
// result.
void ProtocolGame::parseOpenOwnPrivateChannel(const InputMessagePtr& msg)
{
    const uint16_t id = msg->getU16();
    const std::string name = msg->getString();
    skipChannelMembers(msg);
    g_game.processOpenOwnPrivateChannel(id, name);
}

void ProtocolGame::parseCloseChannel(const InputMessagePtr& msg) { g_game.processCloseChannel(msg->getU16()); }

// Goes straight to Lua; the type byte is passed on uninterpreted, so its meaning is up to the
// script.
void ProtocolGame::parseChannelEvent(const InputMessagePtr& msg)
{
    const uint16_t channelId = msg->getU16();
    const std::string name = msg->getString();
    const uint8_t type = msg->getU8();
    g_lua.callGlobalField("g_game", "onChannelEvent", channelId, name, type);
}

void ProtocolGame::parseNpcChatWindow(const InputMessagePtr& msg)
{
    // Any non-zero first byte means close, and no further fields are read. Zero is followed by the
    // NPC ids and the buttons.
    if (msg->getU8() != 0) {
        g_lua.callGlobalField("g_game", "onNpcChatWindowClose");
        return;
    }
    NpcChatWindowData data;
    const uint8_t npcCount = msg->getU8();
    data.npcIds.reserve(npcCount);
    for (uint8_t i = 0; i < npcCount; ++i)
        data.npcIds.push_back(msg->getU32());
    const uint8_t buttonCount = msg->getU8();
    data.buttons.reserve(buttonCount);
    for (uint8_t i = 0; i < buttonCount; ++i) {
        // One byte on the wire, widened for NpcButton, so ids range from 0 to 255.
        const uint16_t id = msg->getU8();
        data.buttons.push_back(NpcButton{ id, msg->getString() });
    }
    g_lua.callGlobalField("g_game", "onNpcChatWindow", data);
}

void ProtocolGame::parseEditText(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    uint32_t itemId;
    // From 1010 on, or with item shaders, a whole item record is sent instead of a bare u16 id.
    // getItem has to consume all of it, though only the id is kept, and a null item becomes id 0.
    if (g_game.getClientVersion() > 1009 || g_game.getFeature(Zel::GameItemShaders)) {
        const ItemPtr item = getItem(msg, 0);
        itemId = item ? item->getId() : 0;
    } else {
        itemId = msg->getU16();
    }
    const uint16_t maxLength = msg->getU16();
    const std::string text = msg->getString();
    const std::string writer = msg->getString();
    // An unused byte sits between writer and date from 1281 on; leaving it unread would shift the
    // date string.
    if (g_game.getClientVersion() >= 1281)
        msg->getU8();
    const std::string date = g_game.getFeature(Zel::GameEditTextDate) ? msg->getString() : std::string();
    g_game.processEditText(id, itemId, maxLength, text, writer, date);
}

void ProtocolGame::parseEditList(const InputMessagePtr& msg)
{
    // The wire puts the kind before the id, while processEditList takes the id first, so the reads
    // cannot be moved into the call.
    const uint8_t kind = msg->getU8();
    const uint32_t id = msg->getU32();
    const std::string text = msg->getString();
    g_game.processEditList(id, kind, text);
}

// Consumes the five bytes of the message and forwards nothing.
void ProtocolGame::parseGameNews(const InputMessagePtr& msg)
{
    msg->getU32();
    msg->getU8();
}

void ProtocolGame::parseRuleViolationChannel(const InputMessagePtr& msg) { g_game.processRuleViolationChannel(msg->getU16()); }
// Reached through parseOpcodeAF for versions below 1200.
void ProtocolGame::parseRuleViolationRemove(const InputMessagePtr& msg) { g_game.processRuleViolationRemove(msg->getString()); }
void ProtocolGame::parseRuleViolationCancel(const InputMessagePtr& msg) { g_game.processRuleViolationCancel(msg->getString()); }
// Reached through parseOpcodeB1 below 1310. The parameter is unnamed because the message has no
// fields to read.
void ProtocolGame::parseRuleViolationLock(const InputMessagePtr&) { g_game.processRuleViolationLock(); }

void ProtocolGame::parseVipAdd(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const std::string name = g_game.formatCreatureName(msg->getString());
    // These defaults are what g_game receives when the server does not send the details.
    std::string description;
    uint32_t iconId = 0;
    bool notifyLogin = false;
    // The details lie between the name and the state, so this block has to stay ahead of the state
    // read.
    if (g_game.getFeature(Zel::GameVipDetails)) {
        description = msg->getString();
        iconId = msg->getU32();
        notifyLogin = msg->getU8() != 0;
    }
    const uint8_t state = msg->getU8();
    std::vector<uint8_t> groups;
    if (g_game.getFeature(Zel::GameVipGroups)) {
        const uint8_t count = msg->getU8();
        groups.reserve(count);
        for (uint8_t i = 0; i < count; ++i)
            groups.push_back(msg->getU8());
    }
    g_game.processVipAdd(id, name, state, description, iconId, notifyLogin, groups);
}

void ProtocolGame::parseVipState(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    // Without the feature the message is just an id, and its arrival alone stands for state 1.
    // parseVipLogout reports the opposite as state 0.
    const uint32_t state = g_game.getFeature(Zel::GameExplicitGameEntry) ? msg->getU8() : 1;
    g_game.processVipStateChange(id, state);
}

// The opcode has two meanings. Without VIP groups it carries one id, whose state becomes 0; with
// them it carries the group list and no player id.
void ProtocolGame::parseVipLogout(const InputMessagePtr& msg)
{
    if (!g_game.getFeature(Zel::GameVipGroups)) {
        g_game.processVipStateChange(msg->getU32(), 0);
        return;
    }
    const uint8_t count = msg->getU8();
    std::vector<std::tuple<uint8_t, std::string, bool>> groups;
    groups.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t id = msg->getU8();
        std::string name = msg->getString();
        const bool flag = msg->getU8() != 0;
        groups.emplace_back(id, std::move(name), flag);
    }
    // This byte follows the whole list, so each entry must be consumed in full before it can be
    // read.
    const uint8_t left = msg->getU8();
    g_game.processVipGroupChange(groups, left);
}

void ProtocolGame::parseTutorialHint(const InputMessagePtr& msg) { g_game.processTutorialHint(msg->getU8()); }

void ProtocolGame::parseAutomapFlag(const InputMessagePtr& msg)
{
    // From 1200 on the opcode covers several kinds of map data, told apart by a leading subtype.
    // Only 0 has the flag layout read below; any other value throws before the remaining bytes are
    // misread as a position.
    if (g_game.getClientVersion() >= 1200) {
        const uint8_t subtype = msg->getU8();
        if (subtype != 0)
            throw stdext::exception("ProtocolGame::parseAutomapFlag: unhandled cyclopedia map data subtype {}", subtype);
    }
    const Position position = getPosition(msg);
    const uint8_t icon = msg->getU8();
    const std::string description = msg->getString();
    // The short circuit matters: the removal byte is read only if the feature is on. Without the
    // feature, the message can only add a flag.
    if (g_game.getFeature(Zel::GameAutomapFlagRemoval) && msg->getU8() != 0) {
        g_game.processRemoveAutomapFlag(position, icon, description);
        return;
    }
    g_game.processAddAutomapFlag(position, icon, description);
}

void ProtocolGame::parseShowDescription(const InputMessagePtr& msg)
{
    const uint32_t offerId = msg->getU32();
    const std::string text = msg->getString();
    g_lua.callGlobalField("g_game", "onParseStoreOfferDescriptions", offerId, text);
}

void ProtocolGame::parseError(const InputMessagePtr& msg)
{
    const uint8_t code = msg->getU8();
    const std::string text = msg->getString();
    g_lua.callGlobalField("g_game", "onServerError", code, text);
}

void ProtocolGame::parseQuestLog(const InputMessagePtr& msg)
{
    const uint16_t count = msg->getU16();
    std::vector<std::tuple<uint16_t, std::string, bool>> quests;
    quests.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t id = msg->getU16();
        // Not const, so that the string can be moved into the tuple instead of copied.
        std::string name = msg->getString();
        const bool completed = msg->getU8() != 0;
        quests.emplace_back(id, std::move(name), completed);
    }
    g_game.processQuestLog(quests);
}

void ProtocolGame::parseQuestLine(const InputMessagePtr& msg)
{
    const uint16_t questId = msg->getU16();
    const uint8_t count = msg->getU8();
    // Mission ids are on the wire from 1200 on; older versions get 0 for every mission, so the id
    // cannot tell missions apart there.
    const bool ids = g_game.getClientVersion() >= 1200;
    std::vector<std::tuple<std::string, std::string, uint16_t>> missions;
    missions.reserve(count);
    for (uint8_t i = 0; i < count; ++i) {
        const uint16_t missionId = ids ? msg->getU16() : 0;
        std::string name = msg->getString();
        std::string description = msg->getString();
        // The tuple order is name, description, id, while the wire sends the id first.
        missions.emplace_back(std::move(name), std::move(description), missionId);
    }
    g_game.processQuestLine(questId, missions);
}

void ProtocolGame::parseModalDialog(const InputMessagePtr& msg)
{
    const uint32_t id = msg->getU32();
    const std::string title = msg->getString();
    const std::string message = msg->getString();
    // Buttons and choices share this layout: a u8 count, then text and id per entry. The order of
    // the two calls below is the wire order.
    const auto readEntries = [&msg] {
        const uint8_t count = msg->getU8();
        std::vector<std::tuple<uint8_t, std::string>> entries;
        entries.reserve(count);
        for (uint8_t i = 0; i < count; ++i) {
            // The text comes before its id on the wire but after it in the tuple, so it is read in
            // a separate statement first.
            std::string text = msg->getString();
            entries.emplace_back(msg->getU8(), std::move(text));
        }
        return entries;
    };
    const auto buttons = readEntries();
    const auto choices = readEntries();
    uint8_t first = msg->getU8();
    uint8_t second = msg->getU8();
    // From 971 on the two bytes arrive in the opposite order, and the swap gives
    // processModalDialog one fixed order. Bytes 1 and 2 are passed as 1, 2 at version 970 and as
    // 2, 1 at 971.
    if (g_game.getClientVersion() >= 971)
        std::swap(first, second);
    const bool priority = msg->getU8() != 0;
    g_game.processModalDialog(id, title, message, buttons, first, second, choices, priority);
}
