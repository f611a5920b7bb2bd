/*
 * Draws a widget with one missile between its image and its border, and keeps that missile's id,
 * direction and shader up to date. The missile is created when a nonzero id is first set and
 * dropped when the id is 0. The shader name is remembered separately and given to the next
 * missile, but a direction set while there is no missile is lost.
 */
#include "map/uimissile.h"

#include "map/uithingframe.h"
#include "markup/vovanode.h"
#include "render/drawpoolmanager.h"
#include "world/missile.h"

UIMissile::UIMissile() { setDraggable(true); }

void UIMissile::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    // The threshold lies just below 1/255, about 0.0039, so even the faintest nonzero 8-bit alpha
    // is drawn.
    if (getBackgroundColor().aF() > 0.003f)
        drawBackground(getRect());
    drawImage(getRect());
    if (m_missileVisible && m_missile)
        drawThingInFrame(m_missile, getPaddingRect());
    drawBorder(getRect());
    drawIcon(getRect());
    drawText(getRect());
}

void UIMissile::setShader(std::string_view name)
{
    // Stored even without a missile, because setMissileId applies it later.
    m_shaderName = name;
    if (m_missile)
        m_missile->setShader(name);
}

bool UIMissile::hasShader() const { return m_missile && m_missile->getShader() != nullptr; }

void UIMissile::setMissileId(int id)
{
    if (id == 0) {
        m_missile = nullptr;
        return;
    }
    if (!m_missile)
        m_missile = std::make_shared<Missile>();
    m_missile->setId(static_cast<uint32_t>(id));
    // Runs for an existing missile too, so changing the id discards an earlier direction. Call
    // setDirection after setMissileId.
    m_missile->setDirection(Zel::South);
    m_missile->setShader(m_shaderName);
}

int UIMissile::getMissileId() const { return m_missile ? static_cast<int>(m_missile->getId()) : 0; }

void UIMissile::setDirection(Zel::Direction direction)
{
    if (m_missile)
        m_missile->setDirection(direction);
}

Zel::Direction UIMissile::getDirection() const { return m_missile ? m_missile->getDirection() : Zel::InvalidDirection; }

void UIMissile::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    // Tags are applied in order, so direction has to follow missile-id to have an effect. Only the
    // low eight bits of the direction are used: 258 becomes 2. The base class reads the style
    // last.
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "missile-id")
            setMissileId(node->value<int>());
        else if (tag == "missile-visible")
            setMissileVisible(node->value<bool>());
        else if (tag == "virtual")
            setVirtual(node->value<bool>());
        else if (tag == "direction")
            setDirection(static_cast<Zel::Direction>(node->value<int>() & 0xFF));
    }
    UIWidget::onStyleApply(styleName, styleNode);
}
