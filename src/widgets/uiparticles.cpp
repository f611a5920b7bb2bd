/*
 * Keeps a list of effects created by the particle manager and draws them clipped to the padding
 * rect. The manager holds them too, so clearing has to remove them there before the list is
 * emptied.
 */
#include "widgets/uiparticles.h"

#include "markup/vovanode.h"
#include "render/drawpoolmanager.h"
#include "render/particleeffect.h"
#include "render/particlemanager.h"

UIParticles::~UIParticles() { clearEffects(); }

void UIParticles::addEffect(const std::string& name)
{
    // A null effect is not stored, so drawSelf can render the list without checks.
    if (const ParticleEffectPtr effect = g_particles.createEffect(name))
        m_effects.push_back(effect);
}

void UIParticles::setEffect(const std::string& name)
{
    clearEffects();
    addEffect(name);
}

void UIParticles::clearEffects()
{
    for (const auto& effect : m_effects)
        g_particles.removeEffect(effect);
    m_effects.clear();
}

void UIParticles::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    UIWidget::onStyleApply(styleName, styleNode);
    for (const VOVANodePtr& node : styleNode->children()) {
        if (node->tag() == "effect")
            addEffect(node->value<std::string>());
        else if (node->tag() == "reference-pos")
            setReferencePos(node->value<PointF>());
    }
}

void UIParticles::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    UIWidget::drawSelf(drawPane);

    DrawPool* pool = g_drawPool.getCurrentPool();
    const Rect oldClip = pool->getClipRect();
    pool->setClipRect(getPaddingRect());
    pool->pushTransformMatrix();
    const Rect& rect = getRect();
    // A reference position of (0.25, 0.5) in a 200 by 100 widget at (10, 20) puts the origin near
    // (60, 70). The clip and transform are restored below for the widgets drawn next.
    if (m_referencePos.x < 0 && m_referencePos.y < 0)
        pool->translate(Point((rect.left() + rect.right()) / 2, (rect.top() + rect.bottom()) / 2));
    else
        pool->translate(rect.left() + m_referencePos.x * rect.width(), rect.top() + m_referencePos.y * rect.height());
    for (const auto& effect : m_effects)
        effect->render();
    pool->popTransformMatrix();
    pool->setClipRect(oldClip);
}
