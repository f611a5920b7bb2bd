/*
 * Exercises Platform on a Linux desktop against real files, child processes and the global logger,
 * clock and dispatcher. The fixture gives its tests a fresh temporary directory and their own
 * Platform; helper scripts leave their evidence in that directory, where the test reads it back.
 * Opening URLs and folders is observed by replacing the desktop opener with a script that logs
 * what it received. Delayed opening goes through g_dispatcher, which becomes due by the time held
 * in g_clock, so those tests move the clock first and then poll. The globals outlive a single
 * test, so log checks compare snapshots or search for a unique path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/platform.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    // A file that could not be opened inserts nothing, so the result is an empty string rather
    // than an error. The polling loop for delayed opens relies on this while the log does not
    // exist yet.
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const fs::path& path, const std::string& contents, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
{
    // The temporary stream closes at the end of this statement, so the contents are on file before
    // the permissions change and before a script is executed; Linux refuses to run a file still
    // open for writing. The default permissions carry no execute bit, which the spawn failure test
    // needs.
    std::ofstream(path, std::ios::binary) << contents;
    fs::permissions(path, perms);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    // A final newline adds no empty element: "1|a\n1|b\n" gives two lines, and an empty text gives
    // none.
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The texts in the logger's history.
std::vector<std::string> loggedMessages()
{
    std::vector<std::string> texts;
    for (const auto& record : g_logger.getHistory())
        texts.push_back(record.message);
    return texts;
}

class PlatformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "platform_test_XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs a mutable buffer. A fatal failure
        // here skips the test body, but TearDown still runs.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        platform.init({ "program" });
    }

    void TearDown() override
    {
        // The error_code overload does not throw, so a failed cleanup cannot fail the test.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // An opener that records its arguments, one line per call.
    fs::path installRecordingOpener()
    {
        const fs::path log = m_dir / "opened.log";
        const fs::path script = m_dir / "opener.sh";
        // Logs the argument count and the first argument, so a URL split into words would show a
        // count above 1. The doubled backslash leaves \n for the shell's printf to expand. The
        // execute permission is required because the script is started as a program.
        writeFile(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log.string() + "'\n", fs::perms::owner_all);
        platform.setDesktopOpener(script.string());
        return log;
    }

    // Waits for a file that a child process renames into place.
    static bool waitForFile(const fs::path& path)
    {
        // The limit turns a child that never delivers into a test failure instead of a hang; the
        // steady clock is immune to changes of the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    Platform platform;
    // Assigned only after mkdtemp succeeds, so it stays empty and TearDown has nothing to remove
    // if creation failed.
    fs::path m_dir;
};

} // namespace

TEST_F(PlatformTest, DeviceIsLinuxDesktopAfterInit)
{
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(platform.getDevice(), (Device{ DeviceType::Desktop, OperatingSystem::Linux }));
    EXPECT_TRUE(platform.isDesktop());
    EXPECT_FALSE(platform.isMobile());
    EXPECT_FALSE(platform.isBrowser());
    EXPECT_FALSE(platform.isConsole());
    EXPECT_EQ(platform.getDeviceShortName(), "desktop");
    EXPECT_EQ(platform.getOsShortName(), "linux");

    platform.setDevice({ DeviceType::Mobile, OperatingSystem::Android });
    EXPECT_TRUE(platform.isMobile());
    // Passing None asks for the current device's name, here the one just set, and not for a name
    // of None itself.
    EXPECT_EQ(platform.getDeviceShortName(DeviceType::None), "mobile");
    EXPECT_EQ(platform.getOsShortName(OperatingSystem::None), "android");
}

TEST_F(PlatformTest, ShortNamesAndReverseLookups)
{
    const std::vector<std::pair<DeviceType, std::string>> devices = {
        { DeviceType::Desktop, "desktop" }, { DeviceType::Mobile, "mobile" }, { DeviceType::Browser, "" }, { DeviceType::Console, "console" }
    };
    for (const auto& [type, name] : devices) {
        EXPECT_EQ(platform.getDeviceShortName(type), name);
        // Browser has an empty short name, so it cannot be looked up in reverse; the empty string
        // maps to None below.
        if (!name.empty()) {
            EXPECT_EQ(platform.getDeviceTypeByName(name), type);
        }
    }
    const std::vector<std::pair<OperatingSystem, std::string>> systems = {
        { OperatingSystem::Windows, "windows" }, { OperatingSystem::Linux, "linux" }, { OperatingSystem::MacOS, "macos" },
        { OperatingSystem::Android, "android" }, { OperatingSystem::IOS, "ios" }
    };
    for (const auto& [os, name] : systems) {
        EXPECT_EQ(platform.getOsShortName(os), name);
        EXPECT_EQ(platform.getOsByName(name), os);
    }
    EXPECT_EQ(platform.getOsShortName(static_cast<OperatingSystem>(9)), "");
    // Lookups are exact: a different case or a trailing space is enough to miss.
    for (const std::string unknown : { "Mobile", "", "browser", "desktop " })
        EXPECT_EQ(platform.getDeviceTypeByName(unknown), DeviceType::None) << unknown;
    for (const std::string unknown : { "Linux", "", "mac" })
        EXPECT_EQ(platform.getOsByName(unknown), OperatingSystem::None) << unknown;
}

TEST_F(PlatformTest, SpawnProcessPassesArgumentsUnchanged)
{
    const fs::path out = m_dir / "args.txt";
    // The result is written under a temporary name and then renamed, so once the final name exists
    // its content is complete. The "sh" after the script fills $0, which makes "a b" $1, the
    // quoted text $2 and the output path $3.
    const std::string script = "printf '%s|%s' \"$1\" \"$2\" > \"$3.tmp\" && mv \"$3.tmp\" \"$3\"";
    ASSERT_TRUE(platform.spawnProcess("/bin/sh", { "-c", script, "sh", "a b", "c'd; $(x)", out.string() }));
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(readFile(out), "a b|c'd; $(x)");

    EXPECT_TRUE(platform.spawnProcess("/bin/true", {}));
}

TEST_F(PlatformTest, SpawnProcessReportsProgramsThatCannotRun)
{
    const fs::path plain = m_dir / "not-executable";
    writeFile(plain, "#!/bin/sh\nexit 0\n");
    const fs::path noInterpreter = m_dir / "no-interpreter";
    writeFile(noInterpreter, "exit 0\n", fs::perms::owner_all);

    // Four ways for execution to fail: no such file, no execute bit, no "#!" line, and a
    // directory. A shell would run the third one itself as a script; spawnProcess must report it
    // as a failure instead.
    for (const fs::path& program : { m_dir / "missing", plain, noInterpreter, m_dir }) {
        EXPECT_FALSE(platform.spawnProcess(program.string(), {})) << program;
    }
    EXPECT_FALSE(platform.spawnProcess("true", {})) << "the path is not searched";
}

TEST_F(PlatformTest, ProcessQueries)
{
    EXPECT_EQ(platform.getProcessId(), static_cast<int>(getpid()));
    EXPECT_FALSE(platform.isProcessRunning("init"));
    EXPECT_FALSE(platform.killProcess("init"));
}

TEST_F(PlatformTest, Directories)
{
    // The literal is expected whatever TMPDIR says, while the fixture's directory follows that
    // variable. Both paths end in a slash, so a file name can be appended directly.
    EXPECT_EQ(platform.getTempPath(), "/tmp/");
    EXPECT_EQ(platform.getCurrentDir(), fs::current_path().string() + "/");
}

TEST_F(PlatformTest, CopyRemoveAndInspectFiles)
{
    // Names that a shell would split or expand.
    const fs::path source = m_dir / "it's a file $(touch pwned).txt";
    const fs::path target = m_dir / "copy; rm -rf x";
    writeFile(source, "payload");

    EXPECT_FALSE(platform.fileExists(target.string()));
    ASSERT_TRUE(platform.copyFile(source.string(), target.string()));
    EXPECT_EQ(readFile(target), "payload");
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));

    // One character shorter than "payload", so a copy that did not truncate the target would leave
    // "secondd".
    writeFile(source, "second");
    ASSERT_TRUE(platform.copyFile(source.string(), target.string())) << "an existing target is replaced";
    EXPECT_EQ(readFile(target), "second");
    EXPECT_FALSE(platform.copyFile((m_dir / "missing").string(), target.string()));
    EXPECT_FALSE(platform.copyFile(source.string(), (m_dir / "no-dir" / "x").string()));
    // A folder as target receives the file under its own name, as cp does.
    fs::create_directory(m_dir / "folder");
    ASSERT_TRUE(platform.copyFile(source.string(), (m_dir / "folder").string()));
    EXPECT_EQ(readFile(m_dir / "folder" / source.filename()), "second");

    // The file clock's epoch need not be the Unix one, hence the conversion. Whole seconds let the
    // result be compared exactly.
    const auto stamp = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1600000000)));
    fs::last_write_time(target, stamp);
    EXPECT_EQ(platform.getFileModificationTime(target.string()), 1600000000);

    EXPECT_TRUE(platform.fileExists(target.string()));
    EXPECT_TRUE(platform.removeFile(target.string()));
    EXPECT_FALSE(platform.fileExists(target.string()));
    EXPECT_FALSE(platform.removeFile(target.string()));
    // Zero stands for a file that does not exist.
    EXPECT_EQ(platform.getFileModificationTime(target.string()), 0);
}

// A text that begins with "http://" or "https://" (any case) is opened as it is; "http://" goes in
// front of anything else, an "http://" further on or another scheme included. Nothing is logged.
TEST_F(PlatformTest, OpenUrlOpensHttpUrlsAndPrefixesEverythingElse)
{
    const fs::path log = installRecordingOpener();
    // Pairs of input and the text the opener must receive. "http:/x" lacks the second slash and so
    // counts as anything else, the prefix keeps "-x" from looking like an option, and an empty
    // text is still opened.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "https://site", "https://site" },
        { "HTTP://Site/a?b=c&d", "HTTP://Site/a?b=c&d" },
        { "hTtPs://x", "hTtPs://x" },
        { "site/x", "http://site/x" },
        { "localhost:8080/x", "http://localhost:8080/x" },
        { "x; touch pwned", "http://x; touch pwned" },
        { "see http://a", "http://see http://a" },
        { "javascript:x//http://", "http://javascript:x//http://" },
        { "file:///etc/passwd?https://a", "http://file:///etc/passwd?https://a" },
        { "mailto:a@b.c", "http://mailto:a@b.c" },
        { "ftp://x", "http://ftp://x" },
        { "http:/x", "http://http:/x" },
        { "-x", "http://-x" },
        { "", "http://" },
    };
    const std::vector<std::string> before = loggedMessages();
    // With true the helper has finished by the time the call returns, so the log can be read
    // straight afterwards, in call order.
    for (const auto& [url, opened] : cases)
        EXPECT_TRUE(platform.openUrl(url, true)) << url;
    EXPECT_EQ(loggedMessages(), before) << "nothing is logged";

    std::vector<std::string> expected;
    for (const auto& [url, opened] : cases)
        expected.push_back("1|" + opened);
    EXPECT_EQ(lines(readFile(log)), expected);
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
}

TEST_F(PlatformTest, OpenDirPassesLocalPathsOnly)
{
    const fs::path log = installRecordingOpener();
    EXPECT_TRUE(platform.openDir("/tmp/some dir", true));
    // The "./" in front keeps a folder name that starts with a dash from being taken as an option
    // by the helper.
    EXPECT_TRUE(platform.openDir("-rf", true));
    EXPECT_TRUE(platform.openDir("file:///tmp", true));
    EXPECT_FALSE(platform.openDir("https://example.invalid", true));
    EXPECT_FALSE(platform.openDir("", true));
    // Exactly three entries: the refused web address and the empty path never reached the helper.
    EXPECT_EQ(lines(readFile(log)), (std::vector<std::string>{ "1|/tmp/some dir", "1|./-rf", "1|file:///tmp" }));
}

TEST_F(PlatformTest, OpenUrlLaterRunsTheHelperFromTheDispatcher)
{
    g_dispatcher.init();
    const fs::path log = installRecordingOpener();
    // Brings the clock to the present before scheduling, so the delay counts from now. It is not
    // moved again before the first poll, so neither task can be due there.
    g_clock.update();
    EXPECT_TRUE(platform.openUrl("site", false));
    EXPECT_TRUE(platform.openDir("/tmp", false));
    g_dispatcher.poll();
    EXPECT_FALSE(fs::exists(log)) << "runs only after its delay";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines(readFile(log)).size() < 2 && std::chrono::steady_clock::now() < deadline) {
        g_clock.update();
        g_dispatcher.poll();
        std::this_thread::yield();
    }
    auto opened = lines(readFile(log));
    // The two helpers may write in either order; sorting puts "/tmp" before "http" because '/'
    // precedes 'h'.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{ "1|/tmp", "1|http://site" }));
}

TEST_F(PlatformTest, OpenUrlLaterWaitsFiftyMillisecondsOfTheClock)
{
    g_dispatcher.init();
    const std::string opener = (m_dir / "missing-opener").string();
    platform.setDesktopOpener(opener);
    // The helper cannot start: the attempt shows in the log when the dispatcher runs it.
    const auto attempted = [&] {
        for (const auto& record : g_logger.getHistory()) {
            // The opener's path contains this test's unique directory, so records left by other
            // tests cannot match.
            if (record.message.find("Unable to start '" + opener + "' to open 'http://later'") != std::string::npos)
                return true;
        }
        return false;
    };
    g_clock.update();
    const int64_t start = g_clock.millis();
    // True here means only that the open was scheduled; the missing helper is not noticed until
    // the task runs.
    EXPECT_TRUE(platform.openUrl("later", false));
    // The clock is set by hand to test the exact boundary: nothing at 49 ms, the attempt at 50 ms,
    // without sleeping.
    g_clock.setMillis(start + 49);
    g_dispatcher.poll();
    EXPECT_FALSE(attempted());
    g_clock.setMillis(start + 50);
    g_dispatcher.poll();
    EXPECT_TRUE(attempted());
    // Returns the shared clock to real time for the tests that follow.
    g_clock.update();
}

// Run now, the result is the report: nothing is logged, whether the helper fails or cannot start.
TEST_F(PlatformTest, OpenUrlReportsTheHelpersFailureWhenRunNowByItsResultAlone)
{
    const std::vector<std::string> before = loggedMessages();
    // This program starts but exits with a failure status, so the result must reflect the exit
    // status and not just a successful start.
    platform.setDesktopOpener("/bin/false");
    EXPECT_FALSE(platform.openUrl("https://site", true));
    platform.setDesktopOpener((m_dir / "missing-opener").string());
    EXPECT_FALSE(platform.openUrl("https://site", true));
    EXPECT_FALSE(platform.openDir("/tmp", true));
    EXPECT_EQ(loggedMessages(), before);
}

TEST(PlatformSystemInfo, ParsesTheSystemFiles)
{
    // The first "model name" line wins, and the tab and space around the colon are not part of the
    // name.
    std::istringstream cpuinfo("processor\t: 0\nvendor_id\t: Vendor\nmodel name\t: Example CPU @ 3.00GHz\nflags\t\t: a b\n"
                               "model name\t: Second\n");
    EXPECT_EQ(Platform::parseCPUName(cpuinfo), "Example CPU @ 3.00GHz");
    std::istringstream noModel("processor : 0\nmodel name : a : b\n");
    EXPECT_EQ(Platform::parseCPUName(noModel), "");

    // The total need not be on the first line, and a kB counts as 1000 bytes: 32818048 kB gives
    // 32818048000. A missing entry gives 0, while a value that is not a number throws.
    std::istringstream meminfo("MemFree:  100 kB\nMemTotal:       32818048 kB\n");
    EXPECT_DOUBLE_EQ(Platform::parseTotalMemory(meminfo), 32818048000.0);
    std::istringstream noTotal("MemFree:  100 kB\n");
    EXPECT_EQ(Platform::parseTotalMemory(noTotal), 0);
    std::istringstream badTotal("MemTotal: lots kB\n");
    EXPECT_THROW(Platform::parseTotalMemory(badTotal), stdext::cast_exception);

    // The doubled backslashes put a literal \n and \l in the text, the placeholders of /etc/issue.
    // The name is the first line without them and without the space before them.
    std::istringstream issue("Debian GNU/Linux 12 \\n \\l\n\nmore\n");
    EXPECT_EQ(Platform::parseOSName(issue), "Debian GNU/Linux 12");
    std::istringstream empty("");
    EXPECT_EQ(Platform::parseOSName(empty), "");
}

TEST(PlatformSystemInfo, ReadsThisMachine)
{
    EXPECT_GT(Platform().getTotalSystemMemory(), 0);
    EXPECT_EQ(Platform().getMemoryUsage(), 0);
}

namespace {

// A global because the stream callback is a plain function pointer and cannot capture a local.
std::string g_capturedTraceback;

void captureTraceback(std::ios_base::event event, std::ios_base&, int)
{
    // Streams also call back for other events, such as their destruction, so only the imbue event
    // is recorded.
    if (event == std::ios_base::imbue_event)
        g_capturedTraceback = Platform().traceback("", 0, 3);
}

} // namespace

TEST(PlatformTraceback, HeadingContextAndFrames)
{
    const std::string withContext = Platform().traceback("where it failed", 1, 4);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    ASSERT_EQ(withContext.rfind("\nC++ stack traceback:\n\t[C++]: where it failed\n\t", 0), 0u) << withContext;

    // Without a context text the "[C++]" line is left out and the frames follow the heading
    // directly.
    const std::string plain = Platform().traceback("", 0, 2);
    ASSERT_EQ(plain.rfind("\nC++ stack traceback:\n\t", 0), 0u);
    EXPECT_EQ(plain.find("[C++]"), std::string::npos);
    // Two frames at most, one line each.
    const auto frames = lines(plain.substr(std::string("\nC++ stack traceback:\n").size()));
    EXPECT_GE(frames.size(), 1u);
    EXPECT_LE(frames.size(), 2u);

    // Deep enough for every frame of this thread: the lines end before the C library's start routine.
    const std::string whole = Platform().traceback("", 0, 500);
    EXPECT_EQ(whole.find("__libc_start_main"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("(_start+"), std::string::npos) << whole;
}

TEST(PlatformTraceback, DemanglesExportedFrames)
{
    // The standard library calls back from exported C++ functions.
    std::stringstream stream;
    stream.register_callback(captureTraceback, 0);
    // Runs the callback synchronously, with the library's own dispatching function on the stack
    // above the test.
    stream.imbue(std::locale::classic());
    EXPECT_NE(g_capturedTraceback.find("std::ios_base::_M_call_callbacks(std::ios_base::event)"), std::string::npos)
        << g_capturedTraceback;
    // Frames give the symbol after an opening parenthesis and mangled C++ names begin with _Z, so
    // a match would mean a name was left undecoded.
    EXPECT_EQ(g_capturedTraceback.find("(_Z"), std::string::npos) << g_capturedTraceback;
}
