#include "runtime/repeatederror.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <random>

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
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The key of KeyedHash, drawn once per process: a line of the log cannot be made to share the hash of another
// when the key is not known outside the process.
const std::array<uint64_t, 2>& processKey()
{
    static const std::array<uint64_t, 2> key = [] {
        std::random_device device;
        const auto draw = [&] { return uint64_t(device()) << 32 | device(); };
        return std::array<uint64_t, 2>{ draw(), draw() };
    }();
    return key;
}

// SipHash-2-4 under processKey(), of a text fed in pieces: equal for equal texts however they were cut. A keyed
// function, since a hash of a fixed seed, however it is mixed, has collisions that can be computed once and sent.
class KeyedHash
{
public:
    KeyedHash()
    {
        const auto& [k0, k1] = processKey();
        m_v[0] = k0 ^ 0x736f6d6570736575ULL;
        m_v[1] = k1 ^ 0x646f72616e646f6dULL;
        m_v[2] = k0 ^ 0x6c7967656e657261ULL;
        m_v[3] = k1 ^ 0x7465646279746573ULL;
    }

    static uint64_t of(std::string_view text)
    {
        KeyedHash hash;
        hash.add(text);
        return hash.finish();
    }

    void add(char c)
    {
        m_word |= uint64_t(static_cast<unsigned char>(c)) << (8 * (m_length % 8));
        if (++m_length % 8 == 0) {
            compress(m_word);
            m_word = 0;
        }
    }
    void add(std::string_view text)
    {
        while (!text.empty() && m_length % 8 != 0) {
            add(text.front());
            text.remove_prefix(1);
        }
        for (; text.size() >= 8; text.remove_prefix(8)) {
            uint64_t word = 0;
            for (size_t i = 0; i < 8; ++i)
                word |= uint64_t(static_cast<unsigned char>(text[i])) << (8 * i);
            compress(word);
            m_length += 8;
        }
        for (const char c : text)
            add(c);
    }
    uint64_t finish()
    {
        compress(m_word | uint64_t(m_length) << 56);
        m_v[2] ^= 0xff;
        for (int i = 0; i < 4; ++i)
            round();
        return m_v[0] ^ m_v[1] ^ m_v[2] ^ m_v[3];
    }

private:
    void compress(uint64_t word)
    {
        m_v[3] ^= word;
        round();
        round();
        m_v[0] ^= word;
    }
    void round()
    {
        auto& [v0, v1, v2, v3] = m_v;
        v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
        v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
    }

    std::array<uint64_t, 4> m_v;
    uint64_t m_word{ 0 }; // the bytes of a word not yet full, the first lowest
    size_t m_length{ 0 };
};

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

uint64_t RepeatedErrors::hashOfShape(std::string_view message)
{
    KeyedHash shape;
    // After a '#', the blanks and commas that follow are held back: a list of numbers is one number, so they are
    // dropped when another number comes, and written otherwise. They are the text from `held` on.
    bool afterNumber = false;
    size_t held = std::string_view::npos;
    size_t i = 0;
    const auto writeHeld = [&] {
        if (held != std::string_view::npos)
            shape.add(message.substr(held, i - held));
        held = std::string_view::npos;
    };
    while (i < message.size()) {
        const char c = message[i];
        const bool sign = c == '-' && i + 1 < message.size() && isDigit(message[i + 1]);
        if (!isWordChar(c) && !sign) {
            if (afterNumber && (c == ' ' || c == ',')) {
                if (held == std::string_view::npos)
                    held = i;
            } else {
                writeHeld();
                shape.add(c);
                afterNumber = c == '#';
            }
            ++i;
            continue;
        }
        size_t end = sign ? i + 1 : i;
        bool digit = false;
        while (end < message.size() && isWordChar(message[end]))
            digit |= isDigit(message[end]), ++end;
        const std::string_view word = message.substr(i, end - i);
        const bool hexByte = word.size() == 2 && std::all_of(word.begin(), word.end(), [](char letter) { return letter >= 'A' && letter <= 'F'; });
        if (!digit && !hexByte) {
            writeHeld();
            shape.add(word);
            afterNumber = false;
        } else if (afterNumber) {
            held = std::string_view::npos;
        } else {
            writeHeld();
            shape.add('#');
            afterNumber = true;
        }
        i = end;
    }
    writeHeld();
    return shape.finish();
}

bool RepeatedErrors::count(Fw::LogLevel level, std::string_view message)
{
    // Both hashes read the whole line; nothing of it is copied unless it is written.
    const ShapeKey key{ hashOfShape(message), level };
    const uint64_t hash = KeyedHash::of(message);
    const std::lock_guard lock(m_mutex);
    const int64_t now = g_clock.millis();
    auto found = m_shapes.find(key);
    if (found == m_shapes.end()) {
        if (m_shapes.size() >= MAX_SHAPES)
            makeRoom(now);
        found = m_shapes.try_emplace(key, level, now).first;
    } else if (now - found->second.periodStart >= m_periodMillis) {
        report(found->second, now);
        found->second = Shape(level, now);
    }

    Shape& shape = found->second;
    shape.lastSeen = ++m_lines;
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
