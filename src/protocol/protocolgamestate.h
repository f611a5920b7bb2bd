#pragma once

#include <cstdint>

#include "session/game.h"

// The running game's version and features, as the message readers and writers ask for them.
namespace protocolgame {

inline bool has(Zel::GameFeature feature) { return g_game.getFeature(feature); }
inline uint16_t clientVersion() { return g_game.getClientVersion(); }

} // namespace protocolgame
