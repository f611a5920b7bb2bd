#pragma once

// Set-up shared by the asset targets: the file system, the Lua engine (the loaders call
// script hooks) and the asset managers; the client version a byte of the input picks.
#include <cstdint>

namespace fuzz {

void startAssets();
// One of the client versions whose readers differ; answers the version set.
uint16_t useVersion(uint8_t pick);

} // namespace fuzz
