#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "app/application.h"
#include "app/applicationdrawevents.h"
#include "app/framecounter.h"
#include "runtime/geometry.h"
#include "runtime/repeatederror.h"

struct InputEvent;

// The concrete application: the render loop on the main thread and the logic
// loop as one long task on the thread pool.
class GraphicalApplication : public Application
{
public:
    void init(std::vector<std::string>& args, ApplicationContext* context) override;
    void deinit() override;
    void terminate() override;
    void run() override;
    void poll() override;
    void close() override;

    uint16_t getFps() const { return m_graphicsFrameCounter.getFps(); }
    // The measured rate until the next second is counted; for tests of the rules that read it.
    void setMeasuredFps(uint16_t fps) { m_graphicsFrameCounter.setFps(fps); }
    uint16_t getGraphicsFps() const { return m_graphicsFrameCounter.getFps(); }
    uint16_t getProcessingFps() const { return m_processingFrameCounter.getFps(); }
    uint16_t getMaxFps() const { return m_graphicsFrameCounter.getMaxFps(); }
    void setMaxFps(uint16_t max) { m_graphicsFrameCounter.setMaxFps(max); }
    uint16_t getTargetFps() const { return m_graphicsFrameCounter.getTargetFps(); }
    void setTargetFps(uint16_t target) { m_graphicsFrameCounter.setTargetFps(target); }
    void resetTargetFps() { m_graphicsFrameCounter.resetTargetFps(); }

    bool isOnInputEvent() const { return m_onInputEvent; }
    void optimize(bool v) { m_optimize = v; }
    bool isOptimized() const { return m_optimize; }
    void forceEffectOptimization(bool v) { m_forceEffectOptimization = v; }
    bool isForcedEffectOptimization() const { return m_forceEffectOptimization; }
    void setDrawEffectOnTop(bool v) { m_drawEffectOnTop = v; }
    bool isDrawingEffectsOnTop() const { return m_drawEffectOnTop; }
    void setDrawTexts(bool v) { m_drawTexts = v; }
    bool isDrawingTexts() const { return m_drawTexts; }
    void setCreatureInformationScale(float v) { m_creatureInformationScale = v; }
    float getCreatureInformationScale() const { return m_creatureInformationScale; }
    void setAnimatedTextScale(float v) { m_animatedTextScale = v; }
    float getAnimatedTextScale() const { return m_animatedTextScale; }
    void setStaticTextScale(float v) { m_staticTextScale = v; }
    float getStaticTextScale() const { return m_staticTextScale; }

    bool isLoadingAsyncTexture();
    void setLoadingAsyncTexture(bool v);
    bool isEncrypted() const { return false; }
    bool canDrawMap() const;

    void doScreenshot(std::string file);
    void doMapScreenshot(std::string file);

    void resize(const Size& size);
    void inputEvent(const InputEvent& event);
    float getHUDScale() const;
    void setHUDScale(float scale);
    bool isScaled() const;

    const std::shared_ptr<ApplicationDrawEvents>& getDrawEvents() const { return m_drawEvents; }

private:
    void mainPoll();
    void logicLoop();
    // Main thread, once its loop has stopped: runs main-thread work until the logic loop has ended its last turn.
    void waitForLogicLoop(const std::future<void>& finished);
    bool isWindowVisible() const;
    void onNewGraphicsSecond();
    void recordFrame();
    void renderForeground();
    void clearGamePools();
    static bool hasPendingFrame();
    // Render thread: whether there is anything new to show.
    bool needsRedraw();
    // Render thread: sleeps until a pool publishes, main-thread work is due or the window needs pumping.
    void waitForRenderWork();
    // Logic thread: sleeps until input, network, the next timer, the next recording or the render thread's
    // request for a frame.
    void waitForLogicWork();
    // Microseconds until the next recording is due; -1 while the render thread has not taken the last one, or
    // while nothing recorded can change until logic work runs.
    int64_t nextRecordingWait() const;
    // Logic thread, after a poll: work that ran since the last look (events, network completions) may have
    // changed what the pools record.
    void noteLogicWork();
    // Logic thread: whether the game pools recorded in the last game turn would record the same now
    // (DrawPool::isStill), and the earliest time they named for their next change.
    bool gamePoolsStill(int64_t now) const;
    int64_t gamePoolsNextChange() const;

    static constexpr int DEFAULT_REFRESH_RATE = 60;

    bool m_onInputEvent{ false };
    bool m_optimize{ true };
    bool m_forceEffectOptimization{ true };
    bool m_drawEffectOnTop{ false };
    bool m_drawTexts{ true };
    bool m_loadingAsyncTexture{ false };
    float m_creatureInformationScale{ 1.0f };
    float m_animatedTextScale{ 1.0f };
    float m_staticTextScale{ 1.0f };
    // Logic thread: the map's pools hold a game's frame, which they keep showing until they are
    // hidden.
    bool m_gamePoolsRecorded{ false };
    // Logic thread: the game pools recorded in the last game turn, one bit per DrawPoolType.
    uint8_t m_gameTurnPools{ 0 };
    // Logic thread: events, network completions and script callbacks counted at the last look; and those of
    // them that may change what the widgets show.
    uint64_t m_logicWork{ 0 };
    uint64_t m_interfaceWork{ 0 };

    Size m_drawnViewport;
    // Render thread: the window lost what it showed (exposed, hidden): the next frame is shown whole.
    bool m_showWhole{ true };
    int64_t m_lastRecording{ 0 };
    // Logic thread: whether the last game recording published a list.
    bool m_lastRecordingPublished{ true };
    // The display's frame rate, read on the render thread once a second.
    std::atomic<uint16_t> m_displayRate{ DEFAULT_REFRESH_RATE };
    AdaptativeFrameCounter m_processingFrameCounter;
    AdaptativeFrameCounter m_graphicsFrameCounter;
    std::shared_ptr<ApplicationDrawEvents> m_drawEvents;
    // Repeated lines of the logic work: collected on the logic thread while it runs, then on this thread, and on
    // every other thread without a collector from run() until terminate().
    RepeatedErrors m_logicLines;
    std::optional<RepeatedErrors::Scope> m_logicLinesHere;
};

extern GraphicalApplication g_app;
