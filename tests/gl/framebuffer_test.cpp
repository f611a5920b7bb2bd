/*
 * Draws into off-screen framebuffers through the global painter and compares the pixels, read back
 * through GL or from saved screenshots, with expected colours. The usual path is to fill a source
 * between bind and release, place it with prepare, then bind a target and draw the source into it.
 * Pixels are read while the target is still bound, because the read helper takes them from the
 * bound framebuffer. Screenshots are finished on the async dispatcher, so those tests wait for it
 * before looking at files or logs.
 */
#include "glfixture.h"

#include <filesystem>
#include <functional>

#include "render/coordsbuffer.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "resources/resourcemanager.h"

using namespace gltest;

namespace {

// Asks GL itself, so that a test can compare the driver's binding with what
// FrameBuffer::getBoundFbo reports.
GLint boundFramebuffer()
{
    GLint fbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    return fbo;
}

// The result is sized but not yet prepared: it can be bound and drawn into, and a test calls
// prepare before drawing it elsewhere.
FrameBufferPtr makeFramebuffer(int w, int h)
{
    auto framebuffer = std::make_shared<FrameBuffer>();
    framebuffer->resize({w, h});
    return framebuffer;
}

// Nothing here puts the painter's colour back, so tests set white before they draw an image, which
// keeps the texels' own colours.
void fillRect(const Rect& rect, const Color& color)
{
    CoordsBuffer quad;
    quad.addRect(rect);
    g_painter->setColor(color);
    g_painter->drawCoords(quad);
}

// Relies on four bytes per pixel and rows stored from the top.
Rgba imagePixel(const Image& image, int x, int y)
{
    const uint8_t* p = image.getPixelData() + (size_t(y) * size_t(image.getWidth()) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

// The painter is shared by the whole program, so its state is reset on both sides of a test;
// otherwise an opacity or shader left by one would change the next.
class FrameBufferTest : public ::testing::Test
{
protected:
    void SetUp() override { g_painter->resetState(); }
    void TearDown() override { g_painter->resetState(); }
};

TEST_F(FrameBufferTest, ResizeMakesATextureOnlyForANewSize)
{
    FrameBuffer framebuffer;
    EXPECT_NE(framebuffer.getFramebufferId(), 0u);
    EXPECT_FALSE(framebuffer.canDraw());

    EXPECT_TRUE(framebuffer.resize({8, 4}));
    // Holding the first texture keeps it alive, so its address can't be reused and the pointer
    // comparisons below are meaningful.
    const TexturePtr first = framebuffer.getTexture();
    ASSERT_TRUE(first);
    EXPECT_EQ(framebuffer.getSize(), Size(8, 4));
    EXPECT_TRUE(first->isUpsideDown());
    EXPECT_TRUE(first->isSmooth());
    // Asking for the current size again returns false and keeps the texture with its contents.
    EXPECT_FALSE(framebuffer.resize({8, 4}));
    EXPECT_EQ(framebuffer.getTexture(), first);

    EXPECT_TRUE(framebuffer.resize({5, 6}));
    EXPECT_NE(framebuffer.getTexture(), first);
    EXPECT_EQ(framebuffer.getSize(), Size(5, 6));
    EXPECT_EQ(framebuffer.getTexture()->getSize(), Size(5, 6));

    framebuffer.prepare({}, {});
    EXPECT_TRUE(framebuffer.canDraw());
}

TEST_F(FrameBufferTest, BindClearsWithItsColour)
{
    const auto framebuffer = makeFramebuffer(4, 4);
    framebuffer->bind();
    // Gives the next bind something to wipe; on an untouched image the check would prove little.
    g_painter->clear(Color::red);
    framebuffer->release();

    framebuffer->bind();
    EXPECT_EQ(pixelFromTop(2, 2, 4), (Rgba {0, 0, 0, 0})) << "transparent: cleared to (0, 0, 0, 0)";
    framebuffer->release();

    // The third argument is the clear colour, and it takes effect at the next bind, not at once.
    framebuffer->prepare({}, {}, Color(0, 128, 255, 255));
    framebuffer->bind();
    EXPECT_EQ(pixelFromTop(0, 0, 4), (Rgba {0, 128, 255, 255}));
    EXPECT_EQ(pixelFromTop(3, 3, 4), (Rgba {0, 128, 255, 255}));
    framebuffer->release();

    framebuffer->setAutoClear(false);
    // The newly prepared colour must have no effect here: with auto clear off, bind leaves the
    // earlier blue in place.
    framebuffer->prepare({}, {}, Color::alpha);
    framebuffer->bind();
    EXPECT_EQ(pixelFromTop(3, 3, 4), (Rgba {0, 128, 255, 255})) << "without auto clear the contents stay";
    framebuffer->release();

    // A colour that is not opaque, or drawn at less than full opacity, is laid over what the image held.
    framebuffer->setAutoClear(true);
    struct Case
    {
        const char* name;
        Color color;
        float opacity;
    };
    // Both cases lay about half red over opaque blue. Alpha 128 gives red 128 and blue 255 - 128 =
    // 127; opacity 0.5 gives about 127.5 of each, and the tolerance of 2 covers rounding.
    for (const Case& c : {Case {"a translucent colour", Color(255, 0, 0, 128), 1.f}, Case {"at half opacity", Color::red, 0.5f}}) {
        SCOPED_TRACE(c.name);
        // With auto clear off, the blue base is put down by the explicit clear alone and is still
        // there when the bind under test runs.
        framebuffer->setAutoClear(false);
        framebuffer->prepare({}, {}, Color::alpha);
        framebuffer->bind();
        g_painter->clear(Color(0, 0, 255, 255));
        framebuffer->release();
        framebuffer->setAutoClear(true);
        framebuffer->prepare({}, {}, c.color);
        // Must be set before bind, since bind itself lays down the clear colour at the painter's
        // current opacity.
        g_painter->setOpacity(c.opacity);
        framebuffer->bind();
        const Rgba pixel = pixelFromTop(1, 1, 4);
        framebuffer->release();
        // Put back so that the opacity doesn't carry over into the next case or later drawing.
        g_painter->setOpacity(1.f);
        EXPECT_NEAR(pixel.r, 128, 2);
        EXPECT_NEAR(pixel.b, 127, 2);
    }
}

TEST_F(FrameBufferTest, ResetStateOnBindStartsFromTheDefaultState)
{
    const auto plain = makeFramebuffer(4, 4);
    g_painter->setOpacity(0.5f);
    plain->bind();
    EXPECT_EQ(g_painter->getOpacity(), 0.5f) << "without the flag the state is kept";
    plain->release();

    const auto resetting = makeFramebuffer(4, 4);
    resetting->setResetStateOnBind(true);
    // The reset happens inside bind, so drawing after it starts at full opacity although the test
    // lowered it earlier.
    resetting->bind();
    EXPECT_EQ(g_painter->getOpacity(), 1.f);
    resetting->release();
}

TEST_F(FrameBufferTest, BindsNest)
{
    // Kept for the last check: releasing the outermost framebuffer has to bring back the
    // resolution from before the first bind.
    const Size windowResolution = g_painter->getResolution();
    const auto outer = makeFramebuffer(6, 6);
    const auto inner = makeFramebuffer(3, 2);

    outer->bind();
    EXPECT_EQ(boundFramebuffer(), GLint(outer->getFramebufferId()));
    fillRect(Rect(0, 0, 6, 6), Color::green);

    inner->bind();
    EXPECT_EQ(boundFramebuffer(), GLint(inner->getFramebufferId()));
    EXPECT_EQ(g_painter->getResolution(), Size(3, 2));
    fillRect(Rect(0, 0, 3, 2), Color::red);
    // Releases run in the reverse order of binds; this one must hand GL binding, resolution and
    // projection back to the outer framebuffer, not to the window.
    inner->release();

    EXPECT_EQ(boundFramebuffer(), GLint(outer->getFramebufferId()));
    EXPECT_EQ(FrameBuffer::getBoundFbo(), outer->getFramebufferId());
    EXPECT_EQ(g_painter->getResolution(), Size(6, 6));
    EXPECT_EQ(g_painter->getProjectionMatrix(), Painter::getTransformMatrix({6, 6}));
    EXPECT_EQ(pixelFromTop(5, 5, 6), (Rgba {0, 255, 0, 255}));

    // The inner image drawn into the outer one, at (1, 1).
    inner->prepare(Rect(1, 1, 3, 2), {});
    g_painter->setColor(Color::white);
    inner->draw();
    // The inner image covers columns 1 to 3 and rows 1 to 2. The first two reads are its opposite
    // corners; the next two lie one column right of it and one row below it, where the outer green
    // must remain.
    EXPECT_EQ(pixelFromTop(1, 1, 6), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(pixelFromTop(3, 2, 6), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(pixelFromTop(4, 2, 6), (Rgba {0, 255, 0, 255}));
    EXPECT_EQ(pixelFromTop(1, 3, 6), (Rgba {0, 255, 0, 255}));
    outer->release();

    // Framebuffer 0 is the window's own in GL.
    EXPECT_EQ(boundFramebuffer(), 0);
    EXPECT_EQ(FrameBuffer::getBoundFbo(), 0u);
    EXPECT_EQ(g_painter->getResolution(), windowResolution);
}

TEST_F(FrameBufferTest, PrepareMirrorsByFlip)
{
    // Source: left column red, right columns blue; top row green.
    const auto source = makeFramebuffer(4, 4);
    source->bind();
    fillRect(Rect(0, 0, 1, 4), Color::red);
    fillRect(Rect(1, 0, 3, 4), Color::blue);
    // Drawn last so that it covers the top of both columns, which makes the top-left corner green
    // rather than red.
    fillRect(Rect(0, 0, 4, 1), Color::green);
    source->release();

    const auto target = makeFramebuffer(4, 4);
    struct Case
    {
        uint8_t flip;
        Rgba topLeft, bottomLeft, bottomRight;
    };
    const Rgba red {255, 0, 0, 255}, green {0, 255, 0, 255}, blue {0, 0, 255, 255};
    // Flip 1 swaps left and right: the top stays green while the bottom corners trade red and
    // blue. Flip 2 swaps top and bottom: the top-left shows the source's bottom-left red and the
    // green row lands at the bottom. Flip 7 expects the same as 0, so the value is matched whole
    // and not as a set of bits.
    const Case cases[] = {
        {0, green, red, blue},
        {1, green, blue, red},
        {2, red, green, green},
        {7, green, red, blue},
    };
    for (const Case& c : cases) {
        source->prepare({}, {}, Color::white, c.flip); // invalid destination: the full size at the origin
        // Binding clears the target, so no case sees pixels left by the one before.
        target->bind();
        g_painter->setColor(Color::white);
        source->draw();
        EXPECT_EQ(pixelFromTop(0, 0, 4), c.topLeft) << int(c.flip);
        EXPECT_EQ(pixelFromTop(0, 3, 4), c.bottomLeft) << int(c.flip);
        EXPECT_EQ(pixelFromTop(3, 3, 4), c.bottomRight) << int(c.flip);
        target->release();
    }
}

// drawExcept draws what draw draws everywhere but in the area, where the target keeps its pixels; an image
// placed at another size or mirrored is drawn whole.
TEST_F(FrameBufferTest, DrawExceptLeavesOnlyTheAreaOut)
{
    // A source of distinct, partly transparent pixels.
    const auto source = makeFramebuffer(8, 6);
    // Colour and alpha change with position, so a shifted or mirrored result differs from the
    // right one. Alpha runs from 120 to 120 + 15 * 7 = 225, so no pixel is opaque and one drawn
    // twice would show.
    source->bind();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            fillRect(Rect(x, y, 1, 1), Color(uint8_t(30 * x), uint8_t(40 * y), 200, uint8_t(120 + 15 * x)));
    source->release();

    const Rgba background {10, 20, 30, 255};
    struct Case
    {
        const char* name;
        Rect dest;
        uint8_t flip;
        // Counted from the image's top left corner, not from the target's.
        Rect area;
        bool areaLeftOut;
    };
    const Case cases[] = {
        {"an inner area", Rect(2, 3, 8, 6), 0, Rect(2, 1, 3, 2), true},
        {"an area past the image", Rect(2, 3, 8, 6), 0, Rect(5, -2, 10, 4), true},
        {"an area along one edge", Rect(2, 3, 8, 6), 0, Rect(0, 0, 8, 2), true},
        {"the whole image", Rect(2, 3, 8, 6), 0, Rect(0, 0, 8, 6), true},
        {"no area", Rect(2, 3, 8, 6), 0, Rect(), false},
        {"a mirrored image", Rect(2, 3, 8, 6), 1, Rect(2, 1, 3, 2), false},
        {"a stretched image", Rect(2, 3, 16, 6), 0, Rect(2, 1, 3, 2), false},
    };
    // Wide enough for the stretched case, which starts at column 2 and ends at column 17, with
    // background left around it.
    constexpr int W = 20, H = 12;
    // Draws one case into a fresh target by either method and returns its pixels row by row. The
    // result of draw serves as the expectation for drawExcept, so blended values needn't be worked
    // out by hand.
    const auto drawn = [&](const Case& c, bool except) {
        const auto target = makeFramebuffer(W, H);
        target->bind();
        fillRect(Rect(0, 0, W, H), Color(background.r, background.g, background.b, background.a));
        g_painter->setColor(Color::white);
        source->prepare(c.dest, Rect(0, 0, 8, 6), Color::white, c.flip);
        if (except)
            source->drawExcept(c.area);
        else
            source->draw();
        std::vector<Rgba> pixels;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                pixels.push_back(pixelFromTop(x, y, H));
        target->release();
        return pixels;
    };
    for (const Case& c : cases) {
        const std::vector<Rgba> whole = drawn(c, false);
        const std::vector<Rgba> part = drawn(c, true);
        // Clips the area to the 8 x 6 image and moves it to where the image lies. In the second
        // case Rect(5, -2, 10, 4) is clipped to Rect(5, 0, 3, 2), which lands at (7, 3) in the
        // target.
        const Rect left = c.areaLeftOut ? c.area.intersection(Rect(0, 0, 8, 6)).translated(c.dest.topLeft()) : Rect();
        int differing = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const Rgba expected = left.contains(Point(x, y)) ? background : whole[size_t(y * W + x)];
                // Counts mismatches so that a broken case reports one failure instead of up to 20
                // * 12 = 240.
                differing += part[size_t(y * W + x)] == expected ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
        // Without this, two targets showing nothing but background would match and pass.
        EXPECT_NE(whole, std::vector<Rgba>(whole.size(), background)) << c.name << ": the image shows";
    }
}

// A smooth image blends neighbouring texels only where it is stretched; shown at its own size it keeps them.
TEST_F(FrameBufferTest, ASmoothImageBlendsTexelsOnlyWhereItIsStretched)
{
    const auto source = makeFramebuffer(2, 1);
    source->bind();
    fillRect(Rect(0, 0, 1, 1), Color::red);
    fillRect(Rect(1, 0, 1, 1), Color::blue);
    source->release();
    ASSERT_TRUE(source->isSmooth());

    const Rgba red {255, 0, 0, 255}, blue {0, 0, 255, 255};
    const auto target = makeFramebuffer(8, 2);
    target->bind();
    g_painter->setColor(Color::white);
    // At its own size first: the stretched draw after it must blend again.
    source->prepare(Rect(0, 1, 2, 1), {}, Color::white, 0);
    // An empty area leaves nothing out, so both texels are drawn, on row 1 and clear of the
    // stretched draws on row 0.
    source->drawExcept(Rect());
    EXPECT_EQ(pixelFromTop(0, 1, 2), red);
    EXPECT_EQ(pixelFromTop(1, 1, 2), blue);

    for (const bool except : {false, true}) {
        source->prepare(Rect(0, 0, 8, 1), {}, Color::white, 0);
        if (except)
            source->drawExcept(Rect(0, 0, 1, 1));
        else
            source->draw();
        // Two texels over eight pixels make each texel four wide. The centre of pixel 3 lies at
        // 3.5 / 4 = 0.875 texels, between the texel centres 0.5 and 1.5, so linear sampling gives
        // about 62% red and 38% blue. Nearest sampling would give pure red.
        const Rgba middle = pixelFromTop(3, 0, 2);
        EXPECT_TRUE(middle.r > 0 && middle.r < 255 && middle.b > 0 && middle.b < 255)
            << int(middle.r) << "," << int(middle.b) << (except ? " (drawExcept)" : " (draw)");
    }
    target->release();
}

// Shown at its own size, a smooth image is still sampled linearly where a custom program samples off the texel
// centres, or a transform moves it off the pixel grid.
TEST_F(FrameBufferTest, ASmoothImageAtItsOwnSizeBlendsTexelsWhereItIsSampledBetweenThem)
{
    // Four red texels, then four blue.
    const auto source = makeFramebuffer(8, 1);
    source->bind();
    fillRect(Rect(0, 0, 4, 1), Color::red);
    fillRect(Rect(4, 0, 4, 1), Color::blue);
    source->release();
    ASSERT_TRUE(source->isSmooth());

    g_shaders.init();
    // Texture coordinates run from 0 to 1 across 8 texels, so one texel is 0.125 and the added
    // 0.03125 is a quarter of it.
    g_shaders.createFragmentShaderFromCode("a quarter texel right", R"glsl(
varying mediump vec2 v_TexCoord;
uniform sampler2D u_Tex0;
void main()
{
    gl_FragColor = texture2D(u_Tex0, v_TexCoord + vec2(0.03125, 0.0));
}
)glsl");
    const PainterShaderProgramPtr program = g_shaders.getShader("a quarter texel right");
    ASSERT_TRUE(program);

    struct Case
    {
        const char* name;
        std::function<void()> set;
        // Unshifted, pixel 3 is the last red one and pixel 4 the first blue one, so a mix in
        // either can come only from sampling between texels.
        int pixel; // the one that shows a blend
    };
    const Case cases[] = {
        // At 3.75 texels: three quarters of texel 3, a quarter of texel 4.
        {"a program sampling off the centres", [&] { g_painter->setShaderProgram(program); }, 3},
        // Pixel 4 at 3.5 texels: half of each.
        {"moved half a pixel", [] { g_painter->setTransformMatrix(Matrix3 {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.5f, 0.f, 1.f}); }, 4},
    };
    const auto target = makeFramebuffer(8, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target->bind();
        g_painter->clear(Color::black);
        g_painter->setColor(Color::white);
        // Applied after the target is bound and just before the draw, so it acts on this draw
        // alone.
        c.set();
        source->prepare(Rect(0, 0, 8, 1), {}, Color::white, 0);
        source->draw();
        // Takes the program or the transform off again before the next case. The target is still
        // bound, so the read below sees its image.
        g_painter->resetState();
        const Rgba blended = pixelFromTop(c.pixel, 0, 1);
        target->release();
        // The program case should give about 191 red and 64 blue, the moved one about 128 of each.
        // The limits 40 and 215 leave room for rounding but rule out an unblended texel.
        EXPECT_TRUE(blended.r > 40 && blended.r < 215 && blended.b > 40 && blended.b < 215) << blended;
    }
    g_shaders.terminate();
}

TEST_F(FrameBufferTest, ExtractTextureCopiesTheContents)
{
    const auto source = makeFramebuffer(4, 2);
    source->bind();
    fillRect(Rect(0, 0, 4, 1), Color::red);
    fillRect(Rect(0, 1, 4, 1), Color::blue);
    source->release();

    const TexturePtr copy = source->extractTexture();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getSize(), Size(4, 2));
    EXPECT_TRUE(copy->isUpsideDown());
    copy->create();

    const auto target = makeFramebuffer(4, 2);
    target->bind();
    CoordsBuffer quad;
    // Source and destination have the same size, so one texel lands on one pixel and the rows can
    // be compared exactly.
    quad.addRect(Rect(0, 0, 4, 2), Rect(0, 0, 4, 2));
    g_painter->setColor(Color::white);
    g_painter->setTexture(copy);
    g_painter->drawCoords(quad);
    // Red above blue shows that the copy is drawn upright although its rows are stored bottom-up.
    EXPECT_EQ(pixelFromTop(2, 0, 2), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(pixelFromTop(2, 1, 2), (Rgba {0, 0, 255, 255}));
    target->release();
}

class FrameBufferScreenshot : public FrameBufferTest
{
protected:
    void SetUp() override
    {
        FrameBufferTest::SetUp();
        // The process id keeps test programs running at the same time out of each other's
        // directories.
        m_dir = std::filesystem::temp_directory_path() / ("gl_framebuffer_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        g_resources.init("framebuffer_test");
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.string()));
    }
    void TearDown() override
    {
        // Screenshot jobs may still be writing, so they are waited for before the resource manager
        // ends and the directory is deleted.
        g_asyncDispatcher.wait();
        g_resources.terminate();
        std::filesystem::remove_all(m_dir);
        FrameBufferTest::TearDown();
    }

    // 12 x 9: a textured 2 x 2 checker of red and green at (0, 0) scaled to 4 x 4, a filled yellow band at
    // the bottom, a semi-transparent blue pixel at the top right, the rest transparent.
    FrameBufferPtr drawScene()
    {
        auto image = std::make_shared<Image>(Size(2, 2));
        image->setPixel(0, 0, Color::red);
        image->setPixel(1, 0, Color::green);
        image->setPixel(0, 1, Color::green);
        image->setPixel(1, 1, Color::red);
        // Held in a member so that the texture outlives this function.
        m_checker = std::make_shared<Texture>(image);
        m_checker->create();

        auto framebuffer = makeFramebuffer(12, 9);
        framebuffer->bind();
        CoordsBuffer textured;
        textured.addRect(Rect(0, 0, 4, 4), Rect(0, 0, 2, 2));
        g_painter->setColor(Color::white);
        g_painter->setTexture(m_checker);
        g_painter->drawCoords(textured);
        fillRect(Rect(0, 7, 12, 2), Color::yellow);
        // Replace stores the blue pixel with its alpha of 64 as given, where normal blending would
        // mix it with what lies below. The mode is set back right after, so later drawing blends
        // again.
        g_painter->setCompositionMode(CompositionMode::Replace);
        fillRect(Rect(11, 0, 1, 1), Color(0, 0, 255, 64));
        g_painter->setCompositionMode(CompositionMode::Normal);
        framebuffer->release();
        return framebuffer;
    }

    // The scene as saved: every pixel opaque.
    static Rgba sceneAt(int x, int y)
    {
        // Red where x and y fall in the same half of the 4 x 4 checker: (0, 0) and (3, 3) are red,
        // (3, 0) is green.
        if (x < 4 && y < 4) return (x < 2) == (y < 2) ? Rgba {255, 0, 0, 255} : Rgba {0, 255, 0, 255};
        if (y >= 7) return {255, 255, 0, 255};
        // Drawn with alpha 64 but expected at full blue: saving raises alpha to 255 without
        // scaling the colour. By the same rule the untouched pixels come out as opaque black.
        if (x == 11 && y == 0) return {0, 0, 255, 255};
        return {0, 0, 0, 255};
    }

    TexturePtr m_checker;
    std::filesystem::path m_dir;
};

TEST_F(FrameBufferScreenshot, SavesTheTextureUprightAndOpaque)
{
    const FrameBufferPtr framebuffer = drawScene();
    LogCapture log;
    framebuffer->doScreenshot("shot.png", 0, 0);
    // doScreenshot returns before the file is complete; without the wait, the log check and the
    // load could run too early.
    g_asyncDispatcher.wait();
    EXPECT_TRUE(log.lines().empty());

    const ImagePtr image = Image::load("/shot.png");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->getSize(), Size(12, 9));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(imagePixel(*image, x, y), sceneAt(x, y)) << x << "," << y;
}

TEST_F(FrameBufferScreenshot, CropsAndRefusesEmptyNamesAndAreas)
{
    const FrameBufferPtr framebuffer = drawScene();
    LogCapture log;
    framebuffer->doScreenshot("", 0, 0);
    // A crop of 12 takes the whole width of 12, and the next call's 40 exceeds the height of 9.
    // Neither leaves an area to save, and both must end without a file or a log line.
    framebuffer->doScreenshot("none.png", 12, 0);
    framebuffer->doScreenshot("none.png", 3, 40);
    // Crop 3, 3: one column and one row dropped at the left and top, two at the right and bottom.
    framebuffer->doScreenshot("crop.png", 3, 3);
    // Also needed for the checks that files don't exist, which would otherwise pass merely because
    // a job hadn't run yet.
    g_asyncDispatcher.wait();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "none.png"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / ".png"));

    const ImagePtr image = Image::load("/crop.png");
    ASSERT_TRUE(image);
    // The crop is the total taken from each dimension, 12 - 3 = 9 and 9 - 3 = 6, with a third of
    // it at the left and top. Saved pixel (0, 0) is therefore scene pixel (1, 1).
    ASSERT_EQ(image->getSize(), Size(9, 6));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(imagePixel(*image, x, y), sceneAt(x + 1, y + 1)) << x << "," << y;

    // Crop 6, 0: the columns from 6 / 3 = 2 on, every row.
    framebuffer->doScreenshot("wide.png", 6, 0);
    g_asyncDispatcher.wait();
    const ImagePtr wide = Image::load("/wide.png");
    ASSERT_TRUE(wide);
    // 12 - 6 = 6 columns remain, scene columns 2 to 7, so the checker's right half is at the left
    // edge.
    ASSERT_EQ(wide->getSize(), Size(6, 9));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(imagePixel(*wide, x, y), sceneAt(x + 2, y)) << x << "," << y;
}

TEST_F(FrameBufferScreenshot, UnwritableFileIsLogged)
{
    const FrameBufferPtr framebuffer = drawScene();
    // A directory holding the file's name makes opening it for writing fail whatever the user's
    // permissions are.
    std::filesystem::create_directories(m_dir / "taken.png");
    LogCapture log(Fw::LogError);
    framebuffer->doScreenshot("taken.png");
    g_asyncDispatcher.wait();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the prefix is compared, since the rest of the message depends on the failure.
    EXPECT_TRUE(lines[0].starts_with("Can't do map screenshot: ")) << lines[0];
}
