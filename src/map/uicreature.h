#pragma once

#include <cstdint>
#include <string>

#include "widgets/uiwidget.h"
#include "world/declarations.h"
#include "world/gameconst.h"
#include "world/outfit.h"

// Shows a creature of the world, or a private one wearing a given outfit; puts its own outfit
// and the image colour as mark back on the creature before every draw.
class UICreature : public UIWidget
{
public:
    void drawSelf(DrawPoolType drawPane) override;
    void setShader(std::string_view name) override;
    bool hasShader() const override;

    void setCreature(const CreaturePtr& creature);
    const CreaturePtr& getCreature() const { return m_creature; }
    void setOutfit(const Outfit& outfit);
    // Makes a private creature first when there is none.
    Outfit getOutfit();
    void setCreatureSize(int size);
    int getCreatureSize() const { return m_creatureSize; }
    void setDirection(Zel::Direction direction);
    Zel::Direction getDirection() const;
    void setCenter(bool center) { m_center = center; }
    bool isCentered() const { return m_center; }

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    std::string m_shaderName;
    CreaturePtr m_creature;
    uint8_t m_creatureSize{ 0 };
    Zel::Direction m_direction{ Zel::South };
    Outfit m_outfit;
    bool m_center{ true };
};
