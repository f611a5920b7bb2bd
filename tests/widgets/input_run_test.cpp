/*
 * Drives the built executable from outside: each test opens its own virtual X display, starts the
 * program on it, sends mouse and keyboard events with xdotool and judges the result by lines in
 * the program's output. The first test writes an init.lua whose widgets log every event they get.
 * The second starts the program in its own directory and adds a small module that logs where a
 * field lies, so the test knows where to click. In both, input follows only after an expected line
 * has shown that the program is up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/clientscript.h"
#include "support/processwindow.h"
#include "support/subprocess.h"
#include "support/virtualdisplay.h"

using testsupport::Subprocess;
using testsupport::SubprocessOptions;
using testsupport::VirtualDisplay;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // An ofstream creates no directories, so nested paths such as samplecheck/check.lua need
    // theirs made first. The temporary stream below closes at the end of its statement, which
    // leaves the file complete before a process is started to read it.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs xdotool on the display with the arguments; answers its output.
std::string xdotool(const VirtualDisplay& display, const std::vector<std::string>& args)
{
    // The program finds its display through the DISPLAY variable. Waiting for xdotool to finish
    // before returning keeps the events of successive calls in order.
    Subprocess proc("/usr/bin/xdotool", args, std::filesystem::current_path(), SubprocessOptions{ { "DISPLAY=" + display.name() }, false });
    proc.wait(std::chrono::seconds(20));
    return proc.output();
}

bool haveXdotool() { return std::filesystem::exists("/usr/bin/xdotool") && std::filesystem::exists("/usr/bin/Xvfb"); }

} // namespace

// Real X events pushed through the window reach the widgets' Lua callbacks in the executable.
TEST(InputRun, WindowEventsReachLuaCallbacks)
{
    if (!haveXdotool())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    // A display of its own: typing needs the keyboard focus, which windows of parallel tests could take.
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    testsupport::TempDir work;
    // The shared Lua code goes first because the script's last line calls ClientRun. The rects set
    // here are what the pointer positions further down aim at, so moving a box means changing
    // those positions too.
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + R"(
local function box(id, x, y, w, h)
  local widget = g_ui.createWidget('UIWidget', g_ui.getRootWidget())
  widget:setId(id)
  widget:setRect({ x = x, y = y, width = w, height = h })
  widget:setBackgroundColor('#406080')
  return widget
end
button = box('button', 20, 20, 80, 30)
button.onClick = function() g_logger.info('event click') end
button.onDoubleClick = function() g_logger.info('event doubleclick') return true end
hover = box('hover', 120, 20, 80, 30)
hover.onHoverChange = function(self, hovered) g_logger.info('event hover ' .. tostring(hovered)) end
item = box('item', 20, 80, 30, 30)
item:setDraggable(true)
item.onDragEnter = function(self, pos) g_logger.info('event dragenter') return true end
item.onDragLeave = function(self, target, pos) return true end
target = box('target', 120, 80, 80, 60)
target.onDrop = function(self, dragged, pos) g_logger.info('event drop ' .. dragged:getId()) return true end
first = g_ui.createWidget('UITextEdit', g_ui.getRootWidget())
first:setRect({ x = 20, y = 160, width = 200, height = 20 })
second = g_ui.createWidget('UITextEdit', g_ui.getRootWidget())
second:setRect({ x = 20, y = 190, width = 200, height = 20 })
report = function()
  g_logger.info("event text '" .. first:getText() .. "' '" .. second:getText() .. "' clipboard '" .. g_window.getClipboardText() .. "'")
end
-- Every key release reports the texts; the last report shows the final state.
g_ui.getRootWidget().onKeyUp = function() report() end
-- Ready once frames are on screen (a busy machine maps and draws the window late).
ClientRun.whenDrawn(function() g_logger.info('ready') end)
)");

    Subprocess proc(VANTOREL_EXE, {}, work.path(), SubprocessOptions{ { "DISPLAY=" + display.name() }, false });
    ASSERT_TRUE(proc.waitForOutput("ready", std::chrono::seconds(60))) << proc.output();
    const std::string window = testsupport::windowOfProcess(display.name(), proc.pid(), std::chrono::seconds(20));
    ASSERT_FALSE(window.empty());

    // Positions count from the window's corner, so they equal the coordinates in the script
    // wherever the window lies on the display.
    const auto at = [&](int x, int y) { xdotool(display, { "mousemove", "--window", window, std::to_string(x), std::to_string(y) }); };
    // Repeats an action until the line appears: a loaded machine may still be settling the window.
    const auto until = [&](const std::string& line, const std::function<void()>& action) {
        // Waits 4 seconds per try, 20 in all. The action may run several times, so it must be one
        // that can start over from any state an earlier try left.
        for (int attempt = 0; attempt < 5; ++attempt) {
            action();
            if (proc.waitForOutput(line, std::chrono::seconds(4)))
                return true;
        }
        return false;
    };
    // This point lies outside every box, so the next move really enters the button.
    at(5, 5);
    ASSERT_TRUE(until("event click", [&] {
        at(30, 30);
        xdotool(display, { "click", "1" });
    })) << proc.output();
    // The pair of clicks is 50 ms apart, inside the 200 ms that the dispatch tests accept as a
    // double click.
    ASSERT_TRUE(until("event doubleclick", [&] {
        at(30, 32);
        xdotool(display, { "click", "--repeat", "2", "--delay", "50", "1" });
    })) << proc.output();
    // Each try first goes to (60, 60), which no box covers, and then into the hover box, so a
    // repeated try enters it anew.
    ASSERT_TRUE(until("event hover true", [&] {
        at(60, 60);
        at(150, 30);
    })) << proc.output();

    // The drag is done once, without retries. The button goes down inside the item, and the 10
    // pixel move to (40, 90) passes the four pixels at which a drag starts. Waiting for the drag
    // to begin before going on to (150, 100), inside the target, keeps the drop from coming too
    // early.
    at(30, 90);
    xdotool(display, { "mousedown", "1" });
    at(40, 90);
    ASSERT_TRUE(proc.waitForOutput("event dragenter", std::chrono::seconds(60))) << proc.output();
    at(150, 100);
    xdotool(display, { "mouseup", "1" });
    ASSERT_TRUE(proc.waitForOutput("event drop item", std::chrono::seconds(60))) << proc.output();

    at(100, 170);
    xdotool(display, { "click", "1" });
    xdotool(display, { "type", "--delay", "30", "hello world" });
    // With "hello world" typed, the keys select and copy all of it, End drops the selection, and
    // super+BackSpace removes the last word, leaving "hello ". Pasting then gives "hello hello
    // world", and Tab moves the focus so that "next" lands in the second field.
    xdotool(display, { "key", "--delay", "50", "super+a", "super+c", "End", "super+BackSpace", "super+v", "Tab" });
    xdotool(display, { "type", "--delay", "30", "next" });
    const std::string expected = "event text 'hello hello world' 'next' clipboard 'hello world'";
    // The outcome is kept and checked only after the program has been told to stop, so a failure
    // still ends the process in order and prints its full output.
    const bool settled = proc.waitForOutput(expected, std::chrono::seconds(60));
    proc.signal(SIGTERM);
    proc.wait(std::chrono::seconds(30));
    EXPECT_TRUE(settled) << proc.output();
    EXPECT_NE(proc.output().find("event hover true"), std::string::npos);
}

// The bundled sample work directory, as the README's run command starts it, takes typed text and clicks.
TEST(InputRun, SampleWindowTakesTypedTextAndClicks)
{
    if (!haveXdotool())
        GTEST_SKIP() << "needs xdotool and Xvfb";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << display.log();
    testsupport::TempDir home;
    // A module of the test's own (the user directory is on the search path) says where the
    // sample's name field is once its window shows.
    writeFile(home.path() / "samplecheck/samplecheck.qvmod", R"(Module
  name: samplecheck
  description: Reports where the widget sample's name field is
  author: Vantorel
  website: none
  version: 1.0
  autoload: true
  autoload-priority: 1000
  dependencies: [ corelib, client_sample ]
  scripts: [ check ]
  @onLoad: SampleCheck.init()
)");
    // Looks for the window every 100 ms. The shown flag limits the report to one line, although
    // the event goes on running.
    writeFile(home.path() / "samplecheck/check.lua", R"(
SampleCheck = {}
function SampleCheck.init()
  SampleCheck.event = cycleEvent(function()
    local window = g_ui.getRootWidget():recursiveGetChildById('sampleWindow')
    if window and window:isVisible() and not SampleCheck.shown then
      SampleCheck.shown = true
      g_logger.info('[check] name field at ' .. recttostring(window.nameEdit:getRect()))
    end
  end, 100)
  g_logger.info('[check] watching')
end
)");
    // The temporary directory serves as both user directory and HOME, and the null driver lets
    // OpenAL start without a sound device.
    Subprocess proc(VANTOREL_EXE, { "--user-dir=" + home.path().string() }, std::filesystem::path(VANTOREL_EXE).parent_path(),
                    SubprocessOptions{ { "DISPLAY=" + display.name(), "HOME=" + home.path().string(), "ALSOFT_DRIVERS=null" }, false });
    // Without this line the check for a missing position below would also pass if the module had
    // never loaded.
    ASSERT_TRUE(proc.waitForOutput("[check] watching", std::chrono::seconds(60))) << proc.output();
    const std::string window = testsupport::windowOfProcess(display.name(), proc.pid(), std::chrono::seconds(20));
    // The widget window waits for its key.
    EXPECT_EQ(proc.output().find("[check] name field at"), std::string::npos) << proc.output();
    bool opened = false;
    // Stops at the first success, so F1 is not pressed again once the window has shown.
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        xdotool(display, { "mousemove", "--window", window, "5", "5" });
        xdotool(display, { "key", "F1" });
        opened = proc.waitForOutput("[check] name field at", std::chrono::seconds(4));
    }
    ASSERT_TRUE(opened) << proc.output();
    std::smatch m;
    // The matches in m point into this string, so it has to be a named copy that outlives them.
    const std::string out = proc.output();
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\[check\] name field at (\d+) (\d+) (\d+) (\d+))"))) << out;
    // The four numbers are read as x, y, width and height, and the click goes to the middle: "10
    // 20 100 30" gives (60, 35).
    const int x = std::stoi(m[1]) + std::stoi(m[3]) / 2;
    const int y = std::stoi(m[2]) + std::stoi(m[4]) / 2;
    // Retried from an empty field while a loaded machine is still settling the window.
    bool typed = false;
    for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
        xdotool(display, { "mousemove", "--window", window, std::to_string(x), std::to_string(y) });
        xdotool(display, { "click", "1" });
        // Without clearing, a try of which only "ab" arrived would turn the next one into "ababc".
        xdotool(display, { "key", "super+a", "BackSpace" });
        xdotool(display, { "type", "--delay", "30", "abc" });
        typed = proc.waitForOutput("Sample name field: 'abc'", std::chrono::seconds(4));
    }
    EXPECT_TRUE(typed) << proc.output();
    proc.signal(SIGTERM);
    proc.wait(std::chrono::seconds(30));
}
