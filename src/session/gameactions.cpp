// The player's actions: each checks that the player may act now, may consult or change a
// little session state, and hands its values to one sender of the protocol.
#include "session/game.h"

#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "protocol/protocolgame.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/container.h"
#include "session/localplayer.h"
#include "world/creature.h"
#include "world/item.h"
#include "world/outfit.h"

namespace {

// Scripts and the server name any creature by this thing id where an item id is expected.
constexpr uint16_t CreatureThingId = 99;
// orInventory() puts this in place of a position that is not valid, and the useInventoryItem
// methods send it with stack position 0, so that the item is named by its id and not by where it
// lies.
const Position InventoryPosition(65535, 0, 0);
// Moving to this floor of an item's own position moves it up to the parent container.
constexpr uint8_t ParentContainerFloor = 254;
// Only talk() uses this, with channel 0 and an empty receiver. talkChannel() and talkPrivate()
// take their mode from the caller instead.
constexpr auto SayMode = static_cast<Zel::MessageMode>(1);

// For a creature, getId() returns the creature's own id, which does not say what kind of thing it
// is and may not fit 16 bits, so the fixed id goes out in its place. Methods that must name one
// particular creature pass its getId() to a separate sender, as look() and useWith() do.
uint16_t thingId(const ThingPtr& thing) { return thing->isCreature() ? CreatureThingId : static_cast<uint16_t>(thing->getId()); }
// The stack position travels as one byte, so a value outside 0 to 255 wraps: -1 would go out as
// 255.
uint8_t stackPos(const ThingPtr& thing) { return static_cast<uint8_t>(thing->getStackPos()); }
// Some things carry no valid position. use() and useWith() go through this helper, while look(),
// move(), rotate(), wrap() and open() send the thing's position unchanged.
Position orInventory(const Position& position) { return position.isValid() ? position : InventoryPosition; }

// The task board's difficulty on the wire (0 to 3) from the interface's (1 to 4).
uint16_t toServerDifficulty(uint16_t difficulty)
{
    // Zero has to be caught before the subtraction below, since 0 - 1 returned as uint16_t would
    // become 65535. It is logged and answered with 1, the same wire value that interface
    // difficulty 2 gives.
    if (difficulty == 0) {
        g_logger.warning("ToServerDifficulty received invalid UI difficulty 0");
        return 1;
    }
    // Interface values 1, 2 and 3 become 0, 1 and 2. Everything from 4 up becomes 3, so a value
    // that is too large, such as 9, is held at the highest difficulty.
    return difficulty <= 3 ? difficulty - 1 : 3;
}

} // namespace

// Runs the action at once, before returning, and that is why the lambdas in this file may capture
// the caller's parameters by reference. An action must not store its captures for later. When the
// player may not act, the action is skipped without a log line or a return value, so the caller
// cannot tell that nothing was sent.
template<typename Action> void Game::act(Action&& action)
{
    // This check also guards the dereference of m_protocolGame below, which is not tested for null
    // separately. The methods that do not use act() depend on the same check before they touch the
    // protocol.
    if (canPerformGameAction())
        action(*m_protocolGame);
}

// --- things and containers -----------------------------------------------------------------

void Game::look(const ThingPtr& thing, bool isBattleList)
{
    // A null thing is refused together with the check on acting, because each branch below
    // dereferences it.
    if (!canPerformGameAction() || !thing)
        return;
    // From protocol 961 a creature picked in the battle list is looked at by its own id. With an
    // older protocol, or when the look does not come from the battle list, the creature is named
    // by position, CreatureThingId and stack position.
    if (isBattleList && thing->isCreature() && m_protocolVersion >= 961)
        m_protocolGame->sendLookCreature(thing->getId());
    else
        m_protocolGame->sendLook(thing->getPosition(), thingId(thing), stackPos(thing));
}

// Sends the request only: the thing keeps its present position here, and nothing in this method
// changes the map or a container.
void Game::move(const ThingPtr& thing, const Position& toPos, int count)
{
    if (!canPerformGameAction() || !thing)
        return;
    // A count of zero or less is raised to one and not refused, so callers may pass 0 for a thing
    // that has no count.
    if (count < 1)
        count = 1;
    // Moving a thing to where it already is would change nothing, so no message is spent on it.
    if (thing->getPosition() == toPos)
        return;
    m_protocolGame->sendMove(thing->getPosition(), thingId(thing), stackPos(thing), toPos, static_cast<uint16_t>(count));
}

// Builds a target from the thing's own position with only z replaced, then lets move() send it.
// For example, a thing at (65535, 64, 3) is moved to (65535, 64, 254). Because x and y stay the
// same, the target still refers to the place the thing is in now.
void Game::moveToParentContainer(const ThingPtr& thing, int count)
{
    // Unlike move(), which raises a low count to one, this method refuses a count below one.
    if (!canPerformGameAction() || !thing || count < 1)
        return;
    Position position = thing->getPosition();
    position.z = ParentContainerFloor;
    // move() repeats the check on acting and compares the positions. The changed floor is what
    // makes the two positions differ, so the move is not dropped as pointless.
    move(thing, position, count);
}

void Game::rotate(const ThingPtr& thing)
{
    if (!canPerformGameAction() || !thing)
        return;
    // The thing's own id is sent here, not the result of thingId(), so this call is meant for
    // items. wrap() does the same.
    m_protocolGame->sendRotateItem(thing->getPosition(), static_cast<uint16_t>(thing->getId()), stackPos(thing));
}

void Game::wrap(const ThingPtr& thing)
{
    if (!canPerformGameAction() || !thing)
        return;
    m_protocolGame->sendOnWrapItem(thing->getPosition(), static_cast<uint16_t>(thing->getId()), stackPos(thing));
}

// Sends the use and then tells the scripts about it. The position, id and stack position are read
// once into locals, so that the onUse handler gets the same values that were sent.
void Game::use(const ThingPtr& thing)
{
    if (!canPerformGameAction() || !thing)
        return;
    const Position position = orInventory(thing->getPosition());
    const auto id = static_cast<uint16_t>(thing->getId());
    const uint8_t stackpos = stackPos(thing);
    // The lowest free container id goes along with every use, so that if the item turns out to be
    // a container it can be opened under an id that is not taken. The method need not know
    // beforehand whether the item is one.
    const int containerId = findEmptyContainerId();
    m_protocolGame->sendUseItem(position, id, stackpos, static_cast<uint8_t>(containerId));
    g_lua.callGlobalField("g_game", "onUse", position, id, stackpos, 0);
}

// Uses an item known only by its id, without searching for where it is. Id 0 and ids at or beyond
// the size of the item type table are refused: with a table of 5000 types, 4999 is the last id
// accepted.
void Game::useInventoryItem(uint16_t itemId)
{
    if (!canPerformGameAction() || itemId == 0 || itemId >= g_things.getThingTypes(ThingCategoryItem).size())
        return;
    m_protocolGame->sendUseItem(InventoryPosition, itemId, 0, 0);
    g_lua.callGlobalField("g_game", "onUse", InventoryPosition, itemId, 0, 0);
}

void Game::useWith(const ItemPtr& item, const ThingPtr& toThing)
{
    if (!canPerformGameAction() || !item || !toThing)
        return;
    const Position position = orInventory(item->getPosition());
    const auto id = static_cast<uint16_t>(item->getId());
    const uint8_t stackpos = stackPos(item);
    // A creature target is named by its full id alone. Any other target needs its position, its
    // item id cut to 16 bits and its stack position.
    if (toThing->isCreature())
        m_protocolGame->sendUseOnCreature(position, id, stackpos, toThing->getId());
    else
        m_protocolGame->sendUseItemWith(position, id, stackpos, toThing->getPosition(), static_cast<uint16_t>(toThing->getId()),
                                        stackPos(toThing));
    // The script handler takes the target before the stack position, which is not the order the
    // senders use. Existing handlers depend on this order.
    g_lua.callGlobalField("g_game", "onUseWith", position, id, toThing, stackpos);
}

// Works like useWith(), but starts from an item id. The source is normally the inventory position
// with stack position 0, and no Item object is needed.
void Game::useInventoryItemWith(uint16_t itemId, const ThingPtr& toThing)
{
    if (!canPerformGameAction() || !toThing)
        return;
    // For clients up to 779 the method first looks for a real item, with -1 standing for any
    // subtype, and lets useWith() send that item's position and raise the script event. The return
    // keeps the use from being sent twice. If no such item is found, the code goes on to the
    // inventory position like newer clients.
    if (m_clientVersion <= 779) {
        if (const ItemPtr item = findPlayerItem(itemId, -1)) {
            useWith(item, toThing);
            return;
        }
    }
    if (toThing->isCreature())
        m_protocolGame->sendUseOnCreature(InventoryPosition, itemId, 0, toThing->getId());
    else
        m_protocolGame->sendUseItemWith(InventoryPosition, itemId, 0, toThing->getPosition(),
                                        static_cast<uint16_t>(toThing->getId()), stackPos(toThing));
    g_lua.callGlobalField("g_game", "onUseWith", InventoryPosition, itemId, toThing, 0);
}

// Returns the container id that was asked for, or -1 if nothing was sent. The id does not prove
// that the container is open, since this method only sends a request and does not store a
// container under that id.
int Game::open(const ItemPtr& item, const ContainerPtr& previousContainer)
{
    if (!canPerformGameAction() || !item)
        return -1;
    // Passing the previous container reuses its id, so the new one takes its place. Without it the
    // lowest free id is chosen and the containers already open are left alone.
    const int containerId = previousContainer ? previousContainer->getId() : findEmptyContainerId();
    m_protocolGame->sendUseItem(item->getPosition(), static_cast<uint16_t>(item->getId()), stackPos(item),
                                static_cast<uint8_t>(containerId));
    return containerId;
}

void Game::openParent(const ContainerPtr& container)
{
    // The null check stands outside act() because the lambda dereferences the container. close()
    // and refreshContainer() follow the same pattern.
    if (container)
        act([&](ProtocolGame& protocol) { protocol.sendUpContainer(static_cast<uint8_t>(container->getId())); });
}

void Game::close(const ContainerPtr& container)
{
    if (container)
        act([&](ProtocolGame& protocol) { protocol.sendCloseContainer(static_cast<uint8_t>(container->getId())); });
}

void Game::refreshContainer(const ContainerPtr& container)
{
    if (container)
        act([&](ProtocolGame& protocol) { protocol.sendRefreshContainer(static_cast<uint8_t>(container->getId())); });
}

void Game::seekInContainer(uint8_t containerId, uint16_t index)
{
    act([&](ProtocolGame& protocol) { protocol.sendSeekInContainer(containerId, index); });
}

void Game::browseField(const Position& position)
{
    act([&](ProtocolGame& protocol) { protocol.sendBrowseField(position); });
}

// Chooses between two messages: one names the item by its tier, the other by its count or subtype.
// The tier form needs both the GameItemTiers feature and a classification other than 0, so an
// unclassified item goes out with its count even when tiers are supported.
void Game::equipItem(const ItemPtr& item)
{
    if (!canPerformGameAction() || !item)
        return;
    const auto id = static_cast<uint16_t>(item->getId());
    if (getFeature(Zel::GameItemTiers) && item->getClassification() != 0)
        m_protocolGame->sendEquipItemWithTier(id, item->getTier());
    else
        m_protocolGame->sendEquipItemWithCountOrSubType(id, static_cast<uint16_t>(item->getCountOrSubType()));
}

// The meaning of value depends on the item type: it is sent as the tier for a classified item when
// GameItemTiers is on, and as the count or subtype otherwise. A value of 2 can thus mean tier 2
// for one id and a count of 2 for another.
void Game::equipItemId(uint16_t itemId, uint8_t value)
{
    if (!canPerformGameAction())
        return;
    // The type may be null for an unknown id. Such an id is not refused but takes the branch that
    // sends a count.
    const ThingType* type = g_things.findThingType(itemId, ThingCategoryItem);
    if (getFeature(Zel::GameItemTiers) && type && type->getClassification() != 0)
        m_protocolGame->sendEquipItemWithTier(itemId, value);
    else
        m_protocolGame->sendEquipItemWithCountOrSubType(itemId, value);
}

void Game::requestItemInfo(const ItemPtr& item, uint8_t index)
{
    if (item)
        act([&](ProtocolGame& protocol) {
            protocol.sendRequestItemInfo(static_cast<uint16_t>(item->getId()), static_cast<uint8_t>(item->getSubType()), index);
        });
}

void Game::inspectionNormalObject(const Position& position)
{
    act([&](ProtocolGame& protocol) { protocol.sendInspectionNormalObject(position); });
}

void Game::inspectionObject(Zel::InspectObjectTypes inspectionType, uint16_t itemId, uint8_t itemCount)
{
    act([&](ProtocolGame& protocol) { protocol.sendInspectionObject(inspectionType, itemId, itemCount); });
}

void Game::inspectCharacter(uint32_t creatureId, uint8_t value)
{
    // Creature id 0 stands for no creature, so no request is made for it.
    if (creatureId != 0)
        act([&](ProtocolGame& protocol) { protocol.sendInspectCharacter(creatureId, value); });
}

void Game::stashWithdraw(uint16_t itemId, uint32_t count, uint8_t stackpos)
{
    act([&](ProtocolGame& protocol) { protocol.sendStashWithdraw(itemId, count, stackpos); });
}

void Game::stashStowItem(const Position& position, uint16_t itemId, uint32_t count, uint8_t stackpos, uint8_t action)
{
    act([&](ProtocolGame& protocol) { protocol.sendStashStow(position, itemId, count, stackpos, action); });
}

// The item is optional. Without one, the variant goes out with a zero position, id 0 and stack
// position 0.
void Game::sendQuickLoot(uint8_t variant, const ItemPtr& item)
{
    act([&](ProtocolGame& protocol) {
        if (!item) {
            protocol.sendQuickLoot(variant, Position(0, 0, 0), 0, 0);
            return;
        }
        // An item without a valid position gets the zero position here, not InventoryPosition as
        // in use(). Its id and stack position are still sent.
        const Position position = item->getPosition().isValid() ? item->getPosition() : Position(0, 0, 0);
        protocol.sendQuickLoot(variant, position, static_cast<uint16_t>(item->getId()), stackPos(item));
    });
}

void Game::requestQuickLootBlackWhiteList(uint8_t filter, uint16_t size, const std::vector<uint16_t>& listedItems)
{
    // The size is passed on as given and not taken from the list here, so the caller has to keep
    // the two in agreement.
    act([&](ProtocolGame& protocol) { protocol.requestQuickLootBlackWhiteList(filter, size, listedItems); });
}

void Game::openContainerQuickLoot(uint8_t action, uint8_t category, const Position& pos, uint16_t itemId, uint8_t stackpos,
                                  bool useMainAsFallback)
{
    act([&](ProtocolGame& protocol) {
        protocol.openContainerQuickLoot(action, category, pos, itemId, stackpos, useMainAsFallback);
    });
}

// --- chat, party, VIP, outfit, reports and quests ------------------------------------------

void Game::talk(const std::string& message)
{
    // An empty message is dropped before it reaches the protocol. talkChannel() does the same, and
    // talkPrivate() also needs a receiver.
    if (!message.empty())
        act([&](ProtocolGame& protocol) { protocol.sendTalk(SayMode, 0, "", message); });
}

void Game::talkChannel(Zel::MessageMode mode, uint16_t channelId, const std::string& message)
{
    if (!message.empty())
        act([&](ProtocolGame& protocol) { protocol.sendTalk(mode, channelId, "", message); });
}

void Game::talkPrivate(Zel::MessageMode mode, const std::string& receiver, const std::string& message)
{
    // Channel 0 is passed because a private message is addressed by the receiver's name.
    if (!receiver.empty() && !message.empty())
        act([&](ProtocolGame& protocol) { protocol.sendTalk(mode, 0, receiver, message); });
}

void Game::openPrivateChannel(const std::string& receiver)
{
    if (!receiver.empty())
        act([&](ProtocolGame& protocol) { protocol.sendOpenPrivateChannel(receiver); });
}

void Game::requestChannels()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestChannels(); });
}

void Game::joinChannel(uint16_t channelId)
{
    act([&](ProtocolGame& protocol) { protocol.sendJoinChannel(channelId); });
}

void Game::leaveChannel(uint16_t channelId)
{
    act([&](ProtocolGame& protocol) { protocol.sendLeaveChannel(channelId); });
}

void Game::closeNpcChannel()
{
    act([](ProtocolGame& protocol) { protocol.sendCloseNpcChannel(); });
}

void Game::openOwnChannel()
{
    act([](ProtocolGame& protocol) { protocol.sendOpenOwnChannel(); });
}

void Game::inviteToOwnChannel(const std::string& name)
{
    if (!name.empty())
        act([&](ProtocolGame& protocol) { protocol.sendInviteToOwnChannel(name); });
}

void Game::excludeFromOwnChannel(const std::string& name)
{
    if (!name.empty())
        act([&](ProtocolGame& protocol) { protocol.sendExcludeFromOwnChannel(name); });
}

void Game::partyInvite(uint32_t creatureId)
{
    act([&](ProtocolGame& protocol) { protocol.sendInviteToParty(creatureId); });
}

void Game::partyJoin(uint32_t creatureId)
{
    act([&](ProtocolGame& protocol) { protocol.sendJoinParty(creatureId); });
}

void Game::partyRevokeInvitation(uint32_t creatureId)
{
    act([&](ProtocolGame& protocol) { protocol.sendRevokeInvitation(creatureId); });
}

void Game::partyPassLeadership(uint32_t creatureId)
{
    act([&](ProtocolGame& protocol) { protocol.sendPassLeadership(creatureId); });
}

void Game::partyLeave()
{
    act([](ProtocolGame& protocol) { protocol.sendLeaveParty(); });
}

void Game::partyShareExperience(bool active)
{
    act([&](ProtocolGame& protocol) { protocol.sendShareExperience(active); });
}

// The three shortcuts fix the action code at 0, 1 or 2 and send an empty item list. Only a direct
// call of sendPartyAnalyzerAction() can send items with their 64-bit values. None of the shortcuts
// needs a check of its own, because that method goes through act().
void Game::sendPartyAnalyzerReset() { sendPartyAnalyzerAction(0, {}); }
void Game::sendPartyAnalyzerPriceType() { sendPartyAnalyzerAction(1, {}); }
void Game::sendPartyAnalyzerPriceValue() { sendPartyAnalyzerAction(2, {}); }

void Game::sendPartyAnalyzerAction(uint8_t action, const std::vector<std::tuple<uint16_t, uint64_t>>& items)
{
    act([&](ProtocolGame& protocol) { protocol.sendPartyAnalyzerAction(action, items); });
}

void Game::requestOutfit()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestOutfit(); });
}

void Game::changeOutfit(const Outfit& outfit)
{
    act([&](ProtocolGame& protocol) { protocol.sendChangeOutfit(outfit); });
}

void Game::mount(bool mounted)
{
    // Only the wish to mount or dismount is sent. No state of the local player is changed here.
    act([&](ProtocolGame& protocol) { protocol.sendMountStatus(mounted); });
}

void Game::addVip(const std::string& name)
{
    // Nothing is added to m_vips here, whereas removeVip() and editVip() change that map
    // themselves.
    if (!name.empty())
        act([&](ProtocolGame& protocol) { protocol.sendAddVip(name); });
}

void Game::removeVip(uint32_t playerId)
{
    if (!canPerformGameAction())
        return;
    // erase() returns the number of entries removed, so the message is sent only for a player who
    // was in the list. The entry is gone at once, without waiting for an answer, and a second call
    // for the same id sends nothing.
    if (m_vips.erase(playerId) != 0)
        m_protocolGame->sendRemoveVip(playerId);
}

// Changes the local entry first and then, if the GameVipDetails feature is on, sends the same
// details. An id that is not in m_vips is ignored, so this method cannot create an entry.
void Game::editVip(uint32_t playerId, const std::string& description, uint32_t iconId, bool notifyLogin,
                   const std::vector<uint8_t>& groupIds)
{
    if (!canPerformGameAction())
        return;
    const auto it = m_vips.find(playerId);
    if (it == m_vips.end())
        return;
    // This must be a reference: changes to a copy of the entry would be lost when the method
    // returns.
    Vip& vip = it->second;
    vip.description = description;
    vip.iconId = iconId;
    vip.notifyLogin = notifyLogin;
    vip.groups = groupIds;
    // Without GameVipDetails the edit stays local. With it but without GameVipGroups, an empty
    // group list is sent, although the local entry above keeps the groups it was given.
    if (getFeature(Zel::GameVipDetails))
        m_protocolGame->sendEditVip(playerId, description, iconId, notifyLogin,
                                    getFeature(Zel::GameVipGroups) ? groupIds : std::vector<uint8_t>{});
}

void Game::editVipGroups(Zel::GroupsEditInfoType_t action, uint8_t groupId, const std::string& groupName)
{
    act([&](ProtocolGame& protocol) { protocol.sendEditVipGroups(action, groupId, groupName); });
}

void Game::editText(uint32_t id, const std::string& text)
{
    act([&](ProtocolGame& protocol) { protocol.sendEditText(id, text); });
}

void Game::editList(uint32_t id, uint8_t doorId, const std::string& text)
{
    act([&](ProtocolGame& protocol) { protocol.sendEditList(id, doorId, text); });
}

void Game::openRuleViolation(const std::string& reporter)
{
    act([&](ProtocolGame& protocol) { protocol.sendOpenRuleViolation(reporter); });
}

void Game::closeRuleViolation(const std::string& reporter)
{
    act([&](ProtocolGame& protocol) { protocol.sendCloseRuleViolation(reporter); });
}

void Game::cancelRuleViolation()
{
    act([](ProtocolGame& protocol) { protocol.sendCancelRuleViolation(); });
}

void Game::reportBug(const std::string& comment)
{
    act([&](ProtocolGame& protocol) { protocol.sendBugReport(comment); });
}

void Game::reportRuleViolation(const std::string& target, uint8_t reason, uint8_t action, const std::string& comment,
                               const std::string& statement, uint16_t statementId, bool ipBanishment)
{
    act([&](ProtocolGame& protocol) {
        protocol.sendRuleViolation(target, reason, action, comment, statement, statementId, ipBanishment);
    });
}

void Game::debugReport(const std::string& a, const std::string& b, const std::string& c, const std::string& d)
{
    // Only a connection is needed here, not the right to act, so a report can also go out when
    // act() would drop it. That is also why the pointer is tested directly.
    if (m_protocolGame)
        m_protocolGame->sendDebugReport(a, b, c, d);
}

void Game::requestQuestLog()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestQuestLog(); });
}

void Game::requestQuestLine(uint16_t questId)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestQuestLine(questId); });
}

void Game::sendRequestTrackerQuestLog(const std::vector<uint16_t>& missionIds, bool flag1, bool flag2, uint8_t value)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestTrackerQuestLog(missionIds, flag1, flag2, value); });
}

void Game::answerModalDialog(uint32_t dialog, uint8_t button, uint8_t choice)
{
    act([&](ProtocolGame& protocol) { protocol.sendAnswerModalDialog(dialog, button, choice); });
}

// --- combat modes and player control -------------------------------------------------------

void Game::sendFightModes() { m_protocolGame->sendChangeFightModes(m_fightMode, m_chaseMode, m_safeFight, m_pvpMode); }

// Shared pattern of the four mode setters: check, store, send, tell the scripts. The store must
// come before sendFightModes(), which takes no argument and reads all four modes from the members;
// in the other order the old mode would be sent. sendFightModes() does not check the protocol
// pointer itself and relies on the check made here.
void Game::setFightMode(Zel::FightModes fightMode)
{
    // Setting the mode that is already active does nothing. This also ends the loop when an
    // onFightModeChange handler sets the same mode again, because the member is updated before the
    // handler runs.
    if (!canPerformGameAction() || m_fightMode == fightMode)
        return;
    m_fightMode = fightMode;
    sendFightModes();
    g_lua.callGlobalField("g_game", "onFightModeChange", fightMode);
}

void Game::setChaseMode(Zel::ChaseModes chaseMode)
{
    if (!canPerformGameAction() || m_chaseMode == chaseMode)
        return;
    m_chaseMode = chaseMode;
    sendFightModes();
    g_lua.callGlobalField("g_game", "onChaseModeChange", chaseMode);
}

void Game::setSafeFight(bool on)
{
    if (!canPerformGameAction() || m_safeFight == on)
        return;
    m_safeFight = on;
    sendFightModes();
    g_lua.callGlobalField("g_game", "onSafeFightChange", on);
}

void Game::setPVPMode(Zel::PVPModes pvpMode)
{
    // Without the GamePvpModeField feature the mode can be neither stored nor announced, so
    // m_pvpMode keeps its earlier value when sendFightModes() sends it with the other modes.
    if (!canPerformGameAction() || !getFeature(Zel::GamePvpModeField) || m_pvpMode == pvpMode)
        return;
    m_pvpMode = pvpMode;
    sendFightModes();
    g_lua.callGlobalField("g_game", "onPVPModeChange", pvpMode);
}

// Only updates the session and the scripts; nothing is sent to the server. Equal points are
// ignored, so the handler runs only on a real change.
void Game::setUnjustifiedPoints(const UnjustifiedPoints& points)
{
    if (!canPerformGameAction() || !getFeature(Zel::GameUnjustifiedPointsTracking) || m_unjustifiedPoints == points)
        return;
    m_unjustifiedPoints = points;
    g_lua.callGlobalField("g_game", "onUnjustifiedPointsChange", points);
}

void Game::setOpenPvpSituations(uint8_t situations)
{
    // Follows setUnjustifiedPoints(), but depends on no feature. The value is stored before the
    // event, so a handler that reads it back sees the new one.
    if (!canPerformGameAction() || m_openPvpSituations == situations)
        return;
    m_openPvpSituations = situations;
    g_lua.callGlobalField("g_game", "onOpenPvpSituationsChange", situations);
}

void Game::sendExivaOptions(bool a, bool b, bool c, bool d, bool e, bool f, const std::vector<std::string>& list1,
                            const std::vector<std::string>& list2, const std::vector<std::string>& list3,
                            const std::vector<std::string>& list4)
{
    // While m_exivaOptions is not set, the call is dropped before the check on acting is even
    // made.
    if (m_exivaOptions)
        act([&](ProtocolGame& protocol) { protocol.sendExivaRestrictions(a, b, c, d, e, f, list1, list2, list3, list4); });
}

void Game::changeMapAwareRange(uint8_t xRange, uint8_t yRange)
{
    act([&](ProtocolGame& protocol) { protocol.sendChangeMapAwareRange(xRange, yRange); });
}

void Game::sendGmTeleport(const Position& position)
{
    act([&](ProtocolGame& protocol) { protocol.sendGmTeleport(position); });
}

void Game::sendStartOfflineTraining(uint8_t skill)
{
    act([&](ProtocolGame& protocol) { protocol.sendStartOfflineTraining(skill); });
}

void Game::sendTutorialChangeVocation(uint8_t vocation)
{
    act([&](ProtocolGame& protocol) { protocol.sendTutorialChangeVocation(vocation); });
}

void Game::requestBless()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestBless(); });
}

// --- trade, market and store ---------------------------------------------------------------

void Game::inspectNpcTrade(const ItemPtr& item)
{
    if (item)
        act([&](ProtocolGame& protocol) {
            // getCountOrSubType() may give a subtype for an item that does not stack, and that
            // must not be sent as a count. A stack of 25 is inspected as 25, while an item that
            // does not stack is sent as 1 whatever its subtype is.
            const auto count = item->isStackable() ? static_cast<uint16_t>(item->getCountOrSubType()) : uint16_t{ 1 };
            protocol.sendInspectNpcTrade(static_cast<uint16_t>(item->getId()), count);
        });
}

void Game::buyItem(const ItemPtr& item, uint16_t amount, bool ignoreCapacity, bool buyWithBackpack)
{
    if (item)
        act([&](ProtocolGame& protocol) {
            // The item's own count or subtype, cut to one byte, helps to describe what is bought;
            // how many to buy is given separately by amount. sellItem() sends the plain subtype
            // instead.
            protocol.sendBuyItem(static_cast<uint16_t>(item->getId()), static_cast<uint8_t>(item->getCountOrSubType()), amount,
                                 ignoreCapacity, buyWithBackpack);
        });
}

void Game::sellItem(const ItemPtr& item, uint16_t amount, bool ignoreEquipped)
{
    if (item)
        act([&](ProtocolGame& protocol) {
            protocol.sendSellItem(static_cast<uint16_t>(item->getId()), static_cast<uint8_t>(item->getSubType()), amount,
                                  ignoreEquipped);
        });
}

void Game::closeNpcTrade()
{
    act([](ProtocolGame& protocol) { protocol.sendCloseNpcTrade(); });
}

void Game::requestTrade(const ItemPtr& item, const CreaturePtr& creature)
{
    // Both the item and the partner must exist, since the lambda reads the item's place and the
    // creature's id.
    if (item && creature)
        act([&](ProtocolGame& protocol) {
            protocol.sendRequestTrade(item->getPosition(), static_cast<uint16_t>(item->getId()), stackPos(item),
                                      creature->getId());
        });
}

void Game::inspectTrade(bool counterOffer, uint8_t index)
{
    act([&](ProtocolGame& protocol) { protocol.sendInspectTrade(counterOffer, index); });
}

void Game::acceptTrade()
{
    act([](ProtocolGame& protocol) { protocol.sendAcceptTrade(); });
}

void Game::rejectTrade()
{
    act([](ProtocolGame& protocol) { protocol.sendRejectTrade(); });
}

void Game::leaveMarket()
{
    // One check covers both steps below, so scripts hear onMarketLeave only when the message was
    // handed to the protocol. The event does not wait for an answer. With act() the script call
    // would have to move into the lambda to keep this rule.
    if (!canPerformGameAction())
        return;
    m_protocolGame->sendMarketLeave();
    g_lua.callGlobalField("g_game", "onMarketLeave");
}

void Game::browseMarket(uint8_t browseKind, uint16_t itemId, uint8_t tier)
{
    act([&](ProtocolGame& protocol) { protocol.sendMarketBrowse(browseKind, itemId, tier); });
}

void Game::createMarketOffer(uint8_t type, uint16_t itemId, uint8_t itemTier, uint16_t amount, uint64_t price, uint8_t anonymous)
{
    act([&](ProtocolGame& protocol) { protocol.sendMarketCreateOffer(type, itemId, itemTier, amount, price, anonymous); });
}

void Game::cancelMarketOffer(uint32_t key1, uint16_t key2)
{
    act([&](ProtocolGame& protocol) { protocol.sendMarketCancelOffer(key1, key2); });
}

void Game::acceptMarketOffer(uint32_t key1, uint16_t key2, uint16_t amount)
{
    act([&](ProtocolGame& protocol) { protocol.sendMarketAcceptOffer(key1, key2, amount); });
}

void Game::openStore(uint8_t serviceType, const std::string& category)
{
    act([&](ProtocolGame& protocol) { protocol.sendOpenStore(serviceType, category); });
}

void Game::requestStoreOffers(const std::string& categoryName, const std::string& subCategory, uint8_t sortOrder,
                              uint8_t serviceType)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestStoreOffers(categoryName, subCategory, sortOrder, serviceType); });
}

void Game::sendRequestStoreHome()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestStoreHome(); });
}

void Game::sendRequestStorePremiumBoost()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestStorePremiumBoost(); });
}

void Game::sendRequestUsefulThings(uint8_t offerId)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestUsefulThings(offerId); });
}

void Game::sendRequestStoreOfferById(uint32_t offerId, uint8_t sortOrder, uint8_t serviceType)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestStoreOfferById(offerId, sortOrder, serviceType); });
}

void Game::sendRequestStoreSearch(const std::string& searchText, uint8_t sortOrder, uint8_t serviceType)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestStoreSearch(searchText, sortOrder, serviceType); });
}

void Game::buyStoreOffer(uint32_t offerId, uint8_t productType, const std::string& name, uint8_t sexId,
                         const std::string& location)
{
    act([&](ProtocolGame& protocol) { protocol.sendBuyStoreOffer(offerId, productType, name, sexId, location); });
}

void Game::transferCoins(const std::string& recipient, uint16_t amount)
{
    act([&](ProtocolGame& protocol) { protocol.sendTransferCoins(recipient, amount); });
}

void Game::openTransactionHistory(uint8_t entriesPerPage)
{
    act([&](ProtocolGame& protocol) { protocol.sendOpenTransactionHistory(entriesPerPage); });
}

void Game::requestTransactionHistory(uint32_t page, uint32_t entriesPerPage)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestTransactionHistory(page, entriesPerPage); });
}

// --- cyclopedia, bestiary, bosstiary and highscores ----------------------------------------

void Game::requestBestiary()
{
    // This request, like the others that follow, returns nothing. A caller that shows a waiting
    // state should remember that the request is dropped silently when the player may not act.
    act([](ProtocolGame& protocol) { protocol.sendRequestBestiary(); });
}

void Game::requestBestiarySearch(uint16_t raceId)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestBestiarySearch(raceId); });
}

void Game::requestBestiaryOverview(const std::string& catName, bool search, const std::vector<uint16_t>& raceIds)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestBestiaryOverview(catName, search, raceIds); });
}

void Game::requestSendBuyCharmRune(uint8_t runeId, uint8_t action, uint16_t raceId)
{
    act([&](ProtocolGame& protocol) { protocol.sendBuyCharmRune(runeId, action, raceId); });
}

void Game::requestSendCharacterInfo(uint32_t playerId, Zel::CyclopediaCharacterInfoType_t characterInfoType,
                                    uint16_t entriesPerPage, uint16_t page)
{
    act([&](ProtocolGame& protocol) {
        protocol.sendCyclopediaRequestCharacterInfo(playerId, characterInfoType, entriesPerPage, page);
    });
}

void Game::requestSendCyclopediaHouseAuction(Zel::CyclopediaHouseAuctionType_t type, uint32_t houseId, uint32_t timestamp,
                                             uint64_t bidValue, const std::string& name)
{
    act([&](ProtocolGame& protocol) { protocol.sendCyclopediaHouseAuction(type, houseId, timestamp, bidValue, name); });
}

void Game::requestBosstiaryInfo()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestBosstiaryInfo(); });
}

void Game::requestBossSlootInfo()
{
    act([](ProtocolGame& protocol) { protocol.sendRequestBossSlootInfo(); });
}

void Game::requestBossSlotAction(uint8_t action, uint32_t raceId)
{
    act([&](ProtocolGame& protocol) { protocol.sendRequestBossSlotAction(action, raceId); });
}

void Game::sendStatusTrackerBestiary(uint16_t raceId, bool status)
{
    act([&](ProtocolGame& protocol) { protocol.sendStatusTrackerBestiary(raceId, status); });
}

void Game::requestHighscore(uint8_t action, uint8_t category, uint32_t vocation, const std::string& world, uint8_t worldType,
                            uint8_t battlEye, uint16_t page, uint8_t totalPages)
{
    act([&](ProtocolGame& protocol) {
        protocol.sendHighscoreInfo(action, category, vocation, world, worldType, battlEye, page, totalPages);
    });
}

// --- prey, task board, forge, imbuement, rewards, wheel and proficiency --------------------

void Game::preyAction(uint8_t slot, uint8_t actionType, uint16_t index)
{
    act([&](ProtocolGame& protocol) { protocol.sendPreyAction(slot, actionType, index); });
}

void Game::preyRequest()
{
    act([](ProtocolGame& protocol) { protocol.sendPreyRequest(); });
}

void Game::sendTaskBoard(uint8_t action, uint16_t a, uint16_t b)
{
    // The one exit for all task board actions; the methods below only translate their own type
    // numbers into the action code. Together they use the codes 0 to 16. Calls that leave out the
    // last one or two values take the defaults from the declaration.
    act([&](ProtocolGame& protocol) { protocol.sendTaskBoardAction(action, a, b); });
}

// The type is the interface's number and differs from the action code sent. Only types 1 and 3 use
// value: type 3 with value 4 becomes action 2 with difficulty 3. The other known types ignore it.
void Game::bountyTaskAction(uint8_t type, uint16_t value)
{
    // sendTaskBoard() checks this again. Checking first keeps the warnings for a bad difficulty or
    // an unknown type from being logged when nothing could be sent anyway.
    if (!canPerformGameAction())
        return;
    switch (type) {
        case 0: sendTaskBoard(3); break;
        case 1: sendTaskBoard(5, value); break;
        case 2: sendTaskBoard(6); break;
        case 3: sendTaskBoard(2, toServerDifficulty(value)); break;
        case 4: sendTaskBoard(0); break;
        case 5: sendTaskBoard(4); break;
        default: g_logger.warning("Unknown bounty task action type {}", type); break;
    }
}

// Uses its own type numbers, so a type here does not mean the same as in bountyTaskAction(). Type
// 0 with value 1 sends action 9 with difficulty 0, type 1 passes its value on unchanged, and type
// 2 ignores it.
void Game::weeklyTaskAction(uint8_t type, uint16_t value)
{
    if (!canPerformGameAction())
        return;
    switch (type) {
        case 0: sendTaskBoard(9, toServerDifficulty(value)); break;
        case 1: sendTaskBoard(8, value); break;
        case 2: sendTaskBoard(1); break;
        default: g_logger.warning("Unknown weekly task action type {}", type); break;
    }
}

void Game::bountyTalismanUpgrade(uint8_t pathIndex)
{
    if (!canPerformGameAction())
        return;
    // Path indexes run from 0 to 3. A larger one is logged and dropped, not held at the limit as a
    // difficulty is.
    if (pathIndex >= 4) {
        g_logger.warning("BountyTalismanUpgrade: invalid pathIndex {}", pathIndex);
        return;
    }
    sendTaskBoard(7, pathIndex);
}

// Types 1, 4 and 5 need one value, types 2 and 3 need two, and type 0 needs none. A zero where a
// value is needed drops the action without a warning; only an unknown type is logged.
void Game::bountyPreferredAction(uint8_t type, uint16_t first, uint16_t second)
{
    if (!canPerformGameAction())
        return;
    switch (type) {
        // This sends the same action 0 as type 4 of bountyTaskAction().
        case 0: sendTaskBoard(0); break;
        case 1:
        case 4:
        case 5: {
            // Indexed by type, but only entries 1, 4 and 5 are ever read, giving 12, 13 and 14;
            // the zeros just fill the gaps. Type 4 with first set to 35 sends action 13 with 35. A
            // new case label that shares this block needs its own entry here, or it would send
            // action 0 or read past the end.
            static constexpr uint8_t Codes[] = { 0, 12, 0, 0, 13, 14 };
            if (first != 0)
                sendTaskBoard(Codes[type], first);
            break;
        }
        case 2:
        case 3:
            // Type 2 sends action 15 and type 3 sends action 16, both with the two values in the
            // order given.
            if (first != 0 && second != 0)
                sendTaskBoard(type == 2 ? 15 : 16, first, second);
            break;
        default: g_logger.warning("Unknown bounty preferred action type {}", type); break;
    }
}

// No check is needed here or in the purchase below, because sendTaskBoard() goes through act().
void Game::taskHuntingShopRequest() { sendTaskBoard(10); }
void Game::taskHuntingShopPurchase(uint8_t index) { sendTaskBoard(11, index); }

void Game::soulsealFightAction(uint16_t value)
{
    // Zero stands for no choice and is dropped, as in bountyPreferredAction().
    if (value != 0)
        act([&](ProtocolGame& protocol) { protocol.sendSoulSealsAction(value); });
}

void Game::openPortableForgeRequest()
{
    act([](ProtocolGame& protocol) { protocol.sendOpenPortableForge(); });
}

void Game::forgeRequest(Zel::ForgeAction_t actionType, bool convergence, uint16_t firstItem, uint8_t tier, uint16_t secondItem,
                        bool improveChance, bool tierLoss)
{
    act([&](ProtocolGame& protocol) {
        protocol.sendForgeRequest(actionType, convergence, firstItem, tier, secondItem, improveChance, tierLoss);
    });
}

void Game::sendForgeBrowseHistoryRequest(uint16_t page)
{
    act([&](ProtocolGame& protocol) { protocol.sendForgeBrowseHistoryRequest(page); });
}

void Game::applyImbuement(uint8_t slot, uint32_t imbuementId, bool protection)
{
    act([&](ProtocolGame& protocol) { protocol.sendApplyImbuement(slot, imbuementId, protection); });
}

void Game::clearImbuement(uint8_t slot)
{
    act([&](ProtocolGame& protocol) { protocol.sendClearImbuement(slot); });
}

void Game::closeImbuingWindow()
{
    act([](ProtocolGame& protocol) { protocol.sendCloseImbuingWindow(); });
}

void Game::imbuementDurations(bool isOpen)
{
    act([&](ProtocolGame& protocol) { protocol.sendImbuementDurations(isOpen); });
}

void Game::selectImbuementItem(uint16_t itemId, const Position& pos, uint8_t stackpos)
{
    // Action 1 picks an item, which has to be found by its id, position and stack position.
    // selectImbuementScroll() sends the same message with action 2.
    act([&](ProtocolGame& protocol) { protocol.sendImbuementWindowAction(1, itemId, pos, stackpos); });
}

void Game::selectImbuementScroll()
{
    // A scroll needs no item, so the item id, position and stack position are only fillers for the
    // shared message.
    act([](ProtocolGame& protocol) { protocol.sendImbuementWindowAction(2, 0, Position(), 0); });
}

void Game::sendOpenRewardWall()
{
    act([](ProtocolGame& protocol) { protocol.sendOpenRewardWall(); });
}

void Game::requestOpenRewardHistory()
{
    act([](ProtocolGame& protocol) { protocol.sendOpenRewardHistory(); });
}

void Game::requestGetRewardDaily(uint8_t bonusShrine, const std::map<uint16_t, uint8_t>& items)
{
    // The map holds each item id once, with one count of up to 255, so a caller must add up
    // repeated picks of the same item before the call.
    act([&](ProtocolGame& protocol) { protocol.sendGetRewardDaily(bonusShrine, items); });
}

void Game::openWheel(uint32_t playerId)
{
    act([&](ProtocolGame& protocol) { protocol.sendOpenWheel(playerId); });
}

void Game::gemAction(uint8_t action, uint16_t param, uint8_t pos)
{
    act([&](ProtocolGame& protocol) { protocol.sendWheelGemAction(action, param, pos); });
}

void Game::sendApplyWheelPoints(const std::vector<uint16_t>& points, uint16_t greenGem, uint16_t redGem, uint16_t acquaGem,
                                uint16_t purpleGem)
{
    act([&](ProtocolGame& protocol) { protocol.sendApplyWheelPoints(points, greenGem, redGem, acquaGem, purpleGem); });
}

void Game::sendWeaponProficiencyAction(uint8_t action, uint16_t value)
{
    act([&](ProtocolGame& protocol) { protocol.sendWeaponProficiencyAction(action, value); });
}

void Game::sendWeaponProficiencyApply(uint16_t itemId, const std::vector<uint8_t>& perkLevels,
                                      const std::vector<uint8_t>& perkPositions)
{
    act([&](ProtocolGame& protocol) { protocol.sendWeaponProficiencyApply(itemId, perkLevels, perkPositions); });
}

// --- lookups -------------------------------------------------------------------------------

int Game::findEmptyContainerId()
{
    // Searches upward from 0 for the first id without a container, so ids of closed containers are
    // used again. With containers at 0, 1 and 3 the result is 2.
    int id = 0;
    // Indexing the map adds a null entry for an id that is not there yet, so this lookup can
    // change m_containers. Code that walks the map must therefore expect null containers, as
    // findItemInContainers() does. The null entry does not reserve the id: until a container is
    // stored there, the next call returns the same one.
    while (m_containers[id])
        ++id;
    return id;
}

// Looks through the inventory slots first and then the open containers, so an item in a slot wins
// over one in a bag. A subType of -1 matches any subtype. Without a local player only the
// containers are searched.
ItemPtr Game::findPlayerItem(uint32_t itemId, int subType)
{
    if (m_localPlayer) {
        // Slots are counted from 1, and LastInventorySlot itself is not included.
        for (uint8_t slot = 1; slot < Zel::LastInventorySlot; ++slot) {
            const ItemPtr item = m_localPlayer->getInventoryItem(slot);
            // The tier is not compared here, so an item in a slot matches with any tier, while the
            // container search below accepts tier 0 only.
            if (item && item->getId() == itemId && (subType == -1 || item->getSubType() == subType))
                return item;
        }
    }
    return findItemInContainers(itemId, subType, 0);
}

// Returns the first match in the order of the map and then of each container's items, or null if
// there is none. Only containers held in m_containers are seen. The tier must match exactly; it
// has no value for any tier, as -1 is for the subtype.
ItemPtr Game::findItemInContainers(uint32_t itemId, int subType, uint8_t tier)
{
    for (const auto& [id, container] : m_containers) {
        // findEmptyContainerId() can leave an id with a null container in the map, so such entries
        // have to be skipped before the items are read.
        if (!container)
            continue;
        for (const ItemPtr& item : container->getItems()) {
            if (item->getId() == itemId && (subType == -1 || item->getSubType() == subType) && item->getTier() == tier)
                return item;
        }
    }
    return nullptr;
}
