#include "app/graphicalapplication.h"

#include <thread>

#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext.h"
#include "runtime/threadpool.h"
#include "script/luainterface.h"

GraphicalApplication g_app;

void GraphicalApplication::init(std::vector<std::string>& args, ApplicationContext* context)
{
    Application::init(args, context);

    if (auto* graphicalContext = dynamic_cast<GraphicalApplicationContext*>(context))
        m_drawEvents = graphicalContext->getDrawEvents();

    m_processingFrameCounter.restartLastFrame();
    m_graphicsFrameCounter.restartLastFrame();
}

bool GraphicalApplication::isWindowVisible() const
{
    // No window exists yet: both loops take their hidden-window path.
    return false;
}

void GraphicalApplication::mainPoll()
{
    g_clock.update();
    g_mainDispatcher.poll();
}

void GraphicalApplication::poll()
{
    Application::poll();
    if (!isWindowVisible())
        g_textDispatcher.poll();
}

void GraphicalApplication::run()
{
    mainPoll();
    poll();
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
        if (m_graphicsFrameCounter.update()) {
            g_dispatcher.addEvent([this] { g_lua.callGlobalField("g_app", "onFps", m_graphicsFrameCounter.getFps()); });
        }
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
        Application::poll();

        if (!isWindowVisible()) {
            g_textDispatcher.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        m_processingFrameCounter.update();
    }
}

void GraphicalApplication::close()
{
    m_onInputEvent = true;
    Application::close();
    m_onInputEvent = false;
}

void GraphicalApplication::deinit() { Application::deinit(); }

void GraphicalApplication::terminate()
{
    Application::terminate();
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
