// A player's keys and a script's anchors reach the client's widgets: a read-only field keeps its text
// whatever deleting key is pressed, and two widgets anchored to each other settle where their anchors
// put them.
#include <chrono>

#include "e2e/playrun.h"
#include "support/clientscript.h"

using namespace e2e;

namespace {

// Starts the client with a Lua script that builds two anchored squares and a read-only text field,
// then sends it real key presses through xdotool. The script logs "ready" once drawn. On F5 it
// logs the field's text and both squares' positions, saves a screenshot and exits by itself. The
// test then checks the result twice, in the logged line and in the pixels of shot.png, so a state
// that is right but drawn wrongly still fails.
constexpr const char* kFieldScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_resources.addSearchPath(SOURCE_DIR .. '/game_data', true))
assert(g_fonts.importFont('/data/fonts/dejavu-mono-12'))
local root = g_ui.getRootWidget()

-- Red and blue: the red one's top hooks the blue one's top, the blue one's left the red one's right.
cycleA = UIWidget.create()
cycleA:setId('cycleA')
root:addChild(cycleA)
cycleA:setBackgroundColor('#ff0000')
cycleA:setRect({ x = 50, y = 50, width = 10, height = 10 })
cycleB = UIWidget.create()
cycleB:setId('cycleB')
root:addChild(cycleB)
cycleB:setBackgroundColor('#0000ff')
cycleB:setRect({ x = 0, y = 0, width = 10, height = 10 })
cycleA:addAnchor(1, 'cycleB', 1)
cycleB:addAnchor(3, 'cycleA', 4)

field = g_ui.loadUIFromString([[
UITextEdit
  font: dejavu-mono-12
  rect: 20 100 200 30
  color: #ffffff
  background-color: #000000
  text: keep me
  editable: false
]], root)
field:focus()
-- F5 asks for the report: it comes after every key sent before it.
field.onKeyPress = function(self, key)
  if key ~= 132 then return false end
  local a, b = cycleA:getRect(), cycleB:getRect()
  g_logger.info(string.format('[field] text [%s] red %d %d blue %d %d', field:getText(), a.x, a.y, b.x, b.y))
  ClientRun.screenshotAndExit('shot.png')
  return true
end
ClientRun.whenDrawn(function() g_logger.info('[field] ready') end, 200)
)LUA";

// Compares each channel within 16 and ignores alpha: for pure red, (240, 10, 0) matches and (238,
// 0, 0) does not. A point outside the image is no match.
bool keysShotColourAt(const Image& image, int x, int y, Rgb colour)
{
    const auto& size = image.getSize();
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return false;
    const uint8_t* p = image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp();
    return std::abs(p[0] - colour.r) <= 16 && std::abs(p[1] - colour.g) <= 16 && std::abs(p[2] - colour.b) <= 16;
}

} // namespace

TEST(WidgetKeys, AReadOnlyFieldKeepsItsTextAndAnchoredSiblingsSettle)
{
    if (!haveTools())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    // Declared before the client, so it is destroyed after it and the work directory outlives the
    // process.
    TempDir work;
    // The order matters: the field script reads SOURCE_DIR and ClientRun, so both must be defined
    // above it.
    writeFile(work.path() / "init.lua",
              std::string("SOURCE_DIR = '" VANTOREL_SOURCE_DIR "'\n") + testsupport::ClientRunLua + kFieldScript);
    WorkDirClient client(work.path());
    ASSERT_FALSE(client.display.name().empty()) << client.display.log();
    ASSERT_FALSE(client.window.empty()) << client.process.output();
    ASSERT_TRUE(client.process.waitForOutput("[field] ready", std::chrono::seconds(90))) << client.process.output();

    // Without a window manager the keyboard follows the pointer: it rests on the field, which it selects.
    client.xdotool({ "mousemove", "--window", client.window, "60", "115" });
    client.xdotool({ "click", "1" });
    // Everything is selected first, so one deletion that got through would empty the field. F5
    // goes last because its report must come after all the others.
    client.xdotool({ "key", "super+a", "super+BackSpace", "BackSpace", "Delete", "super+x", "F5" });
    ASSERT_TRUE(client.process.waitForOutput("[field] text", std::chrono::seconds(60))) << client.process.output();
    // The script ends the client, so no signal is sent; waiting for the exit also means the
    // screenshot is read only afterwards.
    EXPECT_EQ(client.process.wait(std::chrono::seconds(60)), 0) << client.process.output();
    const std::string out = client.process.output();
    // Red keeps x 50 and takes blue's top, 0. Its right edge is inclusive, 50 + 10 - 1 = 59, which
    // becomes blue's left.
    EXPECT_NE(out.find("[field] text [keep me] red 50 0 blue 59 0"), std::string::npos) << out;

    const std::string png = readFile(work.path() / "shot.png");
    const auto shot = png.empty() ? nullptr : Image::loadPNG(png.data(), png.size());
    ASSERT_TRUE(shot) << out;
    // The font's cells are 8 wide: "keep me" covers 56 pixels from x 20.
    const int light = lightPixels(*shot, e2e::Rect{ 20, 100, 56, 30 });
    EXPECT_GE(light, 60) << "the text is still drawn";
    // The squares share column 59, so the probes sit well inside each: red spans 50 to 59, blue 59
    // to 68.
    EXPECT_TRUE(keysShotColourAt(*shot, 54, 4, Rgb{ 255, 0, 0 })) << "red moved up to blue's top";
    EXPECT_TRUE(keysShotColourAt(*shot, 64, 4, Rgb{ 0, 0, 255 })) << "blue at red's right edge";
    EXPECT_FALSE(keysShotColourAt(*shot, 4, 4, Rgb{ 0, 0, 255 })) << "blue left where it was";
    EXPECT_FALSE(keysShotColourAt(*shot, 54, 54, Rgb{ 255, 0, 0 })) << "red left where it was";
}
