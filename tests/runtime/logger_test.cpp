#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/repeatederror.h"
#include "runtime/stdext_thread.h"
#include "runtime/threadpool.h"
#include "support/testfiles.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> messages(const Logger& logger)
{
    std::vector<std::string> result;
    for (const auto& record : logger.getHistory())
        result.push_back(record.message);
    return result;
}

std::string readLogFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Writes "static destructors ran" on standard error when the process ends through a normal exit.
void writeWhenStaticDestructorsRun()
{
    static struct DestructorMarker
    {
        ~DestructorMarker() { std::cerr << "static destructors ran" << std::endl; }
    } marker;
}

fs::path tempPath(const std::string& name)
{
    return fs::temp_directory_path() / ("vantorel_logger_test_" + std::to_string(::getpid()) + "_" + name);
}

// A file for a death test. Its child process runs the test again from the start: the name comes from
// the parent's process, handed on by the environment the child inherits, so that the child writes
// where the parent reads and two runs at once use files of their own.
fs::path deathTestPath(const std::string& name)
{
    constexpr const char* variable = "VANTOREL_LOGGER_TEST_PARENT";
    if (!std::getenv(variable))
        setenv(variable, std::to_string(::getpid()).c_str(), 1);
    return fs::temp_directory_path() / ("vantorel_logger_test_" + std::string(std::getenv(variable)) + "_" + name);
}

// Lines are written to the console too; keep the test output readable, but show it (with
// the failure reports printed meanwhile) when the test failed.
class QuietConsole
{
public:
    QuietConsole() { testing::internal::CaptureStdout(); }
    ~QuietConsole()
    {
        const std::string captured = testing::internal::GetCapturedStdout();
        if (testing::Test::HasFailure())
            std::cout << captured;
    }
};

class LoggerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_dispatcher.init();
        g_dispatcher.poll(); // nothing left over from earlier tests
    }
    void TearDown() override
    {
        g_eventThreadId = -1;
        g_dispatcher.poll();
    }
};

TEST_F(LoggerTest, LevelsBelowInfoAndBelowThresholdAreDropped)
{
    QuietConsole quiet;
    Logger logger;
    EXPECT_EQ(logger.getLevel(), Fw::LogDebug);
    logger.setLevel(Fw::LogFine);
    logger.fine("fine");
    logger.fine("fine {}", 1);
    logger.debug("debug");
    logger.debug("debug {}", 2);
    logger.log(Fw::LogDebug, "debug direct");
    logger.info("info");
    logger.setLevel(Fw::LogWarning);
    logger.info("info {}", "dropped");
    logger.warning("warning {}", std::string("kept"));
    logger.error("error {} {}", std::string_view("a"), "b");
    EXPECT_EQ(messages(logger), (std::vector<std::string>{ "info", "warning kept", "error a b" }));
}

TEST_F(LoggerTest, HistoryKeepsTheLastThousandLines)
{
    QuietConsole quiet;
    Logger logger;
    for (int i = 1; i <= 1001; ++i)
        logger.info("line {}", i);
    const auto history = logger.getHistory();
    ASSERT_EQ(history.size(), Logger::MAX_HISTORY);
    EXPECT_EQ(history.front().message, "line 2");
    EXPECT_EQ(history.back().message, "line 1001");
    EXPECT_EQ(history.back().level, Fw::LogInfo);

    std::vector<std::string> replayed;
    logger.setOnLog([&replayed](Fw::LogLevel, std::string_view message, int64_t) { replayed.emplace_back(message); });
    logger.fireOldMessages();
    ASSERT_EQ(replayed.size(), 1000u);
    EXPECT_EQ(replayed.front(), "line 2");
    EXPECT_EQ(replayed.back(), "line 1001");
    g_dispatcher.poll(); // the live callbacks of the lines above were never posted
    EXPECT_EQ(replayed.size(), 1000u);
}

TEST_F(LoggerTest, LateCallbackSeesOldLinesOnlyWhenReplayed)
{
    QuietConsole quiet;
    Logger logger;
    for (int i = 0; i < 5; ++i)
        logger.warning("old {}", i);

    struct Seen
    {
        Fw::LogLevel level;
        std::string message;
        int64_t when;
    };
    std::vector<Seen> seen;
    logger.setOnLog([&seen](Fw::LogLevel level, std::string_view message, int64_t when) {
        seen.push_back({ level, std::string(message), when });
    });
    g_dispatcher.poll();
    EXPECT_TRUE(seen.empty());

    logger.fireOldMessages();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].message, "old 0");
    EXPECT_EQ(seen[0].level, Fw::LogWarning);
    EXPECT_GT(seen[0].when, 1600000000);

    // New lines reach the callback through the logic thread's dispatcher.
    seen.clear();
    logger.error("new");
    EXPECT_TRUE(seen.empty());
    g_dispatcher.poll();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "new");
    EXPECT_EQ(seen[0].level, Fw::LogError);

    // A callback removed before its event runs is not called.
    logger.info("pending");
    logger.setOnLog(nullptr);
    g_dispatcher.poll();
    EXPECT_EQ(seen.size(), 1u);
    logger.fireOldMessages(); // no callback: nothing
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoggerTest, ConsoleLineFormat)
{
    Logger logger;
    testing::internal::CaptureStdout();
    logger.warning("console check {}", 42);
    const std::string out = testing::internal::GetCapturedStdout();
    // Captured output is no terminal, and the level is coloured all the same.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\x1b\[33m\x1b\[1mwarning\x1b\[m\] console check 42\n)");
    EXPECT_TRUE(std::regex_search(out, line)) << out;
    EXPECT_EQ(messages(logger), std::vector<std::string>{ "console check 42" });
}

TEST_F(LoggerTest, LinesFromForeignThreadsArePostedToTheLogicThread)
{
    QuietConsole quiet;
    Logger logger;
    g_eventThreadId = stdext::getThreadId();
    std::thread([&logger] {
        logger.warning("from worker {}", 1);
        logger.logFunc(Fw::LogError, "traced from worker", "void f()");
    }).join();
    EXPECT_TRUE(logger.getHistory().empty());
    logger.info("owner line"); // the owner writes at once
    EXPECT_EQ(messages(logger), std::vector<std::string>{ "owner line" });

    g_dispatcher.poll();
    const auto lines = messages(logger);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "from worker 1");
    EXPECT_EQ(lines[2], "traced from worker");

    // With no thread recorded every thread writes directly.
    g_eventThreadId = -1;
    std::thread([&logger] { logger.warning("direct"); }).join();
    EXPECT_EQ(messages(logger).back(), "direct");
}

TEST_F(LoggerTest, ConcurrentDirectLinesAreAllKept)
{
    QuietConsole quiet;
    Logger logger;
    std::atomic<int> calls{ 0 };
    logger.setOnLog([&calls](Fw::LogLevel, std::string_view, int64_t) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 100; ++i)
                logger.info("t{} i{}", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(logger.getHistory().size(), 400u);
    g_dispatcher.poll();
    EXPECT_EQ(calls.load(), 400);
}

TEST_F(LoggerTest, FunctionNameFromSignature)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "void Logger::traceError(fmt::format_string<Args...>, Args &&...) [Args = <const std::string &>]",
          "Logger::traceError" },
        { "int main()", "main" },
        { "plain", "plain" },
        { "static void Foo::bar(int)", "Foo::bar" },
        { "(lambda)", "" },
        { "", "" },
    };
    for (const auto& [signature, name] : cases)
        EXPECT_EQ(Logger::functionName(signature), name) << signature;
}

TEST_F(LoggerTest, LogFuncAppendsTracebacks)
{
    QuietConsole quiet;
    Logger logger;
    std::vector<std::tuple<std::string, int, int>> nativeCalls;
    int scriptCalls = 0;
    logger.setScriptTracebackProvider([&scriptCalls] {
        ++scriptCalls;
        return std::string("\nscript traceback");
    });
    logger.setNativeTracebackProvider([&nativeCalls](std::string_view where, int level, int maxDepth) {
        nativeCalls.emplace_back(std::string(where), level, maxDepth);
        return std::string("\nnative traceback");
    });

    logger.logFunc(Fw::LogWarning, "message", "void Module::load(bool)");
    EXPECT_EQ(messages(logger).back(), "message\nscript traceback\nnative traceback");
    ASSERT_EQ(nativeCalls.size(), 1u);
    EXPECT_EQ(nativeCalls[0], std::make_tuple(std::string("Module::load"), 1, 8));

    logger.logFunc(Fw::LogWarning, "no name", "(x)");
    EXPECT_EQ(messages(logger).back(), "no name");

    logger.logFunc(Fw::LogDebug, "dropped", "void f()");
    EXPECT_EQ(nativeCalls.size(), 1u);
    EXPECT_EQ(scriptCalls, 1);

    logger.traceError("traced {}", 7);
    EXPECT_EQ(messages(logger).back(), "traced 7\nscript traceback\nnative traceback");
    EXPECT_EQ(std::get<0>(nativeCalls.back()), "Logger::traceError");
}

TEST_F(LoggerTest, LogFileSwitchTruncatesAndStopsTheOldFile)
{
    QuietConsole quiet;
    Logger logger;
    const fs::path earlier = tempPath("earlier.log");
    const fs::path first = tempPath("first.log");
    const fs::path second = tempPath("second.log");
    std::ofstream(second) << "stale content\n";
    // The process's first log file takes the lines logged before it (a test of its own): here
    // that is an earlier file, whatever other tests logged.
    logger.setLogFile(earlier.string());

    logger.setLogFile(first.string());
    logger.warning("to first");
    logger.setLogFile(second.string());
    logger.warning("to second");

    const std::string firstText = readLogFile(first);
    const std::string secondText = readLogFile(second);
    const std::regex firstLine(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[warning\] to first\n$)");
    EXPECT_TRUE(std::regex_match(firstText, firstLine)) << firstText;
    EXPECT_EQ(secondText.find("stale"), std::string::npos) << secondText;
    EXPECT_NE(secondText.find("[warning] to second"), std::string::npos) << secondText;
    EXPECT_EQ(secondText.find("to first"), std::string::npos) << secondText;

    fs::remove(earlier);
    fs::remove(first);
    fs::remove(second);
}

TEST(LoggerDeathTest, FirstLogFileBeginsWithTheLinesWrittenBeforeIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path first = deathTestPath("early_first.log");
    const fs::path second = deathTestPath("early_second.log");
    fs::remove(first);
    fs::remove(second);
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            Logger logger;
            logger.info("started before any file");
            logger.warning("a warning before any file");
            logger.setLogFile(first.string());
            logger.info("after the first file");
            logger.setLogFile(second.string());
            logger.info("after the second file");
            logger.error("flushed");
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    const std::string firstText = readLogFile(first);
    const std::regex firstLines(R"(^\[[-\d :.]+\] \[info\] started before any file\n)"
                                R"(\[[-\d :.]+\] \[warning\] a warning before any file\n)"
                                R"(\[[-\d :.]+\] \[info\] after the first file\n$)");
    EXPECT_TRUE(std::regex_match(firstText, firstLines)) << firstText;
    const std::string secondText = readLogFile(second);
    EXPECT_EQ(secondText.find("before any file"), std::string::npos) << secondText;
    EXPECT_NE(secondText.find("after the second file"), std::string::npos) << secondText;
    fs::remove(first);
    fs::remove(second);
}

TEST_F(LoggerTest, UnwritableLogFileIsReported)
{
    QuietConsole quiet;
    Logger logger;
    // A regular file where a directory should be: neither the sink nor the fallback can open it.
    const fs::path blocker = tempPath("not-a-dir");
    std::ofstream(blocker) << "x";
    const std::string bad = (blocker / "x.log").string();
    logger.setLogFile(bad);
    fs::remove(blocker);
    const auto lines = messages(logger);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Unable to save log to '" + bad + "' using spdlog: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Unable to save log to '" + bad + "'");

    logger.setLogFile("bad \xC3"); // malformed UTF-8 from a script
    EXPECT_EQ(messages(logger).back(), "Unable to save log to 'bad \xC3'");
}

TEST(LoggerDeathTest, WithoutConsoleLoggerLinesGoToStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The name is taken, so the console logger cannot be made.
            spdlog::register_logger(std::make_shared<spdlog::logger>("vantorel"));
            Logger logger;
            logger.info("plain line");
            logger.warning("careful {}", 1);
            logger.error("broken");
            if (messages(logger) != std::vector<std::string>{ "plain line", "WARNING: careful 1", "ERROR: broken" })
                std::_Exit(1);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "\nplain line\nWARNING: careful 1\nERROR: broken\n");
}

// A fatal line ends the process as a normal exit does (static destructors run) with -1, though a pool
// task never ends; the counts of repeated lines are written before it.
TEST(LoggerDeathTest, FatalEndsTheProcessNormallyAfterTheCountsOfRepeatedLines)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = deathTestPath("fatal.log");
    fs::remove(file);
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            writeWhenStaticDestructorsRun();
            std::atomic<bool> started{ false };
            g_asyncDispatcher.detach_task([&started] {
                started = true;
                for (;;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            });
            while (!started)
                std::this_thread::yield();
            g_logger.setLogFile(file.string());
            g_logger.setFatalErrorHandler([](std::string_view message) { std::cerr << "shown to user: " << message << std::endl; });
            RepeatedErrors repeats;
            const RepeatedErrors::Scope collect(repeats);
            for (int i = 0; i < 3; ++i)
                g_logger.warning("careful");
            g_logger.fatal("boom {}", 1);
            std::_Exit(4);
        },
        testing::ExitedWithCode(255), "shown to user: boom 1.*static destructors ran");
    const std::string text = readLogFile(file);
    const std::regex order(R"(\] careful\n[\s\S]*\] The line "careful" repeated 2 more times in the last \d+ s\n[\s\S]*\[critical\] boom 1\n$)");
    EXPECT_TRUE(std::regex_search(text, order)) << text;
    EXPECT_EQ(testsupport::countOf(text, "] careful"), 1u) << text;
    fs::remove(file);
}

// A fatal line logged while the process ends on another (the fatal handler's own) is written, and the
// process ends at once, without showing it again.
TEST(LoggerDeathTest, FatalLineWhileTheProcessEndsIsWrittenAndEndsItAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = deathTestPath("fatal_again.log");
    fs::remove(file);
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            g_logger.setLogFile(file.string());
            g_logger.setFatalErrorHandler([](std::string_view message) {
                std::cerr << "shown to user: " << message << std::endl;
                g_logger.fatal("again");
            });
            g_logger.fatal("first");
            std::_Exit(4);
        },
        testing::ExitedWithCode(255), "shown to user: first\nThe process ends at once: its exit met a fatal error\n$");
    const std::string text = readLogFile(file);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[critical\] first\n[\s\S]*\[critical\] again\n$)"))) << text;
    fs::remove(file);
}

// A thread other than the main one hands the end to the main thread, which runs the window: the static
// destructors run there, at its next turn. The counts of the lines that thread repeated come first.
TEST(LoggerDeathTest, FatalOnAnotherThreadEndsTheProcessOnTheMainThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = deathTestPath("fatal_other_thread.log");
    fs::remove(file);
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            static struct DestructorMarker
            {
                ~DestructorMarker()
                {
                    std::cerr << "static destructors ran on the " << (stdext::getThreadId() == g_mainThreadId ? "main" : "other")
                              << " thread" << std::endl;
                }
            } marker;
            g_logger.setLogFile(file.string());
            static RepeatedErrors repeats;
            RepeatedErrors::shareWithOtherThreads(&repeats);
            g_mainDispatcher.init();
            std::thread([] {
                for (int i = 0; i < 3; ++i)
                    g_logger.warning("careful elsewhere");
                g_logger.fatal("from another thread");
            }).detach();
            for (;;) {
                g_mainDispatcher.poll();
                std::this_thread::yield();
            }
        },
        testing::ExitedWithCode(255), "static destructors ran on the main thread");
    const std::string text = readLogFile(file);
    const std::regex order(
        R"(\] careful elsewhere\n[\s\S]*\] The line "careful elsewhere" repeated 2 more times in the last \d+ s\n[\s\S]*\[critical\] from another thread\n$)");
    EXPECT_TRUE(std::regex_search(text, order)) << text;
    EXPECT_EQ(testsupport::countOf(text, "] careful elsewhere"), 1u) << text;
    fs::remove(file);
}

// A fatal line while another thread ends the process is written, is not shown to the user again, and leaves the end
// to that thread: the main thread takes up the exit handed to it (it would never get to the event posted for it), the
// logic thread stops where the exit on the main thread waits for it. The static destructors run.
TEST(LoggerDeathTest, FatalWhileAnotherThreadEndsTheProcessIsWrittenAndLeavesTheEndToIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        std::string name;
        bool secondOnMainThread; // else on the logic thread, once the main thread ends the process
        std::string second;
    } cases[] = {
        { "main_thread", true, "the main loop broke" },
        { "logic_thread", false, "a script failed" },
    };
    for (const auto& [name, secondOnMainThread, second] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = fs::temp_directory_path() / ("vantorel_logger_test_fatal_second_" + name + ".log");
        fs::remove(file);
        EXPECT_EXIT(
            {
                testing::internal::CaptureStdout();
                writeWhenStaticDestructorsRun();
                g_logger.setLogFile(file.string());
                g_dispatcher.init();
                g_mainDispatcher.init();
                static std::atomic<bool> shown{ false };
                g_logger.setFatalErrorHandler([](std::string_view message) {
                    std::cerr << "shown: " << message << std::endl;
                    shown = true;
                    shown.notify_all();
                });
                if (secondOnMainThread) {
                    std::thread([] { g_logger.fatalNow("display lost"); }).detach();
                    shown.wait(false);
                    g_logger.fatal(second);
                    std::_Exit(4);
                }
                static std::atomic<bool> logicThreadRuns{ false };
                std::thread([second = second] {
                    g_eventThreadId = stdext::getThreadId();
                    logicThreadRuns = true;
                    logicThreadRuns.notify_all();
                    shown.wait(false);
                    g_logger.fatal(second);
                    std::_Exit(5);
                }).detach();
                logicThreadRuns.wait(false);
                g_logger.fatalNow("display lost");
            },
            testing::ExitedWithCode(255), "^shown: display lost\nstatic destructors ran\n$");
        const std::string text = readLogFile(file);
        EXPECT_TRUE(std::regex_search(text, std::regex("\\[critical\\] display lost\n[^\n]*\\[critical\\] " + second + "\n$"))) << text;
        fs::remove(file);
    }
}

// A fatal line written at once on the main thread while the logic loop runs on its own thread (a lost display):
// the loop stops where it is before the static destructors run.
TEST(LoggerDeathTest, FatalOnTheMainThreadStopsTheLogicLoopBeforeTheStaticDestructors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            static std::atomic<bool> destroyed{ false };
            static struct DestructorMarker
            {
                ~DestructorMarker()
                {
                    destroyed = true;
                    std::cerr << "static destructors ran" << std::endl;
                }
            } marker;
            g_dispatcher.init();
            std::atomic<bool> looping{ false };
            std::thread([&looping] {
                g_eventThreadId = stdext::getThreadId();
                looping = true;
                for (;;) {
                    g_dispatcher.poll();
                    if (destroyed)
                        std::cerr << "the logic loop ran on" << std::endl;
                }
            }).detach();
            while (!looping)
                std::this_thread::yield();
            g_logger.fatalNow("display lost");
        },
        testing::ExitedWithCode(255), "static destructors ran\n$");
}

// The same while the logic loop is busy and never polls again (it runs a script that does not return): the
// counts are written before the fatal line by the thread that ends the process, not left to the logic thread.
TEST(LoggerDeathTest, FatalOnTheMainThreadWritesTheCountsFirstWhileTheLogicLoopIsBusy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = deathTestPath("fatal_busy_loop.log");
    fs::remove(file);
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            g_logger.setLogFile(file.string());
            g_dispatcher.init();
            static std::atomic<bool> counted{ false };
            std::thread([] {
                g_eventThreadId = stdext::getThreadId();
                static RepeatedErrors repeats;
                const RepeatedErrors::Scope collect(repeats);
                for (int i = 0; i < 3; ++i)
                    g_logger.warning("careful in the loop");
                counted = true;
                counted.notify_all();
                for (;;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }).detach();
            counted.wait(false);
            g_logger.fatalNow("display lost");
        },
        testing::ExitedWithCode(255), "");
    const std::string text = readLogFile(file);
    const std::regex order(
        R"(\] careful in the loop\n[^\n]*\] The line "careful in the loop" repeated 2 more times in the last \d+ s\n[^\n]*\[critical\] display lost\n$)");
    EXPECT_TRUE(std::regex_search(text, order)) << text;
    fs::remove(file);
}

// The fatal line is the last line but for other fatal ones: what the logic loop logs once the main thread has written
// it, and the counts of those lines' repeats that its collector writes at exit, are not written.
TEST(LoggerDeathTest, NothingButFatalLinesIsWrittenAfterTheFatalLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path file = deathTestPath("fatal_last.log");
    fs::remove(file);
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            writeWhenStaticDestructorsRun();
            g_logger.setLogFile(file.string());
            g_dispatcher.init();
            static std::atomic<bool> shown{ false };
            g_logger.setFatalErrorHandler([](std::string_view) {
                shown = true;
                shown.notify_all();
            });
            static RepeatedErrors repeats; // writes its counts when destroyed at exit
            static std::atomic<bool> logicLoopRuns{ false };
            std::thread([] {
                g_eventThreadId = stdext::getThreadId();
                const RepeatedErrors::Scope collect(repeats);
                g_logger.warning("before the end");
                logicLoopRuns = true;
                logicLoopRuns.notify_all();
                shown.wait(false);
                for (int i = 0; i < 2; ++i)
                    g_logger.warning("after the end");
                g_logger.error("a kind of its own {}", 1);
                for (;;)
                    g_dispatcher.poll();
            }).detach();
            logicLoopRuns.wait(false);
            g_logger.fatalNow("display lost");
        },
        testing::ExitedWithCode(255), "static destructors ran\n$");
    const std::string text = readLogFile(file);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] before the end\n[^\n]*\[critical\] display lost\n$)"))) << text;
    fs::remove(file);
}

// Another thread keeps posting to the logic loop's queue while a fatal line on the main thread ends the process: its
// posts go on as the static destructors run, that queue's own included, and must find it left as it was. With the
// logic loop running, its lines are such posts (a lost display while it logs); with none, its work for the logic
// thread is (an init script that fails while a download completes).
TEST(LoggerDeathTest, PostsWhileAFatalExitRunsItsDestructorsMeetNoneOfThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool logicLoop : { true, false }) {
        SCOPED_TRACE(logicLoop ? "logic loop" : "no logic loop");
        EXPECT_EXIT(
            {
                testing::internal::CaptureStdout();
                writeWhenStaticDestructorsRun();
                g_dispatcher.init();
                static std::atomic<bool> logicLoopRuns{ false };
                if (logicLoop) {
                    std::thread([] {
                        g_eventThreadId = stdext::getThreadId();
                        logicLoopRuns = true;
                        logicLoopRuns.notify_all();
                        for (;;)
                            g_dispatcher.poll();
                    }).detach();
                    logicLoopRuns.wait(false);
                }
                static std::atomic<bool> posted{ false };
                std::thread([logicLoop] {
                    for (uint64_t line = 0;; ++line) {
                        if (logicLoop)
                            g_logger.warning("from elsewhere {}", line);
                        else
                            g_dispatcher.addEvent([] {});
                        posted = true;
                        posted.notify_all();
                    }
                }).detach();
                posted.wait(false);
                g_logger.fatalNow("display lost");
            },
            testing::ExitedWithCode(255), "static destructors ran\n$");
    }
}

TEST(LoggerDeathTest, FatalFromForeignThreadEndsWhenTheLogicThreadRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            g_dispatcher.init();
            g_eventThreadId = stdext::getThreadId();
            std::thread([] { g_logger.fatal("late {}", "fatal"); }).join();
            std::cerr << "still running" << std::endl;
            g_dispatcher.poll();
            std::_Exit(4);
        },
        testing::ExitedWithCode(255), "still running");
}

// Repeated lines collected on this thread, read from g_logger, which the collector writes its counts to.
class RepeatedErrorsTest : public LoggerTest
{
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        static int runs = 0;
        m_marker = "repeated errors test " + std::to_string(++runs);
        g_logger.info(m_marker);
    }
    void TearDown() override
    {
        g_logger.setNativeTracebackProvider(nullptr);
        LoggerTest::TearDown();
    }

    // What g_logger wrote since the test began, with the levels.
    std::vector<std::pair<Fw::LogLevel, std::string>> writtenAtLevels() const
    {
        std::vector<std::pair<Fw::LogLevel, std::string>> lines;
        for (const auto& record : g_logger.getHistory()) {
            if (record.message == m_marker)
                lines.clear();
            else
                lines.emplace_back(record.level, record.message);
        }
        return lines;
    }
    std::vector<std::string> written() const
    {
        std::vector<std::string> lines;
        for (auto& [level, message] : writtenAtLevels())
            lines.push_back(std::move(message));
        return lines;
    }

    // A shape of its own for each number: the words differ in letters, not only in digits.
    static std::string kind(size_t n) { return std::string{ char('a' + n % 26), char('a' + n / 26 % 26) }; }

private:
    QuietConsole m_quiet;
    std::string m_marker;
};

// Every line of one shape is one of three: written, a repeat of a written line with the same text, or
// held back past the lines written; the counts name which.
TEST_F(RepeatedErrorsTest, TracedLinesPayForTheNativeStackOnlyWhenWritten)
{
    constexpr size_t distinct = RepeatedErrors::DISTINCT_LINES;
    int stacks = 0;
    g_logger.setNativeTracebackProvider([&stacks](std::string_view, int, int) {
        ++stacks;
        return std::string("\nnative stack");
    });
    {
        // Ten rounds over the widgets: the first few are written, the two further ones held back.
        RepeatedErrors repeats;
        const RepeatedErrors::Scope collect(repeats);
        for (int round = 0; round < 10; ++round)
            for (size_t n = 0; n < distinct + 2; ++n)
                g_logger.traceError("failed to apply style to widget 'widget{}': bad value", n);
        EXPECT_EQ(stacks, int(distinct));
        ASSERT_EQ(written().size(), distinct);
        EXPECT_EQ(written()[1], "failed to apply style to widget 'widget1': bad value\nnative stack");
    }
    const auto lines = written();
    ASSERT_EQ(lines.size(), 2 * distinct + 1);
    for (size_t n = 0; n < distinct; ++n)
        EXPECT_TRUE(lines[distinct + n].starts_with(
            fmt::format("The line \"failed to apply style to widget 'widget{}': bad value\" repeated 9 more times", n)))
            << lines[distinct + n];
    EXPECT_TRUE(lines.back().starts_with("20 other lines like \"failed to apply style to widget 'widget0': bad value\" were held back"))
        << lines.back();
}

// Lines that differ only in what the shape leaves out (numbers, ids, hexadecimal bytes, far into a long text)
// are distinct: each is written, and a count names only the line that came again.
TEST_F(RepeatedErrorsTest, LinesOfOneShapeWithOtherTextsAreWrittenAndNeverCountedAsRepeats)
{
    const std::string longStart(250, 'x');
    const std::vector<std::pair<std::string, std::string>> pairs = {
        { "Unable to load texture '/missing/tex1.png'", "Unable to load texture '/missing/tex2.png'" },
        { "Unable to read sprite sheet 'sheet-1.lzma'", "Unable to read sprite sheet 'sheet-2.lzma'" },
        { "Unable to load image 'button1.png'", "Unable to load image 'button2.png'" },
        { "connection to 10.0.0.1:7171 failed", "connection to 10.0.0.2:7171 failed" },
        { "unknown key AB pressed", "unknown key CD pressed" },
        { longStart + " 1", longStart + " 2" },
        { "Failed to fetch sprite id 1 for thing grass", "Failed to fetch sprite id 15 for thing grass" },
        { "too many things, pos=112,112,7", "too many things, pos=113,112,7" },
    };
    for (const auto& [first, second] : pairs) {
        RepeatedErrors repeats;
        const RepeatedErrors::Scope collect(repeats);
        g_logger.info("case " + second);
        g_logger.warning(first);
        g_logger.warning(second);
        g_logger.warning(first);
        repeats.flush();
        auto lines = written();
        lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "case " + second) + 1);
        ASSERT_EQ(lines.size(), 3u) << first;
        EXPECT_EQ(lines[0], first);
        EXPECT_EQ(lines[1], second);
        const std::string shown = first.size() > 1000 ? first.substr(0, 1000) + "..." : first;
        EXPECT_TRUE(lines[2].starts_with("The line \"" + shown + "\" repeated 1 more times")) << lines[2];
    }
}

// A script error is logged below a heading line that every such error shares; a long line may differ far into
// its text. Lines that differ in a word anywhere are each written, however many come; lines that differ only in
// their numbers (a script's line) are summed up with a quote that names their error.
TEST_F(RepeatedErrorsTest, LinesThatDifferInAWordAnywhereAreEachWritten)
{
    const auto scriptError = [](std::string_view error, int line) {
        return fmt::format("Lua function callback failed: LUA ERROR:\n/init.lua:{0}: {1}\nstack traceback:\n\t/init.lua:{0}: in "
                           "function </init.lua:{0}>",
                           line, error);
    };
    const std::vector<std::string> words = { "alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf" };
    const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> cases = {
        { "under one heading", [&](const std::string& word) { return scriptError(word + " went wrong", 4); } },
        { "after 300 characters", [](const std::string& word) { return fmt::format("{} failed: {}", std::string(300, '.'), word); } },
        { "after 3000 characters", [](const std::string& word) { return fmt::format("failed: {}{}", std::string(3000, '.'), word); } },
    };
    for (const auto& [where, line] : cases) {
        SCOPED_TRACE(where);
        std::vector<std::string> expected;
        {
            RepeatedErrors repeats;
            const RepeatedErrors::Scope collect(repeats);
            g_logger.info(where);
            for (const std::string& word : words) {
                expected.push_back(line(word));
                g_logger.error(expected.back());
            }
        }
        auto lines = written();
        lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), where) + 1);
        EXPECT_EQ(lines, expected);
    }

    RepeatedErrors repeats;
    const RepeatedErrors::Scope collect(repeats);
    const size_t before = written().size();
    for (int line = 1; line <= 5; ++line)
        g_logger.error(scriptError("alpha went wrong", line));
    repeats.flush();
    const auto lines = written();
    ASSERT_EQ(lines.size(), before + RepeatedErrors::DISTINCT_LINES + 1);
    EXPECT_TRUE(lines.back().starts_with(
        "2 other lines like \"Lua function callback failed: LUA ERROR:\\n/init.lua:1: alpha went wrong\\nstack traceback:"))
        << lines.back();
}

// The level is part of a line: the same text as a warning and as an error is written at each level, and its
// repeats are counted at theirs; an error is not held back with the warnings of its shape.
TEST_F(RepeatedErrorsTest, TheSameTextAtAnotherLevelIsAnotherLine)
{
    {
        RepeatedErrors repeats;
        const RepeatedErrors::Scope collect(repeats);
        g_logger.warning("disk almost full");
        g_logger.error("disk almost full");
        g_logger.error("disk almost full");
        for (int x = 100; x < 100 + int(RepeatedErrors::DISTINCT_LINES); ++x)
            g_logger.warning("too many things, pos={},112,7", x);
        g_logger.error("too many things, pos=200,112,7");
    }
    const auto lines = writtenAtLevels();
    ASSERT_EQ(lines.size(), RepeatedErrors::DISTINCT_LINES + 4);
    EXPECT_EQ(lines[0], std::pair(Fw::LogWarning, std::string("disk almost full")));
    EXPECT_EQ(lines[1], std::pair(Fw::LogError, std::string("disk almost full")));
    EXPECT_EQ(lines[lines.size() - 2], std::pair(Fw::LogError, std::string("too many things, pos=200,112,7")));
    EXPECT_EQ(lines.back().first, Fw::LogError);
    EXPECT_TRUE(lines.back().second.starts_with("The line \"disk almost full\" repeated 1 more times")) << lines.back().second;
}

// Both counts, the repeats and the lines held back, are written at the level of the lines they count.
TEST_F(RepeatedErrorsTest, CountsAreWrittenAtTheLevelOfTheirLines)
{
    for (const Fw::LogLevel level : { Fw::LogWarning, Fw::LogError }) {
        const std::string start = fmt::format("lines at level {}", int(level));
        SCOPED_TRACE(start);
        {
            RepeatedErrors repeats;
            const RepeatedErrors::Scope collect(repeats);
            g_logger.info(start);
            for (int x = 100; x < 102 + int(RepeatedErrors::DISTINCT_LINES); ++x)
                g_logger.log(level, fmt::format("too many things, pos={},112,7", x));
            g_logger.log(level, "too many things, pos=100,112,7");
        }
        auto lines = writtenAtLevels();
        lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), std::pair(Fw::LogInfo, start)) + 1);
        ASSERT_EQ(lines.size(), RepeatedErrors::DISTINCT_LINES + 2);
        const auto& repeated = lines[lines.size() - 2];
        EXPECT_EQ(repeated.first, level);
        EXPECT_TRUE(repeated.second.starts_with("The line \"too many things, pos=100,112,7\" repeated 1 more times")) << repeated.second;
        EXPECT_EQ(lines.back().first, level);
        EXPECT_TRUE(lines.back().second.starts_with("2 other lines like \"too many things, pos=100,112,7\" were held back"))
            << lines.back().second;
    }
}

// The shape as a text, built from scratch: the reference for the shape's hash, which is taken without building it.
std::string plainShape(std::string_view message)
{
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::string shape;
    for (size_t i = 0; i < message.size();) {
        const bool sign = message[i] == '-' && i + 1 < message.size() && isDigit(message[i + 1]);
        if (!isWordChar(message[i]) && !sign) {
            shape += message[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < message.size() && isWordChar(message[end]))
            ++end;
        const std::string_view word = message.substr(i, end - i);
        const bool hexByte = word.size() == 2 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'F'; });
        if (std::none_of(word.begin(), word.end(), isDigit) && !hexByte) {
            shape += word;
        } else if (const size_t last = shape.find_last_not_of(" ,"); last != std::string::npos && shape[last] == '#') {
            shape.resize(last + 1); // a list of numbers is one number
        } else {
            shape += '#';
        }
        i = end;
    }
    return shape;
}

// Random lines of words, numbers, hexadecimal bytes, lists and the characters between them, short and long (past
// the pieces the hash is taken in): two lines have the same hash of their shape exactly when their plain shapes
// are the same.
TEST_F(RepeatedErrorsTest, TheHashOfAShapeTellsTheShapesApartAsTheirTextsDo)
{
    const std::vector<std::string> pieces = { "1",  "23", "-",  "-4", " ",  ",",  ", ",    "#",     "AB", "Ab",     "FF", "C0",
                                              "x",  "ok", "_",  "\n", ".",  ":",  "0x1F", "pos=", "é",  "id7",    "  ", "-x" };
    std::mt19937 random(65);
    std::map<std::string, uint64_t> hashOfPlain;
    std::map<uint64_t, std::string> plainOfHash;
    size_t lines = 0;
    for (const size_t maxPieces : { 6, 12, 1000 }) {
        for (int n = 0; n < 2000; ++n) {
            std::string line;
            const size_t count = std::uniform_int_distribution<size_t>(0, maxPieces)(random);
            for (size_t k = 0; k < count; ++k)
                line += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
            const std::string plain = plainShape(line);
            const uint64_t hash = RepeatedErrors::hashOfShape(line);
            const auto [byPlain, newPlain] = hashOfPlain.try_emplace(plain, hash);
            const auto [byHash, newHash] = plainOfHash.try_emplace(hash, plain);
            ASSERT_EQ(byPlain->second, hash) << "the same shape, other hashes: \"" << line << "\"";
            ASSERT_EQ(byHash->second, plain) << "other shapes, one hash: \"" << line << "\"";
            ++lines;
        }
    }
    // Many lines share a shape, and many shapes are long.
    EXPECT_LT(hashOfPlain.size(), lines * 3 / 4);
    EXPECT_GT(std::count_if(hashOfPlain.begin(), hashOfPlain.end(), [](const auto& entry) { return entry.first.size() > 600; }), 500)
        << hashOfPlain.size();
}

// Lines that differ only at the end of a long text are of other shapes, however long: each is written, and the
// same line again is a repeat; past the lines written of one shape, others of it are held back. The counts quote
// such lines by their first 1000 characters, however long.
TEST_F(RepeatedErrorsTest, LongLinesAreToldApartByTheirWholeTextAndQuotedShort)
{
    const auto endWith = [](std::string& line, const std::string& end) { std::copy(end.begin(), end.end(), line.end() - end.size()); };
    for (const size_t length : { size_t(5000), size_t(70000), size_t(1) << 20 }) {
        SCOPED_TRACE(length);
        std::string line(length, '.');
        std::copy_n("The start", 9, line.begin());
        RepeatedErrors repeats;
        const RepeatedErrors::Scope collect(repeats);
        for (size_t n = 0; n < RepeatedErrors::DISTINCT_LINES + 2; ++n) {
            endWith(line, kind(n));
            EXPECT_FALSE(RepeatedErrors::absorb(Fw::LogError, line)) << "line " << n << " is not written";
        }
        EXPECT_TRUE(RepeatedErrors::absorb(Fw::LogError, line)) << "the same line again is not counted";
        const std::string quote = "\"" + line.substr(0, 1000) + "...\"";
        for (size_t n = 0; n < RepeatedErrors::DISTINCT_LINES + 2; ++n) {
            endWith(line, std::to_string(10 + n));
            EXPECT_EQ(RepeatedErrors::absorb(Fw::LogError, line), n >= RepeatedErrors::DISTINCT_LINES) << "line " << n;
        }

        g_logger.info("case " + std::to_string(length));
        repeats.flush();
        auto lines = written();
        lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "case " + std::to_string(length)) + 1);
        std::sort(lines.begin(), lines.end());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "2 other lines like " + quote + " were held back in the last 1 s") << lines[0].substr(0, 1100);
        EXPECT_EQ(lines[1], "The line " + quote + " repeated 1 more times in the last 1 s") << lines[1].substr(0, 1100);
    }
}

// The hash of a shape is keyed anew in each process: no line can be made beforehand to share the hash of another.
TEST_F(RepeatedErrorsTest, TheHashOfAShapeIsKeyedAnewInEachProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string line = "Unable to load texture '/missing/tex1.png'";
    const std::string here = "hash " + std::to_string(RepeatedErrors::hashOfShape(line)) + ".";
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "hash %llu.\n", static_cast<unsigned long long>(RepeatedErrors::hashOfShape(line)));
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), testing::AllOf(testing::HasSubstr("hash "), testing::Not(testing::HasSubstr(here))));
}

// A flood of one shape (a server's report for every square) writes a few of its lines per period, then sums
// the rest up; the next period writes a few again.
TEST_F(RepeatedErrorsTest, AFloodOfOneShapeIsWrittenAFewLinesAPeriodAndSummedUp)
{
    constexpr size_t distinct = RepeatedErrors::DISTINCT_LINES;
    constexpr int64_t period = 1000;
    RepeatedErrors repeats(period);
    const RepeatedErrors::Scope collect(repeats);
    for (int x = 100; x <= 212; ++x)
        g_logger.error("too many things, pos={},112,7", x);
    auto lines = written();
    ASSERT_EQ(lines.size(), distinct);
    EXPECT_EQ(lines.back(), fmt::format("too many things, pos={},112,7", 100 + distinct - 1));

    g_clock.setMillis(g_clock.millis() + period);
    g_logger.error("too many things, pos=300,112,7");
    lines = written();
    ASSERT_EQ(lines.size(), distinct + 2);
    EXPECT_TRUE(lines[distinct].starts_with(
        fmt::format("{} other lines like \"too many things, pos=100,112,7\" were held back in the last 1 s", 113 - distinct)))
        << lines[distinct];
    EXPECT_EQ(lines[distinct + 1], "too many things, pos=300,112,7");
    repeats.flush();
    EXPECT_EQ(written().size(), distinct + 2) << "nothing held back in the new period";
}

// However many shapes came in the period, a line of a new one is written: the shape seen least recently makes
// room and reports what it held back. The same on a thread without a collector of its own.
TEST_F(RepeatedErrorsTest, ALineOfANewShapeIsWrittenWhateverCameBefore)
{
    const auto logKinds = [] {
        for (size_t n = 0; n < 300; ++n)
            g_logger.warning("kind {} failed", kind(n));
        g_logger.warning("Unable to open the settings file: permission denied");
    };
    for (const bool otherThread : { false, true }) {
        SCOPED_TRACE(otherThread ? "another thread" : "this thread");
        const size_t before = written().size();
        {
            RepeatedErrors repeats;
            if (otherThread) {
                RepeatedErrors::shareWithOtherThreads(&repeats);
                std::thread(logKinds).join();
                RepeatedErrors::shareWithOtherThreads(nullptr);
            } else {
                const RepeatedErrors::Scope collect(repeats);
                logKinds();
            }
            ASSERT_EQ(written().size(), before + 301);
            EXPECT_EQ(written().back(), "Unable to open the settings file: permission denied");
        }
        EXPECT_EQ(written().size(), before + 301) << "no line came again: " << written().back();
    }

    RepeatedErrors repeats;
    const RepeatedErrors::Scope collect(repeats);
    for (size_t n = 0; n < RepeatedErrors::MAX_SHAPES; ++n) {
        g_logger.error("kind {} failed", kind(n));
        g_logger.error("kind {} failed", kind(n));
    }
    g_logger.error("kind {} failed", kind(0)); // the first shape is seen again: the second is the oldest
    const size_t before = written().size();
    g_logger.error("a new kind failed");
    const auto lines = written();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_TRUE(lines[before].starts_with("The line \"kind ba failed\" repeated 1 more times")) << lines[before];
    EXPECT_EQ(lines[before + 1], "a new kind failed");
    g_logger.error("kind {} failed", kind(1));
    EXPECT_EQ(written().back(), "kind ba failed") << "its period ended with its count";
}

// A collector shared with other threads counts the lines of a thread that has none open, with those of its own
// thread; once it is no longer shared, that thread's lines are written.
TEST_F(RepeatedErrorsTest, ASharedCollectorCountsTheLinesOfThreadsWithoutOne)
{
    RepeatedErrors repeats;
    const auto elsewhere = [](int times) {
        std::thread thread([times] {
            for (int i = 0; i < times; ++i)
                g_logger.error("sprite 0 failed");
        });
        thread.join();
    };
    {
        const RepeatedErrors::Scope collect(repeats);
        g_logger.error("sprite 0 failed");
    }
    RepeatedErrors::shareWithOtherThreads(&repeats);
    elsewhere(3);
    RepeatedErrors::shareWithOtherThreads(nullptr);
    EXPECT_EQ(written(), std::vector<std::string>{ "sprite 0 failed" });
    repeats.flush();
    ASSERT_EQ(written().size(), 2u);
    EXPECT_TRUE(written()[1].starts_with("The line \"sprite 0 failed\" repeated 3 more times")) << written()[1];
    elsewhere(2);
    EXPECT_EQ(written().size(), 4u);
}

// Threads logging at once into one collector: each distinct line is written once, and every repeat is counted
// with the line it repeats.
TEST_F(RepeatedErrorsTest, LinesOfManyThreadsAreCountedExactly)
{
    constexpr int threadCount = 4;
    constexpr int times = 200;
    {
        RepeatedErrors repeats;
        RepeatedErrors::shareWithOtherThreads(&repeats);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < times; ++i) {
                    g_logger.error("sprite {} failed", kind(size_t(t)));
                    g_logger.error("sheet {} failed", i % 2);
                }
            });
        for (auto& thread : threads)
            thread.join();
        RepeatedErrors::shareWithOtherThreads(nullptr);
    }
    std::map<std::string, int> written;
    std::map<std::string, long> repeated;
    const std::regex count(R"re(The line "(.*)" repeated (\d+) more times in the last \d+ s)re");
    for (const auto& line : this->written()) {
        std::smatch match;
        if (std::regex_match(line, match, count))
            repeated[match[1]] += std::stol(match[2]);
        else
            ++written[line];
    }
    EXPECT_EQ(written.size(), size_t(threadCount + 2));
    for (const auto& [line, n] : written)
        EXPECT_EQ(n, 1) << line;
    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(repeated[fmt::format("sprite {} failed", kind(size_t(t)))], times - 1) << t;
    EXPECT_EQ(repeated["sheet 0 failed"] + repeated["sheet 1 failed"], threadCount * times - 2);
}

} // namespace
