/*
 * Draws a magic effect inside a widget. The effect is rendered at its own size into a square frame
 * buffer, which is then scaled onto the padding rectangle. The widget keeps the shader name
 * itself, because the effect object is dropped on id 0 and made anew for a later id.
 */
#include "map/uieffect.h"

#include <algorithm>

#include "map/uithingframe.h"
#include "markup/vovanode.h"
#include "render/drawpoolmanager.h"
#include "session/gameconfig.h"
#include "world/effect.h"

void drawThingInFrame(const ThingPtr& thing, const Rect& dest)
{
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    const int s = g_gameConfig.getSpriteSize();
    // Never smaller than one sprite. With sprites of 32 and an exact size of 64 the drawing origin
    // is (32, 32) plus the displacement, which leaves room above and to the left for the rest of
    // the thing.
    const int exact = std::max(thing->getExactSize(0, 0, 0, 0, 0), s);
    pool->bindFrameBuffer(Size(exact, exact));
    thing->draw(Point(exact - s, exact - s) + thing->getDisplacement(), true, nullptr);
    pool->releaseFrameBuffer(dest);
}

UIEffect::UIEffect() { setDraggable(true); }

void UIEffect::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    if (getBackgroundColor().aF() > 0.003f)
        drawBackground(getRect());
    drawImage(getRect());
    if (m_effectVisible && m_effect)
        drawThingInFrame(m_effect, getPaddingRect());
    drawBorder(getRect());
    drawIcon(getRect());
    drawText(getRect());
}

void UIEffect::setShader(std::string_view name)
{
    m_shaderName = name;
    if (m_effect)
        m_effect->setShader(name);
}

bool UIEffect::hasShader() const { return m_effect && m_effect->getShader() != nullptr; }

void UIEffect::setEffectId(int id)
{
    if (id == 0) {
        m_effect = nullptr;
        return;
    }
    // An existing object is reused, even one handed over by setEffect, so its other holders see
    // the new id too.
    if (!m_effect)
        m_effect = std::make_shared<Effect>();
    m_effect->setId(static_cast<uint32_t>(id));
    m_effect->setShader(m_shaderName);
}

int UIEffect::getEffectId() const { return m_effect ? static_cast<int>(m_effect->getId()) : 0; }

void UIEffect::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "effect-id")
            setEffectId(node->value<int>());
        else if (tag == "effect-visible")
            setEffectVisible(node->value<bool>());
        else if (tag == "virtual")
            setVirtual(node->value<bool>());
    }
    UIWidget::onStyleApply(styleName, styleNode);
}
