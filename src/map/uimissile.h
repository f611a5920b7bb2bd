/*
 * Declares a widget that holds at most one missile, either built from an id or handed in
 * ready-made.
 */
#pragma once

#include <string>

#include "widgets/uiwidget.h"
#include "world/declarations.h"
#include "world/gameconst.h"

// Shows one missile scaled into the widget through a frame buffer; a new id faces it South.
class UIMissile : public UIWidget
{
public:
    UIMissile();

    void drawSelf(DrawPoolType drawPane) override;
    void setShader(std::string_view name) override;
    bool hasShader() const override;

    void setMissileId(int id);
    // Takes the object as it is: neither the South direction nor the remembered shader is applied,
    // unlike with setMissileId. Null leaves the widget without a missile.
    void setMissile(const MissilePtr& missile) { m_missile = missile; }
    void clearMissile() { setMissileId(0); }
    int getMissileId() const;
    const MissilePtr& getMissile() const { return m_missile; }
    // Hides the missile alone; background, image, border, icon and text are still drawn.
    void setMissileVisible(bool visible) { m_missileVisible = visible; }
    bool isMissileVisible() const { return m_missileVisible; }
    void setVirtual(bool isVirtual) { m_virtual = isVirtual; }
    bool isVirtual() const { return m_virtual; }
    void setDirection(Zel::Direction direction);
    Zel::Direction getDirection() const;

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    // Outlives the missile, so clearing and setting a new id keeps the shader.
    std::string m_shaderName;
    MissilePtr m_missile;
    bool m_virtual{ false };
    bool m_missileVisible{ true };
};
