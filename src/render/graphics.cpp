/*
 * Brings OpenGL up in a fixed order: driver strings, GLEW, framebuffer entry points, fixed GL
 * state and limits, then the painter, textures and fonts, which terminate takes down again.
 * Screenshots run in two stages: the pixels are read back in a task on g_mainDispatcher, then
 * turned into a PNG on the thread pool, so that encoding does not hold up drawing.
 */
#include <GL/glew.h>

#include "render/graphics.h"

#include <memory>

#include "render/fontmanager.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/screenshotwriter.h"
#include "render/texturemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/initorder.h"
#include "runtime/logger.h"
#include "runtime/threadpool.h"

VANTOREL_INIT_GRAPHICS Graphics g_graphics;
// Defined after g_graphics so that the painter goes first at process exit.
std::unique_ptr<Painter> g_painter;

namespace {

std::string glString(GLenum name)
{
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? std::string(text) : std::string();
}

} // namespace

void Graphics::init()
{
    for (auto [name, field] : {std::pair {GL_VENDOR, &m_vendor}, std::pair {GL_RENDERER, &m_renderer}, std::pair {GL_VERSION, &m_version},
             std::pair {GL_EXTENSIONS, &m_extensions}}) {
        // glGetString is core OpenGL and works before glewInit. It may return null, as for
        // GL_EXTENSIONS in a core profile, and the field then keeps its value.
        if (const auto* text = reinterpret_cast<const char*>(glGetString(name))) *field = text;
    }

    g_logger.info("GPU {}", glString(GL_RENDERER));
    g_logger.info("OpenGL {}", glString(GL_VERSION));

    if (const GLenum result = glewInit(); result != GLEW_OK)
        g_logger.fatal("Unable to init GLEW: {}", reinterpret_cast<const char*>(glewGetErrorString(result)));

    // Must follow glewInit, which fills in the flags and the function pointers, and precede the
    // first FrameBuffer, whose constructor calls one of them.
    selectFramebufferFunctions(GLEW_ARB_framebuffer_object, GLEW_EXT_framebuffer_object);

    glEnable(GL_BLEND);
    // Rows of 1- and 3-channel images are tightly packed, as are the rows read back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    // -1 means not yet known. A later init can only lower the limit: 16384 becomes 8192 on a
    // driver that reports 8192, but 4096 stays.
    if (const int current = getMaxTextureSize(); current == -1 || current > maxTextureSize)
        m_maxTextureSize.store(maxTextureSize, std::memory_order_relaxed);

    // Pairs with the acquire load in isLoaded(): a thread that sees true also sees the strings and
    // limit written above, but not necessarily the painter made below.
    m_loaded.store(true, std::memory_order_release);

    g_painter = std::make_unique<Painter>();

    g_textures.init();
    g_fonts.init();
}

void Graphics::terminate()
{
    g_painter.reset();
    g_fonts.terminate();
    g_textures.terminate();
    // Cleared last, so a framebuffer destroyed during the steps above still posts its GL deletion.
    m_loaded.store(false, std::memory_order_release);
}

void Graphics::selectFramebufferFunctions(bool hasArbFramebufferObject, bool hasExtFramebufferObject)
{
    if (hasArbFramebufferObject || !hasExtFramebufferObject) return;
    glGenFramebuffers = glGenFramebuffersEXT;
    glDeleteFramebuffers = glDeleteFramebuffersEXT;
    glBindFramebuffer = glBindFramebufferEXT;
    glFramebufferTexture2D = glFramebufferTexture2DEXT;
    glCheckFramebufferStatus = glCheckFramebufferStatusEXT;
    glGenerateMipmap = glGenerateMipmapEXT;
}

void Graphics::doScreenshot(std::string fileName)
{
    if (fileName.empty()) fileName = "screenshot.png";

    g_mainDispatcher.addEvent([fileName = std::move(fileName)] {
        // Read when the task runs, so a resize after the request counts. Until the first resize it
        // is -1 by -1 and ends in the error below.
        const Size size = g_graphics.getViewportSize();
        if (size.width() <= 0 || size.height() <= 0) {
            g_logger.error("Can't do screenshot: the viewport has no size");
            return;
        }

        std::vector<uint8_t> pixels(size_t(size.width()) * size_t(size.height()) * 4, 0);
        // The window, also when called while a framebuffer is bound.
        const uint32_t boundFbo = FrameBuffer::getBoundFbo();
        if (boundFbo != 0) glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        if (boundFbo != 0) glBindFramebuffer(GL_FRAMEBUFFER, boundFbo);

        saveScreenshotAsync(size, std::move(pixels), fileName, "Can't do screenshot: ");
    });
}

void saveScreenshotAsync(const Size& size, std::vector<uint8_t> pixels, std::string fileName, std::string failurePrefix)
{
    g_asyncDispatcher.detach_task(
        [size, pixels = std::move(pixels), fileName = std::move(fileName), failurePrefix = std::move(failurePrefix)]() mutable {
            // savePNG reports failure by throwing, and a detached task has no caller to catch it.
            try {
                Image image(size, 4, std::move(pixels));
                // The rows arrive bottom first from glReadPixels, and their alpha is whatever
                // blending left in the target, hence the opacity set next.
                image.flipVertically();
                image.setOpacity(255);
                image.savePNG(fileName);
            } catch (const std::exception& e) {
                g_logger.error("{}{}", failurePrefix, e.what());
            }
        });
}
