/*
 * Emits particles in bursts timed by the emitter's own clock. Loading resolves the particle type,
 * which emitBurst later dereferences without a check, so load has to succeed before update is
 * called. Each update works out how many bursts are due by now, emits the missing ones into the
 * given system and records the new total.
 */
#include "render/particleemitter.h"

#include <climits>
#include <cmath>

#include "markup/vovanode.h"
#include "render/particle.h"
#include "render/particlemanager.h"
#include "render/particlesystem.h"
#include "render/particletype.h"
#include "runtime/exception.h"
#include "runtime/stdext_random.h"

void ParticleEmitter::load(const VOVANodePtr& node)
{
    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "position")
            m_position = child->value<Point>();
        else if (tag == "duration")
            m_duration = child->value<float>();
        else if (tag == "delay")
            m_delay = child->value<float>();
        else if (tag == "burst-rate")
            m_burstRate = child->value<float>();
        else if (tag == "burst-count")
            m_burstCount = child->value<int>();
        else if (tag == "particle-type")
            m_particleType = g_particles.getParticleType(child->value<std::string>());
    }

    // Reached when the key is absent or names an unregistered type, so particle types must be
    // registered before an emitter is loaded.
    if (!m_particleType) throw stdext::exception("emitter didn't provide a valid particle type");
}

void ParticleEmitter::update(float elapsedTime, const ParticleSystemPtr& system)
{
    m_elapsedTime += elapsedTime;

    // The clock has already advanced, so the step that reaches the end emits nothing: delay 1 and
    // duration 2 stop it at 3 s.
    if (m_duration > 0 && m_elapsedTime >= m_duration + m_delay) {
        m_finished = true;
        return;
    }

    if (!m_active) {
        if (m_elapsedTime <= m_delay) return;
        m_active = true;
    }

    // Computed wide: a wild burst rate from a file must not overflow the counter.
    const double next = std::floor((static_cast<double>(m_elapsedTime) - m_delay) * m_burstRate) + 1;
    // Written as a negation so that NaN returns here too, before the cast to int.
    if (!(next > m_currentBurst)) return;
    const int nextBurst = next >= INT_MAX ? INT_MAX : static_cast<int>(next);

    // Bursts stop early once the system is full; they are not made up later.
    if (m_burstCount > 0) {
        for (int burst = m_currentBurst; burst < nextBurst && !system->isFull(); ++burst)
            emitBurst(system);
    }
    // Moves on even if the loop stopped early or the burst count is not positive, which is what
    // discards the missed bursts.
    m_currentBurst = nextBurst;
}

void ParticleEmitter::emitBurst(const ParticleSystemPtr& system)
{
    const ParticleType& type = *m_particleType;

    const float radius = stdext::random_range(type.getMinPositionRadius(), type.getMaxPositionRadius());
    const float angle = stdext::random_range(type.getMinPositionAngle(), type.getMaxPositionAngle());
    // One origin serves the whole burst. The offset is truncated before it is added: radius 10 at
    // 0.5 radians gives (8, 4), so position (100, 50) becomes (108, 54). Here a positive sine
    // points down the screen, while in the velocities below it points up.
    const Point origin(Particle::toPixels(static_cast<double>(m_position.x) + Particle::toPixels(radius * std::cos(angle))),
        Particle::toPixels(static_cast<double>(m_position.y) + Particle::toPixels(radius * std::sin(angle))));

    // Fullness is tested per particle, so a burst can be cut short partway.
    for (int i = 0; i < m_burstCount && !system->isFull(); ++i) {
        const float duration = stdext::random_range(type.getMinDuration(), type.getMaxDuration());

        const float speed = stdext::random_range(type.getMinVelocity(), type.getMaxVelocity());
        const float speedAngle = stdext::random_range(type.getMinVelocityAngle(), type.getMaxVelocityAngle());
        const PointF velocity(speed * std::cos(speedAngle), speed * std::sin(speedAngle));

        const float accel = stdext::random_range(type.getMinAcceleration(), type.getMaxAcceleration());
        const float accelAngle = stdext::random_range(type.getMinAccelerationAngle(), type.getMaxAccelerationAngle());
        const PointF acceleration(accel * std::cos(accelAngle), accel * std::sin(accelAngle));

        // Start and final size share one multiplier, so the growth ratio is kept apart from pixel
        // truncation: 1.5 turns 16 to 32 into 24 to 48.
        const float multiplier = stdext::random_range(type.getMinSizeMultiplier(), type.getMaxSizeMultiplier());
        // Scaled in single precision, as the multiplier is held.
        const auto scaled = [multiplier](const Size& size) {
            return Size(Particle::toPixels(static_cast<float>(size.width()) * multiplier),
                Particle::toPixels(static_cast<float>(size.height()) * multiplier));
        };

        system->addParticle(std::make_shared<Particle>(origin, scaled(type.getStartSize()), scaled(type.getFinalSize()), velocity,
            acceleration, duration, type.getIgnorePhysicsAfter(), type.getColors(), type.getColorStops(), type.getCompositionMode(),
            type.getTexture(), type.getAnimatedTexture()));
    }
}
