// The window on a real display: context, geometry round trips through the X server, clipboard,
// cursors, icon, and operations called from another thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <GL/glew.h>

#include <filesystem>
#include <functional>
#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/graphicalapplication.h"
#include "glfixture.h"
#include "platform/sdl/sdlwindow.h"
#include "render/image.h"
#include "resources/modulemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "support/windowimage.h"

// Last: its window-system headers define macros (None, Status, ...) that clash with names in the headers above.
#include <SDL_syswm.h>

namespace {

// The newest line of the log's history (which outlives a test).
std::string lastLogged()
{
    const auto history = g_logger.getHistory();
    return history.empty() ? std::string() : history.back().message;
}

class SdlWindowOnDisplay : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::filesystem::temp_directory_path() / ("gl_sdlwindow_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_dir);
        g_resources.init("gl_sdlwindow_test");
        ASSERT_TRUE(g_resources.setWriteDir(s_dir.string()));
        Image cursor(TSize<int>(8, 8), 4);
        cursor.overwrite(Color(255, 0, 0, 255));
        cursor.savePNG("cursor.png");
        g_mainDispatcher.init();
        s_window = new SdlWindow;
        s_window->init();
    }

    static void TearDownTestSuite()
    {
        s_window->terminate();
        delete s_window;
        // Drained, not shut down (a dispatcher shut down takes nothing more in this process); the other
        // tests draw with the environment's context again.
        g_mainDispatcher.poll();
        gltest::g_glEnvironment->makeCurrent();
        g_resources.terminate();
        std::filesystem::remove_all(s_dir);
    }

    // Callbacks capture a test's locals: none survives the test, whatever its outcome.
    void TearDown() override
    {
        s_window->setOnInputEvent(nullptr);
        s_window->setOnResize(nullptr);
    }

    // Pumps the window until the condition holds; the X server answers asynchronously.
    static bool pollUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 400; ++i) {
            s_window->poll();
            if (condition())
                return true;
            SDL_Delay(5);
        }
        return false;
    }

    static inline SdlWindow* s_window = nullptr;
    static inline std::filesystem::path s_dir;
};

TEST_F(SdlWindowOnDisplay, CreatesAHiddenWindowWithTheRequestedContext)
{
    SdlWindow& window = *s_window;
    EXPECT_TRUE(window.isCreated());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.isVerticalSync());
    EXPECT_EQ(window.getSize(), TSize<int>(600, 480));

    int value = 0;
    SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &value);
    EXPECT_EQ(value, 1);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &value);
    EXPECT_GE(value, 24);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &value);
    EXPECT_GE(value, 8);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &value);
    EXPECT_EQ(value, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

    // The context is current and GLEW finds its entry points through it.
    ASSERT_EQ(glewInit(), GLEW_OK);
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    window.swapBuffers();

    const TSize<int> display = window.getDisplaySize();
    EXPECT_GT(display.width(), 0);
    EXPECT_EQ(window.getDisplayWidth(), display.width());
    EXPECT_EQ(window.getDisplayHeight(), display.height());
}

TEST_F(SdlWindowOnDisplay, ShowHideAndGeometryFollowTheServer)
{
    SdlWindow& window = *s_window;
    window.show();
    EXPECT_TRUE(window.isVisible());

    std::vector<TSize<int>> resizes;
    window.setOnResize([&](const TSize<int>& size) { resizes.push_back(size); });
    window.resize({ 700, 520 });
    EXPECT_TRUE(pollUntil([&] { return window.getSize() == TSize<int>(700, 520); }));
    ASSERT_FALSE(resizes.empty());
    EXPECT_EQ(resizes.back(), TSize<int>(700, 520));

    // The minimum size holds against smaller requests.
    window.setMinimumSize({ 650, 500 });
    window.resize({ 100, 100 });
    pollUntil([&] { return window.getSize() != TSize<int>(700, 520); });
    EXPECT_GE(window.getWidth(), 650);
    EXPECT_GE(window.getHeight(), 500);

    // Made smaller by another client (no window manager holds the hint here), it is given its minimum back.
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info));
        Display* other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        resizes.clear();
        XResizeWindow(other, info.info.x11.window, 300, 200);
        XSync(other, False);
        EXPECT_TRUE(pollUntil([&] { return !resizes.empty(); }));
        EXPECT_TRUE(std::all_of(resizes.begin(), resizes.end(), [](const TSize<int>& size) { return size.width() >= 650 && size.height() >= 500; }));
        XWindowAttributes attributes{};
        EXPECT_TRUE(pollUntil([&] {
            XGetWindowAttributes(other, info.info.x11.window, &attributes);
            return attributes.width >= 650 && attributes.height >= 500;
        }));
        XCloseDisplay(other);
    }

    window.move({ 40, 30 });
    EXPECT_TRUE(pollUntil([&] { return window.getPosition() == TPoint<int>(40, 30); }));
    EXPECT_EQ(window.getUnmaximizedPos(), TPoint<int>(40, 30));

    window.setTitle("Vantorel test");
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GL_GetCurrentWindow()), "Vantorel test");

    window.hide();
    EXPECT_FALSE(window.isVisible());
}

// A frame shown by copying the area it changed reaches the window there alone and leaves the back buffer as it
// was drawn; a frame shown whole is swapped, after which the back buffer is not taken as kept.
TEST_F(SdlWindowOnDisplay, PresentingAnAreaShowsOnlyThatAreaAndKeepsTheBackBuffer)
{
    SdlWindow& window = *s_window;
    window.show();
    // Drawn before the server maps the window, nothing would stay on it.
    ASSERT_TRUE(pollUntil([&] { return window.takeRedrawRequest(); }));
    ASSERT_EQ(glewInit(), GLEW_OK);
    const int height = window.getHeight();
    const auto fill = [](float r, float g, float b) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    // Red, green and blue of a pixel counted from the top: what the window shows, and what the back buffer holds.
    const auto shown = [](int x, int y) { return testsupport::shownPixel(SDL_GL_GetCurrentWindow(), x, y); };
    const auto drawn = [height](int x, int y) {
        uint8_t rgba[4] = {};
        glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return std::array<int, 3>{ rgba[0], rgba[1], rgba[2] };
    };
    const std::array<int, 3> red{ 255, 0, 0 }, green{ 0, 255, 0 }, blue{ 0, 0, 255 };

    fill(1, 0, 0);
    window.present(TRect<int>());
    EXPECT_FALSE(window.isBackBufferKept());
    ASSERT_EQ(shown(5, 5), red);

    // Green everywhere in the back buffer, shown only in a 30x40 area whose top-left corner is at 10,20.
    fill(0, 1, 0);
    window.present(TRect<int>(10, 20, 30, 40));
    ASSERT_TRUE(window.isBackBufferKept()) << "the driver of the test display copies an area";
    EXPECT_EQ(shown(10, 20), green);
    EXPECT_EQ(shown(39, 59), green);
    for (const auto& [x, y] : { std::pair{ 9, 20 }, { 10, 19 }, { 40, 59 }, { 39, 60 }, { 300, 300 } })
        EXPECT_EQ(shown(x, y), red) << x << "," << y;
    EXPECT_EQ(drawn(300, 300), green) << "the back buffer is left as it was drawn";

    // Whole: swapped.
    fill(0, 0, 1);
    window.present(TRect<int>());
    EXPECT_FALSE(window.isBackBufferKept());
    EXPECT_EQ(shown(300, 300), blue);
    EXPECT_EQ(shown(20, 30), blue);

    // Resized by another client and not yet seen: the frame of the old size is swapped whole, and the client lives on.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info));
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const int width = window.getWidth();
    XResizeWindow(other, info.info.x11.window, 300, 200);
    XSync(other, False);
    fill(0, 1, 0);
    window.present(TRect<int>(10, 20, 30, 40));
    EXPECT_FALSE(window.isBackBufferKept());
    XResizeWindow(other, info.info.x11.window, width, height);
    XCloseDisplay(other);
    EXPECT_TRUE(pollUntil([&] { return window.getSize() == TSize<int>(width, height); }));
    window.hide();
}

TEST_F(SdlWindowOnDisplay, EventsPumpedFromTheQueueReachTheInputCallback)
{
    SdlWindow& window = *s_window;
    std::vector<InputEvent> events;
    window.setOnInputEvent([&](const InputEvent& event) { events.push_back(event); });

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 12;
    motion.motion.y = 34;
    ASSERT_EQ(SDL_PushEvent(&motion), 1);
    SDL_Event repeat{};
    repeat.type = SDL_KEYDOWN;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_A;
    ASSERT_EQ(SDL_PushEvent(&repeat), 1);
    // The server may add events of its own (pointer crossing); none of ours is a key event.
    auto ours = [&] {
        return std::find_if(events.begin(), events.end(), [](const InputEvent& e) { return e.mousePos == TPoint<int>(12, 34); });
    };
    ASSERT_TRUE(pollUntil([&] { return ours() != events.end(); }));
    window.poll();
    EXPECT_EQ(ours()->type, Fw::MouseMoveInputEvent);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const InputEvent& e) { return e.keyCode != Fw::KeyUnknown; }));
}

TEST_F(SdlWindowOnDisplay, ClipboardRoundTrip)
{
    s_window->setClipboardText("h\xC3\xA9llo");
    EXPECT_EQ(s_window->getClipboardText(), "h\xC3\xA9llo");
}

TEST_F(SdlWindowOnDisplay, CursorsAndIcon)
{
    SdlWindow& window = *s_window;
    const int first = window.loadMouseCursor("/cursor", { 2, 3 });
    const int second = window.loadMouseCursor("/cursor.png", { 0, 0 });
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);

    SDL_Cursor* const systemCursor = SDL_GetDefaultCursor();
    window.setMouseCursor(first);
    SDL_Cursor* const custom = SDL_GetCursor();
    EXPECT_NE(custom, systemCursor);
    window.setMouseCursor(7);
    window.setMouseCursor(-1);
    EXPECT_EQ(SDL_GetCursor(), custom) << "ids out of range are ignored";
    window.restoreMouseCursor();
    EXPECT_EQ(SDL_GetCursor(), systemCursor);

    window.hideMouse();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    window.showMouse();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    g_logger.info("icon test");
    window.setIcon("/cursor");
    EXPECT_NE(lastLogged().find("icon test"), std::string::npos) << "nothing logged for a good icon";
    window.setIcon("/missing-icon");
    EXPECT_NE(lastLogged().find("unable to load icon /missing-icon"), std::string::npos);
}

TEST_F(SdlWindowOnDisplay, CallsFromAnotherThreadRunOnTheMainThread)
{
    SdlWindow& window = *s_window;
    window.setTitle("before");
    window.setClipboardText("from main");

    std::string clipboard;
    int cursor = -2;
    std::atomic<bool> finished{ false };
    std::thread worker([&] {
        window.setTitle("after");
        cursor = window.loadMouseCursor("/cursor", { 0, 0 });
        window.setMouseCursor(cursor);
        clipboard = window.getClipboardText();
        finished = true;
    });
    // The worker waits for its clipboard read, which only the main thread's dispatcher carries out.
    while (!finished) {
        g_mainDispatcher.poll();
        std::this_thread::yield();
    }
    worker.join();
    g_mainDispatcher.poll();

    EXPECT_EQ(clipboard, "from main");
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GL_GetCurrentWindow()), "after");
    EXPECT_GE(cursor, 0);
    EXPECT_NE(SDL_GetCursor(), SDL_GetDefaultCursor());
    window.restoreMouseCursor();
}

TEST_F(SdlWindowOnDisplay, FullscreenRemembersTheWindowedGeometry)
{
    SdlWindow& window = *s_window;
    window.show();
    // A resize alone is not remembered: switching to full screen takes the size it finds.
    window.move({ 20, 10 });
    pollUntil([&] { return window.getPosition() == TPoint<int>(20, 10); });
    window.resize({ 660, 510 });
    pollUntil([&] { return window.getSize() == TSize<int>(660, 510); });
    ASSERT_NE(window.getUnmaximizedSize(), TSize<int>(660, 510));

    window.setFullscreen(true);
    EXPECT_TRUE(window.isFullscreen());
    // The full-screen geometry is not remembered, not even when the window moves.
    EXPECT_TRUE(pollUntil([&] { return window.getSize() == window.getDisplaySize(); }));
    window.move({ 30, 40 });
    EXPECT_EQ(window.getUnmaximizedSize(), TSize<int>(660, 510));
    EXPECT_EQ(window.getUnmaximizedPos(), TPoint<int>(20, 10));
    window.setFullscreen(false);
    EXPECT_FALSE(window.isFullscreen());

    window.setVerticalSync(false);
    EXPECT_FALSE(window.isVerticalSync());
    window.setVerticalSync(true);
    EXPECT_TRUE(window.isVerticalSync());
    window.hide();
}

TEST_F(SdlWindowOnDisplay, MaximizeRemembersTheWindowedGeometry)
{
    SdlWindow& window = *s_window;
    window.show();
    window.move({ 25, 15 });
    pollUntil([&] { return window.getPosition() == TPoint<int>(25, 15); });
    window.resize({ 680, 520 });
    pollUntil([&] { return window.getSize() == TSize<int>(680, 520); });
    ASSERT_NE(window.getUnmaximizedSize(), TSize<int>(680, 520));

    window.maximize();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(window.getUnmaximizedSize(), TSize<int>(680, 520));
    EXPECT_EQ(window.getUnmaximizedPos(), TPoint<int>(25, 15));

    // Restored by the window manager, the geometry is followed again.
    SDL_Event restored{};
    restored.type = SDL_WINDOWEVENT;
    restored.window.event = SDL_WINDOWEVENT_RESTORED;
    window.handleEvent(restored);
    EXPECT_FALSE(window.isMaximized());
    window.hide();
}

TEST_F(SdlWindowOnDisplay, TerminateReleasesAndInitCreatesAgain)
{
    SdlWindow& window = *s_window;
    window.terminate();
    EXPECT_FALSE(window.isCreated());
    EXPECT_FALSE(window.isVisible());
    window.show();
    EXPECT_FALSE(window.isVisible());

    window.init();
    EXPECT_TRUE(window.isCreated());
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);

    // A new window: the program's name as title, the minimum size kept, cursor ids counted from 0 again.
    SDL_Window* created = SDL_GL_GetCurrentWindow();
    EXPECT_STREQ(SDL_GetWindowTitle(created), "Vantorel");
    EXPECT_EQ(SDL_GetWindowFlags(created) & SDL_WINDOW_SHOWN, 0u);
    int minimumWidth = 0;
    int minimumHeight = 0;
    SDL_GetWindowMinimumSize(created, &minimumWidth, &minimumHeight);
    EXPECT_EQ(TSize<int>(minimumWidth, minimumHeight), window.getMinimumSize());
    EXPECT_EQ(window.loadMouseCursor("/cursor", { 0, 0 }), 0);
}

// Live reload marks the title of the program's own window, so the developer sees that files are watched.
TEST(WindowTitle, LiveReloadIsNamedInTheTitle)
{
    ASSERT_FALSE(g_modules.isAutoReloadEnabled());
    g_mainDispatcher.init();
    g_window.init();
    const std::string name = g_app.getName();
    g_app.setName("Title Test");
    g_modules.enableAutoReload();
    g_app.setName(name);
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GL_GetCurrentWindow()), "Title Test (LIVE RELOAD ENABLED)");
    g_window.terminate();
    g_mainDispatcher.poll();
    gltest::g_glEnvironment->makeCurrent();
    // Live reload stays on for the process once enabled: the next test starts without it.
    g_modules = ModuleManager();
}

} // namespace
