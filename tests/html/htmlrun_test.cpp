#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include "runtime/repeatederror.h"
#include "render/apngloader.h"
#include "runtime/geometry.h"
#include "support/clientscript.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Rgb = std::array<int, 3>;

Rgb pixelAt(const DecodedPng& shot, int x, int y)
{
    const uint8_t* p = &shot.pixels[(size_t(y) * shot.width + size_t(x)) * 4];
    return Rgb{ p[0], p[1], p[2] };
}

// The first of the screenshots shot1.png .. shotN.png in which the probe pixel has its colour: on a
// loaded machine the first frames may come late, and a screenshot taken before them is black.
DecodedPng firstShotShowing(const std::filesystem::path& dir, int count, int x, int y, const Rgb& colour)
{
    for (int i = 1; i <= count; ++i) {
        const std::string png = readFile(dir / ("shot" + std::to_string(i) + ".png"));
        if (png.empty())
            continue;
        DecodedPng shot = decode_apng(reinterpret_cast<const uint8_t*>(png.data()), png.size());
        if (shot.width > static_cast<uint32_t>(x) && shot.height > static_cast<uint32_t>(y) && pixelAt(shot, x, y) == colour)
            return shot;
    }
    return {};
}

// Lua that takes shot1.png .. shot<count>.png once the window has drawn, each 300 ms after the last
// one was saved, then calls done.
const std::string kShootLua = std::string(testsupport::ClientRunLua) + R"(
shoot = function(count, done)
  shooting = { count = count, done = done, taken = 0 }
  ClientRun.whenDrawn(shootNext)
end
shootNext = function()
  shooting.taken = shooting.taken + 1
  ClientRun.screenshot('shot' .. shooting.taken .. '.png', shooting.taken < shooting.count and shootLater or shooting.done)
end
shootLater = function() g_dispatcher.scheduleEvent(shootNext, 300) end
)";

// A pixel of a screenshot that has (is) or has not got a colour.
struct PixelCheck
{
    int x, y;
    Rgb colour;
    bool is;
};

void expectPixels(const DecodedPng& shot, std::initializer_list<PixelCheck> pixels)
{
    for (const auto& p : pixels) {
        if (p.is)
            EXPECT_EQ(pixelAt(shot, p.x, p.y), p.colour) << p.x << "," << p.y;
        else
            EXPECT_NE(pixelAt(shot, p.x, p.y), p.colour) << p.x << "," << p.y;
    }
}

// The rectangles a client run logged as "rect <id> <x> <y> <width> <height>".
std::map<std::string, Rect> rectsLogged(const std::string& out)
{
    std::map<std::string, Rect> rects;
    const std::regex line(R"(rect (\w+) (-?\d+) (-?\d+) (\d+) (\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        rects[(*it)[1]] = Rect(std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5]));
    return rects;
}

// init.lua that loads the module's page.html in the sample's 8 x 16 font, logs the rectangles of the widgets
// named (a Lua list: "'a', 'b'") once the window has drawn, takes four screenshots and ends the client.
std::string pageOnTheSampleFontLua(const std::string& names)
{
    return std::string("SOURCE_DIR = '" VANTOREL_SOURCE_DIR "'\n") + kShootLua + R"(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_resources.addSearchPath(SOURCE_DIR .. '/game_data', true))
assert(g_fonts.importFont('/data/fonts/dejavu-mono-12'))
assert(g_ui.importStyle('styles', true))
id = g_html.load('demo', 'page.html', nil)
report = function()
  for _, name in ipairs({ )" + names + R"( }) do
    local r = g_ui.getRootWidget():recursiveGetChildById(name):getRect()
    g_logger.info(string.format('rect %s %d %d %d %d', name, r.x, r.y, r.width, r.height))
  end
  shoot(4, function() g_app.exit() end)
end
ClientRun.whenDrawn(report, 300)
)";
}

} // namespace

// The real executable loads a module's styled HTML page, changes it through the DOM calls, and its
// screenshot shows the boxes where the widgets report them.
TEST(HtmlRun, StyledPageLoadsChangesAndDraws)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n"
                                           "span < UIHTML\n  display: inline-block\n");
    writeFile(work.path() / "global.css", ".box { height: 30px; width: 10px }\n");
    writeFile(work.path() / "modules/demo/page.css", ".box { width: 50px; background-color: #ff0000 }\n");
    writeFile(work.path() / "modules/demo/page.html", R"(<link href="page.css">
<style>#panel { width: 200px; height: 100px; padding: 10px; background-color: #203040 } #second { background-color: #00ff00 }</style>
<html><div id="panel"><span class="box" id="first"></span><span class="box" id="second"></span></div></html>)");
    writeFile(work.path() / "init.lua", R"(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_ui.importStyle('styles', true))
g_html.addGlobalStyle('/global.css')
id = g_html.load('demo', 'page.html', nil)
g_logger.info('document ' .. id)
change = function()
  local panel = g_html.getRootWidget(id)
  panel:append('<span class="box" id="third"></span>')
  g_logger.info('removed ' .. panel:remove('#first'))
  local fourth = g_html.createWidgetFromHTML('<span class="box" id="fourth"></span>', panel, id)
  g_logger.info('created ' .. fourth:getId() .. ' found ' .. panel:querySelector('#fourth'):getId())
  g_logger.info('prepended ' .. panel:prepend('<span id="front"></span>'):getId() .. ' at ' .. panel:getChildIndex(panel:querySelector('#front')))
  g_logger.info('removed front ' .. panel:remove('#front'))
  local ok, err = pcall(function() return panel:querySelectorAll('span:nth-child(x)') end)
  g_logger.info('bad selector ' .. tostring(ok))
end
report = function()
  for _, name in ipairs({ 'panel', 'second', 'third', 'fourth' }) do
    local w = g_ui.getRootWidget():recursiveGetChildById(name)
    local r = w:getRect()
    g_logger.info(string.format('rect %s %d %d %d %d', name, r.x, r.y, r.width, r.height))
  end
  shoot(4, finish)
end
finish = function()
  g_html.destroy(id)
  g_logger.info('after destroy ' .. tostring(g_ui.getRootWidget():recursiveGetChildById('panel')))
  g_app.exit()
end
start = function()
  g_dispatcher.scheduleEvent(change, 300)
  g_dispatcher.scheduleEvent(report, 800)
end
g_dispatcher.addEvent(start)
)" + kShootLua);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    for (const char* line : { "document 1", "removed 1", "bad selector false", "after destroy nil", "created fourth found fourth",
                              "prepended front at 1", "removed front 1" })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    std::map<std::string, Rect> rects = rectsLogged(out);
    ASSERT_EQ(rects.size(), 4u) << out;
    EXPECT_EQ(rects["panel"], Rect(0, 0, 220, 120));
    EXPECT_EQ(rects["second"], Rect(10, 10, 50, 30));
    EXPECT_EQ(rects["third"], Rect(60, 10, 50, 30));
    EXPECT_EQ(rects["fourth"], Rect(110, 10, 50, 30));

    const DecodedPng shot = firstShotShowing(work.path(), 4, 150, 80, Rgb{ 0x20, 0x30, 0x40 });
    ASSERT_GT(shot.width, 0u) << "no screenshot shows the panel\n" << out;
    EXPECT_EQ(pixelAt(shot, 30, 25), (Rgb{ 0, 255, 0 }));
    EXPECT_EQ(pixelAt(shot, 90, 25), (Rgb{ 255, 0, 0 }));
}

// A page in normal flow, drawn by the real executable: blocks stack without sharing a row and
// collapse their margins, a relative box and a line height move their boxes, and the items of a flex
// container placed by the flow land where a browser puts them. A page with a bad style rule fails
// its load with the rule named.
TEST(HtmlRun, FlowedPageStacksMovesAndPlacesFlexItems)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n"
                                           "span < UIHTML\n  display: inline-block\n");
    writeFile(work.path() / "modules/demo/page.html", R"(<style>
#a { height: 20px; margin-bottom: 10px; background-color: #ff0000 }
#b { height: 20px; margin-top: 20px; background-color: #00ff00 }
#rel { position: relative; top: 10px; left: 30px; width: 40px; height: 20px; background-color: #0000ff }
#line { height: 40px }
#tall { width: 40px; height: 10px; line-height: 15px; background-color: #ffff00 }
#flex { display: flex; height: 30px; padding: 5px; background-color: #203040 }
#f1 { width: 50px; background-color: #ff00ff }
#f2 { width: 60px; flex-grow: 1; background-color: #00ffff }
</style>
<html><div id=page style="width: 400px"><div id=a></div><div id=b></div><div id=rel></div><div id=line><span id=tall></span></div>
<div id=flex><div id=f1 style="height: 20px"></div><div id=f2></div></div></div></html>)");
    writeFile(work.path() / "modules/demo/bad.html", "<style>div:nth-child(x) { color: #000000 }</style><html><div id=gone></div></html>");
    writeFile(work.path() / "init.lua", R"(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_ui.importStyle('styles', true))
local ok, err = pcall(g_html.load, 'demo', 'bad.html', nil)
g_logger.info('bad page ' .. tostring(ok) .. ': ' .. tostring(err))
id = g_html.load('demo', 'page.html', nil)
report = function()
  for _, name in ipairs({ 'a', 'b', 'rel', 'line', 'tall', 'flex', 'f1', 'f2' }) do
    local r = g_ui.getRootWidget():recursiveGetChildById(name):getRect()
    g_logger.info(string.format('rect %s %d %d %d %d', name, r.x, r.y, r.width, r.height))
  end
  g_logger.info('gone ' .. tostring(g_ui.getRootWidget():recursiveGetChildById('gone')))
  shoot(4, quit)
end
quit = function() g_app.exit() end
start = function()
  g_dispatcher.scheduleEvent(report, 500)
end
g_dispatcher.addEvent(start)
)" + kShootLua);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    EXPECT_NE(out.find("bad page false"), std::string::npos) << out;
    EXPECT_NE(out.find("style rule 'div:nth-child(x)'"), std::string::npos) << out;
    EXPECT_NE(out.find("gone nil"), std::string::npos) << out;

    std::map<std::string, Rect> rects = rectsLogged(out);
    ASSERT_EQ(rects.size(), 8u) << out;
    EXPECT_EQ(rects["a"], Rect(0, 0, 400, 20));
    EXPECT_EQ(rects["b"], Rect(0, 40, 400, 20));
    EXPECT_EQ(rects["rel"], Rect(30, 70, 40, 20));
    EXPECT_EQ(rects["line"], Rect(0, 80, 400, 40));
    // A browser leaves the empty box at the line's top; here it sits lower by its line height.
    EXPECT_EQ(rects["tall"], Rect(0, 95, 40, 10));
    EXPECT_EQ(rects["flex"], Rect(0, 120, 400, 40));
    // Only a height written on the item itself keeps it from stretching.
    EXPECT_EQ(rects["f1"], Rect(5, 125, 50, 20));
    EXPECT_EQ(rects["f2"], Rect(55, 125, 340, 30));

    const DecodedPng shot = firstShotShowing(work.path(), 4, 2, 158, Rgb{ 0x20, 0x30, 0x40 });
    ASSERT_GT(shot.width, 0u) << "no screenshot shows the flex container\n" << out;
    expectPixels(shot, {
        { 10, 19, { 255, 0, 0 }, true }, // the first block's last row stays its own
        { 10, 20, { 255, 0, 0 }, false }, // the collapsed margin
        { 10, 39, { 0, 255, 0 }, false },
        { 10, 40, { 0, 255, 0 }, true },
        { 32, 70, { 0, 0, 255 }, true }, // the relative box at its offset
        { 29, 75, { 0, 0, 255 }, false },
        { 5, 95, { 255, 255, 0 }, true },
        { 5, 94, { 255, 255, 0 }, false },
        { 6, 125, { 255, 0, 255 }, true }, // flex items inside their container
        { 390, 154, { 0, 255, 255 }, true },
        { 2, 158, { 0x20, 0x30, 0x40 }, true },
    });
}

// Page text as a player reads it: indented markup on one line from the box's left edge, a sentence
// wider than its box wrapped inside it, preformatted text as written without its first line feed.
TEST(HtmlRun, PageTextCollapsesAndWrapsOnTheScreen)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  font: dejavu-mono-12\n  color: #ffffff\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n");
    writeFile(work.path() / "modules/demo/page.html", R"(<style>
#indented { width: 300px; background-color: #203040 }
#narrow { width: 100px; background-color: #402020 }
#pre { white-space: pre; width: 300px; background-color: #204020 }
#fit { width: fit-content; background-color: #404040 }
</style>
<html>
  <div id=page style="width: 400px">
    <div id=indented>
      Hello
      world
    </div>
    <div id=narrow>The quick brown fox jumps over the lazy dog near the river.</div>
    <div id=pre>
  a   b
  c</div>
    <div id=fit>Hello big world</div>
  </div>
</html>)");
    writeFile(work.path() / "init.lua", pageOnTheSampleFontLua("'indented', 'narrow', 'pre', 'fit'"));

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    std::map<std::string, Rect> rects = rectsLogged(out);
    ASSERT_EQ(rects.size(), 4u) << out;
    // The font's cells are 8 x 16; a box as wide as its text keeps it on one line.
    EXPECT_EQ(rects["indented"].height(), 16);
    EXPECT_EQ(rects["fit"].height(), 16);
    EXPECT_GE(rects["narrow"].height(), 48);
    EXPECT_EQ(rects["pre"].height(), 32);

    const Rect& pre = rects["pre"];
    const DecodedPng shot = firstShotShowing(work.path(), 4, pre.left() + pre.width() - 2, pre.top() + 2, Rgb{ 0x20, 0x40, 0x20 });
    ASSERT_GT(shot.width, 0u) << "no screenshot shows the page\n" << out;
    // The box around the white text drawn from `area` (a rect of the window).
    const auto inkIn = [&shot](const Rect& area) {
        int left = std::numeric_limits<int>::max(), top = left, right = -1, bottom = -1;
        for (int y = std::max(0, area.top()); y <= std::min<int>(shot.height - 1, area.bottom()); ++y) {
            for (int x = std::max(0, area.left()); x <= std::min<int>(shot.width - 1, area.right()); ++x) {
                const Rgb p = pixelAt(shot, x, y);
                if (p[0] > 160 && p[1] > 160 && p[2] > 160) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return Rect(Point(left, top), Point(right, bottom));
    };
    const Rect indented = inkIn(rects["indented"]);
    EXPECT_LE(indented.left() - rects["indented"].left(), 2) << "the text starts at the box's edge";
    EXPECT_LE(indented.height(), 16) << "on one line";
    EXPECT_GE(indented.width(), 70) << "Hello world";

    const Rect& narrowBox = rects["narrow"];
    const Rect narrow = inkIn(Rect(narrowBox.left(), narrowBox.top(), 300, narrowBox.height()));
    EXPECT_LE(narrow.right(), narrowBox.right()) << "wrapped inside the box";
    EXPECT_GE(narrow.height(), 40) << "on three lines or more";

    const Rect preText = inkIn(pre);
    EXPECT_GE(preText.left() - pre.left(), 14) << "the blanks in front are kept";
    EXPECT_GE(preText.top() - pre.top(), 0);
    EXPECT_GT(preText.height(), 16) << "on two lines";
}

// Boxes as a player sees them: a box of fixed width keeps it around its preformatted text, and boxes
// of auto height, at every depth and flex containers too, hold the lines of the text that wraps in
// them, the next box below.
TEST(HtmlRun, FixedBoxesKeepTheirWidthAndAutoHeightBoxesHoldWrappedText)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  font: dejavu-mono-12\n  color: #ffffff\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n"
                                           "p < div\n");
    writeFile(work.path() / "modules/demo/page.html", R"(<style>
#pre { white-space: pre; width: 300px; background-color: #204020 }
#box { width: 200px; background-color: #203040 }
#after { height: 10px; background-color: #ff0000 }
#outer { background-color: #402020 }
#under { height: 5px; background-color: #00ff00 }
#flex { display: flex; width: 200px; background-color: #303030 }
#item { width: 100px }
#last { height: 5px; background-color: #0000ff }
</style>
<html><div id=page style="width: 600px"><div id=pre><p id=prep>one
two</p></div>
<div id=box><p id=fox>The quick brown fox jumps over the lazy dog</p></div><div id=after></div>
<div id=narrow style="width: 100px"><div id=outer><div id=inner>aaaa bbbb cccc</div></div><div id=under></div></div>
<div id=flex><div id=item>aaaa bbbb cccc</div></div><div id=last></div></div></html>)");
    writeFile(work.path() / "init.lua", pageOnTheSampleFontLua(
                                                   "'pre', 'prep', 'box', 'fox', 'after', 'outer', 'inner', 'under', 'flex', 'item', 'last'"));

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    std::map<std::string, Rect> rects = rectsLogged(out);
    ASSERT_EQ(rects.size(), 11u) << out;
    // The font's cells are 8 x 16: two lines are 32 high.
    EXPECT_EQ(rects["pre"], Rect(0, 0, 300, 32));
    EXPECT_EQ(rects["prep"], Rect(0, 0, 300, 32));
    EXPECT_EQ(rects["fox"], Rect(0, 32, 200, 32));
    EXPECT_EQ(rects["box"], rects["fox"]);
    EXPECT_EQ(rects["after"], Rect(0, 64, 600, 10));
    EXPECT_EQ(rects["inner"], Rect(0, 74, 100, 32));
    EXPECT_EQ(rects["outer"], rects["inner"]);
    EXPECT_EQ(rects["under"], Rect(0, 106, 100, 5));
    EXPECT_EQ(rects["item"], Rect(0, 111, 100, 32));
    EXPECT_EQ(rects["flex"], Rect(0, 111, 200, 32));
    EXPECT_EQ(rects["last"], Rect(0, 143, 600, 5));

    const DecodedPng shot = firstShotShowing(work.path(), 4, 2, 145, Rgb{ 0, 0, 255 });
    ASSERT_GT(shot.width, 0u) << "no screenshot shows the page\n" << out;
    // The fixed box's background across its whole width; the auto boxes' backgrounds beside the
    // ends of their second lines; no text over the boxes after them.
    EXPECT_EQ(pixelAt(shot, 295, 28), (Rgb{ 0x20, 0x40, 0x20 }));
    EXPECT_EQ(pixelAt(shot, 195, 62), (Rgb{ 0x20, 0x30, 0x40 }));
    EXPECT_EQ(pixelAt(shot, 95, 104), (Rgb{ 0x40, 0x20, 0x20 }));
    for (const auto& [name, colour] : { std::pair{ "after", Rgb{ 255, 0, 0 } }, std::pair{ "under", Rgb{ 0, 255, 0 } },
                                        std::pair{ "last", Rgb{ 0, 0, 255 } } }) {
        const Rect& r = rects[name];
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= std::min(r.right(), 299); ++x)
                ASSERT_EQ(pixelAt(shot, x, y), colour) << name << " at " << x << "," << y;
    }
}

// Tables changed by a script, as a player sees them: a cell whose text now wraps holds its lines and
// the box after the table moves below them; a cell after a row-spanning cell that is removed moves to
// the row's start.
TEST(HtmlRun, TablesChangedAtRunTimeHoldTheirCellsOnTheScreen)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  font: dejavu-mono-12\n  color: #ffffff\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n"
                                           "table < UIHTML\n  display: table\n  width: auto\n  height: auto\n"
                                           "tr < UIHTML\n  display: table-row\n  width: auto\n  height: auto\n"
                                           "td < UIHTML\n  display: table-cell\n  width: auto\n  height: auto\n");
    writeFile(work.path() / "modules/demo/page.html", R"(<style>
#a { background-color: #ff0000 } #after { height: 5px; background-color: #00ff00 } #c { background-color: #ffff00 }
</style>
<html><table id=t style="width: 160px"><tr id=r><td id=a style="width: 60px">one</td><td id=b style="height: 10px"></td></tr></table>
<div id=after></div>
<div id=wrap><table id=t2 style="width: 300px"><tr id=r0><td id=s rowspan=2 style="width: 100px; height: 20px"></td>
<td id=b2 style="height: 10px"></td></tr><tr id=r1><td id=c style="width: 50px; height: 10px"></td></tr></table></div></html>)");
    writeFile(work.path() / "init.lua", std::string("SOURCE_DIR = '" VANTOREL_SOURCE_DIR "'\n") + kShootLua + R"(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_resources.addSearchPath(SOURCE_DIR .. '/game_data', true))
assert(g_fonts.importFont('/data/fonts/dejavu-mono-12'))
assert(g_ui.importStyle('styles', true))
id = g_html.load('demo', 'page.html', nil)
widget = function(name) return g_ui.getRootWidget():recursiveGetChildById(name) end
rects = function()
  local out = {}
  for _, name in ipairs({ 'a', 'after', 'c' }) do
    local r = widget(name):getRect()
    out[#out + 1] = string.format('rect %s %d %d %d %d', name, r.x, r.y, r.width, r.height)
  end
  return table.concat(out, '\n')
end
change = function()
  widget('a'):getChildren()[1]:setText('alpha bravo delta')
  g_logger.info('removed ' .. widget('wrap'):remove('#s'))
  last = nil
  g_dispatcher.addEvent(settled)
end
-- The page is laid out once two looks at it a poll apart find the same rectangles.
settled = function()
  local now = rects()
  if now ~= last then
    last = now
    g_dispatcher.scheduleEvent(settled, 100)
    return
  end
  g_logger.info(now)
  shoot(4, function() g_app.exit() end)
end
ClientRun.whenDrawn(change)
)");

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    EXPECT_NE(out.find("removed 1"), std::string::npos) << out;
    std::map<std::string, Rect> rects = rectsLogged(out);
    ASSERT_EQ(rects.size(), 3u) << out;
    // Cells of 8 x 16: no two of the words fit on a line of 60 pixels.
    EXPECT_EQ(rects["a"], Rect(0, 0, 60, 48));
    EXPECT_EQ(rects["after"], Rect(0, 48, 600, 5));
    EXPECT_EQ(rects["c"].left(), 0);
    EXPECT_EQ(rects["c"].top(), 63);

    const DecodedPng shot = firstShotShowing(work.path(), 4, 2, 50, Rgb{ 0, 255, 0 });
    ASSERT_GT(shot.width, 0u) << "no screenshot shows the box after the table below the cell\n" << out;
    // The cell's background beside its last line; the box after the table whole below it; the cell
    // after the removed span at the row's start.
    EXPECT_EQ(pixelAt(shot, 58, 46), (Rgb{ 255, 0, 0 }));
    for (int y = 48; y <= 52; ++y)
        EXPECT_EQ(pixelAt(shot, 100, y), (Rgb{ 0, 255, 0 })) << y;
    EXPECT_EQ(pixelAt(shot, 5, 67), (Rgb{ 255, 255, 0 }));
}

// Tables as a player sees them, drawn by the real executable: a cell with side margins keeps its
// width and its table's however often the text inside it changes, the cells of one column stand
// at the same x whatever the paddings of a row span beside them, and a table in a cell has the room
// the other column leaves it in its 300 px box.
TEST(HtmlRun, TablesKeepTheirColumnsWhenTheTextInACellChanges)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n"
                                           "table < UIHTML\n  display: table\n  width: auto\n  height: auto\n"
                                           "tr < UIHTML\n  display: table-row\n  width: auto\n  height: auto\n"
                                           "td < UIHTML\n  display: table-cell\n  width: auto\n  height: auto\n");
    writeFile(work.path() / "modules/demo/page.html", R"(<style>
table { background-color: #203040 }
#a { background-color: #ff0000 } #b { background-color: #00ff00 } #c { background-color: #0000ff } #d { background-color: #ffff00 }
#p { background-color: #ff00ff } #q { background-color: #00ffff } #r { background-color: #ff8000 } #s { background-color: #808080 }
#u { background-color: #ffffff } #na { background-color: #00ff80 } #nb { background-color: #8000ff } #o2 { background-color: #ff0080 }
</style>
<html><div id=page style="width: 400px">
<table id=t1><tr><td id=a style='margin-left: 5px; margin-right: 3px; height: 10px'><div id=ac style="width: 20px; height: 10px"></div></td>
<td id=b style='width: 30px; height: 10px'></td></tr><tr><td id=c style='height: 10px'></td><td id=d style='height: 10px'></td></tr></table>
<table id=t2><tr><td id=p style='width: 30px; height: 10px'></td><td id=q rowspan=2 style='width: 40px; height: 20px; padding: 0px 5px'></td>
<td id=r style='width: 50px; height: 10px'></td></tr><tr><td id=s style='width: 30px; height: 10px'></td><td id=u style='width: 50px; height: 10px'></td></tr></table>
<div style="width: 300px"><table id=t3><tr><td><table id=n><tr><td id=na style='width: 50%'><div style="width: 100px; height: 10px"></div></td>
<td id=nb><div style="width: 20px; height: 10px"></div></td></tr></table></td><td id=o2 style='width: 150px; height: 10px'></td></tr></table></div>
</div></html>)");
    writeFile(work.path() / "init.lua", kShootLua + R"(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_ui.importStyle('styles', true))
id = g_html.load('demo', 'page.html', nil)
-- Each step runs once the dispatcher has gone round a few times: the deferred layout of the last
-- change has run by then.
steps = { waiting = 0 }
afterLayout = function(step)
  steps.next = step
  steps.waiting = 5
  g_dispatcher.addEvent(turn)
end
turn = function()
  steps.waiting = steps.waiting - 1
  if steps.waiting > 0 then g_dispatcher.addEvent(turn) else steps.next() end
end
changes = 0
change = function()
  changes = changes + 1
  g_ui.getRootWidget():recursiveGetChildById('ac'):setText('x')
  g_ui.getRootWidget():recursiveGetChildById('ac'):setText('')
  afterLayout(changes < 3 and change or report)
end
report = function()
  for _, name in ipairs({ 't1', 'a', 'b', 'c', 'd', 't2', 'q', 'r', 'u', 't3', 'n' }) do
    local r = g_ui.getRootWidget():recursiveGetChildById(name):getRect()
    g_logger.info(string.format('rect %s %d %d %d %d', name, r.x, r.y, r.width, r.height))
  end
  shoot(4, function() g_app.exit() end)
end
ClientRun.whenDrawn(function() afterLayout(change) end, 0)
)");

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    std::map<std::string, Rect> rects = rectsLogged(out);
    ASSERT_EQ(rects.size(), 11u) << out;
    // The first column makes room for the cell's margins: 5 + 20 + 3.
    EXPECT_EQ(rects["t1"], Rect(0, 0, 58, 20));
    EXPECT_EQ(rects["a"], Rect(5, 0, 20, 10));
    EXPECT_EQ(rects["b"], Rect(28, 0, 30, 10));
    EXPECT_EQ(rects["c"], Rect(0, 10, 28, 10));
    EXPECT_EQ(rects["d"], Rect(28, 10, 30, 10));
    // Columns of 30, 40 + 5 + 5 and 50.
    EXPECT_EQ(rects["t2"], Rect(0, 20, 130, 20));
    EXPECT_EQ(rects["q"], Rect(30, 20, 50, 20));
    EXPECT_EQ(rects["r"], Rect(80, 20, 50, 10));
    EXPECT_EQ(rects["u"], Rect(80, 30, 50, 10));
    // The inner table asks for 200 (100 px at 50 %) and has the 150 the px column leaves.
    EXPECT_EQ(rects["t3"], Rect(0, 40, 300, 10));
    EXPECT_EQ(rects["n"], Rect(0, 40, 150, 10));

    const DecodedPng shot = firstShotShowing(work.path(), 4, 85, 35, Rgb{ 255, 255, 255 });
    ASSERT_GT(shot.width, 0u) << "no screenshot shows the tables\n" << out;
    const Rgb table{ 0x20, 0x30, 0x40 };
    expectPixels(shot, {
        { 2, 5, table, true }, // the cell's left margin inside its column
        { 15, 5, { 255, 0, 0 }, true },
        { 26, 5, table, true }, // its right margin
        { 28, 5, { 0, 255, 0 }, true },
        { 57, 5, { 0, 255, 0 }, true },
        { 58, 5, { 0, 255, 0 }, false }, // the table ends with its columns
        { 58, 5, table, false },
        { 27, 15, { 0, 0, 255 }, true },
        { 28, 15, { 255, 255, 0 }, true },
        { 79, 35, { 0, 255, 255 }, true }, // the row span, then the third column in both rows
        { 80, 25, { 255, 128, 0 }, true },
        { 80, 35, { 255, 255, 255 }, true },
        { 129, 35, { 255, 255, 255 }, true },
        { 130, 35, { 255, 255, 255 }, false },
        { 99, 45, { 0, 255, 128 }, true }, // the inner table's cells: 100 and 50
        { 100, 45, { 128, 0, 255 }, true },
        { 149, 45, { 128, 0, 255 }, true },
        { 150, 45, { 255, 0, 128 }, true }, // the px column to the box's right edge
        { 299, 45, { 255, 0, 128 }, true },
        { 300, 45, { 255, 0, 128 }, false },
    });
}

// The sample work directory shows its HTML page on the screen, inside the window, once its button is pressed.
TEST(HtmlRun, SamplePageShowsOnTheScreen)
{
    testsupport::TempDir user;
    writeFile(user.path() / "pagecheck/pagecheck.qvmod", R"(Module
  name: pagecheck
  description: Reports where the sample's HTML page is
  author: Vantorel
  website: none
  version: 1.0
  autoload: true
  autoload-priority: 1000
  dependencies: [ client_html ]
  scripts: [ check ]
  @onLoad: PageCheck.init()
)");
    writeFile(user.path() / "pagecheck/check.lua", R"(
PageCheck = {}
function PageCheck.report()
  local r = g_ui.getRootWidget():recursiveGetChildById('page'):getRect()
  local root = g_ui.getRootWidget():getRect()
  g_logger.info(string.format('page at %d %d %d %d in %d %d', r.x, r.y, r.width, r.height, root.width, root.height))
end
-- A few screenshots apart, as the first frames may come late on a loaded machine.
PageCheck.shots = 0
function PageCheck.shoot()
  PageCheck.shots = PageCheck.shots + 1
  g_app.doScreenshot('/page' .. PageCheck.shots .. '.png')
  if PageCheck.shots < 5 then
    PageCheck.event = scheduleEvent(PageCheck.shoot, 700)
  else
    PageCheck.event = scheduleEvent(function() g_app.exit() end, 1000)
  end
end
function PageCheck.init()
  -- Counted from the main loop's first turn, after the start-up work.
  PageCheck.event = addEvent(function()
    -- The page waits behind its button.
    local button = g_ui.getRootWidget():recursiveGetChildById('htmlButton')
    g_logger.info('page hidden ' .. tostring(not g_ui.getRootWidget():recursiveGetChildById('htmlPageHost'):isVisible()))
    button.onClick(button)
    PageCheck.event = scheduleEvent(function()
      PageCheck.report()
      PageCheck.shoot()
    end, 1000)
  end)
end
)");
    const std::filesystem::path workDir = std::filesystem::path(VANTOREL_EXE).parent_path() / "game_data";
    Subprocess proc(VANTOREL_EXE, { "--user-dir=" + user.path().string() }, workDir,
                    testsupport::SubprocessOptions{ { "HOME=" + user.path().string(), "ALSOFT_DRIVERS=null" }, false });
    ASSERT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string& out = proc.output();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, std::regex(R"(page at (\d+) (\d+) (\d+) (\d+) in (\d+) (\d+))"))) << out;
    const Rect page(std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]));
    const Size window(std::stoi(match[5]), std::stoi(match[6]));
    EXPECT_NE(out.find("page hidden true"), std::string::npos) << out;
    ASSERT_GT(page.height(), 0);
    EXPECT_GE(page.top(), 0);
    EXPECT_LE(page.bottom(), window.height() - 1);
    EXPECT_LE(page.right(), window.width() - 1);

    // The page's background inside its padding, and its first tile, in one of the screenshots.
    const auto shows = [&page](const DecodedPng& shot) {
        const auto at = [&shot](const Point& p) {
            const uint8_t* px = &shot.pixels[(size_t(p.y) * shot.width + size_t(p.x)) * 4];
            return std::array<int, 3>{ px[0], px[1], px[2] };
        };
        return at(page.topLeft() + Point(3, 3)) == std::array<int, 3>{ 0x20, 0x30, 0x40 } &&
               at(page.topLeft() + Point(20, 40)) == std::array<int, 3>{ 0x3a, 0x5a, 0x7a };
    };
    bool shown = false;
    for (int i = 1; i <= 5 && !shown; ++i) {
        const std::string png = readFile(user.path() / ("page" + std::to_string(i) + ".png"));
        if (png.empty())
            continue;
        const DecodedPng shot = decode_apng(reinterpret_cast<const uint8_t*>(png.data()), png.size());
        shown = shot.width >= static_cast<uint32_t>(window.width()) && shot.height >= static_cast<uint32_t>(window.height()) && shows(shot);
    }
    EXPECT_TRUE(shown) << out;
}

// A global style sheet whose one rule for every element cannot be applied, followed by random bytes,
// over a page of a thousand elements, loaded at start-up and again from the main loop: on each thread
// the failures of a few elements are written, with their native stacks, and the others counted in one line.
TEST(HtmlRun, StyleFailingOnEveryElementIsWrittenForAFewElementsWithTheCountOfTheOthers)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n");
    std::string sheet = "div { !broken: ( }\n";
    uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        sheet += static_cast<char>(state >> 24);
    }
    writeFile(work.path() / "random.css", sheet);
    constexpr int elements = 1000;
    std::string page = "<html>";
    for (int i = 0; i < elements / 2; ++i)
        page += "<div><div></div></div>";
    writeFile(work.path() / "modules/demo/page.html", page + "</html>");
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + R"(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_ui.importStyle('styles', true))
g_html.addGlobalStyle('/random.css')
g_logger.info('loaded at start-up ' .. g_html.load('demo', 'page.html', nil))
again = function()
  g_logger.info('loaded in the loop ' .. g_html.load('demo', 'page.html', nil))
  g_app.exit()
end
ClientRun.whenDrawn(again)
)");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output().substr(0, 8000);
    const std::string out = testsupport::withoutColourCodes(proc.output());
    ASSERT_NE(out.find("loaded in the loop"), std::string::npos) << out.substr(0, 8000);

    constexpr size_t written = 2 * RepeatedErrors::DISTINCT_LINES;
    EXPECT_EQ(testsupport::countOf(out, "[error] failed to apply style to widget"), written) << out.substr(0, 8000);
    EXPECT_EQ(testsupport::countOf(out, "C++ stack traceback"), written) << out.substr(0, 8000);
    long others = 0;
    const std::regex counted(R"((\d+) other lines like "failed to apply style to widget [^"]*" were held back)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), counted); it != std::sregex_iterator(); ++it)
        others += std::stol((*it)[1].str());
    EXPECT_EQ(others, 2 * elements - long(written)) << out.substr(0, 8000);
}
