#include "render/textdrawqueue.h"

#include "render/coordsbuffer.h"
#include "render/texture.h"

namespace TextDrawQueue {

// The draw pools record these once they exist; until then text records nothing.
void addGlyph(const Rect&, const TexturePtr&, const Rect&, const Color&) {}

void addCoords(const Color&, const TexturePtr&, const CoordsBufferPtr&) {}

} // namespace TextDrawQueue
