#pragma once

#include "markup/declarations.h"
#include "render/particledeclarations.h"
#include "runtime/geometry.h"

// Spawns particles of one type in bursts: the first when its delay has passed, then burst-rate per second,
// until its duration (counted after the delay) runs out; a duration of 0 or less never ends.
class ParticleEmitter
{
public:
    // Reads the "Emitter" keys; the particle type is looked up in g_particles. Throws stdext::exception when
    // no registered particle type results, and the markup layer's errors for values that do not convert.
    void load(const VOVANodePtr& node);
    // One step: may append particles to the system.
    void update(float elapsedTime, const ParticleSystemPtr& system);

    bool hasFinished() const { return m_finished; }
    bool isActive() const { return m_active; }
    const Point& getPosition() const { return m_position; }
    float getDuration() const { return m_duration; }
    float getDelay() const { return m_delay; }
    float getBurstRate() const { return m_burstRate; }
    int getBurstCount() const { return m_burstCount; }
    const ParticleTypePtr& getParticleType() const { return m_particleType; }

private:
    void emitBurst(const ParticleSystemPtr& system);

    Point m_position;
    float m_duration {-1.f};
    float m_delay {0.f};
    float m_elapsedTime {0.f};
    float m_burstRate {1.f};
    int m_currentBurst {0};
    int m_burstCount {32};
    bool m_finished {false};
    bool m_active {false};
    ParticleTypePtr m_particleType;
};
