#pragma once

#include <string>
#include <vector>

#include "render/particledeclarations.h"
#include "widgets/uiwidget.h"

// Shows running effects of the particle manager inside the widget's padding rect. The effects
// are stopped when the widget goes, so looping effects never run unseen.
class UIParticles : public UIWidget
{
public:
    ~UIParticles() override;

    void drawSelf(DrawPoolType drawPane) override;

    void addEffect(const std::string& name);
    void setEffect(const std::string& name);
    void clearEffects();
    const std::vector<ParticleEffectPtr>& getEffects() const { return m_effects; }
    // Fractions of the width and height; negative in both means the centre.
    void setReferencePos(const PointF& point) { m_referencePos = point; }
    const PointF& getReferencePos() const { return m_referencePos; }

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    std::vector<ParticleEffectPtr> m_effects;
    PointF m_referencePos{ -1.f, -1.f };
};
