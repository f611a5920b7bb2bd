// GL side of the texture atlas: the layer framebuffers and the copying of pending regions (render thread).
#include <GL/glew.h>

#include "render/framebuffer.h"
#include "render/painter.h"
#include "render/texture.h"
#include "render/textureatlas.h"

bool TextureAtlas::canAdd(const TexturePtr& texture) const
{
    return texture && canAdd(texture->getSize(), texture->isSmooth());
}

void TextureAtlas::addTexture(const TexturePtr& texture)
{
    // GL reserves the name 0, so a texture with that id has nothing to copy from.
    if (!texture || texture->getId() == 0 || !canAdd(texture)) return;

    const bool smooth = texture->isSmooth();
    AtlasRegion* region = place(texture->getId(), texture->getTextureMatrixId(), texture->getSize(), smooth);
    if (!region) return;

    Layer& layer = m_storage[smooth ? Linear : Nearest].layers[size_t(region->layer)];
    // A layer gets its framebuffer with its first region. Auto-clear is off because regions gather
    // over many flushes, and those already copied must survive the next bind.
    if (!layer.framebuffer) {
        layer.framebuffer = std::make_shared<FrameBuffer>();
        layer.framebuffer->setResetStateOnBind(true);
        layer.framebuffer->setAutoClear(false);
        layer.framebuffer->setSmooth(smooth);
        layer.framebuffer->resize(Size(m_size, m_size));
    }
    // A raw pointer: the region does not keep the layer's texture alive.
    region->atlasTexture = layer.framebuffer->getTexture().get();
    texture->setAtlasRegion(m_type, region);
}

void TextureAtlas::flush()
{
    if (!g_painter) return;

    static CoordsBuffer coords(64);
    bool copied = false;
    for (const Filter filter : {Nearest, Linear}) {
        const int padding = filter == Linear ? SMOOTH_PADDING / 2 : 0;
        for (Layer& layer : m_storage[filter].layers) {
            if (layer.pending.empty() || !layer.framebuffer) continue;

            layer.framebuffer->bind();
            // With blending off, each copy replaces the destination texels, alpha included,
            // instead of mixing with them.
            glDisable(GL_BLEND);
            for (AtlasRegion* region : layer.pending) {
                const int x = region->x;
                const int y = region->y;
                const int w = region->width;
                const int h = region->height;
                g_painter->clearRect(Color::alpha, Rect(x - padding, y - padding, w + 2 * padding, h + 2 * padding));
                g_painter->setTexture(region->textureId, region->textureMatrixId);

                // Source and destination are both widened by the padding, so the scale stays 1:1
                // and linear sampling at the region's edge meets texels drawn from the same
                // texture. With padding 2, a 32x32 region at (10, 10) first fills 36x36 texels
                // from (8, 8); the exact copy below then overwrites the middle.
                if (filter == Linear) {
                    coords.clear();
                    coords.addRect(Rect(x - padding, y - padding, w + 2 * padding, h + 2 * padding),
                        Rect(-padding, -padding, w + 2 * padding, h + 2 * padding));
                    g_painter->drawCoords(coords, Painter::TriangleStrip);
                }

                coords.clear();
                coords.addRect(Rect(x, y, w, h), Rect(0, 0, w, h));
                g_painter->drawCoords(coords, Painter::TriangleStrip);
                // Stored after the draw call, so a thread that reads true with acquire order also
                // sees the writes made before it.
                region->ready.store(true, std::memory_order_release);
            }
            glEnable(GL_BLEND);
            layer.pending.clear();
            layer.framebuffer->release();
            copied = true;
        }
    }
    if (copied) publishStats();
}
