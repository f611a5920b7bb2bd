#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/coordsbuffer.h"
#include "render/matrix.h"
#include "render/painter.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

// An off-screen render target: a GL framebuffer object with one colour texture. Binds nest. Everything but
// the PNG encoding of a screenshot runs on the render thread.
class FrameBuffer : public std::enable_shared_from_this<FrameBuffer>
{
public:
    FrameBuffer();
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // A new texture of that size; false when the size is the current one.
    bool resize(const Size& size);
    // Drops the texture: nothing is drawn into it or from it until a resize makes a new one.
    void dropTexture() { m_texture.reset(); }
    void bind();
    void release();
    void internalBind();
    void internalRelease();
    // The screen quad that draw() draws; flip 1 mirrors left-right, 2 top-bottom.
    void prepare(const Rect& dest, const Rect& src, const Color& color = Color::white, uint8_t flip = 0);
    void draw();
    // As draw, leaving out the image pixels of area (source coordinates) where the image is placed pixel for
    // pixel and its fully transparent pixels leave the target as it is (blended normally, with the painter's own
    // programs): an area the image holds fully transparent shows nothing, and so needs no drawing.
    void drawExcept(const Rect& area);
    bool canDraw() const;
    // Whether drawExcept writes every pixel of the destination whatever it held, in the painter's state.
    bool coversDest() const;
    // What the last prepare() placed: the target pixels draw() covers and the image pixels it takes.
    const Rect& getDrawnDest() const { return m_drawnDest; }
    const Rect& getDrawnSource() const { return m_drawnSource; }
    uint8_t getDrawnFlip() const { return m_drawnFlip; }

    // A copy of the current contents as a new texture, uploaded at its first create().
    TexturePtr extractTexture();
    // Reads the contents back on the render thread (posted there from any thread) less cropX columns and cropY
    // rows, and saves them on the thread pool as an upright, opaque PNG. An empty name does nothing.
    void doScreenshot(std::string fileName, uint16_t cropX = 0, uint16_t cropY = 0);

    Size getSize() const;
    const TexturePtr& getTexture() const { return m_texture; }
    const Color& getColor() const { return m_color; }
    uint32_t getFramebufferId() const { return m_fbo; }

    void setCompositionMode(CompositionMode mode) { m_compositionMode = mode; }
    void setSmooth(bool enabled) { m_smooth = enabled; }
    void setAlphaWriting(bool enabled) { m_alphaWriting = enabled; }
    void disableBlend() { m_disableBlend = true; }
    void setResetStateOnBind(bool enabled) { m_resetStateOnBind = enabled; }
    void setAutoClear(bool enabled) { m_autoClear = enabled; }
    bool isSmooth() const { return m_smooth; }

    // The framebuffer currently bound through this class; 0 is the window.
    static uint32_t getBoundFbo() { return boundFbo; }

private:
    void drawImage(const CoordsBuffer& coords, Painter::DrawMode mode);
    bool fillIsClear() const;
    // Whether a fully transparent pixel drawn now leaves the target's pixel as it is.
    bool blendsTransparentAway() const;
    void readScreenshot(const std::string& fileName, uint16_t cropX, uint16_t cropY);

    Color m_color {Color::alpha};
    Rect m_drawnDest;
    Rect m_drawnSource;
    uint8_t m_drawnFlip {0};
    Size m_savedResolution {-1, -1};
    Matrix3 m_projectionMatrix;
    Matrix3 m_savedProjectionMatrix;
    bool m_savedAlphaWriting {false};
    TexturePtr m_texture;
    uint32_t m_fbo {0};
    uint32_t m_previousFbo {0};
    CompositionMode m_compositionMode {CompositionMode::Normal};
    bool m_smooth {true};
    bool m_alphaWriting {true};
    bool m_disableBlend {false};
    bool m_resetStateOnBind {false};
    bool m_autoClear {true};
    CoordsBuffer m_screenCoords {64};
    CoordsBuffer m_clearCoords {64};
    CoordsBuffer m_partCoords {64};

    static uint32_t boundFbo;
};

using FrameBufferPtr = std::shared_ptr<FrameBuffer>;
