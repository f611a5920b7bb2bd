/*
 * Builds a small light picture, one pixel per tile, on the logic side and hands it to the render
 * thread. A pass begins with clearLights, goes on with addLightSource and resetShade in drawing
 * order, since a shade mark hides only lights recorded before it, and ends with draw. Added lights
 * are folded into a hash, and draw computes new pixels only when that hash differs from the
 * previous frame's. Both threads reach the second pixel buffer and its pending flag under
 * m_pixelLock, while m_alive tells queued render work whether the view still exists.
 */
#include "map/lightview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "render/drawpoolmanager.h"
#include "render/painter.h"
#include "render/texture.h"
#include "runtime/eventdispatcher.h"
#include "session/gameconfig.h"

namespace {

// Folds a value into a running hash. The old hash is mixed in shifted both ways, so the order of
// the values counts as well as the values themselves.
void combine(uint64_t& hash, uint64_t value) { hash ^= value + 0x9e3779b9 + (hash << 6) + (hash >> 2); }

} // namespace

LightView::LightView(const Size& size)
    : m_alive(std::make_shared<std::atomic<bool>>(true))
{
    m_lastDest = Rect();
    m_lastSrc = Rect();
    // The texture is made on the render thread; the view may be gone by then.
    g_mainDispatcher.addEvent([this, alive = m_alive, size] {
        // The event holds its own share of the flag, so the flag can still be read after the view
        // is destroyed; members may be touched only while it is true.
        if (!alive->load())
            return;
        // An empty size becomes one pixel; the draw action later sets the texture to the map size.
        m_texture = std::make_shared<Texture>(size.width() > 0 && size.height() > 0 ? size : Size(1, 1));
        m_texture->setSmooth(true);
        // Stored last and with release order: a thread that sees hasTexture() return true also
        // sees the finished texture pointer.
        m_textureReady.store(true, std::memory_order_release);
    });
}

LightView::~LightView()
{
    m_alive->store(false);
    // Moving the pointer into an empty event lets the view's reference be dropped with that event
    // on the render thread, not on the thread that runs this destructor.
    if (m_texture)
        g_mainDispatcher.addEvent([texture = std::move(m_texture)] {});
}

DrawPool* LightView::pool() const { return g_drawPool.get(DrawPoolType::LIGHT); }

bool LightView::isEnabled() const { return pool() && pool()->isEnabled(); }

void LightView::setEnabled(bool enabled)
{
    if (pool())
        pool()->setEnable(enabled);
}

void LightView::resize(const Size& size, uint16_t tileSize)
{
    // Returning here leaves m_mapSize as it was, so a resize refused for want of a texture takes
    // effect when it is asked for again.
    if (!hasTexture() || (size == m_mapSize && tileSize == m_tileSize))
        return;
    m_mapSize = size;
    m_tileSize = tileSize;
    // Divided in floating point: whole numbers would give 0 for a zoomed-out view (every light at its
    // square's corner) and 1 for 48-pixel squares of 32-pixel sprites (lights off their squares' centres).
    if (DrawPool* p = pool())
        p->setScaleFactor(static_cast<float>(tileSize) / g_gameConfig.getSpriteSize());
    // Negative sides count as 0 before the cast, which would turn -1 into a huge cell count.
    const size_t cells = static_cast<size_t>(std::max(size.width(), 0)) * static_cast<size_t>(std::max(size.height(), 0));
    m_lightData.tiles.assign(cells, 0);
    m_lightData.lights.clear();
    std::lock_guard lock(m_pixelLock);
    m_pixels[0].assign(cells * 4, 0);
    m_pixels[1].assign(cells * 4, 0);
    // Texture coordinates depend on the tile size, so the remembered rectangles are cleared to
    // make updateCoords build them again.
    m_lastDest = m_lastSrc = Rect();
}

void LightView::clearLights()
{
    m_lightData.lights.clear();
    std::fill(m_lightData.tiles.begin(), m_lightData.tiles.end(), 0);
}

void LightView::addLightSource(const Point& pos, const Light& light, float brightness)
{
    if (!m_dark || light.intensity == 0)
        return;
    auto& lights = m_lightData.lights;
    if (!lights.empty() && lights.back().pos == pos && lights.back().color == light.color) {
        lights.back().intensity = std::max(lights.back().intensity, light.intensity);
        return;
    }

    const DrawPool* p = g_drawPool.getCurrentPool();
    const float opacity = p ? p->getOpacity() : 1.0f;
    uint64_t hash = static_cast<uint64_t>(static_cast<int64_t>(pos.x) * 15 + 1575 + pos.y);
    combine(hash, light.intensity);
    combine(hash, light.color);
    if (opacity < 1.0f) {
        // The opacity is hashed by its bits, since as whole numbers 0.25 and 0.75 would both
        // become 0. Zero and negative zero are equal but differ in bits, so both are hashed as 0.
        uint32_t bits = 0;
        std::memcpy(&bits, &opacity, sizeof bits);
        combine(hash, opacity == 0.0f ? 0 : bits);
    }
    if (hash == m_lastHash)
        return;
    m_lastHash = hash;
    combine(m_hash, hash);

    lights.emplace_back(pos, light.intensity, light.color, std::min(opacity, brightness));
}

// Hides the lights recorded so far from the tile under this pixel position. The mark is the
// current number of lights, and updatePixels skips lights with a smaller index: after three lights
// the mark is 3, so lights 0 to 2 are left out and light 3 still shines.
void LightView::resetShade(const Point& pos)
{
    if (m_tileSize == 0 || m_mapSize.width() <= 0)
        return;
    // With 32-pixel tiles and a map 10 tiles wide, position (70, 40) lies in column 2 of row 1,
    // which is cell 12.
    const int64_t cell = static_cast<int64_t>(pos.x / m_tileSize) + static_cast<int64_t>(m_mapSize.width()) * (pos.y / m_tileSize);
    if (cell >= 0 && static_cast<size_t>(cell) < m_lightData.tiles.size())
        m_lightData.tiles[static_cast<size_t>(cell)] = m_lightData.lights.size();
}

void LightView::updatePixels()
{
    const int width = m_mapSize.width();
    const int height = m_mapSize.height();
    if (height <= 0 || width <= 0)
        return;
    auto& pixels = m_pixels[0];
    pixels.resize(static_cast<size_t>(width) * height * 4);
    const uint8_t ambient[4] = { static_cast<uint8_t>(m_globalColor.rF() * 255), static_cast<uint8_t>(m_globalColor.gF() * 255),
                                 static_cast<uint8_t>(m_globalColor.bF() * 255), 255 };
    // Filling each cell first also wipes the older picture that the swap in draw left in this
    // buffer.
    for (size_t cell = 0; cell < pixels.size(); cell += 4)
        std::memcpy(&pixels[cell], ambient, 4);

    // Each light touches only the cells within its reach; a cell takes the brightest value per channel, so the
    // order of the lights does not matter, only whether a light comes after the cell's shade mark.
    const int t = m_tileSize;
    const int half = t / 2;
    const auto& lights = m_lightData.lights;
    for (size_t k = 0; k < lights.size(); ++k) {
        const auto& light = lights[k];
        const Color color = Color::from8bit(light.color);
        const int64_t reach = static_cast<int64_t>(light.intensity) * t;
        // Distance is measured to a cell's centre, hence the extra half tile on the low side. For
        // 32-pixel tiles and a light of intensity 3 at (48, 48), reach is 96: the first column is
        // (48 - 96 - 16) / 32 = -2, raised to 0, and the last is (48 + 96) / 32 = 4.
        const int firstX = std::max(0, static_cast<int>((light.pos.x - reach - half) / t));
        const int lastX = std::min(width - 1, static_cast<int>((light.pos.x + reach) / t));
        const int firstY = std::max(0, static_cast<int>((light.pos.y - reach - half) / t));
        const int lastY = std::min(height - 1, static_cast<int>((light.pos.y + reach) / t));
        for (int y = firstY; y <= lastY; ++y) {
            for (int x = firstX; x <= lastX; ++x) {
                const size_t cell = static_cast<size_t>(y) * width + x;
                if (k < m_lightData.tiles[cell])
                    continue;
                const int dx = x * t + half - light.pos.x;
                const int dy = y * t + half - light.pos.y;
                const int64_t distanceSquared = static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy;
                if (distanceSquared > reach * reach)
                    continue;
                // Strength falls by 0.2 per tile of distance. At intensity 3 the light's own
                // centre gets 0.6, a cell two tiles away gets (3 - 2) * 0.2 = 0.2, and one three
                // tiles away gets 0 and is skipped. Intensities above 5 would pass 1 near the
                // centre, so the cap below keeps the channel values within a byte.
                float strength = static_cast<float>((light.intensity - std::sqrt(static_cast<double>(distanceSquared)) / t) * 0.2);
                if (strength < 0.01f)
                    continue;
                strength = std::min(strength, 1.0f);
                uint8_t* out = &pixels[cell * 4];
                out[0] = std::max(out[0], static_cast<uint8_t>(color.rF() * strength * 255));
                out[1] = std::max(out[1], static_cast<uint8_t>(color.gF() * strength * 255));
                out[2] = std::max(out[2], static_cast<uint8_t>(color.bF() * strength * 255));
            }
        }
    }
}

void LightView::draw(const Rect& dest, const Rect& src)
{
    DrawPool* p = g_drawPool.getCurrentPool();
    if (!p)
        return;
    // The source position and ambient colour join the hash of the lights, so scrolling or a change
    // of ambient light also brings new pixels.
    combine(m_hash, static_cast<uint64_t>((static_cast<int64_t>(src.left()) * 76963 ^ 2000183) * 54059 ^ static_cast<int64_t>(src.top()) * 76963));
    combine(m_hash, m_globalColor.rgba());

    if (m_hash != m_previousFrameHash) {
        updatePixels();
        // The pixels are computed before the lock is taken, so the render thread waits for no more
        // than the swap. If it has not uploaded the previous picture yet, the newer one takes its
        // place.
        std::lock_guard lock(m_pixelLock);
        std::swap(m_pixels[0], m_pixels[1]);
        m_pixelsPending = true;
    }
    if (m_hash != 1)
        m_previousFrameHash = m_hash;
    // Copied before the reset, because the action is recorded with this frame's hash while the
    // next pass starts again from 0.
    const uint64_t frameHash = m_hash;
    m_hash = 0;
    m_lastHash = 0;

    p->addAction([this, alive = m_alive, dest, src, mapSize = m_mapSize] {
        if (!alive->load() || !m_texture || mapSize.width() <= 0 || mapSize.height() <= 0)
            return;
        {
            std::lock_guard lock(m_pixelLock);
            // A resize may have changed the buffer since the action was recorded; an upload of the
            // copied map size from a shorter buffer would read past its end.
            if (m_pixelsPending && m_pixels[1].size() >= static_cast<size_t>(mapSize.width()) * mapSize.height() * 4) {
                if (m_texture->getSize() != mapSize)
                    m_texture->setupSize(mapSize);
                m_texture->updatePixels(m_pixels[1].data(), 0, 4, false);
                m_pixelsPending = false;
            }
        }
        updateCoords(dest, src);
        g_painter->setCompositionMode(CompositionMode::Multiply);
        g_painter->setTransformMatrix(DEFAULT_MATRIX3);
        g_painter->setColor(Color::white);
        g_painter->setTexture(m_texture);
        g_painter->drawCoords(m_coords, Painter::Triangles);
    }, frameHash);
}

void LightView::updateCoords(const Rect& dest, const Rect& src)
{
    if (dest == m_lastDest && src == m_lastSrc)
        return;
    m_lastDest = dest;
    m_lastSrc = src;
    m_coords.clear();
    const float left = static_cast<float>(dest.left());
    const float top = static_cast<float>(dest.top());
    const float right = static_cast<float>(dest.right() + 1);
    const float bottom = static_cast<float>(dest.bottom() + 1);
    const float t = m_tileSize;
    // One texture pixel stands for one tile, so pixel positions are divided by the tile size: with
    // 32-pixel tiles a source starting at 48 gives 1.5, halfway through the second cell.
    const float u1 = src.left() / t, v1 = src.top() / t;
    const float u2 = (src.left() + src.width()) / t, v2 = (src.top() + src.height()) / t;
    const float vertices[6][4] = { { left, top, u1, v1 },   { right, top, u2, v1 },     { left, bottom, u1, v2 },
                                   { left, bottom, u1, v2 }, { right, top, u2, v1 },    { right, bottom, u2, v2 } };
    for (const auto& v : vertices) {
        m_coords.addVertex(v[0], v[1]);
        m_coords.addTextureCoord(v[2], v[3]);
    }
}
