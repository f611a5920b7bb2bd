/*
 * Turns a sprite id into a texture as soon as the id is set, and the foreground pass later
 * stretches that texture over the padding rectangle, above the widget's background and image and
 * below its border, icon and text. Style tags go through the same setters as calls from code.
 */
#include "map/uisprite.h"

#include "assets/spritemanager.h"
#include "markup/vovanode.h"
#include "render/drawpoolmanager.h"
#include "render/texture.h"

void UISprite::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    if (getBackgroundColor().aF() > 0.003f)
        drawBackground(getRect());
    drawImage(getRect());
    if (m_spriteVisible && m_sprite)
        g_drawPool.addTexturedRect(getPaddingRect(), m_sprite, Rect(Point(0, 0), m_sprite->getSize()), m_spriteColor);
    drawBorder(getRect());
    drawIcon(getRect());
    drawText(getRect());
}

void UISprite::setSpriteId(int id)
{
    if (!g_sprites.isLoaded())
        return;
    // The id is cut to 16 bits, so 65536 becomes 0 and clears the sprite.
    m_spriteId = static_cast<uint16_t>(id);
    // Dropped first, so an id without an image shows nothing instead of the previous picture.
    m_sprite = nullptr;
    if (m_spriteId == 0)
        return;
    bool retry = false;
    if (const auto image = g_sprites.getSpriteImage(m_spriteId, retry)) {
        m_sprite = std::make_shared<Texture>(image, false, false);
        m_sprite->allowAtlasCache();
    }
}

void UISprite::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    UIWidget::onStyleApply(styleName, styleNode);
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "sprite-id")
            setSpriteId(node->value<int>());
        else if (tag == "sprite-visible")
            setSpriteVisible(node->value<bool>());
        else if (tag == "sprite-color")
            setSpriteColor(node->value<Color>());
    }
}
