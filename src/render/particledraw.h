#pragma once

#include <cstdint>
#include <memory>

#include "runtime/color.h"
#include "runtime/geometry.h"

class Texture;
enum class CompositionMode : uint8_t;

// The particles' only links to the draw pools.
namespace particledraw {

// Records one particle into the calling thread's current draw pool: without a texture a filled rectangle of
// `dest` in `color`; with one, `mode` for the next draw only, then `texture` from its whole area
// (0,0 to its size - 1) onto `dest`, tinted by `color`.
void addParticle(const Rect& dest, const Color& color, const std::shared_ptr<Texture>& texture, CompositionMode mode);

// Asks the foreground pool to be recorded again: its content hash becomes the special value 1 and its
// refresh timer moves 1000 ms back. Logic thread.
void requestForegroundRedraw();

} // namespace particledraw
