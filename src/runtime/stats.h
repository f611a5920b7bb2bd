#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <absl/container/btree_set.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// One timed measurement.
struct Stat
{
    int64_t timeMicros{ 0 };
    std::string name;
    std::string description;
};

// One named entry of one statistics type, made once (Stats::id) and kept by the code that
// times it, so that a timed scope builds no name and takes no lock.
using StatId = uint32_t;
constexpr StatId INVALID_STAT_ID = UINT32_MAX;

// What the statistics report needs of a widget; implemented by the widget base class.
class StatsWidget
{
public:
    virtual std::string statsId() const = 0;
    virtual std::string statsSource() const = 0;
    virtual int statsUseCount() const = 0;
    virtual std::vector<StatsWidget*> statsChildren() const = 0;

    bool statsReachable{ false };

protected:
    ~StatsWidget() = default;
};

// The program's built-in profiler: per-type tables of named timings, slow lists and
// object counters.
class Stats
{
public:
    static constexpr int TYPE_COUNT = 7;
    static constexpr int64_t SLOW_THRESHOLD_MICROS = 1000;
    static constexpr size_t MAX_SLOW_ENTRIES = 10001;

    Stats();
    ~Stats();
    Stats(const Stats&) = delete;
    Stats& operator=(const Stats&) = delete;

    int types() const { return TYPE_COUNT; }

    // The id of the entry `name` of `type`, made on first use; INVALID_STAT_ID for a type outside
    // 0..6. Takes the lock: keep the id rather than asking per measurement.
    StatId id(int type, std::string_view name);
    // Counts one measurement of an entry on the calling thread's own counters; only a slow one
    // (kept in the slow list) takes the lock.
    void record(StatId id, int64_t micros, std::string_view description = {})
    {
        // the usual case inline: a short measurement on counters this thread already has
        if (micros <= SLOW_THRESHOLD_MICROS && t_countersOf == m_serial && id / ThreadCounters::CHUNK < ThreadCounters::MAX_CHUNKS) {
            if (Counter* chunk = t_counters->chunks[id / ThreadCounters::CHUNK].load(std::memory_order_relaxed)) {
                if (!m_paused.load(std::memory_order_relaxed)) bump(chunk[id % ThreadCounters::CHUNK], micros);
                return;
            }
        }
        recordOnce(id, micros, description);
    }
    void add(int type, std::unique_ptr<Stat> stat);
    std::string get(int type, int limit, bool pretty);
    std::string getSlow(int type, int limit, int minTimeMillis, bool pretty);
    void clear(int type);
    void clearSlow(int type);
    void clearAll();

    void pause() { m_paused = true; }
    void resume() { m_paused = false; }
    bool isPaused() const { return m_paused; }

    int64_t getSleepTime() const { return m_sleepTime; }
    void resetSleepTime() { m_sleepTime = 0; }

    void addWidget(StatsWidget* widget);
    void removeWidget(StatsWidget* widget);
    void setRootWidgetProvider(std::function<StatsWidget*()> provider) { m_rootWidgetProvider = std::move(provider); }
    std::string getWidgetsInfo(int limit, bool pretty);

    void addTexture() { ++m_texturesCreated; }
    void removeTexture() { ++m_texturesDestroyed; }
    void addThing() { ++m_thingsCreated; }
    void removeThing() { ++m_thingsDestroyed; }
    void addCreature() { ++m_creaturesCreated; }
    void removeCreature() { ++m_creaturesDestroyed; }

    // GL draw calls of the last frame drawn by the draw pools.
    void setDrawCalls(uint32_t count) { m_drawCalls.store(count, std::memory_order_relaxed); }
    uint32_t getDrawCalls() const { return m_drawCalls.load(std::memory_order_relaxed); }

private:
    // Calls and time of one entry on one thread; written only by that thread.
    struct Counter
    {
        std::atomic<uint64_t> calls{ 0 };
        std::atomic<uint64_t> totalMicros{ 0 };
    };
    // The counters of one thread, in chunks made by that thread as ids grow.
    struct ThreadCounters
    {
        static constexpr size_t CHUNK = 256;
        static constexpr size_t MAX_CHUNKS = 256;
        explicit ThreadCounters(std::thread::id owner) : thread(owner) {}
        ~ThreadCounters();
        Counter* at(StatId id);
        const Counter* find(StatId id) const;
        std::thread::id thread;
        std::atomic<Counter*> chunks[MAX_CHUNKS]{};
    };
    struct Entry
    {
        int type;
        std::string name;
        // The sums at the last clear: a report shows what came after.
        uint64_t clearedCalls{ 0 };
        uint64_t clearedMicros{ 0 };
    };
    struct NameHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    struct TypeData
    {
        std::unordered_map<std::string, StatId, NameHash, std::equal_to<>> ids;
        std::deque<std::unique_ptr<Stat>> slow;
        int64_t startMicros{ 0 };
    };

    static bool validType(int type) { return type >= 0 && type < TYPE_COUNT; }
    // Only the owning thread writes its counters: a plain load and store, no locked instruction.
    static void bump(Counter& counter, int64_t micros)
    {
        counter.calls.store(counter.calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        counter.totalMicros.store(counter.totalMicros.load(std::memory_order_relaxed) + static_cast<uint64_t>(micros),
                                  std::memory_order_relaxed);
    }
    void recordOnce(StatId id, int64_t micros, std::string_view description);
    ThreadCounters& threadCounters();
    void count(StatId id, int64_t micros);
    // Callers hold the lock.
    std::pair<uint64_t, uint64_t> sumOf(StatId id) const;
    void resetEntry(Entry& entry, StatId id);
    void addSlow(int type, std::unique_ptr<Stat> stat);

    // The calling thread's counters and the instance (by serial: an address may be reused) they
    // belong to; a thread keeps the counters of the instance it last counted for.
    static inline thread_local uint64_t t_countersOf = 0;
    static inline thread_local ThreadCounters* t_counters = nullptr;
    const uint64_t m_serial;
    std::atomic<int64_t> m_sleepTime{ 0 };
    TypeData m_types[TYPE_COUNT];
    absl::btree_set<StatsWidget*> m_widgets;
    std::function<StatsWidget*()> m_rootWidgetProvider;
    int32_t m_widgetsCreated{ 0 };
    int32_t m_widgetsDestroyed{ 0 };
    std::atomic<int32_t> m_texturesCreated{ 0 };
    std::atomic<int32_t> m_texturesDestroyed{ 0 };
    std::atomic<int32_t> m_thingsCreated{ 0 };
    std::atomic<int32_t> m_thingsDestroyed{ 0 };
    std::atomic<int32_t> m_creaturesCreated{ 0 };
    std::atomic<int32_t> m_creaturesDestroyed{ 0 };
    std::atomic<uint32_t> m_drawCalls{ 0 };
    std::atomic_bool m_paused{ false };
    std::deque<Entry> m_entries;
    std::vector<std::unique_ptr<ThreadCounters>> m_threads;
    std::mutex m_mutex;
};

extern Stats g_stats;

// A fixed entry name as a template argument.
template<size_t N> struct StatName
{
    constexpr StatName(const char (&text)[N]) { std::copy_n(text, N, value); }
    char value[N];
};

// The id in g_stats of a fixed entry, made at its first use: AutoStat stat(statId<1, "PollSounds">()).
template<int Type, StatName Name> StatId statId()
{
    static const StatId id = g_stats.id(Type, Name.value);
    return id;
}

// The clock of timed scopes: the processor's time-stamp counter where it runs at a constant rate
// (a read costs a few nanoseconds), else the steady clock.
class StatClock
{
public:
    static uint64_t now()
    {
#if defined(__x86_64__) || defined(__i386__)
        if (s_timeStampCounter.load(std::memory_order_relaxed))
            return __rdtsc();
#endif
        return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // Whole microseconds (truncated) from `start` to `end`, two readings of now().
    static int64_t micros(uint64_t start, uint64_t end)
    {
        // counters of different processors may differ by a little
        if (end <= start)
            return 0;
        double perTick = s_microsPerTick.load(std::memory_order_relaxed);
        if (perTick == 0)
            perTick = calibrate();
        return static_cast<int64_t>(static_cast<double>(end - start) * perTick);
    }

    // A reading of the counter and of the steady clock (nanoseconds) at one moment.
    struct Reading
    {
        uint64_t ticks;
        int64_t nanos;
    };
    // Microseconds per counter tick from `start` to a reading at least two milliseconds of the steady
    // clock later. A counter that reads no more than `start` is not the one that gave it (another
    // processor's, or the machine was resumed on another host): the span starts at its own first
    // reading then. Waits on the steady clock only; 0.001 when the counter stands still.
    static double measureMicrosPerTick(Reading start, const std::function<Reading()>& read);

private:
    static double calibrate();
    static std::atomic_bool s_timeStampCounter;
    static std::atomic<double> s_microsPerTick;
};

// Scoped timer: adds its elapsed time to an entry of g_stats. The description is read when the
// scope ends, so it must outlive the timer.
class AutoStat
{
public:
    explicit AutoStat(StatId id, const std::string* description = nullptr)
    {
        if (id == INVALID_STAT_ID || g_stats.isPaused())
            return;
        m_id = id;
        m_description = description;
        m_start = StatClock::now();
    }
    AutoStat(StatId id, const std::string& description) : AutoStat(id, &description) {}
    AutoStat(StatId id, std::string&& description) = delete;
    // Looks the entry up by name (under the lock): for scopes that run rarely.
    AutoStat(int type, std::string_view name) : AutoStat(g_stats.isPaused() ? INVALID_STAT_ID : g_stats.id(type, name)) {}
    ~AutoStat()
    {
        if (m_id != INVALID_STAT_ID)
            g_stats.record(m_id, StatClock::micros(m_start, StatClock::now()),
                           m_description ? std::string_view(*m_description) : std::string_view());
    }
    AutoStat(const AutoStat&) = delete;
    AutoStat& operator=(const AutoStat&) = delete;

private:
    StatId m_id{ INVALID_STAT_ID };
    const std::string* m_description{ nullptr };
    uint64_t m_start{ 0 };
};
