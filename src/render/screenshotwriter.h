#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/geometry.h"

// Saves pixels read back with glReadPixels (RGBA, rows bottom-up) as an upright, fully opaque PNG in a task on
// the thread pool. A failure is logged at error level as failurePrefix followed by the reason.
void saveScreenshotAsync(const Size& size, std::vector<uint8_t> pixels, std::string fileName, std::string failurePrefix);
