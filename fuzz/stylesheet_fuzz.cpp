// CSS style sheets as the HTML manager reads them (rules, selector lists with their state
// pseudo-classes, declarations, at-rules) and applies them: linked to a fixed document whose
// widgets are built from the sample's styles, matched against its nodes, stored, turned into
// widget styles and laid out. Inline style attributes are read as declaration lists, and the
// selectors are queried against the document.
#include "fuzzsupport.h"
#include "html/cssparser.h"
#include "html/htmlmanager.h"
#include "html/htmlparser.h"
#include "html/selector.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "script/luainterface.h"
#include "widgets/uimanager.h"

#include <fmt/format.h>

namespace {

const char* const DOCUMENT = R"(<style>p { color: red; }</style>
<html><div id="main" class="panel wide" data-kind="box-a"><p>one</p><p class="note">two <b>bold</b></p>
<ul><li>a</li><li class="x">b</li><li>c</li><li><input type="checkbox" checked disabled/></li></ul>
<span lang="en-US" title="a b c">{{name}}</span><!-- note --><table><tr><td>1</td><td>2</td></tr></table>
<button aria-disabled="true">go</button><img src="a.png"/></div><div></div></html>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::startHtmlWidgets();
        fuzz::writeFile("modules/sheet/page.html", fmt::format("<link href=\"fuzz.css\">{}", DOCUMENT));
        return true;
    }();
    (void)ready;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HtmlNodePtr document = parseHtml(DOCUMENT);
    const css::StyleSheet sheet = css::parse(text);
    css::parseDeclarationList(text);
    std::map<std::string, std::string> attributes;
    htmlbuild::parseAttrPropList(text, attributes);
    try {
        querySelectorAll(document, text);
        for (const auto& rule : sheet.rules) {
            for (const auto selector : rule.selectors())
                document->querySelectorAll(selector);
        }
    } catch (const stdext::exception&) {
        // An an+b expression without a number: an error for the script that asked.
    }

    fuzz::writeFile("modules/sheet/fuzz.css", text);
    try {
        if (const uint32_t id = g_html.load("sheet", "page.html", g_ui.getRootWidget())) {
            for (int i = 0; i < 3; ++i)
                g_dispatcher.poll();
            g_html.destroy(id);
        }
    } catch (const stdext::exception&) {
        // A rule whose selector the applier refuses fails the load, as it does for a script.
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
