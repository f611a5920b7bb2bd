/*
 * Runs the client on a script that feeds it oversized or self-referring widgets, text, pages and
 * style sheets, then judges the run by its log. The script queues its cases as an event, so they
 * run after init.lua has been read, and each writes a result line. The test waits for the closing
 * line, ends the client with SIGTERM and compares the lines with the expected results.
 */
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Each case runs in a protected call and logs "case <name>: <result>"; a case that crashed or hung
// the client never logs its line.
constexpr const char* kHostileScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
assert(g_ui.importStyle('styles', true))
local root = g_ui.getRootWidget()

local function page(name, text)
  local f = io.open('modules/demo/' .. name, 'w')
  f:write(text)
  f:close()
end

function runCase(name, body)
  local ok, result = pcall(body)
  g_logger.info('case ' .. name .. ': ' .. tostring(ok) .. ' ' .. tostring(result))
end

function runAll()
  runCase('self', function()
    local w = g_ui.createWidget('UIWidget', root)
    w:addChild(w)
    return tostring(w:getParent() == root) .. ' ' .. w:getChildCount()
  end)
  runCase('cycle', function()
    local a = g_ui.createWidget('UIWidget', root)
    local b = g_ui.createWidget('UIWidget', a)
    b:addChild(a)
    return tostring(a:getParent() == root) .. ' ' .. b:getChildCount()
  end)
  runCase('coloured', function()
    local label = g_ui.createWidget('UIWidget', root)
    label:setColoredText('{' .. string.rep('x', 300000) .. ', #ff0000}[text-event]' .. string.rep('y', 300000) .. '[/text-event]')
    return #label:getText()
  end)
  runCase('descendants', function()
    page('chain.html', '<style>span' .. string.rep(' div', 10) .. ' { color: red }</style><html>' ..
         string.rep('<div>', 34) .. 'x' .. string.rep('</div>', 34) .. '</html>')
    local id = g_html.load('demo', 'chain.html', nil)
    g_html.destroy(id)
    return id
  end)
  runCase('media', function()
    page('media.html', '<style>' .. string.rep('@media{', 100000) .. '</style><html><div>x</div></html>')
    local id = g_html.load('demo', 'media.html', nil)
    g_html.destroy(id)
    return id
  end)
  runCase('not', function()
    page('query.html', '<html><div id=q>x</div></html>')
    local id = g_html.load('demo', 'query.html', nil)
    local ok, err = pcall(function() return g_html.getRootWidget(id):querySelectorAll('div' .. string.rep(':not(', 100000)) end)
    g_html.destroy(id)
    return tostring(ok) .. ' ' .. tostring(err)
  end)
  runCase('deep', function()
    page('deep.html', '<html>' .. string.rep('<div>', 50000) .. 'x</html>')
    return g_html.load('demo', 'deep.html', nil)
  end)
  runCase('references', function()
    page('refs.html', '<html><div id=r>' .. string.rep('&#', 500000) .. ';</div></html>')
    local id = g_html.load('demo', 'refs.html', nil)
    g_html.destroy(id)
    return id
  end)
  g_logger.info('all cases done')
end
g_dispatcher.addEvent(runAll)
)LUA";

} // namespace

// A script and pages built to exhaust the stack or the clock: each is refused or handled within
// seconds, the client stays up, and SIGTERM still ends it.
TEST(HostileRun, HostileWidgetsTextPagesAndSheetsLeaveTheClientAlive)
{
    TempDir work;
    // The script imports this file under the name 'styles' before it queues the cases; it defines
    // the styles for the div elements of the pages.
    writeFile(work.path() / "styles.qvui", "UIHTML < UIWidget\n  phantom: true\n"
                                           "div < UIHTML\n  display: block\n  width: auto\n  height: auto\n");
    // Written for the sake of its directory: the script creates its pages with io.open, which does
    // not create missing directories.
    writeFile(work.path() / "modules/demo/.keep", "");
    writeFile(work.path() / "init.lua", kHostileScript);

    Subprocess proc(VANTOREL_EXE, {}, work.path());
    // The result is kept and asserted later, so that a failed wait still goes through the signal
    // and the wait for the end. A hung case shows up here as a timeout.
    const bool done = proc.waitForOutput("all cases done", std::chrono::seconds(120));
    proc.signal(SIGTERM);
    const int status = proc.wait(std::chrono::seconds(30));
    const std::string& out = proc.output();
    ASSERT_TRUE(done) << out.substr(0, 6000);
    // The script sets no onClose, so nothing holds back the close and SIGTERM leads to an ordinary
    // exit with 0.
    EXPECT_EQ(status, 0) << out.substr(0, 6000);

    // The numbers follow from the script. The coloured text keeps 300000 x and 300000 y once its
    // markup is gone, hence 600000. Document ids count up by successful load: 1 for descendants, 2
    // for media, 3 for the query page, which does not print it, and 4 for references, as the
    // refused deep page used none. In "not: true false" the case itself finished while the
    // selector inside it was refused.
    for (const char* line : { "case self: true true 0", "case cycle: true true 0", "case coloured: true 600000",
                              "case descendants: true 1", "case media: true 2", "case not: true false",
                              "nests deeper than 32 levels", "case deep: false",
                              "HTML document 'deep.html' nests its elements 50002 levels deep; at most 256 are allowed",
                              "case references: true 4" })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out.substr(0, 6000);
    // One message each from the self and the cycle case. Both still report true, so the refused
    // addChild is logged and raises no Lua error.
    EXPECT_EQ(testsupport::countOf(out, "attempt to add a widget into itself or its own descendant"), 2u) << out.substr(0, 6000);
    // Just the nested blocks are dropped: the media page itself still loads and gets its id.
    EXPECT_NE(out.find("CSS block '@media' skipped with its rules: blocks nest deeper than 32 levels"), std::string::npos);
}
