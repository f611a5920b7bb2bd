#include <gtest/gtest.h>

#include <string>

#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::TempDir;

namespace {

// Reads a markup list, calls widget functions on objects of other classes and times a callback
// on two widget classes, logging what each gives; then quits.
constexpr const char* RulesScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
local file = io.open('lists.vova', 'w')
file:write('servers:\n  name: main\n  - alpha\n  - beta\n')
file:close()
local servers = g_configs.load('/lists.vova'):getNode('servers')
g_logger.info(string.format('list [%s] [%s] [%s] [%s]', tostring(servers[1]), tostring(servers[2]), tostring(servers[3]),
  servers.name))

local widget = UIWidget.create()
for _, call in ipairs({
  { 'protocol as self', UIWidget.isVisible, Protocol.create() },
  { 'creature as self', UIWidget.getId, Creature.create() },
  { 'creature as child', UIWidget.hasChild, widget, Creature.create() },
}) do
  local ok, result = pcall(call[2], call[3], call[4])
  g_logger.info(string.format('%s: %s [%s]', call[1], tostring(ok), tostring(result)))
end

-- Handlers busy long enough to count in the statistics.
local function busy() local t = os.clock() while os.clock() - t < 0.0002 do end end
local edit = UITextEdit.create()
widget.onTextChange = busy
edit.onTextChange = busy
g_stats.clear(4)
widget:setText('a')
edit:setText('b')
g_logger.info('calls\n' .. g_stats.get(4, 1000, false) .. '\nend of calls')
g_app.exit()
)LUA";

} // namespace

// What a script gives the built client: list items from index 2, a widget function called on an
// object of another class warns and answers the default, callbacks timed per class.
TEST(ScriptRulesRun, ListsObjectsOfOtherClassesAndCallbackTimesInTheClient)
{
    TempDir work;
    testsupport::writeFile(work.path() / "init.lua", RulesScript);
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string& out = proc.output();
    const auto has = [&](const std::string& text) { return out.find(text) != std::string::npos; };

    EXPECT_TRUE(has("list [nil] [alpha] [beta] [main]")) << out;

    EXPECT_TRUE(has("protocol as self: true [false]")) << out;
    EXPECT_TRUE(has("creature as self: true []")) << out;
    EXPECT_TRUE(has("creature as child: true [false]")) << out;
    EXPECT_TRUE(has("member function call skipped because the passed object is nil (a 'Protocol' where a 'UIWidget' is expected)"))
        << out;
    EXPECT_TRUE(has("member function call skipped because the passed object is nil (a 'Creature' where a 'UIWidget' is expected)"))
        << out;

    const size_t calls = out.find("calls\n");
    ASSERT_NE(calls, std::string::npos) << out;
    const std::string table = out.substr(calls, out.find("end of calls", calls) - calls);
    EXPECT_NE(table.find("\nUIWidget:onTextChange|1|"), std::string::npos) << table;
    EXPECT_NE(table.find("\nUITextEdit:onTextChange|1|"), std::string::npos) << table;
    EXPECT_EQ(table.find("\n:"), std::string::npos) << table;
}

namespace {

// Matches patterns in the ECMAScript grammar, lets a held callback fail, reads and writes settings
// whose keys need quotes, and asks for a widget of a class whose create answers no widget; then quits.
constexpr const char* ReadersScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
local m = regexMatch('hA zA', '\\h\\A|\\z\\A')
local ok, err = pcall(regexMatch, 'A', '(?i)a')
g_logger.info(string.format('regex %d %s %s %s', #m, m[1][1], m[2][1], tostring(ok)))
g_logger.info('regex error: ' .. tostring(err))

local file = io.open('quoted.vova', 'w')
file:write('"a": b\n')
file:close()
local settings = g_configs.load('/quoted.vova')
settings:setValue('c:d', 'e')
settings:save()
g_configs.unload('/quoted.vova')
settings = g_configs.load('/quoted.vova')
g_logger.info(string.format('keys [%s] [%s] [%s]', settings:getValue('"a"'), settings:getValue('a'), settings:getValue('c:d')))

function fails() error('boom') end
function quit() g_app.exit() end
g_dispatcher.addEvent(fails)
g_dispatcher.addEvent(quit)

UIOdd = { create = function() return 5 end }
g_logger.info('odd widget ' .. tostring(g_ui.createWidget('UIOdd', g_ui.getRootWidget())))
)LUA";

} // namespace

// What a module author sees in the built client: patterns read as ECMAScript reads them, a failing
// callback reported as such, quoted keys of an existing file kept and awkward keys written back, a
// creation whose result does not convert reported and refused.
TEST(ScriptRulesRun, PatternsFailingCallbacksAndQuotedKeysInTheClient)
{
    TempDir work;
    testsupport::writeFile(work.path() / "init.lua", ReadersScript);
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string& out = proc.output();
    const auto has = [&](const std::string& text) { return out.find(text) != std::string::npos; };

    EXPECT_TRUE(has("regex 2 hA zA false")) << out;
    EXPECT_TRUE(has("regex error: C++ call failed: regexMatch: the pattern does not compile at offset 0: only (?:, (?= and (?! groups are known"))
        << out;
    EXPECT_TRUE(has("keys [b] [] [e]")) << out;
    EXPECT_TRUE(has("Lua exception: /init.lua:18: boom\nstack traceback:")) << out;
    EXPECT_TRUE(has("Lua function callback failed: LUA ERROR:\n/init.lua:18: boom\nstack traceback:")) << out;
    EXPECT_TRUE(has("Failed to create widget from style 'UIOdd': LUA ERROR: attempt to cast a 'number' lua value to")) << out;
    EXPECT_TRUE(has("odd widget nil")) << out;
}
