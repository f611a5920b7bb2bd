/*
 * Reads colours back from the X server: one pixel of an SDL window, a whole window, or the middle
 * of the pointer's cursor. The first uses the SDL window's own connection; the other two open one
 * to the named display and close it before they return. Window pixels pass through `channels`,
 * which follows the image's colour masks, while cursor pixels have a fixed ARGB layout.
 */
#include "support/windowimage.h"

#include <exception>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace testsupport {

namespace {

// Red, green and blue of an image's pixel, 0..255 each; -1 for a channel without a mask.
std::array<int, 3> channels(const XImage* image, unsigned long pixel)
{
    // Moves the mask down to bit 0, then scales the field to 0..255. For the mask 0xF800 the shift
    // is 11 and the mask becomes 31, so a field of 16 gives 16 * 255 / 31 = 131.
    const auto channel = [pixel](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return mask ? int(((pixel >> shift) & mask) * 255 / mask) : -1;
    };
    return { channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask) };
}

} // namespace

std::array<int, 3> shownPixel(SDL_Window* window, int x, int y)
{
    SDL_SysWMinfo info;
    // SDL reads this version to learn the struct's layout, so it must be set before the query.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return { -1, -1, -1 };
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return { -1, -1, -1 };
    const std::array<int, 3> rgb = channels(image, XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return rgb;
}

Image shownWindow(const std::string& display, const std::string& windowId)
{
    unsigned long window = 0;
    try {
        window = std::stoul(windowId);
    } catch (const std::exception&) {
        return Image(TSize<int>(0, 0));
    }
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return Image(TSize<int>(0, 0));
    Image result(TSize<int>(0, 0));
    XWindowAttributes attributes;
    if (XGetWindowAttributes(connection, window, &attributes) && attributes.width > 0 && attributes.height > 0) {
        if (XImage* image = XGetImage(connection, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
            std::vector<uint8_t> pixels(size_t(attributes.width) * size_t(attributes.height) * 4);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x) {
                    const auto rgb = channels(image, XGetPixel(image, x, y));
                    // Rows are packed without padding: in a window 10 wide, (3, 2) starts at byte
                    // (2 * 10 + 3) * 4 = 92.
                    uint8_t* p = &pixels[(size_t(y) * size_t(attributes.width) + size_t(x)) * 4];
                    p[0] = uint8_t(rgb[0]);
                    p[1] = uint8_t(rgb[1]);
                    p[2] = uint8_t(rgb[2]);
                    p[3] = 255;
                }
            XDestroyImage(image);
            result = Image(TSize<int>(attributes.width, attributes.height), 4, std::move(pixels));
        }
    }
    XCloseDisplay(connection);
    return result;
}

std::array<int, 3> shownCursorMiddle(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return { -1, -1, -1 };
    std::array<int, 3> rgb{ -1, -1, -1 };
    int eventBase = 0, errorBase = 0;
    if (XFixesQueryExtension(connection, &eventBase, &errorBase)) {
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(connection)) {
            if (cursor->width > 0 && cursor->height > 0) {
                // Each pixel takes a whole unsigned long, with ARGB in its low 32 bits. A 24 x 24
                // cursor is read at 12 * 24 + 12 = 300; alpha is ignored.
                const unsigned long argb = cursor->pixels[size_t(cursor->height / 2) * cursor->width + cursor->width / 2];
                rgb = { int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF) };
            }
            XFree(cursor);
        }
    }
    XCloseDisplay(connection);
    return rgb;
}

} // namespace testsupport
