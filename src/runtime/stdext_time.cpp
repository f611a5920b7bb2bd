/*
 * Reads the clocks, sleeps and formats local time. millis() and micros() subtract startup_time()
 * from the steady clock, so wall-clock changes do not move them, while time() and
 * date_time_string() follow the system clock. Both sleeps go through sleepFor, which turns the
 * count into nanoseconds.
 */
#include "runtime/stdext_time.h"

#include <ctime>
#include <limits>
#include <thread>

#include "runtime/exception.h"

namespace stdext {

std::chrono::steady_clock::time_point startup_time()
{
    // A function-local static is initialised once, even when several threads or another file's
    // static initialiser ask first.
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

namespace {
// Fixes the start time during static initialisation even when nothing asks before main.
[[maybe_unused]] const auto g_startupTimeInit = startup_time();

template<typename Unit>
void sleepFor(uint64_t count)
{
    if (count == 0 || static_cast<int64_t>(count) < 0)
        return;
    using Nanos = std::chrono::nanoseconds;
    constexpr auto perUnit = static_cast<uint64_t>(std::chrono::duration_cast<Nanos>(Unit(1)).count());
    constexpr auto maxNanos = static_cast<uint64_t>(std::numeric_limits<Nanos::rep>::max());
    // Compared by division because count * perUnit could wrap. For milliseconds perUnit is
    // 1000000, so counts above 9223372036854 sleep for Nanos::max().
    const Nanos duration = count > maxNanos / perUnit ? Nanos::max() : Nanos(static_cast<Nanos::rep>(count * perUnit));
    std::this_thread::sleep_for(duration);
}
} // namespace

int64_t time()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t millis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startup_time()).count();
}

int64_t micros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startup_time()).count();
}

void millisleep(uint64_t ms) { sleepFor<std::chrono::milliseconds>(ms); }

void microsleep(uint64_t us) { sleepFor<std::chrono::microseconds>(us); }

std::string date_time_string(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[128];
    // strftime returns 0 when the text does not fit the buffer, and also when it is empty.
    const size_t length = std::strftime(buffer, sizeof(buffer), format, &local);
    if (length == 0)
        throw string_error("Failed to format date-time string");
    return std::string(buffer, length);
}

} // namespace stdext
