#pragma once

// Set-up shared by the asset targets: the file system, the Lua engine (the loaders call
// script hooks) and the asset managers; the client version a byte of the input picks.
#include <cstdint>
#include <string>

namespace fuzz {

void startAssets();
// One of the client versions whose readers differ; answers the version set.
uint16_t useVersion(uint8_t pick);
// Loads a legacy sprite store (.spr or .cwm) and reads its first sprites, then unloads it.
void readSprites(const std::string& file);

} // namespace fuzz
