#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "render/apngloader.h"
#include "runtime/geometry.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The real executable loads a module's styled HTML page, changes it through the DOM calls, and its
// screenshot shows the boxes where the widgets report them.
TEST(HtmlRun, StyledPageLoadsChangesAndDraws)
{
    TempDir work;
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n"
                                           "span < UIHTML\n  display: inline-block\n");
    writeFile(work.path() / "global.css", ".box { height: 30px }\n");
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
  g_app.doScreenshot('shot.png')
end
finish = function()
  g_html.destroy(id)
  g_logger.info('after destroy ' .. tostring(g_ui.getRootWidget():recursiveGetChildById('panel')))
  g_app.exit()
end
start = function()
  g_dispatcher.scheduleEvent(change, 300)
  g_dispatcher.scheduleEvent(report, 800)
  g_dispatcher.scheduleEvent(finish, 1600)
end
g_dispatcher.addEvent(start)
)");

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string& out = proc.output();
    for (const char* line : { "document 1", "removed 1", "bad selector false", "after destroy nil", "created fourth found fourth",
                              "prepended front at 1", "removed front 1" })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    std::map<std::string, Rect> rects;
    const std::regex line(R"(rect (\w+) (-?\d+) (-?\d+) (\d+) (\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        rects[(*it)[1]] = Rect(std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5]));
    ASSERT_EQ(rects.size(), 4u) << out;
    EXPECT_EQ(rects["panel"], Rect(0, 0, 220, 120));
    EXPECT_EQ(rects["second"], Rect(10, 10, 50, 30));
    EXPECT_EQ(rects["third"], Rect(59, 10, 50, 30));
    EXPECT_EQ(rects["fourth"], Rect(108, 10, 50, 30));

    const std::string png = readFile(work.path() / "shot.png");
    const DecodedPng shot = decode_apng(reinterpret_cast<const uint8_t*>(png.data()), png.size());
    ASSERT_GT(shot.width, 0u) << out;
    const auto at = [&shot](int x, int y) {
        const uint8_t* p = &shot.pixels[(size_t(y) * shot.width + size_t(x)) * 4];
        return std::array<int, 3>{ p[0], p[1], p[2] };
    };
    EXPECT_EQ(at(30, 25), (std::array<int, 3>{ 0, 255, 0 }));
    EXPECT_EQ(at(90, 25), (std::array<int, 3>{ 255, 0, 0 }));
    EXPECT_EQ(at(150, 80), (std::array<int, 3>{ 0x20, 0x30, 0x40 }));
}
