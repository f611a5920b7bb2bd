#include "runtime/logger.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/uio.h>
#include <unistd.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "runtime/eventdispatcher.h"
#include "runtime/initorder.h"
#include "runtime/repeatederror.h"
#include "runtime/stdext_string.h"
#include "runtime/stdext_thread.h"
#include "runtime/stdext_time.h"


VANTOREL_INIT_LOGGER Logger g_logger;
std::atomic<int16_t> g_eventThreadId{ -1 };

namespace {

constexpr std::string_view CONSOLE_PATTERN = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v";
constexpr std::string_view FILE_PATTERN = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";
constexpr std::string_view LEVEL_PREFIXES[] = { "", "", "", "WARNING: ", "ERROR: ", "FATAL ERROR: " };

// Shared by every Logger of the process. Never destroyed, so that lines logged while other
// static objects are destroyed still find it.
struct LibraryState
{
    std::mutex mutex;
    std::mutex writeMutex; // guards writes through the library logger against sink changes
    bool creationTried = false;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<spdlog::sinks::sink> fileSink;
    // The lines written before the first log file exists; that file begins with them.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> earlyLines;
};

LibraryState& libraryState()
{
    static auto* state = new LibraryState;
    return *state;
}

// Writes what the library logger buffered (lines below warning) about once a second after such
// a line, so that a killed or crashed client's log file holds its run up to the last second.
// Writers only mark that something waits; the flushing thread sleeps while nothing does. Never
// destroyed, like the library state: lines logged while static objects are destroyed use it.
class PeriodicFlush
{
public:
    static constexpr std::chrono::milliseconds INTERVAL{ 1000 };

    static PeriodicFlush& instance()
    {
        static auto* flush = new PeriodicFlush;
        return *flush;
    }

    // A line was handed to the library logger without a flush.
    void noteBuffered()
    {
        if (m_buffered.exchange(true))
            return;
        std::lock_guard lock(m_mutex); // the flushing thread is either waiting or sees the mark
        m_wake.notify_one();
    }

private:
    PeriodicFlush() { std::thread([this] { run(); }).detach(); }

    void run()
    {
        while (true) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_buffered.load(); });
            }
            std::this_thread::sleep_for(INTERVAL);
            m_buffered.store(false); // a line written from here on is flushed now or next time
            flushLibraryLogger();
        }
    }

    static void flushLibraryLogger()
    {
        auto& state = libraryState();
        std::shared_ptr<spdlog::logger> logger;
        {
            std::lock_guard lock(state.mutex);
            logger = state.logger;
        }
        if (!logger)
            return;
        std::lock_guard writeLock(state.writeMutex);
        logger->flush();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_buffered{ false };
};

std::atomic<bool> g_ignoreInfo{ false };
// Set while this thread runs the on-log callback: what the callback logs (its own errors above
// all) is not handed to it again, or a failing callback would feed itself forever.
thread_local bool t_inLogCallback = false;

struct LogCallbackScope
{
    LogCallbackScope() : previous(std::exchange(t_inLogCallback, true)) {}
    ~LogCallbackScope() { t_inLogCallback = previous; }
    bool previous;
    LogCallbackScope(const LogCallbackScope&) = delete;
    LogCallbackScope& operator=(const LogCallbackScope&) = delete;
};
std::atomic<bool> g_endingProcess{ false };
thread_local bool t_endingProcessHere = false;
// Set once the logic loop's thread waits for the end of the process.
std::atomic<bool> g_logicThreadWaits{ false };
// Set once the thread that ends the process has written its lines and leaves the exit to the main thread.
std::atomic<bool> g_exitHandedOver{ false };
// How long the static destructors of a fatal end may take.
constexpr std::chrono::seconds FATAL_EXIT_GRACE{ 2 };

// Ends the process without its exit (no static destructors) and says why on standard error: the logger may be held
// by what keeps the exit from finishing.
[[noreturn]] void endAtOnce(std::string_view reason)
{
    constexpr std::string_view start = "The process ends at once: ";
    iovec parts[] = { { const_cast<char*>(start.data()), start.size() },
                      { const_cast<char*>(reason.data()), reason.size() },
                      { const_cast<char*>("\n"), 1 } };
    [[maybe_unused]] const ssize_t written = ::writev(STDERR_FILENO, parts, 3);
    std::_Exit(-1);
}

// A thread that leaves the end of the process to another.
[[noreturn]] void waitForTheEnd()
{
    if (g_eventThreadId.load() == stdext::getThreadId()) {
        g_logicThreadWaits = true;
        g_logicThreadWaits.notify_all();
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// A normal exit with -1 on the main thread, which owns the window, once the logic loop, when one runs, has stopped
// where it was: the static destructors end what both use.
[[noreturn]] void exitOnMainThread()
{
    t_endingProcessHere = true;
    const int16_t logic = g_eventThreadId.load();
    if (logic != -1 && logic != stdext::getThreadId()) {
        g_dispatcher.addEvent([] { waitForTheEnd(); });
        g_logicThreadWaits.wait(false);
    }
    // Other threads go on posting (their lines above all) while the static destructors run, the queues' own
    // included: the queues take nothing more and are left as they are.
    g_dispatcher.abandon();
    g_textDispatcher.abandon();
    g_mainDispatcher.abandon();
    std::exit(-1);
}

// A thread that leaves the end of the process to the one under way. The main thread, which runs the exit, takes
// it up once that thread has written its lines (it would not get to the event posted to it).
[[noreturn]] void leaveTheEnd()
{
    if (stdext::getThreadId() == g_mainThreadId) {
        g_exitHandedOver.wait(false);
        exitOnMainThread();
    }
    waitForTheEnd();
}

std::shared_ptr<spdlog::logger> createSpdLogger()
{
    try {
        // The level is coloured whether standard output is a terminal or not; the log file's sink
        // has a pattern of its own, without colours.
        auto logger = spdlog::stdout_color_mt("vantorel", spdlog::color_mode::always);
        logger->set_pattern(std::string(CONSOLE_PATTERN));
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::warn);
        spdlog::set_default_logger(logger);
        return logger;
    } catch (const std::exception& e) {
        std::cerr << "Unable to create the console logger: " << e.what() << std::endl;
        return nullptr;
    }
}

// The library logger, created on first use; null when it could not be made.
std::shared_ptr<spdlog::logger> spdLogger()
{
    auto& state = libraryState();
    std::lock_guard lock(state.mutex);
    if (!state.creationTried) {
        state.creationTried = true;
        state.logger = createSpdLogger();
        if (state.logger) {
            state.earlyLines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(Logger::MAX_HISTORY);
            state.logger->sinks().push_back(state.earlyLines);
        }
    }
    return state.logger;
}

void postToLogicThread(std::function<void()> event) { g_dispatcher.addEvent(std::move(event)); }

} // namespace

bool Logger::isForeignThread() const
{
    // The thread that ends the process writes its lines (the counts of repeated lines above all) itself: the
    // logic thread may be busy or waiting for the end, and would never write them.
    if (t_endingProcessHere)
        return false;
    const int16_t owner = g_eventThreadId.load();
    return owner != -1 && owner != stdext::getThreadId();
}

std::string_view Logger::functionName(std::string_view prettyFunction)
{
    std::string_view name = prettyFunction.substr(0, prettyFunction.find('('));
    if (const size_t blank = name.rfind(' '); blank != std::string_view::npos)
        name.remove_prefix(blank + 1);
    return name;
}

void Logger::log(Fw::LogLevel level, std::string_view message)
{
    if (level < Fw::LogInfo || level < m_level.load() || (level == Fw::LogInfo && g_ignoreInfo.load()))
        return;

    if (isForeignThread()) {
        postToLogicThread([this, level, text = std::string(message)] { log(level, text); });
        return;
    }
    if (level == Fw::LogFatal)
        endProcess(message);
    if (RepeatedErrors::absorb(level, message))
        return;

    writeLine(level, message);
}

void Logger::fatalNow(std::string_view message) { endProcess(message); }

void Logger::awaitProcessEnd()
{
    if (t_endingProcessHere) {
        // Called again by what this thread runs to end the process: the end under way cannot go on.
        flushOutputs();
        endAtOnce("its exit met the fatal error again");
    }
    leaveTheEnd();
}

void Logger::writeLine(Fw::LogLevel level, std::string_view message)
{
    const auto library = spdLogger();

    std::unique_lock lock(m_mutex);
    // The fatal line is the last but for other fatal ones: what other threads and the exit log after it (lines of a
    // script still running, the counts of their repeats) is dropped. Dropping only info lines would let warnings,
    // errors and counts follow it, and the log would no longer end with why the process ended. Tested under the
    // lock its writing holds.
    if (m_fatalWritten && level < Fw::LogFatal)
        return;
    if (level == Fw::LogFatal)
        m_fatalWritten = true;
    std::string text;
    if (library) {
        std::lock_guard writeLock(libraryState().writeMutex);
        library->log(static_cast<spdlog::level::level_enum>(level), "{}", message);
        if (level >= Fw::LogError)
            library->flush();
        else if (level < Fw::LogWarning) // the library flushes from warning up
            PeriodicFlush::instance().noteBuffered();
        text = message;
    } else {
        text = std::string(LEVEL_PREFIXES[level]).append(message);
        std::cerr << text << std::endl;
    }

    if (m_fallbackFile.is_open() && m_fallbackFile.good()) {
        m_fallbackFile << text << '\n';
        m_fallbackFile.flush();
    }

    const int64_t now = stdext::time();
    m_history.push_back({ level, text, now });
    if (m_history.size() > MAX_HISTORY)
        m_history.pop_front();

    const bool notify = m_onLog && !t_inLogCallback;
    lock.unlock(); // never hold the logger while taking the dispatcher's locks

    if (notify) {
        postToLogicThread([this, level, text = std::move(text), now] {
            OnLogCallback callback;
            {
                std::lock_guard lock(m_mutex);
                callback = m_onLog;
            }
            if (callback) {
                LogCallbackScope scope;
                callback(level, text, now);
            }
        });
    }
}

void Logger::endProcess(std::string_view message)
{
    if (t_endingProcessHere) {
        // Logged by the fatal handler or by a static destructor: the end under way cannot start again.
        writeLine(Fw::LogFatal, message);
        flushOutputs();
        endAtOnce("its exit met a fatal error");
    }
    t_endingProcessHere = true;
    if (g_endingProcess.exchange(true)) {
        // Another thread ends the process already.
        writeLine(Fw::LogFatal, message);
        flushOutputs();
        leaveTheEnd();
    }

    // The counts of repeated lines come before the line that ends the run.
    RepeatedErrors::flushAll();
    writeLine(Fw::LogFatal, message);
    g_ignoreInfo = true;
    FatalErrorHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_fatalErrorHandler;
    }
    if (handler) {
        try {
            handler(message);
        } catch (...) {
        }
    }
    flushOutputs();

    // A normal exit runs the static destructors; should one of them hang, or the logic loop never stop (a script
    // that does not return cannot be stopped anywhere safe), the process ends without them, and says so on
    // standard error (the logger may be held by what hangs).
    try {
        std::thread([] {
            const std::string reason = fmt::format("its exit did not finish within {} s of the fatal error", FATAL_EXIT_GRACE.count());
            std::this_thread::sleep_for(FATAL_EXIT_GRACE);
            endAtOnce(reason);
        }).detach();
    } catch (const std::system_error&) {
        std::_Exit(-1);
    }
    if (stdext::getThreadId() == g_mainThreadId)
        exitOnMainThread();
    // The main thread ends the process at its next turn, or at once when it waits in leaveTheEnd: only once the event
    // is posted, since its exit destroys the dispatcher.
    g_mainDispatcher.addEvent([] { exitOnMainThread(); });
    g_exitHandedOver = true;
    g_exitHandedOver.notify_all();
    waitForTheEnd();
}

void Logger::flushOutputs()
{
    if (const auto library = spdLogger()) {
        std::lock_guard writeLock(libraryState().writeMutex);
        library->flush();
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_fallbackFile.is_open())
            m_fallbackFile.flush();
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

void Logger::logFunc(Fw::LogLevel level, std::string_view message, std::string_view prettyFunction)
{
    if (level < Fw::LogInfo || level < m_level.load())
        return; // log() would drop it; spare the tracebacks

    if (isForeignThread()) {
        postToLogicThread([this, level, text = std::string(message), function = std::string(prettyFunction)] {
            logFunc(level, text, function);
        });
        return;
    }
    if (RepeatedErrors::absorb(level, message))
        return; // before the tracebacks, which cost more than the line

    const std::string_view name = functionName(prettyFunction);
    std::string text(message);
    if (!name.empty()) {
        ScriptTracebackProvider scriptTraceback;
        NativeTracebackProvider nativeTraceback;
        {
            std::lock_guard lock(m_mutex);
            scriptTraceback = m_scriptTraceback;
            nativeTraceback = m_nativeTraceback;
        }
        if (scriptTraceback)
            text += scriptTraceback();
        if (nativeTraceback)
            text += nativeTraceback(name, 1, 8);
    }
    if (level == Fw::LogFatal)
        endProcess(text);
    writeLine(level, text);
}

void Logger::setOnLog(OnLogCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_onLog = std::move(callback);
}

void Logger::fireOldMessages()
{
    OnLogCallback callback;
    std::deque<LogMessage> history;
    {
        std::lock_guard lock(m_mutex);
        if (!m_onLog)
            return;
        callback = m_onLog;
        history = m_history;
    }
    LogCallbackScope scope;
    for (const auto& record : history)
        callback(record.level, record.message, record.when);
}

void Logger::setLogFile(std::string_view file)
{
    if (isForeignThread()) {
        postToLogicThread([this, path = std::string(file)] { setLogFile(path); });
        return;
    }

    std::string path;
    try {
        path = stdext::utf8_to_latin1(file);
    } catch (const std::exception&) {
        // A path that is not UTF-8 is reported like any file that cannot be written, not raised into the script.
        error("Unable to save log to '{}'", file);
        return;
    }

    if (const auto library = spdLogger()) {
        try {
            auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
            sink->set_pattern(std::string(FILE_PATTERN));
            auto& state = libraryState();
            std::lock_guard lock(state.writeMutex);
            auto& sinks = library->sinks();
            if (state.fileSink)
                std::erase(sinks, state.fileSink);
            if (state.earlyLines) {
                for (const auto& line : state.earlyLines->last_raw())
                    sink->log(line);
                std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(state.earlyLines));
                state.earlyLines.reset();
            }
            sinks.push_back(sink);
            state.fileSink = sink;
            library->flush();
            return;
        } catch (const std::exception& e) {
            error("Unable to save log to '{}' using spdlog: {}", file, e.what());
        }
    }

    std::unique_lock lock(m_mutex);
    if (m_fallbackFile.is_open())
        m_fallbackFile.close();
    m_fallbackFile.clear();
    m_fallbackFile.open(path, std::ios::out | std::ios::app);
    if (m_fallbackFile.is_open() && m_fallbackFile.good()) {
        m_fallbackFile.flush();
        return;
    }
    lock.unlock();
    error("Unable to save log to '{}'", file);
}

void Logger::setFatalErrorHandler(FatalErrorHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_fatalErrorHandler = std::move(handler);
}

void Logger::setScriptTracebackProvider(ScriptTracebackProvider provider)
{
    std::lock_guard lock(m_mutex);
    m_scriptTraceback = std::move(provider);
}

void Logger::setNativeTracebackProvider(NativeTracebackProvider provider)
{
    std::lock_guard lock(m_mutex);
    m_nativeTraceback = std::move(provider);
}

std::deque<LogMessage> Logger::getHistory() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}
