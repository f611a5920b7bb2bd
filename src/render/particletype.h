#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "markup/declarations.h"
#include "render/particledeclarations.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

class Texture;
class AnimatedTexture;
enum class CompositionMode : uint8_t;

// The look and the random ranges of the particles an emitter spawns: a "Particle" node of a particles file.
// Angles are held in radians, durations in seconds.
class ParticleType
{
public:
    // Reads the node's keys (unknown ones are reported and ignored), then adds the default colour and stop
    // when none were given. Throws stdext::exception when colours and stops differ in number, and the
    // markup layer's errors for values that do not convert.
    void load(const VOVANodePtr& node);

    const std::string& getName() const { return m_name; }
    const std::vector<Color>& getColors() const { return m_colors; }
    const std::vector<float>& getColorStops() const { return m_colorStops; }
    const std::shared_ptr<Texture>& getTexture() const { return m_texture; }
    const std::shared_ptr<AnimatedTexture>& getAnimatedTexture() const { return m_animatedTexture; }
    CompositionMode getCompositionMode() const { return m_compositionMode; }
    const Size& getStartSize() const { return m_startSize; }
    const Size& getFinalSize() const { return m_finalSize; }
    float getMinSizeMultiplier() const { return m_minSizeMultiplier; }
    float getMaxSizeMultiplier() const { return m_maxSizeMultiplier; }
    float getMinPositionRadius() const { return m_minPositionRadius; }
    float getMaxPositionRadius() const { return m_maxPositionRadius; }
    float getMinPositionAngle() const { return m_minPositionAngle; }
    float getMaxPositionAngle() const { return m_maxPositionAngle; }
    float getMinVelocity() const { return m_minVelocity; }
    float getMaxVelocity() const { return m_maxVelocity; }
    float getMinVelocityAngle() const { return m_minVelocityAngle; }
    float getMaxVelocityAngle() const { return m_maxVelocityAngle; }
    float getMinAcceleration() const { return m_minAcceleration; }
    float getMaxAcceleration() const { return m_maxAcceleration; }
    float getMinAccelerationAngle() const { return m_minAccelerationAngle; }
    float getMaxAccelerationAngle() const { return m_maxAccelerationAngle; }
    float getMinDuration() const { return m_minDuration; }
    float getMaxDuration() const { return m_maxDuration; }
    float getIgnorePhysicsAfter() const { return m_ignorePhysicsAfter; }

private:
    // Loads the texture and prepares it for drawing on the render thread.
    void loadTexture(const std::string& fileName, const VOVANodePtr& node);

    std::string m_name;
    std::vector<Color> m_colors;
    std::vector<float> m_colorStops;
    std::shared_ptr<Texture> m_texture;
    std::shared_ptr<AnimatedTexture> m_animatedTexture;
    CompositionMode m_compositionMode {}; // normal
    Size m_startSize {32, 32};
    Size m_finalSize {32, 32};
    float m_minSizeMultiplier {1.f};
    float m_maxSizeMultiplier {1.f};
    float m_minPositionRadius {0.f};
    float m_maxPositionRadius {3.f};
    float m_minPositionAngle {0.f};
    float m_maxPositionAngle {6.2831853f};
    float m_minVelocity {32.f};
    float m_maxVelocity {64.f};
    float m_minVelocityAngle {0.f};
    float m_maxVelocityAngle {6.2831853f};
    float m_minAcceleration {32.f};
    float m_maxAcceleration {64.f};
    float m_minAccelerationAngle {0.f};
    float m_maxAccelerationAngle {6.2831853f};
    float m_minDuration {0.f};
    float m_maxDuration {10.f};
    float m_ignorePhysicsAfter {-1.f};
};
