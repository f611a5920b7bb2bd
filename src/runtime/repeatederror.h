#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/const.h"

// Collapses warnings and errors that repeat at the rate of their cause (a hostile peer's
// messages, a broken file drawn every frame, a page whose elements all fail alike). While a Scope
// of a collector is open on a thread, each line of warning level or above logged there is sorted
// by its shape (the start of its first line, every word that holds a digit as '#'): the first line
// of a shape in a period is logged in full, later ones in the period are only counted, and the
// count is logged in one line when the period is over (at the next line of that shape, or when
// the shape makes room for another) or at flush. Periods follow g_clock. A collector may be shared
// with every thread that has none open (shareWithOtherThreads); it counts under a lock.
class RepeatedErrors
{
public:
    static constexpr int64_t DEFAULT_PERIOD_MILLIS = 60000;
    // Shapes kept apart; lines of further shapes are counted together while every period
    // kept is under way.
    static constexpr size_t MAX_SHAPES = 256;

    explicit RepeatedErrors(int64_t periodMillis = DEFAULT_PERIOD_MILLIS) : m_periodMillis(periodMillis) {}
    ~RepeatedErrors() { flush(); }
    RepeatedErrors(const RepeatedErrors&) = delete;
    RepeatedErrors& operator=(const RepeatedErrors&) = delete;

    // Collects the lines logged on this thread while it lives.
    class Scope
    {
    public:
        explicit Scope(RepeatedErrors& errors);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RepeatedErrors* m_previous;
    };

    // Logs the counts of the periods under way and ends them.
    void flush();

    // Lines of threads without a collector open are counted by errors from now on (nullptr: written).
    static void shareWithOtherThreads(RepeatedErrors* errors);

    // For the logger: whether the line is only to be counted by the collector open on this thread (or the
    // shared one).
    static bool absorb(Fw::LogLevel level, std::string_view message);

private:
    struct Shape
    {
        int64_t periodStart{ 0 };
        uint64_t counted{ 0 };
        std::string example; // the first line of the period
    };
    bool count(std::string_view message);
    // Logs the count of a period's repeats, when there were any.
    static void report(const Shape& shape, int64_t now);

    int64_t m_periodMillis;
    std::mutex m_mutex;
    std::unordered_map<std::string, Shape> m_shapes;
};
