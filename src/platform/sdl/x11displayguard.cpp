#include "platform/sdl/x11displayguard.h"

#include <atomic>

#include <X11/Xlib.h>

#include "runtime/logger.h"

namespace {

std::atomic<bool> s_connectionLost{ false };

// Xlib comes here once per connection, on the thread that met its loss: the first ends the process with the fatal
// line, the others leave the end to it.
int onDisplayConnectionLost(Display* display)
{
    const bool lostAlready = s_connectionLost.exchange(true);
    // Xlib keeps the connection locked for this thread, which never returns: a thread inside another call on it
    // (the logic thread waking the render thread) would wait there for good instead of stopping where the end of
    // the process expects it. Unlocked, such calls return at once on the broken connection.
    XUnlockDisplay(display);
    if (lostAlready)
        g_logger.awaitProcessEnd();
    g_logger.fatalNow("display connection lost");
}

} // namespace

void installDisplayLossHandler() { XSetIOErrorHandler(&onDisplayConnectionLost); }

bool isDisplayConnectionLost() { return s_connectionLost.load(); }
