// Widget texts leave out the glyphs that cannot show: at every HUD scale and font scale the window shows what it
// shows with every glyph drawn, near the edges of the widget space and of a clipping panel too.
#include "glfixture.h"

#include <fmt/format.h>

#include <limits>
#include <random>

#include "app/graphicalapplication.h"
#include "platform/platformwindow.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/fonttestfixture.h"
#include "render/painter.h"
#include "render/shadermanager.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

using namespace gltest;

namespace {

struct CullLabel
{
    Rect rect;
    std::string text;
    Fw::AlignmentFlag align;
    bool inPanel;
    bool background;
};

struct CullScene
{
    float hud;
    float fontScale;
    Rect panel;
    std::vector<CullLabel> labels;
};

const Color SpaceColour(0, 0, 96);
const Color PanelColour(0, 72, 0);
const Color LabelColour(96, 0, 0);

class TextCullingGlTest : public fonttest::FontFiles
{
protected:
    static constexpr int W = WINDOW_WIDTH;
    static constexpr int H = WINDOW_HEIGHT;
    using Pixels = std::vector<uint8_t>;

    void SetUp() override
    {
        FontFiles::SetUp();
        m_density = g_window.getDisplayDensity();
        g_shaders.init();
        g_ui.init();
    }

    void TearDown() override
    {
        g_ui.terminate();
        g_dispatcher.poll();
        g_shaders.terminate();
        g_drawPool.terminate();
        g_mainDispatcher.poll();
        g_window.setDisplayDensity(m_density);
        g_app.resize(Size(W, H));
        g_painter->resetState();
        g_painter->refreshState();
        FontFiles::TearDown();
    }

    // The widget space at a HUD scale: the window divided by it.
    static Size spaceAt(float hud) { return Size(int(W / hud), int(H / hud)); }

    // The window after one frame of the scene, drawn from scratch: a new pool manager, font, font texture and
    // widgets. With `culled` the foreground is recorded as the widget manager records it; otherwise the widgets are
    // recorded inside a temporary framebuffer of the foreground's size, where the pool cannot tell what shows and
    // every glyph is drawn, and that is drawn back one to one (every pixel is opaque: it lands unchanged).
    Pixels show(const CullScene& scene, bool culled)
    {
        g_drawPool.terminate();
        g_mainDispatcher.poll();
        g_drawPool.init(0);
        g_fonts.clearFonts();
        g_textures.clearCache();
        EXPECT_TRUE(g_fonts.importFont("/fonts/sheet"));
        g_window.setDisplayDensity(scene.hud);
        g_app.resize(Size(W, H));
        const UIWidgetPtr& root = g_ui.getRootWidget();
        const Size space = root->getSize();
        EXPECT_EQ(space, spaceAt(scene.hud));

        const auto field = std::make_shared<UIWidget>();
        root->addChild(field);
        field->setRect(Rect(Point(0, 0), space));
        field->setBackgroundColor(SpaceColour);
        const auto panel = std::make_shared<UIWidget>();
        field->addChild(panel);
        panel->setRect(scene.panel);
        panel->setBackgroundColor(PanelColour);
        panel->setClipping(true);
        // A widget whose geometry changes binds its children's rectangles into its own: the labels come after.
        g_dispatcher.poll();
        std::vector<UIWidgetPtr> labels;
        for (const CullLabel& placed : scene.labels) {
            const auto label = labels.emplace_back(std::make_shared<UIWidget>());
            (placed.inPanel ? panel : field)->addChild(label);
            label->setFont("sheet");
            label->setTextAlign(placed.align);
            label->setFontScale(scene.fontScale);
            label->setColor(Color::white);
            if (placed.background) label->setBackgroundColor(LabelColour);
            label->setRect(placed.rect);
            label->setText(placed.text);
        }
        g_dispatcher.poll();
        for (size_t i = 0; i < scene.labels.size(); ++i)
            EXPECT_EQ(labels[i]->getRect(), scene.labels[i].rect) << "label " << i << " where it was put";

        if (culled) {
            g_ui.render(DrawPoolType::FOREGROUND);
        } else {
            g_drawPool.preDraw(
                DrawPoolType::FOREGROUND,
                [&] {
                    DrawPool* pool = g_drawPool.getCurrentPool();
                    pool->bindFrameBuffer(space);
                    root->draw(root->getRect(), DrawPoolType::FOREGROUND);
                    pool->releaseFrameBuffer(Rect(Point(0, 0), space));
                },
                nullptr, Rect(0, 0, W, H), Rect(), Color::alpha);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        g_painter->resetState();
        g_painter->refreshState();
        g_drawPool.draw();
        m_drawnObjects = g_drawPool.get(DrawPoolType::FOREGROUND)->getDrawingObjects().size();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        Pixels pixels = readPixels(0, 0, W, H);

        field->destroy();
        g_dispatcher.poll();
        return pixels;
    }

    // Window pixels (counted from the top) where the two images differ, at most a few, for the message.
    static std::string differences(const Pixels& culled, const Pixels& plain, int& count)
    {
        std::string where;
        count = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const size_t at = (size_t(H - 1 - y) * W + size_t(x)) * 4;
                if (std::equal(&culled[at], &culled[at] + 3, &plain[at])) continue;
                if (++count <= 6)
                    where += fmt::format(" ({},{}) {},{},{} not {},{},{}", x, y, culled[at], culled[at + 1], culled[at + 2], plain[at],
                        plain[at + 1], plain[at + 2]);
            }
        }
        return where;
    }

    // Text pixels (white) of the window inside the box, counted from the top.
    static int textPixels(const Pixels& pixels, const Rect& box)
    {
        int n = 0;
        for (int y = std::max(0, box.top()); y <= std::min(H - 1, box.bottom()); ++y) {
            for (int x = std::max(0, box.left()); x <= std::min(W - 1, box.right()); ++x) {
                const uint8_t* p = &pixels[(size_t(H - 1 - y) * W + size_t(x)) * 4];
                n += p[0] >= 200 && p[1] >= 200 && p[2] >= 200;
            }
        }
        return n;
    }

    float m_density {1.f};
    // What the foreground drew in the last frame shown.
    size_t m_drawnObjects {0};
};

// At a HUD scale of 0.5 the widget space is twice the window: a label at three quarters of it shows its text as
// one near the top left does.
TEST_F(TextCullingGlTest, ALabelAtThreeQuartersOfTheWidgetSpaceShowsItsTextAtHudScaleHalf)
{
    const Size space = spaceAt(0.5f);
    const Rect near(4, 4, 30, 12);
    const Rect far(space.width() * 3 / 4, space.height() * 3 / 4, 30, 12);
    CullScene scene {0.5f, 1.f, Rect(0, 0, 1, 1), {{near, "ABC", Fw::AlignTopLeft, false, true}, {far, "ABC", Fw::AlignTopLeft, false, true}}};
    const Pixels plain = show(scene, false);
    const Pixels culled = show(scene, true);
    const auto onWindow = [](const Rect& r) { return Rect(r.left() / 2, r.top() / 2, r.width() / 2, r.height() / 2); };
    const int nearText = textPixels(plain, onWindow(near));
    ASSERT_GT(nearText, 10) << "the text drawn whole";
    EXPECT_EQ(textPixels(plain, onWindow(far)), nearText);
    EXPECT_EQ(textPixels(culled, onWindow(near)), nearText);
    EXPECT_EQ(textPixels(culled, onWindow(far)), nearText) << "the label at three quarters";
    int count = 0;
    const std::string where = differences(culled, plain, count);
    EXPECT_EQ(count, 0) << where;
}

// A font scale of nothing, below nothing or not a number records no text, and the window is as without it.
TEST_F(TextCullingGlTest, ATextAtAFontScaleOfNoSizeDrawsNothing)
{
    const auto scene = [](float fontScale, const std::string& text) {
        return CullScene {1.f, fontScale, Rect(40, 40, 60, 40),
            {{Rect(4, 4, 30, 12), text, Fw::AlignTopLeft, false, true}, {Rect(50, 50, 30, 12), text, Fw::AlignCenter, true, true}}};
    };
    const Pixels none = show(scene(1.f, ""), true);
    const size_t noneObjects = m_drawnObjects;
    ASSERT_GT(textPixels(show(scene(1.f, "ABC"), true), Rect(0, 0, W, H)), 10) << "the text shows at a scale of 1";
    for (const float fontScale : {0.f, -0.f, -1.f, -0.5f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(fmt::format("font scale {}", fontScale));
        int count = 0;
        const std::string where = differences(show(scene(fontScale, "ABC"), true), none, count);
        EXPECT_EQ(count, 0) << where;
        EXPECT_EQ(m_drawnObjects, noneObjects) << "no draw of the text";
    }
}

// Random labels at HUD scales 0.5, 1 and 2 and font scales from 0.2 to 2, many of them across the right and bottom
// edges of the widget space and of a clipping panel: the window is the same as with every glyph drawn.
TEST_F(TextCullingGlTest, CulledTextsShowWhatAllTheirGlyphsShowAtEveryScale)
{
    std::mt19937 random(65);
    const auto between = [&](int low, int high) { return low + int(random() % uint32_t(high - low + 1)); };
    const std::string bytes = "ABCDi-x. ";
    const Fw::AlignmentFlag aligns[] = {Fw::AlignTopLeft, Fw::AlignCenter, Fw::AlignBottomRight, Fw::AlignTopRight, Fw::AlignLeftCenter};
    int scenes = 0, textAtEdges = 0;
    for (const float hud : {0.5f, 1.f, 2.f}) {
        const Size space = spaceAt(hud);
        for (const float fontScale : {0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.5f, 0.75f, 1.f, 1.5f, 2.f}) {
            // Small scales put many glyphs into a pixel: more scenes there.
            const int rounds = fontScale < 0.5f ? 6 : 3;
            for (int round = 0; round < rounds; ++round) {
                CullScene scene {hud, fontScale, Rect(), {}};
                scene.panel = Rect(between(0, space.width() / 3), between(0, space.height() / 3), between(space.width() / 3, space.width() / 2),
                    between(space.height() / 3, space.height() / 2));
                for (int n = 0; n < 8; ++n) {
                    CullLabel label;
                    label.inPanel = n % 2 == 1;
                    const Size area = label.inPanel ? scene.panel.size() : space;
                    // Most labels reach over the right or bottom edge, some lie inside.
                    const int w = between(4, area.width()), h = between(4, area.height());
                    const int edge = between(0, 2);
                    const int x = edge == 0 ? between(area.width() - w, area.width() - 1) : between(-w / 2, area.width() - w);
                    const int y = edge == 1 ? between(area.height() - h, area.height() - 1) : between(-h / 2, area.height() - h);
                    // Widget rectangles are in window coordinates, a child's too.
                    label.rect = Rect(x, y, w, h).translated(label.inPanel ? scene.panel.topLeft() : Point(0, 0));
                    // Long lines, so that the text itself crosses the edges at small scales too.
                    for (int length = between(1, 160); length > 0; --length)
                        label.text += between(0, 40) == 0 ? '\n' : bytes[size_t(between(0, int(bytes.size()) - 1))];
                    label.align = aligns[between(0, 4)];
                    label.background = between(0, 1) == 1;
                    scene.labels.push_back(std::move(label));
                }
                SCOPED_TRACE(fmt::format("HUD scale {}, font scale {}, round {}", hud, fontScale, round));
                const Pixels plain = show(scene, false);
                const Pixels culled = show(scene, true);
                int count = 0;
                const std::string where = differences(culled, plain, count);
                ASSERT_EQ(count, 0) << "window pixels differ:" << where;
                ++scenes;
                textAtEdges += textPixels(plain, Rect(W * 3 / 4, 0, W / 4, H)) + textPixels(plain, Rect(0, H * 3 / 4, W, H / 4));
            }
        }
    }
    EXPECT_EQ(scenes, 3 * (5 * 6 + 5 * 3));
    EXPECT_GT(textAtEdges, 500) << "text shows near the right and bottom edges of the window";
}

} // namespace
