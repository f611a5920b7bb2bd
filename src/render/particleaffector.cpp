/*
 * Times the affectors and turns their settings into changes of particle velocity. Each derived
 * load runs the base load for the shared timing keys, then walks the same children again for its
 * own. The update step advances the clock and raises the active flag, and updateParticle does
 * nothing until that flag is set.
 */
#include "render/particleaffector.h"

#include <cmath>
#include <numbers>

#include "markup/vovanode.h"
#include "render/particle.h"
#include "runtime/stdext_random.h"

void ParticleAffector::load(const VOVANodePtr& node)
{
    float minDelay = 0.f;
    float maxDelay = 0.f;
    float minDuration = -1.f;
    float maxDuration = -1.f;

    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        // Keys apply in file order: a "delay" placed after "min-delay" overwrites both ends of the
        // range.
        if (tag == "delay")
            minDelay = maxDelay = child->value<float>();
        else if (tag == "min-delay")
            minDelay = child->value<float>();
        else if (tag == "max-delay")
            maxDelay = child->value<float>();
        else if (tag == "duration")
            minDuration = maxDuration = child->value<float>();
        else if (tag == "min-duration")
            minDuration = child->value<float>();
        else if (tag == "max-duration")
            maxDuration = child->value<float>();
    }

    m_delay = stdext::random_range(minDelay, maxDelay);
    m_duration = stdext::random_range(minDuration, maxDuration);
}

void ParticleAffector::update(float elapsedTime)
{
    if (m_duration >= 0 && m_elapsedTime >= m_duration + m_delay) {
        m_finished = true;
        return;
    }
    // Strict, and tested before the step is added: with a delay of 0 the first call leaves the
    // affector inactive.
    if (!m_active && m_elapsedTime > m_delay) m_active = true;
    m_elapsedTime += elapsedTime;
}

void GravityAffector::load(const VOVANodePtr& node)
{
    ParticleAffector::load(node);

    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "angle")
            m_angle = child->value<float>() * std::numbers::pi_v<float> / 180.f;
        else if (tag == "gravity")
            m_gravity = child->value<float>();
    }
}

void GravityAffector::updateParticle(Particle& particle, float elapsedTime)
{
    if (!m_active) return;
    // At 270 degrees the sine is -1, so a gravity of 9.8 over 0.5 s takes 4.9 off the upward
    // velocity.
    const PointF pull(std::cos(m_angle) * m_gravity * elapsedTime, std::sin(m_angle) * m_gravity * elapsedTime);
    particle.setVelocity(particle.getVelocity() + pull);
}

void AttractionAffector::load(const VOVANodePtr& node)
{
    ParticleAffector::load(node);

    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "position")
            m_position = child->value<Point>();
        else if (tag == "acceleration")
            m_acceleration = child->value<float>();
        else if (tag == "velocity-reduction-percent")
            m_velocityReductionPercent = child->value<float>();
        else if (tag == "repelish")
            m_repelish = child->value<bool>();
    }
}

void AttractionAffector::updateParticle(Particle& particle, float elapsedTime)
{
    if (!m_active) return;

    // Towards the point, in the upward-y convention of velocities.
    const PointF& position = particle.getPosition();
    const PointF direction(m_position.x - position.x, position.y - m_position.y);
    const float length = std::hypot(direction.x, direction.y);
    // Avoids dividing by zero below; a particle exactly on the point also skips the damping.
    if (length == 0) return;

    PointF velocity = particle.getVelocity();
    // Dividing by the length makes the pull independent of distance: direction (30, -40),
    // acceleration 32 and 0.5 s give (9.6, -12.8).
    const PointF pull = direction * (m_acceleration * elapsedTime / length);
    if (m_repelish)
        velocity -= pull;
    else
        velocity += pull;
    // Damping includes the pull just applied: 50 percent over 0.1 s removes 5 percent.
    velocity -= velocity * (m_velocityReductionPercent / 100.f * elapsedTime);
    particle.setVelocity(velocity);
}
