#include "platform/sdl/x11displayguard.h"

#include <atomic>

#include <X11/Xlib.h>

#include "runtime/logger.h"

namespace {

std::atomic<bool> s_connectionLost{ false };

// Every thread that calls into the lost connection comes here (the logic thread waking the render thread, a
// static destructor): the first ends the process with the fatal line, the others leave the end to it.
int onDisplayConnectionLost(Display*)
{
    if (s_connectionLost.exchange(true))
        g_logger.awaitProcessEnd();
    g_logger.fatalNow("display connection lost");
}

} // namespace

void installDisplayLossHandler() { XSetIOErrorHandler(&onDisplayConnectionLost); }
