#pragma once

#include "markup/declarations.h"
#include "render/particledeclarations.h"
#include "runtime/geometry.h"

// Changes the motion of every particle of its system while active: from its delay until its duration
// (counted after the delay) runs out; a negative duration never ends.
class ParticleAffector
{
public:
    virtual ~ParticleAffector() = default;

    // Reads the keys every affector has, then draws the delay and the duration from their ranges.
    virtual void load(const VOVANodePtr& node);
    virtual void updateParticle(Particle& particle, float elapsedTime) = 0;
    // One step of the affector's own time.
    void update(float elapsedTime);

    bool hasFinished() const { return m_finished; }
    bool isActive() const { return m_active; }
    float getDelay() const { return m_delay; }
    float getDuration() const { return m_duration; }

protected:
    bool m_finished {false};
    bool m_active {false};
    float m_delay {0.f};
    float m_duration {-1.f};
    float m_elapsedTime {0.f};
};

// Pulls particles along a direction ("angle", 270 degrees: down the screen) with a constant strength.
class GravityAffector : public ParticleAffector
{
public:
    void load(const VOVANodePtr& node) override;
    void updateParticle(Particle& particle, float elapsedTime) override;

    float getAngle() const { return m_angle; }
    float getGravity() const { return m_gravity; }

private:
    float m_angle {4.712389f}; // radians
    float m_gravity {9.8f};
};

// Accelerates particles towards a point, or away from it with "repelish", and damps their velocity by a
// percentage per second.
class AttractionAffector : public ParticleAffector
{
public:
    void load(const VOVANodePtr& node) override;
    void updateParticle(Particle& particle, float elapsedTime) override;

    const Point& getPosition() const { return m_position; }
    float getAcceleration() const { return m_acceleration; }
    float getVelocityReductionPercent() const { return m_velocityReductionPercent; }
    bool isRepelish() const { return m_repelish; }

private:
    Point m_position;
    float m_acceleration {32.f};
    float m_velocityReductionPercent {0.f};
    bool m_repelish {false};
};
