#include "render/particleeffecttype.h"

#include "markup/vovanode.h"
#include "render/particleaffector.h"
#include "render/particleemitter.h"
#include "runtime/logger.h"

namespace {

void reportUnknown(const VOVANodePtr& node, std::string_view what)
{
    g_logger.warning("Ignoring unknown {} '{}' in {}", what, node->tag(), node->source());
}

template<typename Loader> void checkKeys(const VOVANodePtr& node)
{
    for (const VOVANodePtr& key : node->children()) {
        if (!Loader::isKnownKey(key->tag())) reportUnknown(key, "particle key");
    }
}

// Reports what the loaders of a "System" node would pass over.
void checkSystem(const VOVANodePtr& system)
{
    for (const VOVANodePtr& child : system->children()) {
        const std::string& tag = child->tag();
        if (tag == "Emitter")
            checkKeys<ParticleEmitter>(child);
        else if (tag == "GravityAffector")
            checkKeys<GravityAffector>(child);
        else if (tag == "AttractionAffector")
            checkKeys<AttractionAffector>(child);
        else
            reportUnknown(child, "particle node");
    }
}

} // namespace

void ParticleEffectType::load(const VOVANodePtr& node)
{
    m_node = node->clone();

    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "name")
            m_name = child->value<std::string>();
        else if (tag == "description")
            m_description = child->value<std::string>();
        else if (tag == "System")
            checkSystem(child);
        else
            reportUnknown(child, "particle key");
    }
}
