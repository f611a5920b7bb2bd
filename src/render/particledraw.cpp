/*
 * Turns one particle into a draw pool call and lets the foreground be redrawn on request.
 */
#include "render/particledraw.h"

#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/painter.h"
#include "render/texture.h"

namespace particledraw {

void addParticle(const Rect& dest, const Color& color, const std::shared_ptr<Texture>& texture, CompositionMode mode)
{
    if (!g_drawPool.isValid())
        return;
    if (!texture) {
        g_drawPool.addFilledRect(dest, color);
        return;
    }
    // Must precede the draw, since the mode applies to the next one; the untextured branch above
    // leaves it unused.
    g_drawPool.getCurrentPool()->setCompositionMode(mode, true);
    g_drawPool.addTexturedRect(dest, texture, Rect(Point(0, 0), texture->getSize()), color);
}

void requestForegroundRedraw()
{
    if (auto* pool = g_drawPool.get(DrawPoolType::FOREGROUND))
        pool->repaint();
}

} // namespace particledraw
