// What a widget's draw orders put on top is what the screen shows, also when a script changes an order alone:
// the screen is read from the display, as a player sees it.
#include <chrono>
#include <thread>

#include "e2e/playrun.h"
#include "support/clientscript.h"

using namespace e2e;

namespace {

// Two labels of red background and white text: the upper one draws its background first, the lower one was made
// with its background in the second draw order, over its text. Once the test has seen them, the script puts the
// upper one's background in the second order too.
constexpr const char* kLabelsScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_resources.addSearchPath(SOURCE_DIR .. '/game_data', true))
assert(g_fonts.importFont('/data/fonts/dejavu-mono-12'))
local root = g_ui.getRootWidget()
local style = [[
UIWidget
  font: dejavu-mono-12
  color: #ffffff
  background-color: #ff0000
  text-align: left
  text: MMMMMMMM
]]
changed = g_ui.loadUIFromString(style .. '  rect: 10 10 80 20\n', root)
madeSo = g_ui.loadUIFromString(style .. '  rect: 10 50 80 20\n  background-draw-order: 1\n', root)
ClientRun.pollChange = function()
  if g_resources.fileExistsInWorkDir('change-order') then
    changed:setBackgroundDrawOrder(1)
    g_logger.info('[order] changed')
  else
    g_dispatcher.scheduleEvent(ClientRun.pollChange, 50)
  end
end
ClientRun.whenDrawn(function()
  g_logger.info('[order] drawn')
  ClientRun.pollChange()
end)
)LUA";

// The white pixels of a label's 80 by 20 area whose top-left corner is at (10, top), and whether the rest of it
// is the background's red.
struct LabelPixels
{
    int white{ 0 };
    int red{ 0 };
};

LabelPixels labelAt(const Image& image, int top)
{
    LabelPixels pixels;
    const auto& size = image.getSize();
    if (size.width() < 90 || size.height() < top + 20)
        return pixels;
    for (int y = top; y < top + 20; ++y)
        for (int x = 10; x < 90; ++x) {
            const uint8_t* p = image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp();
            pixels.white += p[0] >= 200 && p[1] >= 200 && p[2] >= 200;
            pixels.red += p[0] >= 200 && p[1] <= 50 && p[2] <= 50;
        }
    return pixels;
}

} // namespace

// A script puts a label's background over its text: the text goes from the screen, as it is not shown on a label
// made with its background over its text.
TEST(WidgetDrawOrder, ABackgroundPutOverItsTextHidesTheTextAsOnALabelMadeSo)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    TempDir work;
    writeFile(work.path() / "init.lua", std::string("SOURCE_DIR = '" VANTOREL_SOURCE_DIR "'\n") + testsupport::ClientRunLua + kLabelsScript);
    WorkDirClient client(work.path());
    ASSERT_FALSE(client.display.name().empty()) << client.display.log();
    ASSERT_FALSE(client.window.empty()) << client.process.output();
    ASSERT_TRUE(client.process.waitForOutput("[order] drawn", std::chrono::seconds(90))) << client.process.output();

    // Polls the display until both labels show what is asked of them, or the time is up.
    LabelPixels changed, madeSo;
    const auto waitFor = [&](bool textShown) {
        for (int i = 0; i < 400; ++i) {
            const Image shown = testsupport::shownWindow(client.display.name(), client.window);
            changed = labelAt(shown, 10);
            madeSo = labelAt(shown, 50);
            if (madeSo.red == 80 * 20 && (textShown ? changed.white >= 40 : changed.white == 0 && changed.red == 80 * 20))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    waitFor(true);
    ASSERT_EQ(madeSo.red, 80 * 20) << "the label made with its background over its text shows the background only";
    ASSERT_GE(changed.white, 40) << "the other label shows its text";

    writeFile(work.path() / "change-order", "");
    ASSERT_TRUE(client.process.waitForOutput("[order] changed", std::chrono::seconds(60))) << client.process.output();
    waitFor(false);
    EXPECT_EQ(changed.white, 0) << "white text pixels still on top of the changed label";
    EXPECT_EQ(changed.red, 80 * 20);

    client.process.signal(SIGTERM);
    EXPECT_EQ(client.process.wait(std::chrono::seconds(60)), 0) << client.process.output();
}
