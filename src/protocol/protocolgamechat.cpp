// Chat, channels, texts, dialogs, VIP and quests.
#include "protocol/protocolgame.h"

#include "map/map.h"
#include "protocol/messagemodes.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "world/animatedtext.h"

void ProtocolGame::registerChatHandlers(DispatchTable& t)
{
    t[0xAA] = &ProtocolGame::parseTalk;
    t[0xAB] = &ProtocolGame::parseChannelList;
    t[0xAC] = &ProtocolGame::parseOpenChannel;
    t[0xAD] = &ProtocolGame::parseOpenPrivateChannel;
    t[0xB2] = &ProtocolGame::parseOpenOwnPrivateChannel;
    t[0xB3] = &ProtocolGame::parseCloseChannel;
    t[0xB4] = &ProtocolGame::parseTextMessage;
}

void ProtocolGame::parseTalk(const InputMessagePtr& msg)
{
    const uint32_t statementId = g_game.getFeature(Zel::GameStatementIds) ? msg->getU32() : 0;
    const std::string name = g_game.formatCreatureName(msg->getString());
    if (g_game.getClientVersion() > 1280 && statementId != 0)
        msg->getU8();
    const uint16_t level = g_game.getFeature(Zel::GameSpeakerLevels) ? msg->getU16() : 0;
    const uint8_t byte = msg->getU8();
    const Zel::MessageMode mode = Proto::translateMessageModeFromServer(byte);

    Position position;
    uint16_t channelId = 0;
    switch (static_cast<int>(mode)) {
        case 1: case 2: case 3: case 9: case 11: case 34: case 35: case 43: case 44: case 51: case 56:
            position = getPosition(msg);
            break;
        case 6: case 7: case 8: case 13: channelId = msg->getU16(); break;
        case 4: case 5: case 10: case 12: case 14: case 48: case 49: break;
        case 47: msg->getU32(); break;
        default: throw stdext::exception("ProtocolGame::parseTalk: unknown message mode {}", byte);
    }
    const std::string text = msg->getString();
    g_game.processTalk(name, level, mode, text, channelId, position);
}

void ProtocolGame::parseTextMessage(const InputMessagePtr& msg)
{
    const uint8_t byte = msg->getU8();
    const Zel::MessageMode mode = Proto::translateMessageModeFromServer(byte);
    g_logger.debug("[ProtocolGame::parseTextMessage] code: {}, mode: {}", byte, static_cast<int>(mode));

    const auto floating = [](const Position& position, uint64_t value, uint8_t color) {
        g_map.addAnimatedText(std::make_shared<AnimatedText>(std::to_string(value), color), position);
    };
    std::string text;
    switch (static_cast<int>(mode)) {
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
        case 23: case 26: case 41: case 24: case 27: {
            const Position position = getPosition(msg);
            const bool wide = (mode == 24 || mode == 27) && g_game.getClientVersion() >= 1332;
            const uint64_t value = wide ? msg->getU64() : msg->getU32();
            const uint8_t color = msg->getU8();
            text = msg->getString();
            floating(position, value, color);
            break;
        }
        case 6: case 31: case 32: case 33:
            msg->getU16();
            text = msg->getString();
            break;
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
        const uint16_t id = msg->getU16();
        channels.emplace_back(id, msg->getString());
    }
    g_game.processChannelList(channels);
}

namespace {

// The member and invitee lists of a channel: read and not used.
void skipChannelMembers(const InputMessagePtr& msg)
{
    if (!g_game.getFeature(Zel::GameChannelMemberLists))
        return;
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

void ProtocolGame::parseOpenPrivateChannel(const InputMessagePtr& msg) { g_game.processOpenPrivateChannel(g_game.formatCreatureName(msg->getString())); }

void ProtocolGame::parseOpenOwnPrivateChannel(const InputMessagePtr& msg)
{
    const uint16_t id = msg->getU16();
    const std::string name = msg->getString();
    skipChannelMembers(msg);
    g_game.processOpenOwnPrivateChannel(id, name);
}

void ProtocolGame::parseCloseChannel(const InputMessagePtr& msg) { g_game.processCloseChannel(msg->getU16()); }
