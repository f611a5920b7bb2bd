// .qvui files: style declarations with their bases, and widgets built from them with every
// style key (the CSS-valued ones among them), as the widget manager loads them.
#include "fuzzsupport.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::fileSystem();
        g_lua.init();
        g_dispatcher.init();
        scriptapi::registerFramework();
        g_ui.init();
        g_ui.resize(Size(800, 600));
        g_dispatcher.poll();
        return true;
    }();
    (void)ready;

    const auto widget = g_ui.loadUIFromString(std::string(reinterpret_cast<const char*>(data), size), g_ui.getRootWidget());
    g_dispatcher.poll();
    if (widget)
        widget->destroy();
    g_ui.clearStyles();
    g_dispatcher.poll();
    g_lua.collectGarbage();
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}

// Run by the replay program after its last input: the widgets that Lua's heap kept alive go
// with the Lua state, which leak checks would otherwise count as lost.
extern "C" void FuzzReplayTeardown()
{
    g_ui.terminate();
    g_dispatcher.shutdown();
    g_lua.terminate();
}
