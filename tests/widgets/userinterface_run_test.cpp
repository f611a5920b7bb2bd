/*
 * Starts the real client executable and judges it from outside, by its log, its exit status and a
 * screenshot. The first two tests write .qvui files and an init.lua to a temporary work directory,
 * run the program until its script exits, then search the captured output. The second also parses
 * the widget rects logged by the script and uses them to choose which pixels of the PNG to probe.
 * The third runs the sample beside the executable with a small reporting module added, and stops
 * the process itself. Files and environment variables must be in place before the Subprocess is
 * created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "render/apngloader.h"
#include "render/pngfixtures.h"
#include "runtime/crypt.h"
#include "runtime/geometry.h"
#include "support/clientscript.h"
#include "support/screenshots.h"
#include "support/subprocess.h"

using testsupport::Subprocess;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // The directory is made first because ofstream does not create missing parents. The stream is
    // a temporary, so the text is flushed and the file closed by the end of the statement, before
    // a client process looks for it.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A 20 by 20 PNG: a 4-pixel green frame around a blue centre.
std::string framePng()
{
    std::vector<uint8_t> pixels(20 * 20 * 4);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Columns and rows 0 to 3 and 16 to 19 are frame, which leaves a 12 by 12 centre from
            // 4 to 15.
            const bool frame = x < 4 || y < 4 || x > 15 || y > 15;
            uint8_t* p = &pixels[size_t(y * 20 + x) * 4];
            p[0] = 0;
            p[1] = frame ? 255 : 0;
            p[2] = frame ? 0 : 255;
            p[3] = 255;
        }
    }
    return pngfixtures::encodeRgba(20, 20, pixels);
}

// A screenshot colour without its alpha. The channels are int because a uint8_t would be streamed
// as a character, not a number, in a failure message.
struct Pixel
{
    int r, g, b;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) { return out << '(' << p.r << ',' << p.g << ',' << p.b << ')'; }

} // namespace

// The real executable runs a work directory whose init.lua builds a window from .qvui files.
TEST(UserInterfaceRun, QvuiWindowLoadsLaysOutAndCallsItsScripts)
{
    testsupport::TempDir work;
    writeFile(work.path() / "styles.qvui",
              "Panel < UIWidget\n"
              "  size: 100 100\n"
              "  anchors.centerIn: parent\n"
              "  layout:\n"
              "    type: verticalBox\n"
              "    spacing: 2\n"
              "    fit-children: true\n"
              "Row < UIWidget\n"
              "  height: 10\n"
              "  @onSetup: g_logger.info('setup ' .. self:getId())\n");
    // Both files define Row, and the setup message tells which definition is in force: the test
    // expects "linux setup", so this one has to win over the Row in styles.qvui.
    writeFile(work.path() / "linux.styles.qvui", "Row < UIWidget\n  height: 10\n  @onSetup: g_logger.info('linux setup ' .. self:getId())\n");
    // These rows give the layout numbers checked below. Heights 10 (from the style), 20 and 30
    // with spacing 2 put them at 0, 10 + 2 = 12 and 12 + 20 + 2 = 34, and fit-children makes the
    // window 34 + 30 = 64 high in place of the style's 100.
    writeFile(work.path() / "window.qvui",
              "Panel\n"
              "  id: window\n"
              "  @onSetup: g_logger.info('setup ' .. self:getId() .. ' with ' .. self:getChildCount() .. ' rows')\n"
              "  Row\n"
              "    id: first\n"
              "  Row\n"
              "    id: second\n"
              "    height: 20\n"
              "  Row\n"
              "    id: third\n"
              "    height: 30\n");
    // The callbacks are globals so that their references outlive the script. The global held keeps
    // one reference to a destroyed Row, which brings out the warning looked for below; the row
    // must be gone before report lists the children, or a fourth position would be logged. The
    // centring formula rounds each half down: a root 800 wide and a window of 100 give 399 - 49 =
    // 350.
    writeFile(work.path() / "init.lua", R"(
g_modules.enableAutoReload()
assert(g_ui.importStyle('styles', true))
window = g_ui.displayUI('window')
assert(window, 'window not loaded')
window.onGeometryChange = function(self, rect) g_logger.info('window rect ' .. recttostring(rect)) end
window.second:focus()
g_logger.info('focused ' .. window:getFocusedChild():getId())
held = g_ui.createWidget('Row', window)
held:destroy()
-- Native code holds Lua callbacks weakly: the script keeps its own references.
report = function()
  local root = g_ui.getRootWidget()
  g_logger.info('root ' .. root:getWidth() .. 'x' .. root:getHeight())
  local tops = {}
  for _, row in ipairs(window:getChildren()) do tops[#tops + 1] = row:getY() - window:getY() end
  g_logger.info('rows at ' .. table.concat(tops, ' ') .. ' in height ' .. window:getHeight())
  local centred = window:getX() == math.floor((root:getWidth() - 1) / 2) - math.floor((window:getWidth() - 1) / 2)
  g_logger.info('centred ' .. tostring(centred))
end
quit = function() g_app.exit() end
-- Timed from the first turn of the loop, when the clock runs.
start = function()
  g_dispatcher.scheduleEvent(report, 300)
  g_dispatcher.scheduleEvent(quit, 1500)
end
g_dispatcher.addEvent(start)
)");

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    EXPECT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string& out = proc.output();
    // The generated id in the destroy warning and the numbers of the window rect are not pinned,
    // so those entries hold just the start of the text. "with 3 rows" also shows that the window's
    // setup runs after its children are added.
    for (const char* line : { "linux setup first", "linux setup second", "linux setup third", "setup window with 3 rows",
                              "focused second", "rows at 0 12 34 in height 64", "centred true",
                              "Widget 'widget", "destroyed but still have 1 reference(s) left", "window rect " }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // Any output that mentions Lua fails the test, so the scripts above must not log that word
    // themselves.
    EXPECT_EQ(out.find("Lua"), std::string::npos) << out;
}

// The executable draws a window built from a .qvui string; its screenshot shows every layer at the rects the
// widgets report.
TEST(UserInterfaceRun, ScreenshotShowsTheWidgetsAtTheirRects)
{
    testsupport::TempDir work;
    // copy_file does not create directories, so the path is made first. The label names its font
    // by file name alone.
    std::filesystem::create_directories(work.path() / "data/fonts/ttf");
    std::filesystem::copy_file(std::string(VANTOREL_SOURCE_DIR) + "/game_data/data/fonts/ttf/DejaVuSans.ttf",
                               work.path() / "data/fonts/ttf/DejaVuSans.ttf");
    // Each layer has a colour of its own so that one pixel tells which layer is on top. The
    // clipped child is 80 by 50, larger than the 50 by 30 that padding 5 leaves inside its 60 by
    // 40 parent, so there is something to cut off.
    writeFile(work.path() / "window.qvui",
              "UIWidget\n"
              "  id: panel\n"
              "  rect: 20 20 220 160\n"
              "  background-color: #203040\n"
              "  border: 3 solid #ff0000\n"
              "  UIWidget\n"
              "    id: slices\n"
              "    size: 100 40\n"
              "    anchors.top: parent.top\n"
              "    anchors.left: parent.left\n"
              "    margin: 10\n"
              "    image-source: base64:" +
                  g_crypt.base64Encode(framePng()) +
                  "\n"
                  "    image-border: 4\n"
                  "  UIWidget\n"
                  "    id: clipper\n"
                  "    size: 60 40\n"
                  "    anchors.top: slices.bottom\n"
                  "    anchors.left: parent.left\n"
                  "    margin: 10\n"
                  "    padding: 5\n"
                  "    clipping: true\n"
                  "    background-color: #404040\n"
                  "    UIWidget\n"
                  "      id: clipped\n"
                  "      size: 80 50\n"
                  "      anchors.top: parent.top\n"
                  "      anchors.left: parent.left\n"
                  "      background-color: #ffff00\n"
                  "  UIWidget\n"
                  "    id: hidden\n"
                  "    size: 40 40\n"
                  "    anchors.top: parent.top\n"
                  "    anchors.right: parent.right\n"
                  "    margin: 10\n"
                  "    background-color: #ff00ff\n"
                  "    visible: false\n"
                  "  UIWidget\n"
                  "    id: label\n"
                  "    size: 100 24\n"
                  "    anchors.bottom: parent.bottom\n"
                  "    anchors.right: parent.right\n"
                  "    margin: 10\n"
                  "    ttf-font: DejaVuSans.ttf\n"
                  "    ttf-font-size: 18\n"
                  "    color: #ffffff\n"
                  "    text: Hello\n");
    // The ClientRun helpers go in front because the script calls them. The write directory is the
    // work directory, so shot.png lands where the test reads it. The rects are logged in the same
    // callback that asks for the screenshot, so that numbers and picture describe one layout.
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + R"(
g_resources.setWriteDir(g_resources.getWorkDir())
panel = g_ui.loadUIFromString(g_resources.readFileContents('window.qvui'), g_ui.getRootWidget())
assert(panel, 'window not loaded')
report = function()
  for _, id in ipairs({ 'panel', 'slices', 'clipper', 'clipped', 'hidden', 'label' }) do
    local w = id == 'panel' and panel or panel:recursiveGetChildById(id)
    local r = w:getRect()
    local p = w:getPaddingRect()
    g_logger.info(string.format('rect %s %d %d %d %d padding %d %d %d %d', id, r.x, r.y, r.width, r.height, p.x, p.y, p.width, p.height))
  end
  ClientRun.screenshotAndExit('shot.png')
end
ClientRun.whenDrawn(report, 200)
)");

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    // A fatal check: without a normal exit there may be neither rects nor a screenshot to examine.
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();

    std::map<std::string, Rect> rects;
    std::map<std::string, Rect> paddings;
    // The width and height of the rect accept no minus sign, so a widget that reports a negative
    // size is not matched and shows up as a count below 6.
    const std::regex line(R"(rect (\w+) (-?\d+) (-?\d+) (\d+) (\d+) padding (-?\d+) (-?\d+) (-?\d+) (-?\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        rects[m[1]] = Rect(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]));
        paddings[m[1]] = Rect(std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8]), std::stoi(m[9]));
    }
    // Checked before the lookups, because operator[] on the map would quietly insert a default
    // Rect for a missing id.
    ASSERT_EQ(rects.size(), 6u) << out;
    EXPECT_EQ(rects["slices"].size(), Size(100, 40));

    const DecodedPng shot = testsupport::readPng(work.path() / "shot.png");
    ASSERT_GT(shot.width, 0u) << out;
    // Widget coordinates serve as image coordinates unchanged: rows from the top, 4 bytes per
    // pixel, alpha skipped. The point must lie inside the shot.
    const auto at = [&shot](int x, int y) {
        const uint8_t* p = &shot.pixels[(size_t(y) * shot.width + size_t(x)) * 4];
        return Pixel{ p[0], p[1], p[2] };
    };
    const Pixel red{ 255, 0, 0 }, panelColor{ 0x20, 0x30, 0x40 }, green{ 0, 255, 0 }, blue{ 0, 0, 255 }, yellow{ 255, 255, 0 },
        grey{ 0x40, 0x40, 0x40 };

    // Background and 3-pixel border.
    const Rect panel = rects["panel"];
    // right() and bottom() name the last column and row inside the rect, so d counts inwards from
    // all four edges. With left at 20, columns 20, 21 and 22 are red and 23 is already background.
    // The offset of 50 keeps the probes clear of the corners.
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(at(panel.left() + d, panel.top() + 50), red) << d;
        EXPECT_EQ(at(panel.right() - d, panel.top() + 50), red) << d;
        EXPECT_EQ(at(panel.left() + 50, panel.top() + d), red) << d;
        EXPECT_EQ(at(panel.left() + 50, panel.bottom() - d), red) << d;
    }
    EXPECT_EQ(at(panel.left() + 3, panel.top() + 50), panelColor);

    // Nine slices: the frame keeps its 4 pixels around the tiled blue centre.
    const Rect slices = rects["slices"];
    // Offsets 3 and 4 from an edge are the last frame pixel and the first centre pixel. In a width
    // of 100 the centre runs from column 4 to 95, so a border scaled with the image would fail
    // here or in the blue probes.
    for (const Point p : { slices.topLeft(), slices.bottomRight(), Point(slices.left() + 50, slices.top() + 3),
                           Point(slices.left() + 3, slices.top() + 20), Point(slices.right() - 3, slices.top() + 20),
                           Point(slices.left() + 50, slices.bottom() - 3) })
        EXPECT_EQ(at(p.x, p.y), green) << p.x << "," << p.y;
    for (const Point p : { Point(slices.left() + 4, slices.top() + 4), Point(slices.left() + 50, slices.top() + 20),
                           Point(slices.right() - 4, slices.bottom() - 4) })
        EXPECT_EQ(at(p.x, p.y), blue) << p.x << "," << p.y;

    // The child is cut to its clipping parent's padding rect.
    const Rect clipPadding = paddings["clipper"];
    const Rect clipped = rects["clipped"];
    // Guards the probes that follow: if the child did not reach past its parent, they would pass
    // without any clipping.
    ASSERT_GT(clipped.right(), rects["clipper"].right()) << "the child reaches past its parent";
    // Three steps to the right: the last pixel inside the padding rect shows the child, the next
    // one the parent's own background, and two pixels past the parent the panel, although the
    // child's rect covers all three.
    EXPECT_EQ(at(clipPadding.right(), clipPadding.bottom()), yellow);
    EXPECT_EQ(at(clipPadding.right() + 1, clipPadding.top() + 5), grey);
    EXPECT_EQ(at(rects["clipper"].right() + 2, clipPadding.top() + 5), panelColor);

    // Nothing of the hidden widget.
    const Rect hidden = rects["hidden"];
    // An invisible widget still reports its rect, so the probe can aim at the middle of its 40 by
    // 40 area; magenta there would mean it was drawn.
    EXPECT_EQ(at(hidden.left() + 20, hidden.top() + 20), panelColor);

    // White text on the label.
    const Rect label = rects["label"];
    // The loops include right() and bottom(), which belong to the rect. Glyph edges blend with the
    // background, so near-white pixels are counted instead of comparing exact positions; more than
    // 20 of the 2400 must pass.
    int white = 0;
    for (int y = label.top(); y <= label.bottom(); ++y) {
        for (int x = label.left(); x <= label.right(); ++x) {
            const Pixel p = at(x, y);
            white += p.r > 220 && p.g > 220 && p.b > 220;
        }
    }
    EXPECT_GT(white, 20);
}

// The bundled sample work directory, as the README's run command starts it, builds its widget
// window and its HTML page and keeps both out of the way until they are asked for.
TEST(UserInterfaceRun, SampleWorkDirectoryBuildsItsWindow)
{
    testsupport::TempDir home;
    // The sample keeps its settings under the user's home.
    setenv("HOME", home.path().c_str(), 1);
    // No sound card here: the null audio backend keeps the log free of device errors.
    setenv("ALSOFT_DRIVERS", "null", 1);
    // A module of the test's own (the user directory is on the search path) reports after the
    // first second of the main loop whether the sample's windows wait behind their buttons.
    writeFile(home.path() / "startcheck/startcheck.qvmod", R"(Module
  name: startcheck
  description: Reports on the sample's windows after the first second
  author: Vantorel
  website: none
  version: 1.0
  autoload: true
  autoload-priority: 1000
  dependencies: [ corelib, client_sample, client_html ]
  scripts: [ check ]
  @onLoad: StartCheck.init()
)");
    // A missing widget is logged as nil and a hidden one as false, so the two cannot be confused.
    // The event is kept in StartCheck to hold a reference to it. The tiles line comes last, which
    // lets the test wait for that line alone.
    writeFile(home.path() / "startcheck/check.lua", R"(
StartCheck = {}
function StartCheck.init()
  StartCheck.event = scheduleEvent(function()
    local root = g_ui.getRootWidget()
    for _, id in ipairs({ 'sampleButton', 'sampleWindow', 'htmlButton', 'htmlPageHost' }) do
      local widget = root:recursiveGetChildById(id)
      g_logger.info('[check] ' .. id .. ' ' .. tostring(widget and widget:isVisible()))
    end
    local page = g_html.getRootWidget(HtmlPage.id)
    g_logger.info('[check] tiles ' .. #page:querySelectorAll('.tile'))
  end, 1100)
end
)");
    // The work directory is the executable's own, where the sample lies, and the user directory is
    // the temporary home, which brings in the startcheck module.
    Subprocess proc(VANTOREL_EXE, { "--user-dir=" + home.path().string() }, std::filesystem::path(VANTOREL_EXE).parent_path());
    const bool shown = proc.waitForOutput("[check] tiles", std::chrono::seconds(60));
    // The sample does not exit by itself. It is stopped and waited for before the output is read
    // and before any fatal check, so a failed start also ends the process and prints its whole
    // log.
    proc.signal(SIGTERM);
    proc.wait(std::chrono::seconds(30));
    const std::string& out = proc.output();
    ASSERT_TRUE(shown) << out;
    for (const char* line : { "[check] sampleButton true", "[check] sampleWindow false", "[check] htmlButton true",
                              "[check] htmlPageHost false", "[check] tiles 4" })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The search is case sensitive and covers the whole log, so a lower-case "error" from any
    // module fails the test.
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}
