// What the player sees of the client on the screen: names over creatures, the game window back
// after a live reload during a game, the window's size and place; and the client's log file.
#include <algorithm>
#include <fstream>
#include <thread>

#include "e2e/playrun.h"
#include "support/windowimage.h"

using namespace e2e;

namespace {

bool dark(const Image& image, int x, int y)
{
    const auto& size = image.getSize();
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return false;
    const uint8_t* p = image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp();
    return std::max({ p[0], p[1], p[2] }) < 50;
}

// A name drawn over the creature on this square: above its health bar (found by the long dark
// rows of its outline) lie rows that cross the dark outlines of letters.
::testing::AssertionResult nameAbove(const Image& image, const e2e::Rect& square)
{
    const int left = square.x - square.w / 2;
    const int right = square.x + square.w + square.w / 2;
    int barTop = -1;
    for (int y = square.y + square.h / 2; y >= square.y - square.h; --y) {
        int run = 0;
        int longest = 0;
        for (int x = left; x < right; ++x) {
            run = dark(image, x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= 25)
            barTop = y;
        else if (barTop >= 0 && barTop - y > 6)
            break;
    }
    if (barTop < 0)
        return ::testing::AssertionFailure() << "no health bar over the square at " << square.x << "," << square.y;
    // A row through letters crosses several outlines; an edge of the map view crosses one.
    int letterRows = 0;
    for (int y = barTop - 16; y < barTop - 1; ++y) {
        int outlines = 0;
        for (int x = left; x < right; ++x)
            outlines += dark(image, x, y) && !dark(image, x - 1, y) ? 1 : 0;
        letterRows += outlines >= 3 ? 1 : 0;
    }
    if (letterRows >= 4)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "only " << letterRows << " rows of letters over the health bar at " << square.x << "," << barTop;
}

// In a game: the creatures' names over them; a change to the game window's module while playing
// reloads it (and the modules built on it, the driver among them) and the game window shows
// again; the log goes to the file in the write directory as well.
TEST(Screens, NamesOverCreaturesAndTheGameWindowAfterALiveReload)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    PlayRun run(760, PlaySetup{ .substitutions = { { "%ATTEMPTS%", "{ 'demo', PORT }" }, { "%PATH%", "" }, { "%CLOSE_AT%", "" } },
                                .ownWorkDir = true });
    ASSERT_TRUE(run.started()) << run.why();
    Subprocess& client = run.client();
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot start", std::chrono::seconds(90))) << client.output() << run.serverLog();
    if (client.output().find("[e2e] no map view") != std::string::npos)
        GTEST_SKIP() << "this build has no map view";
    const auto start = run.screenshotWhen("start", groundUnderPlayer(client, "start", Rgb{ 60, 176, 67 }));
    ASSERT_TRUE(start) << client.output();
    const auto player = cell(client.output(), "start", "player");
    const auto wanderer = cell(client.output(), "start", "wanderer");
    ASSERT_TRUE(player && wanderer) << client.output();
    EXPECT_TRUE(nameAbove(*start, *wanderer));
    EXPECT_TRUE(nameAbove(*start, *player));

    // Live reload sees the module's file change on disk.
    const auto script = run.workDir() / "modules/game_interface/gameinterface.lua";
    std::filesystem::last_write_time(script, std::filesystem::last_write_time(script) + std::chrono::seconds(10));
    ASSERT_TRUE(client.waitForOutput("[e2e] screenshot reloaded", std::chrono::seconds(60))) << client.output();
    const auto reloaded = run.screenshotWhen("reloaded", groundUnderPlayer(client, "reloaded", Rgb{ 60, 176, 67 }));
    ASSERT_TRUE(reloaded) << client.output();
    const auto again = cell(client.output(), "reloaded", "player");
    ASSERT_TRUE(again) << client.output();
    EXPECT_TRUE(colourAt(*reloaded, *again, 3, 24, Rgb{ 60, 176, 67 })) << "the map shows again";
    // The console, a module built on the game window, is back in its panel at the bottom left.
    const int bottom = reloaded->getSize().height();
    EXPECT_TRUE(colourAt(*reloaded, e2e::Rect{ 20, bottom - 45, 1, 1 }, 0, 0, Rgb{ 16, 24, 32 })) << "the console shows again";
    const std::string out = client.output();
    EXPECT_TRUE(inOrder(out, { "Reloading game_interface", "[e2e] reloaded", "[e2e] screenshot reloaded" }));

    writeFile(run.userDir() / "e2e-logout", "");
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    EXPECT_TRUE(inOrder(client.output(), { "[e2e] logout pressed", "[e2e] game ended", "[e2e] character list after logout Hero" }));

    const std::string logFile = readFile(run.userDir() / "vantorel.log");
    EXPECT_TRUE(inOrder(logFile, { "Application started at", "GL context created", "GPU ", "OpenGL ", "Sample work directory loaded",
                                   "Reloading game_interface", "[e2e] logout pressed" }))
        << logFile;
}

} // namespace

namespace {

struct Geometry
{
    int x{ -1 }, y{ -1 }, width{ -1 }, height{ -1 };
};

// The window's place and size as the X server has them.
Geometry geometryOf(const VirtualDisplay& display, const std::string& window)
{
    Subprocess query("/usr/bin/xdotool", { "getwindowgeometry", window }, std::filesystem::current_path(),
                     SubprocessOptions{ { "DISPLAY=" + display.name() }, false });
    query.wait(std::chrono::seconds(20));
    Geometry g;
    std::smatch match;
    const std::string out = query.output();
    if (std::regex_search(out, match, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
        g.x = std::stoi(match[1]);
        g.y = std::stoi(match[2]);
    }
    if (std::regex_search(out, match, std::regex(R"(Geometry: (\d+)x(\d+))"))) {
        g.width = std::stoi(match[1]);
        g.height = std::stoi(match[2]);
    }
    return g;
}

void xdotool(const VirtualDisplay& display, const std::vector<std::string>& args)
{
    Subprocess command("/usr/bin/xdotool", args, std::filesystem::current_path(), SubprocessOptions{ { "DISPLAY=" + display.name() }, false });
    command.wait(std::chrono::seconds(20));
}

// The sample client on the display, with the user directory; its window once it shows.
struct SampleClient
{
    SampleClient(const VirtualDisplay& display, const std::filesystem::path& user)
        : process(VANTOREL_EXE, { "--user-dir=" + user.string() }, BuildDir / "game_data",
                  SubprocessOptions{ { "DISPLAY=" + display.name(), "HOME=" + user.string(), "ALSOFT_DRIVERS=null" }, false })
    {
        window = testsupport::windowOfProcess(display.name(), process.pid(), std::chrono::seconds(30));
    }
    Subprocess process;
    std::string window;
};

// The smallest box around the pixels in which two images of one size differ; nullopt when none does.
std::optional<e2e::Rect> differingBox(const Image& a, const Image& b)
{
    const auto& size = a.getSize();
    if (size != b.getSize())
        return e2e::Rect{ 0, 0, size.width(), size.height() };
    int left = size.width(), top = size.height(), right = -1, bottom = -1;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const size_t at = (size_t(y) * size.width() + x) * 4;
            if (std::equal(a.getPixelData() + at, a.getPixelData() + at + 3, b.getPixelData() + at))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0)
        return std::nullopt;
    return e2e::Rect{ left, top, right - left + 1, bottom - top + 1 };
}

// Polls the window's geometry until it holds or the time is up; the last one seen.
template<typename Predicate> Geometry waitForGeometry(const VirtualDisplay& display, const std::string& window, Predicate holds)
{
    Geometry g;
    for (int i = 0; i < 100; ++i) {
        g = geometryOf(display, window);
        if (holds(g))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return g;
}

// The window keeps to the size the game window's panels need, and the next start finds it
// where and as large as it was left.
TEST(Screens, TheWindowKeepsItsMinimumAndComesBackAsItWasLeft)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    TempDir user;
    {
        SampleClient client(display, user.path());
        ASSERT_FALSE(client.window.empty()) << client.process.output();
        xdotool(display, { "windowsize", client.window, "300", "200" });
        const Geometry small = waitForGeometry(display, client.window, [](const Geometry& g) { return g.width >= 600 && g.height >= 480; });
        EXPECT_GE(small.width, 600);
        EXPECT_GE(small.height, 480);

        // Off the centre, where a new window would not be. The client is held still meanwhile, as a
        // busy one would be: it sees the changes only when it runs again.
        client.process.signal(SIGSTOP);
        xdotool(display, { "windowsize", client.window, "610", "480" });
        xdotool(display, { "windowmove", client.window, "25", "0" });
        const Geometry left = waitForGeometry(display, client.window, [](const Geometry& g) { return g.width == 610 && g.x == 25; });
        EXPECT_EQ(left.width, 610);
        EXPECT_EQ(left.x, 25);
        // Closed as a player closes it: the close request reaches the client behind the
        // size and position changes, so it has taken them in when it saves its settings.
        ASSERT_TRUE(testsupport::requestWindowClose(display.name(), client.window));
        client.process.signal(SIGCONT);
        EXPECT_EQ(client.process.wait(std::chrono::seconds(60)), 0) << client.process.output();
    }
    const std::string settings = readFile(user.path() / "settings.vova");
    EXPECT_NE(settings.find("window-size: 610 480"), std::string::npos) << settings;
    EXPECT_NE(settings.find("window-position: 25 0"), std::string::npos) << settings;

    SampleClient again(display, user.path());
    ASSERT_FALSE(again.window.empty()) << again.process.output();
    const Geometry back = waitForGeometry(display, again.window, [](const Geometry& g) { return g.width == 610 && g.x == 25; });
    EXPECT_EQ(back.width, 610);
    EXPECT_EQ(back.height, 480);
    EXPECT_EQ(back.x, 25);
    EXPECT_EQ(back.y, 0);

    // The login window's caret blinks on the screen: what the window shows changes, around the caret alone.
    // (Changes while the window is still being built are passed over.)
    Image shown = testsupport::shownWindow(display.name(), again.window);
    std::optional<e2e::Rect> blink;
    for (int i = 0; i < 400 && !blink; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        Image next = testsupport::shownWindow(display.name(), again.window);
        const auto changed = differingBox(shown, next);
        if (changed && changed->w <= 4 && changed->h <= 40 && next.getSize().width() > 0)
            blink = changed;
        shown = std::move(next);
    }
    EXPECT_TRUE(blink) << "no caret blink reached the window";
}

} // namespace
