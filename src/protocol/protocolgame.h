/*
 * Declares one game-server session as a connection class whose incoming and outgoing messages take
 * separate paths. A received packet goes from onRecv to parseMessage, where each opcode byte,
 * unless a script takes the message, picks a member function from a 256-slot table shared by all
 * sessions; that function reads on in the same message. Outgoing messages are written by a
 * callback that sendPacket runs on a new message before sending it, while the login is composed
 * apart. The credentials must be stored by login before the connection opens, and an instance
 * needs a shared_ptr owner, because the error paths ask for a reference to themselves.
 */
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/protocol.h"
#include "runtime/repeatederror.h"
#include "session/actionkinds.h"
#include "world/declarations.h"
#include "world/gameconst.h"
#include "world/position.h"

class LocalPlayer;
// The types declared here are incomplete in this header, although some functions return them by
// value, such as getOutfit and readMarketOffer. A declaration may do that, but a file that defines
// or calls such a function must include the full type first.
class Outfit;
class Tile;
struct MarketOffer;
struct CyclopediaCharacterInspection;
struct PreyMonster;
struct Imbuement;
using LocalPlayerPtr = std::shared_ptr<LocalPlayer>;
using TilePtr = std::shared_ptr<Tile>;

// Declared ahead of the class so that the alias below exists when create() names it inside the
// class.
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
    // Wipes the credentials of a session that ends before its login was composed. After a composed
    // login the strings are already empty and the second pass changes nothing.
    ~ProtocolGame() override;

    // Sessions are made with make_shared because onError and failConnection call
    // shared_from_this(), which throws std::bad_weak_ptr for an object that no shared_ptr owns.
    static ProtocolGamePtr create() { return std::make_shared<ProtocolGame>(); }

    // Copies the arguments into the session before connecting, so the views need to stay valid
    // only during this call. The login message is composed later from the copies, once the
    // connection is open.
    void login(std::string_view accountName, std::string_view accountPassword, std::string_view host, uint16_t port,
               std::string_view characterName, std::string_view authenticatorToken, std::string_view sessionKey);

    // Counts packets, not server messages: a packet carrying three messages adds one. A first
    // packet that is refused for its size is counted too.
    uint32_t getRecivedPacketsCount() const { return m_recivedPackeds; }
    // Sum of the message sizes of those packets. The 32-bit total wraps after 4 GiB, so a rate
    // should be taken as the unsigned difference of two readings, which stays right across one
    // wrap.
    uint32_t getRecivedPacketsSize() const { return m_recivedPackedsSize; }
    // With GameExplicitGameEntry off, this turns true just before processGameStart runs, so code
    // called from there already sees an initialized game.
    bool isGameInitialized() const { return m_gameInitialized; }
    // Returns a reference to the member, which onConnect and setLocalPlayer replace. Copy the
    // pointer to keep hold of the same player across either call; it is null until one of them has
    // supplied a player.
    const LocalPlayerPtr& getLocalPlayer() const { return m_localPlayer; }
    // The player the parsers write into; taken from the session when the connection opens.
    void setLocalPlayer(const LocalPlayerPtr& player) { m_localPlayer = player; }

    // --- session-level packets ------------------------------------------------------------
    void sendLoginPacket(uint32_t challengeTimestamp, uint8_t challengeRandom);
    void sendEnterGame();
    // Writes out the collapsed parse errors before the logout opcode, so the log has them before
    // the server can answer by closing the connection.
    void sendLogout();
    // Sends extended opcode 2 with an empty buffer when GameExtendedOpcodePing is on, otherwise
    // the single byte 0x1D. The first form depends on m_enableSendExtendedOpcode: while that is
    // false, the call logs an error and no ping leaves.
    void sendPing();
    void sendPingBack();
    // Wraps the given opcode and buffer in a message with opcode 0x32. There is no return value,
    // so a refusal shows only in the log and the caller goes on as if the message had been sent.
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
    // Bytes and bools convert into each other silently, so a wrong argument order compiles. The
    // order is fight mode, chase mode, safe fight, pvp mode.
    void sendChangeFightModes(uint8_t fightMode, uint8_t chaseMode, bool safeFight, uint8_t pvpMode);
    // Id and sequence have the same type here and in sendFollow, so the compiler accepts them
    // swapped; the creature id comes first in both.
    void sendAttack(uint32_t creatureId, uint32_t sequence);
    void sendFollow(uint32_t creatureId, uint32_t sequence);
    void sendChangeOutfit(const Outfit& outfit);
    // Six bools and four lists of one type follow each other, and position alone tells them apart.
    // When one is added or moved, the definition and every caller have to change together.
    void sendExivaRestrictions(bool a, bool b, bool c, bool d, bool e, bool f, const std::vector<std::string>& list1,
                               const std::vector<std::string>& list2, const std::vector<std::string>& list3,
                               const std::vector<std::string>& list4);

    // --- chat packets ----------------------------------------------------------------------
    void sendTalk(Zel::MessageMode mode, uint16_t channelId, std::string_view receiver, std::string_view message);

    // --- item, container, inspection, stash and quick-loot packets -------------------------
    void sendEquipItemWithTier(uint16_t itemId, uint8_t tier);
    void sendEquipItemWithCountOrSubType(uint16_t itemId, uint16_t countOrSubType);
    // The stack position has 8 bits, and a larger value is cut without an error: 256 arrives as 0.
    // A caller with an index of a wider type has to check the range first.
    void sendMove(const Position& fromPos, uint16_t thingId, uint8_t stackpos, const Position& toPos, uint16_t count);
    void sendUseItem(const Position& position, uint16_t itemId, uint8_t stackpos, uint8_t index);
    void sendUseItemWith(const Position& fromPos, uint16_t itemId, uint8_t fromStackPos, const Position& toPos,
                         uint16_t toThingId, uint8_t toStackPos);
    // Names its target by creature id, where sendUseItemWith takes a position, a thing id and a
    // stack position for it.
    void sendUseOnCreature(const Position& pos, uint16_t thingId, uint8_t stackpos, uint32_t creatureId);
    void sendRotateItem(const Position& pos, uint16_t thingId, uint8_t stackpos);
    void sendOnWrapItem(const Position& pos, uint16_t thingId, uint8_t stackpos);
    void sendCloseContainer(uint8_t containerId);
    void sendUpContainer(uint8_t containerId);
    void sendEditText(uint32_t id, std::string_view text);
    void sendEditList(uint32_t id, uint8_t doorId, std::string_view text);
    void sendLook(const Position& position, uint16_t thingId, uint8_t stackpos);
    void sendLookCreature(uint32_t creatureId);
    void sendQuickLoot(uint8_t variant, const Position& pos, uint16_t itemId, uint8_t stackpos);
    void openContainerQuickLoot(uint8_t action, uint8_t category, const Position& pos, uint16_t itemId, uint8_t stackpos,
                                bool useMainAsFallback);
    // The length is an argument of its own, and nothing in the signature ties it to the vector, so
    // the caller has to keep both in step. A list of 65536 entries has no matching value, as its
    // length cut to 16 bits is 0.
    void requestQuickLootBlackWhiteList(uint8_t filter, uint16_t size, const std::vector<uint16_t>& listedItems);
    void sendRefreshContainer(uint8_t containerId);
    void sendBrowseField(const Position& position);
    void sendSeekInContainer(uint8_t containerId, uint16_t index);
    void sendInspectionNormalObject(const Position& position);
    void sendInspectionObject(Zel::InspectObjectTypes inspectionType, uint16_t itemId, uint8_t itemCount);
    void sendInspectCharacter(uint32_t creatureId, uint8_t value);
    void sendRequestItemInfo(uint16_t itemId, uint8_t subType, uint8_t index);
    // The count comes before the stack position here and in sendStashWithdraw, while sendMove
    // takes the stack position earlier and the count last.
    void sendStashStow(const Position& position, uint16_t itemId, uint32_t count, uint8_t stackpos, uint8_t action);
    void sendStashWithdraw(uint16_t itemId, uint32_t count, uint8_t stackpos);

    // --- trade, market, store and coin packets ---------------------------------------------
    void sendInspectNpcTrade(uint16_t itemId, uint16_t countOrSubType);
    // The two flags are neighbours of one type: capacity first, backpack second. sendSellItem has
    // a single flag in that place, and it concerns equipped items.
    void sendBuyItem(uint16_t itemId, uint8_t subType, uint16_t amount, bool ignoreCapacity, bool buyWithBackpack);
    void sendSellItem(uint16_t itemId, uint8_t subType, uint16_t amount, bool ignoreEquipped);
    void sendCloseNpcTrade();
    void sendRequestTrade(const Position& pos, uint16_t thingId, uint8_t stackpos, uint32_t creatureId);
    void sendInspectTrade(bool counterOffer, uint8_t index);
    void sendAcceptTrade();
    void sendRejectTrade();
    void sendTransferCoins(std::string_view recipient, uint16_t amount);
    void sendMarketLeave();
    void sendMarketBrowse(uint8_t browseKind, uint16_t itemId, uint8_t tier);
    // The amount has 16 bits and the price 64, so one offer can name at most 65535 pieces. The
    // last argument is a byte rather than a bool; a bool passed for it arrives as 0 or 1.
    void sendMarketCreateOffer(uint8_t type, uint16_t itemId, uint8_t itemTier, uint16_t amount, uint64_t price,
                               uint8_t anonymous);
    // Takes the same pair of keys as sendMarketAcceptOffer, of 32 and 16 bits. Swapping them
    // compiles but cuts the wide key to its low 16 bits: 70000 would arrive as 4464.
    void sendMarketCancelOffer(uint32_t key1, uint16_t key2);
    void sendMarketAcceptOffer(uint32_t key1, uint16_t key2, uint16_t amount);
    void sendOpenStore(uint8_t serviceType, std::string_view category);
    void sendRequestStoreHome();
    void sendRequestStorePremiumBoost();
    // The sort order precedes the service type here, in sendRequestStoreOfferById and in
    // sendRequestStoreSearch. Both are bytes, so only their order distinguishes them.
    void sendRequestStoreOffers(std::string_view categoryName, std::string_view subCategory, uint8_t sortOrder,
                                uint8_t serviceType);
    void sendRequestUsefulThings(uint8_t offerId);
    void sendRequestStoreOfferById(uint32_t offerId, uint8_t sortOrder, uint8_t serviceType);
    void sendRequestStoreSearch(std::string_view searchText, uint8_t sortOrder, uint8_t serviceType);
    void sendBuyStoreOffer(uint32_t offerId, uint8_t productType, std::string_view name, uint8_t sexId,
                           std::string_view location);
    // The page size has 8 bits here but 32 in sendRequestTransactionHistory: 300 entries would
    // become 44 in this call and stay 300 in the other.
    void sendOpenTransactionHistory(uint8_t entriesPerPage);
    void sendRequestTransactionHistory(uint32_t page, uint32_t entriesPerPage);

    // --- chat, channel, party, VIP, report, dialog and quest packets ----------------------
    void sendRequestChannels();
    void sendJoinChannel(uint16_t channelId);
    void sendLeaveChannel(uint16_t channelId);
    void sendOpenPrivateChannel(std::string_view receiver);
    void sendOpenRuleViolation(std::string_view reporter);
    void sendCloseRuleViolation(std::string_view reporter);
    void sendCancelRuleViolation();
    void sendCloseNpcChannel();
    void sendInviteToParty(uint32_t creatureId);
    void sendJoinParty(uint32_t creatureId);
    void sendRevokeInvitation(uint32_t creatureId);
    void sendPassLeadership(uint32_t creatureId);
    void sendLeaveParty();
    void sendShareExperience(bool active);
    // A vector of tuples keeps the caller's order and lets an id occur twice, unlike the map that
    // sendGetRewardDaily takes. The first element has 16 bits, the second 64.
    void sendPartyAnalyzerAction(uint8_t action, const std::vector<std::tuple<uint16_t, uint64_t>>& items);
    void sendOpenOwnChannel();
    void sendInviteToOwnChannel(std::string_view name);
    void sendExcludeFromOwnChannel(std::string_view name);
    void sendAddVip(std::string_view name);
    void sendRemoveVip(uint32_t playerId);
    void sendEditVip(uint32_t playerId, std::string_view description, uint32_t iconId, bool notifyLogin,
                     const std::vector<uint8_t>& groupIds);
    void sendEditVipGroups(Zel::GroupsEditInfoType_t action, uint8_t groupId, std::string_view groupName);
    void sendBugReport(std::string_view comment);
    // Reason and action are adjacent bytes, as in sendNewNewRuleViolation, but this function
    // starts with the target while the other takes the character name after the two bytes.
    void sendRuleViolation(std::string_view target, uint8_t reason, uint8_t action, std::string_view comment,
                           std::string_view statement, uint16_t statementId, bool ipBanishment);
    void sendDebugReport(std::string_view a, std::string_view b, std::string_view c, std::string_view d);
    void sendRequestQuestLog();
    void sendRequestQuestLine(uint16_t questId);
    void sendNewNewRuleViolation(uint8_t reason, uint8_t action, std::string_view characterName, std::string_view comment,
                                 std::string_view translation);
    void sendAnswerModalDialog(uint32_t dialog, uint8_t button, uint8_t choice);
    void sendRequestTrackerQuestLog(const std::vector<uint16_t>& missionIds, bool flag1, bool flag2, uint8_t value);

    // --- cyclopedia, bestiary, bosstiary and highscore packets ----------------------------
    void sendRequestBestiary();
    void sendRequestBestiaryOverview(std::string_view catName, bool search, const std::vector<uint16_t>& raceIds);
    void sendRequestBestiarySearch(uint16_t raceId);
    void sendBuyCharmRune(uint8_t runeId, uint8_t action, uint16_t raceId);
    void sendCyclopediaRequestCharacterInfo(uint32_t playerId, Zel::CyclopediaCharacterInfoType_t characterInfoType,
                                            uint16_t entriesPerPage, uint16_t page);
    void sendStatusTrackerBestiary(uint16_t raceId, bool status);
    void sendCyclopediaHouseAuction(Zel::CyclopediaHouseAuctionType_t type, uint32_t houseId, uint32_t timestamp,
                                    uint64_t bidValue, std::string_view name);
    void sendRequestBosstiaryInfo();
    void sendRequestBossSlootInfo();
    // The race id has 32 bits here and 16 in the bestiary senders above, so an id over 65535
    // passes through this call whole but would be cut in those.
    void sendRequestBossSlotAction(uint8_t action, uint32_t raceId);
    void sendHighscoreInfo(uint8_t action, uint8_t category, uint32_t vocation, std::string_view world, uint8_t worldType,
                           uint8_t battlEye, uint16_t page, uint8_t totalPages);

    // --- prey, forge, imbuement, reward, task board, wheel and proficiency packets --------
    void sendPreyAction(uint8_t slot, uint8_t actionType, uint16_t index);
    void sendPreyRequest();
    void sendOpenPortableForge();
    // One tier is given for the two items and stands between their ids. The two flags at the end
    // have one type: improveChance, then tierLoss.
    void sendForgeRequest(Zel::ForgeAction_t actionType, bool convergence, uint16_t firstItem, uint8_t tier,
                          uint16_t secondItem, bool improveChance, bool tierLoss);
    void sendForgeBrowseHistoryRequest(uint16_t page);
    void sendApplyImbuement(uint8_t slot, uint32_t imbuementId, bool protection);
    void sendClearImbuement(uint8_t slot);
    void sendCloseImbuingWindow();
    void sendImbuementWindowAction(uint8_t type, uint16_t itemId, const Position& pos, uint8_t stackpos);
    void sendImbuementDurations(bool isOpen);
    void sendOpenRewardWall();
    void sendOpenRewardHistory();
    // The map holds each id once and yields them in ascending order, whatever the order of
    // insertion. Its values are bytes, so a count of 256 stored in it becomes 0.
    void sendGetRewardDaily(uint8_t bonusShrine, const std::map<uint16_t, uint8_t>& items);
    void sendTaskBoardAction(uint8_t action, uint16_t a, uint16_t b);
    void sendSoulSealsAction(uint16_t value);
    void sendOpenWheel(uint32_t playerId);
    // The four gems share one type and are told apart by position alone: green, red, acqua,
    // purple.
    void sendApplyWheelPoints(const std::vector<uint16_t>& points, uint16_t greenGem, uint16_t redGem, uint16_t acquaGem,
                              uint16_t purpleGem);
    void sendWheelGemAction(uint8_t action, uint16_t param, uint8_t pos);
    void sendWeaponProficiencyAction(uint8_t action, uint16_t value);
    // The two byte lists have the same type and separate lengths. The signature neither stops a
    // caller from swapping them nor makes them equally long, so both are up to the caller.
    void sendWeaponProficiencyApply(uint16_t itemId, const std::vector<uint8_t>& perkLevels,
                                    const std::vector<uint8_t>& perkPositions);

    // Static, so a callback given to sendPacket can write a position into its message without
    // capturing the session.
    static void addPosition(OutputMessage& message, const Position& position);

    // Sounds the server asks for; the sound system installs the hook (none: silent).
    enum class SoundRequest : uint8_t
    {
        Effect,
        Ambient,
        Music
    };
    using SoundHook = std::function<void(SoundRequest request, uint16_t id, float gain)>;
    // One hook serves all sessions and outlives each of them. Calling an empty std::function
    // throws std::bad_function_call, so a use of the hook has to test it first. The assignment
    // takes no lock, so it must not overlap with a call of the hook on another thread.
    static void setSoundHook(SoundHook hook) { s_soundHook = std::move(hook); }
    // A sound effect heard from the player's position: up to 9 squares on the same floor.
    static void playSoundEffectAt(uint16_t soundId, const Position& position);

    // --- shared readers --------------------------------------------------------------------
    Position getPosition(const InputMessagePtr& msg);
    // The readers in this group take their fields from the current read position of the message,
    // so a handler has to call them in the order in which the fields lie there.
    ThingPtr getThing(const InputMessagePtr& msg);
    ThingPtr getMappedThing(const InputMessagePtr& msg);
    CreaturePtr getCreature(const InputMessagePtr& msg, int type = 0);
    ItemPtr getItem(const InputMessagePtr& msg, int id = 0);
    Outfit getOutfit(const InputMessagePtr& msg, bool parseMount = true);
    void setMapDescription(const InputMessagePtr& msg, int x, int y, int z, int width, int height);
    int setFloorDescription(const InputMessagePtr& msg, int x, int y, int z, int width, int height, int offset, int skip);
    int setTileDescription(const InputMessagePtr& msg, const Position& position);

protected:
    // Calls the base version before it looks at features or sends anything, and ends by asking for
    // the first packet unless the login could not be composed.
    void onConnect() override;
    // Reading goes on only because each run asks for the next packet at its end. A new early
    // return must either do the same or end the session, otherwise the connection stays open but
    // nothing more is read.
    void onRecv(const InputMessagePtr& inputMessage) override;
    // Reports to the session in every case, whereas failConnection does so only for the protocol
    // that g_game currently holds.
    void onError(const std::error_code& error) override;
    // Nothing waits for a finished send: sendLoginPacket, for one, switches encryption on as soon
    // as send() has returned.
    void onSend() override {}

    // Runs every message of one packet through the table.
    void parseMessage(const InputMessagePtr& msg);

    // The common form of every sender: a fresh message, the opcode, the fields, one send.
    template<typename Fill>
    void sendPacket(uint8_t opcode, Fill&& fill)
    {
        // The callback runs once and before send(), so a lambda may capture its arguments by
        // reference. If it throws, the half-filled message is released and nothing goes out.
        const auto message = OutputMessage::create();
        message->addU8(opcode);
        fill(*message);
        send(message, false);
    }
    // For messages without fields: it calls sendPacket with a callback that writes nothing, so
    // sendOpcode(0x14) makes a message whose only content is the byte 0x14.
    void sendOpcode(uint8_t opcode);

private:
    // Lets this struct reach the private table and name the private handlers, which code outside
    // the class cannot do.
    friend struct ProtocolGameTables;
    // Built on first use and then shared by every session until the process ends, so its content
    // must not depend on the version or features of one session.
    static const DispatchTable& dispatchTable();
    // The register functions are static because they run while the table is being built, without a
    // session; as members they may take the address of private handlers. A new message needs its
    // handler declared below and placed in its opcode's slot by one of them. With a null slot,
    // parseMessage logs the opcode and gives up the rest of the packet.
    static void registerSessionHandlers(DispatchTable& table);
    static void registerMapHandlers(DispatchTable& table);
    static void registerCreatureHandlers(DispatchTable& table);
    static void registerChatHandlers(DispatchTable& table);
    static void registerPlayerHandlers(DispatchTable& table);
    static void registerItemHandlers(DispatchTable& table);
    static void registerStoreHandlers(DispatchTable& table);
    static void registerMarketHandlers(DispatchTable& table);
    static void registerCyclopediaHandlers(DispatchTable& table);
    static void registerProgressHandlers(DispatchTable& table);
    static void registerBestiaryHandlers(DispatchTable& table);
    // Called last. All groups write into one array, so if two of them assign the same slot, the
    // later one replaces the earlier without notice.
    static void registerTrackerHandlers(DispatchTable& table);

    // Covers the account name, password, authenticator token and session key. The character name
    // is left out and keeps its value after the login.
    void wipeCredentials();
    // Reports a connection that cannot go on to the session and disconnects.
    void failConnection(const std::error_code& error);
    // Reports from the current read position, so it has to be called before anything moves on in
    // the message. Without a write directory it only writes to the logger.
    void logParseError(const InputMessagePtr& msg, int opcode, int prevOpcode, const std::string& error);

    // Conditional opcodes, decided per message.
    void parseOpcode0A(const InputMessagePtr& msg);
    // A slot holds a single handler whatever the protocol version, so an opcode whose meaning
    // varies needs a handler that makes the choice when the message arrives.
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
    // The table stores handlers as the Handler pointer type, so the signature has to match
    // exactly: a const member, or one with a further parameter, does not convert.
    void parseGMActions(const InputMessagePtr& msg);
    void parseEnterGame(const InputMessagePtr& msg);
    void parseUpdateNeeded(const InputMessagePtr& msg);
    void parseLoginError(const InputMessagePtr& msg);
    void parseLoginAdvice(const InputMessagePtr& msg);
    void parseLoginWait(const InputMessagePtr& msg);
    void parseLogin(const InputMessagePtr& msg);
    // Ending the session inside a handler does not stop parseMessage, which goes on with the
    // messages left in the packet. The connection is looked at only afterwards, in onRecv.
    void parseSessionEnd(const InputMessagePtr& msg);
    void parseBugReport(const InputMessagePtr& msg);
    void parsePing(const InputMessagePtr& msg);
    void parsePingBack(const InputMessagePtr& msg);
    void parseLoginChallenge(const InputMessagePtr& msg);
    void parseExtendedOpcode(const InputMessagePtr& msg);
    // parseMessage asks for GameExplicitGameEntry again at each opcode until the game has started,
    // so a feature changed by one message already counts for the next one in the same packet.
    void parseFeatures(const InputMessagePtr& msg);
    void parseClientCheck(const InputMessagePtr& msg);

    // Map, tiles, effects and missiles.
    void parseChangeMapAwareRange(const InputMessagePtr& msg);
    // Map handlers run inside the tile batch that parseMessage opens for the whole packet. The
    // batch is closed by a destructor, so it also ends when a handler throws.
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
    // A handler that throws leaves in place whatever it had changed by then, and the messages
    // behind it in the packet are not run. Where half an update would do harm, read all the fields
    // before changing any state.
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
    // If this handler throws, the unread remainder of the packet is written as hex to the log and
    // to packet.log, so chat text can end up in both.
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

    // --- player state, items, store, market, cyclopedia, prey, forge, tasks, bestiary,
    // houses, highscores and trackers -------------------------------------------------------
    static bool hasTiers(uint16_t itemId);
    // Static, as is hasTiers, so the result cannot depend on fields of the session.
    static uint32_t getCompactCount(const InputMessagePtr& msg);
    void parseOpcodeE6(const InputMessagePtr& msg);
    void parseOpcodeF6(const InputMessagePtr& msg);

    void parseMultiOfflineTrainingDialog(const InputMessagePtr& msg);
    void parseDeath(const InputMessagePtr& msg);
    void parseWeaponProficiencyExperience(const InputMessagePtr& msg);
    void parseImbuementDurations(const InputMessagePtr& msg);
    void parsePassiveCooldown(const InputMessagePtr& msg);
    void parseAddInventoryItem(const InputMessagePtr& msg);
    void parseRemoveInventoryItem(const InputMessagePtr& msg);
    void parseBlessDialog(const InputMessagePtr& msg);
    void parseBlessings(const InputMessagePtr& msg);
    void parsePreset(const InputMessagePtr& msg);
    void parsePremiumTrigger(const InputMessagePtr& msg);
    void parsePlayerInfo(const InputMessagePtr& msg);
    void parsePlayerSkills(const InputMessagePtr& msg);
    void parsePlayerState(const InputMessagePtr& msg);
    void parsePlayerCancelAttack(const InputMessagePtr& msg);
    void parseSpellCooldown(const InputMessagePtr& msg);
    void parseSpellGroupCooldown(const InputMessagePtr& msg);
    void parseMultiUseCooldown(const InputMessagePtr& msg);
    void parsePlayerModes(const InputMessagePtr& msg);
    void parseSetStoreDeepLink(const InputMessagePtr& msg);
    void parseRestingAreaState(const InputMessagePtr& msg);
    void parseExperienceTracker(const InputMessagePtr& msg);
    void parseCancelWalk(const InputMessagePtr& msg);
    void parseWalkWait(const InputMessagePtr& msg);
    void parseUnjustifiedStats(const InputMessagePtr& msg);
    void parsePvpSituations(const InputMessagePtr& msg);
    void parseMonkData(const InputMessagePtr& msg);
    void parseWeaponProficiencyInfo(const InputMessagePtr& msg);
    void parseResourceBalance(const InputMessagePtr& msg);
    void parseWorldTime(const InputMessagePtr& msg);
    void parsePlayerInventory(const InputMessagePtr& msg);

    void parseSupplyStash(const InputMessagePtr& msg);
    void parseSpecialContainer(const InputMessagePtr& msg);
    void parseOpenContainer(const InputMessagePtr& msg);
    void parseCloseContainer(const InputMessagePtr& msg);
    void parseContainerAddItem(const InputMessagePtr& msg);
    void parseContainerUpdateItem(const InputMessagePtr& msg);
    void parseContainerRemoveItem(const InputMessagePtr& msg);
    void parseOpenNpcTrade(const InputMessagePtr& msg);
    void parsePlayerGoods(const InputMessagePtr& msg);
    void parseCloseNpcTrade(const InputMessagePtr& msg);
    // Not a handler for the table, as its result and second parameter do not fit the Handler type.
    // It gives back the items as its result and a name through the reference, and works on the
    // message of its caller.
    std::vector<ItemPtr> readTradeItems(const InputMessagePtr& msg, std::string& name);
    void parseOwnTrade(const InputMessagePtr& msg);
    void parseCounterTrade(const InputMessagePtr& msg);
    void parseCloseTrade(const InputMessagePtr& msg);
    void parseItemClasses(const InputMessagePtr& msg);
    void parseCloseDepotSearch(const InputMessagePtr& msg);
    void parseLootContainers(const InputMessagePtr& msg);
    void parseItemsPrice(const InputMessagePtr& msg);
    void parseItemInfo(const InputMessagePtr& msg);

    void parseStoreButtonIndicators(const InputMessagePtr& msg);
    void parseCoinBalance(const InputMessagePtr& msg);
    void parseStoreError(const InputMessagePtr& msg);
    void parseRequestPurchaseData(const InputMessagePtr& msg);
    void parseCoinBalanceUpdating(const InputMessagePtr& msg);
    void parseStore(const InputMessagePtr& msg);
    void parseStoreOffers(const InputMessagePtr& msg);
    void parseStoreTransactionHistory(const InputMessagePtr& msg);
    void parseCompleteStorePurchase(const InputMessagePtr& msg);

    void parseMarketEnter(const InputMessagePtr& msg);
    // Has the same signature as parseMarketEnter. As the table is filled once per process, a
    // choice between the two that follows the version of a session has to be made while a message
    // is handled.
    void parseMarketEnterOld(const InputMessagePtr& msg);
    void parseMarketDetail(const InputMessagePtr& msg);
    void parseMarketBrowse(const InputMessagePtr& msg);
    // The action and the browse value come from the caller, so both must be known before an offer
    // is read.
    MarketOffer readMarketOffer(const InputMessagePtr& msg, uint8_t action, uint16_t browseValue);
    // The rows hold 64-bit numbers, so narrow and wide values can be stored alike. The list type,
    // time value and price width are given by the caller.
    std::vector<std::vector<uint64_t>> readMarketStatsList(const InputMessagePtr& msg, uint8_t listType, uint32_t timeValue,
                                                           bool widePrices);

    void parseCyclopediaCharacterInfo(const InputMessagePtr& msg);
    void parseCyclopediaItemDetail(const InputMessagePtr& msg);
    void parseInspectionState(const InputMessagePtr& msg);
    CyclopediaCharacterInspection readCyclopediaCharacterInspectionData(const InputMessagePtr& msg, uint8_t itemCount,
                                                                        uint32_t creatureId);

    void parsePreyFreeRerolls(const InputMessagePtr& msg);
    void parsePreyTimeLeft(const InputMessagePtr& msg);
    void parsePreyData(const InputMessagePtr& msg);
    void parsePreyRerollPrice(const InputMessagePtr& msg);
    void parseImbuementWindow(const InputMessagePtr& msg);
    void parseCloseImbuementWindow(const InputMessagePtr& msg);
    PreyMonster getPreyMonster(const InputMessagePtr& msg);
    std::vector<PreyMonster> getPreyMonsters(const InputMessagePtr& msg);
    Imbuement getImbuementInfo(const InputMessagePtr& msg);

    void parseOpenForge(const InputMessagePtr& msg);
    void parseBrowseForgeHistory(const InputMessagePtr& msg);
    void parseCloseForgeWindow(const InputMessagePtr& msg);
    void parseForgeResult(const InputMessagePtr& msg);
    void parseDailyRewardCollectionState(const InputMessagePtr& msg);
    void parseOpenRewardWall(const InputMessagePtr& msg);
    void parseDailyReward(const InputMessagePtr& msg);
    void parseRewardHistory(const InputMessagePtr& msg);
    void parseOpenWheelWindow(const InputMessagePtr& msg);

    void parseTaskBoardData(const InputMessagePtr& msg);
    // Shares its signature with the other handlers, so it can stand in the table or be called by
    // one of them. The read position belongs to the message, so a handler called with the same
    // message continues where its caller stopped.
    void parseTaskBoardBountyData(const InputMessagePtr& msg);
    void parseTaskBoardWeeklyData(const InputMessagePtr& msg);
    void parseTaskBoardShopData(const InputMessagePtr& msg);
    void parseTaskHuntingBasicData(const InputMessagePtr& msg);
    void parseTaskHuntingData(const InputMessagePtr& msg);

    void parseBestiaryRaces(const InputMessagePtr& msg);
    void parseBestiaryOverview(const InputMessagePtr& msg);
    void parseBestiaryMonsterData(const InputMessagePtr& msg);
    void parseBestiaryCharmsData(const InputMessagePtr& msg);
    void parseBestiaryEntryChanged(const InputMessagePtr& msg);
    void parseBestiaryTracker(const InputMessagePtr& msg);
    void parseBosstiaryData(const InputMessagePtr& msg);
    void parseBosstiarySlots(const InputMessagePtr& msg);
    void parseBosstiaryInfo(const InputMessagePtr& msg);
    void parseBosstiaryCooldownTimer(const InputMessagePtr& msg);
    void parseBosstiaryEntryChanged(const InputMessagePtr& msg);
    void parseCyclopediaHousesInfo(const InputMessagePtr& msg);
    void parseCyclopediaHouseList(const InputMessagePtr& msg);
    void parseCyclopediaHouseAuctionMessage(const InputMessagePtr& msg);
    void parseHighscores(const InputMessagePtr& msg);

    void parseClientEvent(const InputMessagePtr& msg);
    void parseExivaRestrictions(const InputMessagePtr& msg);
    void parseUpdateImpactTracker(const InputMessagePtr& msg);
    void parseUpdateSupplyTracker(const InputMessagePtr& msg);
    void parseUpdateLootTracker(const InputMessagePtr& msg);
    void parseQuestTracker(const InputMessagePtr& msg);
    void parseKillTracker(const InputMessagePtr& msg);
    void parsePartyAnalyzer(const InputMessagePtr& msg);

    // Steady-clock time of the last party analyzer delivery.
    int64_t m_lastPartyAnalyzerMillis{ 0 };

    // Being inline, this is one object for the whole program, however many files include the
    // header. It is empty until setSoundHook is called.
    static inline SoundHook s_soundHook;

    // Starts false, so a new session refuses to send extended opcodes until this is turned on.
    bool m_enableSendExtendedOpcode{ false };
    // Limits the automatic game start to one per session object: it is set before
    // processGameStart, so a nested parse does not start the game again. onConnect does not reset
    // it.
    bool m_gameInitialized{ false };
    bool m_mapKnown{ false };
    // True until a packet has arrived on the current connection. onConnect sets it and onRecv
    // clears it, so the size check applies to one packet per connection.
    bool m_firstRecv{ true };
    // Set as the first step of sendLoginPacket, so it stays true even when composing the message
    // throws.
    bool m_loginSent{ false };
    uint32_t m_recivedPackeds{ 0 };
    uint32_t m_recivedPackedsSize{ 0 };
    // A server can send malformed messages as fast as it likes: what parsing logs is collapsed.
    RepeatedErrors m_repeatedErrors;
    // Kept as text even where the login sends a number; accountNumber converts it while the
    // message is composed. Like the three strings after it, it holds its value only from login()
    // until then.
    std::string m_accountName;
    std::string m_accountPassword;
    std::string m_authenticatorToken;
    // Takes the place of account name, password and token when GameSessionKeyLogin is on. login()
    // stores all of them, and the choice is made only while the message is composed.
    std::string m_sessionKey;
    // Part of both forms of the login: it follows the session key in one, and stands between
    // account and password in the other.
    std::string m_characterName;
    // Shares ownership of the player taken from g_game in onConnect. If g_game changes to another
    // player later, this pointer keeps the old one until setLocalPlayer or a new connection
    // replaces it.
    LocalPlayerPtr m_localPlayer;
};
