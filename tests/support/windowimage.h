#pragma once

#include <array>
#include <string>

#include "render/image.h"

struct SDL_Window;

namespace testsupport {

// Red, green and blue of what the X server shows at (x, y) of an SDL window, counted from its top-left
// corner; -1 each when it cannot be read (no X11 window, a point outside it).
std::array<int, 3> shownPixel(SDL_Window* window, int x, int y);

// What the X server shows of a window (its id a decimal number), opaque RGBA; 0 x 0 when it cannot be read.
Image shownWindow(const std::string& display, const std::string& windowId);

// Red, green and blue at the middle of the pointer's cursor as the X server of the display shows it;
// -1 each when it cannot be read.
std::array<int, 3> shownCursorMiddle(const std::string& display);

} // namespace testsupport
