/*
 * Turns a particle node into the settings of a particle type. load() walks the children once,
 * converting each known key into a member and only remembering the texture's name. It then fills
 * in missing colours and stops, checks that their numbers agree, and hands the name to
 * loadTexture(). That method fetches the texture at once but posts the GL preparation to the main
 * dispatcher, so a type can be in use before its texture is ready to draw.
 */
#include "render/particletype.h"

#include <numbers>

#include <fmt/format.h>

#include "markup/vovaexception.h"
#include "markup/vovanode.h"
#include "render/animatedtexture.h"
#include "render/graphics.h"
#include "render/painter.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"

namespace {

// Particles files give angles in degrees while the members hold radians: 90 becomes about 1.5708.
float degrees(const VOVANodePtr& node)
{
    return node->value<float>() * std::numbers::pi_v<float> / 180.f;
}

// The node's value cut at blanks, each piece converted; a piece that does not convert fails with the node's source.
template<typename T> std::vector<T> valueList(const VOVANodePtr& node, std::string_view typeName)
{
    std::vector<T> values;
    for (const std::string& piece : stdext::split(node->value<std::string>(), " \t")) {
        // Empty pieces are skipped, so extra blanks between values do no harm, and a value made
        // only of blanks yields an empty list, which load() treats like a missing key.
        if (piece.empty()) continue;
        T value {};
        bool converted = false;
        // A cast may fail by returning false or by throwing; both end in the same exception below,
        // which names the piece and carries the node.
        try {
            converted = stdext::cast(piece, value);
        } catch (const std::exception&) {
            converted = false;
        }
        if (!converted) throw VOVAException(node, fmt::format("failed to cast '{}' to type '{}'", piece, typeName));
        values.push_back(value);
    }
    return values;
}

} // namespace

void ParticleType::load(const VOVANodePtr& node)
{
    // The texture is only noted during the loop and loaded at the end, so a bad value or a colour
    // mismatch throws before any texture is requested or GL work posted.
    std::string textureFile;
    VOVANodePtr textureNode;

    // Keys apply in the order of the file and later ones win: "min-velocity" 40 followed by
    // "velocity" 50 gives 50 to 50, while the reverse order gives 40 to 50. A lone minimum or
    // maximum leaves the other bound as it was, so "min-velocity" 40 by itself gives 40 to the
    // default 64.
    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "name")
            m_name = child->value<std::string>();
        else if (tag == "colors")
            m_colors = valueList<Color>(child, "Color");
        else if (tag == "colors-stops")
            m_colorStops = valueList<float>(child, "float");
        else if (tag == "texture") {
            textureFile = child->value<std::string>();
            textureNode = child;
        } else if (tag == "composition-mode") {
            // A word other than these three leaves the mode unchanged.
            const std::string mode = child->value<std::string>();
            if (mode == "normal")
                m_compositionMode = CompositionMode::Normal;
            else if (mode == "multiply")
                m_compositionMode = CompositionMode::Multiply;
            else if (mode == "addition")
                m_compositionMode = CompositionMode::Addition;
        } else if (tag == "size")
            m_startSize = m_finalSize = child->value<Size>();
        else if (tag == "start-size")
            m_startSize = child->value<Size>();
        else if (tag == "final-size")
            m_finalSize = child->value<Size>();
        else if (tag == "random-size-multiplier") {
            // The point is a range and not a pair of axes: x is the lowest multiplier and y the
            // highest, so (0.5, 1.5) means half to one and a half times the size.
            const auto multiplier = child->value<PointF>();
            m_minSizeMultiplier = multiplier.x;
            m_maxSizeMultiplier = multiplier.y;
        } else if (tag == "position-radius")
            m_minPositionRadius = m_maxPositionRadius = child->value<float>();
        else if (tag == "min-position-radius")
            m_minPositionRadius = child->value<float>();
        else if (tag == "max-position-radius")
            m_maxPositionRadius = child->value<float>();
        else if (tag == "position-angle")
            m_minPositionAngle = m_maxPositionAngle = degrees(child);
        else if (tag == "min-position-angle")
            m_minPositionAngle = degrees(child);
        else if (tag == "max-position-angle")
            m_maxPositionAngle = degrees(child);
        else if (tag == "velocity")
            m_minVelocity = m_maxVelocity = child->value<float>();
        else if (tag == "min-velocity")
            m_minVelocity = child->value<float>();
        else if (tag == "max-velocity")
            m_maxVelocity = child->value<float>();
        else if (tag == "velocity-angle")
            m_minVelocityAngle = m_maxVelocityAngle = degrees(child);
        else if (tag == "min-velocity-angle")
            m_minVelocityAngle = degrees(child);
        else if (tag == "max-velocity-angle")
            m_maxVelocityAngle = degrees(child);
        else if (tag == "acceleration")
            m_minAcceleration = m_maxAcceleration = child->value<float>();
        else if (tag == "min-acceleration")
            m_minAcceleration = child->value<float>();
        else if (tag == "max-acceleration")
            m_maxAcceleration = child->value<float>();
        else if (tag == "acceleration-angle")
            m_minAccelerationAngle = m_maxAccelerationAngle = degrees(child);
        else if (tag == "min-acceleration-angle")
            m_minAccelerationAngle = degrees(child);
        else if (tag == "max-acceleration-angle")
            m_maxAccelerationAngle = degrees(child);
        else if (tag == "duration")
            m_minDuration = m_maxDuration = child->value<float>();
        else if (tag == "min-duration")
            m_minDuration = child->value<float>();
        else if (tag == "max-duration")
            m_maxDuration = child->value<float>();
        else if (tag == "ignore-physics-after")
            m_ignorePhysicsAfter = child->value<float>();
    }

    // Defaults are filled in separately and before the comparison. One colour without stops
    // passes, since it gets the single stop 0, but two colours without stops meet that one stop
    // and throw.
    if (m_colors.empty()) m_colors.emplace_back(255, 255, 255, 128);
    if (m_colorStops.empty()) m_colorStops.push_back(0.f);
    // Each colour needs its own stop: three colours go with exactly three stops.
    if (m_colors.size() != m_colorStops.size()) throw stdext::exception("particle colors must be equal to colorstops-1");

    if (!textureFile.empty()) loadTexture(textureFile, textureNode);
}

void ParticleType::loadTexture(const std::string& fileName, const VOVANodePtr& node)
{
    m_texture = g_textures.getTexture(fileName, false);
    // A missing texture does not fail the load: the type stays usable with a null texture.
    if (!m_texture) {
        g_logger.warning("Particle texture '{}' in {} could not be loaded; its particles are drawn untextured", fileName, node->source());
        return;
    }
    // Both pointers share one object; the animated one stays unset for a still texture, so it also
    // tells the two kinds apart.
    if (m_texture->isAnimatedTexture()) m_animatedTexture = std::static_pointer_cast<AnimatedTexture>(m_texture);

    // GL work: on the render thread, and only while there is a context.
    g_mainDispatcher.addEvent([texture = m_texture] {
        // Tested when the event runs and not when it is posted, because the context may go away in
        // between. The captured pointer keeps the texture alive until then, even if this type has
        // been replaced.
        if (!g_graphics.isLoaded()) return;
        // Creation comes first so that smoothing and mipmaps have a GL texture to work on.
        texture->create();
        texture->setSmooth(true);
        texture->buildHardwareMipmaps();
    });
}
