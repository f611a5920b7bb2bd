/*
 * Turns blocks into textures, draws them into a screen rect and converts between screen points and
 * map positions. The conversions and draw share mapArea, which fixes the top-left position shown
 * and the shift that centres whole cells in the rect, so a point computed here falls on the cell
 * that was drawn. Textures are built lazily: draw looks up each block in view under the minimap's
 * lock, then lets the block rebuild its texture if its colours have changed.
 */
#include <algorithm>
#include <cmath>

#include "map/minimap.h"
#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/texture.h"
#include "session/gameconfig.h"

namespace {

bool isValidRect(const Rect& rect) { return rect.right() >= rect.left() && rect.bottom() >= rect.top(); }

// The rectangle of positions shown and the screen excess of whole cells over the rect.
struct MapArea
{
    int left, top, cols, rows;
    int excessX, excessY;
};

// Scale must be above zero, as it divides. For a 200 x 200 rect at scale 6 centred on (1000,
// 1000), there are 33 columns (198 pixels) and 34 rows (204 pixels), left and top are both 984,
// excessX is -1 and excessY is 2.
MapArea mapArea(const Rect& screenRect, const Position& center, float scale)
{
    MapArea area;
    const int w = screenRect.width();
    const int h = screenRect.height();
    area.cols = static_cast<int>(w / scale);
    area.rows = static_cast<int>(std::ceil(h / scale));
    area.left = center.x - (area.cols - 1) / 2;
    area.top = center.y - (area.rows - 1) / 2;
    area.excessX = static_cast<int>((static_cast<int>(scale * area.cols) - w) / 2);
    area.excessY = static_cast<int>((static_cast<int>(scale * area.rows) - h) / 2);
    return area;
}

// The pixels that tiles span at scale, kept within ±2^30 so that the coordinates made of it stay within int: a
// square that far off lies beyond any widget either way.
int tilePixels(float scale, int tiles)
{
    // The product is taken in double and clamped before the cast, because converting a value
    // outside the range of int is undefined.
    return static_cast<int>(std::clamp(static_cast<double>(scale) * tiles, -1073741824.0, 1073741824.0));
}

} // namespace

void MinimapBlock::update()
{
    if (!m_mustUpdate)
        return;
    auto image = std::make_shared<Image>(Size(Side, Side));
    bool hasColor = false;
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            const uint8_t color = m_tiles[tileIndex(x, y)].color;
            Color pixel;
            // 255 means no colour known: drawn black, but not enough to give the block a texture.
            if (color == 255) {
                pixel = Color::black;
            } else {
                hasColor = true;
                // The palette ends at 215, so 0 and anything from 216 up become transparent and
                // let the fill colour show. They still count as a colour.
                pixel = (color == 0 || color >= 216) ? Color::alpha : Color::from8bit(color, 1.0f);
            }
            image->setPixel(x, y, pixel);
        }
    }
    m_texture = hasColor ? std::make_shared<Texture>(image, true, false) : nullptr;
    m_mustUpdate = false;
}

Rect Minimap::calcMapRect(const Rect& screenRect, const Position& mapCenter, float scale) const
{
    const MapArea area = mapArea(screenRect, mapCenter, scale);
    return Rect(area.left, area.top, area.cols, area.rows);
}

void Minimap::draw(const Rect& screenRect, const Position& mapCenter, float scale, const Color& color)
{
    if (!isValidRect(screenRect))
        return;
    DrawPool* pool = g_drawPool.getCurrentPool();
    if (!pool)
        return;
    // Blocks at the edges reach beyond the rect and are cut by this clip. The former clip is put
    // back at the end, so later drawing in the pool is unaffected.
    const Rect oldClip = pool->getClipRect();
    pool->setClipRect(screenRect);
    g_drawPool.addFilledRect(screenRect, color);

    // A block must span more than one pixel, or the loops below, which step by whole pixels, could
    // stand still.
    if (scale * MinimapBlock::Side > 1 && mapCenter.isMapPosition() && mapCenter.z < m_tileBlocks.size()) {
        const MapArea area = mapArea(screenRect, mapCenter, scale);
        // Drawing starts at the corner of the block holding the first position shown. With left
        // 984, bx0 is 960 and 24 positions lie off screen; at scale 6 and excessX -1, x0 is 143
        // pixels left of the rect.
        const int bx0 = area.left - area.left % MinimapBlock::Side;
        const int by0 = area.top - area.top % MinimapBlock::Side;
        const int x0 = screenRect.left() - static_cast<int>(scale * (area.left % MinimapBlock::Side)) - area.excessX;
        const int y0 = screenRect.top() - static_cast<int>(scale * (area.top % MinimapBlock::Side)) - area.excessY;
        const int side = static_cast<int>(scale * MinimapBlock::Side);
        const auto& floor = m_tileBlocks[mapCenter.z];
        const Rect source(0, 0, MinimapBlock::Side, MinimapBlock::Side);

        int by = by0;
        for (int y = y0; y < screenRect.bottom(); y = static_cast<int>(y + scale * MinimapBlock::Side), by += MinimapBlock::Side) {
            int bx = bx0;
            for (int x = x0; x < screenRect.right(); x = static_cast<int>(x + scale * MinimapBlock::Side), bx += MinimapBlock::Side) {
                // Near the edge of the map the view reaches past valid coordinates; those blocks
                // are skipped while both counters move on.
                if (bx < 0 || by < 0 || bx > 65535 || by > 65535)
                    continue;
                const Position blockPosition(bx, by, mapCenter.z);
                MinimapBlockPtr block;
                {
                    std::lock_guard lock(m_lock);
                    const auto it = floor.find(blockIndex(blockPosition));
                    if (it == floor.end() || !it->second)
                        continue;
                    // The copied pointer keeps the block alive once the lock is released, and the
                    // stamp counts drawing as use, so blocks in view are not the first to be
                    // dropped. The texture is built outside the lock to keep other threads from
                    // spinning meanwhile.
                    block = it->second;
                    block->use(++m_useClock);
                }
                block->update();
                if (const TexturePtr& texture = block->getTexture())
                    g_drawPool.addTexturedRect(Rect(x, y, side, side), texture, source, Color::white);
            }
        }
    }
    pool->setClipRect(oldClip);
}

Point Minimap::getTilePoint(const Position& position, const Rect& screenRect, const Position& mapCenter, float scale) const
{
    if (!isValidRect(screenRect) || position.z != mapCenter.z)
        return Point(-1, -1);
    const MapArea area = mapArea(screenRect, mapCenter, scale);
    const int col = position.x - area.left;
    const int row = position.y - area.top;
    // Moves from the cell's corner to its centre. In the mapArea example, x 1000 is column 16: 96
    // + 3 + 1 = 100, the middle of the rect.
    const int half = static_cast<int>(scale) / 2;
    return Point(screenRect.left() + tilePixels(scale, col) + half - area.excessX,
                 screenRect.top() + tilePixels(scale, row) + half - area.excessY);
}

Position Minimap::getTilePosition(const Point& point, const Rect& screenRect, const Position& mapCenter, float scale) const
{
    if (!isValidRect(screenRect))
        return Position();
    const MapArea area = mapArea(screenRect, mapCenter, scale);
    // Reverses getTilePoint: in the same example, point x 100 gives (100 - 1) / 6, cut to 16, and
    // 984 + 16 = 1000. The floor is taken from the centre.
    return Position(area.left + static_cast<int>((point.x - screenRect.left() + area.excessX) / scale),
                    area.top + static_cast<int>((point.y - screenRect.top() + area.excessY) / scale), mapCenter.z);
}

Rect Minimap::getTileRect(const Position& position, const Rect& screenRect, const Position& mapCenter, float scale) const
{
    // Tested here as well, so that the (-1, -1) of getTilePoint is not taken for a real point.
    if (!isValidRect(screenRect) || position.z != mapCenter.z)
        return Rect();
    const Point point = getTilePoint(position, screenRect, mapCenter, scale);
    const int side = static_cast<int>(scale * g_gameConfig.getSpriteSize());
    // Centres the square on the point. With a sprite size of 32 at scale 6 the side is 192, so a
    // point at x 100 gives left 100 - 95 = 5.
    const int left = point.x - (side - 1) / 2;
    const int top = point.y - (side - 1) / 2;
    return Rect(left, top, side, side);
}
