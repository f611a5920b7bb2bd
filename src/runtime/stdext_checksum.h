#pragma once

#include <cstdint>
#include <span>

namespace stdext {

// Adler-32 of the bytes (1 for an empty span).
uint32_t computeChecksum(std::span<const uint8_t> data);

} // namespace stdext
