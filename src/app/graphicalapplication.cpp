#include "app/graphicalapplication.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "platform/inputevent.h"
#include "platform/platformwindow.h"
#include "app/garbagecollection.h"
#include "app/mouse.h"
#include "html/htmlmanager.h"
#include "net/connection.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/graphics.h"
#include "render/shadermanager.h"
#include "render/particlemanager.h"
#include "render/texturemanager.h"
#include "runtime/clock.h"
#include "runtime/color.h"
#include "runtime/stats.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/repeatederror.h"
#include "runtime/stdext.h"
#include "runtime/threadpool.h"
#include "script/luainterface.h"
#include "sound/soundmanager.h"
#include "widgets/uimanager.h"

GraphicalApplication g_app;

namespace {

// Set while the render thread sleeps in the window's event wait; whoever clears it wakes the window.
std::atomic_bool s_renderWaiting{ false };

void wakeRenderThread()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (s_renderWaiting.load(std::memory_order_relaxed) && s_renderWaiting.exchange(false))
        g_window.wakeUp();
}

// Counts the wake-ups of the main thread while it waits for the logic loop's end: main-thread work posted, the loop
// ended.
std::atomic<uint32_t> s_mainThreadWakes{ 0 };

void wakeMainThread()
{
    s_mainThreadWakes.fetch_add(1);
    s_mainThreadWakes.notify_all();
}

// Lists published by the recording threads; the logic loop reads whether its last recording showed anything new.
std::atomic<uint64_t> s_publications{ 0 };

void onPoolPublished()
{
    s_publications.fetch_add(1, std::memory_order_relaxed);
    wakeRenderThread();
}

// Render thread: screenshots asked for since the last drawn frame.
std::vector<std::string> s_pendingScreenshots;

void takePendingScreenshots()
{
    for (std::string& file : s_pendingScreenshots)
        g_graphics.doScreenshot(std::move(file));
    s_pendingScreenshots.clear();
}

// The logic loop sleeps in the network service: a posted no-op ends the wait. The no-ops that ran are not
// logic work (logic thread only).
uint64_t s_wakesRun = 0;
void wakeLogicThread() { asio::post(g_ioService, [] { ++s_wakesRun; }); }

constexpr DrawPoolType GAME_POOLS[] = { DrawPoolType::MAP, DrawPoolType::CREATURE_INFORMATION, DrawPoolType::LIGHT,
                                        DrawPoolType::FOREGROUND_MAP };
constexpr uint8_t poolBit(DrawPoolType type) { return static_cast<uint8_t>(1u << static_cast<unsigned>(type)); }

// Longest sleeps: the render thread fires held keys' repeats and advances animated textures at the short
// one; the logic loop polls sound and the garbage collector at least at the long one.
constexpr int RENDER_BUSY_WAIT_MS = 10;
constexpr int RENDER_IDLE_WAIT_MS = 100;
constexpr int64_t LOGIC_IDLE_WAIT_US = 100000;

} // namespace

void GraphicalApplication::init(std::vector<std::string>& args, ApplicationContext* context)
{
    Application::init(args, context);

    if (auto* graphicalContext = dynamic_cast<GraphicalApplicationContext*>(context))
        m_drawEvents = graphicalContext->getDrawEvents();

    g_window.init();
    g_window.hide();
    g_window.setTitleBarColor(Color::black);

    g_window.setOnResize([this](const Size& size) {
        if (m_running)
            g_dispatcher.addEvent([this, size] { resize(size); });
        else
            resize(size);
    });
    g_window.setOnInputEvent([this](const InputEvent& event) {
        if (m_running)
            g_dispatcher.addEvent([this, event] { inputEvent(event); });
        else
            inputEvent(event);
    });
    g_window.setOnClose([this] { g_dispatcher.addEvent([this] { close(); }); });

    g_ui.init();

    g_graphics.init();
    g_textures.init();
    g_drawPool.init(getContext() ? getContext()->getSpriteSize() : 0);
    g_shaders.init();
    g_sounds.init();

    resize(g_window.getSize());

    m_processingFrameCounter.restartLastFrame();
    m_graphicsFrameCounter.restartLastFrame();
}

bool GraphicalApplication::isWindowVisible() const { return g_window.isVisible(); }

void GraphicalApplication::mainPoll()
{
    AutoStat mainPollStat(statId<1, "MainPoll">());
    {
        AutoStat stat(statId<1, "ClockUpdate">());
        g_clock.update();
    }
    {
        AutoStat stat(statId<1, "DispatcherPoll">());
        g_mainDispatcher.poll();
    }
    {
        AutoStat stat(statId<1, "WindowPoll">());
        g_window.poll();
    }
    {
        AutoStat stat(statId<1, "TexturePoll">());
        g_textures.poll();
    }
}

void GraphicalApplication::resize(const Size& size)
{
    const float scale = g_window.getDisplayDensity();
    g_graphics.resize(size);
    const Size scaled(static_cast<int>(size.width() / scale), static_cast<int>(size.height() / scale));
    if (auto* pool = g_drawPool.get(DrawPoolType::FOREGROUND))
        pool->requestFramebufferSize(scaled);
    // The widgets live in the foreground pool's scaled coordinates. Scripts see the resize as an input event.
    m_onInputEvent = true;
    g_ui.resize(scaled);
    m_onInputEvent = false;
}

bool GraphicalApplication::hasPendingFrame()
{
    for (const auto type : { DrawPoolType::MAP, DrawPoolType::LIGHT, DrawPoolType::FOREGROUND_MAP,
                             DrawPoolType::CREATURE_INFORMATION, DrawPoolType::FOREGROUND }) {
        if (auto* pool = g_drawPool.get(type); pool && pool->hasPendingFrame())
            return true;
    }
    return false;
}

bool GraphicalApplication::canDrawMap() const
{
    return m_drawEvents && m_drawEvents->canDraw(DrawPoolType::MAP) && !hasPendingFrame();
}

void GraphicalApplication::inputEvent(const InputEvent& event)
{
    m_onInputEvent = true;
    g_ui.inputEvent(event);
    m_onInputEvent = false;
}

float GraphicalApplication::getHUDScale() const { return g_window.getDisplayDensity(); }

void GraphicalApplication::setHUDScale(float scale)
{
    if (scale != g_window.getDisplayDensity()) {
        g_window.setDisplayDensity(scale);
        g_window.onDisplayDensityChanged(scale);
    }
    resize(g_graphics.getViewportSize());
}

bool GraphicalApplication::isScaled() const { return g_window.getDisplayDensity() != 1.0f; }

void GraphicalApplication::doScreenshot(std::string file)
{
    // Read right after the next draw, before its swap: once a frame is swapped the back buffer need not
    // hold what the window shows, and an idle loop draws no further frame.
    g_mainDispatcher.addEvent([file = std::move(file)]() mutable { s_pendingScreenshots.push_back(std::move(file)); });
}

void GraphicalApplication::onNewGraphicsSecond()
{
    // Vertical sync that does not hold the swap (no compositor, a software driver) would leave the loop
    // uncapped: the display's rate is kept instead.
    const int refreshRate = g_window.getDisplayRefreshRate();
    const int displayRate = refreshRate > 0 ? refreshRate : DEFAULT_REFRESH_RATE;
    m_displayRate.store(static_cast<uint16_t>(displayRate), std::memory_order_relaxed);
    if (!g_window.isVerticalSync()) {
        m_graphicsFrameCounter.setFallbackFps(0);
    } else if (m_graphicsFrameCounter.getFallbackFps() == 0) {
        if (m_graphicsFrameCounter.getFps() > displayRate + displayRate / 5)
            m_graphicsFrameCounter.setFallbackFps(static_cast<uint16_t>(displayRate));
    }

    const bool capped = g_window.isVerticalSync() || getMaxFps() != 0 || getTargetFps() != 0;
    const uint16_t processingTarget = capped ? 500 : 0;
    if (m_processingFrameCounter.getTargetFps() != processingTarget)
        m_processingFrameCounter.setTargetFps(processingTarget);
    // The report itself changes nothing drawn; a script handling it counts as a call into the scripts.
    g_dispatcher.addEventWithReach([this] { g_lua.callGlobalField("g_app", "onFps", m_graphicsFrameCounter.getFps()); }, Event::Reach::Nothing);
}

void GraphicalApplication::poll()
{
    GarbageCollection::poll();
    Application::poll();
    g_sounds.poll();
    g_particles.poll();
    if (!isWindowVisible())
        g_textDispatcher.poll();
}

void GraphicalApplication::run()
{
    mainPoll();
    poll();
    g_window.show();
    mainPoll();
    poll();

    g_lua.callGlobalField("g_app", "onRun");

    g_dispatcher.setWakeUp(&wakeLogicThread);
    g_mainDispatcher.setWakeUp(&wakeRenderThread);
    DrawPool::setPublishListener(&onPoolPublished);

    // From here until terminate(), lines of threads without a collector of their own are counted with the logic
    // loop's. A pool task that the logic loop's worker takes up once the loop has ended logs straight away, before
    // this thread has waited for the loop's end: it must find that collector too.
    RepeatedErrors::shareWithOtherThreads(&m_logicLines);
    std::promise<void> logicDone;
    std::future<void> logicFinished = logicDone.get_future();
    g_asyncDispatcher.detach_task([this, done = std::move(logicDone)]() mutable {
        try {
            logicLoop();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
            // Without a logic thread the program cannot go on.
            m_stopping = true;
        }
        wakeMainThread();
    });

    m_running = true;
    while (!m_stopping) {
        mainPoll();
        if (!isWindowVisible()) {
            m_showWhole = true;
            takePendingScreenshots();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!needsRedraw()) {
            waitForRenderWork();
            continue;
        }
        {
            AutoStat stat(statId<2, "DrawPool">());
            // Where the back buffer holds the frame shown, only what changed is drawn.
            g_drawPool.draw(g_window.isBackBufferKept());
        }
        m_drawnViewport = g_graphics.getViewportSize();
        takePendingScreenshots();
        if (const Rect& changed = g_drawPool.getChangedArea(); m_showWhole || changed.isValid()) {
            AutoStat stat(statId<2, "SwapBuffers">());
            g_window.present(m_showWhole ? Rect() : changed);
            m_showWhole = false;
        }
        // The published lists were taken: the logic loop may record the next frame.
        g_dispatcher.wakeUp();
        if (m_graphicsFrameCounter.update())
            onNewGraphicsSecond();
    }

    waitForLogicLoop(logicFinished);
    // The rest of the logic work (events posted meanwhile, the shutdown) is done here: its repeated lines are still
    // those the loop counted.
    m_logicLinesHere.emplace(m_logicLines);
    DrawPool::setPublishListener(nullptr);
    g_mainDispatcher.setWakeUp(nullptr);
    g_dispatcher.setWakeUp(nullptr);

    m_running = false;
    m_stopping = false;
    g_eventThreadId = -1;
    g_luaThreadId = -1;
}

void GraphicalApplication::waitForLogicLoop(const std::future<void>& finished)
{
    // A fatal error on the logic thread during its last turn hands the exit of the process to this thread, as main
    // thread work: it runs here, where the loop it waits for would never end.
    g_mainDispatcher.setWakeUp(&wakeMainThread);
    const auto ended = [&finished] { return finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    for (;;) {
        g_mainDispatcher.beginWait();
        const uint32_t wakes = s_mainThreadWakes.load();
        if (!ended() && g_mainDispatcher.waitMillis() != 0)
            s_mainThreadWakes.wait(wakes);
        g_mainDispatcher.endWait();
        if (ended())
            return;
        g_mainDispatcher.poll();
    }
}

bool GraphicalApplication::needsRedraw()
{
    // Both are taken every turn: a lost image and a new viewport are drawn once, at the same time.
    const bool exposed = g_window.takeRedrawRequest();
    if (exposed)
        m_showWhole = true;
    // A republished list that would draw the image its framebuffer holds needs no frame; the logic loop may
    // record the next one.
    if (g_drawPool.skipUnchangedFrames())
        g_dispatcher.wakeUp();
    return exposed || hasPendingFrame() || !s_pendingScreenshots.empty() || m_drawnViewport != g_graphics.getViewportSize();
}

void GraphicalApplication::waitForRenderWork()
{
    AutoStat stat(2, "RenderIdle");
    s_renderWaiting.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    g_mainDispatcher.beginWait();
    g_clock.update();
    int wait = g_window.isAnyKeyPressed() || g_textures.hasAnimatedTextures() ? RENDER_BUSY_WAIT_MS : RENDER_IDLE_WAIT_MS;
    if (const int dispatcherWait = g_mainDispatcher.waitMillis(); dispatcherWait >= 0)
        wait = std::min(wait, dispatcherWait);
    // A list published before the flag was set is seen here; one published after it wakes the window.
    if (wait > 0 && !hasPendingFrame())
        g_window.waitEvents(wait);
    g_mainDispatcher.endWait();
    s_renderWaiting.store(false);
    if (m_graphicsFrameCounter.rollIdleSecond(static_cast<uint32_t>(stdext::millis())))
        onNewGraphicsSecond();
}

void GraphicalApplication::logicLoop()
{
    g_eventThreadId = stdext::getThreadId();
    g_luaThreadId = stdext::getThreadId();
    // Files, pages, sheets, peers and scripts can make an error repeat at the rate of the frames:
    // each kind is written once with its count. Lines of other threads are logged here too.
    const RepeatedErrors::Scope collapseRepeats(m_logicLines);

    // The network service is where the loop sleeps; it must not run out of work meanwhile.
    auto keepServiceWaiting = asio::make_work_guard(g_ioService);
    while (!m_stopping) {
        poll();
        if (!isWindowVisible()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        noteLogicWork();
        recordFrame();
        m_processingFrameCounter.update();
        waitForLogicWork();
    }
}

void GraphicalApplication::noteLogicWork()
{
    // Housekeeping events change nothing drawn, and the game world's own events and packets nothing the widgets
    // show; what any of them calls in the scripts may change anything.
    const uint64_t worldWork = g_dispatcher.getEventsRun(Event::Reach::World) + Connection::getHandlersRun() - s_wakesRun;
    const uint64_t interfaceWork = g_dispatcher.getEventsRun(Event::Reach::Anything) + g_lua.getCallsIntoScripts();
    if (interfaceWork != m_interfaceWork) {
        m_interfaceWork = interfaceWork;
        DrawPool::noteInterfaceChange();
    }
    if (interfaceWork + worldWork == m_logicWork)
        return;
    m_logicWork = interfaceWork + worldWork;
    DrawPool::noteSceneChange();
}

bool GraphicalApplication::gamePoolsStill(int64_t now) const
{
    if (m_gameTurnPools == 0)
        return false;
    for (const auto type : GAME_POOLS) {
        const auto* pool = g_drawPool.get(type);
        if ((m_gameTurnPools & poolBit(type)) && pool && !pool->isStill(now))
            return false;
    }
    return true;
}

int64_t GraphicalApplication::gamePoolsNextChange() const
{
    int64_t next = std::numeric_limits<int64_t>::max();
    for (const auto type : GAME_POOLS) {
        if (const auto* pool = g_drawPool.get(type); pool && (m_gameTurnPools & poolBit(type)))
            next = std::min(next, pool->getNextChange());
    }
    return next;
}

int64_t GraphicalApplication::nextRecordingWait() const
{
    const auto* foreground = g_drawPool.get(DrawPoolType::FOREGROUND);
    if (!foreground)
        return -1;
    const int64_t now = g_clock.peekMillis();
    // Until the named time of the next change; -1 for none.
    const auto untilChange = [now](int64_t next) -> int64_t {
        return next == std::numeric_limits<int64_t>::max() ? -1 : std::max<int64_t>(next - now, 0) * 1000;
    };
    const auto earliest = [](int64_t a, int64_t b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); };
    const auto foregroundWait = [&]() -> int64_t {
        if (foreground->hasPendingFrame())
            return -1;
        if (foreground->isStill(now))
            return untilChange(foreground->getNextChange());
        if (foreground->isRepaintRequested())
            return 0;
        const int64_t delay = foreground->getEffectiveRefreshDelay();
        if (delay == 0)
            return -1;
        return std::max<int64_t>(delay - foreground->getRefreshTimerElapsed(), 0) * 1000;
    };
    if (m_drawEvents && m_drawEvents->canDraw(DrawPoolType::MAP)) {
        // A game runs: record once per frame of the render loop's pace, after it took the last one.
        if (hasPendingFrame())
            return -1;
        if (gamePoolsStill(now))
            return earliest(untilChange(gamePoolsNextChange()), foregroundWait());
        uint16_t limit = m_graphicsFrameCounter.getLimit();
        // An unchanged scene is looked at again once per frame of the display, however fast frames may be drawn.
        if (limit == 0 && !m_lastRecordingPublished)
            limit = m_displayRate.load(std::memory_order_relaxed);
        const int64_t period = limit != 0 ? 1000000 / limit : 0;
        return std::max<int64_t>(period - (static_cast<int64_t>(stdext::micros()) - m_lastRecording), 0);
    }
    return foregroundWait();
}

void GraphicalApplication::waitForLogicWork()
{
    g_dispatcher.beginWait();
    g_clock.update();
    int64_t wait = LOGIC_IDLE_WAIT_US;
    if (const int dispatcherWait = g_dispatcher.waitMillis(); dispatcherWait >= 0)
        wait = std::min<int64_t>(wait, int64_t(dispatcherWait) * 1000);
    if (const int64_t recordingWait = nextRecordingWait(); recordingWait >= 0)
        wait = std::min(wait, recordingWait);
    if (wait > 0 && !m_stopping) {
        AutoStat stat(2, "LogicIdle");
        Connection::waitForWork(std::chrono::microseconds(wait));
    }
    g_dispatcher.endWait();
}

void GraphicalApplication::recordFrame()
{
    auto* foreground = g_drawPool.get(DrawPoolType::FOREGROUND);
    if (!foreground)
        return;
    // A game runs while the map pool may be recorded.
    const bool gameRuns = m_drawEvents && m_drawEvents->canDraw(DrawPoolType::MAP);
    // A pool whose last recording would be made again as it was is not recorded: an unchanged scene costs
    // nothing, however many things and widgets it holds.
    const int64_t now = g_clock.peekMillis();
    const bool gameStill = gameRuns && gamePoolsStill(now);
    if (gameRuns && !gameStill) {
        AutoStat stat(statId<2, "DrawPreload">());
        m_drawEvents->preLoad();
    }
    if (!gameRuns)
        clearGamePools();
    if (foreground->hasPendingFrame())
        return;
    const bool drawForeground = (m_drawEvents ? m_drawEvents->canDraw(DrawPoolType::FOREGROUND) : foreground->canRepaint())
        && !foreground->isStill(now);
    if (drawForeground && (!gameRuns || gameStill)) {
        AutoStat stat(statId<2, "DrawForegroundUI">());
        renderForeground();
        return;
    }
    if (!m_drawEvents || !m_drawEvents->canDraw(DrawPoolType::MAP) || gameStill || hasPendingFrame())
        return;
    m_gameTurnPools = poolBit(DrawPoolType::MAP) | poolBit(DrawPoolType::CREATURE_INFORMATION);
    m_lastRecording = static_cast<int64_t>(stdext::micros());
    const uint64_t publications = s_publications.load(std::memory_order_relaxed);

    // The map on this thread; the foreground, the light and the foreground map in pool tasks.
    // A task's failure stays in its future and costs that pool one frame.
    std::vector<std::future<void>> tasks;
    if (drawForeground)
        tasks.push_back(g_asyncDispatcher.submit([this] {
            AutoStat stat(statId<2, "DrawForegroundUI">());
            renderForeground();
        }));
    for (const auto pool : { DrawPoolType::LIGHT, DrawPoolType::FOREGROUND_MAP }) {
        if (!m_drawEvents->canDraw(pool))
            continue;
        m_gameTurnPools |= poolBit(pool);
        tasks.push_back(g_asyncDispatcher.submit([this, pool] {
            AutoStat stat(pool == DrawPoolType::LIGHT ? statId<2, "DrawLight">() : statId<2, "DrawForegroundMap">());
            m_drawEvents->draw(pool);
        }));
    }
    {
        AutoStat stat(statId<2, "DrawMap">());
        m_drawEvents->draw(DrawPoolType::MAP);
        m_gamePoolsRecorded = true;
    }
    for (auto& task : tasks)
        task.wait();
    m_lastRecordingPublished = s_publications.load(std::memory_order_relaxed) != publications;
}

// Once the game has ended its map, its texts and its lights go from the screen: the map pool
// would show its framebuffer's last image and the other three repeat their last lists.
void GraphicalApplication::clearGamePools()
{
    m_gameTurnPools = 0;
    if (!m_gamePoolsRecorded)
        return;
    m_gamePoolsRecorded = false;
    g_drawPool.hideMapPools();
}

void GraphicalApplication::renderForeground()
{
    g_ui.render(DrawPoolType::FOREGROUND);
}

void GraphicalApplication::close()
{
    m_onInputEvent = true;
    Application::close();
    m_onInputEvent = false;
}

void GraphicalApplication::deinit()
{
    g_window.hide();
    Application::deinit();
}

void GraphicalApplication::terminate()
{
    g_particles.terminate();
    g_html.terminate();
    g_ui.terminate();
    Application::terminate();
    g_sounds.terminate();
    g_mouse.terminate();
    g_shaders.terminate();
    g_drawPool.terminate();
    g_textures.terminate();
    g_graphics.terminate();
    g_window.terminate();
    RepeatedErrors::shareWithOtherThreads(nullptr);
    m_logicLinesHere.reset();
    m_logicLines.flush();
    m_terminated = true;
}

bool GraphicalApplication::isLoadingAsyncTexture()
{
    if (m_loadingAsyncTexture)
        return true;
    return m_drawEvents && m_drawEvents->isLoadingAsyncTexture();
}

void GraphicalApplication::setLoadingAsyncTexture(bool v)
{
    if (m_drawEvents && m_drawEvents->isUsingProtobuf())
        v = true;
    m_loadingAsyncTexture = v;
    if (m_drawEvents)
        m_drawEvents->onLoadingAsyncTextureChanged(v);
}

void GraphicalApplication::doMapScreenshot(std::string file)
{
    if (m_drawEvents)
        m_drawEvents->doMapScreenshot(std::move(file));
}
