#include "runtime/stats.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "runtime/stdext.h"

Stats g_stats;

AutoStat::AutoStat(int type, std::string_view name, std::string_view description) : m_type(type)
{
    if (g_stats.isPaused())
        return;
    m_stat = std::make_unique<Stat>();
    m_stat->name = name;
    m_stat->description = description;
    m_start = std::chrono::steady_clock::now();
}

AutoStat::~AutoStat()
{
    if (!m_stat)
        return;
    m_stat->timeMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count();
    g_stats.add(m_type, std::move(m_stat));
}

void Stats::add(int type, std::unique_ptr<Stat> stat)
{
    if (!validType(type) || m_paused || !stat)
        return;

    std::lock_guard lock(m_mutex);
    auto& data = m_types[type];
    auto [it, inserted] = data.entries.try_emplace(stat->name);
    if (inserted)
        it->second.description = stat->description;
    it->second.calls += 1;
    it->second.totalMicros += static_cast<uint64_t>(stat->timeMicros);

    if (stat->timeMicros <= SLOW_THRESHOLD_MICROS)
        return;
    if (data.slow.size() >= MAX_SLOW_ENTRIES)
        data.slow.pop_front();
    data.slow.push_back(std::move(stat));
}

std::string Stats::get(int type, int limit, bool pretty)
{
    if (!validType(type))
        return {};

    std::lock_guard lock(m_mutex);
    const auto now = static_cast<int64_t>(stdext::micros());
    auto& data = m_types[type];
    if (data.entries.empty())
        return {};

    const int64_t elapsed = now - data.startMicros;
    std::vector<std::pair<std::string_view, const StatsData*>> rows;
    rows.reserve(data.entries.size());
    uint64_t sum = 0;
    for (const auto& [name, entry] : data.entries) {
        rows.emplace_back(name, &entry);
        sum += entry.totalMicros;
    }
    if (sum == 0 || elapsed == 0)
        return {};
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second->totalMicros > b.second->totalMicros; });

    std::string out;
    if (pretty)
        out = fmt::format("Function{:>42}{:>10}{:>10}{:>10}\n", "Calls", "Time (ms)", "Time (%)", "Cpu (%)");
    else
        out = fmt::format("Stats|{}|{}|{}|{}|{}\n", type, limit, now, sum, elapsed);

    if (limit < 0)
        return out;
    const size_t maxRows = static_cast<size_t>(limit) + 1;
    for (size_t i = 0; i < rows.size() && i < maxRows; ++i) {
        const auto& [name, entry] = rows[i];
        if (pretty) {
            const std::string_view shown = name.substr(0, 45);
            const auto total = static_cast<int64_t>(entry->totalMicros);
            out += fmt::format("{}{:>{}}{:>10}{:>10}{:>10}\n", shown, entry->calls, 50 - shown.size(), total / 1000,
                               total * 100 / static_cast<int64_t>(sum), total * 100 / elapsed);
        } else {
            out += fmt::format("{}|{}|{}\n", name, entry->calls, entry->totalMicros);
        }
    }
    return out;
}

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

void Stats::clear(int type)
{
    if (!validType(type))
        return;
    std::lock_guard lock(m_mutex);
    m_types[type].startMicros = static_cast<int64_t>(stdext::micros());
    m_types[type].entries.clear();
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
    for (auto& data : m_types) {
        data.entries.clear();
        data.slow.clear();
    }
    m_sleepTime = 0;
}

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
    int descendants{ 0 };
    std::vector<WidgetTreeNode> children;
};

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
    const size_t maxRows = static_cast<size_t>(std::max(limit, 1));
    size_t written = 0;
    for (const auto& [source, count] : rows) {
        if (written >= maxRows)
            break;
        if (count.widgets <= minWidgets)
            continue;
        out += fmt::format("{}|{}|{}\n", source, count.widgets, count.useCount);
        ++written;
    }
}

} // namespace

std::string Stats::getWidgetsInfo(int limit, bool pretty)
{
    for (StatsWidget* widget : m_widgets)
        widget->statsReachable = false;

    std::optional<WidgetTreeNode> tree;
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
    writeSourceTable(out, all, limit, 20);
    out += pretty ? "\n\nUnused Widgets (Source|Widgets|UseCount)\n\n" : "UnusedWidgets|Source|Widgets|UseCount\n";
    writeSourceTable(out, unused, limit, 0);
    return out;
}
