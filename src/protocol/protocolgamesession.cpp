// Session-level and login-phase server messages, and the conditional opcodes.
#include "protocol/protocolgame.h"

#include "runtime/exception.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "world/creature.h"

// Fills the dispatch table with the login and session handlers and reads the messages behind them.
// Handlers take their fields in wire order, then pass the result to g_game, the local player or
// the Lua scripts. The client version and the feature flags decide which optional fields are
// present, so a wrong condition shifts the reads that follow it. The members m_gameInitialized,
// m_loginSent and m_enableSendExtendedOpcode carry state from one message to later ones.
void ProtocolGame::registerSessionHandlers(DispatchTable& t)
{
    t[0x0A] = &ProtocolGame::parseOpcode0A;
    t[0x0B] = &ProtocolGame::parseGMActions;
    t[0x0F] = &ProtocolGame::parseEnterGame;
    t[0x11] = &ProtocolGame::parseUpdateNeeded;
    t[0x14] = &ProtocolGame::parseLoginError;
    t[0x15] = &ProtocolGame::parseLoginAdvice;
    t[0x16] = &ProtocolGame::parseLoginWait;
    t[0x17] = &ProtocolGame::parseLogin;
    t[0x18] = &ProtocolGame::parseSessionEnd;
    t[0x1A] = &ProtocolGame::parseBugReport;
    t[0x1D] = &ProtocolGame::parseOpcode1D;
    t[0x1E] = &ProtocolGame::parseOpcode1E;
    t[0x1F] = &ProtocolGame::parseLoginChallenge;
    t[0x32] = &ProtocolGame::parseExtendedOpcode;
    t[0x43] = &ProtocolGame::parseFeatures;
    t[0x63] = &ProtocolGame::parseClientCheck;
}

// The opcode has two layouts: with GameExplicitGameEntry it has no fields to read and only marks
// the game as pending, without it the full login message follows.
void ProtocolGame::parseOpcode0A(const InputMessagePtr& msg)
{
    if (g_game.getFeature(Zel::GameExplicitGameEntry))
        parsePendingGame(msg);
    else
        parseLogin(msg);
}

// Opcodes 0x1D and 0x1E swap roles with GameClientPing: when it is on, 0x1D is the ping and 0x1E
// the answer, otherwise the reverse. Change this together with parseOpcode1E, or both opcodes end
// up in the same handler.
void ProtocolGame::parseOpcode1D(const InputMessagePtr& msg)
{
    if (g_game.getFeature(Zel::GameClientPing))
        parsePing(msg);
    else
        parsePingBack(msg);
}

void ProtocolGame::parseOpcode1E(const InputMessagePtr& msg)
{
    if (g_game.getFeature(Zel::GameClientPing))
        parsePingBack(msg);
    else
        parsePing(msg);
}

void ProtocolGame::parsePendingGame(const InputMessagePtr&) { g_game.processPendingGame(); }

void ProtocolGame::parseGMActions(const InputMessagePtr& msg)
{
    const uint16_t version = g_game.getClientVersion();
    // From 1200 on the message holds one string instead of the action bytes; it is read and
    // dropped, and processGMActions is not called.
    if (version >= 1200) {
        msg->getString();
        return;
    }
    // The message has no count of its own, so the version gives it: 839 reads 32 bytes, 840 reads
    // 23, and 850 up to 1199 reads 20.
    const int count = version <= 839 ? 32 : version <= 849 ? 23 : 20;
    std::vector<uint8_t> actions;
    actions.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        actions.push_back(msg->getU8());
    g_game.processGMActions(actions);
}

void ProtocolGame::parseEnterGame(const InputMessagePtr&)
{
    g_game.processEnterGame();
    // The message may come again while the flag is set; processEnterGame then runs each time, but
    // processGameStart does not. The flag is set before the call, so a nested entry would not
    // start the game twice.
    if (!m_gameInitialized) {
        m_gameInitialized = true;
        g_game.processGameStart();
    }
}

void ProtocolGame::parseUpdateNeeded(const InputMessagePtr& msg) { g_game.processUpdateNeeded(msg->getString()); }

void ProtocolGame::parseLoginError(const InputMessagePtr& msg)
{
    const std::string error = msg->getString();
    // The trailing byte is optional even from 1523 on, hence the check for unread data before
    // taking it.
    if (g_game.getClientVersion() >= 1523 && msg->getUnreadSize() > 0)
        msg->getU8();
    g_game.processLoginError(error);
}

void ProtocolGame::parseLoginAdvice(const InputMessagePtr& msg) { g_game.processLoginAdvice(msg->getString()); }

void ProtocolGame::parseLoginWait(const InputMessagePtr& msg)
{
    const std::string message = msg->getString();
    const uint8_t time = msg->getU8();
    g_game.processLoginWait(message, time);
}

void ProtocolGame::parseLogin(const InputMessagePtr& msg)
{
    const uint32_t playerId = msg->getU32();
    const uint16_t serverBeat = msg->getU16();
    if (g_game.getFeature(Zel::GameSpeedFormula)) {
        Creature::speedA = msg->getDouble();
        Creature::speedB = msg->getDouble();
        Creature::speedC = msg->getDouble();
    }
    bool canReportBugs = false;
    if (!g_game.getFeature(Zel::GameNoBugReportFlag))
        canReportBugs = msg->getU8() != 0;
    const uint16_t version = g_game.getClientVersion();
    // Versions 1054 to 1057 carry one extra byte here and 1058 onwards carry two. The values are
    // dropped, but they must be consumed for the later fields to line up.
    if (version >= 1054)
        msg->getU8();
    if (version >= 1058)
        msg->getU8();
    if (g_game.getFeature(Zel::GameStoreInitOnLogin)) {
        const std::string url = msg->getString();
        const uint16_t packageSize = msg->getU16();
        g_lua.callGlobalField("g_game", "onStoreInit", url, packageSize);
    }
    if (version >= 1281) {
        g_game.setExivaOptions(msg->getU8() != 0);
        if (g_game.getFeature(Zel::GameExtraCoinBalance))
            msg->getU8();
    }

    // The id, beat and bug-report right are stored before processLogin, so whatever it sets off
    // already finds the new session's values.
    if (m_localPlayer)
        m_localPlayer->setId(playerId);
    g_game.setServerBeat(serverBeat);
    g_game.setCanReportBugs(canReportBugs);
    g_game.processLogin();
}

void ProtocolGame::parseSessionEnd(const InputMessagePtr& msg) { g_game.processSessionEnd(msg->getU8()); }

void ProtocolGame::parseBugReport(const InputMessagePtr& msg) { g_game.setCanReportBugs(msg->getU8() != 0); }

void ProtocolGame::parsePing(const InputMessagePtr&) { g_game.processPing(); }

void ProtocolGame::parsePingBack(const InputMessagePtr&) { g_game.processPingBack(); }

void ProtocolGame::parseLoginChallenge(const InputMessagePtr& msg)
{
    // The fields are consumed before the m_loginSent check, so an ignored challenge still leaves
    // the message at its end.
    const uint32_t timestamp = msg->getU32();
    const uint8_t random = msg->getU8();
    if (g_game.getClientVersion() >= 1405)
        msg->skipBytes(1);
    // A challenge after the login (answered or sent without one) would compose a second login
    // without credentials and replace the session's key.
    if (m_loginSent) {
        g_logger.warning("Ignoring a login challenge from the server: the login was already sent");
        return;
    }
    // A failure to build or send the login is logged and turned into a protocol_error on the
    // connection, rather than leaving this handler as an stdext::exception.
    try {
        sendLoginPacket(timestamp, random);
    } catch (const stdext::exception& e) {
        g_logger.error("Unable to send the login message: {}", e.what());
        failConnection(std::make_error_code(std::errc::protocol_error));
    }
}

void ProtocolGame::parseExtendedOpcode(const InputMessagePtr& msg)
{
    const uint8_t opcode = msg->getU8();
    const std::string buffer = msg->getString();
    // Opcode 0 turns on sending of extended opcodes and 2 counts as a ping answer; both ignore the
    // buffer. Other values go to the scripts with it.
    if (opcode == 0)
        m_enableSendExtendedOpcode = true;
    else if (opcode == 2)
        g_game.processPingBack();
    else
        callLuaField("onExtendedOpcode", opcode, buffer);
}

void ProtocolGame::parseFeatures(const InputMessagePtr& msg)
{
    // A 16-bit count precedes pairs of feature number and on/off byte; any non-zero second byte
    // means enabled.
    const uint16_t count = msg->getU16();
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t feature = msg->getU8();
        const bool enabled = msg->getU8() != 0;
        g_game.setServerFeature(feature, enabled);
    }
}

void ProtocolGame::parseClientCheck(const InputMessagePtr& msg)
{
    const uint32_t count = msg->getU32();
    for (uint32_t i = 0; i < count; ++i)
        msg->getU8();
}
