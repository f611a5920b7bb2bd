#pragma once

#include "runtime/geometry.h"
#include "world/declarations.h"

// Draws a thing's first layer, patterns 0 and phase 0 sized cell into a frame buffer of its exact size (at
// least one sprite), its bottom-right sprite cell in the buffer's bottom-right corner, stretched into `dest`.
void drawThingInFrame(const ThingPtr& thing, const Rect& dest);
