/*
 * Holds the registry of effect and particle types and the list of running effects. Importing a
 * file fills the two maps, createEffect builds an effect from a registered type, and poll advances
 * the running ones and drops those with no systems left.
 */
#include "render/particlemanager.h"

#include "markup/vovadocument.h"
#include "render/particleeffect.h"
#include "render/particleeffecttype.h"
#include "render/particlesystem.h"
#include "render/particletype.h"
#include "resources/resourcemanager.h"
#include "runtime/logger.h"

ParticleManager g_particles;

bool ParticleManager::importParticle(std::string file)
{
    try {
        // Reassigned inside the try block, so a later parse error is logged with the resolved
        // path.
        file = g_resources.resolvePath(g_resources.guessFilePath(file, "qvps"));
        const VOVADocumentPtr doc = VOVADocument::parse(file);
        for (const VOVANodePtr& node : doc->children()) {
            const std::string& tag = node->tag();
            if (tag == "Effect") {
                auto effectType = std::make_shared<ParticleEffectType>();
                effectType->load(node);
                // A repeated name replaces the earlier type, while effects already built keep
                // theirs through the shared pointer. Entries stored before an exception stay
                // registered.
                m_effectsTypes[effectType->getName()] = effectType;
            } else if (tag == "Particle") {
                auto particleType = std::make_shared<ParticleType>();
                particleType->load(node);
                m_particleTypes[particleType->getName()] = particleType;
            }
        }
        return true;
    } catch (const std::exception& e) {
        g_logger.error("Could not load particles file {}: {}", file, e.what());
        return false;
    }
}

ParticleEffectPtr ParticleManager::createEffect(const std::string& name)
{
    try {
        auto effect = std::make_shared<ParticleEffect>();
        effect->load(getEffectType(name));
        // Listed after loading succeeds; an unknown name makes load throw, and the caller gets
        // null.
        m_effects.push_back(effect);
        return effect;
    } catch (const std::exception& e) {
        g_logger.error("Failed to create effect '{}': {}", name, e.what());
        return nullptr;
    }
}

void ParticleManager::removeEffect(const ParticleEffectPtr& effect)
{
    m_effects.remove(effect);
}

void ParticleManager::poll()
{
    poll(ParticleSystem::getCurrentTime());
}

void ParticleManager::poll(double now)
{
    for (auto it = m_effects.begin(); it != m_effects.end();) {
        // An effect whose last system is dropped in this poll is itself erased by the next.
        if ((*it)->getSystems().empty()) {
            it = m_effects.erase(it);
            continue;
        }
        (*it)->update(now);
        ++it;
    }
}

void ParticleManager::terminate()
{
    m_effects.clear();
    m_effectsTypes.clear();
    m_particleTypes.clear();
}

ParticleEffectTypePtr ParticleManager::getEffectType(const std::string& name) const
{
    const auto it = m_effectsTypes.find(name);
    return it != m_effectsTypes.end() ? it->second : nullptr;
}

ParticleTypePtr ParticleManager::getParticleType(const std::string& name) const
{
    const auto it = m_particleTypes.find(name);
    // Null for an unknown name, which the emitter's load turns into an exception.
    return it != m_particleTypes.end() ? it->second : nullptr;
}
