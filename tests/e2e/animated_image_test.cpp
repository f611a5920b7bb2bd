// What a player sees of a widget whose image is an animated PNG: its frames in turn, beside a still PNG that keeps
// its one picture. The screen is read from the display.
#include <chrono>
#include <string>
#include <thread>

#include "e2e/playrun.h"
#include "render/pngfixtures.h"
#include "support/clientscript.h"

using namespace e2e;

namespace {

// Two widgets side by side: the animated image (red, then blue, 300 ms each) and the still red one.
constexpr const char* kImagesScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
local root = g_ui.getRootWidget()
animated = g_ui.loadUIFromString('UIWidget\n  image-source: /anim\n  rect: 10 10 40 40\n', root)
still = g_ui.loadUIFromString('UIWidget\n  image-source: /still\n  rect: 70 10 40 40\n', root)
ClientRun.whenDrawn(function() g_logger.info('[anim] drawn') end)
)LUA";

enum class Shown
{
    Red,
    Blue,
    Other
};

Shown shownAt(const Image& image, int x, int y)
{
    const e2e::Rect point{ x, y, 1, 1 };
    if (colourAt(image, point, 0, 0, Rgb{ 255, 0, 0 }))
        return Shown::Red;
    if (colourAt(image, point, 0, 0, Rgb{ 0, 0, 255 }))
        return Shown::Blue;
    return Shown::Other;
}

char letter(Shown shown)
{
    return shown == Shown::Red ? 'R' : shown == Shown::Blue ? 'B' : '-';
}

} // namespace

// Read again and again, the animated image shows red and blue in turn, changing colour three times, while the still
// one shows red in every reading.
TEST(AnimatedImage, AWidgetShowsTheFramesOfItsAnimatedPngInTurn)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    TempDir work;
    pngfixtures::ApngBuilder apng;
    apng.width = 40;
    apng.height = 40;
    apng.frames.push_back({ 40, 40, 0, 0, 3, 10, 0, 0, pngfixtures::solid(40, 40, 255, 0, 0, 255) });
    apng.frames.push_back({ 40, 40, 0, 0, 3, 10, 0, 0, pngfixtures::solid(40, 40, 0, 0, 255, 255) });
    writeFile(work.path() / "anim.png", apng.build());
    writeFile(work.path() / "still.png", pngfixtures::rawPng(40, 40, 8, 6, std::string(reinterpret_cast<const char*>(pngfixtures::solid(40, 40, 255, 0, 0, 255).data()), 40 * 40 * 4)));
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + kImagesScript);
    WorkDirClient client(work.path());
    ASSERT_FALSE(client.display.name().empty()) << client.display.log();
    ASSERT_FALSE(client.window.empty()) << client.process.output();
    ASSERT_TRUE(client.process.waitForOutput("[anim] drawn", std::chrono::seconds(90))) << client.process.output();

    // The colours read at the animated image, one letter per reading, each change kept once.
    std::string seen;
    const auto turned = [&seen] { return seen.find("RBRB") != std::string::npos || seen.find("BRBR") != std::string::npos; };
    int readings = 0;
    int stillReadings = 0;
    int stillRed = 0;
    for (; readings < 600 && !turned(); ++readings) {
        const Image shown = testsupport::shownWindow(client.display.name(), client.window);
        const Shown animated = shownAt(shown, 30, 30);
        if (animated != Shown::Other && (seen.empty() || seen.back() != letter(animated)))
            seen += letter(animated);
        if (animated != Shown::Other) {
            ++stillReadings;
            stillRed += shownAt(shown, 90, 30) == Shown::Red;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(turned()) << "the colours shown in turn: " << seen << "; " << readings - stillReadings << " of " << readings
                          << " readings neither red nor blue";
    EXPECT_GT(stillReadings, 0);
    EXPECT_EQ(stillRed, stillReadings) << "the still image is red in every reading";

    client.process.signal(SIGTERM);
    EXPECT_EQ(client.process.wait(std::chrono::seconds(60)), 0) << client.process.output();
}
