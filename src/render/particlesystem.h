#pragma once

#include <cstddef>
#include <list>
#include <memory>

#include "markup/declarations.h"
#include "render/particledeclarations.h"

// One "System" of an effect: its emitters, affectors and live particles, advanced in fixed steps. It finishes
// once it has neither emitters nor particles left.
class ParticleSystem : public std::enable_shared_from_this<ParticleSystem>
{
public:
    // Seconds per simulation step.
    static constexpr double STEP = 0.0166;
    // Live particles a system holds at most; emitters skip what would go beyond.
    static constexpr size_t MAX_PARTICLES = 65536;

    // Starts the step clock at g_clock's current time.
    ParticleSystem();

    // Creates the "Emitter", "GravityAffector" and "AttractionAffector" children; other tags are ignored.
    void load(const VOVANodePtr& node);
    // Runs the steps due by g_clock.
    void update();
    // Runs the steps due at `now` (seconds of g_clock, as getCurrentTime gives them); a fraction of a step
    // carries over to the next call.
    void update(double now);
    void render() const;

    void addParticle(const ParticlePtr& particle) { m_particles.push_back(particle); }

    bool hasFinished() const { return m_finished; }
    bool isFull() const { return m_particles.size() >= MAX_PARTICLES; }
    double getLastUpdateTime() const { return m_lastUpdateTime; }
    const std::list<ParticlePtr>& getParticles() const { return m_particles; }
    const std::list<ParticleEmitterPtr>& getEmitters() const { return m_emitters; }
    const std::list<ParticleAffectorPtr>& getAffectors() const { return m_affectors; }

    // g_clock's current time in seconds, from its microseconds so that long sessions keep step precision.
    static double getCurrentTime();

private:
    void step(float elapsedTime);

    bool m_finished {false};
    double m_lastUpdateTime;
    std::list<ParticlePtr> m_particles;
    std::list<ParticleEmitterPtr> m_emitters;
    std::list<ParticleAffectorPtr> m_affectors;
};
