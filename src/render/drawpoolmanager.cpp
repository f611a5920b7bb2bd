#include "render/drawpoolmanager.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "render/animatedtexture.h"
#include "render/drawlistsummary.h"
#include "render/framebuffer.h"
#include "render/graphics.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/texture.h"
#include "render/textureatlas.h"
#include "render/vertexstream.h"
#include "runtime/configmanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/stats.h"

DrawPoolManager g_drawPool;

namespace {

// An atlas side from config.ini: a signed 16-bit value, 0 for the largest texture of the GL context.
int atlasSide(uint16_t configured)
{
    const int side = int16_t(configured);
    return side == 0 ? g_graphics.getMaxTextureSize() : side;
}

void removeFromAtlases(uint32_t textureId, bool smooth)
{
    g_drawPool.removeTextureFromAtlas(textureId, smooth);
}

int currentAtlasType()
{
    if (!g_drawPool.isValid()) return -1;
    const DrawPool* pool = g_drawPool.getCurrentPool();
    return pool && pool->getAtlas() ? int(pool->getAtlas()->getType()) : -1;
}

DrawPool::DrawMethod method(DrawPool::DrawMethodType type, const Rect& dest = Rect(), const Rect& src = Rect())
{
    DrawPool::DrawMethod result;
    result.type = type;
    result.dest = dest;
    result.src = src;
    return result;
}

// Uploaded drawing lists per pool, with the taken-frame count of the list each holds; for a framebuffer pool, the
// summary of the list its image shows.
struct PoolStream
{
    VertexStream stream;
    uint64_t uploadedFrame {UINT64_MAX};
    bool imageKnown {false};
    uint64_t imagePixelChanges {0};
    uint32_t imageTexture {0}; // the unique id of the texture that holds the image
    DrawListSummary image;
    // For a pool drawn straight onto the window: where its list draws (listBounds) and whether it draws an animated
    // texture as of the taken-frame count boundsFrame, and the texture pixel and frame changes as of its last drawing.
    Rect bounds;
    bool bounded {false};
    bool animates {false};
    uint64_t boundsFrame {UINT64_MAX};
    Rect drawnBounds;
    bool drawnBounded {false};
    uint64_t drawnFrame {UINT64_MAX};
    uint64_t drawnPixelChanges {0};
    uint64_t drawnFrameChanges {0};
    // Whether the last frame showed anything of the pool; for a framebuffer pool, where it showed its image.
    bool shown {false};
    Rect shownDest;
    Rect shownSource;
    uint8_t shownFlip {0};
    // Hooks ran around its drawing: what they set (a program, an opacity) may differ from frame to frame.
    bool shownHooked {false};
};

// The scissor of a clip rectangle (pool pixels, invalid for none) inside the damaged area of an image of the given
// height.
void scissorWithin(const Rect& clip, const Rect& area, int height)
{
    const Rect r = clip.isValid() ? clip.intersection(area) : area;
    glEnable(GL_SCISSOR_TEST);
    if (!r.isValid()) {
        glScissor(0, 0, 0, 0);
        return;
    }
    glScissor(r.left(), height - r.bottom() - 1, r.width(), r.height());
}
std::array<PoolStream, DrawPoolManager::POOL_COUNT> s_streams;

void repaintForeground()
{
    if (DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND)) pool->repaint();
    // Asked on the render thread: the logic loop may be waiting, and records at its next turn.
    g_dispatcher.wakeUp();
}

} // namespace

void DrawPoolManager::init(uint16_t spriteSize)
{
    if (spriteSize != 0) m_spriteSize = spriteSize;

    const uint16_t maxAtlasSize = g_configs.getMaxAtlasSize();
    TextureAtlasPtr mapAtlas;
    TextureAtlasPtr foregroundAtlas;
    if (const int side = atlasSide(g_configs.getMapAtlasSize()); side >= 1)
        mapAtlas = std::make_shared<TextureAtlas>(Fw::MapAtlas, side, false, maxAtlasSize);
    if (const int side = atlasSide(g_configs.getForegroundAtlasSize()); side >= 1)
        foregroundAtlas = std::make_shared<TextureAtlas>(Fw::ForegroundAtlas, side, true, maxAtlasSize);

    for (size_t i = 0; i < POOL_COUNT; ++i) {
        const auto type = DrawPoolType(i);
        m_pools[i] = DrawPool::create(type);
        if (type == DrawPoolType::MAP)
            m_pools[i]->setAtlas(mapAtlas);
        else if (type != DrawPoolType::LIGHT)
            m_pools[i]->setAtlas(foregroundAtlas);
    }

    Texture::setAtlasLinks(&removeFromAtlases, &currentAtlasType);
    AnimatedTexture::setRedrawRequest(&repaintForeground);
}

void DrawPoolManager::terminate()
{
    AnimatedTexture::setRedrawRequest(nullptr);
    Texture::setAtlasLinks(nullptr, nullptr);
    for (PoolStream& stream : s_streams) {
        stream.stream.release();
        stream.uploadedFrame = UINT64_MAX;
        stream.imageKnown = false;
        stream.image = DrawListSummary();
        stream.shown = false;
        stream.boundsFrame = UINT64_MAX;
        stream.bounded = false;
    }
    for (auto& pool : m_pools)
        pool.reset();
    m_size = Size(-1, -1);
    m_transformMatrix = DEFAULT_MATRIX3;
}

bool DrawPoolManager::shaderNeedFramebuffer() const
{
    const DrawPool* pool = getCurrentPool();
    const PainterShaderProgram* program = pool ? pool->getShaderProgram() : nullptr;
    return program && program->useFramebuffer();
}

void DrawPoolManager::addTexturedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color) const
{
    DrawPool* pool = getCurrentPool();
    // A missing texture (an image that failed to load) draws nothing here and in the other textured entry points:
    // recorded without one it would show as a box filled with the colour.
    if (!texture || !dest.isValid() || !src.isValid()) {
        pool->resetOnlyOnceParameters();
        return;
    }
    pool->addTexturedRect(dest, texture, src, color);
}

void DrawPoolManager::addTexturedPos(const TexturePtr& texture, int x, int y, const Color& color) const
{
    if (!texture) {
        getCurrentPool()->resetOnlyOnceParameters();
        return;
    }
    const Size size = texture->getSize();
    addTexturedRect(Rect(x, y, size.width(), size.height()), texture, Rect(0, 0, size.width(), size.height()), color);
}

void DrawPoolManager::addUpsideDownTexturedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color) const
{
    DrawPool* pool = getCurrentPool();
    if (!texture || !dest.isValid() || !src.isValid()) {
        pool->resetOnlyOnceParameters();
        return;
    }
    pool->add(color, texture, method(DrawPool::DrawMethodType::UPSIDEDOWN_RECT, dest, src));
}

void DrawPoolManager::addTexturedRepeatedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color) const
{
    DrawPool* pool = getCurrentPool();
    if (!texture || !dest.isValid() || !src.isValid()) {
        pool->resetOnlyOnceParameters();
        return;
    }
    pool->add(color, texture, method(DrawPool::DrawMethodType::REPEATED_RECT, dest, src));
}

void DrawPoolManager::addFilledRect(const Rect& dest, const Color& color) const
{
    DrawPool* pool = getCurrentPool();
    if (!dest.isValid()) {
        pool->resetOnlyOnceParameters();
        return;
    }
    pool->add(color, nullptr, method(DrawPool::DrawMethodType::RECT, dest));
}

void DrawPoolManager::addFilledTriangle(const Point& a, const Point& b, const Point& c, const Color& color) const
{
    DrawPool* pool = getCurrentPool();
    if (a == b || a == c || b == c) {
        pool->resetOnlyOnceParameters();
        return;
    }
    DrawPool::DrawMethod triangle = method(DrawPool::DrawMethodType::TRIANGLE);
    triangle.a = a;
    triangle.b = b;
    triangle.c = c;
    pool->add(color, nullptr, std::move(triangle));
}

void DrawPoolManager::addBoundingRect(const Rect& dest, const Color& color, uint16_t innerLineWidth) const
{
    DrawPool* pool = getCurrentPool();
    if (!dest.isValid() || innerLineWidth == 0) {
        pool->resetOnlyOnceParameters();
        return;
    }
    DrawPool::DrawMethod bounding = method(DrawPool::DrawMethodType::BOUNDING_RECT, dest);
    bounding.intValue = innerLineWidth;
    pool->add(color, nullptr, std::move(bounding));
}

void DrawPoolManager::addTexturedCoordsBuffer(const TexturePtr& texture, const CoordsBufferPtr& coords, const Color& color) const
{
    DrawPool* pool = getCurrentPool();
    if (!coords || coords->isEmpty()) {
        pool->resetOnlyOnceParameters();
        return;
    }
    pool->add(color, texture, method(DrawPool::DrawMethodType::RECT), coords);
}

void DrawPoolManager::resetShaderProgram() const
{
    getCurrentPool()->resetShaderProgram();
}

void DrawPoolManager::preDraw(DrawPoolType type, const std::function<void()>& drawCallback, const std::function<void()>& beforeRelease,
    const Rect& dest, const Rect& src, const Color& colorClear)
{
    select(type);
    DrawPool* pool = getCurrentPool();
    pool->resetState();

    pool->beginRecording();
    if (drawCallback) drawCallback();
    if (beforeRelease) beforeRelease();
    pool->endRecording();

    if (pool->hasFrameBuffer()) {
        // Where the image goes is part of what the pool shows: the corners and sizes of both rectangles (a map
        // widget that grows from its top-left corner shows its image elsewhere).
        const auto mix = [](uint64_t& hash, uint64_t value) { hash ^= value + 0x9e3779b9ULL + (hash << 6) + (hash >> 2); };
        const auto packSize = [](const Rect& rect) { return uint64_t(uint32_t(rect.width())) << 32 | uint32_t(rect.height()); };
        uint64_t hash = DrawPool::rectHash(dest);
        mix(hash, DrawPool::rectHash(src));
        mix(hash, packSize(dest));
        mix(hash, packSize(src));
        mix(hash, uint64_t(colorClear.rgba()));
        pool->addImagePlacement(
            [pool, dest, src, colorClear] {
                if (const FrameBufferPtr& framebuffer = pool->getFrameBuffer()) framebuffer->prepare(dest, src, colorClear, 0);
            },
            hash);
    }

    pool->release();
    resetSelectedPool();
}

void DrawPoolManager::draw(bool screenKept)
{
    const Size size = g_graphics.getViewportSize();
    bool whole = false;
    if (m_size != size) {
        m_size = size;
        m_transformMatrix = Painter::getTransformMatrix(size);
        g_painter->setResolution(size, m_transformMatrix);
        whole = true;
    }
    m_drawCalls = 0;
    const Rect window(0, 0, size.width(), size.height());

    // Where the window changes is known from the images of framebuffer pools and from where the lists drawn
    // straight onto the window draw; a list that may draw anywhere may change anything.
    Rect changed;
    // The lists drawn straight onto the window that this frame draws (a pool shown again meanwhile waits).
    std::array<bool, POOL_COUNT> listed {};
    const auto add = [&changed](const Rect& area) {
        if (area.isValid()) changed = changed.isValid() ? changed.united(area) : area;
    };
    for (const auto& pool : m_pools) {
        if (!pool) continue;
        if (!pool->isShowing()) {
            // What a frame begun before the pool was hidden drew of it goes.
            if (s_streams[size_t(pool->getType())].shown) whole = true;
            continue;
        }
        if (!pool->hasFrameBuffer() && !whole) {
            Rect area;
            if (!windowListChange(pool.get(), area))
                whole = true;
            else
                add(area);
            listed[size_t(pool->getType())] = true;
        }
    }

    if (whole) {
        // Each frame starts from a cleared screen: where no pool draws, nothing an earlier frame
        // showed (a window hidden since) stays.
        g_painter->resetState();
        g_painter->clear(Color::black);
        for (const auto& pool : m_pools) {
            if (!pool) continue;
            PoolStream& stream = s_streams[size_t(pool->getType())];
            stream.shown = false;
            if (!pool->isShowing()) continue;

            // Each list starts from the default state, as on a frame drawn only where it changed: an action that
            // sets part of the state draws the same whatever was drawn before it.
            g_painter->resetState();
            drawObjects(pool.get());
            if (!pool->hasFrameBuffer()) continue;

            const FrameBufferPtr& framebuffer = pool->getFrameBuffer();
            if (!framebuffer || !framebuffer->canDraw()) continue;
            g_painter->resetState();
            if (pool->getBeforeDraw()) pool->getBeforeDraw()();
            framebuffer->drawExcept(pool->getClearedArea());
            ++m_drawCalls;
            if (pool->getAfterDraw()) pool->getAfterDraw()();
            stream.shown = true;
            stream.shownDest = framebuffer->getDrawnDest();
            stream.shownSource = framebuffer->getDrawnSource();
            stream.shownFlip = framebuffer->getDrawnFlip();
            stream.shownHooked = pool->getBeforeDraw() || pool->getAfterDraw();
        }
        m_changedArea = window;
        g_stats.setDrawCalls(m_drawCalls);
        noteWhatIsShown();
        return;
    }

    // The images are drawn first; the window changes where a changed part of an image is shown (all of the
    // image where it is stretched or mirrored, or where hooks set how it is drawn), and where a list drawn onto it
    // changed.
    for (const auto& pool : m_pools) {
        if (!pool || !pool->hasFrameBuffer()) continue;
        PoolStream& stream = s_streams[size_t(pool->getType())];
        const bool visible = pool->isShowing();
        const Rect area = visible ? drawObjects(pool.get()) : Rect();
        const FrameBufferPtr& framebuffer = pool->getFrameBuffer();
        if (!visible || !framebuffer || !framebuffer->canDraw()) {
            if (stream.shown) whole = true;
            stream.shown = false;
            continue;
        }
        const Rect& dest = framebuffer->getDrawnDest();
        const Rect& source = framebuffer->getDrawnSource();
        const uint8_t flip = framebuffer->getDrawnFlip();
        const bool hooked = pool->getBeforeDraw() || pool->getAfterDraw();
        if (!stream.shown || stream.shownDest != dest || stream.shownSource != source || stream.shownFlip != flip) {
            if (stream.shown) add(stream.shownDest);
            add(dest);
        } else if (hooked || stream.shownHooked) {
            add(dest);
        } else if (area.isValid()) {
            if (dest.size() != source.size() || flip != 0)
                add(dest);
            else
                add(area.intersection(source).translated(dest.topLeft() - source.topLeft()));
        }
        stream.shown = true;
        stream.shownDest = dest;
        stream.shownSource = source;
        stream.shownFlip = flip;
        stream.shownHooked = hooked;
    }
    m_changedArea = whole ? window : changed.intersection(window);
    // Drawn again only where it changed, every other pixel kept.
    const bool cut = screenKept && m_changedArea != window;

    if (!cut || m_changedArea.isValid()) {
        const Rect clip = cut ? m_changedArea : Rect();
        // Cleared before the first pool draws: where that pool's image covers the window whatever it held, a cut
        // leaves the clearing out (a cleared part of the window costs a software driver as much as a drawn one).
        bool cleared = false;
        const auto clearUnder = [&](const Rect& covered) {
            cleared = true;
            if (!cut || !covered.isValid()) {
                g_painter->clear(Color::black);
                return;
            }
            for (const Rect& band : bandsAround(clip, covered))
                if (band.isValid()) g_painter->clearRect(Color::black, band);
            g_painter->setClipRect(clip);
        };
        g_painter->resetState();
        for (const auto& pool : m_pools) {
            if (!pool) continue;
            if (!pool->isShowing()) {
                // Hidden since this frame began: a whole frame no longer shows it; on a cut one it may still show
                // outside the cut, and the next frame is drawn whole.
                if (!cut) s_streams[size_t(pool->getType())].shown = false;
                continue;
            }
            g_painter->resetState();
            if (cut) g_painter->setClipRect(clip);
            if (!pool->hasFrameBuffer()) {
                if (!listed[size_t(pool->getType())]) continue;
                if (!cleared) clearUnder(Rect());
                drawWindowList(pool.get(), clip);
                continue;
            }
            if (!s_streams[size_t(pool->getType())].shown) continue;
            const FrameBufferPtr& framebuffer = pool->getFrameBuffer();
            if (pool->getBeforeDraw()) pool->getBeforeDraw()();
            // A program set by the hooks may leave pixels out.
            if (!cleared)
                clearUnder(framebuffer->coversDest() ? framebuffer->getDrawnDest() : Rect());
            framebuffer->drawExcept(pool->getClearedArea());
            ++m_drawCalls;
            if (pool->getAfterDraw()) pool->getAfterDraw()();
        }
        g_painter->resetState();
        if (!cleared) {
            if (cut) g_painter->setClipRect(clip);
            g_painter->clear(Color::black);
            g_painter->resetState();
        }
    }
    g_stats.setDrawCalls(m_drawCalls);
    noteWhatIsShown();
}

bool DrawPoolManager::windowListChange(DrawPool* pool, Rect& area)
{
    PoolStream& stream = s_streams[size_t(pool->getType())];
    pool->takeFrame();
    if (stream.boundsFrame != pool->getTakenFrames()) {
        stream.bounded = listBounds(pool->getDrawingObjects(), stream.bounds);
        stream.animates = drawsAnimatedTexture(pool->getDrawingObjects());
        stream.boundsFrame = pool->getTakenFrames();
    }
    area = Rect();
    const bool same = stream.shown ? stream.drawnFrame == pool->getTakenFrames() && stream.drawnPixelChanges == Texture::getPixelChanges()
            && (!stream.animates || stream.drawnFrameChanges == AnimatedTexture::frameChanges().load(std::memory_order_acquire))
                                   : pool->getDrawingObjects().empty();
    if (same) return true;
    if (!stream.bounded || (stream.shown && !stream.drawnBounded)) return false;
    area = stream.bounds;
    if (stream.shown && stream.drawnBounds.isValid()) area = area.isValid() ? area.united(stream.drawnBounds) : stream.drawnBounds;
    return true;
}

void DrawPoolManager::drawWindowList(DrawPool* pool, const Rect& clip)
{
    PoolStream& stream = s_streams[size_t(pool->getType())];
    // Read before the list draws: a change made meanwhile is seen by the next frame.
    const uint64_t pixelChanges = Texture::getPixelChanges();
    const uint64_t frameChanges = AnimatedTexture::frameChanges().load(std::memory_order_acquire);
    const DrawPool::DrawObjectList& objects = pool->getDrawingObjects();
    if (stream.uploadedFrame != pool->getTakenFrames()) {
        stream.stream.upload(objects);
        stream.uploadedFrame = pool->getTakenFrames();
    }
    const int height = m_size.height();
    for (size_t i = 0; i < objects.size(); ++i) {
        const DrawPool::DrawObject& object = objects[i];
        if (object.action) {
            if (object.drawsInItsState()) {
                object.state.execute(pool);
                if (clip.isValid()) scissorWithin(object.state.clipRect, clip, height);
            }
            object.action();
        } else if (object.coords) {
            object.state.execute(pool);
            if (clip.isValid()) scissorWithin(object.state.clipRect, clip, height);
            g_painter->drawBufferedCoords(stream.stream.getCoords(i));
            ++m_drawCalls;
        }
    }
    // The painter's own scissor again.
    if (clip.isValid()) g_painter->refreshState();
    if (const TextureAtlasPtr& atlas = pool->getAtlas()) atlas->flush();

    stream.shown = !objects.empty();
    stream.drawnFrame = pool->getTakenFrames();
    stream.drawnPixelChanges = pixelChanges;
    stream.drawnFrameChanges = frameChanges;
    stream.drawnBounds = stream.bounds;
    stream.drawnBounded = stream.bounded && stream.boundsFrame == pool->getTakenFrames();
}

void DrawPoolManager::noteWhatIsShown()
{
    for (const auto& pool : m_pools)
        if (pool) pool->setOnScreen(s_streams[size_t(pool->getType())].shown);
}

bool DrawPoolManager::skipUnchangedFrames()
{
    bool skipped = false;
    for (const auto& pool : m_pools)
        if (pool && pool->hasFrameBuffer() && pool->hasReadyFrame() && pool->skipUnchangedFrame()) skipped = true;
    return skipped;
}

Rect DrawPoolManager::drawObjects(DrawPool* pool)
{
    if (!pool->hasFrameBuffer()) {
        Rect ignored;
        windowListChange(pool, ignored);
        drawWindowList(pool, Rect());
        return Rect();
    }
    if (!pool->hasReadyFrame()) return Rect();

    FrameBuffer* framebuffer = pool->ensureFrameBuffer().get();
    if (!framebuffer || !framebuffer->getTexture()) {
        // Nothing to draw into until the framebuffer is sized; the resize asks for a new recording.
        pool->takeFrame(false);
        s_streams[size_t(pool->getType())].imageKnown = false;
        return Rect();
    }

    PoolStream& stream = s_streams[size_t(pool->getType())];
    // Read before the list draws: a change made meanwhile is seen by the next list.
    const uint64_t pixelChanges = Texture::getPixelChanges();
    const Color imageClear = framebuffer->getColor();
    pool->takeFrame();
    const DrawPool::DrawObjectList& objects = pool->getDrawingObjects();
    // The placement first: binding clears with the colour it stores, and run in its turn it would name the colour
    // of the next list's clearing, one list late (a still map, which publishes nothing more, would never show it).
    for (const DrawPool::DrawObject& object : objects)
        if (object.placesImage) object.action();
    // The image stays valid where the next list draws what the last one drew: only the damaged area is cleared
    // and drawn again, with every object cut to it.
    const bool imageKept = stream.imageKnown && stream.imagePixelChanges == pixelChanges
        && stream.imageTexture == framebuffer->getTexture()->getUniqueId() && imageClear == Color::alpha && framebuffer->getColor() == Color::alpha;
    Rect area;
    DrawListSummary next(objects);
    const bool partial = imageKept && stream.image.damagedArea(next, area);
    stream.image = std::move(next);
    stream.imageKnown = true;
    stream.imagePixelChanges = pixelChanges;
    stream.imageTexture = framebuffer->getTexture()->getUniqueId();
    const Rect whole(Point(0, 0), framebuffer->getSize());
    area = area.intersection(whole);
    if (partial && !area.isValid()) {
        // No pixel changes; the state actions still run (the placement ran above).
        for (const DrawPool::DrawObject& object : objects)
            if (object.action && object.writesNothing && !object.placesImage) object.action();
        if (const TextureAtlasPtr& atlas = pool->getAtlas()) atlas->flush();
        return Rect();
    }
    if (!partial) area = whole;
    if (stream.uploadedFrame != pool->getTakenFrames()) {
        stream.stream.upload(objects);
        stream.uploadedFrame = pool->getTakenFrames();
    }

    framebuffer->setAutoClear(!partial);
    framebuffer->bind();
    framebuffer->setAutoClear(true);
    const int height = framebuffer->getSize().height();
    if (partial) {
        scissorWithin(Rect(), area, height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Drawing into a temporary framebuffer that shows in the area: drawn whole, and cut to the area only where
    // drawn back.
    bool inFrame = false;
    for (size_t i = 0; i < objects.size(); ++i) {
        const DrawPool::DrawObject& object = objects[i];
        const DrawListSummary::Object& summary = stream.image[i];
        if (partial && !inFrame && summary.shownBy != DrawListSummary::NONE) {
            if (!stream.image.reaches(i, area)) {
                i = summary.shownBy;
                continue;
            }
            inFrame = true;
            // The painter's own scissor again.
            g_painter->refreshState();
        }
        if (object.placesImage) continue;
        if (object.drawsInItsState()) {
            object.state.execute(pool);
            if (partial && !inFrame) scissorWithin(object.state.clipRect, area, height);
            object.action();
        } else if (object.action) {
            const bool drawnBack = inFrame && i == summary.shownBy;
            if (drawnBack) pool->setRedrawArea(area);
            object.action();
            if (drawnBack) {
                pool->setRedrawArea(Rect());
                inFrame = false;
            }
        } else if (object.coords) {
            if (partial && !inFrame && !stream.image.reaches(i, area)) continue;
            object.state.execute(pool);
            if (partial && !inFrame) scissorWithin(object.state.clipRect, area, height);
            g_painter->drawBufferedCoords(stream.stream.getCoords(i));
            ++m_drawCalls;
        }
    }

    // The painter's own scissor again.
    if (partial) g_painter->refreshState();
    framebuffer->release();
    if (const TextureAtlasPtr& atlas = pool->getAtlas()) atlas->flush();
    return area;
}

void DrawPoolManager::hideMapPools()
{
    for (const DrawPoolType type : {DrawPoolType::MAP, DrawPoolType::CREATURE_INFORMATION, DrawPoolType::LIGHT, DrawPoolType::FOREGROUND_MAP})
        if (DrawPool* pool = get(type)) pool->hide();
    // The screen is drawn again without them.
    if (DrawPool* foreground = get(DrawPoolType::FOREGROUND)) foreground->repaint();
}

void DrawPoolManager::removeTextureFromAtlas(uint32_t id, bool smooth)
{
    for (const auto& pool : m_pools)
        if (pool && pool->getAtlas()) pool->getAtlas()->removeTexture(id, smooth);
}

std::string DrawPoolManager::getAtlasStats() const
{
    const auto stats = [this](DrawPoolType type) -> std::string {
        const DrawPool* pool = get(type);
        return pool && pool->getAtlas() ? pool->getAtlas()->getStats() : "disabled";
    };
    return "map=" + stats(DrawPoolType::MAP) + " | fg=" + stats(DrawPoolType::FOREGROUND);
}
