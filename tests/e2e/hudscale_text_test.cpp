// What a player sees of widget texts at a HUD scale below 1: the widget space is larger than the window and shown
// shrunk onto it; a label far into it shows its text as one near its top left does.
#include <chrono>
#include <thread>

#include "e2e/playrun.h"
#include "support/clientscript.h"

using namespace e2e;

namespace {

// Two labels alike, placed once the window has drawn (the widget space has its size by then): one near the top
// left of the widget space and one at three quarters of it; their rectangles and the space's are reported.
constexpr const char* kHudScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_resources.addSearchPath(SOURCE_DIR .. '/game_data', true))
assert(g_fonts.importFont('/data/fonts/dejavu-mono-12'))
g_app.setHUDScale(0.5)
local root = g_ui.getRootWidget()
local function label()
  local widget = UIWidget.create()
  root:addChild(widget)
  widget:setFont('dejavu-mono-12')
  widget:setColor('#ffffff')
  widget:setBackgroundColor('#000080')
  widget:setTextAlign(5) -- top left
  widget:setText('Quelra lies beyond')
  return widget
end
near = label()
far = label()
local function report(name, widget)
  local r = widget:getRect()
  g_logger.info(string.format('[e2e] rect %s %d %d %d %d', name, r.x, r.y, r.width, r.height))
end
ClientRun.whenDrawn(function()
  local space = root:getSize()
  near:setRect({ x = 16, y = 16, width = 160, height = 24 })
  far:setRect({ x = math.floor(space.width * 3 / 4 / 2) * 2, y = math.floor(space.height * 3 / 4 / 2) * 2, width = 160, height = 24 })
  report('space', root)
  report('near', near)
  report('far', far)
end, 0)
)LUA";

// A rectangle of the widget space where the window shows it: half its size at a HUD scale of 0.5.
e2e::Rect hudOnWindow(const e2e::Rect& r) { return e2e::Rect{ r.x / 2, r.y / 2, r.w / 2, r.h / 2 }; }

bool hudShowsBackground(const Image& image, const e2e::Rect& box)
{
    return colourAt(image, box, 31, 31, Rgb{ 0, 0, 128 }) && colourAt(image, box, 0, 0, Rgb{ 0, 0, 128 });
}

} // namespace

TEST(HudScaleText, ALabelAtThreeQuartersOfTheWidgetSpaceShowsItsTextAtHalfScale)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    TempDir work;
    writeFile(work.path() / "init.lua", std::string("SOURCE_DIR = '" VANTOREL_SOURCE_DIR "'\n") + testsupport::ClientRunLua + kHudScript);
    WorkDirClient client(work.path());
    ASSERT_FALSE(client.display.name().empty()) << client.display.log();
    ASSERT_FALSE(client.window.empty()) << client.process.output();
    ASSERT_TRUE(client.process.waitForOutput("[e2e] rect far", std::chrono::seconds(90))) << client.process.output();
    const std::string out = client.process.output();
    const auto space = reportedRect(out, "space");
    const auto near = reportedRect(out, "near");
    const auto far = reportedRect(out, "far");
    ASSERT_TRUE(space && near && far) << out;
    // Both labels' backgrounds on the screen: the frame that placed them is shown.
    const auto bothShown = [&](const Image& image) {
        return hudShowsBackground(image, hudOnWindow(*near)) && hudShowsBackground(image, hudOnWindow(*far));
    };
    Image shown = testsupport::shownWindow(client.display.name(), client.window);
    for (int i = 0; i < 600 && !bothShown(shown); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = testsupport::shownWindow(client.display.name(), client.window);
    }
    ASSERT_TRUE(bothShown(shown)) << out;
    EXPECT_EQ(space->w, shown.getSize().width() * 2) << "the widget space is twice the window";
    EXPECT_GT(far->x + far->w, shown.getSize().width()) << "the far label lies beyond the window's width in widget coordinates";
    const int nearText = lightPixels(shown, hudOnWindow(*near));
    const int farText = lightPixels(shown, hudOnWindow(*far));
    EXPECT_GE(nearText, 30) << "the label near the top left shows its text";
    EXPECT_EQ(farText, nearText) << "the label at three quarters shows the same text (" << farText << " text pixels, " << nearText << " near)";

    client.process.signal(SIGTERM);
    EXPECT_EQ(client.process.wait(std::chrono::seconds(60)), 0) << client.process.output();
}
