/*
 * Holds the client's picture of the character the user controls, together with walking state that
 * can run ahead of the server. Walking rests on three separate pieces of state: the queue of
 * predicted positions, the time at which the lock ends and the auto-walk destination. Queries such
 * as isPreWalking and isAutoWalking are derived from these, so they change as soon as the state
 * behind them does. The rest is a store of server values that setters replace and getters read
 * back.
 */
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "runtime/scheduledevent.h"
#include "world/creature.h"
#include "world/position.h"

// Declared ahead of the class so that LocalPlayerPtr can be named before the full definition,
// which localSelf then uses as its return type.
class LocalPlayer;
using LocalPlayerPtr = std::shared_ptr<LocalPlayer>;

namespace Zel {
// Slots of the equipment; 16 of them are stored.
constexpr uint8_t LastInventorySlot = 16;
// Skills of the player record; 17 of them are stored.
constexpr uint8_t LastSkill = 17;
} // namespace Zel

// The user's own creature: predicted walking with a lock and auto-walk, and everything the
// server tells about the character (statistics, skills, equipment, resources). Setters store
// and then tell the player's own script object, with the new values before the old ones.
class LocalPlayer : public Player
{
public:
    using InventoryCountCache = absl::flat_hash_map<std::pair<uint16_t, uint8_t>, uint32_t>;

    LocalPlayer();
    ~LocalPlayer() override;

    bool isLocalPlayer() const override { return true; }

    // --- walking -------------------------------------------------------------------------
    void lockWalk(uint16_t millis = 250);
    // An end time of 0 stands for no lock. Only the lock is dropped here: predicted steps and the
    // auto-walk destination stay as they are.
    void unlockWalk() { m_walkLockEnd = 0; }
    bool isWalkLocked() const;
    // ignoreLock defaults to false, so a caller that must get past the walk lock has to say so.
    bool canWalk(bool ignoreLock = false);

    Position getPosition() const override;
    // Names Thing::getPosition explicitly, which bypasses the override above. Calling plain
    // getPosition() here would give this class's own answer instead, and the two could no longer
    // be told apart.
    Position getServerPosition() const { return Thing::getPosition(); }
    // Derived from the queue, so there is no flag to keep in step: the first queued position makes
    // this true and clearing the queue makes it false.
    bool isPreWalking() const { return !m_preWalks.empty(); }
    size_t getPreWalkCount() const { return m_preWalks.size(); }
    bool isServerWalking() const { return m_serverWalking; }
    // A valid destination is itself the sign of an active auto-walk. Code that ends one must
    // therefore make the destination invalid, and code that sets one starts to answer true at
    // once.
    bool isAutoWalking() const { return m_autoWalkDestination.isValid(); }
    // Returns a reference to the member, not a copy. Copy the position first if it is needed after
    // a call that may change the destination.
    const Position& getAutoWalkDestination() const { return m_autoWalkDestination; }

    void preWalk(Zel::Direction direction);
    // Empties the queue only; the lock, the auto-walk destination and the scheduled events are
    // untouched.
    void clearPreWalks() { m_preWalks.clear(); }
    void walk(const Position& oldPos, const Position& newPos) override;
    void cancelWalk(Zel::Direction direction = Zel::InvalidDirection);
    bool autoWalk(const Position& destination, bool retry = false);
    void stopAutoWalk();
    void registerAdjustInvalidPosEvent();
    void cancelAdjustInvalidPosEvent();

    void terminateWalk() override;
    void onWalking() override;
    void onPositionChange(const Position& newPos, const Position& oldPos) override;

    void setKnown(bool known) { m_known = known; }
    bool isKnown() const { return m_known; }
    void setPending(bool pending) { m_pending = pending; }
    bool isPending() const { return m_pending; }

    // --- statistics ----------------------------------------------------------------------
    void setStates(uint64_t states);
    // Level and percent share one type, so swapped arguments compile silently. The base level of
    // the same skill is set separately through setBaseSkill.
    void setSkill(uint8_t skill, uint16_t level, uint16_t percent);
    void setBaseSkill(uint8_t skill, uint16_t baseLevel);
    // Current value first, maximum second, as in setMana and setManaShield. Both arrive in one
    // call, so a reader need not see a new value beside an old maximum.
    void setHealth(uint32_t health, uint32_t maxHealth);
    void setFreeCapacity(uint32_t capacity);
    void setTotalCapacity(uint32_t capacity);
    void setBaseCapacity(uint32_t capacity);
    void setExperience(uint64_t experience);
    void setLevel(uint16_t level, uint16_t percent);
    void setMana(uint32_t mana, uint32_t maxMana);
    void setManaShield(uint32_t shield, uint32_t maxShield);
    void setMagicLevel(uint16_t level, uint16_t percent);
    void setBaseMagicLevel(uint16_t level);
    void setSoul(uint8_t soul);
    void setStamina(uint16_t stamina);
    void setPremium(bool premium);
    void setRegenerationTime(uint16_t time);
    void setOfflineTrainingTime(uint16_t time);
    void setSpells(const std::vector<uint16_t>& spells);
    void setBlessings(uint16_t blessings, uint8_t extra = 0);
    void setFlatDamageHealing(uint16_t value);
    void setAttackInfo(uint16_t value, uint8_t element);
    void setConvertedDamage(double value, uint8_t element);
    void setImbuements(double a, double b, double c, double d, double e);
    // The parameters mix types: a, b, c and f are whole numbers, d and e are fractions. A fraction
    // passed in a whole-number place loses its decimals, so 2.7 becomes 2.
    void setDefenseInfo(uint16_t a, uint16_t b, uint16_t c, double d, double e, uint16_t f);
    void setCombatAbsorbValues(const std::map<uint8_t, double>& values);
    void setForgeBonuses(double a, double b, double c);
    void setExperienceRate(uint8_t kind, uint16_t value);
    void setStoreExpBoostTime(uint16_t time);
    void setHarmony(uint8_t harmony);
    void setSerene(bool serene);
    void setInventoryItem(uint8_t slot, const ItemPtr& item);
    void setResourceBalance(uint8_t type, uint64_t value);
    // Takes a non-const reference, so a temporary map does not bind and the caller has to pass a
    // named one.
    void setInventoryCountCache(InventoryCountCache& cache);
    void setSupplyStashAvailable(bool available) { m_supplyStashAvailable = available; }
    void takeScreenshot(uint8_t kind);
    void openMultiOfflineTrainingDialog();

    uint64_t getStates() const { return m_states; }
    // Skills of 17 or more answer 0.
    uint16_t getSkillLevel(uint8_t skill) const { return skill < Zel::LastSkill ? m_skills[skill].level : 0; }
    // Shares the bounds check of the other skill getters. An answer of 0 can mean an index out of
    // range or a skill that has not been set yet.
    uint16_t getSkillBaseLevel(uint8_t skill) const { return skill < Zel::LastSkill ? m_skills[skill].baseLevel : 0; }
    uint16_t getSkillLevelPercent(uint8_t skill) const { return skill < Zel::LastSkill ? m_skills[skill].percent : 0; }
    uint32_t getHealth() const { return m_health; }
    uint32_t getMaxHealth() const { return m_maxHealth; }
    uint32_t getFreeCapacity() const { return m_freeCapacity; }
    uint32_t getTotalCapacity() const { return m_totalCapacity; }
    uint32_t getBaseCapacity() const { return m_baseCapacity; }
    uint64_t getExperience() const { return m_experience; }
    uint16_t getLevel() const { return m_level; }
    uint16_t getLevelPercent() const;
    uint32_t getMana() const { return m_mana; }
    uint32_t getMaxMana() const { return m_maxMana; }
    uint32_t getManaShield() const { return m_manaShield; }
    uint32_t getMaxManaShield() const { return m_maxManaShield; }
    uint16_t getMagicLevel() const { return m_magicLevel; }
    uint16_t getMagicLevelPercent() const { return m_magicLevelPercent; }
    uint16_t getBaseMagicLevel() const { return m_baseMagicLevel; }
    uint8_t getSoul() const { return m_soul; }
    uint16_t getStamina() const { return m_stamina; }
    uint16_t getRegenerationTime() const { return m_regenerationTime; }
    uint16_t getOfflineTrainingTime() const { return m_offlineTrainingTime; }
    uint16_t getStoreExpBoostTime() const { return m_storeExpBoostTime; }
    uint16_t getBlessings() const { return m_blessings; }
    // A reference to the stored list, valid only while the player exists; copy it to keep a
    // snapshot.
    const std::vector<uint16_t>& getSpells() const { return m_spells; }
    bool isPremium() const { return m_premium; }
    bool isSupplyStashAvailable() const { return m_supplyStashAvailable; }
    uint8_t getHarmony() const { return m_harmony; }
    bool isSerene() const { return m_serene; }
    // Slots of 16 or more answer an empty item.
    ItemPtr getInventoryItem(uint8_t slot) const { return slot < Zel::LastInventorySlot ? m_inventory[slot] : nullptr; }
    uint64_t getResourceBalance(uint8_t type) const;
    // Adds the balances of types 0 and 1 in 64 bits: 300 of type 0 and 50 of type 1 give 350.
    uint64_t getTotalMoney() const { return getResourceBalance(0) + getResourceBalance(1); }
    uint32_t getInventoryCount(uint16_t itemId, uint8_t tier = 0) const;
    std::vector<uint16_t> getInventoryItemIds() const;
    bool hasEquippedItemId(uint16_t itemId, uint8_t tier = 0) const;
    bool hasSight(const Position& position) const;

private:
    // One entry of the skill table. The level and the base level are kept apart so that either can
    // be replaced without losing the other.
    struct Skill
    {
        uint16_t level{ 0 };
        uint16_t baseLevel{ 0 };
        uint16_t percent{ 0 };
    };

    bool retryAutoWalk();
    // The path comes by value, so the handler may alter it or move from it without touching the
    // caller's copy.
    void onPathFound(const Position& destination, Zel::PathFindResult status, std::vector<Zel::Direction> path,
                     const Position& start);
    // Needs the object to be owned by a shared pointer already, so it must not be called from the
    // constructor or destructor, where shared_from_this throws. The static cast is sound because
    // the object is a LocalPlayer.
    LocalPlayerPtr localSelf() { return std::static_pointer_cast<LocalPlayer>(shared_from_this()); }

    // Walking.
    std::deque<Position> m_preWalks;
    ScheduledEventPtr m_adjustInvalidPosEvent;
    ScheduledEventPtr m_autoWalkRetryEvent;
    // 0 means unlocked, which is also the starting state.
    int64_t m_walkLockEnd{ 0 };
    Position m_autoWalkDestination;
    // Eight bits wide, so counting past 255 would wrap to 0.
    uint8_t m_autoWalkRetries{ 0 };

    // Statistics.
    bool m_premium{ false };
    bool m_known{ false };
    bool m_pending{ false };
    bool m_serverWalking{ false };
    bool m_serene{ false };
    bool m_supplyStashAvailable{ false };
    // Valid indexes are 0 to 15, and slots start empty. The index is unsigned, so one upper check
    // is enough.
    std::array<ItemPtr, Zel::LastInventorySlot> m_inventory;
    std::array<Skill, Zel::LastSkill> m_skills;
    std::vector<uint16_t> m_spells;
    // Adding an entry can move the others in this kind of map, so do not hold a reference into it
    // across an insertion.
    absl::flat_hash_map<uint8_t, uint64_t> m_resourceBalances;
    std::map<uint8_t, double> m_combatAbsorbValues;
    std::map<uint8_t, uint16_t> m_experienceRates;
    // Keyed by two numbers of the same types as the itemId and tier arguments of
    // getInventoryCount, so one item id can have a separate count for each tier.
    InventoryCountCache m_inventoryCountCache;
    uint64_t m_states{ 0 };
    uint16_t m_blessings{ 0 };
    uint8_t m_blessingsExtra{ 0 };
    uint32_t m_freeCapacity{ 0 };
    uint32_t m_totalCapacity{ 0 };
    uint32_t m_baseCapacity{ 0 };
    uint32_t m_health{ 0 };
    uint32_t m_maxHealth{ 0 };
    uint64_t m_experience{ 0 };
    uint16_t m_level{ 0 };
    uint16_t m_levelPercent{ 0 };
    uint32_t m_mana{ 0 };
    uint32_t m_maxMana{ 0 };
    uint32_t m_manaShield{ 0 };
    uint32_t m_maxManaShield{ 0 };
    uint16_t m_magicLevel{ 0 };
    uint16_t m_magicLevelPercent{ 0 };
    uint16_t m_baseMagicLevel{ 0 };
    uint8_t m_soul{ 0 };
    uint16_t m_stamina{ 0 };
    uint16_t m_regenerationTime{ 0 };
    uint16_t m_offlineTrainingTime{ 0 };
    uint16_t m_storeExpBoostTime{ 0 };
    uint8_t m_attackElement{ 0 };
    uint8_t m_convertedDamageElement{ 0 };
    uint8_t m_harmony{ 0 };
    uint16_t m_flatDamageHealing{ 0 };
    uint16_t m_attackValue{ 0 };
    // Four entries, as many as setDefenseInfo has whole-number parameters; m_defenseFractions has
    // two, as many as its fractions.
    std::array<uint16_t, 4> m_defenseValues{};
    double m_convertedDamage{ 0 };
    std::array<double, 5> m_imbuements{};
    std::array<double, 2> m_defenseFractions{};
    std::array<double, 3> m_forgeBonuses{};
};
