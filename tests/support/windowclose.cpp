/*
 * Turns the id's text into a window number, then sends that window a WM_DELETE_WINDOW client
 * message over a connection opened for this one call.
 */
#include "support/windowclose.h"

#include <X11/Xlib.h>

namespace testsupport {

bool requestWindowClose(const std::string& display, const std::string& windowId)
{
    unsigned long window = 0;
    try {
        window = std::stoul(windowId);
    } catch (const std::exception&) {
        return false;
    }
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(connection, window, False, NoEventMask, &event) != 0;
    // Flushes the request and waits until the server has handled it; `sent` tells nothing of how
    // the window reacts.
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent;
}

} // namespace testsupport
