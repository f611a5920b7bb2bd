#pragma once

#include <cstdint>

#include <memory>

#include "runtime/color.h"
#include "widgets/uiwidget.h"

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

// Shows one picture of the legacy sprite file stretched into the widget.
class UISprite : public UIWidget
{
public:
    void drawSelf(DrawPoolType drawPane) override;

    // Ignored while no sprite file is loaded; 0 clears.
    void setSpriteId(int id);
    void clearSprite() { setSpriteId(0); }
    int getSpriteId() const { return m_spriteId; }
    bool hasSprite() const { return m_sprite != nullptr; }
    void setSpriteColor(const Color& color) { m_spriteColor = color; }
    void setSpriteVisible(bool visible) { m_spriteVisible = visible; }
    bool isSpriteVisible() const { return m_spriteVisible; }

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    TexturePtr m_sprite;
    uint16_t m_spriteId{ 0 };
    Color m_spriteColor{ Color::white };
    bool m_spriteVisible{ true };
};
