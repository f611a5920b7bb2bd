/*
 * Gathers the messages of one speaker into a single wrapped text and takes them away one at a time
 * as they run out. addMessage stores a message with its expiry time, has compose rebuild the text
 * and keeps one timer pending for the front of the queue. When that timer fires, update drops the
 * front message, then rebuilds and rearms for the next or, with none left, queues the removal from
 * the map.
 */
#include "world/statictext.h"

#include <algorithm>

#include "app/graphicalapplication.h"
#include "map/map.h"
#include "render/fontmanager.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "session/gameconfig.h"

namespace {
constexpr size_t MaxMessages = 11;
constexpr int WrapWidth = 275;

// Optimisation on and the frame rate at or below its limit and below 58.
bool isCriticalFps()
{
    return g_app.isOptimized() && g_app.getFps() <= static_cast<uint8_t>(g_app.getMaxFps()) && g_app.getFps() < 58;
}
}

StaticText::StaticText()
{
    m_cachedText.setFont(g_gameConfig.getStaticTextFont());
    m_cachedText.setAlign(Fw::AlignCenter);
}

void StaticText::setFont(std::string_view fontName)
{
    m_cachedText.setFont(g_fonts.getFont(fontName));
}

bool StaticText::addMessage(std::string_view name, Zel::MessageMode mode, std::string_view text)
{
    if (!m_messages.empty()) {
        if (name != m_name || mode != m_mode)
            return false;
        // The pending timer belongs to the message dropped here. Left running, it would take the
        // next one away too early, so it is cancelled and cleared, which makes the check below arm
        // one for the new front.
        if (m_messages.size() >= MaxMessages) {
            m_messages.pop_front();
            if (m_updateEvent) {
                m_updateEvent->cancel();
                m_updateEvent = nullptr;
            }
        }
    } else {
        m_name = name;
        m_mode = mode;
    }

    int64_t lifetime = std::max<int64_t>(static_cast<int64_t>(text.size()) * g_gameConfig.getStaticDurationPerCharacter(),
                                         g_gameConfig.getMinStaticTextDuration());
    if (mode == 3 || mode == 35 || mode == 43)
        lifetime *= 2;
    // Halving comes after the minimum, so a low frame rate can bring a lifetime below it: with a
    // minimum of 3000, a short message of mode 1 gets 1500 and one of mode 3 gets 3000.
    if (isCriticalFps())
        lifetime >>= 1;
    m_messages.emplace_back(std::string(text), g_clock.millis() + lifetime);

    compose();
    if (!m_updateEvent)
        scheduleUpdate();
    return true;
}

void StaticText::compose()
{
    static const Color SayColor(239, 239, 0);
    static const Color MonsterColor(254, 101, 0);
    static const Color NpcColor(95, 247, 247);

    std::string text;
    // The wire's mode numbers: the enumeration names none of them.
    switch (static_cast<int>(m_mode)) {
        case 1:
            text = m_name + " says:\n";
            m_color = SayColor;
            break;
        case 2:
            text = m_name + " whispers:\n";
            m_color = SayColor;
            break;
        case 3:
            text = m_name + " yells:\n";
            m_color = SayColor;
            break;
        case 10:
        case 51:
            text = m_name + " says:\n";
            m_color = NpcColor;
            break;
        case 9:
        case 34:
        case 35:
        case 43:
        case 44:
            m_color = MonsterColor;
            break;
        // An unlisted mode keeps the previous colour and shows the messages without a header.
        default:
            g_logger.warning("Unknown speak type: {}", static_cast<int>(m_mode));
            break;
    }
    for (size_t i = 0; i < m_messages.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += m_messages[i].first;
    }
    m_cachedText.setText(text);
    m_cachedText.wrapText(WrapWidth);
}

void StaticText::scheduleUpdate()
{
    // Only the front message is timed, so a shorter-lived one behind it waits its turn; its expiry
    // may have passed by then, and the delay becomes 0.
    const auto delay = static_cast<int32_t>(std::max<int64_t>(0, m_messages.front().second - g_clock.millis()));
    const auto self = static_self_cast<StaticText>();
    m_updateEvent = g_dispatcher.scheduleEvent(
        [self] {
            // Cleared first, so that addMessage does not take a fired event for a pending one.
            self->m_updateEvent = nullptr;
            self->update();
        },
        delay);
    m_updateEvent->setReach(Event::Reach::World);
}

void StaticText::update()
{
    if (!m_messages.empty())
        m_messages.pop_front();
    if (!m_messages.empty()) {
        compose();
        scheduleUpdate();
        return;
    }
    const auto self = static_self_cast<StaticText>();
    g_textDispatcher.addEvent([self] { g_map.removeStaticText(self); });
}
