#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "render/drawpool.h"
#include "render/drawpooltype.h"
#include "render/matrix.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

// The pool the calling thread records into; LAST outside a recording.
inline thread_local DrawPoolType CURRENT_POOL = DrawPoolType::LAST;

// Owns the five draw pools and the two texture atlases. Producers record a pool with preDraw on their own
// thread (the selection is per thread); the render thread draws every published list with draw.
class DrawPoolManager
{
public:
    static constexpr uint16_t DEFAULT_SPRITE_SIZE = 32;
    static constexpr size_t POOL_COUNT = size_t(DrawPoolType::LAST);

    // Main thread, once OpenGL is up; a sprite size of 0 keeps the default.
    void init(uint16_t spriteSize);
    void terminate();

    DrawPool* get(DrawPoolType type) const { return m_pools[size_t(type)].get(); }

    void select(DrawPoolType type) { CURRENT_POOL = type; }
    void resetSelectedPool() { CURRENT_POOL = DrawPoolType::LAST; }
    DrawPoolType getCurrentType() const { return CURRENT_POOL; }
    bool isValid() const { return CURRENT_POOL < DrawPoolType::LAST; }
    bool isPreDrawing() const { return CURRENT_POOL != DrawPoolType::LAST; }
    // The pool this thread records; none outside a recording.
    DrawPool* getCurrentPool() const { return isValid() ? m_pools[size_t(CURRENT_POOL)].get() : nullptr; }
    bool shaderNeedFramebuffer() const;

    // Drawing into the calling thread's current pool. Invalid geometry records nothing.
    void addTexturedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color = Color::white) const;
    void addTexturedPos(const TexturePtr& texture, int x, int y, const Color& color = Color::white) const;
    void addUpsideDownTexturedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color = Color::white) const;
    void addTexturedRepeatedRect(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color = Color::white) const;
    void addFilledRect(const Rect& dest, const Color& color = Color::white) const;
    void addFilledTriangle(const Point& a, const Point& b, const Point& c, const Color& color = Color::white) const;
    void addBoundingRect(const Rect& dest, const Color& color = Color::white, uint16_t innerLineWidth = 1) const;
    // The buffer's coordinates as they are (callers move them into the atlas themselves).
    void addTexturedCoordsBuffer(const TexturePtr& texture, const CoordsBufferPtr& coords, const Color& color = Color::white) const;
    void resetShaderProgram() const;

    // One recording of a pool on the calling thread: select, reset, draw, the framebuffer's placement for
    // framebuffer-backed pools, release, deselect.
    void preDraw(DrawPoolType type, const std::function<void()>& drawCallback, const std::function<void()>& beforeRelease, const Rect& dest,
        const Rect& src, const Color& colorClear = Color::alpha);

    // Render thread, once per frame: every enabled pool's list, and the framebuffer-backed pools' images. With
    // screenKept, the window's back buffer still holds the frame the last draw() made: only the area that changed
    // since is drawn again, the rest of the buffer is left as it is.
    void draw(bool screenKept = false);
    // The window pixels in which the last draw() differs from the one before (or from nothing): the whole
    // viewport when it cannot tell, invalid when nothing changed.
    const Rect& getChangedArea() const { return m_changedArea; }
    // Render thread: takes, without drawing, the published lists that would draw the images their framebuffers
    // hold (DrawPool::skipUnchangedFrame); true when it took any.
    bool skipUnchangedFrames();
    // Takes the map, creature-information, light and foreground-map pools off the screen until each is
    // published again (no map shows), and has the screen drawn again without them.
    void hideMapPools();
    // The pixels of a framebuffer-backed pool's image that changed (all of it after a whole redraw), invalid
    // when none did; a pool without a framebuffer draws onto the bound target and returns an invalid area.
    Rect drawObjects(DrawPool* pool);

    // Render thread.
    void removeTextureFromAtlas(uint32_t id, bool smooth);
    // "map=<stats> | fg=<stats>", "disabled" for an absent atlas.
    std::string getAtlasStats() const;

    uint16_t getSpriteSize() const { return m_spriteSize; }
    // GL draw calls issued by the last draw().
    uint32_t getDrawCalls() const { return m_drawCalls; }

private:
    // Render thread, after each draw(): tells each pool whether the frame shows it.
    void noteWhatIsShown();
    // A pool drawn straight onto the window: takes its published list and gives the window pixels that change
    // since its last drawing (invalid when none); false when that is not bounded.
    bool windowListChange(DrawPool* pool, Rect& area);
    // Draws its list onto the window, each object cut to clip as well when clip is valid.
    void drawWindowList(DrawPool* pool, const Rect& clip);

    std::array<std::unique_ptr<DrawPool>, POOL_COUNT> m_pools;
    Size m_size {-1, -1};
    Matrix3 m_transformMatrix = DEFAULT_MATRIX3;
    uint16_t m_spriteSize {DEFAULT_SPRITE_SIZE};
    uint32_t m_drawCalls {0};
    Rect m_changedArea;
};

extern DrawPoolManager g_drawPool;
