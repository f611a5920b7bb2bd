#pragma once

// A hand-timed reference for the comparisons the benchmarks print beside their own figures.

#include <chrono>
#include <cstddef>

namespace benchtiming {

// Nanoseconds per call of fn, measured over 200 ms of calls made in batches of `batch`
// between clock reads (fewer for heavier calls).
template<typename F>
double nanosPerCall(F&& fn, int batch = 64)
{
    using clock = std::chrono::steady_clock;
    size_t calls = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(200)) {
        for (int i = 0; i < batch; ++i)
            fn();
        calls += static_cast<size_t>(batch);
        now = clock::now();
    }
    return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

} // namespace benchtiming
