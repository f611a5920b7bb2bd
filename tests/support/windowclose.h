#pragma once

#include <string>

namespace testsupport {

// Asks the X window to close as a window manager's close button does (a WM_DELETE_WINDOW
// message); false when the display cannot be opened or the id is not a number.
bool requestWindowClose(const std::string& display, const std::string& windowId);

} // namespace testsupport
