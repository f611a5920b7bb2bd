#include "render/particledraw.h"

#include "render/painter.h"
#include "render/texture.h"

namespace particledraw {

// The draw pools are not there yet: nothing is recorded until they fill these in.
void addParticle(const Rect&, const Color&, const std::shared_ptr<Texture>&, CompositionMode) { }

void requestForegroundRedraw() { }

} // namespace particledraw
