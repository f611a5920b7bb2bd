/*
 * Shows a rectangle of the GL back buffer in an X11 window through a GLX extension, and reports
 * when it could not, so that the caller can present the frame another way. init() finds the entry
 * point and keeps it with the display and window id, which copy() uses. A copy runs between two
 * XSync calls under a temporary Xlib error handler, which passes a refusal back through a
 * file-wide flag.
 */
#include "platform/sdl/glxareacopy.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include <SDL.h>
#include <SDL_syswm.h>

namespace {

using CopySubBuffer = void (*)(Display* display, unsigned long drawable, int x, int y, int width, int height);

// Compares whole space-separated names: a plain substring search would also accept a longer name
// that contains the wanted one.
bool listsExtension(std::string_view extensions, std::string_view name)
{
    for (size_t start = 0; start < extensions.size();) {
        const size_t end = std::min(extensions.find(' ', start), extensions.size());
        if (extensions.substr(start, end - start) == name)
            return true;
        start = end + 1;
    }
    return false;
}

// Xlib's default handler ends the process on any error; an error of the copy is answered by a whole swap instead.
std::atomic<bool> s_copyRefused{ false };

int noteRefusal(Display*, XErrorEvent*)
{
    s_copyRefused.store(true, std::memory_order_relaxed);
    return 0;
}

} // namespace

bool GlxAreaCopy::init(SDL_Window* window)
{
    reset();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    using QueryExtensions = const char* (*)(Display*, int);
    const auto query = reinterpret_cast<QueryExtensions>(SDL_GL_GetProcAddress("glXQueryExtensionsString"));
    Display* display = info.info.x11.display;
    const char* extensions = query ? query(display, DefaultScreen(display)) : nullptr;
    if (!extensions || !listsExtension(extensions, "GLX_MESA_copy_sub_buffer"))
        return false;
    m_copy = SDL_GL_GetProcAddress("glXCopySubBufferMESA");
    m_display = display;
    m_drawable = info.info.x11.window;
    return m_copy != nullptr;
}

void GlxAreaCopy::reset()
{
    m_copy = nullptr;
    m_display = nullptr;
    m_drawable = 0;
}

bool GlxAreaCopy::copy(int x, int y, int width, int height, int drawnWidth, int drawnHeight) const
{
    if (!m_copy || width <= 0 || height <= 0)
        return false;
    Display* display = static_cast<Display*>(m_display);
    // Lets errors of earlier requests reach the previous handler, so that they are not taken for a
    // refusal of this copy.
    XSync(display, False);
    s_copyRefused.store(false, std::memory_order_relaxed);
    const auto previous = XSetErrorHandler(noteRefusal);
    Window root = 0;
    int windowX = 0, windowY = 0;
    unsigned int windowWidth = 0, windowHeight = 0, border = 0, depth = 0;
    const bool sameSize = XGetGeometry(display, m_drawable, &root, &windowX, &windowY, &windowWidth, &windowHeight, &border, &depth) &&
                          static_cast<int>(windowWidth) == drawnWidth && static_cast<int>(windowHeight) == drawnHeight;
    if (sameSize)
        reinterpret_cast<CopySubBuffer>(m_copy)(display, m_drawable, x, y, width, height);
    // Xlib reports errors asynchronously. Waiting for the server here brings a refusal in while
    // noteRefusal is still installed and before the flag is read.
    XSync(display, False);
    XSetErrorHandler(previous);
    return sameSize && !s_copyRefused.load(std::memory_order_relaxed);
}
