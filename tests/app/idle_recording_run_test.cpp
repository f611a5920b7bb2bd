#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "support/clientscript.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A window of widgets at rest while the module watcher looks at the files twice a second; the script wakes once
// a second until twenty of those looks have run, then reports how often the widgets were recorded meanwhile.
constexpr const char* kIdleScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
for i = 0, 399 do
  local widget = g_ui.createWidget('UIWidget', g_ui.getRootWidget())
  widget:setRect({ x = (i % 20) * 10, y = math.floor(i / 20) * 10, width = 8, height = 8 })
  widget:setBackgroundColor('#405060ff')
end
g_modules.enableAutoReload()

Idle = { wakes = 0 }
function Idle.count(type, name)
  for line in g_stats.get(type, 100, false):gmatch('[^\n]+') do
    local found, count = line:match('^(.-)|(%d+)|')
    if found == name then return tonumber(count) end
  end
  return 0
end
function Idle.start()
  -- The frame rate reports are script callbacks too: the count starts without them.
  g_app.onFps = nil
  g_stats.clearAll()
  g_dispatcher.scheduleEvent(Idle.wake, 1000)
end
function Idle.wake()
  Idle.wakes = Idle.wakes + 1
  local looks = Idle.count(3, 'CycleEvent')
  if looks < 20 then
    g_dispatcher.scheduleEvent(Idle.wake, 1000)
    return
  end
  g_logger.info(string.format('[idle] wakes %d looks %d recordings %d', Idle.wakes, looks, Idle.count(2, 'DrawForegroundUI')))
  g_app.exit()
end
ClientRun.whenDrawn(Idle.start, 300)
)LUA";

} // namespace

// Work that changes nothing drawn (the module watcher's looks at the files) records no widget frame: the widgets
// are recorded again only after the script's own wake-ups.
TEST(IdleRecordingRun, TheModuleWatcherLeavesTheWidgetsUnrecorded)
{
    TempDir work;
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + kIdleScript);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output().substr(0, 4000);
    std::smatch report;
    const std::string out = proc.output();
    ASSERT_TRUE(std::regex_search(out, report, std::regex(R"(\[idle\] wakes (\d+) looks (\d+) recordings (\d+))"))) << out.substr(0, 4000);
    const int wakes = std::stoi(report[1]), looks = std::stoi(report[2]), recordings = std::stoi(report[3]);
    EXPECT_GE(looks, 20);
    // Each wake-up records them once, or twice when it lands during a recording; each look would add one.
    EXPECT_LT(recordings, looks) << wakes << " wake-ups";
}
