/*
 * Simulates a particle system in fixed steps of STEP seconds. load() fills the emitter and
 * affector lists from a node, and update() turns the time since m_lastUpdateTime into whole steps.
 * Each step() runs emitters, then affectors, then particles, dropping finished ones as it meets
 * them. Once no emitter or particle is left, a due update only raises the finished flag.
 */
#include "render/particlesystem.h"

#include <cmath>

#include "markup/vovanode.h"
#include "render/particle.h"
#include "render/particleaffector.h"
#include "render/particledraw.h"
#include "render/particleemitter.h"
#include "runtime/clock.h"

ParticleSystem::ParticleSystem()
    : m_lastUpdateTime(getCurrentTime())
{
}

double ParticleSystem::getCurrentTime()
{
    return static_cast<double>(g_clock.micros()) / 1e6;
}

void ParticleSystem::load(const VOVANodePtr& node)
{
    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "Emitter") {
            auto emitter = std::make_shared<ParticleEmitter>();
            emitter->load(child);
            m_emitters.push_back(std::move(emitter));
        } else if (tag == "GravityAffector") {
            auto affector = std::make_shared<GravityAffector>();
            affector->load(child);
            m_affectors.push_back(std::move(affector));
        } else if (tag == "AttractionAffector") {
            auto affector = std::make_shared<AttractionAffector>();
            affector->load(child);
            m_affectors.push_back(std::move(affector));
        }
    }
}

void ParticleSystem::update()
{
    update(getCurrentTime());
}

void ParticleSystem::update(double now)
{
    const double elapsed = now - m_lastUpdateTime;
    // Returning without touching m_lastUpdateTime lets short intervals add up: of two calls 0.010
    // s apart, the first does nothing and the second sees 0.020 s and runs one step.
    if (elapsed < STEP) return;

    // Affectors alone do not keep a system alive.
    if (m_particles.empty() && m_emitters.empty()) {
        m_finished = true;
        return;
    }

    // Only whole steps are consumed: 0.05 s elapsed gives 3 steps and leaves about 0.0002 s for
    // the next call.
    m_lastUpdateTime = now - std::fmod(elapsed, STEP);

    const auto steps = static_cast<long long>(std::floor(elapsed / STEP));
    for (long long i = 0; i < steps; ++i)
        step(static_cast<float>(STEP));

    particledraw::requestForegroundRedraw();
}

void ParticleSystem::step(float elapsedTime)
{
    // Needs a shared_ptr to own this system already; otherwise shared_from_this() throws.
    const ParticleSystemPtr self = shared_from_this();

    for (auto it = m_emitters.begin(); it != m_emitters.end();) {
        if ((*it)->hasFinished()) {
            it = m_emitters.erase(it);
            continue;
        }
        (*it)->update(elapsedTime, self);
        ++it;
    }

    for (auto it = m_affectors.begin(); it != m_affectors.end();) {
        if ((*it)->hasFinished()) {
            it = m_affectors.erase(it);
            continue;
        }
        (*it)->update(elapsedTime);
        ++it;
    }

    // Runs last, so particles added by the emitters above take part in the same step.
    for (auto it = m_particles.begin(); it != m_particles.end();) {
        Particle& particle = **it;
        if (particle.hasFinished()) {
            it = m_particles.erase(it);
            continue;
        }
        for (const ParticleAffectorPtr& affector : m_affectors)
            affector->updateParticle(particle, elapsedTime);
        particle.update(elapsedTime);
        ++it;
    }
}

void ParticleSystem::render() const
{
    for (const ParticlePtr& particle : m_particles)
        particle->render();
}
