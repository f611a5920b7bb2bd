#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/graphicalapplication.h"
#include "net/http.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "runtime/repeatederror.h"
#include "session/client.h"
#include "session/gameconfig.h"
#include "script/luainterface.h"

namespace {

constexpr const char* USAGE_TEXT =
    " [options]\n"
    "\n"
    "General options:\n"
    "  --help, -h, /?              Show this help message and exit\n"
    "  --user-dir=<path>           Use <path> for configs/profiles instead of the default user dir\n"
    "  --encrypt <password>        Encrypt assets (requires ENABLE_ENCRYPTION == 1 && ENABLE_ENCRYPTION_BUILDER == 1 build)\n"
    "\n"
    "DAT debugging:\n"
    "  --dump-dat-to-json=<path|ver> Dump the specified Quelra DAT file or version as JSON (requires FRAMEWORK_EDITOR build)\n"
    "    --dump-dat-output=<path>    Write JSON to file instead of stdout\n"
    "    --dump-dat-compact          Emit compact (single-line) JSON\n";

std::string startTimeText()
{
    char buffer[64];
    const std::time_t now = std::time(nullptr);
    const size_t length = std::strftime(buffer, sizeof(buffer), "%b %d %Y %H:%M:%S", std::localtime(&now));
    return length == 0 ? std::string("unknown") : std::string(buffer, length);
}

bool isHelpRequest(const std::vector<std::string>& args)
{
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h" || arg == "/?")
            return true;
    }
    return false;
}

}

int main(int argc, const char* argv[])
{
    std::vector<std::string> args(argv, argv + argc);
    // Repeated errors of this thread (module loading, init.lua, shutdown) are written once with their
    // count; the logic loop collapses its own.
    RepeatedErrors repeatedLines;
    const RepeatedErrors::Scope collapseRepeats(repeatedLines);

    g_logger.info("Application started at {}", startTimeText());

    g_platform.init(args);
    g_resources.init(args.empty() ? "" : args[0].c_str());

    for (const auto& arg : args) {
        if (arg.size() >= 11 && arg.starts_with("--user-dir=")) {
            const std::string dir = arg.substr(11);
            if (!dir.empty())
                g_resources.setUserDirOverride(dir);
            break;
        }
    }

    if (g_resources.launchCorrect(args))
        return 0;

    if (!g_resources.discoverWorkDir("init.lua"))
        g_logger.fatal("Unable to find work directory, the application cannot be initialized.");

    if (isHelpRequest(args)) {
        std::fputs("Usage: ", stdout);
        std::fputs(args.empty() ? "" : args[0].c_str(), stdout);
        std::fputs(USAGE_TEXT, stdout);
        std::fflush(stdout);
        return 0;
    }

    // The loop asks the game layer what to record; g_client lives for the whole program.
    std::shared_ptr<ApplicationDrawEvents> drawEvents(std::shared_ptr<ApplicationDrawEvents>(), &g_client);
    // The setup file is read by the game layer's start-up, so the context gets the default size.
    g_app.init(args, new GraphicalApplicationContext(g_gameConfig.getSpriteSize(), drawEvents));
    g_client.init(args);
    g_http.init();

    // The start-up took its time: the scripts' timers count from now.
    g_clock.update();
    if (!g_lua.safeRunScript("init.lua"))
        g_logger.fatal("Unable to run script init.lua!");

    g_app.run();

    g_app.deinit();
    g_client.terminate();
    g_app.terminate();
    g_http.terminate();
    drawEvents.reset();
    return 0;
}
