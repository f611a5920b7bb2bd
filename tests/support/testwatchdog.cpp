#include "support/testwatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <execinfo.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Straight to the descriptor: a hung thread may hold the lock of the stdio stream.
void say(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

bool printStacksWithGdb()
{
    // Where the kernel only lets ancestors trace a process, this one lets its child in.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    // gdb ends with status 0 also when it could not attach; the last command, which fails then, makes
    // the status tell.
    const char* argv[] = { "gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "set pagination off", "-ex", "thread apply all bt",
                           "-ex", "detach", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int StackSignal = SIGURG;
std::atomic<bool> s_stackWritten{ false };

// Runs in a signal handler: nothing that allocates (the thread may hang inside the allocator).
void writeOwnStack(int)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    char header[32] = "--- thread ";
    char* end = std::to_chars(header + 11, header + sizeof(header) - 1, syscall(SYS_gettid)).ptr;
    *end++ = '\n';
    say(std::string_view(header, static_cast<size_t>(end - header)));
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    s_stackWritten.store(true);
}

// Each thread writes its own stack in a signal handler, one after the other.
void printStacksInProcess()
{
    struct sigaction action = {};
    action.sa_handler = writeOwnStack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(StackSignal, &action, nullptr);
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    writeOwnStack(0);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return;
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = std::atoi(entry->d_name);
        if (tid <= 0 || tid == self)
            continue;
        s_stackWritten.store(false);
        if (syscall(SYS_tgkill, getpid(), tid, StackSignal) != 0)
            continue;
        // A thread that never takes the signal (blocked for it) is skipped after a while.
        for (int tries = 0; tries < 200 && !s_stackWritten.load(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    closedir(tasks);
}

// Watches one thing at a time: the running test, or the program's end after the last test.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit) : m_limit(limit) {}

    // Starts the limit for `watched`; empty watches nothing.
    void arm(std::string watched)
    {
        std::lock_guard lock(m_mutex);
        m_watched = std::move(watched);
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        ++m_arming;
        m_changed.notify_one();
    }

    [[noreturn]] void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const uint64_t arming = m_arming;
            if (m_watched.empty()) {
                m_changed.wait(lock, [&] { return m_arming != arming; });
                continue;
            }
            if (m_changed.wait_until(lock, m_deadline, [&] { return m_arming != arming; }))
                continue;
            // The lock stays held: a test that ends during the dump waits in OnTestEnd, and the
            // program aborts all the same.
            say("\n*** test watchdog: " + m_watched + " still runs after " + std::to_string(m_limit.count()) +
                " s; the stacks of every thread follow\n");
            printThreadStacks();
            say("*** test watchdog: aborting\n");
            std::abort();
        }
    }

private:
    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_watched;
    std::chrono::steady_clock::time_point m_deadline;
    uint64_t m_arming{ 0 };
};

class WatchdogListener : public ::testing::EmptyTestEventListener
{
public:
    explicit WatchdogListener(Watchdog& watchdog) : m_watchdog(watchdog) {}

    void OnTestStart(const ::testing::TestInfo& test) override
    {
        m_watchdog.arm(std::string("test ") + test.test_suite_name() + "." + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_watchdog.arm({}); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { m_watchdog.arm("the program's exit after its last test"); }

private:
    Watchdog& m_watchdog;
};

} // namespace

void printThreadStacks()
{
    if (!printStacksWithGdb()) {
        say("*** gdb could not show the stacks; each thread's own backtrace follows\n");
        printStacksInProcess();
    }
}

void installTestWatchdog(std::chrono::seconds limit)
{
    if (limit.count() <= 0)
        return;
    // The first backtrace loads its unwinder; a signal handler must not be the one to do it.
    void* frame = nullptr;
    backtrace(&frame, 1);
    // Never destroyed: the thread still watches while static objects (the test framework's
    // listeners among them) are destroyed at exit.
    auto* watchdog = new Watchdog(limit);
    ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(*watchdog));
    std::thread([watchdog] { watchdog->run(); }).detach();
}

} // namespace testsupport
