/*
 * Runs a real Mouse against a window that draws nothing and only notes which cursor it was told to
 * load, show or restore. Each test pushes, pops or loads cursors through the Mouse and then
 * compares the ids the window recorded. The fixture gives the tests a scratch write directory for
 * cursor files and gathers logged errors, which are read after a poll of the dispatcher. Ids are
 * handed out in load order, so the numbers expected in a test depend on every cursor loaded before
 * in that same test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "app/mouse.h"
#include "platform/platformwindow.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"

namespace {

// Records the cursor calls; image files named "bad..." fail to load.
class FakeWindow : public PlatformWindow
{
public:
    void init() override { }
    void terminate() override { }
    void move(const TPoint<int>&) override { }
    void resize(const TSize<int>&) override { }
    void show() override { }
    void hide() override { }
    void maximize() override { }
    void poll() override { }
    void swapBuffers() override { }
    void showMouse() override { }
    void hideMouse() override { }
    int loadMouseCursor(const std::string& file, const TPoint<int>& hotSpot) override
    {
        // The name is checked before anything is stored, so a failed load uses up no id and the
        // next good cursor takes the next number.
        if (std::filesystem::path(file).filename().string().starts_with("bad")) return -1;
        loaded.emplace_back(file, hotSpot);
        // The id is the index into loaded: the first cursor gets 0, the second 1.
        return int(loaded.size()) - 1;
    }
    void setMouseCursor(int cursorId) override { current = cursorId; }
    void restoreMouseCursor() override
    {
        // -1 means given back to the window, unlike the initial -2, so a test can tell a restored
        // cursor from one never touched.
        current = -1;
        ++restores;
    }
    void setTitle(std::string_view) override { }
    void setMinimumSize(const TSize<int>&) override { }
    void setFullscreen(bool) override { }
    void setVerticalSync(bool) override { }
    void setIcon(const std::string&) override { }
    void setClipboardText(std::string_view) override { }
    TSize<int> getDisplaySize() override { return {800, 600}; }
    std::string getClipboardText() override { return {}; }
    std::string getPlatformType() override { return "fake"; }
    // One bit per button, at the position of the button's number; the mask replaces real input
    // events.
    void pressButtons(uint32_t states) { setMouseButtonStates(states); }

    std::vector<std::pair<std::string, Point>> loaded;
    int current = -2; // never set
    // Counted because a second restore would leave current at -1 and go unnoticed.
    int restores = 0;

protected:
    int internalLoadMouseCursor(const std::shared_ptr<Image>&, const TPoint<int>&) override { return -1; }
};

} // namespace

class MouseTest : public ::testing::Test
{
protected:
    // Left running: a dispatcher shut down takes no more events in this process.
    static void SetUpTestSuite() { g_dispatcher.init(); }

    void SetUp() override
    {
        // The process id keeps test processes that run side by side out of each other's directory.
        m_dir = std::filesystem::temp_directory_path() / ("mouse_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "ui");
        g_resources.init("mouse_test");
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.string()));
        // The callback holds a pointer to this fixture, so it must be unset before the fixture is
        // destroyed.
        g_logger.setOnLog([this](Fw::LogLevel level, std::string_view message, int64_t) {
            if (level >= Fw::LogError) m_errors.emplace_back(message);
        });
    }
    void TearDown() override
    {
        // Queued events run while the callback and the resources still exist; the callback goes
        // next, and the directory last.
        g_dispatcher.poll();
        g_logger.setOnLog(nullptr);
        g_resources.terminate();
        std::filesystem::remove_all(m_dir);
    }

    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // load reads it. The parent directory must exist already, since a stream creates none.
    void write(const std::string& name, const std::string& text) const { std::ofstream(m_dir / name) << text; }
    std::vector<std::string> errors()
    {
        // Without this poll, messages still waiting in the dispatcher would be absent from the
        // copy.
        g_dispatcher.poll();
        return m_errors;
    }

    // Cursors a, b, c (ids 0, 1, 2), plus "default" (id 3) when asked.
    void addCursors(bool withDefault)
    {
        // No such images are on disk: the fake window looks at the file name alone.
        for (const char* name : {"a", "b", "c"})
            m_mouse.addCursor(name, std::string("/") + name + ".png", {0, 0});
        if (withDefault) m_mouse.addCursor("default", "/default.png", {0, 0});
    }

    FakeWindow m_window;
    // Declared after m_window because it takes its address; members are destroyed in reverse, so
    // the window outlives it.
    Mouse m_mouse {&m_window};
    std::filesystem::path m_dir;
    std::vector<std::string> m_errors;
};

TEST_F(MouseTest, LoadsCursorsRelativeToTheirFileAndShowsTheDefault)
{
    write("ui/cursors.vova", R"(Cursors
  default:
    image: images/arrow.png
    hot-spot: 1 2
  text:
    image: /shared/text.png
    hot-spot: 4 8
  broken:
    image: bad.png
    hot-spot: 0 0
)");
    // The name has no extension, yet ui/cursors.vova is found. A relative image is resolved
    // against the cursor file's directory, while one starting with a slash is kept as written.
    m_mouse.loadCursors("/ui/cursors");

    ASSERT_EQ(m_window.loaded.size(), 2u);
    EXPECT_EQ(m_window.loaded[0].first, "/ui/images/arrow.png");
    EXPECT_EQ(m_window.loaded[0].second, Point(1, 2));
    EXPECT_EQ(m_window.loaded[1].first, "/shared/text.png");
    EXPECT_EQ(m_window.loaded[1].second, Point(4, 8));
    EXPECT_EQ(m_mouse.getCursorId("default"), 0);
    EXPECT_EQ(m_mouse.getCursorId("text"), 1);
    EXPECT_EQ(m_mouse.getCursorId("broken"), -1);
    EXPECT_EQ(m_window.current, 0) << "the default cursor is shown after loading";
    EXPECT_EQ(errors(), std::vector<std::string> {"Unable to load cursor broken"});

    // A name loaded again takes the new cursor.
    m_mouse.addCursor("text", "/again.png", {0, 0});
    EXPECT_EQ(m_mouse.getCursorId("text"), 2);

    m_mouse.terminate();
    EXPECT_EQ(m_mouse.getCursorId("text"), -1);
}

TEST_F(MouseTest, BadCursorFilesAreLoggedAndKeepEarlierCursors)
{
    write("ui/nodefault.vova", "Cursors\n  text:\n    image: text.png\n    hot-spot: 0 0\n");
    write("ui/partial.vova", "Cursors\n  first:\n    image: first.png\n    hot-spot: 0 0\n  second:\n    hot-spot: 0 0\n");
    write("ui/wrong.vova", "Pointers\n  text:\n    image: text.png\n");

    m_mouse.loadCursors("/ui/nodefault.vova");
    EXPECT_EQ(m_window.current, -2) << "no default cursor: the window's cursor is left alone";
    EXPECT_EQ(m_mouse.getCursorId("text"), 0);

    // Three ways to fail: an entry without an image after a good one, a wrong root node, and no
    // file at all. Each must give exactly one error.
    for (const char* file : {"/ui/partial", "/ui/wrong", "/ui/missing"}) {
        SCOPED_TRACE(file);
        m_errors.clear();
        m_mouse.loadCursors(file);
        const auto lines = errors();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("Unable to load cursors file: ")) << lines[0];
    }
    // The id is 1 because the text cursor from the first file took 0.
    EXPECT_EQ(m_mouse.getCursorId("first"), 1) << "cursors added before the failure stay";
    EXPECT_EQ(m_mouse.getCursorId("second"), -1);
}

TEST_F(MouseTest, PushAndPopKeepAStack)
{
    addCursors(false);
    EXPECT_FALSE(m_mouse.pushCursor("unknown"));
    EXPECT_FALSE(m_mouse.isCursorChanged());
    EXPECT_EQ(m_window.current, -2);

    // The same cursor twice, popped once by name: one entry stays current.
    EXPECT_TRUE(m_mouse.pushCursor("a"));
    EXPECT_TRUE(m_mouse.pushCursor("a"));
    m_mouse.popCursor("a");
    EXPECT_EQ(m_mouse.getStackSize(), 1u);
    EXPECT_EQ(m_window.current, 0);

    // Popping an entry below the top keeps the top as the cursor.
    m_mouse.pushCursor("b");
    // The stack goes from a, b to b alone.
    m_mouse.popCursor("a");
    EXPECT_EQ(m_mouse.getStackSize(), 1u);
    EXPECT_EQ(m_window.current, 1);

    // A known name that is not on the stack changes nothing; an unknown name removes the top.
    m_mouse.pushCursor("c");
    m_mouse.popCursor("a");
    EXPECT_EQ(m_mouse.getStackSize(), 2u);
    EXPECT_EQ(m_window.current, 2);
    m_mouse.popCursor("unknown");
    EXPECT_EQ(m_window.current, 1);

    // The last pop without a default cursor gives the window its own cursor back.
    m_mouse.popCursor("");
    EXPECT_FALSE(m_mouse.isCursorChanged());
    EXPECT_EQ(m_window.restores, 1);
    m_mouse.popCursor("");
    EXPECT_EQ(m_window.restores, 1) << "an empty stack ignores pops";

    // The same cursor below and on top: popping it by name removes the one on top.
    m_mouse.pushCursor("a");
    m_mouse.pushCursor("b");
    m_mouse.pushCursor("a");
    // From a, b, a the search by name starts at the top, which leaves a, b with b shown; searching
    // from the bottom would leave b, a.
    m_mouse.popCursor("a");
    EXPECT_EQ(m_mouse.getStackSize(), 2u);
    EXPECT_EQ(m_window.current, 1);
    m_mouse.popCursor("b");
    EXPECT_EQ(m_window.current, 0) << "the lower entry stays";
}

TEST_F(MouseTest, EmptyStackFallsBackToTheDefaultCursor)
{
    addCursors(true);
    m_mouse.pushCursor("a");
    m_mouse.popCursor("");
    // a, b and c took ids 0 to 2, so the default has 3; it is shown in place of a restore.
    EXPECT_EQ(m_window.current, 3);
    EXPECT_EQ(m_window.restores, 0);
}

TEST_F(MouseTest, PressedButtonsAndNativeFlag)
{
    EXPECT_FALSE(m_mouse.isPressed(0));
    m_window.pressButtons(1u << Fw::MouseRightButton);
    // Button 0 asks whether any button is down: false with an empty mask, true now through the
    // right button's bit.
    EXPECT_TRUE(m_mouse.isPressed(0));
    EXPECT_TRUE(m_mouse.isPressed(Fw::MouseRightButton));
    EXPECT_FALSE(m_mouse.isPressed(Fw::MouseLeftButton));
    // 200 lies far beyond the 32 bits of the mask and must read as not pressed.
    EXPECT_FALSE(m_mouse.isPressed(200));

    EXPECT_FALSE(m_mouse.isUsingNativeCursor());
    m_mouse.setUseNativeCursor(true);
    EXPECT_TRUE(m_mouse.isUsingNativeCursor());
}
