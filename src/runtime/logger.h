#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "runtime/const.h"

struct LogMessage
{
    Fw::LogLevel level;
    std::string message;
    int64_t when; // seconds of the Unix epoch
};

// The one channel for diagnostic text: console and optional file sinks, a history for late
// subscribers and the scripts' log callback. Lines from foreign threads go to the logic thread, but for
// those of the thread that ends the process.
class Logger
{
public:
    static constexpr size_t MAX_HISTORY = 1000;

    using OnLogCallback = std::function<void(Fw::LogLevel, std::string_view, int64_t)>;
    using FatalErrorHandler = std::function<void(std::string_view)>;
    // Returns text to append to a traced line (starting with its own line break), or "".
    using ScriptTracebackProvider = std::function<std::string()>;
    using NativeTracebackProvider = std::function<std::string(std::string_view where, int level, int maxDepth)>;

    void log(Fw::LogLevel level, std::string_view message);
    // log() with the script and native stack tracebacks appended.
    void logFunc(Fw::LogLevel level, std::string_view message, std::string_view prettyFunction);

    void fine(std::string_view message) { log(Fw::LogFine, message); }
    void debug(std::string_view message) { log(Fw::LogDebug, message); }
    void info(std::string_view message) { log(Fw::LogInfo, message); }
    void warning(std::string_view message) { log(Fw::LogWarning, message); }
    void error(std::string_view message) { log(Fw::LogError, message); }
    void fatal(std::string_view message) { log(Fw::LogFatal, message); }
    // A fatal line written at once, on whatever thread calls it, then the process ends as on
    // any fatal line; for handlers that must not return.
    [[noreturn]] void fatalNow(std::string_view message);
    // For such a handler called again, on any thread, once fatalNow has begun to end the process: writes
    // nothing and leaves the end to the thread under way (the main thread takes up the exit itself); on the
    // thread ending the process, it ends at once.
    [[noreturn]] void awaitProcessEnd();

    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void fine(fmt::format_string<Args...>, Args&&...)
    {
        // Fine lines are always dropped; skip the formatting.
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void debug(fmt::format_string<Args...> format, Args&&... args)
    {
        log(Fw::LogDebug, fmt::format(format, std::forward<Args>(args)...));
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void info(fmt::format_string<Args...> format, Args&&... args)
    {
        log(Fw::LogInfo, fmt::format(format, std::forward<Args>(args)...));
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void warning(fmt::format_string<Args...> format, Args&&... args)
    {
        log(Fw::LogWarning, fmt::format(format, std::forward<Args>(args)...));
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void error(fmt::format_string<Args...> format, Args&&... args)
    {
        log(Fw::LogError, fmt::format(format, std::forward<Args>(args)...));
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void fatal(fmt::format_string<Args...> format, Args&&... args)
    {
        log(Fw::LogFatal, fmt::format(format, std::forward<Args>(args)...));
    }

    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void traceError(fmt::format_string<Args...> format, Args&&... args)
    {
        logFunc(Fw::LogError, fmt::format(format, std::forward<Args>(args)...), __PRETTY_FUNCTION__);
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void traceWarning(fmt::format_string<Args...> format, Args&&... args)
    {
        logFunc(Fw::LogWarning, fmt::format(format, std::forward<Args>(args)...), __PRETTY_FUNCTION__);
    }
    template<typename... Args>
        requires(sizeof...(Args) > 0)
    void traceDebug(fmt::format_string<Args...> format, Args&&... args)
    {
        logFunc(Fw::LogDebug, fmt::format(format, std::forward<Args>(args)...), __PRETTY_FUNCTION__);
    }
    void traceError(std::string_view message) { logFunc(Fw::LogError, message, __PRETTY_FUNCTION__); }
    void traceWarning(std::string_view message) { logFunc(Fw::LogWarning, message, __PRETTY_FUNCTION__); }
    void traceDebug(std::string_view message) { logFunc(Fw::LogDebug, message, __PRETTY_FUNCTION__); }

    void setLevel(Fw::LogLevel level) { m_level = level; }
    // Whether a line of that level would be written (lines below info never are).
    bool isEnabled(Fw::LogLevel level) const { return level >= Fw::LogInfo && level >= m_level.load(); }
    Fw::LogLevel getLevel() const { return m_level; }

    // Replaces the callback (an empty function removes it); the history is not replayed.
    void setOnLog(OnLogCallback callback);
    // Calls the callback once per history record, oldest first.
    void fireOldMessages();
    void setLogFile(std::string_view file);

    // The window's hook that shows a fatal message to the user before the process ends.
    void setFatalErrorHandler(FatalErrorHandler handler);
    // Tracebacks for logFunc: the script engine's (only while native code called from a
    // script runs) and the platform's native one.
    void setScriptTracebackProvider(ScriptTracebackProvider provider);
    void setNativeTracebackProvider(NativeTracebackProvider provider);

    std::deque<LogMessage> getHistory() const;

    // Reduces a pretty function signature to its name: cut at the first '(' and keep what
    // follows the last blank.
    static std::string_view functionName(std::string_view prettyFunction);

private:
    bool isForeignThread() const;
    void writeLine(Fw::LogLevel level, std::string_view message);
    // Writes the counts of repeated lines and the fatal line, shows it, and ends the process with -1.
    [[noreturn]] void endProcess(std::string_view message);
    void flushOutputs();

    mutable std::recursive_mutex m_mutex;
    std::deque<LogMessage> m_history;
    OnLogCallback m_onLog;
    FatalErrorHandler m_fatalErrorHandler;
    ScriptTracebackProvider m_scriptTraceback;
    NativeTracebackProvider m_nativeTraceback;
    std::ofstream m_fallbackFile;
    bool m_fatalWritten{ false }; // under m_mutex
    std::atomic<Fw::LogLevel> m_level{ Fw::LogDebug };
};

extern Logger g_logger;

// Id (stdext::getThreadId) of the thread that owns the logger while the logic thread runs; -1 when none.
extern std::atomic<int16_t> g_eventThreadId;
