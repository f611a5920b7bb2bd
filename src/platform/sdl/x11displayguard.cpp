#include "platform/sdl/x11displayguard.h"

#include <X11/Xlib.h>

#include "runtime/logger.h"

namespace {

int onDisplayConnectionLost(Display*)
{
    g_logger.fatalNow("display connection lost");
}

} // namespace

void installDisplayLossHandler() { XSetIOErrorHandler(&onDisplayConnectionLost); }
