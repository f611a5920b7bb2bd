/*
 * Copies an effect's node and reads its labels; other tags are skipped here but remain available
 * in the copy.
 */
#include "render/particleeffecttype.h"

#include "markup/vovanode.h"

void ParticleEffectType::load(const VOVANodePtr& node)
{
    m_node = node->clone();

    for (const VOVANodePtr& child : node->children()) {
        const std::string& tag = child->tag();
        if (tag == "name")
            m_name = child->value<std::string>();
        else if (tag == "description")
            m_description = child->value<std::string>();
    }
}
