#pragma once

#include <vector>

#include "render/particledeclarations.h"

// A running effect: the systems built from its type's "System" nodes, dropped one by one as they finish.
class ParticleEffect
{
public:
    // Throws stdext::exception "effect type not found" for a null type, and whatever building a system throws.
    void load(const ParticleEffectTypePtr& effectType);
    // Drops finished systems and advances the others by g_clock.
    void update();
    // As update, with the time in seconds of g_clock (ParticleSystem::getCurrentTime).
    void update(double now);
    void render() const;

    const std::vector<ParticleSystemPtr>& getSystems() const { return m_systems; }
    const ParticleEffectTypePtr& getEffectType() const { return m_effectType; }

private:
    std::vector<ParticleSystemPtr> m_systems;
    ParticleEffectTypePtr m_effectType;
};
