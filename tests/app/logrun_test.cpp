// The client's log as a player and a module author meet it: lines that repeat are counted, lines that
// differ are written, on the start-up thread, in the main loop and during the shutdown, and a fatal line
// ends the client after the counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/clientscript.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

namespace {

using testsupport::countOf;
using testsupport::readFile;
using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::writeFile;

// Lua that logs, under a phase name of letters, the lines of one shape that differ and a burst of kinds.
constexpr const char* LogPhaseLua = R"lua(
function logPhase(phase)
  for _, name in ipairs({ 'tex1', 'tex2', 'tex3', 'tex1' }) do
    pcall(g_textures.preload, '/missing/' .. phase .. '/' .. name .. '.png')
  end
  for _, x in ipairs({ 112, 113, 112 }) do
    g_logger.warning(phase .. ' too many things, pos=' .. x .. ',112,7')
  end
  local letters = 'abcdefghijklmnopqrstuvwxyz'
  for n = 0, 299 do
    local a, b = n % 26 + 1, math.floor(n / 26) + 1
    g_logger.warning(phase .. ' kind ' .. letters:sub(a, a) .. letters:sub(b, b) .. ' failed')
  end
  g_logger.warning('Unable to open the settings file of ' .. phase .. ': permission denied')
end
)lua";

TEST(LogRun, LinesThatDifferAreWrittenAndOnlyTheSameTextIsCountedAsARepeat)
{
    TempDir work;
    writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + LogPhaseLua + R"(
logPhase('startup')
g_app.onTerminate = function() logPhase('shutdown') end
ClientRun.whenDrawn(function()
  logPhase('loop')
  g_app.exit()
end)
)");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output().substr(0, 8000);
    const std::string out = testsupport::withoutColourCodes(proc.output());
    for (const std::string phase : { "startup", "loop", "shutdown" }) {
        SCOPED_TRACE(phase);
        for (const std::string name : { "tex1", "tex2", "tex3" })
            EXPECT_EQ(countOf(out, "[error] Unable to load texture '/missing/" + phase + "/" + name + ".png'"), 1u) << out.substr(0, 8000);
        const std::regex tex1Again("The line \"Unable to load texture '/missing/" + phase + "/tex1.png'[^\"]*\" repeated 1 more times");
        EXPECT_TRUE(std::regex_search(out, tex1Again)) << out.substr(0, 8000);
        const std::regex others("The line \"Unable to load texture '/missing/" + phase + "/tex[23]|lines like \"Unable to load texture '/missing/" + phase);
        EXPECT_FALSE(std::regex_search(out, others)) << out.substr(0, 8000);

        EXPECT_EQ(countOf(out, "] " + phase + " too many things, pos=112,112,7\n"), 1u) << out.substr(0, 8000);
        EXPECT_EQ(countOf(out, "] " + phase + " too many things, pos=113,112,7\n"), 1u) << out.substr(0, 8000);
        EXPECT_EQ(countOf(out, "The line \"" + phase + " too many things, pos=112,112,7\" repeated 1 more times"), 1u) << out.substr(0, 8000);

        // Every kind once, none said to come again, and a new kind after them all.
        EXPECT_EQ(countOf(out, "] " + phase + " kind "), 300u) << out.substr(0, 8000);
        EXPECT_EQ(countOf(out, "The line \"" + phase + " kind "), 0u) << out.substr(0, 8000);
        EXPECT_EQ(countOf(out, "[warning] Unable to open the settings file of " + phase + ": permission denied"), 1u) << out.substr(0, 8000);
    }
}

// A fatal line ends the client with -1 at once, wherever it is logged; the counts of the lines that came
// again are in the log file before it.
TEST(LogRun, FatalLineEndsTheClientAfterTheCountsOfRepeatedLines)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "at start-up", "endNow()\n" },
        { "in the main loop", "ClientRun.whenDrawn(endNow)\n" },
        { "during the shutdown", "g_app.onTerminate = endNow\nClientRun.whenDrawn(function() g_app.exit() end)\n" },
    };
    for (const auto& [when, call] : cases) {
        SCOPED_TRACE(when);
        TempDir work;
        writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + R"(
g_logger.setLogFile(g_resources.getWorkDir() .. 'client.log')
function endNow()
  for i = 1, 3 do g_logger.warning('careful') end
  g_logger.fatal('the end')
end
)" + call);
        Subprocess proc(VANTOREL_EXE, {}, work.path());
        EXPECT_EQ(proc.wait(std::chrono::seconds(120)), 255) << proc.output().substr(0, 8000);
        const std::string text = readFile(work.path() / "client.log");
        const std::regex order(R"(\[warning\] careful\n[^\n]*\[warning\] The line "careful" repeated 2 more times in the last \d+ s\n[^\n]*\[critical\] the end\n$)");
        EXPECT_TRUE(std::regex_search(text, order)) << text.substr(0, 8000) << "\n" << proc.output().substr(0, 8000);
        EXPECT_EQ(countOf(text, "careful\n"), 1u) << text.substr(0, 8000);
    }
}

} // namespace
