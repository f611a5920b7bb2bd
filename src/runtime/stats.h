#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One timed measurement.
struct Stat
{
    int64_t timeMicros{ 0 };
    std::string name;
    std::string description;
};

// Accumulated calls and time of one named entry.
struct StatsData
{
    uint32_t calls{ 0 };
    uint64_t totalMicros{ 0 };
    std::string description;
};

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

    int types() const { return TYPE_COUNT; }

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
    struct TypeData
    {
        std::unordered_map<std::string, StatsData> entries;
        std::deque<std::unique_ptr<Stat>> slow;
        int64_t startMicros{ 0 };
    };

    static bool validType(int type) { return type >= 0 && type < TYPE_COUNT; }

    std::atomic<int64_t> m_sleepTime{ 0 };
    TypeData m_types[TYPE_COUNT];
    std::set<StatsWidget*> m_widgets;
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
    std::mutex m_mutex;
};

extern Stats g_stats;

// Scoped timer: adds its elapsed time to the statistics of its type.
class AutoStat
{
public:
    AutoStat(int type, std::string_view name, std::string_view description = {});
    ~AutoStat();
    AutoStat(const AutoStat&) = delete;
    AutoStat& operator=(const AutoStat&) = delete;

private:
    int m_type;
    std::unique_ptr<Stat> m_stat;
    std::chrono::steady_clock::time_point m_start;
};
