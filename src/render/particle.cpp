#include "render/particle.h"

#include <algorithm>
#include <cmath>

#include "render/animatedtexture.h"
#include "render/painter.h"
#include "render/particledraw.h"
#include "render/texture.h"

Particle::Particle(const Point& position, const Size& startSize, const Size& finalSize, const PointF& velocity, const PointF& acceleration,
    float duration, float ignorePhysicsAfter, const std::vector<Color>& colors, const std::vector<float>& colorStops,
    CompositionMode compositionMode, std::shared_ptr<Texture> texture, std::shared_ptr<AnimatedTexture> animatedTexture)
    : m_colors(colors)
    , m_colorStops(colorStops)
    , m_texture(std::move(texture))
    , m_animatedTexture(std::move(animatedTexture))
    , m_position(position)
    , m_velocity(velocity)
    , m_acceleration(acceleration)
    , m_startSize(startSize)
    , m_finalSize(finalSize)
    , m_duration(duration)
    , m_ignorePhysicsAfter(ignorePhysicsAfter)
    , m_compositionMode(compositionMode)
{
}

int Particle::toPixels(double value)
{
    if (std::isnan(value)) return 0;
    constexpr double limit = 1 << 29;
    return static_cast<int>(std::clamp(value, -limit, limit));
}

void Particle::update(float elapsedTime)
{
    if (m_duration >= 0 && m_elapsedTime >= m_duration) {
        m_finished = true;
        return;
    }

    // An animated texture is advanced by the texture manager on the render thread; rendering takes its
    // current frame.

    updateColor();

    // The growth per second is whole pixels before it is scaled by the time; both steps are single
    // precision, as the duration and the elapsed time are held.
    const auto grown = [this](int start, int final) {
        const int perSecond = toPixels(static_cast<float>(static_cast<int64_t>(final) - start) / m_duration);
        return toPixels(start + static_cast<double>(toPixels(static_cast<float>(perSecond) * m_elapsedTime)));
    };
    m_size = Size(grown(m_startSize.width(), m_finalSize.width()), grown(m_startSize.height(), m_finalSize.height()));

    if (m_ignorePhysicsAfter < 0 || m_elapsedTime < m_ignorePhysicsAfter) {
        m_position.x += m_velocity.x * elapsedTime;
        m_position.y -= m_velocity.y * elapsedTime;
        m_velocity += m_acceleration * elapsedTime;
    }

    const Point topLeft(toPixels(static_cast<double>(toPixels(m_position.x)) - m_size.width() / 2),
        toPixels(static_cast<double>(toPixels(m_position.y)) - m_size.height() / 2));
    m_rect = Rect(topLeft, m_size);

    m_elapsedTime += elapsedTime;
}

void Particle::updateColor()
{
    if (m_colors.size() >= 2 && m_colorStops.size() >= 2) {
        const float t = m_elapsedTime / m_duration;
        if (t < m_colorStops[1]) {
            // Before the first stop the fraction would fall below 0 and mix a colour beyond the first
            // one (channels past 0 or 1); equal stops would divide by zero. The first colour holds there.
            const float span = m_colorStops[1] - m_colorStops[0];
            const float f = span > 0 ? std::clamp((t - m_colorStops[0]) / span, 0.f, 1.f) : 0.f;
            const Color& from = m_colors[0];
            const Color& to = m_colors[1];
            m_color = Color(from.rF() * (1 - f) + to.rF() * f, from.gF() * (1 - f) + to.gF() * f, from.bF() * (1 - f) + to.bF() * f,
                from.aF() * (1 - f) + to.aF() * f);
        } else {
            // The colour stays for this step; the next one starts from the following stop.
            m_colors.erase(m_colors.begin());
            m_colorStops.erase(m_colorStops.begin());
        }
    } else if (!m_colors.empty() && m_color != m_colors.front())
        m_color = m_colors.front();
}

void Particle::render() const
{
    if (!m_texture) {
        particledraw::addParticle(m_rect, m_color, nullptr, m_compositionMode);
        return;
    }
    if (m_animatedTexture) {
        if (const auto frame = m_animatedTexture->getCurrentFrame()) particledraw::addParticle(m_rect, m_color, frame, m_compositionMode);
        return;
    }
    particledraw::addParticle(m_rect, m_color, m_texture, m_compositionMode);
}
