/*
 * Shows a creature inside a widget and lets styles set its looks. The widget keeps its own outfit,
 * direction and shader name beside the creature, so they can be set before one exists; setOutfit()
 * creates it when needed and hands all three over. Drawing then puts the widget's outfit back on
 * the creature if the two differ.
 */
#include "map/uicreature.h"

#include "markup/vovanode.h"
#include "render/drawpool.h"
#include "world/creature.h"

void UICreature::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    UIWidget::drawSelf(drawPane);
    if (!m_creature)
        return;
    // The widget's copy wins: an outfit set directly on the creature lasts only until the next
    // draw here, so change it through setOutfit().
    if (m_creature->getOutfit() != m_outfit)
        m_creature->setOutfit(m_outfit, false);
    if (m_creature->getMarkedColor().rgba() != getImageColor().rgba())
        m_creature->setMarkedColor(getImageColor());
    m_creature->draw(getPaddingRect(), m_creatureSize, m_center);
    // The creature turns, walks and changes its looks with the game world.
    DrawPool::noteSceneRead();
}

void UICreature::setShader(std::string_view name)
{
    // Remembered even without a creature, so that setOutfit() can apply it to one created later.
    m_shaderName = name;
    if (m_creature)
        m_creature->setShader(name);
}

bool UICreature::hasShader() const { return m_creature && m_creature->getShader() != nullptr; }

void UICreature::setCreature(const CreaturePtr& creature)
{
    // The creature is shared, not copied, so later calls of setOutfit() or setDirection() change
    // the one passed in. Null resets the outfit but keeps direction and shader name.
    m_creature = creature;
    if (!creature) {
        m_outfit = Outfit();
        return;
    }
    m_direction = creature->getDirection();
    m_outfit = creature->getOutfit();
}

void UICreature::setOutfit(const Outfit& outfit)
{
    m_outfit = outfit;
    if (!m_creature)
        m_creature = std::make_shared<Creature>();
    m_creature->setDirection(m_direction);
    m_creature->setOutfit(outfit, true);
    m_creature->setShader(m_shaderName);
}

Outfit UICreature::getOutfit()
{
    // Reading the outfit creates a creature with a default outfit if there is none yet.
    if (!m_creature)
        setOutfit(Outfit());
    return m_creature->getOutfit();
}

void UICreature::setCreatureSize(int size)
{
    // Stored in one byte, so keep the size within 0 to 255.
    m_creatureSize = static_cast<uint8_t>(size);
    setRect(Rect(getRect().topLeft(), Size(size, size)));
}

void UICreature::setDirection(Zel::Direction direction)
{
    m_direction = direction;
    if (m_creature)
        m_creature->setDirection(direction);
}

Zel::Direction UICreature::getDirection() const { return m_creature ? m_creature->getDirection() : Zel::InvalidDirection; }

void UICreature::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "creature-center") {
            setCenter(node->value<bool>());
        } else if (tag == "creature-size") {
            setCreatureSize(node->value<int>());
        } else if (tag == "outfit-id") {
            Outfit outfit = getOutfit();
            outfit.setCategory(ThingCategoryCreature);
            outfit.setId(static_cast<uint16_t>(node->value<int>()));
            setOutfit(outfit);
        } else if (tag == "outfit-head" || tag == "outfit-body" || tag == "outfit-legs" || tag == "outfit-feet") {
            // Reads the whole outfit, changes one part and sets it back, so parts given by
            // separate tags add up.
            Outfit outfit = getOutfit();
            const auto index = static_cast<uint8_t>(node->value<int>());
            if (tag == "outfit-head")
                outfit.setHead(index);
            else if (tag == "outfit-body")
                outfit.setBody(index);
            else if (tag == "outfit-legs")
                outfit.setLegs(index);
            else
                outfit.setFeet(index);
            setOutfit(outfit);
        } else if (tag == "outfit-direction") {
            m_direction = static_cast<Zel::Direction>(node->value<int>() & 0xFF);
        }
    }
    UIWidget::onStyleApply(styleName, styleNode);
}
