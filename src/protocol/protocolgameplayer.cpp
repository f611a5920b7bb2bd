// The player's own state: statistics.
#include "protocol/protocolgame.h"

#include "session/game.h"
#include "session/localplayer.h"

void ProtocolGame::registerPlayerHandlers(DispatchTable& t) { t[0xA0] = &ProtocolGame::parsePlayerStats; }

void ProtocolGame::parsePlayerStats(const InputMessagePtr& msg)
{
    const uint16_t version = g_game.getClientVersion();
    const auto has = [](Zel::GameFeature feature) { return g_game.getFeature(feature); };
    const auto wide = [&msg, &has](Zel::GameFeature feature) -> uint32_t { return has(feature) ? msg->getU32() : msg->getU16(); };

    const uint32_t health = wide(Zel::GameHealthManaU32);
    const uint32_t maxHealth = wide(Zel::GameHealthManaU32);
    uint32_t freeCapacity = wide(Zel::GameFreeCapacityU32);
    if (version > 772)
        freeCapacity /= 100;
    uint32_t totalCapacity = 0;
    if (version <= 1280 && has(Zel::GameTotalCapacityField))
        totalCapacity = static_cast<uint32_t>(static_cast<float>(msg->getU32()) / 100.f);
    const uint64_t experience = has(Zel::GameExperienceU64) ? msg->getU64() : msg->getU32();
    const uint16_t level = has(Zel::GameLevelU16) ? msg->getU16() : msg->getU8();
    const uint16_t levelPercent = has(Zel::GameLevelPercentU16) ? msg->getU16() : msg->getU8();

    if (has(Zel::GameExperienceRates)) {
        if (version <= 1096) {
            if (m_localPlayer)
                m_localPlayer->setExperienceRate(0, static_cast<uint16_t>(msg->getDouble() * 100));
            else
                msg->getDouble();
        } else {
            const auto rate = [&](uint8_t kind) {
                const uint16_t value = msg->getU16();
                if (m_localPlayer)
                    m_localPlayer->setExperienceRate(kind, value);
            };
            rate(0);
            if (version <= 1280)
                rate(1);
            rate(2);
            rate(3);
            rate(4);
        }
    }

    const uint32_t mana = wide(Zel::GameHealthManaU32);
    const uint32_t maxMana = wide(Zel::GameHealthManaU32);
    if (version <= 1280) {
        const uint8_t magicLevel = msg->getU8();
        const uint8_t baseMagicLevel = has(Zel::GameBaseStatValues) ? msg->getU8() : magicLevel;
        const uint8_t magicLevelPercent = msg->getU8();
        if (m_localPlayer) {
            m_localPlayer->setMagicLevel(magicLevel, magicLevelPercent);
            m_localPlayer->setBaseMagicLevel(baseMagicLevel);
        }
    }
    const uint8_t soul = has(Zel::GameSoulField) ? msg->getU8() : 0;
    const uint16_t stamina = has(Zel::GameStaminaField) ? msg->getU16() : 0;
    const uint16_t baseSpeed = has(Zel::GameBaseStatValues) ? msg->getU16() : 0;
    const uint16_t regeneration = has(Zel::GameRegenerationTimeField) ? msg->getU16() : 0;
    const uint16_t training = has(Zel::GameOfflineTrainingTimeField) ? msg->getU16() : 0;
    if (version >= 1097) {
        const uint16_t boost = msg->getU16();
        msg->getU8();
        if (m_localPlayer)
            m_localPlayer->setStoreExpBoostTime(boost);
    }
    uint32_t manaShield = 0;
    uint32_t maxManaShield = 0;
    if (version >= 1281) {
        manaShield = wide(Zel::GameHealthManaU32);
        maxManaShield = wide(Zel::GameHealthManaU32);
    }

    if (!m_localPlayer)
        return;
    m_localPlayer->setHealth(health, maxHealth);
    m_localPlayer->setFreeCapacity(freeCapacity);
    m_localPlayer->setTotalCapacity(totalCapacity);
    m_localPlayer->setExperience(experience);
    m_localPlayer->setLevel(level, levelPercent);
    m_localPlayer->setMana(mana, maxMana);
    m_localPlayer->setManaShield(manaShield, maxManaShield);
    m_localPlayer->setStamina(stamina);
    m_localPlayer->setSoul(soul);
    m_localPlayer->setBaseSpeed(baseSpeed);
    m_localPlayer->setRegenerationTime(regeneration);
    m_localPlayer->setOfflineTrainingTime(training);
}
