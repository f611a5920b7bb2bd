/*
 * Runs a timed progress and covers the part still to come with a clock-like shape in the
 * background colour. start records the clock, and updateProgress works out the elapsed time,
 * reports it to Lua and schedules itself again until the duration is reached. Elapsed time is
 * measured from the start each time, so late ticks do not add up to an error.
 */
#include "map/uiprogressrect.h"

#include <algorithm>
#include <fmt/format.h>

#include "markup/vovanode.h"
#include "render/drawpoolmanager.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/scheduledevent.h"

UIProgressRect::~UIProgressRect() { cancelUpdate(); }

// Uses fewer decimals the more time is left: 12345 gives "12s", 2500 gives "2.5s" and 450 gives
// "0.45s". Zero gives an empty string, which clears the label. Rounding comes after the choice, so
// 9999 reads "10.0s".
std::string UIProgressRect::formatRemaining(uint32_t remainingMs)
{
    if (remainingMs == 0)
        return {};
    const float seconds = static_cast<float>(remainingMs) / 1000.0f;
    if (seconds >= 10.0f)
        return fmt::format("{:.0f}s", seconds);
    if (seconds >= 1.0f)
        return fmt::format("{:.1f}s", seconds);
    return fmt::format("{:.2f}s", seconds);
}

void UIProgressRect::cancelUpdate()
{
    if (m_updateEvent) {
        m_updateEvent->cancel();
        m_updateEvent = nullptr;
    }
}

void UIProgressRect::setPercent(float percent)
{
    percent = std::clamp(percent, 0.0f, 100.0f);
    if (percent == m_percent)
        return;
    m_percent = percent;
    repaint();
}

void UIProgressRect::start()
{
    // Drops a pending tick first; otherwise a restart would leave two chains of updates running.
    cancelUpdate();
    if (m_running) {
        m_timeElapsed = std::min(m_timeElapsed, m_duration);
        m_running = false;
    }
    // A zero duration completes at once: both callbacks fire, no tick is scheduled and m_running
    // stays false.
    if (m_duration == 0) {
        setPercent(100);
        if (m_showTime)
            setText("");
        callLuaField("onProgressUpdate", m_percent, 0, 0u);
        callLuaField("onProgressFinish");
        return;
    }
    m_running = true;
    m_startTime = g_clock.millis();
    m_timeElapsed = 0;
    setPercent(0);
    if (m_showTime)
        setText("");
    // The first update runs directly, so Lua hears of the start without waiting for a tick. It
    // needs m_running and m_startTime set above.
    updateProgress();
}

// Keeps the elapsed time of the last update and does not call onProgressFinish.
void UIProgressRect::stop()
{
    cancelUpdate();
    if (m_running) {
        m_timeElapsed = std::min(m_timeElapsed, m_duration);
        m_running = false;
    }
}

uint32_t UIProgressRect::getTimeElapsed() const
{
    if (m_running) {
        // While running, the value comes from the clock rather than the last tick. It is held
        // between 0 and the duration, even if the clock reads earlier than the start.
        const int64_t elapsed = std::max<int64_t>(g_clock.millis() - m_startTime, 0);
        return static_cast<uint32_t>(std::min<int64_t>(elapsed, m_duration));
    }
    return std::min(m_timeElapsed, m_duration);
}

void UIProgressRect::showTime(bool show)
{
    if (show == m_showTime)
        return;
    m_showTime = show;
    if (!show)
        setText("");
    else if (m_running)
        updateProgressText(m_duration > m_timeElapsed ? m_duration - m_timeElapsed : 0);
}

void UIProgressRect::showProgress(bool show)
{
    if (show == m_showProgress)
        return;
    m_showProgress = show;
    repaint();
}

void UIProgressRect::updateProgress()
{
    if (!m_running)
        return;
    // Capping at the duration also keeps the unsigned subtraction below from wrapping. With a
    // duration of 4000 and 1000 elapsed, the percentage is 25 and 3000 remain.
    const int64_t elapsed = std::min<int64_t>(std::max<int64_t>(g_clock.millis() - m_startTime, 0), m_duration);
    m_timeElapsed = static_cast<uint32_t>(elapsed);
    const float percent = m_duration == 0 ? 100.0f : std::min(static_cast<float>(m_timeElapsed) * 100.0f / static_cast<float>(m_duration), 100.0f);
    if (percent != m_percent) {
        m_percent = percent;
        repaint();
    }
    const int remaining = std::max(static_cast<int32_t>(m_duration - m_timeElapsed), 0);
    if (m_showTime)
        updateProgressText(static_cast<uint32_t>(remaining));
    callLuaField("onProgressUpdate", m_percent, remaining, m_timeElapsed);
    if (m_timeElapsed < m_duration) {
        scheduleNextUpdate();
    } else {
        cancelUpdate();
        m_timeElapsed = std::min(m_timeElapsed, m_duration);
        // Cleared before the finish callback, and nothing follows that call, so a handler can
        // start a new run without having it overwritten.
        m_running = false;
        callLuaField("onProgressFinish");
    }
}

void UIProgressRect::updateProgressText(uint32_t remainingMs)
{
    if (m_showTime)
        setText(formatRemaining(remainingMs));
}

void UIProgressRect::scheduleNextUpdate()
{
    // The callback owns a strong reference, so the widget stays alive as long as the callback
    // does.
    auto self = static_self_cast<UIProgressRect>();
    m_updateEvent = g_dispatcher.scheduleEvent(
        [self] {
            // The event has fired, so it is forgotten first; updateProgress may then store the
            // next one or cancel without touching it.
            self->m_updateEvent = nullptr;
            self->updateProgress();
        },
        100);
}

void UIProgressRect::drawSelf(DrawPoolType drawPane)
{
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    // Five triangles around the centre cover the border clockwise from the top middle, ending at
    // 12.5, 37.5, 62.5, 87.5 and 100 percent. Each is skipped once its end is passed, and its
    // moving corner shrinks it before that. At 25 percent with h at 100, the first is gone and the
    // second starts 48 below the top: 12 whole steps times 100 over 25.
    if (m_showProgress && m_percent < 100.0f) {
        const Rect rect = getPaddingRect();
        const int x1 = rect.left(), y1 = rect.top(), x2 = rect.right(), y2 = rect.bottom();
        const int w = x2 - x1, h = y2 - y1;
        const Point c((x1 + x2) / 2, (y1 + y2) / 2);
        const double p = m_percent;
        // Gives the whole percent steps into a segment, or 0 before it begins, so segments not yet
        // reached are drawn in full.
        const auto step = [p](double start) { return std::max(static_cast<int>(p - start), 0); };
        const auto scaled = [](int t, int length, double over) { return static_cast<int>(static_cast<double>(t * length) / over); };
        const Color& color = getBackgroundColor();
        // The right half is w - w / 2 and the last triangle uses w / 2, so an odd width is split
        // without losing a pixel: 101 becomes 51 and 50.
        if (p < 12.5) {
            const int t = step(0);
            g_drawPool.addFilledTriangle(c, Point(x2 + 1, y1), Point(c.x + scaled(t, w - w / 2, 12.5), y1), color);
        }
        if (p < 37.5) {
            const int t = step(12.5);
            g_drawPool.addFilledTriangle(c, Point(x2 + 1, y2 + 1), Point(x2 + 1, y1 + scaled(t, h, 25)), color);
        }
        if (p < 62.5) {
            const int t = step(37.5);
            g_drawPool.addFilledTriangle(c, Point(x1, y2 + 1), Point(x2 + 1 - scaled(t, w, 25), y2 + 1), color);
        }
        if (p < 87.5) {
            const int t = step(62.5);
            g_drawPool.addFilledTriangle(c, Point(x1, y1), Point(x1, y2 + 1 - scaled(t, h, 25)), color);
        }
        if (p < 100) {
            const int t = step(87.5);
            g_drawPool.addFilledTriangle(c, Point(c.x, y1), Point(x1 + scaled(t, w / 2, 12.5), y1), color);
        }
    }
    drawImage(getRect());
    drawBorder(getRect());
    drawIcon(getRect());
    drawText(getRect());
}

void UIProgressRect::onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode)
{
    UIWidget::onStyleApply(styleName, styleNode);
    // Applying a style only sets values; the progress does not run until start is called.
    for (const VOVANodePtr& node : styleNode->children()) {
        const std::string& tag = node->tag();
        if (tag == "percent")
            setPercent(node->value<float>());
        else if (tag == "duration")
            setDuration(static_cast<uint32_t>(node->value<int>()));
        else if (tag == "show-time")
            showTime(node->value<bool>());
        else if (tag == "show-progress")
            showProgress(node->value<bool>());
    }
}
