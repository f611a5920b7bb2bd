#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "render/cachedtext.h"
#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/timer.h"
#include "script/luaobject.h"
#include "world/declarations.h"
#include "world/position.h"

// A short rising text at a map position, usually a number; numbers of one colour that arrive
// at one position shortly after each other add up into one text. Removes itself from the map
// after the setup's animated-text duration.
class AnimatedText : public LuaObject
{
public:
    AnimatedText();
    AnimatedText(std::string_view text, int color);

    // An entry of the 216-colour palette; 0 and anything outside 1..215 is transparent.
    void setColor(int color);
    const Color& getColor() const { return m_color; }
    void setText(std::string_view text) { m_cachedText.setText(text); }
    const std::string& getText() const { return m_cachedText.getText(); }
    const CachedText& getCachedText() const { return m_cachedText; }
    const Point& getOffset() const { return m_offset; }
    void setOffset(const Point& offset) { m_offset = offset; }
    const Timer& getTimer() const { return m_animationTimer; }
    const Position& getPosition() const { return m_position; }
    void setPosition(const Position& position) { m_position = position; }

    // Draws the rising text when it lies wholly inside `visible`.
    void drawText(const Point& dest, const Rect& visible);
    // Starts the lifetime; the map calls it when it places the text.
    void onAppear();
    // Asked of the older text: takes the sum of both numbers when they may merge.
    bool merge(const AnimatedTextPtr& other);

private:
    Color m_color{ Color::white };
    Timer m_animationTimer;
    CachedText m_cachedText;
    Point m_offset;
    Position m_position;
};
