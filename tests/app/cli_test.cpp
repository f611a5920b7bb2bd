/*
 * Runs the client executable as a child process and checks its exit status and what it prints. A
 * test first writes an init.lua into a temporary directory, or leaves it out on purpose, then
 * starts the client there, waits for the end and searches the collected output. Scripts that
 * finish with an error give a known fatal exit of 255, which tells a run that reached the scripts
 * from one that stopped at the usage text with 0. The signal test instead keeps the client running
 * and paces itself by the lines the script logs.
 */
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::writeFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Everything the usage prints after the program path. It is compared as a whole, so a changed
// blank or option text in the client has to be repeated here.
const std::string USAGE_TAIL =
    " [options]\n"
    "\n"
    "General options:\n"
    "  --help, -h, /?              Show this help message and exit\n"
    "  --user-dir=<path>           Use <path> for configs/profiles instead of the default user dir\n"
    "  --encrypt <password>        Encrypt assets (requires ENABLE_ENCRYPTION == 1 && ENABLE_ENCRYPTION_BUILDER == 1 build)\n"
    "\n"
    "DAT debugging:\n"
    "  --dump-dat-to-json=<path|ver> Dump the specified Quelra DAT file or version as JSON (requires FRAMEWORK_EDITOR build)\n"
    "    --dump-dat-output=<path>    Write JSON to file instead of stdout\n"
    "    --dump-dat-compact          Emit compact (single-line) JSON\n";


// Describes one line without its newline and with a plain "[info]", so colour codes have to be
// removed before matching.
const std::regex StartedLine(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] Application started at .+$)");

// A work directory whose init.lua fails, so a run that gets past the help check
// ends with a known fatal line instead of opening the client.
struct FailingWorkDir
{
    TempDir dir;
    FailingWorkDir()
    {
        // The square brackets make blanks and emptiness of the options visible: "[]" without
        // arguments, "[ --encrypt ..." with them. The error on the second line then ends the run.
        writeFile(dir.path() / "init.lua", "g_logger.info('mobile ' .. tostring(g_platform.isMobile()) .. ' [' .. g_app.getStartupOptions() .. ']')\n"
                                           "error('stop here')\n");
    }
};

} // namespace

TEST(CommandLine, HelpRequestsPrintUsageAndExitZero)
{
    FailingWorkDir work;
    // The last case puts the request second, behind an empty user directory, so help must be found
    // beyond the first argument. The request is last in each list, which is why args.back() names
    // the case.
    const std::vector<std::vector<std::string>> cases = { { "--help" }, { "-h" }, { "/?" }, { "--user-dir=", "-h" } };
    for (const auto& args : cases) {
        Subprocess proc(VANTOREL_EXE, args, work.dir.path());
        EXPECT_EQ(proc.wait(), 0) << args.back();
        // The start's first line, then the usage.
        const std::string expected = std::string("Usage: ") + VANTOREL_EXE + USAGE_TAIL;
        const std::string out = testsupport::withoutColourCodes(proc.output());
        const size_t lineEnd = out.find('\n');
        // Without a newline the test has to stop here: npos + 1 wraps to 0, and the usage would be
        // compared with the entire output.
        ASSERT_NE(lineEnd, std::string::npos) << out;
        EXPECT_TRUE(std::regex_match(out.substr(0, lineEnd), StartedLine)) << out;
        // Equality rather than a search: nothing may be logged after the usage.
        EXPECT_EQ(out.substr(lineEnd + 1), expected);
    }
}

TEST(CommandLine, ArgumentsThatOnlyLookLikeHelpAreNotHelpRequests)
{
    FailingWorkDir work;
    // Near misses by a longer word, by case and by a doubled question mark; the match has to be
    // exact.
    for (const std::string arg : { "--helpme", "--HELP", "-H", "/??" }) {
        Subprocess proc(VANTOREL_EXE, { arg }, work.dir.path());
        // A run taken for a help request would exit with 0; 255 shows that it went on to the
        // failing script.
        EXPECT_EQ(proc.wait(), 255) << arg;
        EXPECT_EQ(proc.output().find("Usage: "), std::string::npos) << arg;
        EXPECT_NE(proc.output().find("Unable to run script init.lua!"), std::string::npos) << proc.output();
    }
}

TEST(CommandLine, MissingWorkDirectoryIsFatal)
{
    // The executable alone in a fresh tree: no candidate directory holds init.lua.
    TempDir root;
    fs::create_directories(root.path() / "bin");
    fs::create_directories(root.path() / "empty");
    const fs::path exe = root.path() / "bin" / "vantorel";
    // A copy is run because the built executable may have an init.lua near it, and the search for
    // a work directory could then succeed.
    fs::copy_file(VANTOREL_EXE, exe);
    fs::permissions(exe, fs::perms::owner_all);

    const auto start = std::chrono::steady_clock::now();
    // Help is requested here too, yet the fatal error is expected: the work directory is looked
    // for before the usage is printed.
    Subprocess proc(exe.string(), { "--help" }, root.path() / "empty");
    EXPECT_EQ(proc.wait(), 255);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(proc.output().find("Unable to find work directory, the application cannot be initialized."),
              std::string::npos)
        << proc.output();
    EXPECT_EQ(proc.output().find("Usage: "), std::string::npos);
}

TEST(CommandLine, FirstLogLinesAndStartupOptions)
{
    FailingWorkDir work;
    // Two arguments carry the test: the word after --encrypt must be masked in the log, and
    // "a-mobileb" holds "-mobile" in its middle.
    Subprocess proc(VANTOREL_EXE, { "--encrypt", "secret", "-x", "a-mobileb" }, work.dir.path());
    EXPECT_EQ(proc.wait(), 255);
    const std::string out = testsupport::withoutColourCodes(proc.output());

    const std::string firstLine = out.substr(0, out.find('\n'));
    EXPECT_TRUE(std::regex_match(firstLine, StartedLine)) << firstLine;
    // The level names are coloured also in output that is no terminal.
    EXPECT_NE(proc.output().find("] [\x1b[32minfo\x1b[m] Application started at "), std::string::npos) << proc.output();
    EXPECT_NE(proc.output().find("] [\x1b[1m\x1b[41mcritical\x1b[m] Unable to run script init.lua!"), std::string::npos)
        << proc.output();

    // Two blanks follow the colon because the options string itself begins with one, as the
    // bracketed line of the script also shows.
    EXPECT_NE(out.find("Startup options:  --encrypt *** -x a-mobileb"), std::string::npos) << out;
    // Searches the whole output, so the password may not appear through the script's own line
    // either.
    EXPECT_EQ(out.find("secret"), std::string::npos);
    // "-mobile" anywhere in the options makes the device a mobile one; the scripts read the options as logged.
    EXPECT_NE(out.find("mobile true [ --encrypt *** -x a-mobileb]"), std::string::npos) << out;
}

// Only the first "--user-dir=" counts, even when it names nothing: the default user directory then stays.
TEST(CommandLine, OnlyTheFirstUserDirArgumentCounts)
{
    TempDir work, home, first, second;
    writeFile(work.path() / "init.lua", "g_resources.setupUserWriteDir('vantorel/')\n"
                                        "g_logger.info('write dir ' .. g_resources.getWriteDir())\n"
                                        "error('stop here')\n");
    // HOME points to a temporary directory, so the default user directory lies at a known place.
    const testsupport::SubprocessOptions env{ { "HOME=" + home.path().string(), "XDG_DATA_HOME" }, false };
    struct Case
    {
        std::vector<std::string> args;
        fs::path writeDir;
    };
    // In the first case both arguments name a directory and the first wins. In the second the
    // first is empty, and the write directory must lie under home, not under the second argument's
    // path.
    for (const Case& c : { Case{ { "--user-dir=" + first.path().string(), "--user-dir=" + second.path().string() }, first.path() },
                           Case{ { "--user-dir=", "--user-dir=" + second.path().string() }, home.path() } }) {
        Subprocess proc(VANTOREL_EXE, c.args, work.path(), env);
        EXPECT_EQ(proc.wait(), 255) << proc.output();
        // The path is searched as a prefix, so a write directory below the expected one passes as
        // well.
        EXPECT_NE(proc.output().find("write dir " + c.writeDir.string()), std::string::npos) << c.args[0] << "\n" << proc.output();
    }
}

TEST(CommandLine, NoStartupOptionsLineWithoutArguments)
{
    FailingWorkDir work;
    Subprocess proc(VANTOREL_EXE, {}, work.dir.path());
    EXPECT_EQ(proc.wait(), 255);
    EXPECT_EQ(proc.output().find("Startup options"), std::string::npos);
    EXPECT_NE(proc.output().find("mobile false []"), std::string::npos) << proc.output();
}

TEST(Signals, TheFirstSignalAsksTheScriptsAndTheSecondEndsTheProcessAtOnce)
{
    TempDir work;
    // The scripts refuse to close, as a game that logs out first does.
    writeFile(work.path() / "init.lua",
              "g_app.onClose = function() g_logger.info('close requested') return true end\n"
              "g_app.onTerminate = function() g_logger.info('terminating') end\n"
              "g_logger.info('ready')\n");
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    // The script logs this after setting its callbacks, so the signal cannot arrive before onClose
    // is in place.
    ASSERT_TRUE(proc.waitForOutput("ready")) << proc.output();
    proc.signal(SIGINT);
    // The second signal is held back until the first has been answered; sent together, the two
    // could not be told apart.
    ASSERT_TRUE(proc.waitForOutput("close requested")) << proc.output();
    proc.signal(SIGTERM);
    // A wait result of -1 stands for an end by signal instead of an exit status; termSignal then
    // tells which signal it was.
    EXPECT_EQ(proc.wait(), -1) << proc.output();
    EXPECT_EQ(proc.termSignal(), SIGTERM) << proc.output();
    // One request in total: the second signal did not ask the scripts again, and the next check
    // shows that onTerminate did not run either.
    EXPECT_EQ(testsupport::countOf(proc.output(), "close requested"), 1u) << proc.output();
    EXPECT_EQ(proc.output().find("terminating"), std::string::npos) << proc.output();
}
