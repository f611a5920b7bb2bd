/*
 * Sets up a map text with its font, colour and limited lifetime, and adds a newer number into an
 * older one. Construction prepares the cached text. onAppear restarts the timer and schedules the
 * removal, and merge reads that same timer to see whether the text is still young enough to take
 * in another.
 */
#include "world/animatedtext.h"

#include <optional>

#include <fmt/format.h>

#include "app/graphicalapplication.h"
#include "map/map.h"
#include "runtime/eventdispatcher.h"
#include "session/gameconfig.h"

namespace {
// The number a text spells: digits with at most a leading minus; "" and "-" count as 0.
std::optional<int64_t> textNumber(const std::string& text)
{
    int64_t value = 0;
    bool negative = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-' && i == 0) {
            negative = true;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        // Wraps like the 32-bit sum it ends in; never overflows the wider type.
        value = (value * 10 + (c - '0')) & 0xFFFFFFFFLL;
    }
    return negative ? -value : value;
}
}

AnimatedText::AnimatedText()
{
    m_animationTimer.restart();
    m_cachedText.setFont(g_gameConfig.getAnimatedTextFont());
    m_cachedText.setAlign(Fw::AlignLeft);
}

AnimatedText::AnimatedText(std::string_view text, int color) : AnimatedText()
{
    setText(text);
    setColor(color);
}

void AnimatedText::setColor(int color)
{
    m_color = Color::from8bit(color);
}

void AnimatedText::onAppear()
{
    m_animationTimer.restart();
    int lifetime = g_gameConfig.getAnimatedTextDuration();
    if (g_app.isOptimized() && g_app.getFps() <= static_cast<uint8_t>(g_app.getMaxFps()) && g_app.getFps() < 58)
        lifetime >>= 1;
    // The task holds the text by shared pointer, so the text outlives its other holders until the
    // removal has run.
    const auto self = static_self_cast<AnimatedText>();
    g_textDispatcher.scheduleEvent([self] { g_map.removeAnimatedText(self); }, lifetime);
}

bool AnimatedText::merge(const AnimatedTextPtr& other)
{
    if (other->m_color != m_color || other->m_cachedText.getFont() != m_cachedText.getFont())
        return false;
    // With a duration of 1000 ms, merging ends after 400 ms. A merge restarts neither the timer
    // nor the scheduled removal.
    if (static_cast<double>(m_animationTimer.ticksElapsed()) > g_gameConfig.getAnimatedTextDuration() / 2.5)
        return false;
    const auto mine = textNumber(getText());
    const auto theirs = textNumber(other->getText());
    if (!mine || !theirs)
        return false;
    // "12" and "-5" become "7"; sums wrap at 32 bits.
    setText(fmt::format("{}", static_cast<int32_t>(*mine + *theirs)));
    return true;
}
