#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "runtime/geometry.h"

class PlatformWindow;

// The cursor images the window can show, by name, and a stack of cursors so that nested widgets can change
// the cursor and give back the previous one. Used on the logic thread.
class Mouse
{
public:
    // Without a window, the process window g_window.
    explicit Mouse(PlatformWindow* window = nullptr)
        : m_window(window)
    {
    }

    void init() { }
    void terminate();

    // A VOVA file ("vova" appended when missing) with a node "Cursors" whose children are the cursors.
    void loadCursors(const std::string& file);
    void addCursor(const std::string& name, const std::string& file, const Point& hotSpot);
    bool pushCursor(const std::string& name);
    // Removes the topmost entry of that cursor, or the top itself for an empty or unknown name.
    void popCursor(const std::string& name);
    bool isCursorChanged() const { return !m_cursorStack.empty(); }
    int getCursorId(const std::string& name) const;
    // Button 0: whether any button is pressed.
    bool isPressed(uint8_t button) const;

    void setUseNativeCursor(bool use) { m_useNativeCursor = use; }
    bool isUsingNativeCursor() const { return m_useNativeCursor; }

    size_t getStackSize() const { return m_cursorStack.size(); }

private:
    PlatformWindow& window() const;

    PlatformWindow* m_window;
    std::unordered_map<std::string, int> m_cursors;
    std::deque<int> m_cursorStack;
    bool m_useNativeCursor {false};
};

extern Mouse g_mouse;
