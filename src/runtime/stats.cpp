/*
 * Counts calls and microseconds per named statistic, keeps the slow calls of each type, and
 * reports both, along with counts of live objects. A name within a type becomes a StatId under
 * m_mutex; each thread then adds to counters of its own, and reports sum them over the threads.
 * Clearing leaves those counters alone and stores their sums as a baseline that later reports
 * subtract. The clock part measures how long a tick of the CPU counter lasts against the steady
 * clock. Widgets register by pointer, and their report walks the tree from the root to find those
 * not attached to it.
 */
#include "runtime/stats.h"

#include <algorithm>
#include <map>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <fmt/format.h>

#include "runtime/initorder.h"
#include "runtime/stdext.h"

VANTOREL_INIT_BASE Stats g_stats;

namespace {

// Constant-initialized, so it already holds 1 when the constructor of g_stats draws its serial,
// however early that runs.
std::atomic<uint64_t> g_nextStatsSerial{ 1 };

bool hasInvariantTimeStampCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The first query gives the highest extended leaf in eax; leaf 0x80000007 may be read only
    // when that reaches it.
    if (!__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) || eax < 0x80000007)
        return false;
    __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
    // Bit 8 of edx promises a constant rate in all power states. Without it, a rate measured once
    // would not hold later.
    return (edx & (1u << 8)) != 0;
#else
    return false;
#endif
}

// The counter read on both sides of the steady clock, taking the closest of a few tries.
StatClock::Reading readClockPair()
{
    StatClock::Reading best{};
    uint64_t bestSpread = UINT64_MAX;
    for (int i = 0; i < 5; ++i) {
        const uint64_t before = StatClock::now();
        const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        const uint64_t after = StatClock::now();
        // A thread switch between the two reads widens the gap and spoils the pairing, so the
        // narrowest gap wins. Reads of 1000 and 1040 place the steady clock's time at tick 1020.
        if (after - before < bestSpread) {
            bestSpread = after - before;
            best = { before + (after - before) / 2, nanos };
        }
    }
    return best;
}

} // namespace

std::atomic_bool StatClock::s_timeStampCounter{ hasInvariantTimeStampCounter() };
std::atomic<double> StatClock::s_microsPerTick{ 0 };

namespace {
// The reference reading for the counter's rate, taken at start-up (after the choice of counter).
const StatClock::Reading s_readClockOrigin = readClockPair();
std::atomic<uint64_t> s_originTicks{ s_readClockOrigin.ticks };
std::atomic<int64_t> s_originNanos{ s_readClockOrigin.nanos };
} // namespace

double StatClock::measureMicrosPerTick(Reading start, const std::function<Reading()>& read)
{
    constexpr int64_t MIN_SPAN_NANOS = 2'000'000;
    Reading now = read();
    // A counter at or behind the start reading gives no usable span, so the measurement begins
    // afresh from this reading.
    if (now.ticks <= start.ticks)
        start = now;
    // Spins until the span is long enough, so a call right after the start reading takes about two
    // milliseconds.
    while (now.nanos - start.nanos < MIN_SPAN_NANOS)
        now = read();
    // The counter did not advance: one nanosecond per tick is assumed, which also avoids a
    // division by zero.
    if (now.ticks <= start.ticks)
        return 0.001;
    // For example, 3,000,000 ns over 9,000,000 ticks give 3000 / 9,000,000, about 0.00033
    // microseconds per tick.
    return static_cast<double>(now.nanos - start.nanos) / 1000.0 / static_cast<double>(now.ticks - start.ticks);
}

double StatClock::calibrate()
{
    double perTick = 0.001; // steady clock nanoseconds
    if (s_timeStampCounter.load(std::memory_order_relaxed)) {
        // The rate over the time since start-up, at least two milliseconds.
        const Reading origin{ s_originTicks.load(std::memory_order_relaxed), s_originNanos.load(std::memory_order_relaxed) };
        perTick = measureMicrosPerTick(origin, readClockPair);
    }
    s_microsPerTick.store(perTick, std::memory_order_relaxed);
    return perTick;
}

Stats::Stats() : m_serial(g_nextStatsSerial.fetch_add(1, std::memory_order_relaxed)) {}

Stats::~Stats() = default;

Stats::ThreadCounters::~ThreadCounters()
{
    // Chunks that were never needed are null, which delete[] accepts.
    for (auto& chunk : chunks)
        delete[] chunk.load(std::memory_order_relaxed);
}

// Gives the owning thread its counter for an id and allocates the chunk on first use. Chunks never
// move, so counters stay in place as ids are added. Only the owner may call this: two threads
// could both find a chunk missing and each allocate one.
Stats::Counter* Stats::ThreadCounters::at(StatId id)
{
    const size_t index = id / CHUNK;
    if (index >= MAX_CHUNKS)
        return nullptr;
    Counter* chunk = chunks[index].load(std::memory_order_relaxed);
    if (!chunk) {
        chunk = new Counter[CHUNK];
        // Pairs with the acquire in find(): a reporting thread that sees the pointer also sees the
        // constructed counters.
        chunks[index].store(chunk, std::memory_order_release);
    }
    return &chunk[id % CHUNK];
}

const Stats::Counter* Stats::ThreadCounters::find(StatId id) const
{
    const size_t index = id / CHUNK;
    if (index >= MAX_CHUNKS)
        return nullptr;
    const Counter* chunk = chunks[index].load(std::memory_order_acquire);
    return chunk ? &chunk[id % CHUNK] : nullptr;
}

Stats::ThreadCounters& Stats::threadCounters()
{
    // The usual path, without a lock. Comparing serials and not addresses keeps a cache left by a
    // destroyed Stats from matching a new one at the same address.
    if (t_countersOf == m_serial)
        return *t_counters;

    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(m_mutex);
    // A thread id is reused only after its thread ended: the counters pass on to the new thread.
    auto it = std::find_if(m_threads.begin(), m_threads.end(), [&](const auto& counters) { return counters->thread == self; });
    if (it == m_threads.end())
        it = m_threads.insert(m_threads.end(), std::make_unique<ThreadCounters>(self));
    t_countersOf = m_serial;
    // A unique_ptr owns the counters, so this pointer stays valid when m_threads grows.
    t_counters = it->get();
    return *t_counters;
}

// An id is the index of its entry in m_entries, handed out when a name is first seen. The same
// name under two types gets two ids. A bad type, or an id that would pass the chunk table, gives
// INVALID_STAT_ID.
StatId Stats::id(int type, std::string_view name)
{
    if (!validType(type))
        return INVALID_STAT_ID;
    std::lock_guard lock(m_mutex);
    auto& ids = m_types[type].ids;
    if (const auto it = ids.find(name); it != ids.end())
        return it->second;
    const auto id = static_cast<StatId>(m_entries.size());
    if (id / ThreadCounters::CHUNK >= ThreadCounters::MAX_CHUNKS)
        return INVALID_STAT_ID;
    m_entries.push_back(Entry{ type, std::string(name) });
    ids.emplace(std::string(name), id);
    return id;
}

// Does not look at m_paused; recordOnce() and add() check it before they call this. An id beyond
// the chunk table is dropped.
void Stats::count(StatId id, int64_t micros)
{
    Counter* counter = threadCounters().at(id);
    if (!counter)
        return;
    bump(*counter, micros);
}

void Stats::recordOnce(StatId id, int64_t micros, std::string_view description)
{
    if (id == INVALID_STAT_ID || m_paused)
        return;
    count(id, micros);
    if (micros <= SLOW_THRESHOLD_MICROS)
        return;

    auto stat = std::make_unique<Stat>();
    stat->timeMicros = micros;
    stat->description = description;
    int type = 0;
    {
        // Another thread may be adding entries, so the name is copied under the lock. The block
        // ends before addSlow(), which takes m_mutex itself.
        std::lock_guard lock(m_mutex);
        if (id >= m_entries.size())
            return;
        stat->name = m_entries[id].name;
        type = m_entries[id].type;
    }
    addSlow(type, std::move(stat));
}

void Stats::add(int type, std::unique_ptr<Stat> stat)
{
    if (!validType(type) || m_paused || !stat)
        return;
    // Must come before the move below, as it reads the stat. Without an id the call goes uncounted
    // but can still enter the slow list.
    if (const StatId statId = id(type, stat->name); statId != INVALID_STAT_ID)
        count(statId, stat->timeMicros);
    if (stat->timeMicros > SLOW_THRESHOLD_MICROS)
        addSlow(type, std::move(stat));
}

// Drops the oldest stat once MAX_SLOW_ENTRIES are held. The type is used as an index unchecked, so
// callers must have validated it.
void Stats::addSlow(int type, std::unique_ptr<Stat> stat)
{
    std::lock_guard lock(m_mutex);
    auto& slow = m_types[type].slow;
    if (slow.size() >= MAX_SLOW_ENTRIES)
        slow.pop_front();
    slow.push_back(std::move(stat));
}

// The caller must hold m_mutex, since this walks m_threads. Threads may go on counting meanwhile,
// so the two sums can be a moment apart.
std::pair<uint64_t, uint64_t> Stats::sumOf(StatId id) const
{
    uint64_t calls = 0;
    uint64_t micros = 0;
    for (const auto& counters : m_threads) {
        if (const Counter* counter = counters->find(id)) {
            calls += counter->calls.load(std::memory_order_relaxed);
            micros += counter->totalMicros.load(std::memory_order_relaxed);
        }
    }
    return { calls, micros };
}

// With 120 calls summed now and 150 at the next report, that report shows 30. The caller must hold
// m_mutex.
void Stats::resetEntry(Entry& entry, StatId id)
{
    std::tie(entry.clearedCalls, entry.clearedMicros) = sumOf(id);
}

std::string Stats::get(int type, int limit, bool pretty)
{
    if (!validType(type))
        return {};

    // Held to the end, because the rows only view the names stored in m_entries.
    std::lock_guard lock(m_mutex);
    const auto now = static_cast<int64_t>(stdext::micros());
    auto& data = m_types[type];

    const int64_t elapsed = now - data.startMicros;
    struct Row
    {
        std::string_view name;
        uint64_t calls;
        uint64_t totalMicros;
    };
    std::vector<Row> rows;
    rows.reserve(data.ids.size());
    uint64_t sum = 0;
    for (StatId statId = 0; statId < m_entries.size(); ++statId) {
        const Entry& entry = m_entries[statId];
        if (entry.type != type)
            continue;
        const auto [calls, micros] = sumOf(statId);
        // An entry exists from its first measurement after the last clear.
        if (calls == entry.clearedCalls)
            continue;
        rows.push_back(Row{ entry.name, calls - entry.clearedCalls, micros - entry.clearedMicros });
        sum += rows.back().totalMicros;
    }
    if (rows.empty())
        return {};
    // Both are divisors of the percentages below.
    if (sum == 0 || elapsed == 0)
        return {};
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.totalMicros > b.totalMicros; });

    std::string out;
    if (pretty)
        out = fmt::format("Function{:>42}{:>10}{:>10}{:>10}\n", "Calls", "Time (ms)", "Time (%)", "Cpu (%)");
    else
        out = fmt::format("Stats|{}|{}|{}|{}|{}\n", type, limit, now, sum, elapsed);

    // Tested before the conversion to size_t, which would turn -2 into a huge row count.
    if (limit < 0)
        return out;
    const size_t maxRows = static_cast<size_t>(limit) + 1;
    for (size_t i = 0; i < rows.size() && i < maxRows; ++i) {
        const Row& row = rows[i];
        if (pretty) {
            // With at most 45 characters shown, the width left for the calls is at least 5 and
            // cannot wrap below zero. The column ends at character 50, as in the header: a name of
            // 12 characters gets a width of 38.
            const std::string_view shown = row.name.substr(0, 45);
            const auto total = static_cast<int64_t>(row.totalMicros);
            // Integer division truncates. With a sum of 8000 and 100000 elapsed, a row of 2000
            // microseconds shows 2 ms, 25 percent of the measured time and 2 percent of the
            // elapsed time.
            out += fmt::format("{}{:>{}}{:>10}{:>10}{:>10}\n", shown, row.calls, 50 - shown.size(), total / 1000,
                               total * 100 / static_cast<int64_t>(sum), total * 100 / elapsed);
        } else {
            out += fmt::format("{}|{}|{}\n", row.name, row.calls, row.totalMicros);
        }
    }
    return out;
}

// Lists the newest stats first. The limit counts rows written, so stats faster than minTimeMillis
// do not use it up.
std::string Stats::getSlow(int type, int limit, int minTimeMillis, bool pretty)
{
    if (!validType(type))
        return {};

    std::lock_guard lock(m_mutex);
    std::string out;
    if (pretty)
        out = fmt::format("Function{:>42}{:>20}\n", "Time (ms)", "Extra description");
    else
        out = fmt::format("Slow|{}|{}|{}|{}\n", type, limit, minTimeMillis, stdext::micros());

    if (limit < 0)
        return out;
    const size_t maxRows = static_cast<size_t>(limit) + 1;
    // Widened before multiplying: 3,000,000 ms would overflow a 32-bit int as microseconds.
    const int64_t minMicros = static_cast<int64_t>(minTimeMillis) * 1000;
    size_t written = 0;
    const auto& slow = m_types[type].slow;
    for (auto it = slow.rbegin(); it != slow.rend() && written < maxRows; ++it) {
        const Stat& stat = **it;
        if (stat.timeMicros < minMicros)
            continue;
        if (pretty) {
            const std::string_view shown = std::string_view(stat.name).substr(0, 45);
            out += fmt::format("{}{:>{}}{:>20}\n", shown, stat.timeMicros / 1000, 50 - shown.size(), stat.description);
        } else {
            out += fmt::format("{}|{}|{}\n", stat.name, stat.timeMicros, stat.description);
        }
        ++written;
    }
    return out;
}

// Moves the start time along with the baselines, so that get() relates the counts to the time in
// which they arose. The slow list stays; clearSlow() empties it.
void Stats::clear(int type)
{
    if (!validType(type))
        return;
    std::lock_guard lock(m_mutex);
    m_types[type].startMicros = static_cast<int64_t>(stdext::micros());
    for (StatId statId = 0; statId < m_entries.size(); ++statId) {
        if (m_entries[statId].type == type)
            resetEntry(m_entries[statId], statId);
    }
}

void Stats::clearSlow(int type)
{
    if (!validType(type))
        return;
    std::lock_guard lock(m_mutex);
    m_types[type].slow.clear();
}

void Stats::clearAll()
{
    std::lock_guard lock(m_mutex);
    for (auto& data : m_types)
        data.slow.clear();
    for (StatId statId = 0; statId < m_entries.size(); ++statId)
        resetEntry(m_entries[statId], statId);
    m_sleepTime = 0;
}

// Stores the bare pointer without owning it. getWidgetsInfo() dereferences each one, so a widget
// must be removed before it is destroyed. None of these three methods takes m_mutex, so their
// calls must not overlap.
void Stats::addWidget(StatsWidget* widget)
{
    ++m_widgetsCreated;
    m_widgets.insert(widget);
}

void Stats::removeWidget(StatsWidget* widget)
{
    ++m_widgetsDestroyed;
    m_widgets.erase(widget);
}

namespace {

struct WidgetTreeNode
{
    StatsWidget* widget{ nullptr };
    // Widgets below this one at any depth, itself not included.
    int descendants{ 0 };
    std::vector<WidgetTreeNode> children;
};

// Copies the tree below a widget and marks each widget it meets as reachable. A child adds itself
// and its own descendants: a leaf and a child with 3 below it make 1 + 4 = 5. The children must
// form a tree, as a cycle would recurse without end.
WidgetTreeNode buildWidgetTree(StatsWidget* widget)
{
    WidgetTreeNode node;
    node.widget = widget;
    widget->statsReachable = true;
    for (StatsWidget* child : widget->statsChildren()) {
        node.children.push_back(buildWidgetTree(child));
        node.descendants += 1 + node.children.back().descendants;
    }
    return node;
}

void writeWidgetTree(std::string& out, const WidgetTreeNode& node, int depth, int limit)
{
    // Here the limit bounds the depth, not the rows. Cutting off a small subtree loses nothing,
    // since a child always has fewer descendants than its parent.
    if (depth >= limit || node.descendants <= 49)
        return;
    out += fmt::format("{}{}|{}\n", std::string(depth, '-'), node.widget->statsId(), node.descendants);
    for (const auto& child : node.children)
        writeWidgetTree(out, child, depth + 1, limit);
}

struct SourceCount
{
    int widgets{ 0 };
    int useCount{ 0 };
};

void writeSourceTable(std::string& out, const std::map<std::string, SourceCount>& table, int limit, int minWidgets)
{
    std::vector<std::pair<std::string, SourceCount>> rows(table.begin(), table.end());
    // Largest first; equal counts in reverse order of source.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        if (a.second.widgets != b.second.widgets)
            return a.second.widgets > b.second.widgets;
        return a.first > b.first;
    });
    // At least one row is allowed, which also keeps a negative limit from becoming a huge unsigned
    // number.
    const size_t maxRows = static_cast<size_t>(std::max(limit, 1));
    size_t written = 0;
    for (const auto& [source, count] : rows) {
        if (written >= maxRows)
            break;
        // The bound itself is excluded: with 20, a source needs 21 widgets to be listed.
        if (count.widgets <= minWidgets)
            continue;
        out += fmt::format("{}|{}|{}\n", source, count.widgets, count.useCount);
        ++written;
    }
}

} // namespace

std::string Stats::getWidgetsInfo(int limit, bool pretty)
{
    // Marks left by an earlier report must go before the walk from the root sets new ones, or
    // widgets detached since then would still pass as attached.
    for (StatsWidget* widget : m_widgets)
        widget->statsReachable = false;

    std::optional<WidgetTreeNode> tree;
    // Without a provider or a root nothing gets marked, and every registered widget is reported as
    // unused.
    if (m_rootWidgetProvider) {
        if (StatsWidget* root = m_rootWidgetProvider())
            tree = buildWidgetTree(root);
    }

    std::map<std::string, SourceCount> all;
    std::map<std::string, SourceCount> unused;
    int unusedCount = 0;
    for (StatsWidget* widget : m_widgets) {
        const std::string source = widget->statsSource();
        const int useCount = widget->statsUseCount();
        auto& entry = all[source];
        entry.widgets += 1;
        entry.useCount += useCount;
        if (!widget->statsReachable) {
            auto& unusedEntry = unused[source];
            unusedEntry.widgets += 1;
            unusedEntry.useCount += useCount;
            ++unusedCount;
        }
    }

    const int widgetsAlive = m_widgetsCreated - m_widgetsDestroyed;
    std::string out;
    if (pretty) {
        out += fmt::format("Widgets: {} ({}/{}/{})\n", widgetsAlive, m_widgetsDestroyed, m_widgetsCreated, unusedCount);
        // Each counter is loaded separately, so the three numbers agree only if no texture comes
        // or goes meanwhile.
        out += fmt::format("Textures: {} ({}/{})\n", m_texturesCreated - m_texturesDestroyed, m_texturesDestroyed.load(),
                           m_texturesCreated.load());
        out += fmt::format("Creatures: {} ({}/{})\n", m_creaturesCreated - m_creaturesDestroyed,
                           m_creaturesDestroyed.load(), m_creaturesCreated.load());
        out += fmt::format("Things: {} ({}/{})\n", m_thingsCreated - m_thingsDestroyed, m_thingsDestroyed.load(),
                           m_thingsCreated.load());
    } else {
        out += fmt::format("{}|{}|{}|{}\n", widgetsAlive, m_widgetsDestroyed, m_widgetsCreated, unusedCount);
        out += fmt::format("{}|{}|{}\n", m_texturesCreated - m_texturesDestroyed, m_texturesDestroyed.load(),
                           m_texturesCreated.load());
        out += fmt::format("{}|{}|{}\n", m_creaturesCreated - m_creaturesDestroyed, m_creaturesDestroyed.load(),
                           m_creaturesCreated.load());
        out += fmt::format("{}|{}|{}\n", m_thingsCreated - m_thingsDestroyed, m_thingsDestroyed.load(),
                           m_thingsCreated.load());
    }

    out += "Active widgets (Widget|Childerns)\n";
    if (tree)
        writeWidgetTree(out, *tree, 0, limit);

    out += pretty ? "\n\nAll Widgets (Source|Widgets|UseCount)\n\n" : "AllWidgets|Source|Widgets|UseCount\n";
    // The limit that bounded the depth of the tree now bounds the rows of each table. Only sources
    // with more than 20 widgets appear here, while the unused table lists even a single widget.
    writeSourceTable(out, all, limit, 20);
    out += pretty ? "\n\nUnused Widgets (Source|Widgets|UseCount)\n\n" : "UnusedWidgets|Source|Widgets|UseCount\n";
    writeSourceTable(out, unused, limit, 0);
    return out;
}
