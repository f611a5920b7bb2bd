/*
 * Keeps the state of the current game session and stands between the protocol, the Lua scripts and
 * the player's commands. Data from the server enters through the process operations, which pass it
 * on to the scripts; commands go the other way, through methods that check whether the player may
 * act and then send a packet through the protocol object. Both directions share the player, the
 * targets, the open containers and the mode settings. Set the versions before login, since they
 * cannot change while online, and the features after the client version, since changing it clears
 * them. Other threads may read only the atomic version numbers and feature bits.
 */
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "runtime/scheduledevent.h"
#include "session/actionkinds.h"
#include "session/gamefeatures.h"
#include "world/declarations.h"
#include "world/gameconst.h"
#include "world/position.h"

// Declarations are enough here because the header uses these types only through references and
// shared pointers. A shared_ptr may name an incomplete type, as its deleter is fixed where the
// object is created; code that dereferences one needs the full definition.
class Outfit;
class LocalPlayer;
class ProtocolGame;
class Container;
using LocalPlayerPtr = std::shared_ptr<LocalPlayer>;
using ProtocolGamePtr = std::shared_ptr<ProtocolGame>;
using ContainerPtr = std::shared_ptr<Container>;
// These records appear below only as const references or as elements of vectors passed by
// reference, so they can stay incomplete here. A source file that builds one, or fills such a
// vector, must include its definition first.
struct ItemInspectionData;
struct CyclopediaCharacterGeneralStats;
struct CyclopediaCharacterCombatStats;
struct CyclopediaCharacterInspection;
struct CyclopediaCharacterItemSummary;
struct OutfitColorStruct;
struct CharacterInfoOutfits;
struct CharacterInfoMounts;
struct CharacterInfoFamiliar;
struct CyclopediaCharacterRecentDeaths;
struct CyclopediaCharacterRecentPvPKills;
struct CyclopediaCharacterOffenceStats;
struct CyclopediaCharacterDefenceStats;
struct CyclopediaCharacterMiscStats;
struct BosstiaryData;
struct BosstiarySlotsData;
struct CyclopediaBestiaryRace;
struct BestiaryOverviewMonsters;
struct BestiaryMonsterData;
struct BestiaryCharmsData;

namespace Zel {
// The values start at 1, so a zeroed variable of this type holds none of the named modes. Any
// member of this type therefore needs an explicit starting value, as m_fightMode has.
enum FightModes : uint8_t
{
    FightOffensive = 1,
    FightBalanced = 2,
    FightDefensive = 3
};
enum ChaseModes : uint8_t
{
    DontChase = 0,
    ChaseOpponent = 1
};
// Unlike FightModes, this enum starts at 0, so a zeroed value is a named mode, WhiteDove. The
// enums here are unscoped and convert silently to integers, so the compiler does not object when
// one is passed where a plain number is expected.
enum PVPModes : uint8_t
{
    WhiteDove = 0,
    WhiteHand = 1,
    YellowHand = 2,
    RedFist = 3
};
} // namespace Zel

// Every count is one byte and so ends at 255. The zero defaults make a fresh record equal to any
// other fresh one, which gives a known starting point for comparing with the first values the
// server reports.
struct UnjustifiedPoints
{
    // The defaulted comparison goes through all fields in order, and the language derives != from
    // it. A field added later joins the comparison by itself, so a change in that field alone
    // still makes two records differ.
    bool operator==(const UnjustifiedPoints&) const = default;
    uint8_t killsDay{ 0 };
    uint8_t killsDayRemaining{ 0 };
    uint8_t killsWeek{ 0 };
    uint8_t killsWeekRemaining{ 0 };
    uint8_t killsMonth{ 0 };
    uint8_t killsMonthRemaining{ 0 };
    uint8_t skullTime{ 0 };
};

// The record does not hold the player's id: that is the key of the map the session keeps these in.
// Code that passes a Vip on by itself has to pass the id along with it.
struct Vip
{
    std::string name;
    uint32_t status{ 0 };
    std::string description;
    uint32_t iconId{ 0 };
    bool notifyLogin{ false };
    std::vector<uint8_t> groups;
};

// Script tables of the two records above.
int push_luavalue(const UnjustifiedPoints& points);
// Reads the table at the given stack index into points and reports through the result whether that
// worked, so test the result before using points. Of the records here only this one can be read
// back from a script; Vip and NpcChatWindowData are only pushed.
bool luavalue_cast(int index, UnjustifiedPoints& points);
int push_luavalue(const Vip& vip);

// One answer button of an NPC chat window.
struct NpcButton
{
    uint16_t id{ 0 };
    std::string text;
};

// An NPC chat window: the creatures it belongs to and its buttons, in wire order.
struct NpcChatWindowData
{
    std::vector<uint32_t> npcIds;
    std::vector<NpcButton> buttons;
};
int push_luavalue(const NpcChatWindowData& data);

// The game session: versions and features, the connection and its state (logging in, online,
// dead), ping and watchdog, the local player, open containers and VIPs; the protocol reports
// what the server says through the process operations, which tell the scripts' g_game table.
class Game
{
public:
    using ChannelList = std::vector<std::tuple<uint16_t, std::string>>;

    // The global object is constructed before main() runs, so setup that depends on other parts of
    // the program belongs here and not in a constructor. terminate() is the counterpart, for
    // releasing things while those parts still exist.
    void init();
    void terminate();
    void resetGameStates();

    // --- session control ---------------------------------------------------------------
    void loginWorld(const std::string& account, const std::string& password, const std::string& worldName,
                    const std::string& worldHost, int worldPort, const std::string& characterName,
                    const std::string& authenticatorToken, const std::string& sessionKey, const std::string& recordTo);
    void playRecord(const std::string& file);
    // A session over a protocol whose transport the caller drives (tests, tools): resets,
    // takes the player and the protocol, and is Logging without connecting.
    void attachSession(const ProtocolGamePtr& protocol, const LocalPlayerPtr& player);
    void cancelLogin();
    void forceLogout();
    void safeLogout();
    void ping();
    bool isConnectionOk() const;
    // The common guard of the player actions. Most of them return nothing, so a refused action
    // sends no packet and its caller is not told; code that must know beforehand can ask here,
    // which changes nothing in the session.
    bool canPerformGameAction() const;
    std::string formatCreatureName(const std::string& name) const;

    // --- called by the protocol ----------------------------------------------------------
    void processConnectionError(const std::error_code& error);
    void processDisconnect();
    void processLogin();
    void processPendingGame();
    void processEnterGame();
    void processGameStart();
    void processGameEnd();
    void processDeath(uint8_t deathType, uint8_t penalty);
    void processGMActions(const std::vector<uint8_t>& actions);
    void processPing();
    void processPingBack();
    void processUpdateNeeded(const std::string& signature);
    void processLoginError(const std::string& error);
    void processLoginAdvice(const std::string& message);
    void processLoginWait(const std::string& message, uint8_t time);
    void processSessionEnd(uint8_t reason);

    void processPlayerModes(Zel::FightModes fightMode, Zel::ChaseModes chaseMode, bool safeFight, Zel::PVPModes pvpMode);
    void processPlayerHelpers(uint16_t helpers);
    void processInventoryChange(uint8_t slot, const ItemPtr& item);
    void processWalkCancel(Zel::Direction direction);
    void processAttackCancel(uint32_t sequence);

    void processTextMessage(Zel::MessageMode mode, const std::string& text);
    // All talk modes arrive through this one call, so channelId and position are always passed,
    // even for a mode that has no use for them. Look at mode first and read the other two only
    // where that mode gives them a meaning.
    void processTalk(const std::string& name, uint16_t level, Zel::MessageMode mode, const std::string& text,
                     uint16_t channelId, const Position& position);
    void processChannelList(const ChannelList& channels);
    void processOpenChannel(uint16_t channelId, const std::string& name);
    void processOpenPrivateChannel(const std::string& name);
    void processOpenOwnPrivateChannel(uint16_t channelId, const std::string& name);
    void processCloseChannel(uint16_t channelId);
    void processRuleViolationChannel(uint16_t channelId);
    void processRuleViolationRemove(const std::string& name);
    void processRuleViolationCancel(const std::string& name);
    void processRuleViolationLock();
    void processTutorialHint(uint8_t hintId);
    void processAddAutomapFlag(const Position& position, uint8_t icon, const std::string& description);
    void processRemoveAutomapFlag(const Position& position, uint8_t icon, const std::string& description);
    // The id becomes the key under which the entry is kept, and the remaining arguments correspond
    // one to one to the fields of Vip. A new field in Vip needs a matching argument here, or it
    // keeps its default.
    void processVipAdd(uint32_t id, const std::string& name, uint32_t status, const std::string& description, uint32_t iconId,
                       bool notifyLogin, const std::vector<uint8_t>& groups);
    // Carries only the id and the new status, so the name, description, icon and groups of the
    // entry have to come from the earlier processVipAdd() for the same id.
    void processVipStateChange(uint32_t id, uint32_t status);
    void processVipGroupChange(const std::vector<std::tuple<uint8_t, std::string, bool>>& groups, uint8_t groupsAmountLeft);
    void processEditText(uint32_t id, uint32_t itemId, uint16_t maxLength, const std::string& text, const std::string& writer,
                         const std::string& date);
    void processEditList(uint32_t id, uint8_t doorId, const std::string& text);
    void processQuestLog(const std::vector<std::tuple<uint16_t, std::string, bool>>& quests);
    void processQuestLine(uint16_t questId, const std::vector<std::tuple<std::string, std::string, uint16_t>>& missions);
    // Each button and choice pairs a one-byte id with its text. enterButton and escapeButton are
    // ids of the same kind, not positions in the list: with buttons 5 and 9, the value 9 means the
    // second button. The scripts answer with answerModalDialog(), giving back the dialog id and
    // the chosen ids.
    void processModalDialog(uint32_t id, const std::string& title, const std::string& message,
                            const std::vector<std::tuple<uint8_t, std::string>>& buttons, uint8_t enterButton,
                            uint8_t escapeButton, const std::vector<std::tuple<uint8_t, std::string>>& choices, bool priority);
    // The last five lists have the same type, so swapping two of them still compiles and would
    // show, say, wings as auras. Keep the order the same in the declaration, the definition and
    // the protocol's call. Outfit entries have four parts, mount entries three and the others two.
    void processOpenOutfitWindow(const Outfit& currentOutfit,
                                 const std::vector<std::tuple<uint16_t, std::string, uint8_t, uint8_t>>& outfits,
                                 const std::vector<std::tuple<uint16_t, std::string, uint8_t>>& mounts,
                                 const std::vector<std::tuple<uint16_t, std::string>>& familiars,
                                 const std::vector<std::tuple<uint16_t, std::string>>& wings,
                                 const std::vector<std::tuple<uint16_t, std::string>>& auras,
                                 const std::vector<std::tuple<uint16_t, std::string>>& effects,
                                 const std::vector<std::tuple<uint16_t, std::string>>& shaders);

    // size and firstIndex have 16 bits while capacity has 8, so a container with pages can count
    // more items than one page has room for. For the same reason the slot arguments of the three
    // item operations below are 16 bits wide, although the container id is a single byte.
    void processOpenContainer(uint8_t containerId, const ItemPtr& containerItem, const std::string& name, uint8_t capacity,
                              bool hasParent, const std::deque<ItemPtr>& items, bool unlocked, bool hasPages, uint16_t size,
                              uint16_t firstIndex);
    void processCloseContainer(uint8_t containerId);
    void processContainerAddItem(uint8_t containerId, const ItemPtr& item, uint16_t slot);
    void processContainerUpdateItem(uint8_t containerId, uint16_t slot, const ItemPtr& item);
    void processContainerRemoveItem(uint8_t containerId, uint16_t slot, const ItemPtr& lastItem);

    // --- trade, inspection, cyclopedia, bestiary, bosstiary and highscores (gameevents.cpp) ---
    using NpcTradeList = std::vector<std::tuple<ItemPtr, std::string, uint32_t, uint32_t, uint32_t>>;
    using HighscoreEntry = std::tuple<uint32_t, std::string, std::string, uint8_t, std::string, uint16_t, uint8_t, uint64_t>;
    // An entry ends in three numbers of the same type, told apart only by position, so the code
    // that builds the tuple and the code that reads it must agree on their order. The compiler
    // does not notice when two are exchanged.
    void processOpenNpcTrade(const NpcTradeList& items);
    void processPlayerGoods(uint64_t money, const std::vector<std::tuple<ItemPtr, uint16_t>>& goods);
    void processCloseNpcTrade();
    void processOwnTrade(const std::string& name, const std::vector<ItemPtr>& items);
    void processCounterTrade(const std::string& name, const std::vector<ItemPtr>& items);
    void processCloseTrade();
    void processItemDetail(const ItemInspectionData& data);
    void processInspectionState(uint32_t playerId, uint8_t state);
    void processCyclopediaCharacterGeneralStats(const CyclopediaCharacterGeneralStats& stats,
                                                const std::vector<std::vector<uint16_t>>& skills,
                                                const std::vector<std::tuple<uint8_t, uint16_t>>& list);
    // listA and listB have the same type, as do the inner values of each, so only the argument
    // order tells them apart. Change the order here only together with the protocol's call.
    void processCyclopediaCharacterCombatStats(const CyclopediaCharacterCombatStats& stats, double value,
                                               const std::vector<std::vector<uint16_t>>& listA,
                                               const std::vector<std::vector<uint16_t>>& listB,
                                               const std::vector<uint16_t>& listC,
                                               const std::vector<std::tuple<uint8_t, uint16_t>>& listD,
                                               const std::vector<std::tuple<uint16_t, uint16_t>>& listE);
    void processCyclopediaCharacterGeneralStatsBadge(uint8_t a, uint8_t b, uint8_t c, const std::string& text,
                                                     const std::vector<std::tuple<uint32_t, std::string>>& badges);
    void processCyclopediaCharacterInspection(const CyclopediaCharacterInspection& inspection);
    void processCyclopediaCharacterItemSummary(const CyclopediaCharacterItemSummary& summary);
    void processCyclopediaCharacterAppearances(const OutfitColorStruct& colors, const std::vector<CharacterInfoOutfits>& outfits,
                                               const std::vector<CharacterInfoMounts>& mounts,
                                               const std::vector<CharacterInfoFamiliar>& familiars);
    void processCyclopediaCharacterRecentDeaths(const CyclopediaCharacterRecentDeaths& deaths);
    void processCyclopediaCharacterRecentPvpKills(const CyclopediaCharacterRecentPvPKills& kills);
    void processCyclopediaCharacterOffenceStats(const CyclopediaCharacterOffenceStats& stats);
    void processCyclopediaCharacterDefenceStats(const CyclopediaCharacterDefenceStats& stats);
    void processCyclopediaCharacterMiscStats(const CyclopediaCharacterMiscStats& stats);
    void processBosstiaryInfo(const std::vector<BosstiaryData>& bosses);
    void processBosstiarySlots(const BosstiarySlotsData& slots);
    void processParseBestiaryRaces(const std::vector<CyclopediaBestiaryRace>& races);
    void processParseBestiaryOverview(const std::string& className, const std::vector<BestiaryOverviewMonsters>& monsters,
                                      uint16_t animusMasteryPoints);
    void processUpdateBestiaryMonsterData(const BestiaryMonsterData& data);
    void processUpdateBestiaryCharmsData(const BestiaryCharmsData& data);
    // Each HighscoreEntry has eight parts read by position, several of them of the same type. Add
    // new parts at the end, so that existing std::get indexes keep their meaning.
    void processHighscore(const std::string& serverName, const std::string& world, uint8_t worldType, uint8_t battlEye,
                          const std::vector<std::tuple<uint32_t, std::string>>& vocations,
                          const std::vector<std::tuple<uint8_t, std::string>>& categories, uint16_t page,
                          uint16_t totalPages, const std::vector<HighscoreEntry>& highscores, uint32_t entriesTs);

    // --- movement and targets --------------------------------------------------------------
    bool walk(Zel::Direction direction);
    void forceWalk(Zel::Direction direction);
    // The directions are relative steps and mean a path only together with startPos. For example,
    // two steps east from x 100 end at x 102, while the same list from another start leads
    // somewhere else.
    void autoWalk(const std::vector<Zel::Direction>& directions, const Position& startPos);
    void turn(Zel::Direction direction);
    void stop();
    // The pointer is taken by value on purpose worth keeping: a caller may pass
    // getAttackingCreature(), which refers to the member itself, and the copy keeps the creature
    // alive and unchanged even when the member is reassigned during the call.
    void attack(CreaturePtr creature);
    void follow(CreaturePtr creature);
    // A null creature is the way to say "no target", so attack() and follow() must accept null.
    // Cancelling takes the same path as choosing a new target and needs no code of its own.
    void cancelAttack() { attack(nullptr); }
    void cancelFollow() { follow(nullptr); }
    void cancelAttackAndFollow();
    bool isAttacking() const;
    bool isFollowing() const;
    void setAttackingCreature(const CreaturePtr& creature);
    void setFollowingCreature(const CreaturePtr& creature);

    // --- player actions: each tests canPerformGameAction() first and sends one packet ------
    void look(const ThingPtr& thing, bool isBattleList = false);
    void move(const ThingPtr& thing, const Position& toPos, int count);
    void moveToParentContainer(const ThingPtr& thing, int count);
    void rotate(const ThingPtr& thing);
    void wrap(const ThingPtr& thing);
    void use(const ThingPtr& thing);
    void useWith(const ItemPtr& item, const ThingPtr& toThing);
    // Works from an item id alone, without an item object, so the client need not know where the
    // item lies. Use use() or useWith() when one particular item is meant.
    void useInventoryItem(uint16_t itemId);
    void useInventoryItemWith(uint16_t itemId, const ThingPtr& toThing);
    // The container id used, -1 when refused.
    int open(const ItemPtr& item, const ContainerPtr& previousContainer);
    void openParent(const ContainerPtr& container);
    void close(const ContainerPtr& container);
    void refreshContainer(const ContainerPtr& container);
    void seekInContainer(uint8_t containerId, uint16_t index);
    void browseField(const Position& position);
    void equipItem(const ItemPtr& item);
    void equipItemId(uint16_t itemId, uint8_t value);
    void requestItemInfo(const ItemPtr& item, uint8_t index);
    void inspectionNormalObject(const Position& position);
    void inspectionObject(Zel::InspectObjectTypes inspectionType, uint16_t itemId, uint8_t itemCount);
    void inspectCharacter(uint32_t creatureId, uint8_t value);
    void stashWithdraw(uint16_t itemId, uint32_t count, uint8_t stackpos);
    void stashStowItem(const Position& position, uint16_t itemId, uint32_t count, uint8_t stackpos, uint8_t action);
    void sendQuickLoot(uint8_t variant, const ItemPtr& item);
    void requestQuickLootBlackWhiteList(uint8_t filter, uint16_t size, const std::vector<uint16_t>& listedItems);
    void openContainerQuickLoot(uint8_t action, uint8_t category, const Position& pos, uint16_t itemId, uint8_t stackpos,
                                bool useMainAsFallback);

    void talk(const std::string& message);
    void talkChannel(Zel::MessageMode mode, uint16_t channelId, const std::string& message);
    void talkPrivate(Zel::MessageMode mode, const std::string& receiver, const std::string& message);
    void openPrivateChannel(const std::string& receiver);
    void requestChannels();
    void joinChannel(uint16_t channelId);
    void leaveChannel(uint16_t channelId);
    void closeNpcChannel();
    void openOwnChannel();
    void inviteToOwnChannel(const std::string& name);
    void excludeFromOwnChannel(const std::string& name);
    void partyInvite(uint32_t creatureId);
    void partyJoin(uint32_t creatureId);
    void partyRevokeInvitation(uint32_t creatureId);
    void partyPassLeadership(uint32_t creatureId);
    void partyLeave();
    void partyShareExperience(bool active);
    void sendPartyAnalyzerReset();
    void sendPartyAnalyzerPriceType();
    void sendPartyAnalyzerPriceValue();
    void sendPartyAnalyzerAction(uint8_t action, const std::vector<std::tuple<uint16_t, uint64_t>>& items);
    void requestOutfit();
    void changeOutfit(const Outfit& outfit);
    void mount(bool mounted);
    void addVip(const std::string& name);
    void removeVip(uint32_t playerId);
    void editVip(uint32_t playerId, const std::string& description, uint32_t iconId, bool notifyLogin,
                 const std::vector<uint8_t>& groupIds);
    void editVipGroups(Zel::GroupsEditInfoType_t action, uint8_t groupId, const std::string& groupName);
    void editText(uint32_t id, const std::string& text);
    void editList(uint32_t id, uint8_t doorId, const std::string& text);
    void openRuleViolation(const std::string& reporter);
    void closeRuleViolation(const std::string& reporter);
    void cancelRuleViolation();
    void reportBug(const std::string& comment);
    void reportRuleViolation(const std::string& target, uint8_t reason, uint8_t action, const std::string& comment,
                             const std::string& statement, uint16_t statementId, bool ipBanishment);
    // Sent whenever a protocol object exists, also outside the game.
    void debugReport(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
    void requestQuestLog();
    void requestQuestLine(uint16_t questId);
    void sendRequestTrackerQuestLog(const std::vector<uint16_t>& missionIds, bool flag1, bool flag2, uint8_t value);
    // dialog must be the id received in processModalDialog(), and button and choice must be ids
    // from its lists, not positions in them.
    void answerModalDialog(uint32_t dialog, uint8_t button, uint8_t choice);

    // Each sends all four modes when its value changes and tells the scripts.
    void setFightMode(Zel::FightModes fightMode);
    void setChaseMode(Zel::ChaseModes chaseMode);
    void setSafeFight(bool on);
    // Because the four modes travel together, changing this one also repeats the current fight,
    // chase and safe-fight values to the server. Those members must therefore be right before any
    // one of the setters is called.
    void setPVPMode(Zel::PVPModes pvpMode);
    // Values the server reports: stored and told to the scripts when they change.
    void setUnjustifiedPoints(const UnjustifiedPoints& points);
    void setOpenPvpSituations(uint8_t situations);
    // The six flags and the four lists are told apart only by position, so a swapped pair compiles
    // without a warning. Keep the order the same in the script call, here and in the protocol.
    void sendExivaOptions(bool a, bool b, bool c, bool d, bool e, bool f, const std::vector<std::string>& list1,
                          const std::vector<std::string>& list2, const std::vector<std::string>& list3,
                          const std::vector<std::string>& list4);
    void changeMapAwareRange(uint8_t xRange, uint8_t yRange);
    void sendGmTeleport(const Position& position);
    void sendStartOfflineTraining(uint8_t skill);
    void sendTutorialChangeVocation(uint8_t vocation);
    void requestBless();

    void inspectNpcTrade(const ItemPtr& item);
    void buyItem(const ItemPtr& item, uint16_t amount, bool ignoreCapacity, bool buyWithBackpack);
    void sellItem(const ItemPtr& item, uint16_t amount, bool ignoreEquipped);
    // The player's side of ending a trade; processCloseNpcTrade() is the server's side, called by
    // the protocol. Keep the two apart, so that a close reported by the server is not answered
    // with another close request.
    void closeNpcTrade();
    void requestTrade(const ItemPtr& item, const CreaturePtr& creature);
    void inspectTrade(bool counterOffer, uint8_t index);
    void acceptTrade();
    void rejectTrade();
    void leaveMarket();
    void browseMarket(uint8_t browseKind, uint16_t itemId, uint8_t tier);
    void createMarketOffer(uint8_t type, uint16_t itemId, uint8_t itemTier, uint16_t amount, uint64_t price, uint8_t anonymous);
    void cancelMarketOffer(uint32_t key1, uint16_t key2);
    void acceptMarketOffer(uint32_t key1, uint16_t key2, uint16_t amount);
    void openStore(uint8_t serviceType, const std::string& category);
    void requestStoreOffers(const std::string& categoryName, const std::string& subCategory, uint8_t sortOrder,
                            uint8_t serviceType);
    void sendRequestStoreHome();
    void sendRequestStorePremiumBoost();
    void sendRequestUsefulThings(uint8_t offerId);
    void sendRequestStoreOfferById(uint32_t offerId, uint8_t sortOrder, uint8_t serviceType);
    void sendRequestStoreSearch(const std::string& searchText, uint8_t sortOrder, uint8_t serviceType);
    void buyStoreOffer(uint32_t offerId, uint8_t productType, const std::string& name, uint8_t sexId,
                       const std::string& location);
    void transferCoins(const std::string& recipient, uint16_t amount);
    void openTransactionHistory(uint8_t entriesPerPage);
    void requestTransactionHistory(uint32_t page, uint32_t entriesPerPage);

    void requestBestiary();
    void requestBestiarySearch(uint16_t raceId);
    void requestBestiaryOverview(const std::string& catName, bool search, const std::vector<uint16_t>& raceIds);
    void requestSendBuyCharmRune(uint8_t runeId, uint8_t action, uint16_t raceId);
    void requestSendCharacterInfo(uint32_t playerId, Zel::CyclopediaCharacterInfoType_t characterInfoType,
                                  uint16_t entriesPerPage, uint16_t page);
    void requestSendCyclopediaHouseAuction(Zel::CyclopediaHouseAuctionType_t type, uint32_t houseId, uint32_t timestamp,
                                           uint64_t bidValue, const std::string& name);
    void requestBosstiaryInfo();
    void requestBossSlootInfo();
    void requestBossSlotAction(uint8_t action, uint32_t raceId);
    void sendStatusTrackerBestiary(uint16_t raceId, bool status);
    void requestHighscore(uint8_t action, uint8_t category, uint32_t vocation, const std::string& world, uint8_t worldType,
                          uint8_t battlEye, uint16_t page, uint8_t totalPages);

    void preyAction(uint8_t slot, uint8_t actionType, uint16_t index);
    void preyRequest();
    void bountyTaskAction(uint8_t type, uint16_t value);
    void weeklyTaskAction(uint8_t type, uint16_t value);
    void bountyTalismanUpgrade(uint8_t pathIndex);
    void bountyPreferredAction(uint8_t type, uint16_t first, uint16_t second);
    void taskHuntingShopRequest();
    void taskHuntingShopPurchase(uint8_t index);
    void soulsealFightAction(uint16_t value);
    void openPortableForgeRequest();
    void forgeRequest(Zel::ForgeAction_t actionType, bool convergence, uint16_t firstItem, uint8_t tier, uint16_t secondItem,
                      bool improveChance, bool tierLoss);
    void sendForgeBrowseHistoryRequest(uint16_t page);
    void applyImbuement(uint8_t slot, uint32_t imbuementId, bool protection);
    void clearImbuement(uint8_t slot);
    void closeImbuingWindow();
    void imbuementDurations(bool isOpen);
    void selectImbuementItem(uint16_t itemId, const Position& pos, uint8_t stackpos);
    void selectImbuementScroll();
    void sendOpenRewardWall();
    void requestOpenRewardHistory();
    // A map holds each item id once, so two stacks of the same item must be added together before
    // the call: 3 and 2 of one id become a single entry with 5. The entries are visited in rising
    // order of id.
    void requestGetRewardDaily(uint8_t bonusShrine, const std::map<uint16_t, uint8_t>& items);
    void openWheel(uint32_t playerId);
    void gemAction(uint8_t action, uint16_t param, uint8_t pos);
    void sendApplyWheelPoints(const std::vector<uint16_t>& points, uint16_t greenGem, uint16_t redGem, uint16_t acquaGem,
                              uint16_t purpleGem);
    void sendWeaponProficiencyAction(uint8_t action, uint16_t value);
    void sendWeaponProficiencyApply(uint16_t itemId, const std::vector<uint8_t>& perkLevels,
                                    const std::vector<uint8_t>& perkPositions);

    // Lookups (no guard, no packet).
    // The smallest id whose entry in the open-container table is empty (leaves that entry).
    int findEmptyContainerId();
    ItemPtr findPlayerItem(uint32_t itemId, int subType);
    // Takes a tier as a further criterion, which findPlayerItem() does not have, so the two
    // searches can give different results for the same id and subtype.
    ItemPtr findItemInContainers(uint32_t itemId, int subType, uint8_t tier);

    // --- versions and features -------------------------------------------------------------
    uint16_t getClientVersion() const { return m_clientVersion; }
    // Throws stdext::exception while online or outside 0 and 740..the last supported version;
    // a change switches every feature off and calls g_game.onClientVersionChange.
    void setClientVersion(uint16_t version);
    // Kept apart from the client version, and the two may differ. Changing this one leaves the
    // features alone, while changing the client version clears them, so the order in which a
    // script sets them matters.
    uint16_t getProtocolVersion() const { return m_protocolVersion; }
    // The same rules; the features stay; the message modes are rebuilt.
    void setProtocolVersion(uint16_t version);

    // The custom number when set, else 11 on Windows, 12 on macOS and 10 elsewhere.
    uint16_t getOs() const;
    // Zero, the starting value, means that no custom number is set, so passing 0 brings back the
    // number of the platform.
    void setCustomOs(uint16_t os) { m_customOs = os; }

    // Numbers of 137 or more throw std::out_of_range.
    bool getFeature(Zel::GameFeature feature) const;
    // Call this after setClientVersion(), for instance from g_game.onClientVersionChange: a change
    // of client version switches all features off, including those set just before it.
    void setFeature(Zel::GameFeature feature, bool enabled);
    // Goes through setFeature(), as disableFeature() does, so the same limit on the number applies
    // and any effect of a change needs handling in one place only.
    void enableFeature(Zel::GameFeature feature) { setFeature(feature, true); }
    void disableFeature(Zel::GameFeature feature) { setFeature(feature, false); }
    // The server's feature message: the bit stays as the server left it until a script or a
    // client version changes it. Numbers of 137 or more throw stdext::exception.
    void setServerFeature(int feature, bool enabled);
    // Sprite sheets of the protobuf asset set: protocol 1281 or later without feature 100.
    bool isUsingProtobuf() const;

    // --- accessors -------------------------------------------------------------------------
    const LocalPlayerPtr& getLocalPlayer() const { return m_localPlayer; }
    // Returns a reference to the member, which is null without a session and can change when a
    // session ends. Copy the pointer when the protocol must stay alive across a call that may end
    // the session.
    const ProtocolGamePtr& getProtocolGame() const { return m_protocolGame; }
    const CreaturePtr& getAttackingCreature() const { return m_attackingCreature; }
    const CreaturePtr& getFollowingCreature() const { return m_followingCreature; }
    ContainerPtr getContainer(int index);
    // The table may hold null pointers, because findEmptyContainerId() leaves an empty entry
    // behind, so test each value. The order of entries is unspecified, and an insertion can move
    // them all: do not call anything that may add an entry while looping over this reference.
    const absl::flat_hash_map<int, ContainerPtr>& getContainers() const { return m_containers; }
    // Returns a copy, so a caller can loop over it while the session adds or removes entries, and
    // changes made to it do not reach the session. The copy includes all names and descriptions,
    // so fetch it once before a loop.
    std::map<uint32_t, Vip> getVips() const { return m_vips; }
    const std::string& getCharacterName() const { return m_characterName; }
    const std::string& getWorldName() const { return m_worldName; }
    std::vector<uint8_t> getGMActions() const { return m_gmActions; }
    // Derived from the action list and not stored, so it cannot disagree with it: one entry is
    // enough, whatever its value, and an empty list means no.
    bool isGM() const { return !m_gmActions.empty(); }
    bool isOnline() const { return m_online; }
    // Logging in is not a flag of its own: it means that a protocol object exists but the session
    // is not online yet. With no protocol both this and isOnline() are false, and once m_online is
    // set this turns false, so the two are never true together.
    bool isLogging() const { return !m_online && m_protocolGame; }
    bool isDead() const { return m_dead; }
    Zel::ChaseModes getChaseMode() const { return m_chaseMode; }
    Zel::FightModes getFightMode() const { return m_fightMode; }
    Zel::PVPModes getPVPMode() const { return m_pvpMode; }
    bool isSafeFight() const { return m_safeFight; }
    const UnjustifiedPoints& getUnjustifiedPoints() const { return m_unjustifiedPoints; }
    uint8_t getOpenPvpSituations() const { return m_openPvpSituations; }
    uint16_t getServerBeat() const { return m_serverBeat; }
    void setServerBeat(uint16_t beat) { m_serverBeat = beat; }
    bool canReportBugs() const { return m_canReportBugs; }
    void setCanReportBugs(bool enable) { m_canReportBugs = enable; }
    bool canExivaOptions() const { return m_exivaOptions; }
    void setExivaOptions(bool enable) { m_exivaOptions = enable; }
    // The result is -1 until a ping has been measured, so test for a negative value before showing
    // it or calculating with it.
    int getPing() const { return static_cast<int>(m_ping); }
    // The delay is kept in 16 bits and the cast drops anything above, so pass 0 to 65535. For
    // example, 70000 would be stored as 70000 - 65536 = 4464, and -1 as 65535.
    void setPingDelay(int delay) { m_pingDelay = static_cast<uint16_t>(delay); }
    uint8_t getWalkMaxSteps() const { return m_walkMaxSteps; }
    // Stored as given, zero included, with no check against a limit.
    void setWalkMaxSteps(uint8_t steps) { m_walkMaxSteps = steps; }
    uint32_t getAttackSequence() const { return m_attackSequence; }
    uint32_t getRecivedPacketsCount() const;
    uint32_t getRecivedPacketsSize() const;

    // Off at the start, so scripts that want these calls have to ask for them. The method only
    // stores the choice; the code that reports tile things has to test
    // isTileThingLuaCallbackEnabled().
    void enableTileThingLuaCallback(bool enabled) { m_tileThingsLuaCallback = enabled; }
    bool isTileThingLuaCallbackEnabled() const { return m_tileThingsLuaCallback; }

private:
    // Runs the action with the protocol when the player may act now.
    template<typename Action> void act(Action&& action);
    // Takes no arguments and so sends what the members hold at that moment. A setter must store
    // its new value before calling this, or the server would get the old one.
    void sendFightModes();
    // The zero defaults serve actions that need fewer values: sendTaskBoard(2) passes 2, 0, 0 and
    // sendTaskBoard(2, 7) passes 2, 7, 0.
    void sendTaskBoard(uint8_t action, uint16_t a = 0, uint16_t b = 0);

    // Returns nothing and changes nothing, so it can refuse a version only by throwing. Call it
    // before storing the number, so that a refused version leaves the old one in place.
    void checkVersion(uint16_t version, const char* what) const;
    void checkLoginAllowed() const;
    void dropProtocol();
    void pingTask();
    void watchdogTask();
    void schedulePing();

    LocalPlayerPtr m_localPlayer;
    // A strong reference: the creature stays in memory as long as it is the target, even after the
    // map has let go of it. Clear this when the target goes away or the session ends; null means
    // no target.
    CreaturePtr m_attackingCreature;
    CreaturePtr m_followingCreature;
    ProtocolGamePtr m_protocolGame;
    Zel::FightModes m_fightMode{ Zel::FightBalanced };
    Zel::ChaseModes m_chaseMode{ Zel::DontChase };
    Zel::PVPModes m_pvpMode{ Zel::WhiteDove };
    bool m_safeFight{ true };

    // The bits of a feature set that other threads read (pool workers building textures)
    // while the logic thread changes them.
    class SharedFeatures
    {
    public:
        // Finds the word by division and the bit by remainder: bit 70 is in word 70 / 64 = 1 at
        // position 70 % 64 = 6. The index is not checked here, so callers must keep it below the
        // size of the set. Relaxed order is enough for a single flag, but seeing a bit set says
        // nothing about other data written before it.
        bool test(size_t bit) const { return (m_words[bit / 64].load(std::memory_order_relaxed) >> (bit % 64)) & 1; }
        void set(size_t bit, bool enabled);
        // Each word is atomic but the set as a whole is not, so a reader on another thread may see
        // some words already cleared and others not yet. Do not rely on two features changing at
        // the same instant.
        void clear();

    private:
        // Adding 63 before dividing rounds up to whole words: 64 features need 127 / 64 = 1 word
        // and 65 need 128 / 64 = 2. The braces start all bits at zero, so every feature is off at
        // first. A new feature enlarges the array by itself as long as LastGameFeature stays the
        // upper limit.
        std::array<std::atomic<uint64_t>, (Zel::LastGameFeature + 63) / 64> m_words{};
    };

    // Written on the logic thread; read from other threads too.
    std::atomic<uint16_t> m_clientVersion{ 0 };
    // A separate atomic from the client version, so another thread can read the new value of one
    // and the old value of the other while both are being changed. The atomics also make the class
    // impossible to copy, which suits its single global object.
    std::atomic<uint16_t> m_protocolVersion{ 0 };
    // A plain integer, unlike the two versions above, so it must not be changed while another
    // thread may be calling getOs().
    uint16_t m_customOs{ 0 };
    SharedFeatures m_features;

    UnjustifiedPoints m_unjustifiedPoints;
    // The session holds on to its scheduled events so that it can still reach them after
    // scheduling. An event left running after the session has ended would act on the state of the
    // next one.
    ScheduledEventPtr m_pingEvent;
    ScheduledEventPtr m_watchdogEvent;
    bool m_tileThingsLuaCallback{ false };
    bool m_online{ false };
    bool m_loginAnswered{ false }; // the server answered the login under way with a reason to end it
    bool m_dead{ false };
    bool m_connectionFailing{ false };
    bool m_canReportBugs{ false };
    bool m_exivaOptions{ false };
    uint8_t m_walkMaxSteps{ 1 };
    uint8_t m_openPvpSituations{ 0 };
    uint16_t m_serverBeat{ 50 };
    uint16_t m_pingDelay{ 1000 };
    // Both ping counters are unsigned, so compare them instead of testing a difference for being
    // negative: 1 - 2 gives 4294967295. Reset them together, or the counts of one session would be
    // mixed with those of another.
    uint32_t m_pingsSent{ 0 };
    uint32_t m_pingsReceived{ 0 };
    uint32_t m_attackSequence{ 0 };
    std::string m_characterName;
    std::string m_worldName;
    std::vector<uint8_t> m_gmActions;
    // The key is an int although ids on the wire are single bytes, which matches open() and its -1
    // for a refusal. A key being present does not mean that a container is open: only a pointer
    // that is not null does.
    absl::flat_hash_map<int, ContainerPtr> m_containers;
    // Ordered by player id, so scripts get the entries in a steady order whatever order the server
    // sent them in: ids 7 and then 3 are listed as 3, 7.
    std::map<uint32_t, Vip> m_vips;
    int64_t m_pingSentMicros{ 0 };
    // Negative means not measured yet, since 0 could be a real result on a fast connection. A new
    // session should start from -1 again, so that it does not show the value of the last one.
    int64_t m_ping{ -1 };
};

// Defined in exactly one source file. The order in which globals of different source files are
// constructed is not fixed, so do not use this object from the constructor or destructor of
// another global.
extern Game g_game;
