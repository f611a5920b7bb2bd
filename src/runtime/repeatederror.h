#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/const.h"

// Collapses warnings and errors that come at the rate of their cause (a hostile peer's messages, a broken file drawn
// every frame, a page whose elements all fail alike) without hiding a distinct line. While a Scope of a collector is
// open on a thread, each line of warning level or above logged there is sorted by its shape: its level and its whole
// text, every word that holds a digit (a number, 0x1F, an id, a line of a script) or is a byte in hexadecimal (AB)
// written as '#', a run of them parted only by blanks and commas as one '#'. Shapes are told apart by their level
// and a 64-bit hash of that text keyed by a random number drawn once per process: two shapes of one hash would
// count as one, a chance of about 2^-64 per pair that no line can be crafted to raise, the key being unknown
// outside the process. Of a line written, a collector keeps its first KEPT_TEXT characters, its size and such a
// hash of its whole text, however long it is. A shape's period begins with its first line; within it, a line with
// the same text as one written (for a longer line: the same start, size and hash) is counted as a repeat of it, up to
// DISTINCT_LINES lines of different texts (the first included) are written in full, and further ones are counted
// together as lines like the first. The counts are logged at the level of the lines they count when the period is
// over (at the next line of that shape, or when a new shape needs room), at flush, and before a fatal line ends the
// process. A line of a new shape is always written. Periods follow g_clock. A collector may be shared with every
// thread that has none open (shareWithOtherThreads); it counts under a lock.
class RepeatedErrors
{
public:
    static constexpr int64_t DEFAULT_PERIOD_MILLIS = 60000;
    // Lines of one shape written in full per period.
    static constexpr size_t DISTINCT_LINES = 3;
    // Shapes kept. A new one makes room: every shape whose period is over is reported and dropped, or, when
    // none is, the one whose last line came longest ago.
    static constexpr size_t MAX_SHAPES = 256;

    explicit RepeatedErrors(int64_t periodMillis = DEFAULT_PERIOD_MILLIS);
    ~RepeatedErrors();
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
    // flush() of every collector alive, for a process that ends at once.
    static void flushAll();

    // Lines of threads without a collector open are counted by errors from now on (nullptr: written).
    static void shareWithOtherThreads(RepeatedErrors* errors);

    // For the logger: whether the line is only to be counted by the collector open on this thread (or the
    // shared one).
    static bool absorb(Fw::LogLevel level, std::string_view message);

    // The hash of a line's shape, without its level: equal for lines that differ only in their numbers. Keyed
    // per process: compare it only with hashes of the same process.
    static uint64_t hashOfShape(std::string_view message);

private:
    // A line written in this period, and how often it came again.
    struct Line
    {
        std::string text; // the whole message, or its start when longer than KEPT_TEXT
        size_t size{ 0 };
        uint64_t hash{ 0 }; // of the whole message
        uint64_t repeats{ 0 };
    };
    struct Shape
    {
        Shape(Fw::LogLevel level, int64_t periodStart) : level(level), periodStart(periodStart) {}

        Fw::LogLevel level;
        int64_t periodStart;
        uint64_t lastSeen{ 0 }; // the collector's count of lines when one of this shape came last
        std::vector<Line> lines;
        uint64_t others{ 0 }; // lines of other texts held back
    };
    static constexpr size_t KEPT_TEXT = 1024;
    struct ShapeKey
    {
        uint64_t hash;
        Fw::LogLevel level;
        bool operator==(const ShapeKey&) const = default;
    };
    struct ShapeKeyHash
    {
        size_t operator()(const ShapeKey& key) const { return key.hash ^ key.level; }
    };

    bool count(Fw::LogLevel level, std::string_view message);
    void makeRoom(int64_t now);
    // Logs what a period held back, when anything.
    static void report(const Shape& shape, int64_t now);

    int64_t m_periodMillis;
    std::mutex m_mutex;
    std::unordered_map<ShapeKey, Shape, ShapeKeyHash> m_shapes;
    uint64_t m_lines{ 0 };
};
