// Client packets of the session, movement and player control.
#include "protocol/protocolgame.h"

#include "protocol/messagemodes.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "world/outfit.h"

// Builds client packets for walking, turning, combat settings, outfits and chat. A send method
// either passes a bare opcode to sendOpcode, or gives sendPacket an opcode and a lambda that
// appends the fields. The order and width of those appends are the wire layout, so moving one
// shifts the fields after it. Feature flags and the client version held by g_game decide which
// optional fields, and in some cases whole packets, go out. The lambdas capture arguments by
// reference, so they must run before the send method returns.
void ProtocolGame::addPosition(OutputMessage& message, const Position& position)
{
    // Both coordinates are narrowed to 16 bits and z takes one byte, so a position fills five
    // bytes.
    message.addU16(static_cast<uint16_t>(position.x));
    message.addU16(static_cast<uint16_t>(position.y));
    message.addU8(position.z);
}

void ProtocolGame::sendAutoWalk(const std::vector<Zel::Direction>& path)
{
    // Wire codes by direction value; anything else is 0.
    static constexpr std::array<uint8_t, 8> Codes{ 3, 1, 7, 5, 2, 8, 6, 4 };
    // The step count goes first, then one code per step in path order. Directions 0, 1 and 4
    // produce the bytes 3, 3, 1, 2: the count, then Codes[0], Codes[1] and Codes[4].
    sendPacket(0x64, [&](OutputMessage& msg) {
        msg.addU8(static_cast<uint8_t>(path.size()));
        for (const Zel::Direction direction : path)
            msg.addU8(direction < Codes.size() ? Codes[direction] : 0);
    });
}

void ProtocolGame::sendWalkNorth() { sendOpcode(0x65); }
void ProtocolGame::sendWalkEast() { sendOpcode(0x66); }
void ProtocolGame::sendWalkSouth() { sendOpcode(0x67); }
void ProtocolGame::sendWalkWest() { sendOpcode(0x68); }
void ProtocolGame::sendStop() { sendOpcode(0x69); }
void ProtocolGame::sendWalkNorthEast() { sendOpcode(0x6A); }
void ProtocolGame::sendWalkSouthEast() { sendOpcode(0x6B); }
void ProtocolGame::sendWalkSouthWest() { sendOpcode(0x6C); }
void ProtocolGame::sendWalkNorthWest() { sendOpcode(0x6D); }
// Turn opcodes start at 0x6F because 0x6E, right after the last walk opcode, belongs to
// sendTutorialChangeVocation.
void ProtocolGame::sendTurnNorth() { sendOpcode(0x6F); }
void ProtocolGame::sendTurnEast() { sendOpcode(0x70); }
void ProtocolGame::sendTurnSouth() { sendOpcode(0x71); }
void ProtocolGame::sendTurnWest() { sendOpcode(0x72); }

void ProtocolGame::sendGmTeleport(const Position& position)
{
    sendPacket(0x73, [&](OutputMessage& msg) { addPosition(msg, position); });
}

void ProtocolGame::sendStartOfflineTraining(uint8_t skill)
{
    // Only skills 0 to 6 are sent; a higher value is dropped without a log entry.
    if (skill > 6)
        return;
    sendPacket(0x74, [&](OutputMessage& msg) { msg.addU8(skill); });
}

void ProtocolGame::sendTutorialChangeVocation(uint8_t vocation)
{
    sendPacket(0x6E, [&](OutputMessage& msg) { msg.addU8(vocation); });
}

void ProtocolGame::sendTyping(bool typing)
{
    sendPacket(0x38, [&](OutputMessage& msg) { msg.addU8(typing ? 1 : 0); });
}

void ProtocolGame::sendRequestBless() { sendOpcode(0xCF); }

void ProtocolGame::sendChangeMapAwareRange(uint8_t xRange, uint8_t yRange)
{
    if (!g_game.getFeature(Zel::GameAwareRangePacket))
        return;
    sendPacket(0x33, [&](OutputMessage& msg) {
        msg.addU8(xRange);
        msg.addU8(yRange);
    });
}

void ProtocolGame::sendCancelAttackAndFollow() { sendOpcode(0xBE); }
void ProtocolGame::sendRequestOutfit() { sendOpcode(0xD2); }

void ProtocolGame::sendMountStatus(bool mounted)
{
    // Unlike sendChangeMapAwareRange, which returns silently when its feature is off, this logs an
    // error.
    if (!g_game.getFeature(Zel::GameMounts)) {
        g_logger.error("ProtocolGame::sendMountStatus does not support the current protocol.");
        return;
    }
    sendPacket(0xD4, [&](OutputMessage& msg) { msg.addU8(mounted ? 1 : 0); });
}

void ProtocolGame::sendChangeFightModes(uint8_t fightMode, uint8_t chaseMode, bool safeFight, uint8_t pvpMode)
{
    sendPacket(0xA0, [&](OutputMessage& msg) {
        // This layout leaves out fightMode and writes pvpMode without checking GamePvpModeField.
        // With fight 2, chase 1, safe true and pvp 0 it yields 1, 1, 0; the other layout yields 2,
        // 1, 1, plus 0 if that feature is on. The return leaves only the lambda.
        if (g_game.getFeature(Zel::GameNoFightModeField)) {
            msg.addU8(chaseMode);
            msg.addU8(safeFight ? 1 : 0);
            msg.addU8(pvpMode);
            return;
        }
        msg.addU8(fightMode);
        msg.addU8(chaseMode);
        msg.addU8(safeFight ? 1 : 0);
        if (g_game.getFeature(Zel::GamePvpModeField))
            msg.addU8(pvpMode);
    });
}

void ProtocolGame::sendAttack(uint32_t creatureId, uint32_t sequence)
{
    sendPacket(0xA1, [&](OutputMessage& msg) {
        msg.addU32(creatureId);
        // The sequence adds four bytes after the id, under the same flag that sendFollow checks.
        if (g_game.getFeature(Zel::GameAttackSequence))
            msg.addU32(sequence);
    });
}

void ProtocolGame::sendFollow(uint32_t creatureId, uint32_t sequence)
{
    sendPacket(0xA2, [&](OutputMessage& msg) {
        msg.addU32(creatureId);
        if (g_game.getFeature(Zel::GameAttackSequence))
            msg.addU32(sequence);
    });
}

void ProtocolGame::sendChangeOutfit(const Outfit& outfit)
{
    sendPacket(0xD3, [&](OutputMessage& msg) {
        const uint16_t version = g_game.getClientVersion();
        if (version >= 1281)
            msg.addU8(0);
        // Without the feature the id must fit in one byte, as the cast keeps only the low eight
        // bits.
        if (g_game.getFeature(Zel::GameLookTypeU16))
            msg.addU16(outfit.getId());
        else
            msg.addU8(static_cast<uint8_t>(outfit.getId()));
        msg.addU8(outfit.getHead());
        msg.addU8(outfit.getBody());
        msg.addU8(outfit.getLegs());
        msg.addU8(outfit.getFeet());
        if (g_game.getFeature(Zel::GameOutfitAddons))
            msg.addU8(outfit.getAddons());
        if (g_game.getFeature(Zel::GameMounts)) {
            msg.addU16(outfit.getMount());
            if (version >= 1281)
                msg.addPaddingBytes(4);
        }
        // This byte depends on the version alone, so it is written even when GameMounts is off and
        // the mount id above was skipped.
        if (version >= 1334)
            msg.addU8(outfit.getMount() != 0 ? 1 : 0);
        if (g_game.getFeature(Zel::GameFamiliars))
            msg.addU16(outfit.getFamiliar());
        if (version >= 1281)
            msg.addU8(0);
        if (g_game.getFeature(Zel::GameOutfitExtensions)) {
            msg.addU16(outfit.getWings());
            msg.addU16(outfit.getAuras());
            msg.addU16(outfit.getEffects());
            msg.addString(outfit.getShader());
        }
    });
}

void ProtocolGame::sendExivaRestrictions(bool a, bool b, bool c, bool d, bool e, bool f, const std::vector<std::string>& list1,
                                         const std::vector<std::string>& list2, const std::vector<std::string>& list3,
                                         const std::vector<std::string>& list4)
{
    if (!g_game.canExivaOptions())
        return;
    sendPacket(0xCA, [&](OutputMessage& msg) {
        for (const bool flag : { a, b, c, d, e, f })
            msg.addU8(flag ? 1 : 0);
        // Iterating over pointers avoids copying the four vectors. An empty list still writes its
        // 16-bit zero count, which keeps the later lists in place.
        for (const auto* list : { &list1, &list2, &list3, &list4 }) {
            msg.addU16(static_cast<uint16_t>(list->size()));
            for (const auto& name : *list)
                msg.addString(name);
        }
    });
}

void ProtocolGame::sendTalk(Zel::MessageMode mode, uint16_t channelId, std::string_view receiver, std::string_view message)
{
    if (message.empty())
        return;
    // The longest text sent is 255 bytes, counted in bytes rather than characters.
    if (message.size() >= 256) {
        g_logger.traceError("message too large");
        return;
    }
    sendPacket(0x96, [&](OutputMessage& msg) {
        msg.addU8(Proto::translateMessageModeToServer(mode));
        // The cases test the caller's mode value, not the translated byte written above. Mode 7
        // puts the channel id before the text, mode 5 puts the receiver there, and a mode not
        // listed goes straight to the text, ignoring both arguments. Renumbering MessageMode means
        // updating these cases.
        switch (static_cast<int>(mode)) {
            case 6:
            case 7:
            case 8:
            case 13: msg.addU16(channelId); break;
            case 5:
            case 15:
            case 48: msg.addString(receiver); break;
            default: break;
        }
        msg.addString(message);
    });
}
