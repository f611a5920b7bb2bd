#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/particledeclarations.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

class Texture;
class AnimatedTexture;
enum class CompositionMode : uint8_t;

// One live particle: moves, grows and changes colour over its duration. Position is in pixels relative to the
// effect's origin with y growing downwards; velocity and acceleration have y growing upwards.
class Particle
{
public:
    Particle(const Point& position, const Size& startSize, const Size& finalSize, const PointF& velocity, const PointF& acceleration,
        float duration, float ignorePhysicsAfter, const std::vector<Color>& colors, const std::vector<float>& colorStops,
        CompositionMode compositionMode, std::shared_ptr<Texture> texture, std::shared_ptr<AnimatedTexture> animatedTexture);

    void update(float elapsedTime);
    // Records the particle into the calling thread's current draw pool.
    void render() const;

    bool hasFinished() const { return m_finished; }
    const PointF& getPosition() const { return m_position; }
    const PointF& getVelocity() const { return m_velocity; }
    const PointF& getAcceleration() const { return m_acceleration; }
    const Rect& getRect() const { return m_rect; }
    const Color& getColor() const { return m_color; }
    const Size& getSize() const { return m_size; }
    float getDuration() const { return m_duration; }
    float getElapsedTime() const { return m_elapsedTime; }
    float getIgnorePhysicsAfter() const { return m_ignorePhysicsAfter; }
    CompositionMode getCompositionMode() const { return m_compositionMode; }
    const std::shared_ptr<Texture>& getTexture() const { return m_texture; }

    void setPosition(const PointF& position) { m_position = position; }
    void setVelocity(const PointF& velocity) { m_velocity = velocity; }

    // Truncates toward zero into -2^29..2^29 (NaN gives 0): wild values from a file stay defined, and sums of
    // a few such values still fit an int.
    static int toPixels(double value);

private:
    void updateColor();

    std::vector<Color> m_colors;
    std::vector<float> m_colorStops;
    std::shared_ptr<Texture> m_texture;
    std::shared_ptr<AnimatedTexture> m_animatedTexture;
    PointF m_position;
    PointF m_velocity;
    PointF m_acceleration;
    Rect m_rect; // empty until the first update, so nothing is drawn before it
    Color m_color {Color::white};
    Size m_size {-1, -1};
    Size m_startSize;
    Size m_finalSize;
    float m_duration;
    float m_ignorePhysicsAfter;
    float m_elapsedTime {0.f};
    CompositionMode m_compositionMode;
    bool m_finished {false};
};
