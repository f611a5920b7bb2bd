#pragma once

#include <cstdint>
#include <memory>

#include "widgets/uiwidget.h"

class ScheduledEvent;

// A rectangle swept clockwise from the top centre: the unswept part is painted in the background
// colour. Scripts set a percentage, or start a timed run that advances every 100 ms, shows the
// remaining time as the text and reports "onProgressUpdate" and "onProgressFinish".
class UIProgressRect : public UIWidget
{
public:
    ~UIProgressRect() override;

    void drawSelf(DrawPoolType drawPane) override;

    void setPercent(float percent);
    float getPercent() const { return m_percent; }
    void setDuration(uint32_t milliseconds) { m_duration = milliseconds; }
    uint32_t getDuration() const { return m_duration; }
    void start();
    void stop();
    uint32_t getTimeElapsed() const;
    void showTime(bool show);
    void showProgress(bool show);

    // "12s", "4.6s", "0.45s"; empty for 0.
    static std::string formatRemaining(uint32_t remainingMs);

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;

private:
    void updateProgress();
    void updateProgressText(uint32_t remainingMs);
    void scheduleNextUpdate();
    void cancelUpdate();

    float m_percent{ 0 };
    std::shared_ptr<ScheduledEvent> m_updateEvent;
    uint32_t m_duration{ 0 };
    uint32_t m_timeElapsed{ 0 };
    int64_t m_startTime{ 0 };
    bool m_showTime{ true };
    bool m_showProgress{ true };
    bool m_running{ false };
};
