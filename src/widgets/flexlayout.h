#pragma once

#include "widgets/declarations.h"

// Places the children of a flex container (display flex or inline-flex) in one pass of the CSS flexible
// box algorithm: items ordered, broken into lines, grown or shrunk along the main axis, aligned on both
// axes, their rects set; nested flex containers are laid out again when their rect changed. The HTML
// layer's size task calls it; nesting is limited to 32 levels per thread. Logic thread.
void layoutFlex(UIWidget& container);
