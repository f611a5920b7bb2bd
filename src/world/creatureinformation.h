#pragma once

// Creature information (bars, names) asked for while the map pool records is queued, because the
// creature-information pool records on another thread at the same time; this draws the queue into
// the current pool (the creature-information pool's own recording), a frame after the map.
void drawDeferredCreatureInformation();
