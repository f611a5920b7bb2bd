#include "app/graphicalapplication.h"

#include <future>
#include <thread>
#include <vector>

#include "platform/inputevent.h"
#include "platform/platformwindow.h"
#include "app/garbagecollection.h"
#include "app/mouse.h"
#include "html/htmlmanager.h"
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
#include "runtime/stdext.h"
#include "runtime/threadpool.h"
#include "script/luainterface.h"
#include "sound/soundmanager.h"
#include "widgets/uimanager.h"

GraphicalApplication g_app;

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
    g_mainDispatcher.addEvent([scaled] {
        if (auto* pool = g_drawPool.get(DrawPoolType::FOREGROUND))
            pool->setFramebuffer(scaled);
    });
    // The widgets live in the foreground pool's scaled coordinates.
    g_ui.resize(scaled);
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

void GraphicalApplication::doScreenshot(std::string file) { g_graphics.doScreenshot(std::move(file)); }

void GraphicalApplication::onNewGraphicsSecond()
{
    const bool capped = g_window.isVerticalSync() || getMaxFps() != 0 || getTargetFps() != 0;
    const uint16_t processingTarget = capped ? 500 : 0;
    if (m_processingFrameCounter.getTargetFps() != processingTarget)
        m_processingFrameCounter.setTargetFps(processingTarget);
    g_dispatcher.addEvent([this] { g_lua.callGlobalField("g_app", "onFps", m_graphicsFrameCounter.getFps()); });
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
    });

    m_running = true;
    while (!m_stopping) {
        mainPoll();
        if (!isWindowVisible()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        {
            AutoStat stat(statId<2, "DrawPool">());
            g_drawPool.draw();
        }
        {
            AutoStat stat(statId<2, "SwapBuffers">());
            g_window.swapBuffers();
        }
        if (m_graphicsFrameCounter.update())
            onNewGraphicsSecond();
    }

    logicFinished.wait();

    m_running = false;
    m_stopping = false;
    g_eventThreadId = -1;
    g_luaThreadId = -1;
}

void GraphicalApplication::logicLoop()
{
    g_eventThreadId = stdext::getThreadId();
    g_luaThreadId = stdext::getThreadId();

    while (!m_stopping) {
        poll();
        if (!isWindowVisible()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        recordFrame();
        m_processingFrameCounter.update();
    }
}

void GraphicalApplication::recordFrame()
{
    auto* foreground = g_drawPool.get(DrawPoolType::FOREGROUND);
    if (!foreground)
        return;
    // A game runs while the map pool may be recorded.
    const bool gameRuns = m_drawEvents && m_drawEvents->canDraw(DrawPoolType::MAP);
    if (gameRuns) {
        AutoStat stat(statId<2, "DrawPreload">());
        m_drawEvents->preLoad();
    }
    if (!gameRuns)
        clearGamePools();
    if (foreground->hasPendingFrame())
        return;
    const bool drawForeground = m_drawEvents ? m_drawEvents->canDraw(DrawPoolType::FOREGROUND) : foreground->canRepaint();
    if (drawForeground && !gameRuns) {
        AutoStat stat(statId<2, "DrawForegroundUI">());
        renderForeground();
        return;
    }
    if (!m_drawEvents || !m_drawEvents->canDraw(DrawPoolType::MAP) || hasPendingFrame())
        return;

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
}

// Once the game has ended its map, its texts and its lights go from the screen: the map pool
// would show its framebuffer's last image and the other three repeat their last lists.
void GraphicalApplication::clearGamePools()
{
    if (!m_gamePoolsRecorded)
        return;
    m_gamePoolsRecorded = false;
    for (const auto type : { DrawPoolType::MAP, DrawPoolType::CREATURE_INFORMATION, DrawPoolType::LIGHT, DrawPoolType::FOREGROUND_MAP }) {
        if (g_drawPool.get(type))
            g_drawPool.preDraw(type, {}, {}, Rect(), Rect(), Color::alpha);
    }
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
