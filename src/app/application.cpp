#include "app/application.h"

#include <csignal>
#include <locale>

#include "net/connection.h"
#include "net/loginhttp.h"
#include "runtime/eventdispatcher.h"
#include "runtime/clock.h"
#include "runtime/configmanager.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "runtime/threadpool.h"
#include "net/proxymanager.h"
#include "resources/modulemanager.h"
#include "resources/resourcemanager.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"

namespace {

// Set by the signal handler, consumed on the logic thread; only lock-free atomics
// are touched in signal context.
std::atomic_bool s_signalActed{ false };
static_assert(std::atomic_bool::is_always_lock_free);
std::atomic_bool s_signalPending{ false };
Application* s_signalTarget = nullptr;

}

void exitSignalHandler(int signal)
{
    if (signal != SIGTERM && signal != SIGINT)
        return;
    // The first signal asks the scripts to close; the next one, whatever became of that
    // request (refused, or a shutdown that hangs), ends the process at once.
    if (s_signalActed.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    if (s_signalTarget && !s_signalTarget->isStopping() && !s_signalTarget->isTerminated())
        s_signalPending = true;
}

Application::Application() = default;
Application::~Application()
{
    if (s_signalTarget == this)
        s_signalTarget = nullptr;
}

std::string Application::buildStartupOptions(const std::vector<std::string>& args)
{
    std::string options;
    bool maskNext = false;
    for (size_t i = 1; i < args.size(); ++i) {
        options += ' ';
        if (maskNext) {
            options += "***";
            maskNext = false;
            continue;
        }
        options += args[i];
        maskNext = args[i] == "--encrypt";
    }
    return options;
}

void Application::init(std::vector<std::string>& args, ApplicationContext* context)
{
    m_context.reset(context);

    s_signalTarget = this;
    std::signal(SIGTERM, exitSignalHandler);
    std::signal(SIGINT, exitSignalHandler);
    // A peer that closes its end while a library (TLS, the login's HTTP client) writes to it
    // fails that write; it must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    std::locale::global(std::locale());

    g_dispatcher.init();
    g_textDispatcher.init();
    g_mainDispatcher.init();

    std::string startupOptions = buildStartupOptions(args);
    if (!startupOptions.empty())
        g_logger.info("Startup options: {}", startupOptions);
    m_startupOptions = std::move(startupOptions);
    m_startupArgs = args;

    if (m_startupOptions.find("-mobile") != std::string::npos)
        g_platform.setDevice({ DeviceType::Mobile, OperatingSystem::Android });

    g_configs.init();

    g_lua.init();
    registerLuaFunctions();

    g_proxy.init();
}

void Application::registerLuaFunctions() { scriptapi::registerFramework(); }

void Application::callScriptCallback(const char* field) { g_lua.callGlobalField("g_app", field); }

void Application::deinit()
{
    callScriptCallback("onTerminate");

    poll();
    Application::poll();

    g_textDispatcher.shutdown();
    g_dispatcher.shutdown();
    g_mainDispatcher.shutdown();

    g_modules.unloadModules();
    g_modules.clear();
    g_lua.collectGarbage();

    // What follows waits on background work: the settings are on disk before it, and no
    // login server holds it.
    g_configs.saveSettings();
    LoginHttp::abandonAll();
}

void Application::terminate()
{
    Connection::terminate();
    // Pending background writes (screenshots) finish while the file system is still up.
    g_asyncDispatcher.wait();
    g_configs.terminate();
    g_resources.terminate();
    g_lua.terminate();

    g_proxy.terminate();

    g_asyncDispatcher.shutdown();

    m_terminated = true;

    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

void Application::poll()
{
    handlePendingSignal();
    g_clock.update();
    Connection::poll();
    g_dispatcher.poll();
    Connection::poll();
    g_clock.update();
}

void Application::handlePendingSignal()
{
    if (s_signalPending.exchange(false))
        g_dispatcher.addEvent([this] { close(); });
}

void Application::exit()
{
    callScriptCallback("onExit");
    m_stopping = true;
}

void Application::close()
{
    if (g_lua.callGlobalField<bool>("g_app", "onClose"))
        return;
    exit();
}

void Application::restart()
{
    callScriptCallback("onRestart");
    // The new process gets the arguments after the program path, so options do not
    // accumulate across restarts.
    std::vector<std::string> args;
    if (m_startupArgs.size() > 1)
        args.assign(m_startupArgs.begin() + 1, m_startupArgs.end());
    g_platform.spawnProcess(g_resources.getBinaryPath(), args);
    exit();
}

std::string Application::getBuildCompiler() const { return VANTOREL_COMPILER; }
std::string Application::getBuildDate() const { return __DATE__; }
std::string Application::getBuildType() const { return "Release"; }
std::string Application::getBuildArch() const { return "unknown"; }
std::string Application::getBuildRevision() const { return "0.000"; }
std::string Application::getBuildCommit() const { return "desenv"; }
std::string Application::getVersion() const { return "4.x"; }
std::string Application::getOs() const { return "linux"; }
