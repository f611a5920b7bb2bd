/*
 * Renders into a texture and draws that texture back as a quad. resize makes and attaches the
 * texture; bind points the painter at it and saves the painter's resolution, projection and alpha
 * writing, which release puts back; prepare places the quad that draw and drawExcept use. Binds of
 * different objects nest like a stack through boundFbo and each object's m_previousFbo, so
 * releases must run in reverse order, and an object must not be bound again before its own
 * release. GL work requested from elsewhere goes through g_mainDispatcher.
 */
#include <GL/glew.h>

#include "render/framebuffer.h"

#include <vector>

#include "render/graphics.h"
#include "render/image.h"
#include "render/screenshotwriter.h"
#include "render/texture.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_thread.h"

// Mirrors GL's framebuffer binding, so the one to return to is known without asking the driver.
// Code that calls glBindFramebuffer directly must put the old binding back, as
// Graphics::doScreenshot does.
uint32_t FrameBuffer::boundFbo = 0;

FrameBuffer::FrameBuffer()
{
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    m_fbo = fbo;
    if (!m_fbo) g_logger.warning("Unable to create framebuffer object");
}

FrameBuffer::~FrameBuffer()
{
    // The last reference may be dropped on another thread, so the deletion is posted to the render
    // thread. The id is captured by value because this object is gone when the task runs.
    if (m_fbo != 0 && g_graphics.isLoaded()) g_mainDispatcher.addEvent([fbo = m_fbo] { glDeleteFramebuffers(1, &fbo); });
}

bool FrameBuffer::resize(const Size& size)
{
    // The smooth flag is read only when a texture is made, so setSmooth followed by a resize to
    // the same size changes nothing.
    if (m_texture && m_texture->getSize() == size) return false;

    m_texture = std::make_shared<Texture>(size);
    m_texture->setSmooth(m_smooth);
    m_texture->setUpsideDown(true);

    m_projectionMatrix = Painter::getTransformMatrix(size);

    const float w = float(size.width());
    const float h = float(size.height());
    // The six vertices also work as a strip: triangles 0-1-2 and 3-4-5 cover the rectangle, and
    // the two between them repeat a corner and have no area. prepare uses the same order.
    m_clearCoords.clear();
    m_clearCoords.addVertex(0, 0);
    m_clearCoords.addVertex(w, 0);
    m_clearCoords.addVertex(0, h);
    m_clearCoords.addVertex(0, h);
    m_clearCoords.addVertex(w, 0);
    m_clearCoords.addVertex(w, h);

    // internalBind leaves the painter's state alone, but it overwrites m_previousFbo, so a resize
    // must not come between this object's bind and release.
    internalBind();
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture->getId(), 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) g_logger.warning("Unable to setup framebuffer object");
    internalRelease();
    return true;
}

void FrameBuffer::bind()
{
    internalBind();

    // Runs before the saves below, so release brings back the state the reset left, not the one
    // before it.
    if (m_resetStateOnBind) g_painter->resetState();

    m_savedResolution = g_painter->getResolution();
    m_savedProjectionMatrix = g_painter->getProjectionMatrix();
    m_savedAlphaWriting = g_painter->getAlphaWriting();
    g_painter->setResolution(getSize(), m_projectionMatrix);
    g_painter->setAlphaWriting(m_alphaWriting);

    if (!m_autoClear) return;

    // Blending a fully transparent colour normally would leave the old contents in place, so this
    // colour is written by a direct clear.
    if (m_color == Color::alpha) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    } else if (fillIsClear()) {
        // An opaque colour blended normally over the whole target writes that colour to every pixel: a clear
        // writes the same pixels and costs a software driver far less than filling a rectangle.
        g_painter->clear(m_color);
    } else {
        g_painter->setTexture(nullptr);
        g_painter->setColor(m_color);
        g_painter->drawCoords(m_clearCoords, Painter::TriangleStrip);
    }
}

bool FrameBuffer::fillIsClear() const
{
    return m_color.a() == 255 && g_painter->getCompositionMode() == CompositionMode::Normal
        && g_painter->getBlendEquation() == BlendEquation::Add && g_painter->getOpacity() == 1.f
        && g_painter->getTransformMatrix() == DEFAULT_MATRIX3 && !g_painter->getShaderProgram();
}

void FrameBuffer::release()
{
    internalRelease();
    g_painter->setResolution(m_savedResolution, m_savedProjectionMatrix);
    // The target below keeps its own alpha: writing it after this one would leave it depending on what was drawn
    // before (a destination-alpha blend over it would then too).
    g_painter->setAlphaWriting(m_savedAlphaWriting);
}

// Example: with the window at 0, object A at 3 and B at 5, binding A saves 0 and binding B saves
// 3; releasing B rebinds 3, and releasing A rebinds 0.
void FrameBuffer::internalBind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    m_previousFbo = boundFbo;
    boundFbo = m_fbo;
}

void FrameBuffer::internalRelease()
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_previousFbo);
    boundFbo = m_previousFbo;
}

// The colour does not tint draw(): it is what later binds fill the target with when auto-clear is
// on. An invalid rectangle stands for the whole texture at its present size, so prepare must be
// called again after a resize.
void FrameBuffer::prepare(const Rect& dest, const Rect& src, const Color& color, uint8_t flip)
{
    const Size size = m_texture ? m_texture->getSize() : Size(0, 0);
    const auto edges = [&size](const Rect& rect) {
        // A Rect's right and bottom are its last pixels, while the quad needs the edge after them:
        // columns 10 to 19 give the edges 10 and 20.
        if (rect.isValid())
            return std::array<float, 4> {float(rect.left()), float(rect.top()), float(rect.right() + 1), float(rect.bottom() + 1)};
        return std::array<float, 4> {0.f, 0.f, float(size.width()), float(size.height())};
    };
    const auto [x0, y0, x1, y1] = edges(dest);
    const auto [sx0, sy0, sx1, sy1] = edges(src);

    if (color != m_color) m_color = color;
    m_drawnDest = Rect(Point(int(x0), int(y0)), Point(int(x1) - 1, int(y1) - 1));
    m_drawnSource = Rect(Point(int(sx0), int(sy0)), Point(int(sx1) - 1, int(sy1) - 1));
    m_drawnFlip = flip;

    m_screenCoords.clear();
    m_screenCoords.addVertex(x0, y0);
    m_screenCoords.addVertex(x1, y0);
    m_screenCoords.addVertex(x0, y1);
    m_screenCoords.addVertex(x0, y1);
    m_screenCoords.addVertex(x1, y0);
    m_screenCoords.addVertex(x1, y1);

    float left = sx0, right = sx1, top = sy0, bottom = sy1;
    // Only the texture coordinates are swapped, so the same target pixels are covered. Other
    // non-zero values mirror nothing, yet still rule out the shortcuts in drawImage and
    // drawExcept.
    if (flip == 1)
        std::swap(left, right);
    else if (flip == 2)
        std::swap(top, bottom);
    m_screenCoords.addTextureCoord(left, top);
    m_screenCoords.addTextureCoord(right, top);
    m_screenCoords.addTextureCoord(left, bottom);
    m_screenCoords.addTextureCoord(left, bottom);
    m_screenCoords.addTextureCoord(right, top);
    m_screenCoords.addTextureCoord(right, bottom);
}

void FrameBuffer::draw() { drawImage(m_screenCoords, Painter::TriangleStrip); }

// canDraw() must hold, as m_texture is used without a test. Afterwards the composition mode is
// Normal, not whatever the painter had before the call.
void FrameBuffer::drawImage(const CoordsBuffer& coords, Painter::DrawMode mode)
{
    if (m_disableBlend) glDisable(GL_BLEND);
    g_painter->setCompositionMode(m_compositionMode);
    g_painter->setTexture(m_texture);

    // Shown one texel per pixel, linear filtering samples texel centres only: nearest gives the same pixels and
    // costs a software driver far less. Not under a custom program (it may sample anywhere) or a transform.
    const bool exact = m_texture->isSmooth() && m_drawnFlip == 0 && m_drawnDest.size() == m_drawnSource.size()
        && !g_painter->getShaderProgram() && g_painter->getTransformMatrix() == DEFAULT_MATRIX3;
    const auto filter = [id = m_texture->getId()](GLint mode) {
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mode);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mode);
        g_painter->updateGlTexture();
    };
    if (exact) filter(GL_NEAREST);
    g_painter->drawCoords(coords, mode);
    // Linear is the right filter to return to because exact requires a smooth texture.
    if (exact) filter(GL_LINEAR);

    if (m_compositionMode != CompositionMode::Normal) g_painter->setCompositionMode(CompositionMode::Normal);
    if (m_disableBlend) glEnable(GL_BLEND);
}

void FrameBuffer::drawExcept(const Rect& area)
{
    const Rect& source = m_drawnSource;
    const Rect hole = area.intersection(source);
    if (!hole.isValid() || m_drawnFlip != 0 || m_drawnDest.size() != source.size() || !blendsTransparentAway()) {
        draw();
        return;
    }

    // The bands above and below the hole, then those left and right of it.
    const Point shift = m_drawnDest.topLeft() - source.topLeft();
    m_partCoords.clear();
    // Example: for an image of 0 to 99 both ways and a hole of columns 20 to 39 and rows 30 to 49,
    // the bands are rows 0 to 29, rows 50 to 99, then columns 0 to 19 and 40 to 99 of rows 30 to
    // 49. They must not overlap, or translucent pixels would be blended twice. A hole touching an
    // edge makes that band invalid, and it is skipped.
    for (const Rect& band : {Rect(source.topLeft(), Point(source.right(), hole.top() - 1)),
                             Rect(Point(source.left(), hole.bottom() + 1), source.bottomRight()),
                             Rect(Point(source.left(), hole.top()), Point(hole.left() - 1, hole.bottom())),
                             Rect(Point(hole.right() + 1, hole.top()), Point(source.right(), hole.bottom()))}) {
        if (band.isValid()) m_partCoords.addRect(band.translated(shift), band);
    }
    // Separate triangles, since a strip would join one band to the next. A hole covering the whole
    // image leaves no bands and nothing to draw.
    if (!m_partCoords.isEmpty()) drawImage(m_partCoords, Painter::Triangles);
}

bool FrameBuffer::blendsTransparentAway() const
{
    // A custom program may draw anything there; a transform moves the hole's edges between texels.
    return !m_disableBlend && m_compositionMode == CompositionMode::Normal && g_painter->getBlendEquation() == BlendEquation::Add
        && !g_painter->getShaderProgram() && g_painter->getTransformMatrix() == DEFAULT_MATRIX3;
}

bool FrameBuffer::coversDest() const
{
    // Blending off, drawExcept draws every pixel of the image; a program may discard some, a transform moves them.
    return m_disableBlend && canDraw() && !g_painter->getShaderProgram() && g_painter->getTransformMatrix() == DEFAULT_MATRIX3;
}

bool FrameBuffer::canDraw() const
{
    // Both are tested because dropTexture leaves the quad's vertices in place.
    return m_texture && m_screenCoords.getVertexCount() > 0;
}

Size FrameBuffer::getSize() const
{
    return m_texture ? m_texture->getSize() : Size(0, 0);
}

TexturePtr FrameBuffer::extractTexture()
{
    const Size size = getSize();
    std::vector<uint8_t> pixels(size_t(std::max(size.width(), 0)) * size_t(std::max(size.height(), 0)) * 4, 0);
    internalBind();
    glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    internalRelease();

    // glReadPixels returns the bottom row first, so the copy is marked upside down instead of
    // having its rows swapped.
    auto texture = std::make_shared<Texture>(std::make_shared<Image>(size, 4, std::move(pixels)), false, false);
    texture->setUpsideDown(true);
    return texture;
}

void FrameBuffer::doScreenshot(std::string fileName, uint16_t cropX, uint16_t cropY)
{
    if (fileName.empty()) return;

    // The task owns a reference, so the framebuffer survives until it is read even if its owner
    // lets go meanwhile.
    if (auto self = weak_from_this().lock()) {
        g_mainDispatcher.addEvent(
            [self = std::move(self), fileName = std::move(fileName), cropX, cropY] { self->readScreenshot(fileName, cropX, cropY); });
    } else if (stdext::getThreadId() == g_mainThreadId) {
        // Not shared: nothing could keep it alive for a posted task, so it is read back now.
        readScreenshot(fileName, cropX, cropY);
    } else {
        g_logger.error("Can't do map screenshot: the framebuffer is not shared");
    }
}

void FrameBuffer::readScreenshot(const std::string& fileName, uint16_t cropX, uint16_t cropY)
{
    // Tested when the task runs, since the texture may have been dropped after the request.
    if (!m_texture) return;

    const Size textureSize = m_texture->getSize();
    const int width = textureSize.width() - cropX;
    const int height = textureSize.height() - cropY;
    if (width <= 0 || height <= 0) return;

    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
    internalBind();
    // With a crop of 96 by 96 on a 480 by 480 texture, this reads 384 by 384 pixels from column 32
    // and row 64. The start never exceeds the crop, so the read stays inside the texture.
    glReadPixels(cropX / 3, static_cast<GLint>(cropY / 1.5), width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    internalRelease();

    saveScreenshotAsync(Size(width, height), std::move(pixels), fileName, "Can't do map screenshot: ");
}
