#include <fmt/format.h>
#include "glfixture.h"

#include "app/graphicalapplication.h"
#include "platform/platformwindow.h"

#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "render/painter.h"
#include "render/particlemanager.h"
#include "render/particlesystem.h"
#include "resources/resourcemanager.h"
#include "render/shadermanager.h"
#include "widgets/uimanager.h"
#include "widgets/uiparticles.h"
#include "widgets/uiwidget.h"

using namespace gltest;

namespace {

constexpr const char* BLUE_FRAGMENT = R"glsl(
void main()
{
    gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0);
}
)glsl";

// Widgets drawn by the widget manager into the foreground pool, then by the render side onto the window.
class WidgetGlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_drawPool.init(0);
        g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
        g_shaders.init();
        g_ui.init();
        g_ui.resize(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
        g_dispatcher.poll();
    }

    void TearDown() override
    {
        g_ui.terminate();
        g_dispatcher.poll();
        g_shaders.terminate();
        g_drawPool.terminate();
        g_mainDispatcher.poll();
    }

    static UIWidgetPtr filled(const UIWidgetPtr& parent, const Rect& rect, const Color& color)
    {
        auto widget = std::make_shared<UIWidget>();
        parent->addChild(widget);
        widget->setRect(rect);
        widget->setBackgroundColor(color);
        return widget;
    }

    static void frame()
    {
        g_ui.render(DrawPoolType::FOREGROUND);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        g_painter->refreshState();
        g_drawPool.draw();
    }

    // The colour channels; the window's alpha is not compared.
    static Rgba at(int x, int y)
    {
        Rgba pixel = pixelFromTop(x, y, WINDOW_HEIGHT);
        pixel.a = 255;
        return pixel;
    }
};

// The widgets and the foreground's framebuffer take the window's size divided by the display scale, each side
// truncated; the viewport keeps the window's own size.
TEST_F(WidgetGlTest, ApplicationResizeDividesTheWidgetsSizeByTheDisplayScale)
{
    const float density = g_window.getDisplayDensity();
    g_window.setDisplayDensity(1.5f);
    EXPECT_TRUE(g_app.isScaled());
    g_app.resize(Size(100, 65));
    g_mainDispatcher.poll();
    EXPECT_EQ(g_graphics.getViewportSize(), Size(100, 65));
    EXPECT_EQ(g_ui.getRootWidget()->getSize(), Size(66, 43));
    EXPECT_EQ(g_drawPool.get(DrawPoolType::FOREGROUND)->getFrameBuffer()->getSize(), Size(66, 43));

    g_window.setDisplayDensity(density);
    EXPECT_FALSE(g_app.isScaled());
    g_app.resize(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
    g_mainDispatcher.poll();
    EXPECT_EQ(g_ui.getRootWidget()->getSize(), Size(WINDOW_WIDTH, WINDOW_HEIGHT));
}

TEST_F(WidgetGlTest, AChildTakesTheLowerOpacityNotTheProduct)
{
    // Three half-transparent white columns with green on their top half: a child at 0.5, a sibling drawn
    // over it at 0.5, and a child at 0.25 (what multiplying the opacities would give).
    const UIWidgetPtr& root = g_ui.getRootWidget();
    for (int column = 0; column < 3; ++column)
        filled(root, Rect(column * 21, 0, 20, 48), Color::white)->setOpacity(0.5f);
    const auto columns = root->getChildren();
    filled(columns[0], Rect(0, 0, 20, 24), Color::green)->setOpacity(0.5f);
    filled(root, Rect(21, 0, 20, 24), Color::green)->setOpacity(0.5f);
    filled(columns[2], Rect(42, 0, 20, 24), Color::green)->setOpacity(0.25f);
    frame();

    const auto rgb = [](const Rgba& p) { return std::array<int, 3>{ p.r, p.g, p.b }; };
    EXPECT_EQ(rgb(at(10, 30)), rgb(at(31, 30))) << "the columns alike";
    EXPECT_EQ(rgb(at(10, 10)), rgb(at(31, 10))) << "the child is drawn with its own 0.5";
    EXPECT_NE(rgb(at(10, 10)), rgb(at(52, 10))) << "not with 0.25";
    EXPECT_GT(at(10, 10).g, at(10, 30).g);
}

TEST_F(WidgetGlTest, RotationTurnsTheWidgetAboutItsCentre)
{
    const auto bar = filled(g_ui.getRootWidget(), Rect(22, 22, 20, 4), Color::red);
    frame();
    EXPECT_EQ(at(24, 23), (Rgba{ 255, 0, 0, 255 }));
    EXPECT_EQ(at(31, 15), (Rgba{ 0, 0, 0, 255 }));

    bar->setRotation(90);
    frame();
    EXPECT_EQ(at(24, 23), (Rgba{ 0, 0, 0, 255 })) << "the ends left the row";
    EXPECT_EQ(at(31, 15), (Rgba{ 255, 0, 0, 255 })) << "and stand above the centre (31, 23)";
    EXPECT_EQ(at(31, 31), (Rgba{ 255, 0, 0, 255 }));
}

TEST_F(WidgetGlTest, AShaderCoversTheWidgetsOwnLayersOnly)
{
    g_shaders.createFragmentShaderFromCode("blue", BLUE_FRAGMENT);
    g_mainDispatcher.poll();
    ASSERT_TRUE(g_shaders.getShader("blue"));

    const auto widget = filled(g_ui.getRootWidget(), Rect(0, 0, 40, 40), Color::red);
    filled(widget, Rect(20, 20, 10, 10), Color::green);
    widget->setShader("blue");
    frame();
    EXPECT_EQ(at(5, 5), (Rgba{ 255, 0, 0, 255 })) << "the shader takes effect at the next poll";

    g_dispatcher.poll();
    frame();
    EXPECT_EQ(at(5, 5), (Rgba{ 0, 0, 255, 255 }));
    EXPECT_EQ(at(25, 25), (Rgba{ 0, 255, 0, 255 })) << "children draw without it";

    widget->setShader("");
    frame();
    EXPECT_EQ(at(5, 5), (Rgba{ 255, 0, 0, 255 })) << "an empty name clears at once";
}

} // namespace

namespace {

// A particle widget over a 20 by 20 rect at (10, 10), showing one still 4 by 4 square centred on the
// effect's origin.
class ParticlesGlTest : public WidgetGlTest
{
protected:
    void SetUp() override
    {
        WidgetGlTest::SetUp();
        g_resources.init("particles_gl_test");
        ASSERT_TRUE(g_resources.addSearchPath(VANTOREL_TEST_DATA "/render/particles"));
        ASSERT_TRUE(g_particles.importParticle("marker"));
        m_widget = std::make_shared<UIParticles>();
        g_ui.getRootWidget()->addChild(m_widget);
        m_widget->setRect(Rect(10, 10, 20, 20));
        m_widget->setEffect("marker");
        g_particles.poll(ParticleSystem::getCurrentTime() + 0.2);
    }

    void TearDown() override
    {
        m_widget->destroy();
        m_widget.reset();
        g_particles.terminate();
        g_resources.terminate();
        WidgetGlTest::TearDown();
    }

    // The green columns of a row, as "first..last" runs.
    static std::string greenRuns(int y)
    {
        std::string runs;
        for (int x = 0; x < WINDOW_WIDTH; ++x) {
            if (at(x, y).g != 255 || (x > 0 && at(x - 1, y).g == 255))
                continue;
            int last = x;
            while (last + 1 < WINDOW_WIDTH && at(last + 1, y).g == 255)
                ++last;
            runs += fmt::format("{}{}..{}", runs.empty() ? "" : " ", x, last);
        }
        return runs;
    }

    std::shared_ptr<UIParticles> m_widget;
};

TEST_F(ParticlesGlTest, EffectsDrawAtTheReferencePointClippedToThePaddingRect)
{
    // No reference point: the centre of the rect, (10 + 29) / 2 = 19, so the square covers 17..20.
    frame();
    EXPECT_EQ(greenRuns(19), "17..20");
    EXPECT_EQ(greenRuns(16), "");

    // The top-left corner: the square's half left and above the rect is clipped away.
    m_widget->setReferencePos(PointF(0, 0));
    frame();
    EXPECT_EQ(greenRuns(10), "10..11");
    EXPECT_EQ(greenRuns(9), "");

    // One pixel beyond the bottom-right corner, (30, 30): only 28 and 29 lie inside.
    m_widget->setReferencePos(PointF(1, 1));
    frame();
    EXPECT_EQ(greenRuns(29), "28..29");
    EXPECT_EQ(greenRuns(30), "");

    // One negative coordinate is a fraction like any other: x 10 - 1 = 9, y 10 + 10 = 20.
    m_widget->setReferencePos(PointF(-0.05f, 0.5f));
    frame();
    EXPECT_EQ(greenRuns(20), "10..10");

    // The clip is the padding rect: with a padding of 3 nothing left of 13 shows.
    m_widget->setReferencePos(PointF(0, 0));
    m_widget->setPadding(3);
    frame();
    EXPECT_EQ(greenRuns(10), "");
    EXPECT_EQ(greenRuns(11), "");
}

} // namespace
