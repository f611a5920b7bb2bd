#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/protocol.h"
#include "world/declarations.h"
#include "world/gameconst.h"
#include "world/position.h"

class LocalPlayer;
class Outfit;
class Tile;
using LocalPlayerPtr = std::shared_ptr<LocalPlayer>;
using TilePtr = std::shared_ptr<Tile>;

class ProtocolGame;
using ProtocolGamePtr = std::shared_ptr<ProtocolGame>;

// One session with a game server: the login, the receive loop that reads every server message
// through a direct opcode table into the map, the creatures, the session and the scripts, and
// one sender per client packet.
//
// Server messages: a handler is a member `void parseX(const InputMessagePtr&)` that reads
// exactly the fields of its message; the table (see `dispatchTable`) is filled by one
// `registerXHandlers` function per group of messages. Client packets: every sender builds one
// fresh message through `sendPacket`.
class ProtocolGame : public Protocol
{
public:
    using Handler = void (ProtocolGame::*)(const InputMessagePtr&);
    using DispatchTable = std::array<Handler, 256>;

    ProtocolGame();
    ~ProtocolGame() override;

    static ProtocolGamePtr create() { return std::make_shared<ProtocolGame>(); }

    void login(std::string_view accountName, std::string_view accountPassword, std::string_view host, uint16_t port,
               std::string_view characterName, std::string_view authenticatorToken, std::string_view sessionKey);

    uint32_t getRecivedPacketsCount() const { return m_recivedPackeds; }
    uint32_t getRecivedPacketsSize() const { return m_recivedPackedsSize; }
    bool isGameInitialized() const { return m_gameInitialized; }
    const LocalPlayerPtr& getLocalPlayer() const { return m_localPlayer; }
    // The player the parsers write into; taken from the session when the connection opens.
    void setLocalPlayer(const LocalPlayerPtr& player) { m_localPlayer = player; }

    // --- session-level packets ------------------------------------------------------------
    void sendLoginPacket(uint32_t challengeTimestamp, uint8_t challengeRandom);
    void sendEnterGame();
    void sendLogout();
    void sendPing();
    void sendPingBack();
    void sendExtendedOpcode(uint8_t opcode, const std::string& buffer);

    // --- movement and player control -------------------------------------------------------
    void sendAutoWalk(const std::vector<Zel::Direction>& path);
    void sendWalkNorth();
    void sendWalkEast();
    void sendWalkSouth();
    void sendWalkWest();
    void sendStop();
    void sendWalkNorthEast();
    void sendWalkSouthEast();
    void sendWalkSouthWest();
    void sendWalkNorthWest();
    void sendTurnNorth();
    void sendTurnEast();
    void sendTurnSouth();
    void sendTurnWest();
    void sendGmTeleport(const Position& position);
    void sendStartOfflineTraining(uint8_t skill);
    void sendTutorialChangeVocation(uint8_t vocation);
    void sendTyping(bool typing);
    void sendRequestBless();
    void sendChangeMapAwareRange(uint8_t xRange, uint8_t yRange);
    void sendCancelAttackAndFollow();
    void sendRequestOutfit();
    void sendMountStatus(bool mounted);
    void sendChangeFightModes(uint8_t fightMode, uint8_t chaseMode, bool safeFight, uint8_t pvpMode);
    void sendAttack(uint32_t creatureId, uint32_t sequence);
    void sendFollow(uint32_t creatureId, uint32_t sequence);
    void sendChangeOutfit(const Outfit& outfit);
    void sendExivaRestrictions(bool a, bool b, bool c, bool d, bool e, bool f, const std::vector<std::string>& list1,
                               const std::vector<std::string>& list2, const std::vector<std::string>& list3,
                               const std::vector<std::string>& list4);

    // --- chat packets ----------------------------------------------------------------------
    void sendTalk(Zel::MessageMode mode, uint16_t channelId, std::string_view receiver, std::string_view message);

    static void addPosition(OutputMessage& message, const Position& position);

    // Sounds the server asks for; the sound system installs the hook (none: silent).
    enum class SoundRequest : uint8_t
    {
        Effect,
        Ambient,
        Music
    };
    using SoundHook = std::function<void(SoundRequest request, uint16_t id, float gain)>;
    static void setSoundHook(SoundHook hook) { s_soundHook = std::move(hook); }
    // A sound effect heard from the player's position: up to 9 squares on the same floor.
    static void playSoundEffectAt(uint16_t soundId, const Position& position);

    // --- shared readers --------------------------------------------------------------------
    Position getPosition(const InputMessagePtr& msg);
    ThingPtr getThing(const InputMessagePtr& msg);
    ThingPtr getMappedThing(const InputMessagePtr& msg);
    CreaturePtr getCreature(const InputMessagePtr& msg, int type = 0);
    ItemPtr getItem(const InputMessagePtr& msg, int id = 0);
    Outfit getOutfit(const InputMessagePtr& msg, bool parseMount = true);
    void setMapDescription(const InputMessagePtr& msg, int x, int y, int z, int width, int height);
    int setFloorDescription(const InputMessagePtr& msg, int x, int y, int z, int width, int height, int offset, int skip);
    int setTileDescription(const InputMessagePtr& msg, const Position& position);

protected:
    void onConnect() override;
    void onRecv(const InputMessagePtr& inputMessage) override;
    void onError(const std::error_code& error) override;
    void onSend() override {}

    // Runs every message of one packet through the table.
    void parseMessage(const InputMessagePtr& msg);

    // The common form of every sender: a fresh message, the opcode, the fields, one send.
    template<typename Fill>
    void sendPacket(uint8_t opcode, Fill&& fill)
    {
        const auto message = OutputMessage::create();
        message->addU8(opcode);
        fill(*message);
        send(message, false);
    }
    void sendOpcode(uint8_t opcode);

private:
    friend struct ProtocolGameTables;
    static const DispatchTable& dispatchTable();
    static void registerSessionHandlers(DispatchTable& table);
    static void registerMapHandlers(DispatchTable& table);
    static void registerCreatureHandlers(DispatchTable& table);
    static void registerChatHandlers(DispatchTable& table);
    static void registerPlayerHandlers(DispatchTable& table);

    void wipeCredentials();
    // Reports a connection that cannot go on to the session and disconnects.
    void failConnection(const std::error_code& error);
    void logParseError(const InputMessagePtr& msg, int opcode, int prevOpcode, const std::string& error);

    // Conditional opcodes, decided per message.
    void parseOpcode0A(const InputMessagePtr& msg);
    void parseOpcode1D(const InputMessagePtr& msg);
    void parseOpcode1E(const InputMessagePtr& msg);
    void parseOpcode84(const InputMessagePtr& msg);
    void parseOpcode85(const InputMessagePtr& msg);
    void parseOpcode86(const InputMessagePtr& msg);
    void parseOpcode87(const InputMessagePtr& msg);
    void parseOpcode8A(const InputMessagePtr& msg);
    void parseOpcodeAF(const InputMessagePtr& msg);
    void parseOpcodeB1(const InputMessagePtr& msg);

    // Session and login.
    void parsePendingGame(const InputMessagePtr& msg);
    void parseGMActions(const InputMessagePtr& msg);
    void parseEnterGame(const InputMessagePtr& msg);
    void parseUpdateNeeded(const InputMessagePtr& msg);
    void parseLoginError(const InputMessagePtr& msg);
    void parseLoginAdvice(const InputMessagePtr& msg);
    void parseLoginWait(const InputMessagePtr& msg);
    void parseLogin(const InputMessagePtr& msg);
    void parseSessionEnd(const InputMessagePtr& msg);
    void parseBugReport(const InputMessagePtr& msg);
    void parsePing(const InputMessagePtr& msg);
    void parsePingBack(const InputMessagePtr& msg);
    void parseLoginChallenge(const InputMessagePtr& msg);
    void parseExtendedOpcode(const InputMessagePtr& msg);
    void parseFeatures(const InputMessagePtr& msg);
    void parseClientCheck(const InputMessagePtr& msg);

    // Map, tiles, effects and missiles.
    void parseChangeMapAwareRange(const InputMessagePtr& msg);
    void parseMapShader(const InputMessagePtr& msg);
    void parseFloorDescription(const InputMessagePtr& msg);
    void parseMapDescription(const InputMessagePtr& msg);
    void parseMapMoveNorth(const InputMessagePtr& msg);
    void parseMapMoveEast(const InputMessagePtr& msg);
    void parseMapMoveSouth(const InputMessagePtr& msg);
    void parseMapMoveWest(const InputMessagePtr& msg);
    void parseUpdateTile(const InputMessagePtr& msg);
    void parseTileAddThing(const InputMessagePtr& msg);
    void parseTileTransformThing(const InputMessagePtr& msg);
    void parseTileRemoveThing(const InputMessagePtr& msg);
    void parseCreatureMove(const InputMessagePtr& msg);
    void parseWorldLight(const InputMessagePtr& msg);
    void parseMagicEffect(const InputMessagePtr& msg);
    void parseRemoveMagicEffect(const InputMessagePtr& msg);
    void parseAnimatedText(const InputMessagePtr& msg);
    void parseAnthem(const InputMessagePtr& msg);
    void parseDistanceMissile(const InputMessagePtr& msg);
    void parseFloorChangeUp(const InputMessagePtr& msg);
    void parseFloorChangeDown(const InputMessagePtr& msg);

    // Creature updates and the outfit window.
    void parseAttachedEffect(const InputMessagePtr& msg);
    void parseDetachEffect(const InputMessagePtr& msg);
    void parseCreatureShader(const InputMessagePtr& msg);
    void parseCreatureTyping(const InputMessagePtr& msg);
    void parseAttachedPaperdoll(const InputMessagePtr& msg);
    void parseDetachPaperdoll(const InputMessagePtr& msg);
    void parseCreatureData(const InputMessagePtr& msg);
    void parseCreatureMark(const InputMessagePtr& msg);
    void parseTrappers(const InputMessagePtr& msg);
    void parseCreatureHealth(const InputMessagePtr& msg);
    void parseCreatureLight(const InputMessagePtr& msg);
    void parseCreatureOutfit(const InputMessagePtr& msg);
    void parseCreatureSpeed(const InputMessagePtr& msg);
    void parseCreatureSkulls(const InputMessagePtr& msg);
    void parseCreatureShields(const InputMessagePtr& msg);
    void parseCreatureUnpass(const InputMessagePtr& msg);
    void parseCreaturesMark(const InputMessagePtr& msg);
    void parsePlayerHelpers(const InputMessagePtr& msg);
    void parseCreatureType(const InputMessagePtr& msg);
    void parseOpenOutfitWindow(const InputMessagePtr& msg);

    // The player's own state.
    void parsePlayerStats(const InputMessagePtr& msg);

    // Chat, channels, texts, dialogs, VIP and quests.
    void parseNpcChatWindow(const InputMessagePtr& msg);
    void parseEditText(const InputMessagePtr& msg);
    void parseEditList(const InputMessagePtr& msg);
    void parseGameNews(const InputMessagePtr& msg);
    void parseTalk(const InputMessagePtr& msg);
    void parseChannelList(const InputMessagePtr& msg);
    void parseOpenChannel(const InputMessagePtr& msg);
    void parseOpenPrivateChannel(const InputMessagePtr& msg);
    void parseRuleViolationChannel(const InputMessagePtr& msg);
    void parseRuleViolationRemove(const InputMessagePtr& msg);
    void parseRuleViolationCancel(const InputMessagePtr& msg);
    void parseRuleViolationLock(const InputMessagePtr& msg);
    void parseOpenOwnPrivateChannel(const InputMessagePtr& msg);
    void parseCloseChannel(const InputMessagePtr& msg);
    void parseTextMessage(const InputMessagePtr& msg);
    void parseVipAdd(const InputMessagePtr& msg);
    void parseVipState(const InputMessagePtr& msg);
    void parseVipLogout(const InputMessagePtr& msg);
    void parseTutorialHint(const InputMessagePtr& msg);
    void parseAutomapFlag(const InputMessagePtr& msg);
    void parseShowDescription(const InputMessagePtr& msg);
    void parseError(const InputMessagePtr& msg);
    void parseQuestLog(const InputMessagePtr& msg);
    void parseQuestLine(const InputMessagePtr& msg);
    void parseChannelEvent(const InputMessagePtr& msg);
    void parseModalDialog(const InputMessagePtr& msg);

    static inline SoundHook s_soundHook;

    bool m_enableSendExtendedOpcode{ false };
    bool m_gameInitialized{ false };
    bool m_mapKnown{ false };
    bool m_firstRecv{ true };
    bool m_challengeAnswered{ false };
    uint32_t m_recivedPackeds{ 0 };
    uint32_t m_recivedPackedsSize{ 0 };
    std::string m_accountName;
    std::string m_accountPassword;
    std::string m_authenticatorToken;
    std::string m_sessionKey;
    std::string m_characterName;
    LocalPlayerPtr m_localPlayer;
};
