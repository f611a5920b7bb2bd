#pragma once

#include <memory>
#include <optional>

#include "runtime/color.h"
#include "runtime/geometry.h"

class CoordsBuffer;
class Texture;
using CoordsBufferPtr = std::shared_ptr<CoordsBuffer>;
using TexturePtr = std::shared_ptr<Texture>;

// Where laid-out text enters the calling thread's current draw pool. Called only inside a recording.
namespace TextDrawQueue {

// One glyph quad of the font sheet (DrawPoolManager::addTexturedRect).
void addGlyph(const Rect& dest, const TexturePtr& texture, const Rect& src, const Color& color);
// A text's prepared quads as one primitive of the RECT method with null rectangles (DrawPool::add).
void addCoords(const Color& color, const TexturePtr& texture, const CoordsBufferPtr& coords);
// What of the current pool's coordinates can show (DrawPool::getShownArea); none outside a recording.
std::optional<Rect> getShownArea();

} // namespace TextDrawQueue
