/*
 * Hands text quads to the draw pool manager and asks the current pool which area can show.
 */
#include "render/textdrawqueue.h"

#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/texture.h"

namespace TextDrawQueue {

void addGlyph(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color)
{
    g_drawPool.addTexturedRect(dest, texture, src, color);
}

void addCoords(const Color& color, const TexturePtr& texture, const CoordsBufferPtr& coords)
{
    g_drawPool.addTexturedCoordsBuffer(texture, coords, color);
}

std::optional<Rect> getShownArea()
{
    // The current pool may be null; the answer is then an empty optional, not an empty rectangle.
    const DrawPool* pool = g_drawPool.getCurrentPool();
    return pool ? pool->getShownArea() : std::nullopt;
}

} // namespace TextDrawQueue
