/*
 * Keeps the local player's walking state and statistics and tells scripts when they change. A step
 * is first predicted by preWalk, which queues the tile in m_preWalks; the server's move then
 * reaches walk, which either confirms the front of the queue or drops the whole prediction. Auto
 * walking runs beside this through an asynchronous path search, with its destination member
 * deciding whether a result is still wanted. Most setters compare, store and only then call the
 * script, so a handler that reads the player back sees the new value.
 */
#include "session/localplayer.h"

#include <algorithm>

#include "map/map.h"
#include "map/tile.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/container.h"
#include "session/game.h"
#include "world/item.h"

LocalPlayer::LocalPlayer() = default;
LocalPlayer::~LocalPlayer() = default;

// --- walking -----------------------------------------------------------------------------

void LocalPlayer::lockWalk(uint16_t millis) { m_walkLockEnd = std::max<int64_t>(m_walkLockEnd, g_clock.millis() + millis); }

// Zero means no lock was ever set. The end moment itself is already free: a 250 ms lock taken at
// 1000 blocks up to 1249 and lets go at 1250. Because lockWalk keeps the later end, a short lock
// cannot shorten a longer one.
bool LocalPlayer::isWalkLocked() const { return m_walkLockEnd != 0 && g_clock.millis() < m_walkLockEnd; }

// Decides whether a new step may start now. ignoreLock skips the timed lock alone; death, the
// prediction queue and the step timing still apply.
bool LocalPlayer::canWalk(bool ignoreLock)
{
    if (isDead())
        return false;
    if (!ignoreLock && isWalkLocked())
        return false;

    const uint8_t maxSteps = g_game.getWalkMaxSteps();
    // With a step limit the queue length decides: for a limit of 2, two queued tiles pass and
    // three are refused. With no limit set, a new step waits until the server position has caught
    // up with the last predicted tile.
    if (maxSteps != 0) {
        if (m_preWalks.size() > maxSteps)
            return false;
    } else if (!m_preWalks.empty() && m_preWalks.back() != getServerPosition()) {
        return false;
    }

    // An auto walk may continue in the middle of a step, while a predicted step must finish first.
    // A walk that is neither falls through to the elapsed-time test below.
    if (isWalking()) {
        if (isAutoWalking())
            return true;
        if (isPreWalking())
            return false;
    }
    return getWalkTicksElapsed() >= getStepDuration(false, Zel::InvalidDirection);
}

// The end of the prediction queue counts as the current position, so chained steps build on each
// other: from x 100, two predicted steps east give 102 while the server may still report 100.
Position LocalPlayer::getPosition() const { return m_preWalks.empty() ? getServerPosition() : m_preWalks.back(); }

// Shows a step before the server answers. The Creature versions are called explicitly, since this
// class's walk would take the tile just queued for a server confirmation and pop it, and its
// onPositionChange ignores changes while predicting.
void LocalPlayer::preWalk(Zel::Direction direction)
{
    // Must be read before the push, because getPosition returns the new tile as soon as it is
    // queued.
    const Position last = getPosition();
    const Position next = last.translatedBy(direction);
    m_preWalks.push_back(next);
    Creature::walk(last, next);
    Creature::onPositionChange(next, last);
    registerAdjustInvalidPosEvent();
}

// Starts the time limit for predictions afresh, so each new step extends it. If it runs out, the
// queue is cleared and getPosition falls back to the server position.
void LocalPlayer::registerAdjustInvalidPosEvent()
{
    cancelAdjustInvalidPosEvent();
    const int step = getStepDuration(false, Zel::InvalidDirection);
    const int duration = std::max<int>(step, g_game.getPing());
    // Waits for the longer of step and ping plus 100 ms, but at most 1000. A step of 500 with a
    // ping of 120 gives 600; a ping of 2000 gives 1000.
    const int delay = duration >= 900 ? 1000 : duration + 100;
    m_adjustInvalidPosEvent = g_dispatcher.scheduleEvent(
        [self = localSelf()] {
            self->m_preWalks.clear();
            // Drops the handle of the event that has just run, so a later cancel does not act on
            // it.
            self->m_adjustInvalidPosEvent = nullptr;
        },
        delay);
}

void LocalPlayer::cancelAdjustInvalidPosEvent()
{
    if (!m_adjustInvalidPosEvent)
        return;
    m_adjustInvalidPosEvent->cancel();
    m_adjustInvalidPosEvent = nullptr;
}

// Handles a move that did not come from preWalk. Any such move shows progress, so the auto walk
// retry count starts over.
void LocalPlayer::walk(const Position& oldPos, const Position& newPos)
{
    m_autoWalkRetries = 0;
    // The server confirmed the oldest prediction, whose animation preWalk already started; walking
    // again would replay it. With tiles A and B queued, a move to A leaves B waiting and the timer
    // running.
    if (!m_preWalks.empty() && m_preWalks.front() == newPos) {
        m_preWalks.pop_front();
        return;
    }
    // The server went elsewhere, so every remaining prediction is void. The timer goes with the
    // queue, and the move is then animated as one led by the server.
    cancelAdjustInvalidPosEvent();
    m_preWalks.clear();
    m_serverWalking = true;
    Creature::walk(oldPos, newPos);
}

// Undoes a refused or blocked step: stops the predicted walk, restores the position, locks walking
// briefly and then either retries the auto walk or tells scripts.
void LocalPlayer::cancelWalk(Zel::Direction direction)
{
    if (isWalking() && isPreWalking())
        stopWalk();
    g_map.notificateCameraMove(getWalkOffset());
    if (m_adjustInvalidPosEvent) {
        // Running the event clears the member that holds it, so a local copy keeps the handle
        // valid during the call. Executing it now drops the predictions without waiting for the
        // delay.
        const auto event = m_adjustInvalidPosEvent;
        event->execute();
    }
    lockWalk(250);
    // A scheduled retry ends the handling here: the facing stays as it is and onCancelWalk is not
    // called.
    if (retryAutoWalk())
        return;
    if (direction != Zel::InvalidDirection)
        setDirection(direction);
    callLuaField("onCancelWalk", direction);
}

// Returns true when another attempt has been scheduled. Counts 0 to 3 are accepted, and at 4 the
// destination is dropped; a server move or a fresh autoWalk sets the count back to zero.
bool LocalPlayer::retryAutoWalk()
{
    if (!isAutoWalking())
        return false;
    g_game.stop();
    if (m_autoWalkRetries > 3) {
        m_autoWalkDestination = Position();
        return false;
    }
    if (m_autoWalkRetryEvent)
        m_autoWalkRetryEvent->cancel();
    // Copied because autoWalk blanks the member as its first act, before it reads its parameter.
    const Position destination = m_autoWalkDestination;
    m_autoWalkRetryEvent = g_dispatcher.scheduleEvent([self = localSelf(), destination] { self->autoWalk(destination, true); }, 200);
    ++m_autoWalkRetries;
    return true;
}

// Replaces any earlier auto walk and starts a path search. A retry keeps the count and takes no
// new walk lock, whereas a fresh request resets the first and sets the second.
bool LocalPlayer::autoWalk(const Position& destination, bool retry)
{
    m_autoWalkDestination = Position();
    if (m_autoWalkRetryEvent) {
        m_autoWalkRetryEvent->cancel();
        m_autoWalkRetryEvent = nullptr;
    }
    if (!retry)
        m_autoWalkRetries = 0;
    // Already there: reported as success, with the destination left blank so that no auto walk is
    // pending.
    if (destination == getServerPosition())
        return true;

    // Set before the search starts, as onPathFound accepts a result only if it matches this
    // member.
    m_autoWalkDestination = destination;
    g_map.findPathAsync(getServerPosition(), destination, [self = localSelf(), destination](const PathFindResultPtr& result) {
        self->onPathFound(destination, result->status, result->path, result->origin);
    });
    if (!retry)
        lockWalk(250);
    return true;
}

// Receives the search result and sends the path, schedules another search or gives up.
void LocalPlayer::onPathFound(const Position& destination, Zel::PathFindResult status, std::vector<Zel::Direction> path,
                              const Position& start)
{
    // The destination was changed or cleared while the search ran, so this answer is outdated.
    if (destination != m_autoWalkDestination)
        return;
    if (status == Zel::PathFindResult::Found && !path.empty()) {
        // At most 127 steps are sent: a path of 127 stays whole, and one of 128 loses its last
        // step.
        if (path.size() >= 128)
            path.resize(127);
        g_game.autoWalk(path, start);
        return;
    }
    // Applies only once retryAutoWalk has raised the count, so a fresh request that finds no path
    // fails at once. The wait grows with the count: 300, 400 and 500 ms for 1, 2 and 3.
    if (status != Zel::PathFindResult::Found && m_autoWalkRetries >= 1 && m_autoWalkRetries <= 3) {
        m_autoWalkRetryEvent = g_dispatcher.scheduleEvent([self = localSelf(), destination] { self->autoWalk(destination, true); },
                                                          m_autoWalkRetries * 100 + 200);
        return;
    }
    // Cleared before the callback, so a handler may start a new auto walk without having its
    // destination wiped. An empty path with status Found also ends here.
    m_autoWalkDestination = Position();
    callLuaField("onAutoWalkFail", static_cast<int>(status));
}

// Blanking the destination also disarms a search still under way, because its result no longer
// matches. The retry count is left alone.
void LocalPlayer::stopAutoWalk()
{
    m_autoWalkDestination = Position();
    if (m_autoWalkRetryEvent) {
        m_autoWalkRetryEvent->cancel();
        m_autoWalkRetryEvent = nullptr;
    }
}

void LocalPlayer::terminateWalk()
{
    Creature::terminateWalk();
    m_serverWalking = false;
    callLuaField("onWalkFinish");
}

// Watches the last predicted tile during a walk. If another creature that cannot be passed is
// walking onto it, the prediction is given up.
void LocalPlayer::onWalking()
{
    if (m_preWalks.empty())
        return;
    const Position last = m_preWalks.back();
    const TilePtr& tile = g_map.getTile(last);
    if (!tile)
        return;
    const CreatureList walking = tile->getWalkingCreatures();
    for (const auto& creature : walking) {
        if (creature.get() == this || creature->getPosition() != last || creature->isPassable())
            continue;
        // No direction is passed, so the player keeps facing the same way.
        cancelWalk(Zel::InvalidDirection);
        g_map.notificateTileUpdate(getPosition(), localSelf(),
                                   Zel::OperationRemove);
        return;
    }
}

// Skipped during prediction, since preWalk has already reported the change to Creature. Otherwise,
// reaching the destination ends the auto walk.
void LocalPlayer::onPositionChange(const Position& newPos, const Position& oldPos)
{
    if (isPreWalking())
        return;
    Creature::onPositionChange(newPos, oldPos);
    if (newPos == m_autoWalkDestination)
        stopAutoWalk();
    m_serverWalking = false;
}

// --- statistics --------------------------------------------------------------------------

void LocalPlayer::setStates(uint64_t states)
{
    if (states == m_states)
        return;
    const uint64_t old = m_states;
    m_states = states;
    // Tests the new states, not the difference, so it also applies when bit 32 was set before:
    // going from 32 to 33 still updates a running server-led walk.
    if ((states & 32) != 0 && isWalking() && m_serverWalking)
        updateWalk();
    callLuaField("onStatesChange", states, old);
}

// The index is checked before m_skills is touched. A change of level or percent alone is enough to
// fire, and both old values are sent.
void LocalPlayer::setSkill(uint8_t skill, uint16_t level, uint16_t percent)
{
    if (skill >= Zel::LastSkill) {
        g_logger.traceError("invalid skill");
        return;
    }
    Skill& entry = m_skills[skill];
    if (entry.level == level && entry.percent == percent)
        return;
    const uint16_t oldLevel = entry.level;
    const uint16_t oldPercent = entry.percent;
    entry.level = level;
    entry.percent = percent;
    callLuaField("onSkillChange", skill, level, percent, oldLevel, oldPercent);
}

// Shares the entry with setSkill but compares and writes the base level alone, so the two may
// arrive in either order.
void LocalPlayer::setBaseSkill(uint8_t skill, uint16_t baseLevel)
{
    if (skill >= Zel::LastSkill) {
        g_logger.traceError("invalid skill");
        return;
    }
    Skill& entry = m_skills[skill];
    if (entry.baseLevel == baseLevel)
        return;
    const uint16_t old = entry.baseLevel;
    entry.baseLevel = baseLevel;
    callLuaField("onBaseSkillChange", skill, baseLevel, old);
}

void LocalPlayer::setHealth(uint32_t health, uint32_t maxHealth)
{
    if (health == m_health && maxHealth == m_maxHealth)
        return;
    const uint32_t oldHealth = m_health;
    const uint32_t oldMax = m_maxHealth;
    m_health = health;
    m_maxHealth = maxHealth;
    callLuaField("onHealthChange", health, maxHealth, oldHealth, oldMax);
    // Runs after the script call and asks for the percentage, not the health argument. Repeated
    // identical values return earlier and therefore do not renew the lock.
    if (getHealthPercent() == 0) {
        if (isPreWalking())
            stopWalk();
        lockWalk(250);
    }
}

// A setter of one value that fires (new, old) when the value changes.
#define VANTOREL_CHANGE_SETTER(name, type, member, callback) \
    void LocalPlayer::name(type value)                        \
    {                                                         \
        if (value == member)                                  \
            return;                                           \
        const type old = member;                              \
        member = value;                                       \
        callLuaField(callback, value, old);                   \
    }

// The type given must match the member: it is used for the parameter and the saved old value, and
// a narrower one would cut the value before the comparison. A stamina going from 100 to 99 fires
// (99, 100).
VANTOREL_CHANGE_SETTER(setFreeCapacity, uint32_t, m_freeCapacity, "onFreeCapacityChange")
VANTOREL_CHANGE_SETTER(setTotalCapacity, uint32_t, m_totalCapacity, "onTotalCapacityChange")
VANTOREL_CHANGE_SETTER(setExperience, uint64_t, m_experience, "onExperienceChange")
VANTOREL_CHANGE_SETTER(setBaseMagicLevel, uint16_t, m_baseMagicLevel, "onBaseMagicLevelChange")
VANTOREL_CHANGE_SETTER(setSoul, uint8_t, m_soul, "onSoulChange")
VANTOREL_CHANGE_SETTER(setStamina, uint16_t, m_stamina, "onStaminaChange")
VANTOREL_CHANGE_SETTER(setRegenerationTime, uint16_t, m_regenerationTime, "onRegenerationChange")
VANTOREL_CHANGE_SETTER(setOfflineTrainingTime, uint16_t, m_offlineTrainingTime, "onOfflineTrainingChange")
#undef VANTOREL_CHANGE_SETTER

// A setter of one value that fires only the new value when it changes.
#define VANTOREL_NEW_VALUE_SETTER(name, type, member, callback) \
    void LocalPlayer::name(type value)                           \
    {                                                            \
        if (value == member)                                     \
            return;                                              \
        member = value;                                          \
        callLuaField(callback, value);                           \
    }

VANTOREL_NEW_VALUE_SETTER(setBaseCapacity, uint32_t, m_baseCapacity, "onBaseCapacityChange")
VANTOREL_NEW_VALUE_SETTER(setPremium, bool, m_premium, "onPremiumChange")
VANTOREL_NEW_VALUE_SETTER(setFlatDamageHealing, uint16_t, m_flatDamageHealing, "onFlatDamageHealingChange")
VANTOREL_NEW_VALUE_SETTER(setStoreExpBoostTime, uint16_t, m_storeExpBoostTime, "onStoreExpBoostTimeChange")
#undef VANTOREL_NEW_VALUE_SETTER

// A setter of a value and its maximum (or percent) that fires (new, new2, old, old2).
#define VANTOREL_PAIR_SETTER(name, type1, member1, type2, member2, callback) \
    void LocalPlayer::name(type1 first, type2 second)                        \
    {                                                                        \
        if (first == member1 && second == member2)                           \
            return;                                                          \
        const type1 old1 = member1;                                          \
        const type2 old2 = member2;                                          \
        member1 = first;                                                     \
        member2 = second;                                                    \
        callLuaField(callback, first, second, old1, old2);                   \
    }

VANTOREL_PAIR_SETTER(setLevel, uint16_t, m_level, uint16_t, m_levelPercent, "onLevelChange")
VANTOREL_PAIR_SETTER(setMana, uint32_t, m_mana, uint32_t, m_maxMana, "onManaChange")
VANTOREL_PAIR_SETTER(setManaShield, uint32_t, m_manaShield, uint32_t, m_maxManaShield, "onManaShieldChange")
VANTOREL_PAIR_SETTER(setMagicLevel, uint16_t, m_magicLevel, uint16_t, m_magicLevelPercent, "onMagicLevelChange")
#undef VANTOREL_PAIR_SETTER

void LocalPlayer::setSpells(const std::vector<uint16_t>& spells)
{
    if (spells == m_spells)
        return;
    // Moving is possible even if the caller passes m_spells itself, because equal lists have
    // already returned.
    std::vector<uint16_t> old = std::move(m_spells);
    m_spells = spells;
    callLuaField("onSpellsChange", spells, old);
}

// The old extra value is not sent. If only extra goes from 0 to 1 while blessings stay 3, scripts
// receive (3, 3, 1).
void LocalPlayer::setBlessings(uint16_t blessings, uint8_t extra)
{
    if (blessings == m_blessings && extra == m_blessingsExtra)
        return;
    const uint16_t old = m_blessings;
    m_blessings = blessings;
    m_blessingsExtra = extra;
    callLuaField("onBlessingsChange", blessings, old, extra);
}

void LocalPlayer::setAttackInfo(uint16_t value, uint8_t element)
{
    if (value == m_attackValue && element == m_attackElement)
        return;
    m_attackValue = value;
    m_attackElement = element;
    callLuaField("onAttackInfoChange", value, element);
}

// Doubles are compared exactly, so even a tiny difference counts as a change.
void LocalPlayer::setConvertedDamage(double value, uint8_t element)
{
    if (value == m_convertedDamage && element == m_convertedDamageElement)
        return;
    m_convertedDamage = value;
    m_convertedDamageElement = element;
    callLuaField("onConvertedDamageChange", value, element);
}

void LocalPlayer::setImbuements(double a, double b, double c, double d, double e)
{
    const std::array<double, 5> values{ a, b, c, d, e };
    if (values == m_imbuements)
        return;
    m_imbuements = values;
    callLuaField("onImbuementsChange", a, b, c, d, e);
}

void LocalPlayer::setDefenseInfo(uint16_t a, uint16_t b, uint16_t c, double d, double e, uint16_t f)
{
    // The sixth argument is stored fourth, right after a, b and c, to keep integers and fractions
    // in separate arrays; the script still gets the original order.
    const std::array<uint16_t, 4> whole{ a, b, c, f };
    const std::array<double, 2> fractions{ d, e };
    if (whole == m_defenseValues && fractions == m_defenseFractions)
        return;
    m_defenseValues = whole;
    m_defenseFractions = fractions;
    callLuaField("onDefenseInfoChange", a, b, c, d, e, f);
}

// The map is replaced as a whole, so an element absent from the new one disappears.
void LocalPlayer::setCombatAbsorbValues(const std::map<uint8_t, double>& values)
{
    if (values == m_combatAbsorbValues)
        return;
    m_combatAbsorbValues = values;
    callLuaField("onCombatAbsorbValuesChange", values);
}

void LocalPlayer::setForgeBonuses(double a, double b, double c)
{
    const std::array<double, 3> values{ a, b, c };
    if (values == m_forgeBonuses)
        return;
    m_forgeBonuses = values;
    callLuaField("onForgeBonusesChange", a, b, c);
}

void LocalPlayer::setExperienceRate(uint8_t kind, uint16_t value)
{
    // find is used because an unknown kind differs from a stored zero: the first report fires even
    // when its value is 0.
    const auto it = m_experienceRates.find(kind);
    if (it != m_experienceRates.end() && it->second == value)
        return;
    m_experienceRates[kind] = value;
    callLuaField("onExperienceRateChange", kind, value);
}

// Has no equality check, as with setSerene below, so repeating a value fires the callback again.
void LocalPlayer::setHarmony(uint8_t harmony)
{
    const uint8_t old = m_harmony;
    m_harmony = harmony;
    callLuaField("onHarmonyChange", harmony, old);
}

void LocalPlayer::setSerene(bool serene)
{
    const bool old = m_serene;
    m_serene = serene;
    callLuaField("onSereneChange", serene, old);
}

void LocalPlayer::setInventoryItem(uint8_t slot, const ItemPtr& item)
{
    if (slot >= Zel::LastInventorySlot) {
        g_logger.traceError("invalid slot");
        return;
    }
    // Compares pointers, not contents: setting the same item object again fires nothing, even if
    // its count has changed. A null item empties the slot.
    if (m_inventory[slot] == item)
        return;
    ItemPtr previous = std::move(m_inventory[slot]);
    m_inventory[slot] = item;
    // Decay starts only for an item with a duration that sits in its own clothing slot; elsewhere
    // its decay state is not touched here.
    if (item && g_game.getFeature(Zel::GameItemDurations) && item->getDurationTime() != 0 && item->getClothSlot() == slot)
        item->setDecaying(item->hasExpire() || item->hasClockExpire());
    callLuaField("onInventoryChange", slot, item, previous);
}

// A type not seen before counts as 0, so a first balance of 0 is neither stored nor announced. The
// event goes to g_game, not to the player's own fields.
void LocalPlayer::setResourceBalance(uint8_t type, uint64_t value)
{
    const uint64_t old = getResourceBalance(type);
    if (value == old)
        return;
    m_resourceBalances[type] = value;
    g_lua.callGlobalField("g_game", "onResourcesBalanceChange", value, old, type);
}

uint64_t LocalPlayer::getResourceBalance(uint8_t type) const
{
    const auto it = m_resourceBalances.find(type);
    return it == m_resourceBalances.end() ? 0 : it->second;
}

// Takes over the caller's map and leaves it empty; the clear is needed because a moved-from map
// has no guaranteed content. No script event is fired.
void LocalPlayer::setInventoryCountCache(InventoryCountCache& cache)
{
    m_inventoryCountCache = std::move(cache);
    cache.clear();
}

void LocalPlayer::takeScreenshot(uint8_t kind) { callLuaField("onTakeScreenshot", kind); }

void LocalPlayer::openMultiOfflineTrainingDialog() { callLuaField("onMultiOfflineTrainingDialog"); }

uint16_t LocalPlayer::getLevelPercent() const
{
    // With this feature the stored value is in hundredths: 4550 gives 45, the rest being cut off.
    // onLevelChange still carries the undivided number.
    return g_game.getFeature(Zel::GameLevelPercentU16) ? m_levelPercent / 100 : m_levelPercent;
}

uint32_t LocalPlayer::getInventoryCount(uint16_t itemId, uint8_t tier) const
{
    if (itemId == 0)
        return 0;
    // A cached entry is final, even a zero. Only an absent pair of id and tier leads to the count
    // below, which covers equipment and open containers.
    const auto cached = m_inventoryCountCache.find({ itemId, tier });
    if (cached != m_inventoryCountCache.end())
        return cached->second;

    uint32_t count = 0;
    const auto add = [&](const ItemPtr& item) {
        // Stacks add their count and other items add one, so stacks of 30 and 20 give 50.
        if (item && item->getId() == itemId && item->getTier() == tier)
            count += item->isStackable() ? static_cast<uint32_t>(item->getCountOrSubType()) : 1;
    };
    for (const auto& item : m_inventory)
        add(item);
    // The table keeps an empty entry for every container closed since it was opened.
    for (const auto& [id, container] : g_game.getContainers()) {
        if (!container)
            continue;
        for (const auto& item : container->getItems())
            add(item);
    }
    return count;
}

// Reads the cache alone, so it is empty when the cache is, even if items are equipped.
std::vector<uint16_t> LocalPlayer::getInventoryItemIds() const
{
    std::vector<uint16_t> ids;
    for (const auto& [key, count] : m_inventoryCountCache) {
        if (count != 0)
            ids.push_back(key.first);
    }
    // One id can occur under several tiers, and unique removes only neighbours, hence the sort
    // first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Looks at the worn items themselves, not the cache, and needs both id and tier to match.
bool LocalPlayer::hasEquippedItemId(uint16_t itemId, uint8_t tier) const
{
    if (itemId == 0)
        return false;
    return std::any_of(m_inventory.begin(), m_inventory.end(),
                       [&](const ItemPtr& item) { return item && item->getId() == itemId && item->getTier() == tier; });
}

// Measures from the server position, so predicted steps do not shift the view. One tile is taken
// off the range: with left at 8, a horizontal distance of 7 is in sight and 8 is not.
bool LocalPlayer::hasSight(const Position& position) const
{
    const Position server = getServerPosition();
    if (position.z != server.z)
        return false;
    const auto& range = g_map.getAwareRange();
    return std::abs(position.x - server.x) <= range.left - 1 && std::abs(position.y - server.y) <= range.top - 1;
}
