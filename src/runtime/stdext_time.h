#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace stdext {

// Monotonic time point fixed during static initialisation (or at first use, if earlier).
std::chrono::steady_clock::time_point startup_time();

// Seconds since the Unix epoch (wall clock).
int64_t time();
// Monotonic time since startup_time().
int64_t millis();
int64_t micros();

// A value of 0, or negative when read as signed, returns at once.
void millisleep(uint64_t ms);
void microsleep(uint64_t us);

// Current local time through strftime; throws string_error when the result is empty or too long.
std::string date_time_string(const char* format);

} // namespace stdext
