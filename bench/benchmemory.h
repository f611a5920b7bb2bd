#pragma once

// The process's resident memory, for the benchmarks that report what an input costs in memory.

#include <cstring>
#include <fstream>
#include <string>

namespace benchmemory {

// Kilobytes of the "VmHWM" or "VmRSS" line of /proc/self/status.
inline long statusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key))
            return std::stol(line.substr(std::strlen(key) + 1));
    return 0;
}

// Resets the peak resident size to the current one.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace benchmemory
