/*
 * Builds an effect's systems from its type's node, then steps and draws them in file order.
 */
#include "render/particleeffect.h"

#include "markup/vovanode.h"
#include "render/particleeffecttype.h"
#include "render/particlesystem.h"
#include "runtime/exception.h"

void ParticleEffect::load(const ParticleEffectTypePtr& effectType)
{
    if (!effectType) throw stdext::exception("effect type not found");

    for (const VOVANodePtr& child : effectType->getNode()->children()) {
        if (child->tag() != "System") continue;
        auto system = std::make_shared<ParticleSystem>();
        system->load(child);
        m_systems.push_back(std::move(system));
    }
    // Set last, so a system that throws while loading leaves the type unset.
    m_effectType = effectType;
}

void ParticleEffect::update()
{
    update(ParticleSystem::getCurrentTime());
}

void ParticleEffect::update(double now)
{
    for (auto it = m_systems.begin(); it != m_systems.end();) {
        // Tested before the update: a system that finishes during this step stays in the list
        // until the next one.
        if ((*it)->hasFinished()) {
            it = m_systems.erase(it);
            continue;
        }
        (*it)->update(now);
        ++it;
    }
}

void ParticleEffect::render() const
{
    for (const ParticleSystemPtr& system : m_systems)
        system->render();
}
