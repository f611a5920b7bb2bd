#include "runtime/repeatederror.h"

#include <algorithm>
#include <atomic>
#include <functional>

#include "runtime/clock.h"
#include "runtime/logger.h"

namespace {

thread_local RepeatedErrors* t_collector = nullptr;
// Set while a count is logged: that line is written.
thread_local bool t_reporting = false;
std::atomic<RepeatedErrors*> s_shared{ nullptr };

constexpr size_t EXAMPLE_LENGTH = 1000;

// The collectors alive, for flushAll. Never destroyed: collectors may outlive other static objects.
struct Registry
{
    std::mutex mutex;
    std::vector<RepeatedErrors*> collectors;
};

Registry& registry()
{
    static auto* collectors = new Registry;
    return *collectors;
}

bool isWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The level, then the whole text with every word that holds a digit (a number, 0x1F, an id, a line of a
// script) or is a byte in hexadecimal (AB) written as '#'. Lines that differ in their words, wherever
// they differ (after a first line that many errors share, far into a long text), are of other shapes.
std::string shapeOf(Fw::LogLevel level, std::string_view message)
{
    std::string shape(1, static_cast<char>(level));
    for (size_t i = 0; i < message.size();) {
        const bool sign = message[i] == '-' && i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9';
        if (!isWordChar(message[i]) && !sign) {
            shape += message[i++];
            continue;
        }
        size_t end = sign ? i + 1 : i;
        bool digit = false;
        while (end < message.size() && isWordChar(message[end]))
            digit |= message[end] >= '0' && message[end] <= '9', ++end;
        const std::string_view word = message.substr(i, end - i);
        const bool hexByte = word.size() == 2 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'F'; });
        if (!digit && !hexByte) {
            shape += word;
        } else {
            // A list of numbers is one number: drop the separators after the last one.
            const size_t last = shape.find_last_not_of(" ,");
            if (last != std::string::npos && shape[last] == '#')
                shape.resize(last + 1);
            else
                shape += '#';
        }
        i = end;
    }
    return shape;
}

// A line as the counts quote it: the whole text up to EXAMPLE_LENGTH characters, cut on a character boundary
// ("..." marks a cut), so that an error below a heading line many errors share is quoted too. Line breaks
// are written as \n: a count stays one line.
std::string excerpt(std::string_view text)
{
    size_t end = std::min(text.size(), EXAMPLE_LENGTH);
    if (end < text.size()) {
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    std::string quote;
    quote.reserve(end + 8);
    for (const char c : text.substr(0, end)) {
        if (c == '\n')
            quote += "\\n";
        else
            quote += c;
    }
    if (end < text.size())
        quote += "...";
    return quote;
}

} // namespace

RepeatedErrors::RepeatedErrors(int64_t periodMillis) : m_periodMillis(periodMillis)
{
    auto& all = registry();
    const std::lock_guard lock(all.mutex);
    all.collectors.push_back(this);
}

RepeatedErrors::~RepeatedErrors()
{
    {
        auto& all = registry();
        const std::lock_guard lock(all.mutex);
        std::erase(all.collectors, this);
    }
    flush();
}

RepeatedErrors::Scope::Scope(RepeatedErrors& errors) : m_previous(t_collector) { t_collector = &errors; }

RepeatedErrors::Scope::~Scope() { t_collector = m_previous; }

void RepeatedErrors::shareWithOtherThreads(RepeatedErrors* errors) { s_shared.store(errors); }

bool RepeatedErrors::absorb(Fw::LogLevel level, std::string_view message)
{
    if (level < Fw::LogWarning || level >= Fw::LogFatal || t_reporting)
        return false;
    RepeatedErrors* const collector = t_collector ? t_collector : s_shared.load();
    return collector && collector->count(level, message);
}

bool RepeatedErrors::count(Fw::LogLevel level, std::string_view message)
{
    std::string key = shapeOf(level, message);
    const std::lock_guard lock(m_mutex);
    const int64_t now = g_clock.millis();
    auto found = m_shapes.find(key);
    if (found == m_shapes.end()) {
        if (m_shapes.size() >= MAX_SHAPES)
            makeRoom(now);
        found = m_shapes.try_emplace(std::move(key), level, now).first;
    } else if (now - found->second.periodStart >= m_periodMillis) {
        report(found->second, now);
        found->second = Shape(level, now);
    }

    Shape& shape = found->second;
    shape.lastSeen = ++m_lines;
    const size_t hash = std::hash<std::string_view>{}(message);
    for (Line& line : shape.lines) {
        if (line.hash == hash && line.size == message.size() && message.starts_with(line.text)) {
            ++line.repeats;
            return true;
        }
    }
    if (shape.lines.size() < DISTINCT_LINES) {
        shape.lines.push_back(Line{ std::string(message.substr(0, KEPT_TEXT)), message.size(), hash, 0 });
        return false;
    }
    ++shape.others;
    return true;
}

void RepeatedErrors::makeRoom(int64_t now)
{
    const size_t before = m_shapes.size();
    std::erase_if(m_shapes, [&](const auto& entry) {
        if (now - entry.second.periodStart < m_periodMillis)
            return false;
        report(entry.second, now);
        return true;
    });
    if (m_shapes.size() < before)
        return;
    const auto oldest = std::min_element(m_shapes.begin(), m_shapes.end(),
                                         [](const auto& a, const auto& b) { return a.second.lastSeen < b.second.lastSeen; });
    report(oldest->second, now);
    m_shapes.erase(oldest);
}

void RepeatedErrors::report(const Shape& shape, int64_t now)
{
    const int64_t seconds = std::max<int64_t>((now - shape.periodStart + 999) / 1000, 1);
    // Logged past the collectors.
    t_reporting = true;
    for (const Line& line : shape.lines) {
        if (line.repeats > 0)
            g_logger.log(shape.level, fmt::format("The line \"{}\" repeated {} more times in the last {} s", excerpt(line.text),
                                                  line.repeats, seconds));
    }
    if (shape.others > 0 && !shape.lines.empty()) {
        g_logger.log(shape.level, fmt::format("{} other lines like \"{}\" were held back in the last {} s", shape.others,
                                              excerpt(shape.lines.front().text), seconds));
    }
    t_reporting = false;
}

void RepeatedErrors::flush()
{
    const std::lock_guard lock(m_mutex);
    const int64_t now = g_clock.millis();
    for (const auto& [key, shape] : m_shapes)
        report(shape, now);
    m_shapes.clear();
}

void RepeatedErrors::flushAll()
{
    auto& all = registry();
    const std::lock_guard lock(all.mutex);
    for (RepeatedErrors* collector : all.collectors)
        collector->flush();
}
