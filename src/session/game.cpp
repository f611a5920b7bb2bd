/*
 * Holds the state of one game session and stands between the protocol object and the scripts.
 * Requests from the player check that state and leave as packets through m_protocolGame; the
 * process handlers take what the server reports, update the state where there is some to keep, and
 * mostly raise a field of the script table "g_game". A session starts with loginWorld, playRecord
 * or attachSession, which need a protocol version set and no protocol present. It goes online in
 * processGameStart, and its end runs processGameEnd before dropProtocol lets the connection go.
 * The client version is set before the features, since changing it clears them.
 */
#include "session/game.h"

#include <limits>
#include <stdexcept>

#include <asio/error.hpp>

#include "app/graphicalapplication.h"
#include "map/map.h"
#include "map/tile.h"
#include "net/gamesessioninfo.h"
#include "net/packetplayer.h"
#include "net/packetrecorder.h"
#include "protocol/messagemodes.h"
#include "protocol/protocolgame.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/container.h"
#include "session/gameconfig.h"
#include "session/localplayer.h"
#include "sound/soundmanager.h"
#include "world/attachedeffect.h"
#include "world/item.h"
#include "world/outfit.h"

Game g_game;

namespace {

// What the item ambience reads of a running game: the player's position and the items around it.
SoundGameView soundGameView()
{
    // Both functions capture nothing and look up the session and the map at each call, so the view
    // stays right when the player object changes. Offline or without a player there is no
    // position, and a position without a tile visits no items.
    return { .localPlayerPosition = []() -> std::optional<Position> {
                 const LocalPlayerPtr& player = g_game.getLocalPlayer();
                 if (!g_game.isOnline() || !player)
                     return std::nullopt;
                 return player->getPosition();
             },
             .forEachItemOnTile = [](const Position& position, const std::function<void(uint16_t)>& visit) {
                 if (const TilePtr& tile = g_map.getTile(position)) {
                     for (const ItemPtr& item : tile->getItems())
                         visit(item->getId());
                 }
             } };
}

} // namespace

void Game::init()
{
    resetGameStates();
    // The two getters read the members when they are called, so a later version or world name is
    // seen without installing again. They hold this object's address, which is why terminate()
    // uninstalls them.
    GameSessionInfo::install([this] { return m_clientVersion.load(); }, [this] { return m_worldName; });
}

void Game::terminate()
{
    // The sound view goes first, so the ambience no longer asks for a player that the reset is
    // about to drop.
    g_sounds.setGameView({});
    resetGameStates();
    // Closed, not only let go: a read under way holds the protocol until its connection ends.
    dropProtocol();
    GameSessionInfo::uninstall();
}

// Runs before each new session and after each game. It leaves the protocol, the world and
// character names, the versions, the features and the connection-failing flag alone; their owners
// change those. The targets are cleared directly, without the setters, so no target-change
// callback is raised here.
void Game::resetGameStates()
{
    m_online = false;
    m_loginAnswered = false;
    m_dead = false;
    m_serverBeat = 50;
    m_attackSequence = 0;
    // -1 stands for "not measured": the first answer always differs from it, so even a ping of 0
    // ms reaches the scripts.
    m_ping = -1;

    m_exivaOptions = false;
    m_fightMode = Zel::FightBalanced;
    m_chaseMode = Zel::DontChase;
    m_pvpMode = Zel::WhiteDove;
    m_safeFight = true;
    m_canReportBugs = false;

    m_followingCreature = nullptr;
    m_attackingCreature = nullptr;
    m_localPlayer = nullptr;

    // Both counters go back together, because pingTask() sends only while they are equal.
    m_pingsSent = 0;
    m_pingsReceived = 0;
    m_unjustifiedPoints = {};

    // A container closed by the server leaves its key with a null value, hence the check. Those
    // still open get their onClose, so their script windows hear of the session's end.
    for (const auto& [id, container] : m_containers) {
        if (container)
            container->onClose();
    }

    // Both timers call into this object and would otherwise run on into the next session.
    if (m_pingEvent) {
        m_pingEvent->cancel();
        m_pingEvent = nullptr;
    }
    if (m_watchdogEvent) {
        m_watchdogEvent->cancel();
        m_watchdogEvent = nullptr;
    }

    m_containers.clear();
    m_vips.clear();
    m_gmActions.clear();
    g_map.resetAwareRange();
}

// --- session control ---------------------------------------------------------------------

void Game::checkLoginAllowed() const
{
    // The protocol exists from the login call on, well before m_online turns true, so its presence
    // alone refuses a second login while the first is still connecting.
    if (m_protocolGame || isOnline())
        throw stdext::exception("Unable to login into a world while already online or logging.");
    if (m_protocolVersion == 0)
        throw stdext::exception("Must set a valid game protocol version before logging.");
}

void Game::loginWorld(const std::string& account, const std::string& password, const std::string& worldName,
                      const std::string& worldHost, int worldPort, const std::string& characterName,
                      const std::string& authenticatorToken, const std::string& sessionKey, const std::string& recordTo)
{
    checkLoginAllowed();
    // The port arrives as an int: one outside the port range must not connect to its low bits.
    if (worldPort < 0 || worldPort > std::numeric_limits<uint16_t>::max())
        throw stdext::exception("Unable to login: world port {} is outside 0 to 65535", worldPort);
    // The reset comes after the checks, so a refused login changes nothing, and before the new
    // player is made, because it drops m_localPlayer.
    resetGameStates();

    m_localPlayer = std::make_shared<LocalPlayer>();
    m_localPlayer->callLuaField("onCreate");
    m_localPlayer->setName(characterName);

    m_protocolGame = std::make_shared<ProtocolGame>();
    if (!recordTo.empty())
        m_protocolGame->setRecorder(std::make_shared<PacketRecorder>(recordTo));
    // The world name is in place before connecting: newer versions send it first.
    m_characterName = characterName;
    m_worldName = worldName;
    // The cast loses nothing after the range check above; without it, 72707 would become port 7171
    // (72707 - 65536).
    m_protocolGame->login(account, password, worldHost, static_cast<uint16_t>(worldPort), characterName, authenticatorToken,
                          sessionKey);
}

void Game::playRecord(const std::string& file)
{
    checkLoginAllowed();
    // The player of the record is built before the reset: should opening the file throw, the state
    // is still as it was.
    const auto player = std::make_shared<PacketPlayer>(file);
    resetGameStates();
    m_localPlayer = std::make_shared<LocalPlayer>();
    m_localPlayer->setName("Player");
    m_protocolGame = std::make_shared<ProtocolGame>();
    m_characterName = "Player";
    m_worldName = "Record";
    m_protocolGame->playRecord(player);
}

// Takes a protocol and a player that the caller has already made. It opens no connection and
// leaves the world and character names as they are.
void Game::attachSession(const ProtocolGamePtr& protocol, const LocalPlayerPtr& player)
{
    checkLoginAllowed();
    resetGameStates();
    m_localPlayer = player;
    m_protocolGame = protocol;
}

void Game::dropProtocol()
{
    if (!m_protocolGame)
        return;
    // The protocol may be inside its own callbacks: keep it alive until they return.
    const ProtocolGamePtr protocol = std::move(m_protocolGame);
    // The member is empty before disconnect() runs, so a callback that leads back here finds no
    // protocol and returns at once instead of disconnecting twice.
    m_protocolGame = nullptr;
    protocol->disconnect();
}

// Works both during a login and in a running game: the logout is sent while there is still a
// protocol, the game's end is processed only if one was running, and the connection is closed in
// either case.
void Game::cancelLogin()
{
    if (m_protocolGame)
        m_protocolGame->sendLogout();
    if (m_online)
        processGameEnd();
    dropProtocol();
}

void Game::forceLogout()
{
    if (!m_online)
        return;
    if (m_protocolGame)
        m_protocolGame->sendLogout();
    // Tested again after sending: if the logout has already ended the game, onGameEnd is not
    // raised a second time.
    if (m_online)
        processGameEnd();
    dropProtocol();
}

// Only asks the server. The session stays online until its end comes in through one of the process
// handlers, unlike forceLogout(), which ends it on this side at once.
void Game::safeLogout()
{
    if (!m_online || !m_protocolGame)
        return;
    m_protocolGame->sendLogout();
}

void Game::ping() { pingTask(); }

// At most one ping is under way: with 3 sent and 2 answered, nothing goes out. The task does not
// schedule itself again; processPingBack() does that when the answer arrives.
void Game::pingTask()
{
    if (!m_protocolGame || !m_protocolGame->isConnected() || m_pingsSent != m_pingsReceived)
        return;
    m_protocolGame->sendPing();
    ++m_pingsSent;
    m_pingSentMicros = g_clock.micros();
}

void Game::schedulePing()
{
    // A ping still waiting is replaced, so two timers never run side by side.
    if (m_pingEvent)
        m_pingEvent->cancel();
    m_pingEvent = g_dispatcher.scheduleEvent([this] { pingTask(); }, m_pingDelay);
    m_pingEvent->setReach(Event::Reach::Nothing);
}

// Runs on the cycle set up in processGameStart(). The flag makes the callback fire on changes
// only: at 5200 since the last read it reports true, at 6200 it stays silent, and once a read
// brings the value back under 5000 it reports false. A missing protocol counts as failing.
void Game::watchdogTask()
{
    if ((!m_protocolGame || m_protocolGame->getElapsedTicksSinceLastRead() >= 5000) && !m_connectionFailing) {
        m_connectionFailing = true;
        g_lua.callGlobalField("g_game", "onConnectionFailing", true);
        return;
    }
    if (m_protocolGame && m_protocolGame->getElapsedTicksSinceLastRead() <= 4999 && m_connectionFailing) {
        m_connectionFailing = false;
        g_lua.callGlobalField("g_game", "onConnectionFailing", false);
    }
}

// Reads the elapsed time itself rather than the watchdog's flag, so its answer can change before
// the next watchdog turn raises the callback.
bool Game::isConnectionOk() const
{
    // No read time yet (-1: over a relay, in a replay, while connecting) is healthy here as it
    // is for the watchdog.
    return m_protocolGame && m_protocolGame->getElapsedTicksSinceLastRead() < 5000;
}

// The gate for the player's actions. Those that pass it use m_localPlayer and m_protocolGame
// without testing them again, so a new action must call it first. After a death it refuses until
// the next reset.
bool Game::canPerformGameAction() const
{
    return m_online && m_localPlayer && !m_dead && m_protocolGame && m_protocolGame->isConnected();
}

std::string Game::formatCreatureName(const std::string& name) const
{
    std::string formatted = name;
    if (!getFeature(Zel::GameTitleCaseCreatureNames) || formatted.empty())
        return formatted;
    // Only a space, or the start of the name, makes the next character a capital: "demon skeleton"
    // becomes "Demon Skeleton", while "half-elf" becomes "Half-elf". Bytes outside a to z are left
    // as they are.
    bool upper = true;
    for (char& c : formatted) {
        if (upper && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        upper = c == ' ';
    }
    return formatted;
}

// --- protocol events ---------------------------------------------------------------------

void Game::processConnectionError(const std::error_code& error)
{
    // An error that arrives after the protocol was dropped belongs to a finished session and is
    // ignored.
    if (!m_protocolGame)
        return;
    // A server that closes a running game ends it ("onGameEnd"), and one that closes after it
    // answered the login has said why; one that closes a login it did not answer has failed it.
    if (error != asio::error::eof || (!m_online && !m_loginAnswered))
        g_lua.callGlobalField("g_game", "onConnectionError", error.message(), error.value());
    // The game ends before the protocol is let go, so the packet counters can still be read during
    // onGameEnd.
    if (m_online)
        processGameEnd();
    dropProtocol();
}

void Game::processDisconnect()
{
    if (m_online)
        processGameEnd();
    dropProtocol();
}

// Tells the scripts only; the session is not online until processGameStart().
void Game::processLogin() { g_lua.callGlobalField("g_game", "onLogin"); }

void Game::processPendingGame()
{
    g_lua.callGlobalField("g_game", "onPendingGame");
    // Tested after the callback, because a script may cancel the login in onPendingGame, and that
    // drops the protocol.
    if (m_protocolGame)
        m_protocolGame->sendEnterGame();
}

void Game::processEnterGame() { g_lua.callGlobalField("g_game", "onEnterGame"); }

void Game::processGameStart()
{
    // Set before the rest, so that a script called from here on finds the game running and its
    // actions allowed.
    m_online = true;
    g_app.resetTargetFps();
    // The server is told the modes held on this side: those of the reset, unless they have been
    // changed since.
    if (m_protocolGame)
        m_protocolGame->sendChangeFightModes(m_fightMode, m_chaseMode, m_safeFight, m_pvpMode);
    // The first ping is only scheduled here; each answer then schedules the next. Without either
    // feature the chain never starts by itself.
    if (getFeature(Zel::GameClientPing) || getFeature(Zel::GameExtendedOpcodePing))
        schedulePing();
    m_watchdogEvent = g_dispatcher.cycleEvent([this] { watchdogTask(); }, 1000);
    m_watchdogEvent->setReach(Event::Reach::Nothing);
    g_sounds.setGameView(soundGameView());
    // Raised last, when the timers and the sound view are already in place.
    g_lua.callGlobalField("g_game", "onGameStart");
}

// Callers in this file test m_online first, so that onGameEnd is raised once for a game.
void Game::processGameEnd()
{
    if (g_app.getTargetFps() != 60)
        g_app.setTargetFps(60);
    // Cleared before the callback, so actions tried from onGameEnd are refused. The player, the
    // containers and the world name are still there for the script to read; they go only after it
    // returns.
    m_online = false;
    g_sounds.setGameView({});
    g_lua.callGlobalField("g_game", "onGameEnd");
    // The reset does not touch this flag. Scripts told of a failing connection are told that it is
    // over, and the next session starts without the old state.
    if (m_connectionFailing) {
        m_connectionFailing = false;
        g_lua.callGlobalField("g_game", "onConnectionFailing", false);
    }
    resetGameStates();
    m_worldName.clear();
    m_characterName.clear();
    g_map.cleanDynamicThings();
}

void Game::processDeath(uint8_t deathType, uint8_t penalty)
{
    // Set before the walk is stopped, so any step asked for from now on is refused by
    // canPerformGameAction().
    m_dead = true;
    if (m_localPlayer && m_localPlayer->isWalking())
        m_localPlayer->terminateWalk();
    g_lua.callGlobalField("g_game", "onDeath", deathType, penalty);
}

void Game::processGMActions(const std::vector<uint8_t>& actions)
{
    m_gmActions = actions;
    g_lua.callGlobalField("g_game", "onGMActions", actions);
}

void Game::processPing()
{
    g_lua.callGlobalField("g_game", "onPing");
    // The script runs first and may end the session, so the protocol is tested here and not
    // before.
    if (m_protocolGame)
        m_protocolGame->sendPingBack();
}

void Game::processPingBack()
{
    ++m_pingsReceived;
    if (m_pingsReceived == m_pingsSent) {
        // Microseconds to whole milliseconds, rounded down: sent at 1000000 and answered at
        // 1045900 gives 45. The scripts hear of it only when the number differs from the last one.
        const int64_t ping = (g_clock.micros() - m_pingSentMicros) / 1000;
        if (ping != m_ping) {
            m_ping = ping;
            g_lua.callGlobalField("g_game", "onPingBack", ping);
        }
    } else {
        g_logger.error("Got an invalid ping from server");
    }
    // The next ping counts from this answer, so the time between two pings is the delay plus the
    // round trip.
    schedulePing();
}

void Game::processUpdateNeeded(const std::string& signature)
{
    // From here on the server has given its answer. When it then closes the connection,
    // processConnectionError() does not report that as an error too.
    m_loginAnswered = true;
    g_lua.callGlobalField("g_game", "onUpdateNeeded", signature);
}
void Game::processLoginError(const std::string& error)
{
    m_loginAnswered = true;
    g_lua.callGlobalField("g_game", "onLoginError", error);
}
// Advice does not count as an answer to the login: if the server closes right after it, the
// connection error is still reported.
void Game::processLoginAdvice(const std::string& message) { g_lua.callGlobalField("g_game", "onLoginAdvice", message); }
void Game::processLoginWait(const std::string& message, uint8_t time)
{
    m_loginAnswered = true;
    g_lua.callGlobalField("g_game", "onLoginWait", message, time);
}
void Game::processSessionEnd(uint8_t reason)
{
    m_loginAnswered = true;
    g_lua.callGlobalField("g_game", "onSessionEnd", reason);
}

// --- server events -----------------------------------------------------------------------

void Game::processPlayerModes(Zel::FightModes fightMode, Zel::ChaseModes chaseMode, bool safeFight, Zel::PVPModes pvpMode)
{
    // The four values are stored before the first callback, so a script reading any of them sees
    // the whole new set. The callbacks are raised even for values that did not change, and nothing
    // is sent back.
    m_fightMode = fightMode;
    m_chaseMode = chaseMode;
    m_safeFight = safeFight;
    m_pvpMode = pvpMode;
    g_lua.callGlobalField("g_game", "onFightModeChange", static_cast<int>(fightMode));
    g_lua.callGlobalField("g_game", "onChaseModeChange", static_cast<int>(chaseMode));
    g_lua.callGlobalField("g_game", "onSafeFightChange", safeFight);
    g_lua.callGlobalField("g_game", "onPVPModeChange", static_cast<int>(pvpMode));
}

void Game::processPlayerHelpers(uint16_t helpers) { g_lua.callGlobalField("g_game", "onPlayerHelpersUpdate", helpers); }

void Game::processInventoryChange(uint8_t slot, const ItemPtr& item)
{
    // An x of 65535 marks a place off the map, with the slot in y: slot 3 gives (65535, 3, 0).
    // Container items share that x but add 0x40 to y, so container 2 has y 66. A null item has no
    // position to set and is passed on as the slot's new content.
    if (item)
        item->setPosition(Position(65535, slot, 0), 0);
    if (m_localPlayer)
        m_localPlayer->setInventoryItem(slot, item);
}

void Game::processTextMessage(Zel::MessageMode mode, const std::string& text)
{
    g_lua.callGlobalField("g_game", "onTextMessage", static_cast<int>(mode), text);
}

void Game::processTalk(const std::string& name, uint16_t level, Zel::MessageMode mode, const std::string& text,
                       uint16_t channelId, const Position& position)
{
    g_lua.callGlobalField("g_game", "onTalk", name, level, static_cast<int>(mode), text, channelId, position);
}

// The channel handlers keep nothing here, so a script that needs the list of channels must hold it
// itself.
void Game::processChannelList(const ChannelList& channels) { g_lua.callGlobalField("g_game", "onChannelList", channels); }
void Game::processOpenChannel(uint16_t channelId, const std::string& name)
{
    g_lua.callGlobalField("g_game", "onOpenChannel", channelId, name);
}
void Game::processOpenPrivateChannel(const std::string& name) { g_lua.callGlobalField("g_game", "onOpenPrivateChannel", name); }
void Game::processOpenOwnPrivateChannel(uint16_t channelId, const std::string& name)
{
    g_lua.callGlobalField("g_game", "onOpenOwnPrivateChannel", channelId, name);
}
void Game::processCloseChannel(uint16_t channelId) { g_lua.callGlobalField("g_game", "onCloseChannel", channelId); }
void Game::processRuleViolationChannel(uint16_t channelId)
{
    g_lua.callGlobalField("g_game", "onRuleViolationChannel", channelId);
}
void Game::processRuleViolationRemove(const std::string& name) { g_lua.callGlobalField("g_game", "onRuleViolationRemove", name); }
void Game::processRuleViolationCancel(const std::string& name) { g_lua.callGlobalField("g_game", "onRuleViolationCancel", name); }
void Game::processRuleViolationLock() { g_lua.callGlobalField("g_game", "onRuleViolationLock"); }
void Game::processTutorialHint(uint8_t hintId) { g_lua.callGlobalField("g_game", "onTutorialHint", hintId); }
void Game::processAddAutomapFlag(const Position& position, uint8_t icon, const std::string& description)
{
    g_lua.callGlobalField("g_game", "onAddAutomapFlag", position, icon, description);
}
void Game::processRemoveAutomapFlag(const Position& position, uint8_t icon, const std::string& description)
{
    g_lua.callGlobalField("g_game", "onRemoveAutomapFlag", position, icon, description);
}

void Game::processVipAdd(uint32_t id, const std::string& name, uint32_t status, const std::string& description, uint32_t iconId,
                         bool notifyLogin, const std::vector<uint8_t>& groups)
{
    // A second add with the same id replaces the whole entry and raises the callback again.
    m_vips[id] = Vip{ name, status, description, iconId, notifyLogin, groups };
    g_lua.callGlobalField("g_game", "onAddVip", id, name, status, description, iconId, notifyLogin, groups);
}

void Game::processVipStateChange(uint32_t id, uint32_t status)
{
    // An id that was not added before gets a new entry here, and the callback then carries an
    // empty group list.
    Vip& vip = m_vips[id];
    vip.status = status;
    g_lua.callGlobalField("g_game", "onVipStateChange", id, status, vip.groups);
}

void Game::processVipGroupChange(const std::vector<std::tuple<uint8_t, std::string, bool>>& groups, uint8_t groupsAmountLeft)
{
    g_lua.callGlobalField("g_game", "onVipGroupChange", groups, groupsAmountLeft);
}

void Game::processEditText(uint32_t id, uint32_t itemId, uint16_t maxLength, const std::string& text, const std::string& writer,
                           const std::string& date)
{
    g_lua.callGlobalField("g_game", "onEditText", id, itemId, maxLength, text, writer, date);
}

void Game::processEditList(uint32_t id, uint8_t doorId, const std::string& text)
{
    g_lua.callGlobalField("g_game", "onEditList", id, doorId, text);
}

void Game::processQuestLog(const std::vector<std::tuple<uint16_t, std::string, bool>>& quests)
{
    g_lua.callGlobalField("g_game", "onQuestLog", quests);
}

void Game::processQuestLine(uint16_t questId, const std::vector<std::tuple<std::string, std::string, uint16_t>>& missions)
{
    g_lua.callGlobalField("g_game", "onQuestLine", questId, missions);
}

void Game::processModalDialog(uint32_t id, const std::string& title, const std::string& message,
                              const std::vector<std::tuple<uint8_t, std::string>>& buttons, uint8_t enterButton,
                              uint8_t escapeButton, const std::vector<std::tuple<uint8_t, std::string>>& choices, bool priority)
{
    g_lua.callGlobalField("g_game", "onModalDialog", id, title, message, buttons, enterButton, escapeButton, choices, priority);
}

void Game::processOpenOutfitWindow(const Outfit& currentOutfit,
                                   const std::vector<std::tuple<uint16_t, std::string, uint8_t, uint8_t>>& outfits,
                                   const std::vector<std::tuple<uint16_t, std::string, uint8_t>>& mounts,
                                   const std::vector<std::tuple<uint16_t, std::string>>& familiars,
                                   const std::vector<std::tuple<uint16_t, std::string>>& wings,
                                   const std::vector<std::tuple<uint16_t, std::string>>& auras,
                                   const std::vector<std::tuple<uint16_t, std::string>>& effects,
                                   const std::vector<std::tuple<uint16_t, std::string>>& shaders)
{
    // The window works on a creature of its own, so trying on outfits does not change the player
    // on the map. The effects are cloned for the same reason.
    const auto preview = std::make_shared<Creature>();
    preview->setDirection(Zel::South);
    preview->setOutfit(currentOutfit);
    if (m_localPlayer) {
        for (const auto& effect : m_localPlayer->getAttachedEffects())
            preview->attachEffect(effect->clone());
    }

    // Stays null without the mounts feature but is still passed, so the arguments after it keep
    // their places in the callback.
    CreaturePtr mountPreview;
    if (getFeature(Zel::GameMounts)) {
        mountPreview = std::make_shared<Creature>();
        mountPreview->setDirection(Zel::South);
        Outfit mountOutfit;
        mountOutfit.setCategory(ThingCategoryCreature);
        // The mount is shown as a creature in its own right: its number in the current outfit
        // becomes the id of the preview's outfit, so mount 368 previews as creature outfit 368.
        mountOutfit.setId(currentOutfit.getMount());
        mountPreview->setOutfit(mountOutfit);
    }
    g_lua.callGlobalField("g_game", "onOpenOutfitWindow", preview, outfits, mountPreview, mounts, familiars, wings, auras,
                          effects, shaders);
}

// --- containers --------------------------------------------------------------------------

ContainerPtr Game::getContainer(int index)
{
    // A lookup that adds no key. Null means either that the id was never opened or that it has
    // been closed.
    const auto it = m_containers.find(index);
    return it == m_containers.end() ? nullptr : it->second;
}

void Game::processOpenContainer(uint8_t containerId, const ItemPtr& containerItem, const std::string& name, uint8_t capacity,
                                bool hasParent, const std::deque<ItemPtr>& items, bool unlocked, bool hasPages, uint16_t size,
                                uint16_t firstIndex)
{
    const auto container =
        std::make_shared<Container>(containerId, capacity, name, containerItem, hasParent, unlocked, hasPages, size, firstIndex);
    // For an id not seen before this adds a null entry, so the script gets no previous container.
    const ContainerPtr previous = m_containers[containerId];
    // The order matters to the scripts: the new container is registered and filled before onOpen,
    // so its items can be read there. The old one closes last, when getContainer() already returns
    // its replacement.
    m_containers[containerId] = container;
    container->onAddItems(items);
    container->onOpen(previous);
    if (previous)
        previous->onClose();
}

void Game::processCloseContainer(uint8_t containerId)
{
    const ContainerPtr container = getContainer(containerId);
    if (!container)
        return;
    // Emptied before onClose, so a script asking for this id there gets null. The local pointer
    // keeps the container alive through the callback.
    m_containers[containerId] = nullptr;
    container->onClose();
}

// The slot counts from the start of the whole container, not of the page: the container subtracts
// its first index, so slot 23 on a page starting at 20 is place 3. Changes to a container that is
// not open are ignored.
void Game::processContainerAddItem(uint8_t containerId, const ItemPtr& item, uint16_t slot)
{
    if (const ContainerPtr container = getContainer(containerId))
        container->onAddItem(item, slot);
}

void Game::processContainerUpdateItem(uint8_t containerId, uint16_t slot, const ItemPtr& item)
{
    if (const ContainerPtr container = getContainer(containerId))
        container->onUpdateItem(slot, item);
}

// lastItem is the one that slides in from the next page to fill the gap; without one it is null
// and the page gets shorter.
void Game::processContainerRemoveItem(uint8_t containerId, uint16_t slot, const ItemPtr& lastItem)
{
    if (const ContainerPtr container = getContainer(containerId))
        container->onRemoveItem(slot, lastItem);
}

// --- movement and targets ----------------------------------------------------------------

bool Game::walk(Zel::Direction direction)
{
    if (!canPerformGameAction() || direction >= Zel::InvalidDirection)
        return false;
    g_lua.callGlobalField("g_game", "onWalk", static_cast<int>(direction));
    // This tests the session once more, since the onWalk script has run in between. The true
    // returned below means that the step was asked for, not that the server allows it.
    forceWalk(direction);
    return true;
}

// Sends the step without raising onWalk. A value outside the eight directions sends no packet, yet
// onForceWalk is still raised with it.
void Game::forceWalk(Zel::Direction direction)
{
    if (!canPerformGameAction())
        return;
    switch (direction) {
        case Zel::North: m_protocolGame->sendWalkNorth(); break;
        case Zel::East: m_protocolGame->sendWalkEast(); break;
        case Zel::South: m_protocolGame->sendWalkSouth(); break;
        case Zel::West: m_protocolGame->sendWalkWest(); break;
        case Zel::NorthEast: m_protocolGame->sendWalkNorthEast(); break;
        case Zel::SouthEast: m_protocolGame->sendWalkSouthEast(); break;
        case Zel::SouthWest: m_protocolGame->sendWalkSouthWest(); break;
        case Zel::NorthWest: m_protocolGame->sendWalkNorthWest(); break;
        default: break;
    }
    g_lua.callGlobalField("g_game", "onForceWalk", static_cast<int>(direction));
}

void Game::autoWalk(const std::vector<Zel::Direction>& directions, const Position& startPos)
{
    if (!canPerformGameAction() || directions.empty())
        return;
    // 127 steps are the most that go out; a path of 128 is refused whole, not cut short.
    if (directions.size() >= 128) {
        g_logger.error("Auto walk path too great");
        return;
    }
    // Following would pull the player off the path, so it is ended first and its packet leaves
    // ahead of the path.
    if (isFollowing())
        follow(nullptr);

    const Zel::Direction first = directions.front();
    const TilePtr& tile = g_map.getTile(startPos.translatedBy(first));
    if (tile && m_localPlayer->isPreWalking() && m_localPlayer->getPosition() == startPos && tile->isWalkable(false) &&
        !m_localPlayer->isWalking() && m_localPlayer->canWalk(true))
        m_localPlayer->preWalk(first);

    // The script gets the directions as numbers. The packet below carries the full path, first
    // step included, whether or not that step was already begun on this side.
    std::vector<int> path(directions.begin(), directions.end());
    g_lua.callGlobalField("g_game", "onAutoWalk", m_localPlayer, path);
    m_protocolGame->sendAutoWalk(directions);
}

void Game::turn(Zel::Direction direction)
{
    if (!canPerformGameAction())
        return;
    // There are turn packets for the four straight directions only; a diagonal sends nothing.
    switch (direction) {
        case Zel::North: m_protocolGame->sendTurnNorth(); break;
        case Zel::East: m_protocolGame->sendTurnEast(); break;
        case Zel::South: m_protocolGame->sendTurnSouth(); break;
        case Zel::West: m_protocolGame->sendTurnWest(); break;
        default: break;
    }
}

void Game::stop()
{
    if (!canPerformGameAction())
        return;
    // Only the follow is given up; an attack goes on.
    if (isFollowing())
        follow(nullptr);
    m_protocolGame->sendStop();
}

void Game::processWalkCancel(Zel::Direction direction)
{
    if (m_localPlayer)
        m_localPlayer->cancelWalk(direction);
}

void Game::processAttackCancel(uint32_t sequence)
{
    // Sequence 0 cancels whatever attack is running. Otherwise a late cancel for an earlier target
    // is ignored: with 7 current, a cancel for 6 leaves the attack alone.
    if (isAttacking() && (sequence == 0 || sequence == m_attackSequence))
        attack(nullptr);
}

// A creature removed from the game no longer counts as a target, even while the pointer still
// holds it.
bool Game::isAttacking() const { return m_attackingCreature && !m_attackingCreature->isRemoved(); }
bool Game::isFollowing() const { return m_followingCreature && !m_followingCreature->isRemoved(); }

void Game::attack(CreaturePtr creature)
{
    if (!canPerformGameAction() || creature == m_localPlayer)
        return;
    // Attacking the current target again ends the attack. Null takes the same way and is sent as
    // creature id 0.
    if (creature == m_attackingCreature)
        creature = nullptr;
    // The player either attacks or follows. The nested call passes null and so cannot call back
    // into this one.
    if (creature && isFollowing())
        follow(nullptr);
    setAttackingCreature(creature);
    m_localPlayer->stopAutoWalk();
    // Below 963 each attack or follow packet raises the number by one: at 4, attacking while
    // following sends the follow's end as 5 and the attack as 6. From 963 on the target's id
    // serves instead, and ending an attack on creature 1000 sends id 0 with sequence 1000.
    if (m_protocolVersion < 963)
        ++m_attackSequence;
    else if (creature)
        m_attackSequence = creature->getId();
    m_protocolGame->sendAttack(creature ? creature->getId() : 0, m_attackSequence);
}

void Game::follow(CreaturePtr creature)
{
    if (!canPerformGameAction() || creature == m_localPlayer)
        return;
    if (creature == m_followingCreature)
        creature = nullptr;
    if (creature && isAttacking())
        attack(nullptr);
    setFollowingCreature(creature);
    m_localPlayer->stopAutoWalk();
    // Attack and follow share this one number, so both must advance it in the same way.
    if (m_protocolVersion < 963)
        ++m_attackSequence;
    else if (creature)
        m_attackSequence = creature->getId();
    m_protocolGame->sendFollow(creature ? creature->getId() : 0, m_attackSequence);
}

void Game::cancelAttackAndFollow()
{
    if (!canPerformGameAction())
        return;
    // The setters are used instead of follow() and attack(), which would each send a packet of
    // their own; here one packet ends both, and the sequence does not move.
    if (isFollowing())
        setFollowingCreature(nullptr);
    if (isAttacking())
        setAttackingCreature(nullptr);
    m_localPlayer->stopAutoWalk();
    m_protocolGame->sendCancelAttackAndFollow();
    g_lua.callGlobalField("g_game", "onCancelAttackAndFollow");
}

void Game::setAttackingCreature(const CreaturePtr& creature)
{
    if (creature == m_attackingCreature)
        return;
    // The old target is kept for the callback, which runs after the change so that a script
    // reading the target sees the new one.
    const CreaturePtr old = m_attackingCreature;
    m_attackingCreature = creature;
    g_lua.callGlobalField("g_game", "onAttackingCreatureChange", creature, old);
}

void Game::setFollowingCreature(const CreaturePtr& creature)
{
    if (creature == m_followingCreature)
        return;
    const CreaturePtr old = m_followingCreature;
    m_followingCreature = creature;
    g_lua.callGlobalField("g_game", "onFollowingCreatureChange", creature, old);
}

// --- versions and features ---------------------------------------------------------------

void Game::checkVersion(uint16_t version, const char* what) const
{
    // 0 means "none" and is let through, so a version can be taken back; checkLoginAllowed() then
    // refuses a login. Otherwise 739 is refused and 740 is the lowest accepted.
    if (version != 0 && (version < 740 || version > g_gameConfig.getLastSupportedVersion()))
        throw stdext::exception("{} version {} not supported", what, version);
}

void Game::setClientVersion(uint16_t version)
{
    // Setting the same version again is allowed even online and keeps the features.
    if (version == m_clientVersion)
        return;
    if (isOnline())
        throw stdext::exception("Unable to change client version while online");
    checkVersion(version, "Client");

    // Features belong to a version, so they start empty. Scripts can set the new ones from the
    // callback below; any set before this call are lost.
    m_features.clear();
    m_clientVersion = version;
    g_lua.callGlobalField("g_game", "onClientVersionChange", version);
}

void Game::setProtocolVersion(uint16_t version)
{
    // The message modes are built again even for an unchanged version, but no callback is raised.
    if (version == m_protocolVersion) {
        Proto::buildMessageModesMap(version);
        return;
    }
    if (isOnline())
        throw stdext::exception("Unable to change protocol version while online");
    checkVersion(version, "Protocol");

    m_protocolVersion = version;
    Proto::buildMessageModesMap(version);
    g_lua.callGlobalField("g_game", "onProtocolVersionChange", version);
}

uint16_t Game::getOs() const
{
    // A number set by hand wins over the detected system; 0 means none was set.
    if (m_customOs != 0)
        return m_customOs;
    const std::string os = g_app.getOs();
    if (os == "windows")
        return Zel::CLIENTOS_WINDOWS;
    if (os == "mac")
        return Zel::CLIENTOS_MAC;
    return Zel::CLIENTOS_OTHER;
}

bool Game::getFeature(Zel::GameFeature feature) const
{
    // As an unsigned value a negative number becomes very large, so this one comparison refuses
    // both ends of the range.
    if (static_cast<unsigned>(feature) >= Zel::LastGameFeature)
        throw std::out_of_range("bitset test argument out of range");
    return m_features.test(feature);
}

void Game::setFeature(Zel::GameFeature feature, bool enabled)
{
    if (static_cast<unsigned>(feature) >= Zel::LastGameFeature)
        throw std::out_of_range("bitset set argument out of range");
    m_features.set(feature, enabled);
}

void Game::setServerFeature(int feature, bool enabled)
{
    // The number comes as a plain int, so both ends are tested before it picks a word of the set;
    // SharedFeatures::set() does not test it.
    if (feature < 0 || feature >= Zel::LastGameFeature)
        throw stdext::exception("Game::setServerFeature: feature {} is outside the feature set", feature);
    m_features.set(static_cast<size_t>(feature), enabled);
}

// Bit 70 lies in word 1 (70 / 64) at place 6 (70 % 64). The change is atomic, so two threads
// changing different bits of one word do not undo each other. Relaxed order is enough for the bit
// itself but makes no other data visible with it.
void Game::SharedFeatures::set(size_t bit, bool enabled)
{
    const uint64_t mask = uint64_t{ 1 } << (bit % 64);
    if (enabled)
        m_words[bit / 64].fetch_or(mask, std::memory_order_relaxed);
    else
        m_words[bit / 64].fetch_and(~mask, std::memory_order_relaxed);
}

void Game::SharedFeatures::clear()
{
    // Cleared word by word: a thread reading meanwhile may find some words empty and others not
    // yet.
    for (auto& word : m_words)
        word.store(0, std::memory_order_relaxed);
}

bool Game::isUsingProtobuf() const { return m_protocolVersion >= 1281 && !getFeature(Zel::GameSingleFileAppearances); }

// The counts live in the protocol object and go with it, so without one both read 0.
uint32_t Game::getRecivedPacketsCount() const { return m_protocolGame ? m_protocolGame->getRecivedPacketsCount() : 0; }
uint32_t Game::getRecivedPacketsSize() const { return m_protocolGame ? m_protocolGame->getRecivedPacketsSize() : 0; }
