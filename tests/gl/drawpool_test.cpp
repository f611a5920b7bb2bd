#include "glfixture.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "render/animatedtexture.h"
#include "render/coordsbuffer.h"

#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "render/graphics.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/particle.h"
#include "render/particlesystem.h"
#include "render/paintershaderprogram.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "render/textureatlas.h"
#include "runtime/clock.h"
#include "runtime/configmanager.h"
#include "runtime/stats.h"

using namespace gltest;

namespace {

struct Rgb
{
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << '(' << int(c.r) << ',' << int(c.g) << ',' << int(c.b) << ')';
}

const Rgb BLACK {0, 0, 0};
const Rgb RED {255, 0, 0};
const Rgb GREEN {0, 255, 0};
const Rgb BLUE {0, 0, 255};
const Rgb MARK {255, 0, 255}; // see DrawPoolGlTest::mark

TexturePtr solidTexture(int w, int h, const Color& color, bool atlas)
{
    auto image = std::make_shared<Image>(Size(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->setPixel(x, y, color);
    auto texture = std::make_shared<Texture>(image);
    if (atlas) texture->allowAtlasCache();
    return texture;
}

class DrawPoolGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_drawPool.init(0);
        g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
    }

    void TearDown() override
    {
        g_drawPool.terminate();
        g_mainDispatcher.poll();
    }

    // One frame of the render thread onto a black window.
    static void frame()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        g_painter->refreshState();
        g_drawPool.draw();
    }

    // Paints window pixels MARK: they stay only where a frame draws nothing.
    static void mark(const Rect& area)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.left(), WINDOW_HEIGHT - area.bottom() - 1, area.width(), area.height());
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        g_painter->refreshState();
    }

    static Rgb at(int x, int y)
    {
        const Rgba pixel = pixelFromTop(x, y, WINDOW_HEIGHT);
        return {pixel.r, pixel.g, pixel.b};
    }

    static void record(DrawPoolType type, const std::function<void()>& draw)
    {
        const Rect screen(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
        const bool backed = g_drawPool.get(type)->hasFrameBuffer();
        g_drawPool.preDraw(type, draw, nullptr, backed ? screen : Rect(), Rect(), Color::alpha);
    }
};

TEST_F(DrawPoolGlTest, ForegroundKeepsItsImageUntilTheContentChanges)
{
    record(DrawPoolType::FOREGROUND, [] {
        g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::red);
        g_drawPool.addFilledRect(Rect(20, 5, 4, 4), Color::green);
    });
    frame();
    EXPECT_EQ(at(0, 0), RED);
    EXPECT_EQ(at(9, 9), RED);
    EXPECT_EQ(at(10, 10), BLACK);
    EXPECT_EQ(at(21, 6), GREEN);

    // No publication: the framebuffer's image is shown again.
    frame();
    EXPECT_EQ(at(5, 5), RED);
    EXPECT_EQ(at(21, 6), GREEN);

    // Changed content is published at once; the same content again inside the refresh delay is not, unless a
    // repaint is asked for.
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::blue); });
    frame();
    EXPECT_EQ(at(5, 5), BLUE);
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::blue); });
    EXPECT_FALSE(fg->hasPendingFrame());
    fg->repaint();
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::blue); });
    EXPECT_TRUE(fg->hasPendingFrame());
    frame();
    EXPECT_EQ(at(5, 5), BLUE);
    EXPECT_EQ(at(21, 6), BLACK);

    // A size with a negative side leaves the framebuffer as it is.
    fg->setFramebuffer(Size(WINDOW_WIDTH, -1));
    EXPECT_EQ(fg->getFrameBuffer()->getSize(), Size(WINDOW_WIDTH, WINDOW_HEIGHT));
}

// An image whose pixels change in place (a file reloaded into the same texture) draws a list with the same
// content hash: the screen shows the new pixels once the foreground's refresh delay has run.
TEST_F(DrawPoolGlTest, PixelsChangedInPlaceReachTheScreenOnceTheDelayHasRun)
{
    const TexturePtr image = solidTexture(8, 8, Color::red, false);
    const auto scene = [&] { g_drawPool.addTexturedPos(image, 0, 0); };
    // The first frame uploads the texture, whose GL name then takes part in the hash.
    for (int i = 0; i < 2; ++i) {
        record(DrawPoolType::FOREGROUND, scene);
        frame();
    }
    ASSERT_EQ(at(3, 3), RED);

    auto blue = std::make_shared<Image>(Size(8, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            blue->setPixel(x, y, Color::blue);
    image->uploadPixels(blue, false, false);

    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    fg->getRefreshTimer().restart(fg->getRefreshDelay() - 1);
    record(DrawPoolType::FOREGROUND, scene);
    frame();
    EXPECT_EQ(at(3, 3), RED) << "inside the delay the framebuffer keeps its image";
    fg->getRefreshTimer().restart(fg->getRefreshDelay());
    record(DrawPoolType::FOREGROUND, scene);
    frame();
    EXPECT_EQ(at(3, 3), BLUE);
}

// The render thread draws (and shows) a republished list with the image its framebuffer holds only when
// some texture's pixels changed since that image was drawn.
TEST_F(DrawPoolGlTest, RepublishedListIsDrawnOnlyAfterPixelsChanged)
{
    const TexturePtr image = solidTexture(8, 8, Color::red, false);
    const auto scene = [&] { g_drawPool.addTexturedPos(image, 0, 0); };
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    for (int i = 0; i < 2; ++i) {
        record(DrawPoolType::FOREGROUND, scene);
        frame();
    }
    auto blue = std::make_shared<Image>(Size(8, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            blue->setPixel(x, y, Color::blue);

    struct Case
    {
        const char* name;
        bool upload;
        bool drawn;
        Rgb shown;
    };
    const Case cases[] = {
        {"nothing changed", false, false, RED},
        {"pixels uploaded in place", true, true, BLUE},
        {"nothing changed since that draw", false, false, BLUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.upload) image->uploadPixels(blue, false, false);
        fg->getRefreshTimer().restart(fg->getRefreshDelay());
        record(DrawPoolType::FOREGROUND, scene);
        ASSERT_TRUE(fg->hasPendingFrame()) << "republished once the delay has run";
        EXPECT_NE(g_drawPool.skipUnchangedFrames(), c.drawn);
        EXPECT_EQ(fg->hasPendingFrame(), c.drawn) << "a pending list is what makes the render thread draw and swap";
        frame();
        EXPECT_EQ(g_drawPool.getDrawCalls(), c.drawn ? 2u : 1u) << "the list's draw and the framebuffer's";
        EXPECT_EQ(at(3, 3), c.shown);
    }
}

// A framebuffer pool's content hash sees the size of what it draws, not only its top-left corner: a shape that
// keeps its corner and changes its size or place shows at the next frame, and two shapes of one colour from
// the same corner are both drawn.
TEST_F(DrawPoolGlTest, ShapesThatKeepTheirCornerButChangeShowAtOnce)
{
    const TexturePtr red = solidTexture(8, 8, Color::red, false);
    red->create(); // its GL name, part of the hash, is set before the first recording
    struct Case
    {
        const char* name;
        std::function<void()> before, after;
        Point probe;
        Rgb shown;
    };
    const Case cases[] = {
        {"a filled rectangle grows", [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::red); },
            [] { g_drawPool.addFilledRect(Rect(0, 0, 20, 20), Color::red); }, {15, 15}, RED},
        {"a texture joining the last draw grows",
            [&] {
                g_drawPool.addTexturedRect(Rect(40, 30, 8, 8), red, Rect(0, 0, 8, 8));
                g_drawPool.addTexturedRect(Rect(0, 0, 8, 8), red, Rect(0, 0, 8, 8));
            },
            [&] {
                g_drawPool.addTexturedRect(Rect(40, 30, 8, 8), red, Rect(0, 0, 8, 8));
                g_drawPool.addTexturedRect(Rect(0, 0, 16, 16), red, Rect(0, 0, 8, 8));
            },
            {12, 12}, RED},
        {"a frame moves", [] { g_drawPool.addBoundingRect(Rect(0, 0, 10, 10), Color::green, 1); },
            [] { g_drawPool.addBoundingRect(Rect(20, 20, 10, 10), Color::green, 1); }, {20, 25}, GREEN},
        {"a second rectangle from the same corner", [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red); },
            [] {
                g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red);
                g_drawPool.addFilledRect(Rect(0, 0, 12, 12), Color::red);
            },
            {8, 8}, RED},
        {"a temporary framebuffer is drawn back larger",
            [] {
                g_drawPool.getCurrentPool()->bindFrameBuffer(Size(8, 8));
                g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::blue);
                g_drawPool.getCurrentPool()->releaseFrameBuffer(Rect(0, 0, 10, 10));
            },
            [] {
                g_drawPool.getCurrentPool()->bindFrameBuffer(Size(8, 8));
                g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::blue);
                g_drawPool.getCurrentPool()->releaseFrameBuffer(Rect(0, 0, 20, 20));
            },
            {15, 15}, BLUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record(DrawPoolType::FOREGROUND, c.before);
        frame();
        ASSERT_EQ(at(c.probe.x, c.probe.y), BLACK);
        record(DrawPoolType::FOREGROUND, c.after);
        g_drawPool.skipUnchangedFrames();
        frame();
        EXPECT_EQ(at(c.probe.x, c.probe.y), c.shown);
    }
}

// A change redraws only the area it touches: that area is cleared and the objects that reach into it are drawn
// again, cut to it; every other pixel of the image is kept. Pixels changed in place anywhere redraw it all.
TEST_F(DrawPoolGlTest, AChangeRedrawsOnlyTheAreaItTouches)
{
    const Rgb WHITE {255, 255, 255};
    // Opaque red, translucent blue half over it and half over nothing, a green square, a one-pixel bar (a caret)
    // over the blue alone.
    // The action among the objects: 0 none, 1 one that may draw, 2 one that only sets state, 3 a temporary
    // framebuffer filled with inner and drawn back at (innerX, 42).
    const auto scene = [](bool bar, int greenX, int action = 0, Color inner = Color::blue, int innerX = 4) {
        return [=] {
            g_drawPool.addFilledRect(Rect(0, 0, 40, 40), Color::red);
            // Clipped to the whole window: its clip is cut to the redrawn area too.
            g_drawPool.getCurrentPool()->setClipRect(Rect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT), true);
            g_drawPool.addFilledRect(Rect(30, 10, 20, 30), Color(0, 0, 255, 128));
            if (action == 2) g_drawPool.getCurrentPool()->addStateAction([] {});
            g_drawPool.addFilledRect(Rect(greenX, 2, 4, 4), Color::green);
            if (action == 1) g_drawPool.getCurrentPool()->addAction([] {});
            if (action == 3) {
                g_drawPool.getCurrentPool()->bindFrameBuffer(Size(4, 4));
                g_drawPool.addFilledRect(Rect(0, 0, 4, 4), inner);
                g_drawPool.getCurrentPool()->releaseFrameBuffer(Rect(innerX, 42, 4, 4));
            }
            if (bar) g_drawPool.addFilledRect(Rect(44, 20, 1, 6), Color::white);
        };
    };
    const TexturePtr elsewhere = solidTexture(2, 2, Color::red, false);
    record(DrawPoolType::FOREGROUND, scene(true, 50));
    frame();
    ASSERT_EQ(at(44, 22), WHITE);
    const Rgb blueAlone = at(47, 22);
    const Rgb blueOverRed = at(35, 22);
    ASSERT_NE(blueAlone, BLACK);
    ASSERT_NE(blueAlone, blueOverRed);

    struct Case
    {
        const char* name;
        std::function<void()> draw;
        bool pixelsChanged;
        unsigned draws; // the framebuffer's own included
        std::vector<std::pair<Point, Rgb>> shown;
    };
    const std::vector<Case> cases = {
        {"the bar goes: the blue alone is drawn again over a cleared area", scene(false, 50), false, 2,
         {{{44, 22}, blueAlone}, {{35, 22}, blueOverRed}, {{51, 3}, GREEN}}},
        {"the bar comes back", scene(true, 50), false, 3, {{{44, 22}, WHITE}, {{45, 22}, blueAlone}}},
        {"the square moves: both places", scene(true, 56), false, 2,
         {{{51, 3}, BLACK}, {{57, 3}, GREEN}, {{44, 22}, WHITE}, {{35, 22}, blueOverRed}}},
        {"pixels changed in place: all of it", scene(false, 56), true, 4, {{{44, 22}, blueAlone}, {{57, 3}, GREEN}, {{5, 5}, RED}}},
        {"the same again: nothing is drawn but the image", scene(false, 56), false, 1, {{{44, 22}, blueAlone}, {{5, 5}, RED}}},
        {"an action among the objects may draw anywhere: all of it", scene(true, 56, 1), false, 5, {{{44, 22}, WHITE}, {{5, 5}, RED}}},
        {"also where it stays and only the bar goes", scene(false, 56, 1), false, 4, {{{44, 22}, blueAlone}, {{5, 5}, RED}}},
        {"one that only sets state instead: all of it, the last list had one that may draw", scene(true, 56, 2), false, 5,
         {{{44, 22}, WHITE}, {{5, 5}, RED}}},
        {"then only the bar goes: the blue alone is drawn again", scene(false, 56, 2), false, 2,
         {{{44, 22}, blueAlone}, {{35, 22}, blueOverRed}, {{5, 5}, RED}}},
        {"a temporary framebuffer drawn back comes", scene(false, 56, 3), false, 5, {{{5, 43}, BLUE}, {{5, 5}, RED}}},
        {"the same list with it again: nothing is drawn but the image", scene(false, 56, 3), false, 1, {{{5, 43}, BLUE}, {{5, 5}, RED}}},
        {"what it holds changes: it is drawn again where it is drawn back", scene(false, 56, 3, Color::green), false, 2,
         {{{5, 43}, GREEN}, {{5, 5}, RED}}},
        {"it is drawn back elsewhere: both places", scene(false, 56, 3, Color::green, 12), false, 2,
         {{{5, 43}, BLACK}, {{13, 43}, GREEN}, {{5, 5}, RED}}},
        {"the bar comes, away from it: it is left out", scene(true, 56, 3, Color::green, 12), false, 3,
         {{{44, 22}, WHITE}, {{13, 43}, GREEN}}},
        {"an action that may draw", scene(false, 56, 1), false, 4, {{{13, 43}, BLACK}}},
        {"the same list with it again: all of it, what it draws is not known", scene(false, 56, 1), false, 4, {{{5, 5}, RED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pixelsChanged) elsewhere->updateImage(std::make_shared<Image>(Size(2, 2)));
        g_drawPool.get(DrawPoolType::FOREGROUND)->repaint();
        record(DrawPoolType::FOREGROUND, c.draw);
        frame();
        EXPECT_EQ(g_drawPool.getDrawCalls(), c.draws);
        for (const auto& [point, color] : c.shown)
            EXPECT_EQ(at(point.x, point.y), color) << point.x << "," << point.y;
    }
}

// The window changes where an image shown pixel for pixel changed, and only there. Onto a kept screen (the back
// buffer still holds the last frame) only that area is drawn; every other pixel stays as it was.
TEST_F(DrawPoolGlTest, AKeptScreenIsDrawnOnlyWhereItChanged)
{
    const Rgb WHITE {255, 255, 255};
    const Rect window(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    const Rect bar(44, 20, 1, 6);
    // A red square and a one-pixel bar (a caret) beside it.
    const auto scene = [&](bool withBar) {
        return [=] {
            g_drawPool.addFilledRect(Rect(0, 0, 40, 40), Color::red);
            if (withBar) g_drawPool.addFilledRect(bar, Color::white);
        };
    };
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    const auto change = [&](bool withBar) {
        fg->repaint();
        record(DrawPoolType::FOREGROUND, scene(withBar));
    };

    change(true);
    frame();
    EXPECT_EQ(g_drawPool.getChangedArea(), window) << "the first frame changes all of it";
    ASSERT_EQ(at(44, 22), WHITE);

    // The bar goes: the window changes around it alone, and the kept screen is drawn there alone.
    mark(Rect(44, 24, 1, 1));
    mark(Rect(60, 40, 2, 2));
    change(false);
    g_drawPool.draw(true);
    const Rect changed = g_drawPool.getChangedArea();
    EXPECT_TRUE(changed.contains(bar)) << changed.left() << "," << changed.top() << " " << changed.width() << "x" << changed.height();
    EXPECT_TRUE(Rect(42, 18, 5, 10).contains(changed)) << "a pixel or two around it for rounding";
    EXPECT_EQ(at(44, 22), BLACK);
    EXPECT_EQ(at(44, 24), BLACK) << "a mark inside the changed area is drawn over";
    EXPECT_EQ(at(60, 40), MARK) << "outside it nothing is drawn";
    EXPECT_EQ(at(5, 5), RED);

    // It comes back.
    change(true);
    g_drawPool.draw(true);
    EXPECT_EQ(g_drawPool.getChangedArea(), changed);
    EXPECT_EQ(at(44, 22), WHITE);
    EXPECT_EQ(at(60, 40), MARK);

    // The same list again: nothing changes, nothing is drawn.
    change(true);
    mark(Rect(44, 21, 1, 1));
    g_drawPool.draw(true);
    EXPECT_FALSE(g_drawPool.getChangedArea().isValid());
    EXPECT_EQ(at(44, 21), MARK);

    // A screen that is not kept is drawn whole, though the window changes in the same small area.
    change(false);
    g_drawPool.draw(false);
    EXPECT_EQ(g_drawPool.getChangedArea(), changed);
    EXPECT_EQ(at(60, 40), BLACK);
    EXPECT_EQ(at(44, 22), BLACK);

    // What moves, or a list drawn straight onto the window that may draw anywhere, may change it anywhere: all of
    // it is drawn.
    const TexturePtr elsewhere = solidTexture(2, 2, Color::red, false);
    struct Case
    {
        const char* name;
        std::function<void()> before;
    };
    const Case cases[] = {
        {"the image is shown elsewhere",
         [&] {
             fg->repaint();
             g_drawPool.preDraw(DrawPoolType::FOREGROUND, scene(true), nullptr, Rect(1, 0, WINDOW_WIDTH, WINDOW_HEIGHT), Rect(), Color::alpha);
         }},
        {"a list drawn straight onto the window is turned", [&] {
             change(true);
             record(DrawPoolType::LIGHT, [] {
                 g_drawPool.getCurrentPool()->rotate(0.1f);
                 g_drawPool.addFilledRect(Rect(50, 2, 2, 2), Color::green);
             });
         }},
        {"pixels changed in place: its whole image", [&] {
             elsewhere->updateImage(std::make_shared<Image>(Size(2, 2)));
             change(true);
         }},
        {"the foreground is hidden", [&] { fg->hide(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change(false);
        g_drawPool.get(DrawPoolType::LIGHT)->hide();
        frame();
        mark(Rect(60, 40, 2, 2));
        c.before();
        g_drawPool.draw(true);
        EXPECT_EQ(g_drawPool.getChangedArea(), window);
        EXPECT_EQ(at(60, 40), BLACK);
    }

    // A list drawn straight onto the window changes it where it draws and where it drew.
    change(false);
    g_drawPool.get(DrawPoolType::LIGHT)->hide();
    frame();
    const auto light = [](const Rect& rect) { record(DrawPoolType::LIGHT, [rect] { g_drawPool.addFilledRect(rect, Color::green); }); };
    mark(Rect(60, 40, 2, 2));
    light(Rect(50, 2, 2, 2));
    g_drawPool.draw(true);
    EXPECT_TRUE(Rect(48, 0, 5, 5).contains(g_drawPool.getChangedArea()));
    EXPECT_EQ(at(50, 2), GREEN);
    EXPECT_EQ(at(60, 40), MARK);
    mark(Rect(51, 4, 1, 1));
    light(Rect(53, 2, 2, 2));
    g_drawPool.draw(true);
    EXPECT_EQ(at(50, 2), BLACK) << "where it drew";
    EXPECT_EQ(at(51, 4), BLACK) << "a mark between both places";
    EXPECT_EQ(at(54, 3), GREEN);
    EXPECT_EQ(at(60, 40), MARK);
    record(DrawPoolType::LIGHT, [] {});
    g_drawPool.draw(true);
    EXPECT_EQ(at(54, 3), BLACK) << "it draws nothing now";
    EXPECT_EQ(at(60, 40), MARK);
    g_drawPool.get(DrawPoolType::LIGHT)->hide();

    // A new viewport, nothing else: all of it.
    g_graphics.resize({WINDOW_WIDTH - 1, WINDOW_HEIGHT});
    g_drawPool.draw(true);
    EXPECT_EQ(g_drawPool.getChangedArea(), Rect(0, 0, WINDOW_WIDTH - 1, WINDOW_HEIGHT));
    g_graphics.resize({WINDOW_WIDTH, WINDOW_HEIGHT});
    g_drawPool.draw(true);

    // An image shown pixel for pixel elsewhere changes the window where its changed pixels are shown.
    const Rect source(0, 0, WINDOW_WIDTH - 8, WINDOW_HEIGHT - 4);
    for (const bool withBar : {true, false}) {
        fg->repaint();
        g_drawPool.preDraw(DrawPoolType::FOREGROUND, scene(withBar), nullptr, source.translated(8, 4), source, Color::alpha);
        g_drawPool.draw(true);
    }
    EXPECT_TRUE(g_drawPool.getChangedArea().contains(bar.translated(8, 4)));
    EXPECT_TRUE(Rect(50, 22, 5, 10).contains(g_drawPool.getChangedArea()));
}

TEST_F(DrawPoolGlTest, PoolsWithoutFramebufferRedrawTheirLastList)
{
    record(DrawPoolType::LIGHT, [] { g_drawPool.addFilledRect(Rect(30, 30, 5, 5), Color::green); });
    frame();
    EXPECT_EQ(at(32, 32), GREEN);
    frame();
    EXPECT_EQ(at(32, 32), GREEN);

    // A disabled pool is not drawn; enabled again, it draws its last list.
    DrawPool* light = g_drawPool.get(DrawPoolType::LIGHT);
    light->setEnable(false);
    frame();
    EXPECT_EQ(at(32, 32), BLACK);
    light->setEnable(true);
    frame();
    EXPECT_EQ(at(32, 32), GREEN);
}

// One solid batch each: rectangles alone, and rectangles mixed with triangles (a batch whose six-vertex groups are
// not all two triangles sharing an edge).
TEST_F(DrawPoolGlTest, BatchesOfRectanglesAndOfTrianglesKeepTheirShapes)
{
    struct Case
    {
        const char* name;
        std::function<void()> draw;
        std::vector<std::pair<Point, Rgb>> expected;
    };
    const std::vector<Case> cases {
        {"rectangles and a frame",
            [] {
                g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red);
                g_drawPool.addBoundingRect(Rect(10, 0, 10, 10), Color::red, 2);
                g_drawPool.addFilledRect(Rect(30, 30, 3, 2), Color::red);
            },
            {{{0, 0}, RED}, {{3, 3}, RED}, {{4, 4}, BLACK}, {{10, 0}, RED}, {{19, 9}, RED}, {{11, 8}, RED}, {{14, 4}, BLACK},
                {{32, 31}, RED}, {{33, 31}, BLACK}, {{32, 32}, BLACK}}},
        {"a rectangle then two triangles",
            [] {
                g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red);
                g_drawPool.addFilledTriangle(Point(10, 0), Point(30, 0), Point(10, 20), Color::red);
                g_drawPool.addFilledTriangle(Point(40, 0), Point(50, 10), Point(40, 20), Color::red);
            },
            {{{2, 2}, RED}, {{12, 2}, RED}, {{27, 17}, BLACK}, {{41, 10}, RED}, {{49, 2}, BLACK}, {{49, 18}, BLACK}}},
        {"two triangles alone",
            [] {
                g_drawPool.addFilledTriangle(Point(10, 0), Point(30, 0), Point(10, 20), Color::red);
                g_drawPool.addFilledTriangle(Point(40, 0), Point(50, 10), Point(40, 20), Color::red);
            },
            {{{12, 2}, RED}, {{27, 17}, BLACK}, {{41, 10}, RED}, {{49, 2}, BLACK}, {{49, 18}, BLACK}}},
    };
    for (const Case& c : cases) {
        record(DrawPoolType::LIGHT, c.draw);
        frame();
        EXPECT_EQ(g_drawPool.getDrawCalls(), 1u + 1u) << c.name << ": one batch, plus the foreground's image";
        for (const auto& [point, colour] : c.expected)
            EXPECT_EQ(at(point.x, point.y), colour) << c.name << " at " << point.x << "," << point.y;
    }
}

TEST_F(DrawPoolGlTest, AtlasTurnsManyTexturesIntoOneDrawCall)
{
    // "mapAtlasSize" 0, the default, stands for the largest texture of the context, limited by "maxAtlasSize".
    ASSERT_EQ(g_configs.getMapAtlasSize(), 0);
    ASSERT_TRUE(g_drawPool.get(DrawPoolType::MAP)->getAtlas());
    EXPECT_EQ(g_drawPool.get(DrawPoolType::MAP)->getAtlas()->getSize(),
        std::min(g_graphics.getMaxTextureSize(), int(g_configs.getMaxAtlasSize())));

    const TexturePtr red = solidTexture(8, 8, Color::red, true);
    const TexturePtr blue = solidTexture(8, 8, Color::blue, true);
    const auto scene = [&] {
        for (int i = 0; i < 6; ++i)
            g_drawPool.addTexturedPos(i % 2 ? blue : red, i * 8, 0);
    };

    // First frame: drawn with the textures themselves, one batch each (the rectangles do not overlap), and
    // placed in the atlas while drawing.
    record(DrawPoolType::FOREGROUND, scene);
    frame();
    EXPECT_EQ(g_drawPool.getDrawCalls(), 2u + 1u) << "two textures, plus the foreground's image";
    EXPECT_EQ(at(3, 3), RED);
    EXPECT_EQ(at(11, 3), BLUE);
    ASSERT_NE(red->getAtlasRegion(Fw::ForegroundAtlas), nullptr);
    EXPECT_TRUE(red->getAtlasRegion(Fw::ForegroundAtlas)->isReady());

    // Later frames go through the atlas: one batch.
    record(DrawPoolType::FOREGROUND, scene);
    frame();
    EXPECT_EQ(g_drawPool.getDrawCalls(), 1u + 1u);
    EXPECT_EQ(g_stats.getDrawCalls(), g_drawPool.getDrawCalls());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(at(i * 8 + 1, 1), i % 2 ? BLUE : RED) << i;
        EXPECT_EQ(at(i * 8 + 6, 6), i % 2 ? BLUE : RED) << i;
    }
    EXPECT_EQ(at(3, 9), BLACK);

    // A texture too small for the atlas is drawn by its own name: the state does not hold it.
    const TexturePtr tiny = solidTexture(4, 4, Color::green, true);
    tiny->create();
    record(DrawPoolType::FOREGROUND, [&] { g_drawPool.addTexturedPos(tiny, 0, 20); });
    frame();
    EXPECT_EQ(at(1, 21), GREEN);
    const DrawPool::DrawObject* drawn = nullptr;
    for (const auto& object : g_drawPool.get(DrawPoolType::FOREGROUND)->getDrawingObjects())
        if (object.coords) drawn = &object;
    ASSERT_NE(drawn, nullptr);
    EXPECT_FALSE(drawn->state.texture);
    EXPECT_EQ(drawn->state.textureId, tiny->getId());
}

// An animation that moves on asks the foreground to be recorded again, even when its list is unchanged.
// A two-frame animated texture (red, blue) drawn in a framebuffer pool that is asked to redraw (the foreground), in
// one that is only recorded again (the map) and in a list drawn straight onto the window, each frame shown on a kept
// screen as the render loop shows it: the frame it shows reaches the screen, also when it changed between a
// recording and its drawing and back before the next recording.
TEST_F(DrawPoolGlTest, AnimatedTextureFramesReachTheScreen)
{
    const auto solid = [](const Color& color) {
        auto image = std::make_shared<Image>(Size(4, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                image->setPixel(x, y, color);
        return image;
    };
    g_drawPool.get(DrawPoolType::MAP)->setFramebuffer(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
    frame();
    const auto show = [] {
        g_drawPool.skipUnchangedFrames();
        g_drawPool.draw(true);
    };
    int x = 2;
    for (const DrawPoolType type : {DrawPoolType::MAP, DrawPoolType::LIGHT, DrawPoolType::FOREGROUND}) {
        SCOPED_TRACE("pool " + std::to_string(int(type)));
        DrawPool* pool = g_drawPool.get(type);
        // Delays of 0: each update after the first moves on one frame.
        const auto animated = std::make_shared<AnimatedTexture>(Size(4, 4), std::vector<ImagePtr> {solid(Color::red), solid(Color::blue)},
            std::vector<uint16_t> {0, 0}, 0);
        animated->create();
        const Rect place(x, 10, 4, 4);
        x += 20;
        const auto draw = [&] {
            record(type, [&] {
                g_drawPool.addFilledRect(Rect(place.left(), 30, 4, 4), Color::green);
                g_drawPool.addTexturedRect(place, animated, Rect(0, 0, 4, 4), Color::white);
            });
        };
        // The colour the next frame shows where it is drawn.
        const auto shown = [&] {
            show();
            return at(place.left() + 1, place.top() + 1);
        };
        draw();
        EXPECT_EQ(shown(), BLACK) << "no frame before the first update";

        const bool foreground = type == DrawPoolType::FOREGROUND;
        if (!foreground) record(DrawPoolType::FOREGROUND, [] {});
        EXPECT_FALSE(g_drawPool.get(DrawPoolType::FOREGROUND)->isRepaintRequested());
        EXPECT_TRUE(pool->isStill(g_clock.millis()));
        animated->update();
        EXPECT_TRUE(g_drawPool.get(DrawPoolType::FOREGROUND)->isRepaintRequested()) << "every frame change asks the foreground to redraw";
        EXPECT_FALSE(pool->isStill(g_clock.millis())) << "a recording that drew it is made again";
        draw();
        EXPECT_EQ(shown(), RED);
        animated->update();
        draw();
        EXPECT_EQ(shown(), BLUE);

        // Published again while blue, unchanged (the foreground once its refresh delay has run, the others asked to),
        // drawn after it turned red; blue again before the next recording; then nothing changes.
        if (foreground)
            pool->getRefreshTimer().restart(1000);
        else
            pool->repaint();
        draw();
        animated->update();
        EXPECT_EQ(shown(), RED);
        animated->update();
        draw();
        EXPECT_EQ(shown(), BLUE);
        draw();
        EXPECT_EQ(shown(), BLUE);

        // Back to the first frame, as when a widget is given its image again.
        if (!foreground) record(DrawPoolType::FOREGROUND, [] {});
        animated->restart();
        EXPECT_TRUE(g_drawPool.get(DrawPoolType::FOREGROUND)->isRepaintRequested());
        draw();
        EXPECT_EQ(shown(), RED);

        // A list drawn straight onto the window shows the next frame without a new recording.
        if (!pool->hasFrameBuffer()) {
            animated->update();
            EXPECT_EQ(shown(), BLUE);
        }
        EXPECT_EQ(at(place.left() - 1, place.top() + 1), BLACK);
        EXPECT_EQ(at(place.left() + 1, 31), GREEN);
        if (!foreground) pool->hide();
    }
}

TEST_F(DrawPoolGlTest, ParticleStepsRepaintTheForeground)
{
    const auto system = std::make_shared<ParticleSystem>();
    system->addParticle(std::make_shared<Particle>(Point(0, 0), Size(4, 4), Size(4, 4), PointF(), PointF(), 1.f, -1.f,
        std::vector<Color> {Color::red}, std::vector<float> {0.f}, CompositionMode::Normal, nullptr, nullptr));
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red); });
    ASSERT_FALSE(fg->isRepaintRequested());
    const double start = system->getLastUpdateTime();
    system->update(start + 0.01); // less than a step: nothing moved
    EXPECT_FALSE(fg->isRepaintRequested());
    system->update(start + 0.02);
    EXPECT_TRUE(fg->isRepaintRequested());
}

TEST_F(DrawPoolGlTest, TemporaryFramebufferIsDrawnBackTintedAndFlipped)
{
    record(DrawPoolType::LIGHT, [] {
        DrawPool* pool = g_drawPool.getCurrentPool();
        pool->bindFrameBuffer(Size(16, 16), Color::white);
        g_drawPool.addFilledRect(Rect(0, 0, 16, 8), Color::red);
        g_drawPool.addFilledRect(Rect(0, 8, 16, 8), Color::green);
        pool->releaseFrameBuffer(Rect(10, 10, 16, 16), 2);
    });
    frame();
    EXPECT_EQ(at(12, 12), GREEN) << "upside down";
    EXPECT_EQ(at(12, 22), RED);
    EXPECT_EQ(at(5, 5), BLACK);
}

TEST_F(DrawPoolGlTest, MapPoolShowsItsImageWhereThePreDrawPutsIt)
{
    DrawPool* map = g_drawPool.get(DrawPoolType::MAP);
    ASSERT_TRUE(map->getFrameBuffer());
    map->getFrameBuffer()->resize(Size(8, 8));
    int beforeDraws = 0;
    map->onBeforeDraw([&] { ++beforeDraws; });

    g_drawPool.preDraw(
        DrawPoolType::MAP, [] { g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red); }, nullptr, Rect(40, 20, 16, 16), Rect(0, 0, 8, 8),
        Color::black);
    frame();
    EXPECT_EQ(at(40, 20), RED);
    EXPECT_EQ(at(55, 35), RED);
    EXPECT_EQ(at(39, 20), BLACK);
    frame();
    EXPECT_EQ(at(47, 27), RED);
    EXPECT_EQ(beforeDraws, 2);

    // The same picture into a rectangle that keeps its corner and grows, then out of a smaller source: each is
    // drawn anew at once.
    g_drawPool.preDraw(
        DrawPoolType::MAP, [] { g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red); }, nullptr, Rect(40, 20, 20, 20), Rect(0, 0, 8, 8),
        Color::black);
    frame();
    EXPECT_EQ(at(58, 38), RED);
    const auto redAndGreenHalves = [] {
        g_drawPool.addFilledRect(Rect(0, 0, 4, 8), Color::red);
        g_drawPool.addFilledRect(Rect(4, 0, 4, 8), Color::green);
    };
    g_drawPool.preDraw(DrawPoolType::MAP, redAndGreenHalves, nullptr, Rect(40, 20, 20, 20), Rect(0, 0, 8, 8), Color::black);
    frame();
    ASSERT_EQ(at(55, 30), GREEN);
    g_drawPool.preDraw(DrawPoolType::MAP, redAndGreenHalves, nullptr, Rect(40, 20, 20, 20), Rect(0, 0, 4, 8), Color::black);
    frame();
    EXPECT_EQ(at(55, 30), RED) << "only the red half is the source now";

    // Hidden (no map shows): neither its image nor the light's last list reaches the screen until each records again.
    record(DrawPoolType::LIGHT, [] { g_drawPool.addFilledRect(Rect(0, 0, 5, 5), Color::green); });
    frame();
    ASSERT_EQ(at(2, 2), GREEN);
    g_drawPool.hideMapPools();
    frame();
    EXPECT_EQ(at(55, 30), BLACK);
    EXPECT_EQ(at(2, 2), BLACK);
    g_drawPool.preDraw(DrawPoolType::MAP, redAndGreenHalves, nullptr, Rect(40, 20, 20, 20), Rect(0, 0, 4, 8), Color::black);
    frame();
    EXPECT_EQ(at(55, 30), RED);
    EXPECT_EQ(at(2, 2), BLACK);
}

// Walking: the map's image, stretched onto the window with hooks around its drawing, and the names over it change
// every frame. A kept screen is drawn again over the image's destination and where the names draw and drew, not
// elsewhere; what the image covers needs no clearing, what a name left outside it is cleared.
TEST_F(DrawPoolGlTest, AKeptScreenUnderAStretchedMapIsDrawnWhereTheMapAndTheNamesAre)
{
    DrawPool* map = g_drawPool.get(DrawPoolType::MAP);
    map->getFrameBuffer()->resize(Size(8, 8));
    int hooked = 0;
    map->onBeforeDraw([&hooked] { ++hooked; });
    const Rect dest(40, 20, 16, 16);
    const auto step = [&](const Color& ground, const Rect& name) {
        map->repaint();
        g_drawPool.preDraw(
            DrawPoolType::MAP, [ground] { g_drawPool.addFilledRect(Rect(0, 0, 8, 8), ground); }, nullptr, dest, Rect(0, 0, 8, 8), Color::black);
        record(DrawPoolType::CREATURE_INFORMATION, [name] { g_drawPool.addFilledRect(name, Color::green); });
    };
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::white); });
    step(Color::red, Rect(36, 18, 8, 3));
    frame();
    ASSERT_EQ(at(47, 27), RED);
    ASSERT_EQ(at(37, 19), GREEN) << "the name sticks out of the map";
    ASSERT_EQ(at(5, 5), Rgb({255, 255, 255}));

    for (const Rect& area : {Rect(5, 5, 2, 2), Rect(60, 40, 2, 2), Rect(38, 40, 2, 2), Rect(41, 21, 1, 1)}) mark(area);
    hooked = 0;
    step(Color::blue, Rect(48, 30, 8, 3));
    g_drawPool.draw(true);
    EXPECT_EQ(hooked, 1) << "the hooks run around the image's drawing";
    const Rect changed = g_drawPool.getChangedArea();
    EXPECT_TRUE(changed.contains(dest) && changed.contains(Rect(36, 18, 8, 3)));
    EXPECT_TRUE(Rect(34, 16, 24, 22).contains(changed)) << changed.left() << "," << changed.top() << " " << changed.width() << "x" << changed.height();
    EXPECT_EQ(at(47, 27), BLUE);
    EXPECT_EQ(at(41, 21), BLUE) << "a mark under the image is drawn over";
    EXPECT_EQ(at(37, 19), BLACK) << "where the name drew outside the map";
    EXPECT_EQ(at(50, 31), GREEN);
    for (const Point& p : {Point(5, 5), Point(60, 40), Point(38, 40)})
        EXPECT_EQ(at(p.x, p.y), MARK) << p.x << "," << p.y << ": outside nothing is drawn";
}

// A change in a corner of where a translucent temporary framebuffer is drawn back: it is drawn back only there,
// so the rest of it is not laid over itself.
TEST_F(DrawPoolGlTest, ATemporaryFramebufferIsDrawnBackOnlyWhereTheImageChanges)
{
    const auto scene = [](bool dot) {
        return [dot] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            pool->bindFrameBuffer(Size(8, 8));
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color(0, 0, 255, 128));
            pool->releaseFrameBuffer(Rect(10, 10, 8, 8));
            if (dot) g_drawPool.addFilledRect(Rect(17, 17, 1, 1), Color::white);
        };
    };
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    record(DrawPoolType::FOREGROUND, scene(true));
    frame();
    const Rgb once = at(11, 11);
    ASSERT_NE(once, BLACK);
    ASSERT_EQ(at(17, 17), Rgb({255, 255, 255}));

    fg->repaint();
    record(DrawPoolType::FOREGROUND, scene(false));
    frame();
    EXPECT_EQ(g_drawPool.getDrawCalls(), 2u) << "what it holds, and the image";
    EXPECT_EQ(at(17, 17), once);
    EXPECT_EQ(at(11, 11), once);
}

// The program a temporary framebuffer is drawn back with is part of what the pool shows: a recording that differs
// only in it is shown at once, inside the shader's refresh delay.
TEST_F(DrawPoolGlTest, ATemporaryFramebufferDrawnBackWithAnotherProgramIsShownAtOnce)
{
    g_shaders.init();
    for (const auto& [name, colour] : {std::pair {"all green", "0.0, 1.0, 0.0"}, std::pair {"all blue", "0.0, 0.0, 1.0"}})
        g_shaders.createFragmentShaderFromCode(name, std::string("void main()\n{\n    gl_FragColor = vec4(") + colour + ", 1.0);\n}\n");
    const PainterShaderProgramPtr green = g_shaders.getShader("all green");
    const PainterShaderProgramPtr blue = g_shaders.getShader("all blue");
    ASSERT_TRUE(green && green->isLinked() && blue && blue->isLinked());

    const auto scene = [](PainterShaderProgram* program) {
        return [program] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            if (program) pool->setShaderProgram(program);
            pool->bindFrameBuffer(Size(8, 8));
            g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
            pool->releaseFrameBuffer(Rect(10, 10, 8, 8));
        };
    };
    const struct
    {
        const char* name;
        PainterShaderProgram* program;
        Rgb expected;
    } steps[] = {
        {"the painter's own program", nullptr, RED},
        {"a custom program", green.get(), GREEN},
        {"another custom program", blue.get(), BLUE},
        {"the painter's own program again", nullptr, RED},
    };
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        fg->getRefreshTimer().restart();
        record(DrawPoolType::FOREGROUND, scene(step.program));
        EXPECT_TRUE(fg->hasPendingFrame());
        frame();
        EXPECT_EQ(at(13, 13), step.expected);
        EXPECT_EQ(at(5, 5), BLACK);
    }
    g_shaders.terminate();
}

// Each list drawn onto the window starts from the default state, whatever the list before it left in the painter:
// an action that draws with the painter's state (a graph's line) draws the same after any list.
TEST_F(DrawPoolGlTest, EachListDrawnOntoTheWindowStartsFromTheDefaultState)
{
    g_shaders.init();
    g_shaders.createFragmentShaderFromCode("all green", "void main()\n{\n    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);\n}\n");
    const PainterShaderProgramPtr green = g_shaders.getShader("all green");
    ASSERT_TRUE(green && green->isLinked());

    const struct
    {
        const char* name;
        std::function<void(DrawPool*)> leave;
    } cases[] = {
        {"translucent", [](DrawPool* pool) { pool->setOpacity(0.5f); }},
        {"multiplied", [](DrawPool* pool) { pool->setCompositionMode(CompositionMode::Multiply); }},
        {"clipped", [](DrawPool* pool) { pool->setClipRect(Rect(0, 0, 8, 8)); }},
        {"shaded", [&green](DrawPool* pool) { pool->setShaderProgram(green); }},
        {"moved", [](DrawPool* pool) { pool->translate(24.f, 0.f); }},
    };
    const Rect square(30, 20, 8, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The names' list ends in the state; the light's list, drawn next, is an action drawing with the painter.
        record(DrawPoolType::CREATURE_INFORMATION, [&c] {
            c.leave(g_drawPool.getCurrentPool());
            g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::blue);
        });
        record(DrawPoolType::LIGHT, [square] {
            g_drawPool.getCurrentPool()->addAction([square] {
                CoordsBuffer quad;
                quad.addRect(square);
                g_painter->setColor(Color::red);
                g_painter->drawCoords(quad);
            });
        });
        // A new list that may draw anywhere: the whole window; then the same lists again, pool by pool.
        for (const char* drawing : {"new lists", "the same lists"}) {
            frame();
            EXPECT_EQ(at(33, 23), RED) << drawing;
            EXPECT_EQ(at(37, 27), RED) << drawing;
            EXPECT_EQ(at(45, 23), BLACK) << drawing;
        }
    }
    g_shaders.terminate();
}

// The map's hooks set a program around the drawing of its image; removed, with the image unchanged, the kept screen
// is drawn again where the image is shown, without what they set.
TEST_F(DrawPoolGlTest, AMapImageDrawnWithHooksIsDrawnAgainWhenTheyAreRemoved)
{
    g_shaders.init();
    g_shaders.createFragmentShaderFromCode("all green", R"glsl(
void main()
{
    gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0);
}
)glsl");
    const PainterShaderProgramPtr green = g_shaders.getShader("all green");
    ASSERT_TRUE(green && green->isLinked());
    DrawPool* map = g_drawPool.get(DrawPoolType::MAP);
    map->getFrameBuffer()->resize(Size(8, 8));
    map->onBeforeDraw([program = green.get()] { g_painter->setShaderProgram(program); });
    map->onAfterDraw([] { g_painter->setShaderProgram(nullptr); });
    const Rect dest(40, 20, 16, 16);
    g_drawPool.preDraw(DrawPoolType::MAP, [] { g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red); }, nullptr, dest, Rect(0, 0, 8, 8),
        Color::black);
    frame();
    ASSERT_EQ(at(47, 27), GREEN) << "drawn by the hooks' program";

    map->onBeforeDraw(nullptr);
    map->onAfterDraw(nullptr);
    g_drawPool.draw(true);
    EXPECT_EQ(at(47, 27), RED);
    EXPECT_EQ(at(40, 20), RED);
    g_shaders.terminate();
}

// A temporary framebuffer drawn back under a transform (an item inside a moved or turned widget), and a small
// square over it whose colour changes: the partial redraw clears around the square and draws the framebuffer there
// again, wherever the transform puts it.
TEST_F(DrawPoolGlTest, ATemporaryFramebufferDrawnBackUnderATransformIsDrawnAgainAroundAChangingNeighbour)
{
    struct Case
    {
        const char* name;
        std::function<void(DrawPool*)> transform;
    };
    const Case cases[] = {
        {"moved", [](DrawPool* pool) { pool->translate(10.f, 0.f); }},
        {"turned half a turn about its middle", [](DrawPool* pool) { pool->rotate(28.f, 26.f, 3.14159265f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene = [&c](const Color& square) {
            return [&c, square] {
                DrawPool* pool = g_drawPool.getCurrentPool();
                pool->pushTransformMatrix();
                c.transform(pool);
                pool->bindFrameBuffer(Size(16, 16));
                g_drawPool.addFilledRect(Rect(0, 0, 16, 16), Color::red);
                pool->releaseFrameBuffer(Rect(20, 18, 16, 16));
                pool->popTransformMatrix();
                g_drawPool.addFilledRect(Rect(34, 24, 4, 4), square);
            };
        };
        DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
        record(DrawPoolType::FOREGROUND, scene(Color::blue));
        frame();
        ASSERT_EQ(at(35, 25), BLUE);
        ASSERT_EQ(at(33, 23), RED) << "the framebuffer shows around the square";
        for (const Color& square : {Color::green, Color::blue, Color::green}) {
            fg->repaint();
            record(DrawPoolType::FOREGROUND, scene(square));
            g_drawPool.draw(true);
        }
        EXPECT_EQ(at(35, 25), GREEN);
        for (const Point& p : {Point(33, 23), Point(35, 23), Point(33, 28)})
            EXPECT_EQ(at(p.x, p.y), RED) << p.x << "," << p.y << ", beside the square";
    }
}

// A stretched image changed in a corner: onto a kept screen, the window is drawn again where the image is shown,
// the corner as stretched included.
TEST_F(DrawPoolGlTest, AStretchedImageChangedInACornerIsDrawnWhereTheCornerIsShown)
{
    DrawPool* map = g_drawPool.get(DrawPoolType::MAP);
    map->getFrameBuffer()->resize(Size(8, 8));
    const Rect dest(40, 20, 16, 16);
    const auto step = [&](const Color& corner) {
        map->repaint();
        g_drawPool.preDraw(
            DrawPoolType::MAP,
            [corner] {
                g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red);
                g_drawPool.addFilledRect(Rect(6, 6, 2, 2), corner);
            },
            nullptr, dest, Rect(0, 0, 8, 8), Color::alpha);
    };
    record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::white); });
    step(Color::blue);
    frame();
    ASSERT_EQ(at(53, 33), BLUE);
    ASSERT_EQ(at(41, 21), RED);

    step(Color::green);
    g_drawPool.draw(true);
    EXPECT_TRUE(g_drawPool.getChangedArea().contains(Rect(52, 32, 4, 4)));
    EXPECT_EQ(at(53, 33), GREEN);
    EXPECT_EQ(at(55, 35), GREEN);
    EXPECT_EQ(at(41, 21), RED);
}

// The game ends while the render thread draws a frame: it has put the map's image on the screen when the map
// pools are hidden and the widgets of the character list are recorded, and it takes those widgets in the same
// frame. That frame shows the map under them (the names, drawn after the hide, are gone); the render thread owes
// the screen a frame without it, and the next frame, drawn over the kept screen, shows no map.
TEST_F(DrawPoolGlTest, AMapHiddenWhileAFrameIsDrawnLeavesTheScreenAtTheNextFrame)
{
    DrawPool* map = g_drawPool.get(DrawPoolType::MAP);
    map->getFrameBuffer()->resize(Size(8, 8));
    const auto game = [] {
        g_drawPool.preDraw(
            DrawPoolType::MAP, [] { g_drawPool.addFilledRect(Rect(0, 0, 8, 8), Color::red); }, nullptr, Rect(40, 20, 16, 16),
            Rect(0, 0, 8, 8), Color::black);
        record(DrawPoolType::CREATURE_INFORMATION, [] { g_drawPool.addFilledRect(Rect(42, 22, 4, 2), Color::green); });
        record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::white); });
    };
    bool gameEnds = false;
    map->onAfterDraw([&] {
        if (!std::exchange(gameEnds, false)) return;
        g_drawPool.hideMapPools();
        record(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::blue); });
    });

    game();
    frame();
    ASSERT_EQ(at(47, 27), RED);
    ASSERT_EQ(at(43, 22), GREEN);

    gameEnds = true;
    map->repaint();
    game();
    frame();
    ASSERT_EQ(at(47, 27), RED) << "the map drawn before the hide";
    EXPECT_EQ(at(43, 22), RED) << "no names: they are drawn after the map";
    for (const DrawPoolType type : {DrawPoolType::CREATURE_INFORMATION, DrawPoolType::LIGHT, DrawPoolType::FOREGROUND_MAP})
        EXPECT_FALSE(g_drawPool.get(type)->hasPendingFrame()) << int(type);
    EXPECT_TRUE(map->hasPendingFrame()) << "nothing else need make the render thread draw again";

    g_drawPool.draw(true);
    EXPECT_EQ(at(47, 27), BLACK);
    EXPECT_EQ(at(5, 5), BLUE) << "the character list";
    for (const auto& pool : {map, g_drawPool.get(DrawPoolType::FOREGROUND)})
        EXPECT_FALSE(pool->hasPendingFrame()) << "the next game's recordings wait for nothing";

    // A pool drawn straight onto the window goes from a kept screen too, once hidden.
    DrawPool* light = g_drawPool.get(DrawPoolType::LIGHT);
    record(DrawPoolType::LIGHT, [] { g_drawPool.addFilledRect(Rect(60, 40, 2, 2), Color::green); });
    g_drawPool.draw(true);
    ASSERT_EQ(at(60, 40), GREEN);
    light->hide();
    EXPECT_TRUE(light->hasPendingFrame());
    g_drawPool.draw(true);
    EXPECT_EQ(at(60, 40), BLACK);
    EXPECT_FALSE(light->hasPendingFrame());
}

// A change that only the draw order or a repeated draw makes is shown as a pool that has never drawn shows the
// new scene, in the map pool (an equal hash is discarded at once) and in the foreground (republished once its
// delay has run).
TEST_F(DrawPoolGlTest, AChangeOfDrawOrderOrOfARepeatAloneIsShown)
{
    const auto overlapping = [](DrawOrder red, DrawOrder green) {
        return [=] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            pool->setDrawOrder(red);
            g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::red);
            pool->setDrawOrder(green);
            g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::green);
            pool->resetDrawOrder();
        };
    };
    // The fill is recorded first; the group drawn through a temporary framebuffer goes under it or over it by the
    // order in use at its bind alone.
    const auto groupAfterFill = [](DrawOrder group) {
        return [=] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            pool->setDrawOrder(DrawOrder::SECOND);
            g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::green);
            pool->setDrawOrder(group);
            pool->bindFrameBuffer(Size(10, 10));
            pool->resetDrawOrder();
            g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color::red);
            pool->releaseFrameBuffer(Rect(0, 0, 10, 10));
        };
    };
    const auto quad = std::make_shared<CoordsBuffer>();
    quad->addRect(Rect(0, 0, 10, 10));
    const auto translucent = [quad](int count) {
        return [=] {
            for (int i = 0; i < count; ++i)
                g_drawPool.addTexturedCoordsBuffer(nullptr, quad, Color(255, 0, 0, 128));
        };
    };
    const struct
    {
        const char* name;
        std::function<void()> before, after;
    } cases[] = {
        {"two fills exchange their orders", overlapping(DrawOrder::FIRST, DrawOrder::SECOND), overlapping(DrawOrder::SECOND, DrawOrder::FIRST)},
        {"a translucent buffer drawn once, then twice", translucent(1), translucent(2)},
        {"a framebuffer's group goes from under a fill to over it", groupAfterFill(DrawOrder::FIRST), groupAfterFill(DrawOrder::SECOND)},
    };
    for (const DrawPoolType type : {DrawPoolType::MAP, DrawPoolType::FOREGROUND}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (type == DrawPoolType::MAP ? " in the map pool" : " in the foreground"));
            const auto shown = [type](const std::vector<std::function<void()>>& scenes) {
                g_drawPool.terminate();
                g_mainDispatcher.poll();
                g_drawPool.init(0);
                g_drawPool.get(type)->setFramebuffer(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
                for (const auto& scene : scenes) {
                    g_drawPool.get(type)->getRefreshTimer().restart(1000);
                    record(type, scene);
                    g_drawPool.skipUnchangedFrames();
                    frame();
                }
                return at(5, 5);
            };
            const Rgb fresh = shown({c.after});
            ASSERT_NE(shown({c.before}), fresh);
            EXPECT_EQ(shown({c.before, c.after}), fresh);
        }
    }
}

// A ground drawn through a temporary framebuffer takes the place of its draw order in the map: an item of a tile
// drawn before it, in a later order, stays over it.
TEST_F(DrawPoolGlTest, AGroundDrawnThroughATemporaryFramebufferStaysUnderTheItemsOfTheMap)
{
    g_drawPool.get(DrawPoolType::MAP)->getFrameBuffer()->resize(Size(16, 16));
    g_drawPool.preDraw(
        DrawPoolType::MAP,
        [] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            pool->setDrawOrder(DrawOrder::THIRD);
            g_drawPool.addFilledRect(Rect(8, 8, 4, 4), Color::green);
            pool->resetDrawOrder();
            pool->bindFrameBuffer(Size(16, 16));
            g_drawPool.addFilledRect(Rect(0, 0, 16, 16), Color::red);
            pool->releaseFrameBuffer(Rect(0, 0, 16, 16));
        },
        nullptr, Rect(0, 0, 16, 16), Rect(0, 0, 16, 16), Color::black);
    frame();
    EXPECT_EQ(at(9, 9), GREEN) << "the item";
    EXPECT_EQ(at(2, 2), RED) << "the ground";
}

// A translucent draw repeated is drawn each time, into a pool's image as onto the window. Red at alpha 128 over
// black is 128 once, 128 + 128 * 127 / 255 = 191.75 twice, 128 + 192 * 127 / 255 = 223.6 three times. In the
// image the alphas add up (128, then full), and the image is drawn back at its alpha: once, 128 * 128 / 255 = 64.
TEST_F(DrawPoolGlTest, ATranslucentDrawRepeatedIsDrawnEachTime)
{
    const auto texture = solidTexture(4, 4, Color::white, false);
    const struct
    {
        int count;
        uint8_t onWindow, inImage;
    } repeats[] = {{1, 128, 64}, {2, 192, 192}, {3, 224, 224}};
    for (const DrawPoolType type : {DrawPoolType::LIGHT, DrawPoolType::FOREGROUND}) {
        for (const auto& [count, onWindow, inImage] : repeats) {
            const Rgb expected {type == DrawPoolType::LIGHT ? onWindow : inImage, 0, 0};
            SCOPED_TRACE(testing::Message() << count << " times " << (type == DrawPoolType::LIGHT ? "onto the window" : "into the foreground's image"));
            g_drawPool.terminate();
            g_mainDispatcher.poll();
            g_drawPool.init(0);
            g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
            record(type, [count, &texture] {
                for (int i = 0; i < count; ++i)
                    g_drawPool.addFilledRect(Rect(0, 0, 10, 10), Color(255, 0, 0, 128));
                for (int i = 0; i < count; ++i)
                    g_drawPool.addTexturedRect(Rect(20, 0, 10, 10), texture, Rect(0, 0, 4, 4), Color(255, 0, 0, 128));
            });
            frame();
            EXPECT_EQ(at(5, 5), expected) << "a fill";
            EXPECT_EQ(at(25, 5), expected) << "a texture";
        }
    }
}

// A temporary framebuffer drawn back under the clip that was last used inside it is drawn where that clip lies
// on the pool, not where it lay on the temporary framebuffer.
TEST_F(DrawPoolGlTest, ATemporaryFramebufferDrawnBackUnderTheClipUsedInsideItShows)
{
    const Rect clip(0, 0, 16, 16);
    const auto scene = [clip] {
        DrawPool* pool = g_drawPool.getCurrentPool();
        pool->setClipRect(clip);
        pool->bindFrameBuffer(Size(16, 16));
        pool->setClipRect(clip);
        g_drawPool.addFilledRect(Rect(0, 0, 16, 16), Color::red);
        pool->releaseFrameBuffer(Rect(2, 2, 16, 16));
    };
    for (const DrawPoolType type : {DrawPoolType::LIGHT, DrawPoolType::FOREGROUND}) {
        SCOPED_TRACE(type == DrawPoolType::LIGHT ? "onto the window" : "into the foreground's image");
        record(type, scene);
        frame();
        int lit = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                lit += at(x, y) == RED ? 1 : 0;
        EXPECT_EQ(lit, 14 * 14) << "the framebuffer's 16 by 16 pixels drawn back at (2, 2), cut to the clip";
        g_drawPool.preDraw(type, nullptr, nullptr, type == DrawPoolType::FOREGROUND ? Rect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT) : Rect(), Rect());
    }
}

// What an action of unknown hash draws is not in the content hash, but where it runs and in what state are: the
// action clipped, then not clipped, then gone, each list is published at once and drawn.
TEST_F(DrawPoolGlTest, AnActionOfUnknownHashMovedOrGoneIsDrawnAtOnce)
{
    enum class Action { Clipped, Whole, WritesNothing, None };
    const auto scene = [](Action action) {
        return [action] {
            g_drawPool.addFilledRect(Rect(20, 5, 4, 4), Color::green);
            if (action == Action::None) return;
            DrawPool* pool = g_drawPool.getCurrentPool();
            if (action == Action::WritesNothing) {
                pool->addStateAction([] {});
                return;
            }
            if (action == Action::Clipped) pool->setClipRect(Rect(0, 0, 5, 10));
            pool->addAction([] {
                CoordsBuffer quad;
                quad.addRect(Rect(0, 0, 10, 10));
                g_painter->setColor(Color::red);
                g_painter->drawCoords(quad);
            });
        };
    };
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    record(DrawPoolType::FOREGROUND, scene(Action::Clipped));
    frame();
    ASSERT_EQ(at(2, 5), RED);
    ASSERT_EQ(at(7, 5), BLACK);

    // The refresh delay has not run: only a changed hash publishes.
    const auto drawnAtOnce = [&](Action action) {
        fg->getRefreshTimer().restart();
        record(DrawPoolType::FOREGROUND, scene(action));
        ASSERT_TRUE(fg->hasReadyFrame());
        EXPECT_FALSE(g_drawPool.skipUnchangedFrames());
        frame();
    };
    drawnAtOnce(Action::Whole);
    EXPECT_EQ(at(7, 5), RED);

    // In its place, in the same state, an action that writes no pixel.
    drawnAtOnce(Action::WritesNothing);
    EXPECT_EQ(at(7, 5), BLACK);

    drawnAtOnce(Action::None);
    EXPECT_EQ(at(2, 5), BLACK);
    EXPECT_EQ(at(21, 6), GREEN);
}

// An action of unknown hash is a new picture at every publication: the list after one that held such an action and
// that holds one too is drawn once the refresh delay has run, never taken as unchanged.
TEST_F(DrawPoolGlTest, AListWithAnUnknownActionIsDrawnAgainWhenRepublished)
{
    const auto scene = [](const Color& color) {
        return [color] {
            g_drawPool.getCurrentPool()->addAction([color] {
                CoordsBuffer quad;
                quad.addRect(Rect(0, 0, 10, 10));
                g_painter->setColor(color);
                g_painter->drawCoords(quad);
            });
        };
    };
    DrawPool* fg = g_drawPool.get(DrawPoolType::FOREGROUND);
    record(DrawPoolType::FOREGROUND, scene(Color::red));
    frame();
    ASSERT_EQ(at(5, 5), RED);
    fg->getRefreshTimer().restart(fg->getRefreshDelay());
    record(DrawPoolType::FOREGROUND, scene(Color::green));
    ASSERT_TRUE(fg->hasReadyFrame());
    EXPECT_FALSE(g_drawPool.skipUnchangedFrames());
    frame();
    EXPECT_EQ(at(5, 5), GREEN);
}

// An action draws in the pool's state when it was recorded, not in what the draw before it left in the painter: a
// line after a label drawn twice its size is drawn at its own size.
TEST_F(DrawPoolGlTest, AnActionDrawsInTheStateItWasRecordedIn)
{
    for (const DrawPoolType type : {DrawPoolType::LIGHT, DrawPoolType::FOREGROUND}) {
        SCOPED_TRACE(type == DrawPoolType::LIGHT ? "onto the window" : "into the foreground's image");
        record(type, [] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            pool->scale(2.f);
            g_drawPool.addFilledRect(Rect(0, 0, 2, 2), Color::blue);
            pool->scale(1.f);
            pool->addAction([] {
                CoordsBuffer line;
                line.addRect(Rect(20, 20, 4, 4));
                g_painter->setColor(Color::red);
                g_painter->drawCoords(line);
            });
        });
        frame();
        EXPECT_EQ(at(21, 21), RED);
        EXPECT_EQ(at(44, 44), BLACK);
        EXPECT_EQ(at(1, 1), BLUE);
        EXPECT_EQ(at(3, 3), BLUE);
        g_drawPool.preDraw(type, nullptr, nullptr, type == DrawPoolType::FOREGROUND ? Rect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT) : Rect(), Rect());
    }
}

// The colour a framebuffer pool's image is cleared with is that of the list drawn, from the first list on.
TEST_F(DrawPoolGlTest, TheClearColourOfAnImageChangesWithItsList)
{
    const Rect screen(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    for (const auto& [clear, shown] : {std::pair {Color::blue, BLUE}, std::pair {Color::green, GREEN}, std::pair {Color::alpha, BLACK}}) {
        SCOPED_TRACE(testing::Message() << "cleared to " << shown);
        g_drawPool.preDraw(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(0, 0, 4, 4), Color::red); }, nullptr, screen, Rect(), clear);
        frame();
        EXPECT_EQ(at(2, 2), RED);
        EXPECT_EQ(at(30, 30), shown);
    }
}

// What is drawn into a temporary framebuffer stays in it, whatever its draw order and however the lists are flushed
// meanwhile; the whole takes the place of the draw order in use at the bind.
TEST_F(DrawPoolGlTest, DrawsOfAnyOrderIntoATemporaryFramebufferStayInIt)
{
    const std::pair<const char*, std::function<void(DrawPool*)>> inside[] = {
        {"a draw of another order", [](DrawPool* pool) {
             pool->setDrawOrder(DrawOrder::SECOND);
             g_drawPool.addFilledRect(Rect(0, 0, 40, 40), Color::red);
             pool->resetDrawOrder();
         }},
        {"a draw, then a flush", [](DrawPool* pool) {
             g_drawPool.addFilledRect(Rect(0, 0, 40, 40), Color::red);
             pool->flush();
         }},
    };
    for (const auto& [name, draw] : inside) {
        for (const DrawPoolType type : {DrawPoolType::LIGHT, DrawPoolType::FOREGROUND}) {
            SCOPED_TRACE(std::string(name) + (type == DrawPoolType::LIGHT ? " onto the window" : " into the foreground's image"));
            record(type, [&draw] {
                DrawPool* pool = g_drawPool.getCurrentPool();
                pool->bindFrameBuffer(Size(16, 16));
                draw(pool);
                pool->releaseFrameBuffer(Rect(2, 2, 16, 16));
            });
            frame();
            EXPECT_EQ(at(14, 14), RED);
            EXPECT_EQ(at(30, 30), BLACK) << "outside the framebuffer";
            g_drawPool.preDraw(type, nullptr, nullptr, type == DrawPoolType::FOREGROUND ? Rect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT) : Rect(), Rect());
        }
    }
}

TEST_F(DrawPoolGlTest, CustomShaderShortensTheRefreshDelay)
{
    auto program = std::make_shared<PainterShaderProgram>();
    uint64_t plainHash = 0;
    uint64_t shaderHash = 0;
    g_drawPool.preDraw(
        DrawPoolType::FOREGROUND,
        [&] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            g_drawPool.addFilledRect(Rect(0, 0, 2, 2));
            plainHash = pool->getObjects(DrawOrder::FIRST).back().state.hash;
            pool->setShaderProgram(program, true);
            EXPECT_TRUE(!g_drawPool.shaderNeedFramebuffer());
            g_drawPool.addFilledRect(Rect(4, 0, 2, 2));
            shaderHash = pool->getObjects(DrawOrder::FIRST).back().state.hash;
            EXPECT_EQ(pool->getShaderProgram(), nullptr);
        },
        nullptr, Rect(), Rect());
    EXPECT_NE(plainHash, shaderHash);
    EXPECT_EQ(g_drawPool.get(DrawPoolType::FOREGROUND)->getEffectiveRefreshDelay(), 50);

    // The silhouette program cannot be replaced until it is reset.
    g_drawPool.preDraw(
        DrawPoolType::LIGHT,
        [&] {
            DrawPool* pool = g_drawPool.getCurrentPool();
            pool->setShaderProgram(g_painter->getSilhouetteProgram());
            pool->setShaderProgram(program);
            EXPECT_EQ(pool->getShaderProgram(), g_painter->getSilhouetteProgram().get());
            g_drawPool.resetShaderProgram();
            EXPECT_EQ(pool->getShaderProgram(), nullptr);
        },
        nullptr, Rect(), Rect());
    EXPECT_EQ(g_drawPool.get(DrawPoolType::LIGHT)->getEffectiveRefreshDelay(), 0);

    // Without a change the image stays, unless a custom shader animates it: then the list is published again
    // once the shader's delay has run.
    DrawPool* foreground = g_drawPool.get(DrawPoolType::FOREGROUND);
    const auto shaded = [&] {
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND,
            [&] {
                g_drawPool.getCurrentPool()->setShaderProgram(program, true);
                g_drawPool.addFilledRect(Rect(8, 0, 2, 2));
            },
            nullptr, Rect(), Rect());
    };
    shaded();
    EXPECT_TRUE(foreground->hasPendingFrame());
    foreground->takeFrame();
    shaded();
    EXPECT_FALSE(foreground->hasPendingFrame()) << "unchanged, inside the shader's delay";
    foreground->getRefreshTimer().restart(50);
    shaded();
    EXPECT_TRUE(foreground->hasPendingFrame()) << "an unchanged list that a shader animates";
    EXPECT_FALSE(g_drawPool.skipUnchangedFrames()) << "the shader's image changes with time";

    // A pool without framebuffer that skips unchanged lists publishes a shaded one every time.
    DrawPool* texts = g_drawPool.get(DrawPoolType::FOREGROUND_MAP);
    for (int i = 0; i < 2; ++i) {
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND_MAP,
            [&] {
                g_drawPool.getCurrentPool()->setShaderProgram(program, true);
                g_drawPool.addFilledRect(Rect(8, 0, 2, 2));
            },
            nullptr, Rect(), Rect());
        EXPECT_TRUE(texts->takeFrame()) << "an unchanged list that a shader animates, recording " << i;
    }

    // A recording without a shader is back at the pool's own delay.
    g_drawPool.preDraw(DrawPoolType::FOREGROUND, [] { g_drawPool.addFilledRect(Rect(8, 0, 2, 2)); }, nullptr, Rect(), Rect());
    EXPECT_EQ(foreground->getEffectiveRefreshDelay(), 100);
}

} // namespace
