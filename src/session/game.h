#pragma once

#include <bitset>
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
#include "session/gamefeatures.h"
#include "world/declarations.h"
#include "world/gameconst.h"
#include "world/position.h"

class Outfit;
class LocalPlayer;
class ProtocolGame;
class Container;
using LocalPlayerPtr = std::shared_ptr<LocalPlayer>;
using ProtocolGamePtr = std::shared_ptr<ProtocolGame>;
using ContainerPtr = std::shared_ptr<Container>;

namespace Zel {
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
enum PVPModes : uint8_t
{
    WhiteDove = 0,
    WhiteHand = 1,
    YellowHand = 2,
    RedFist = 3
};
} // namespace Zel

struct UnjustifiedPoints
{
    bool operator==(const UnjustifiedPoints&) const = default;
    uint8_t killsDay{ 0 };
    uint8_t killsDayRemaining{ 0 };
    uint8_t killsWeek{ 0 };
    uint8_t killsWeekRemaining{ 0 };
    uint8_t killsMonth{ 0 };
    uint8_t killsMonthRemaining{ 0 };
    uint8_t skullTime{ 0 };
};

struct Vip
{
    std::string name;
    uint32_t status{ 0 };
    std::string description;
    uint32_t iconId{ 0 };
    bool notifyLogin{ false };
    std::vector<uint8_t> groups;
};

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
    void processVipAdd(uint32_t id, const std::string& name, uint32_t status, const std::string& description, uint32_t iconId,
                       bool notifyLogin, const std::vector<uint8_t>& groups);
    void processVipStateChange(uint32_t id, uint32_t status);
    void processVipGroupChange(const std::vector<std::tuple<uint8_t, std::string, bool>>& groups, uint8_t groupsAmountLeft);
    void processEditText(uint32_t id, uint32_t itemId, uint16_t maxLength, const std::string& text, const std::string& writer,
                         const std::string& date);
    void processEditList(uint32_t id, uint8_t doorId, const std::string& text);
    void processQuestLog(const std::vector<std::tuple<uint16_t, std::string, bool>>& quests);
    void processQuestLine(uint16_t questId, const std::vector<std::tuple<std::string, std::string, uint16_t>>& missions);
    void processModalDialog(uint32_t id, const std::string& title, const std::string& message,
                            const std::vector<std::tuple<uint8_t, std::string>>& buttons, uint8_t enterButton,
                            uint8_t escapeButton, const std::vector<std::tuple<uint8_t, std::string>>& choices, bool priority);
    void processOpenOutfitWindow(const Outfit& currentOutfit,
                                 const std::vector<std::tuple<uint16_t, std::string, uint8_t, uint8_t>>& outfits,
                                 const std::vector<std::tuple<uint16_t, std::string, uint8_t>>& mounts,
                                 const std::vector<std::tuple<uint16_t, std::string>>& familiars,
                                 const std::vector<std::tuple<uint16_t, std::string>>& wings,
                                 const std::vector<std::tuple<uint16_t, std::string>>& auras,
                                 const std::vector<std::tuple<uint16_t, std::string>>& effects,
                                 const std::vector<std::tuple<uint16_t, std::string>>& shaders);

    void processOpenContainer(uint8_t containerId, const ItemPtr& containerItem, const std::string& name, uint8_t capacity,
                              bool hasParent, const std::deque<ItemPtr>& items, bool unlocked, bool hasPages, uint16_t size,
                              uint16_t firstIndex);
    void processCloseContainer(uint8_t containerId);
    void processContainerAddItem(uint8_t containerId, const ItemPtr& item, uint16_t slot);
    void processContainerUpdateItem(uint8_t containerId, uint16_t slot, const ItemPtr& item);
    void processContainerRemoveItem(uint8_t containerId, uint16_t slot, const ItemPtr& lastItem);

    // --- movement and targets --------------------------------------------------------------
    bool walk(Zel::Direction direction);
    void forceWalk(Zel::Direction direction);
    void autoWalk(const std::vector<Zel::Direction>& directions, const Position& startPos);
    void turn(Zel::Direction direction);
    void stop();
    void attack(CreaturePtr creature);
    void follow(CreaturePtr creature);
    void cancelAttack() { attack(nullptr); }
    void cancelFollow() { follow(nullptr); }
    void cancelAttackAndFollow();
    bool isAttacking() const;
    bool isFollowing() const;
    void setAttackingCreature(const CreaturePtr& creature);
    void setFollowingCreature(const CreaturePtr& creature);

    // --- versions and features -------------------------------------------------------------
    uint16_t getClientVersion() const { return m_clientVersion; }
    // Throws stdext::exception while online or outside 0 and 740..the last supported version;
    // a change switches every feature off and calls g_game.onClientVersionChange.
    void setClientVersion(uint16_t version);
    uint16_t getProtocolVersion() const { return m_protocolVersion; }
    // The same rules; the features stay; the message modes are rebuilt.
    void setProtocolVersion(uint16_t version);

    // The custom number when set, else 11 on Windows, 12 on macOS and 10 elsewhere.
    uint16_t getOs() const;
    void setCustomOs(uint16_t os) { m_customOs = os; }

    // Numbers of 137 or more throw std::out_of_range.
    bool getFeature(Zel::GameFeature feature) const;
    // The scripts' choice: it also becomes the set the next session starts with.
    void setFeature(Zel::GameFeature feature, bool enabled);
    void enableFeature(Zel::GameFeature feature) { setFeature(feature, true); }
    void disableFeature(Zel::GameFeature feature) { setFeature(feature, false); }
    // The server's feature message: this session only; the reset restores the scripts' set.
    // Numbers of 137 or more throw stdext::exception.
    void setServerFeature(int feature, bool enabled);
    // Sprite sheets of the protobuf asset set: protocol 1281 or later without feature 100.
    bool isUsingProtobuf() const;

    // --- accessors -------------------------------------------------------------------------
    const LocalPlayerPtr& getLocalPlayer() const { return m_localPlayer; }
    const ProtocolGamePtr& getProtocolGame() const { return m_protocolGame; }
    const CreaturePtr& getAttackingCreature() const { return m_attackingCreature; }
    const CreaturePtr& getFollowingCreature() const { return m_followingCreature; }
    ContainerPtr getContainer(int index);
    const absl::flat_hash_map<int, ContainerPtr>& getContainers() const { return m_containers; }
    std::map<uint32_t, Vip> getVips() const { return m_vips; }
    const std::string& getCharacterName() const { return m_characterName; }
    const std::string& getWorldName() const { return m_worldName; }
    std::vector<uint8_t> getGMActions() const { return m_gmActions; }
    bool isGM() const { return !m_gmActions.empty(); }
    bool isOnline() const { return m_online; }
    bool isLogging() const { return !m_online && m_protocolGame; }
    bool isDead() const { return m_dead; }
    Zel::ChaseModes getChaseMode() const { return m_chaseMode; }
    Zel::FightModes getFightMode() const { return m_fightMode; }
    Zel::PVPModes getPVPMode() const { return m_pvpMode; }
    bool isSafeFight() const { return m_safeFight; }
    const UnjustifiedPoints& getUnjustifiedPoints() const { return m_unjustifiedPoints; }
    void setUnjustifiedPoints(const UnjustifiedPoints& points) { m_unjustifiedPoints = points; }
    uint8_t getOpenPvpSituations() const { return m_openPvpSituations; }
    void setOpenPvpSituations(uint8_t situations) { m_openPvpSituations = situations; }
    uint16_t getServerBeat() const { return m_serverBeat; }
    void setServerBeat(uint16_t beat) { m_serverBeat = beat; }
    bool canReportBugs() const { return m_canReportBugs; }
    void setCanReportBugs(bool enable) { m_canReportBugs = enable; }
    bool canExivaOptions() const { return m_exivaOptions; }
    void setExivaOptions(bool enable) { m_exivaOptions = enable; }
    int getPing() const { return static_cast<int>(m_ping); }
    void setPingDelay(int delay) { m_pingDelay = static_cast<uint16_t>(delay); }
    uint8_t getWalkMaxSteps() const { return m_walkMaxSteps; }
    void setWalkMaxSteps(uint8_t steps) { m_walkMaxSteps = steps; }
    uint32_t getAttackSequence() const { return m_attackSequence; }
    uint32_t getRecivedPacketsCount() const;
    uint32_t getRecivedPacketsSize() const;

    void enableTileThingLuaCallback(bool enabled) { m_tileThingsLuaCallback = enabled; }
    bool isTileThingLuaCallbackEnabled() const { return m_tileThingsLuaCallback; }

private:
    void checkVersion(uint16_t version, const char* what) const;
    void checkLoginAllowed() const;
    void dropProtocol();
    void pingTask();
    void watchdogTask();
    void schedulePing();

    LocalPlayerPtr m_localPlayer;
    CreaturePtr m_attackingCreature;
    CreaturePtr m_followingCreature;
    ProtocolGamePtr m_protocolGame;
    Zel::FightModes m_fightMode{ Zel::FightBalanced };
    Zel::ChaseModes m_chaseMode{ Zel::DontChase };
    Zel::PVPModes m_pvpMode{ Zel::WhiteDove };
    bool m_safeFight{ true };

    uint16_t m_clientVersion{ 0 };
    uint16_t m_protocolVersion{ 0 };
    uint16_t m_customOs{ 0 };
    std::bitset<Zel::LastGameFeature> m_features;
    std::bitset<Zel::LastGameFeature> m_scriptFeatures;

    UnjustifiedPoints m_unjustifiedPoints;
    ScheduledEventPtr m_pingEvent;
    ScheduledEventPtr m_watchdogEvent;
    bool m_tileThingsLuaCallback{ false };
    bool m_online{ false };
    bool m_dead{ false };
    bool m_connectionFailing{ false };
    bool m_canReportBugs{ false };
    bool m_exivaOptions{ false };
    uint8_t m_walkMaxSteps{ 1 };
    uint8_t m_openPvpSituations{ 0 };
    uint16_t m_serverBeat{ 50 };
    uint16_t m_pingDelay{ 1000 };
    uint32_t m_pingsSent{ 0 };
    uint32_t m_pingsReceived{ 0 };
    uint32_t m_attackSequence{ 0 };
    std::string m_characterName;
    std::string m_worldName;
    std::vector<uint8_t> m_gmActions;
    absl::flat_hash_map<int, ContainerPtr> m_containers;
    std::map<uint32_t, Vip> m_vips;
    int64_t m_pingSentMicros{ 0 };
    int64_t m_ping{ -1 };
};

extern Game g_game;
