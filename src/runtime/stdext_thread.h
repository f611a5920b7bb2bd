#pragma once

#include <cstdint>

namespace stdext {

// Small per-thread id: 0 for the first thread that asks, then 1, 2, ...
int16_t getThreadId();

} // namespace stdext
