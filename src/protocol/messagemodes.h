#pragma once

#include <array>
#include <cstdint>

#include "world/gameconst.h"

// Translation between the client's message modes (0..56, 255 = invalid) and the byte a server
// of the current protocol version uses for the same mode.
namespace Proto {

// Client mode (0..56) to server byte for the current protocol version; 255 where it has none.
extern std::array<uint8_t, 57> messageModesMap;

// Refills the table for the version band holding `protocolVersion` (empty below 740).
void buildMessageModesMap(int protocolVersion);
// 255 for a mode above 56 or one the current version does not know.
uint8_t translateMessageModeToServer(Zel::MessageMode mode);
// 255 when no mode of the current version has that byte.
Zel::MessageMode translateMessageModeFromServer(uint8_t mode);

} // namespace Proto
