#pragma once

#include <list>
#include <string>
#include <unordered_map>

#include "render/particledeclarations.h"

// Imports particles files into named effect types and particle types, creates running effects by name and
// advances them from the logic thread's loop. Takes no lock: everything runs on the logic thread.
class ParticleManager
{
public:
    using EffectTypeMap = std::unordered_map<std::string, ParticleEffectTypePtr>;
    using ParticleTypeMap = std::unordered_map<std::string, ParticleTypePtr>;

    // Reads the "Effect" and "Particle" nodes of a ".qvps" file, each replacing an earlier type of its name.
    // Failures are logged; the types stored before the failing node stay.
    bool importParticle(std::string file);
    // A running effect of the named type, or null (logged) when it cannot be built.
    ParticleEffectPtr createEffect(const std::string& name);
    void removeEffect(const ParticleEffectPtr& effect);
    // Once per logic turn: drops effects without systems and advances the others.
    void poll();
    // As poll, with the time in seconds of g_clock (ParticleSystem::getCurrentTime).
    void poll(double now);
    void terminate();

    const EffectTypeMap& getEffectsTypes() const { return m_effectsTypes; }
    const ParticleTypeMap& getParticleTypes() const { return m_particleTypes; }
    ParticleEffectTypePtr getEffectType(const std::string& name) const;
    ParticleTypePtr getParticleType(const std::string& name) const;
    const std::list<ParticleEffectPtr>& getEffects() const { return m_effects; }

private:
    std::list<ParticleEffectPtr> m_effects;
    EffectTypeMap m_effectsTypes;
    ParticleTypeMap m_particleTypes;
};

extern ParticleManager g_particles;
