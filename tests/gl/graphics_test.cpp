/*
 * Exercises the global graphics object and its painter against a live GL context: driver data,
 * resizing, repeated init, terminate, the EXT framebuffer fallback and screenshots. The tests
 * share g_graphics and g_painter and expect both to be ready when they start, so a test that shuts
 * them down has to bring them up again. The screenshot fixture adds a write directory, and its
 * test follows a picture from the window through the saved file back into memory.
 */
#include "glfixture.h"

#include <filesystem>

#include "render/framebuffer.h"
#include "render/graphics.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/texture.h"
#include "resources/resourcemanager.h"

using namespace gltest;

TEST(Graphics, InitRecordsTheDriverAndItsLimits)
{
    EXPECT_TRUE(g_graphics.isLoaded());
    EXPECT_FALSE(g_graphics.getVendor().empty());
    EXPECT_EQ(g_graphics.getVendor(), reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    EXPECT_EQ(g_graphics.getRenderer(), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    EXPECT_EQ(g_graphics.getVersion(), reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    EXPECT_EQ(g_graphics.getMaxTextureSize(), maxTextureSize);
    ASSERT_TRUE(g_painter);
    // The painter starts at the drawable's size.
    EXPECT_EQ(g_painter->getResolution(), Size(WINDOW_WIDTH, WINDOW_HEIGHT));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST(Graphics, ViewportSizeIsUnknownUntilTheFirstResize)
{
    // A separate instance that never gets init() still holds the -1 markers, whatever the global
    // object has already recorded.
    Graphics graphics;
    EXPECT_EQ(graphics.getViewportSize(), Size(-1, -1));
    EXPECT_EQ(graphics.getMaxTextureSize(), -1);
    EXPECT_FALSE(graphics.isLoaded());
    graphics.resize({10, 20});
    EXPECT_EQ(graphics.getViewportSize(), Size(10, 20));
}

TEST(Graphics, SecondInitReplacesThePainter)
{
    // Kept only to compare addresses; it must not be dereferenced after the second init, which
    // replaces the painter.
    const Painter* first = g_painter.get();
    const int maxTextureSize = g_graphics.getMaxTextureSize();
    g_graphics.init();
    EXPECT_NE(g_painter.get(), nullptr);
    EXPECT_NE(g_painter.get(), first);
    EXPECT_EQ(g_graphics.getMaxTextureSize(), maxTextureSize);
    EXPECT_TRUE(g_graphics.isLoaded());
}

TEST(Graphics, TerminateReleasesThePainterAndClearsLoaded)
{
    g_graphics.terminate();
    EXPECT_FALSE(g_graphics.isLoaded());
    EXPECT_EQ(g_painter.get(), nullptr);
    // Later tests in this process draw through g_painter, so it has to exist again before this one
    // ends.
    g_graphics.init();
    EXPECT_TRUE(g_graphics.isLoaded());
    EXPECT_NE(g_painter.get(), nullptr);
}

// With only the EXT extension, framebuffers and mipmaps work through the core names.
TEST(Graphics, ExtFramebufferFallback)
{
    if (!GLEW_EXT_framebuffer_object) GTEST_SKIP() << "the driver has no EXT framebuffer objects";

    // GLEW exposes these entry points as writable global pointers, so the current values are
    // copied here to be put back at the end.
    const auto gen = glGenFramebuffers;
    const auto del = glDeleteFramebuffers;
    const auto bindFb = glBindFramebuffer;
    const auto attach = glFramebufferTexture2D;
    const auto status = glCheckFramebufferStatus;
    const auto mipmap = glGenerateMipmap;

    // The first flag stands for the ARB extension and the second for EXT; only the pair (false,
    // true) redirects the core names.
    Graphics::selectFramebufferFunctions(true, true);
    EXPECT_EQ(glBindFramebuffer, bindFb) << "with the ARB extension nothing changes";
    Graphics::selectFramebufferFunctions(false, false);
    EXPECT_EQ(glBindFramebuffer, bindFb) << "without either nothing changes";

    Graphics::selectFramebufferFunctions(false, true);
    EXPECT_EQ(glGenFramebuffers, glGenFramebuffersEXT);
    EXPECT_EQ(glDeleteFramebuffers, glDeleteFramebuffersEXT);
    EXPECT_EQ(glBindFramebuffer, glBindFramebufferEXT);
    EXPECT_EQ(glFramebufferTexture2D, glFramebufferTexture2DEXT);
    EXPECT_EQ(glCheckFramebufferStatus, glCheckFramebufferStatusEXT);
    EXPECT_EQ(glGenerateMipmap, glGenerateMipmapEXT);
    {
        // The inner scope destroys the framebuffer and texture while the core names still point at
        // the EXT functions, so their cleanup runs before the pointers are restored.
        auto framebuffer = std::make_shared<FrameBuffer>();
        ASSERT_TRUE(framebuffer->resize({8, 8}));
        framebuffer->prepare({}, {}, Color::white);
        framebuffer->bind();
        g_painter->clear(Color(0, 255, 0, 255));
        EXPECT_EQ(pixelFromTop(3, 3, 8), (Rgba {0, 255, 0, 255}));
        framebuffer->release();

        Texture texture(Size(16, 16));
        texture.buildHardwareMipmaps();
        EXPECT_TRUE(texture.hasMipmap());
        // GL keeps an error until it is queried, so this can also catch one raised by the
        // framebuffer calls above.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    glGenFramebuffers = gen;
    glDeleteFramebuffers = del;
    glBindFramebuffer = bindFb;
    glFramebufferTexture2D = attach;
    glCheckFramebufferStatus = status;
    glGenerateMipmap = mipmap;
}

class GraphicsScreenshot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test runs going on at the same time out of each other's directory.
        m_dir = std::filesystem::temp_directory_path() / ("gl_graphics_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        g_resources.init("graphics_test");
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.string()));
    }
    void TearDown() override
    {
        // Background tasks must finish first, since they may still be using the resource manager
        // or writing into the directory removed below.
        g_asyncDispatcher.wait();
        g_resources.terminate();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir;
};

TEST_F(GraphicsScreenshot, SavesTheWholeWindowUprightAndOpaque)
{
    g_painter->resetState();
    g_painter->setResolution({WINDOW_WIDTH, WINDOW_HEIGHT});
    // With alpha writing on, the clears can store alphas 0 and 128, so the 255 expected later must
    // come from the screenshot code.
    g_painter->setAlphaWriting(true);
    g_painter->clear(Color(0, 0, 255, 0));
    g_painter->clearRect(Color(255, 0, 0, 128), Rect(0, 0, WINDOW_WIDTH, 4));
    g_painter->setClipRect({});

    LogCapture log;
    g_graphics.doScreenshot("");
    // Saving goes through the thread pool; without this wait the log check and the load could run
    // before the file is complete.
    g_asyncDispatcher.wait();
    EXPECT_TRUE(log.lines().empty());

    const ImagePtr image = Image::load("/screenshot.png");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->getSize(), Size(WINDOW_WIDTH, WINDOW_HEIGHT));
    const auto pixel = [&image](int x, int y) {
        // Four bytes per pixel, rows from the top: pixel (0, 4) starts at byte 4 * WINDOW_WIDTH *
        // 4.
        const uint8_t* p = image->getPixelData() + (size_t(y) * WINDOW_WIDTH + size_t(x)) * 4;
        return Rgba {p[0], p[1], p[2], p[3]};
    };
    // The band covers rows 0 to 3, so row 3 is the last red one and row 4 the first blue; an image
    // saved upside down would already be blue here.
    EXPECT_EQ(pixel(0, 0), (Rgba {255, 0, 0, 255})) << "the band drawn at the top is at the top";
    EXPECT_EQ(pixel(WINDOW_WIDTH - 1, 3), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(pixel(0, 4), (Rgba {0, 0, 255, 255}));
    EXPECT_EQ(pixel(WINDOW_WIDTH - 1, WINDOW_HEIGHT - 1), (Rgba {0, 0, 255, 255}));
}
