#include "glfixture.h"

#include "render/drawpoolmanager.h"
#include "render/painter.h"
#include "render/shadermanager.h"
#include "widgets/uimanager.h"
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
