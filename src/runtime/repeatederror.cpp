#include "runtime/repeatederror.h"

#include <algorithm>
#include <atomic>

#include "runtime/clock.h"
#include "runtime/logger.h"

namespace {

thread_local RepeatedErrors* t_collector = nullptr;
// Set while a count is logged: that line is written.
thread_local bool t_reporting = false;
std::atomic<RepeatedErrors*> s_shared {nullptr};

constexpr size_t SHAPE_LENGTH = 240;
constexpr size_t EXAMPLE_LENGTH = 200;
constexpr std::string_view OTHER_SHAPES = "(other errors)";

bool isWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The first SHAPE_LENGTH characters of the first line, every word that holds a digit (a number,
// 0x1F, an id) or is a byte in hexadecimal (AB) written as '#'.
std::string shapeOf(std::string_view message)
{
    message = message.substr(0, message.find('\n'));
    std::string shape;
    for (size_t i = 0; i < message.size() && shape.size() < SHAPE_LENGTH;) {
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

} // namespace

RepeatedErrors::Scope::Scope(RepeatedErrors& errors) : m_previous(t_collector) { t_collector = &errors; }

RepeatedErrors::Scope::~Scope() { t_collector = m_previous; }

void RepeatedErrors::shareWithOtherThreads(RepeatedErrors* errors) { s_shared.store(errors); }

bool RepeatedErrors::absorb(Fw::LogLevel level, std::string_view message)
{
    if (level < Fw::LogWarning || level >= Fw::LogFatal || t_reporting)
        return false;
    RepeatedErrors* const collector = t_collector ? t_collector : s_shared.load();
    return collector && collector->count(message);
}

bool RepeatedErrors::count(std::string_view message)
{
    const std::lock_guard lock(m_mutex);
    std::string key = shapeOf(message);
    const int64_t now = g_clock.millis();
    if (m_shapes.size() >= MAX_SHAPES && !m_shapes.contains(key)) {
        // A collector that lives long makes room for new shapes: those whose period is over go.
        std::erase_if(m_shapes, [&](const auto& entry) {
            if (now - entry.second.periodStart < m_periodMillis)
                return false;
            report(entry.second, now);
            return true;
        });
        if (m_shapes.size() >= MAX_SHAPES)
            key = OTHER_SHAPES;
    }
    Shape& shape = m_shapes[key];
    if (!shape.example.empty() && now - shape.periodStart < m_periodMillis) {
        ++shape.counted;
        return true;
    }
    report(shape, now);
    shape.periodStart = now;
    shape.counted = 0;
    shape.example = std::string(message.substr(0, std::min(message.find('\n'), EXAMPLE_LENGTH)));
    return false;
}

void RepeatedErrors::report(const Shape& shape, int64_t now)
{
    if (shape.counted == 0)
        return;
    // Logged past the collectors.
    t_reporting = true;
    g_logger.warning("The line \"{}\" repeated {} more times in the last {} s", shape.example, shape.counted,
                     (now - shape.periodStart + 999) / 1000);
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
