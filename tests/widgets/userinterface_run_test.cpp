#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/subprocess.h"

using testsupport::Subprocess;
using testsupport::TempDir;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

// The real executable runs a work directory whose init.lua builds a window from .qvui files.
TEST(UserInterfaceRun, QvuiWindowLoadsLaysOutAndCallsItsScripts)
{
    TempDir work;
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
    writeFile(work.path() / "linux.styles.qvui", "Row < UIWidget\n  height: 10\n  @onSetup: g_logger.info('linux setup ' .. self:getId())\n");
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
    for (const char* line : { "linux setup first", "linux setup second", "linux setup third", "setup window with 3 rows",
                              "focused second", "rows at 0 12 34 in height 64", "centred true",
                              "Widget 'widget", "destroyed but still have 1 reference(s) left", "window rect " }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(out.find("Lua"), std::string::npos) << out;
}
