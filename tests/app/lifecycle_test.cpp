#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/subprocess.h"
#include "support/testfiles.h"
#include "support/virtualdisplay.h"

using testsupport::Subprocess;
using testsupport::countOf;
using testsupport::writeFile;
using testsupport::SubprocessOptions;
using testsupport::TempDir;
using testsupport::VirtualDisplay;
namespace fs = std::filesystem;

TEST(Lifecycle, FailingLogCallbackNeitherFloodsNorHoldsTheExit)
{
    TempDir work;
    writeFile(work.path() / "init.lua",
              "function onLog(level, message) error('log handler fails') end\n"
              "g_logger.setOnLog(onLog)\n"
              "g_logger.info('first line')\n"
              "function quit() g_app.exit() end\n"
              "quitEvent = g_dispatcher.scheduleEvent(quit, 300)\n");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    EXPECT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output().substr(0, 4000);
    // One failure per line written outside the handler, never one per failure.
    EXPECT_LE(countOf(proc.output(), "log handler fails"), 10u) << proc.output().substr(0, 4000);
}

// The display goes away while the logic loop draws, logs fast, or runs a script that never returns: the client ends
// with -1 and one fatal line, the last, after the counts of the lines the loop repeated. While it draws, the exit runs to its
// end run after run: nothing calls into the lost connection, whose calls could wait for good. A script that never
// returns cannot be stopped anywhere safe for the exit: the process ends at once, and says so.
TEST(Lifecycle, LostDisplayEndsTheClientWithAFatalLineAfterTheCounts)
{
    const struct
    {
        std::string loop;
        std::string then;
        int runs;
        bool endsAtOnce;
    } cases[] = {
        { "drawing",
          "Tick = function() g_ui.getRootWidget():setBackgroundColor(math.random(2) == 1 and '#203040' or '#402030') end\n"
          "g_dispatcher.cycleEvent(Tick, 10)\n",
          8, false },
        { "busy", "while true do end\n", 2, true },
        // Lines of new kinds, each twice, as fast as the loop runs them: nothing of it comes after the fatal line,
        // neither the lines nor the counts of their repeats.
        { "logging",
          "Kinds = 0\n"
          "Tick = function()\n"
          "  for i = 1, 2000 do\n"
          "    Kinds = Kinds + 1\n"
          "    local name, n = '', Kinds\n"
          "    repeat name = name .. string.char(97 + n % 26); n = math.floor(n / 26) until n == 0\n"
          "    for twice = 1, 2 do g_logger.warning('kind ' .. name) end\n"
          "  end\n"
          "end\n"
          "g_dispatcher.cycleEvent(Tick, 0)\n",
          4, false },
    };
    for (const auto& [loop, then, runs, endsAtOnce] : cases) {
        for (int run = 1; run <= runs; ++run) {
            SCOPED_TRACE(loop + " run " + std::to_string(run));
            VirtualDisplay display;
            ASSERT_FALSE(display.name().empty()) << display.log();
            TempDir work;
            writeFile(work.path() / "init.lua", "Start = function()\n"
                                                "  for i = 1, 3 do g_logger.warning('careful in the loop') end\n"
                                                "  g_logger.info('ready')\n" +
                                                    then + "end\n"
                                                           "g_dispatcher.scheduleEvent(Start, 100)\n");
            Subprocess proc(VANTOREL_EXE, {}, work.path(), SubprocessOptions{ { "DISPLAY=" + display.name() }, false });
            ASSERT_TRUE(proc.waitForOutput("ready")) << proc.output();
            display.stop();
            ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 255) << proc.output();
            const std::string out = testsupport::withoutColourCodes(proc.output());
            // The output of a script that logs fast is long: its start and end show what went wrong.
            const std::string shown = out.size() > 8000 ? out.substr(0, 4000) + "\n...\n" + out.substr(out.size() - 4000) : out;
            EXPECT_EQ(countOf(out, "display connection lost"), 1u) << shown;
            // The fatal line is the last, after the counts; an end at once says so after it.
            const std::string fatal = "[critical] display connection lost\n";
            const size_t end = out.find(fatal);
            ASSERT_NE(end, std::string::npos) << shown;
            std::smatch counted;
            ASSERT_TRUE(std::regex_search(out, counted, std::regex(R"(\] The line "careful in the loop" repeated 2 more times in the last \d+ s\n)")))
                << shown;
            EXPECT_LT(out.find("] careful in the loop\n"), size_t(counted.position()));
            EXPECT_LT(size_t(counted.position()), end);
            EXPECT_EQ(out.substr(end + fatal.size()),
                      endsAtOnce ? "The process ends at once: its exit did not finish within 2 s of the fatal error\n" : "")
                << out.substr(end > 2000 ? end - 2000 : 0, 6000);
        }
    }
}

// A fatal error after the script asked for the exit, while the main loop waits for the logic loop's end: the client
// ends with -1 through its normal exit, not at once 2 s later.
TEST(Lifecycle, FatalErrorAfterTheExitWasAskedForEndsTheClientThroughItsExit)
{
    TempDir work;
    writeFile(work.path() / "init.lua", "Quit = function()\n"
                                        "  g_app.exit()\n"
                                        "  g_logger.fatal('broken after the exit')\n"
                                        "end\n"
                                        "g_dispatcher.scheduleEvent(Quit, 100)\n");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    ASSERT_EQ(proc.wait(std::chrono::seconds(120)), 255) << proc.output();
    const std::string out = testsupport::withoutColourCodes(proc.output());
    EXPECT_TRUE(out.ends_with("[critical] broken after the exit\n")) << out;
}

TEST(Lifecycle, CtrlCUnderTheVirtualDisplaySavesSettingsThenStopsTheServer)
{
    TempDir work;
    TempDir user;
    writeFile(work.path() / "init.lua",
              "g_resources.setupUserWriteDir('vantorel/')\n"
              "g_configs.loadSettings('/settings.vova')\n"
              "g_configs.getSettings():setValue('saved', 'yes')\n"
              "g_logger.info('display ' .. os.getenv('DISPLAY'))\n"
              "g_logger.info('ready')\n");
    // As the README's run command does, with no display of its own; Ctrl-C signals the whole
    // foreground group.
    Subprocess proc(std::string(VANTOREL_SOURCE_DIR) + "/scripts/with-display.sh", { VANTOREL_EXE, "--user-dir=" + user.path().string() },
                    work.path(), SubprocessOptions{ { "DISPLAY" }, true });
    ASSERT_TRUE(proc.waitForOutput("ready")) << proc.output();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(proc.output(), match, std::regex(R"(display :(\d+))"))) << proc.output();
    const fs::path socket = "/tmp/.X11-unix/X" + match[1].str();
    struct stat serverSocket {};
    ASSERT_EQ(stat(socket.c_str(), &serverSocket), 0) << socket;
    proc.signalGroup(SIGINT);
    EXPECT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    EXPECT_EQ(proc.output().find("display connection lost"), std::string::npos) << proc.output();

    std::ifstream settings(user.path() / "settings.vova");
    const std::string saved((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("saved: yes"), std::string::npos) << saved;

    // The server ends after the client and takes its socket with it; a parallel test's new server may
    // already have taken the display number, with a socket of its own.
    struct stat now {};
    const bool sameSocket = stat(socket.c_str(), &now) == 0 && now.st_ino == serverSocket.st_ino
                            && now.st_ctim.tv_sec == serverSocket.st_ctim.tv_sec && now.st_ctim.tv_nsec == serverSocket.st_ctim.tv_nsec;
    EXPECT_FALSE(sameSocket) << socket << " still belongs to the stopped server";
}

TEST(Lifecycle, SampleCoreLibKeepsTheCallbacksThatAnAnonymousEventLoses)
{
    TempDir work;
    writeFile(work.path() / "init.lua",
              "g_resources.addSearchPath('" VANTOREL_SOURCE_DIR "/game_data/modules', true)\n"
              "g_modules.discoverModules()\n"
              "g_modules.ensureModuleLoaded('corelib')\n"
              "anonymous = g_dispatcher.scheduleEvent(function() g_logger.info('anonymous ran') end, 50)\n"
              "wrapped = scheduleEvent(function() g_logger.info('wrapped ran') end, 50)\n"
              "collectgarbage()\n"
              "function quit() g_app.exit() end\n"
              "quitEvent = g_dispatcher.scheduleEvent(quit, 300)\n"
              "for _, name in ipairs({ 'onRun', 'onExit', 'onTerminate' }) do\n"
              "  g_app[name] = function() g_logger.info('app ' .. name) end\n"
              "end\n");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    EXPECT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    // The application tells the scripts of its life, each once and in this order.
    EXPECT_TRUE(std::regex_search(out, std::regex("app onRun[\\s\\S]*app onExit[\\s\\S]*app onTerminate"))) << out;
    for (const char* name : { "app onRun", "app onExit", "app onTerminate" })
        EXPECT_EQ(countOf(out, name), 1u) << name;
    EXPECT_NE(out.find("wrapped ran"), std::string::npos) << out;
    EXPECT_EQ(out.find("anonymous ran"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "attempt to call an expired lua function"), 1u) << out;
}

// Timers set while the modules load count from the moment they were set, not from a clock
// reading taken before a slow module ran: none runs before its delay has passed.
// A timer's due time is the loop's clock reading plus its delay, so each timer reports the live time
// it ran against that reading, and how the reading compares with the end of the slow module.
TEST(Lifecycle, TimersSetWhileModulesLoadWaitTheirDelay)
{
    TempDir work;
    const auto writeModule = [&](const std::string& name, int priority, const std::string& script) {
        std::string descriptor = "Module\n  name: " + name + "\n  autoload: true\n  autoload-priority: " + std::to_string(priority)
            + "\n  scripts: [ " + name + " ]\n";
        writeFile(work.path() / "modules" / name / (name + ".qvmod"), descriptor);
        writeFile(work.path() / "modules" / name / (name + ".lua"), script);
    };
    const std::string timed = "local function timed(label, delay)\n"
                              "  local setAt = g_clock.millis()\n"
                              "  local fn = function()\n"
                              "    g_logger.info(label .. ' waited ' .. (g_clock.realMillis() - setAt) .. ' read ' .. (setAt - slowEnd))\n"
                              "  end\n"
                              "  timers = timers or {}\n"
                              "  table.insert(timers, fn)\n"
                              "  g_dispatcher.scheduleEvent(fn, delay)\n"
                              "end\n";
    writeModule("slow", 10, "local start = g_clock.realMillis()\nwhile g_clock.realMillis() - start < 1200 do end\n"
                            "slowEnd = g_clock.realMillis()\n");
    writeModule("later", 20, timed + "timed('module', 300)\n");
    writeFile(work.path() / "init.lua", "g_resources.addSearchPath(g_resources.getWorkDir() .. 'modules', true)\n"
                                        "g_modules.discoverModules()\n"
                                        "g_modules.autoLoadModules(100)\n"
                                        + timed + "timed('init', 200)\n"
                                        "quit = function() g_app.exit() end\n"
                                        "g_dispatcher.scheduleEvent(quit, 1000)\n");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    EXPECT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    for (const auto& [label, delay] : { std::pair<std::string, int>{ "module", 300 }, { "init", 200 } }) {
        std::smatch match;
        const std::string& out = proc.output();
        ASSERT_TRUE(std::regex_search(out, match, std::regex(label + " waited (\\d+) read (-?\\d+)"))) << out;
        EXPECT_GE(std::stoi(match[1]), delay) << label << "\n" << out;
        EXPECT_GE(std::stoi(match[2]), 0) << label << ": the clock was read before the slow module ended\n" << out;
    }
}

// A client killed while it runs (a hung one, say) leaves a log file that holds its run: what it wrote
// reaches the file within about a second, though no warning came to flush it.
TEST(Lifecycle, KilledClientsLogFileHoldsItsRun)
{
    TempDir work;
    writeFile(work.path() / "init.lua", "g_logger.setLogFile(g_resources.getWorkDir() .. 'run.log')\n"
                                        "for i = 1, 200 do g_logger.info('line ' .. i) end\n"
                                        "g_logger.info('all lines logged')\n");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    const fs::path log = work.path() / "run.log";
    const auto written = [&] { return testsupport::readFile(log).find("all lines logged") != std::string::npos; };
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !written() && std::chrono::steady_clock::now() < deadline;)
        proc.waitForOutput("\x01", std::chrono::milliseconds(100));
    proc.signal(SIGKILL);
    proc.wait(std::chrono::seconds(60));
    EXPECT_EQ(proc.termSignal(), SIGKILL) << proc.output();

    const std::string text = testsupport::readFile(log);
    std::vector<std::string> lines{ "] [info] Application started at " };
    for (int i = 1; i <= 200; ++i)
        lines.push_back("] [info] line " + std::to_string(i) + "\n");
    lines.push_back("] [info] all lines logged\n");
    size_t at = 0;
    for (const auto& line : lines) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << text.substr(0, 4000);
    }
}
