// HTML documents of modules as the HTML manager loads them: parsed, their style elements read
// as style sheets and matched against the nodes, widgets built from the sample's styles with
// their attributes and CSS, laid out, and destroyed again; the document is also inserted as a
// fragment below its own root widget, and written back as text.
#include "fuzzsupport.h"
#include "html/htmlmanager.h"
#include "html/htmlparser.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "script/luainterface.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::startHtmlWidgets();
        fuzz::writeFile("modules/page/shared.css", ".box { width: 50%; color: red; }\ndiv > p:first-child { margin: 2px 3px; }\n");
        return true;
    }();
    (void)ready;

    const std::string text(reinterpret_cast<const char*>(data), size);
    html_entity_decode(text);
    parseHtml(text)->outerHTML();

    fuzz::writeFile("modules/page/page.html", text);
    try {
        if (const uint32_t id = g_html.load("page", "page.html", g_ui.getRootWidget())) {
            g_dispatcher.poll();
            if (const auto root = g_html.getRootWidget(id))
                g_html.createWidgetFromHTML(text, root, id);
            // The deferred layout runs in batches over a few polls.
            for (int i = 0; i < 3; ++i)
                g_dispatcher.poll();
            g_html.destroy(id);
        }
    } catch (const stdext::exception&) {
        // A linked style sheet that cannot be read: the script calling load gets the error.
    }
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

// Run by the replay program after its last input: the widgets and documents that Lua's heap
// kept alive go with the Lua state, which leak checks would otherwise count as lost.
extern "C" void FuzzReplayTeardown()
{
    g_html.terminate();
    g_ui.terminate();
    g_dispatcher.shutdown();
    g_lua.terminate();
}
