/*
 * Maps cursor names to the window's integer ids and keeps a stack of ids whose top is the cursor
 * being shown. Names must be loaded or added before they can be pushed; a pop shows the new top,
 * or the default once the stack is empty. Button queries read the window's state directly and
 * share nothing with the stack.
 */
#include "app/mouse.h"

#include <algorithm>

#include "markup/vovadocument.h"
#include "platform/platformwindow.h"
#include "resources/resourcemanager.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"

Mouse g_mouse;

namespace {

constexpr const char* DEFAULT_CURSOR = "default";

} // namespace

PlatformWindow& Mouse::window() const
{
    return m_window ? *m_window : g_window;
}

void Mouse::terminate()
{
    m_cursors.clear();
}

void Mouse::loadCursors(const std::string& file)
{
    try {
        const auto doc = VOVADocument::parse(g_resources.guessFilePath(file, "vova"));
        const auto cursors = doc->at("Cursors");
        for (const auto& cursor : cursors->children()) {
            const std::string image = stdext::resolve_path(cursor->at("image")->value<std::string>(), doc->source());
            addCursor(cursor->tag(), image, cursor->at("hot-spot")->value<Point>());
        }

        // Reached only if no entry threw; after an exception, cursors already added stay
        // registered.
        if (const int id = getCursorId(DEFAULT_CURSOR); id >= 0) window().setMouseCursor(id);
    } catch (const std::exception& e) {
        g_logger.error("Unable to load cursors file: {}", e.what());
    }
}

void Mouse::addCursor(const std::string& name, const std::string& file, const Point& hotSpot)
{
    const int id = window().loadMouseCursor(file, hotSpot);
    // A failed load leaves an earlier cursor of the same name in place.
    if (id < 0) {
        g_logger.error("Unable to load cursor {}", name);
        return;
    }
    m_cursors[name] = id;
}

bool Mouse::pushCursor(const std::string& name)
{
    const auto it = m_cursors.find(name);
    if (it == m_cursors.end()) return false;

    window().setMouseCursor(it->second);
    m_cursorStack.push_back(it->second);
    return true;
}

void Mouse::popCursor(const std::string& name)
{
    if (m_cursorStack.empty()) return;

    const auto it = name.empty() ? m_cursors.end() : m_cursors.find(name);
    // An empty or unregistered name pops the top; a registered name that isn't stacked changes
    // nothing.
    if (it == m_cursors.end()) {
        m_cursorStack.pop_back();
    } else {
        const auto entry = std::find(m_cursorStack.rbegin(), m_cursorStack.rend(), it->second);
        if (entry == m_cursorStack.rend()) return;
        // Removes the topmost match: with ids 3, 5, 3, 7, popping id 3 leaves 3, 5, 7.
        m_cursorStack.erase(std::next(entry).base());
    }

    if (!m_cursorStack.empty()) {
        window().setMouseCursor(m_cursorStack.back());
    } else if (const int id = getCursorId(DEFAULT_CURSOR); id >= 0) {
        window().setMouseCursor(id);
    } else {
        window().restoreMouseCursor();
    }
}

int Mouse::getCursorId(const std::string& name) const
{
    const auto it = m_cursors.find(name);
    return it != m_cursors.end() ? it->second : -1;
}

bool Mouse::isPressed(uint8_t button) const
{
    if (button == 0) return window().getMouseButtonStates() != 0;
    // Shifting a 32-bit value by 32 or more is undefined. Button 2 tests mask 4.
    if (button >= 32) return false;
    return (window().getMouseButtonStates() & (uint32_t(1) << button)) != 0;
}
