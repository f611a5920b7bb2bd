#pragma once

#include <cstdint>

struct SDL_Window;

// Copies part of an X11 GL window's back buffer to the window, leaving the back buffer as it is, where the
// driver offers it (GLX_MESA_copy_sub_buffer). Main thread, with the window's context current.
class GlxAreaCopy
{
public:
    // False, and copy() unusable, when the window is no X11 one or its driver lacks the copy.
    bool init(SDL_Window* window);
    void reset();
    bool isAvailable() const { return m_copy != nullptr; }
    // The area in GL window coordinates: (x, y) is its lower-left corner, in a back buffer of drawnSize. False,
    // with nothing shown, when the window on the server no longer has that size (resized by another client and
    // not yet seen) or the server refused the copy.
    bool copy(int x, int y, int width, int height, int drawnWidth, int drawnHeight) const;

private:
    void* m_copy{ nullptr };
    void* m_display{ nullptr };
    unsigned long m_drawable{ 0 };
};
