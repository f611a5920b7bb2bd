#include <chrono>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "render/image.h"
#include "support/clientscript.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr const char* kScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_resources.addSearchPath(SOURCE_DIR .. '/game_data', true))
assert(g_fonts.importFont('/data/fonts/dejavu-mono-12'))
assert(g_ui.importStyle('styles', true))
local root = g_ui.getRootWidget()

edit = g_ui.loadUIFromString([[
UITextEdit
  font: dejavu-mono-12
  rect: 20 20 200 100
  multiline: true
  color: #ffffff
  selection-color: #ffffff
  selection-background-color: #ff0000
  selectable: false
]], root)
edit:setText('ab\n\ncd')
-- Not selectable, so that focus changes (other windows on the display) leave the selection alone.
edit:setSelection(0, 4)

local f = io.open('modules/demo/page.html', 'w')
f:write('<html><div style="inherit-text: true">Hi <b>bold</b> end</div></html>')
f:close()
local host = g_ui.loadUIFromString('UIWidget\n  rect: 300 200 200 40\n', root)
div = g_html.getRootWidget(g_html.load('demo', 'page.html', host))
g_logger.info('inherited [' .. div:getText() .. '] ' .. div:getChildCount())

function report()
  local r = div:getRect()
  g_logger.info(string.format('div at %d %d %d %d', r.x, r.y, r.width, r.height))
  ClientRun.screenshotAndExit('shot.png')
end
ClientRun.whenDrawn(report, 300)
)LUA";

int pixelsOf(const Image& image, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    int n = 0;
    const auto& size = image.getSize();
    for (int y = std::max(0, y0); y < std::min(size.height(), y0 + h); ++y) {
        for (int x = std::max(0, x0); x < std::min(size.width(), x0 + w); ++x) {
            const uint8_t* p = image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp();
            n += std::abs(p[0] - r) <= 16 && std::abs(p[1] - g) <= 16 && std::abs(p[2] - b) <= 16;
        }
    }
    return n;
}

} // namespace

// A selection over "ab", a line feed and an empty line shows a box behind every selected byte: the
// glyphs, a narrow one where the first line ends and one at the start of the empty line. An element
// with inherit-text shows its subtree's text as its own.
TEST(WidgetScreenRun, SelectedLineEndsAndInheritedTextReachTheClient)
{
    TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n");
    writeFile(work.path() / "modules/demo/.keep", "");
    writeFile(work.path() / "init.lua", std::string("SOURCE_DIR = '" VANTOREL_SOURCE_DIR "'\n") + testsupport::ClientRunLua + kScript);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output().substr(0, 4000);
    const std::string& out = proc.output();
    EXPECT_NE(out.find("inherited [Hi bold end] 0"), std::string::npos) << out.substr(0, 4000);
    const std::string png = testsupport::readFile(work.path() / "shot.png");
    const auto shot = png.empty() ? nullptr : Image::loadPNG(png.data(), png.size());
    ASSERT_TRUE(shot) << out.substr(0, 4000);

    // The page's element shows the whole text inside its own rect.
    std::smatch at;
    ASSERT_TRUE(std::regex_search(out, at, std::regex(R"(div at (\d+) (\d+) (\d+) (\d+))"))) << out.substr(0, 4000);
    const int divX = std::stoi(at[1]), divY = std::stoi(at[2]), divW = std::stoi(at[3]), divH = std::stoi(at[4]);
    EXPECT_GE(divW, 40);
    EXPECT_GE(pixelsOf(*shot, divX, divY, divW, divH, 255, 255, 255), 40) << "the text is drawn";
    EXPECT_EQ(pixelsOf(*shot, divX + divW, divY, 100, divH, 255, 255, 255), 0) << "and nothing past the element";

    // The font's cells are 8 x 16: "a" at x 20, "b" at 28, the line end at 36; the empty line at y 36.
    EXPECT_GE(pixelsOf(*shot, 28, 22, 8, 12, 255, 0, 0), 30) << "behind the glyph before the line feed";
    EXPECT_EQ(pixelsOf(*shot, 36, 22, 4, 12, 255, 0, 0), 48) << "the first line's end";
    EXPECT_EQ(pixelsOf(*shot, 40, 22, 4, 12, 255, 0, 0), 0) << "a quarter of the glyph height wide";
    EXPECT_EQ(pixelsOf(*shot, 20, 38, 4, 12, 255, 0, 0), 48) << "the empty line's start";
    EXPECT_EQ(pixelsOf(*shot, 20, 54, 16, 12, 255, 0, 0), 0) << "the last line is not selected";
}
