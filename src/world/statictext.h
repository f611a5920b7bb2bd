#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "render/cachedtext.h"
#include "runtime/color.h"
#include "runtime/scheduledevent.h"
#include "script/luaobject.h"
#include "world/gameconst.h"
#include "world/position.h"

// A speech bubble at a map position: the consecutive messages of one speaker in one mode
// (at most 11), shown as one wrapped block under the speaker's name and verb. Each message
// expires after a lifetime that grows with its length; with the last one gone the text
// removes itself from the map.
class StaticText : public LuaObject
{
public:
    StaticText();

    // Appends a message of the same speaker and mode; false for another speaker or mode.
    bool addMessage(std::string_view name, Zel::MessageMode mode, std::string_view text);
    // Replaces the shown text directly (a creature's text): no messages, no header.
    void setText(std::string_view text) { m_cachedText.setText(text); }
    void setFont(std::string_view fontName);
    void setColor(const Color& color) { m_color = color; }
    const Color& getColor() const { return m_color; }

    const std::string& getName() const { return m_name; }
    Zel::MessageMode getMessageMode() const { return m_mode; }
    // The oldest message, empty when there is none.
    std::string getFirstMessage() const { return m_messages.empty() ? std::string() : m_messages.front().first; }
    size_t getMessageCount() const { return m_messages.size(); }
    const std::string& getText() const { return m_cachedText.getText(); }
    const CachedText& getCachedText() const { return m_cachedText; }
    const Position& getPosition() const { return m_position; }
    // Where drawText draws the text for `dest` and `parent`, in the coordinates of the current pool's scale.
    Rect getDrawRect(const Point& dest, const Rect& parent) const;
    // Draws the text above `dest`, moved inside `parent` at the default scale.
    void drawText(const Point& dest, const Rect& parent);
    void setPosition(const Position& position) { m_position = position; }

private:
    void compose();
    void scheduleUpdate();
    void update();

    std::deque<std::pair<std::string, int64_t>> m_messages;
    std::string m_name;
    Zel::MessageMode m_mode{ Zel::MessageNone };
    Color m_color{ Color::white };
    CachedText m_cachedText;
    ScheduledEventPtr m_updateEvent;
    Position m_position;
};
