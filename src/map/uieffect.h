/*
 * Holds the state of an effect widget: the effect object, its shader name and two flags. Hiding or
 * clearing the effect leaves the widget's own background, border, icon and text in place.
 */
#pragma once

#include <string>

#include "widgets/uiwidget.h"
#include "world/declarations.h"

// Shows one magic effect scaled into the widget through a frame buffer.
class UIEffect : public UIWidget
{
public:
    UIEffect();

    void drawSelf(DrawPoolType drawPane) override;
    void setShader(std::string_view name) override;
    bool hasShader() const override;

    void setEffectId(int id);
    // Leaves the shader of the given object as it is; the stored name is applied by setShader and
    // setEffectId.
    void setEffect(const EffectPtr& effect) { m_effect = effect; }
    void clearEffect() { setEffectId(0); }
    int getEffectId() const;
    const EffectPtr& getEffect() const { return m_effect; }
    void setEffectVisible(bool visible) { m_effectVisible = visible; }
    bool isEffectVisible() const { return m_effectVisible; }
    void setVirtual(bool isVirtual) { m_virtual = isVirtual; }
    bool isVirtual() const { return m_virtual; }

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    std::string m_shaderName;
    EffectPtr m_effect;
    bool m_virtual{ false };
    bool m_effectVisible{ true };
};
