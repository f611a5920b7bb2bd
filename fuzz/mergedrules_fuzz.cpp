// A style sheet stored with its consecutive rules of equal selectors merged against the same sheet
// with a rule that matches nothing between every two of its rules, which stores each rule alone:
// every node ends with the same values, importance and inheritance, and both fail alike. The input
// is the sheet, and from its first "<html" on the document; without one a fixed document is used.
#include <cstdio>

#include "fuzzsupport.h"
#include "html/cssparser.h"
#include "html/htmlmanager.h"
#include "html/htmlparser.h"
#include "runtime/eventdispatcher.h"
#include "runtime/exception.h"
#include "script/luainterface.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

namespace {

const char* const STYLED_DOCUMENT = R"(<html><div id="main" class="panel wide"><h1 id=t>T</h1><p id=p1>one</p>
<p class="note c" id=p2 style="color: blue">two <b>bold</b></p><ul id=u><li>a</li><li class="x">b</li><li>c</li>
<li><input type="checkbox" checked/></li></ul><span title="a b c">{{name}}</span><table><tr><td>1</td><td class=c>2</td></tr></table>
<a class=x>x</a><a class=y>y</a></div><div><p id=p3>3<span class=x>in</span></p></div></html>)";

[[noreturn]] void mergeDiffers(std::string_view what)
{
    std::fprintf(stderr, "merged and separate rules differ: %.*s\n", static_cast<int>(what.size()), what.data());
    __builtin_trap();
}

// A parsed document with a widget for each node, as the manager builds them below a host.
struct StyledDocument
{
    explicit StyledDocument(std::string_view html) : root(parseHtml(html)), host(g_ui.createWidget("UIWidget", g_ui.getRootWidget()))
    {
        UIWidgetList widgets;
        for (const auto& top : HtmlNodeList(root->children)) {
            if (top->isElement() && top->tag == "html") {
                for (const auto& node : HtmlNodeList(top->children))
                    htmlbuild::createWidgetFromNode(node, host, 0, "fuzz", widgets);
            }
        }
        // Inherited values name the widget they came from: the same widget of both documents has
        // the same number.
        for (size_t i = 0; i < widgets.size(); ++i)
            numbers[widgets[i]->getHtmlId()] = std::to_string(i);
    }
    ~StyledDocument() { host->destroy(); }

    std::string apply(const css::StyleSheet& sheet) const
    {
        try {
            htmlbuild::applyStyleSheet(root, sheet);
        } catch (const stdext::exception& e) {
            return e.what();
        }
        return {};
    }

    // What the sheet stored on a node, empty entries left out, with widget numbers for html ids.
    std::string stylesOf(const HtmlNode& node) const
    {
        if (!node.styles)
            return {};
        std::map<std::string, std::string> out;
        for (const auto& [key, map] : node.styles->byState) {
            for (const auto& [property, value] : map) {
                const auto from = numbers.find(*value.inheritedFrom);
                out[key + " " + property] = value.text() + (value.important ? " !important" : "") + " from " +
                                            (from == numbers.end() ? *value.inheritedFrom : from->second);
            }
        }
        for (const auto& [key, map] : node.styles->inheritable) {
            for (const auto& [property, value] : map)
                out["inheritable " + key + " " + property] = *value;
        }
        std::string text;
        for (const auto& [name, value] : out)
            text += name + ": " + value + "\n";
        return text;
    }

    HtmlNodePtr root;
    UIWidgetPtr host;
    std::unordered_map<std::string, std::string> numbers;
};

void compareStyles(const StyledDocument& merged, const HtmlNode& a, const StyledDocument& separate, const HtmlNode& b)
{
    if (merged.stylesOf(a) != separate.stylesOf(b))
        mergeDiffers("<" + a.tag + "> holds\n" + merged.stylesOf(a) + "against\n" + separate.stylesOf(b));
    if (a.children.size() != b.children.size())
        mergeDiffers("the documents differ");
    for (size_t i = 0; i < a.children.size(); ++i)
        compareStyles(merged, *a.children[i], separate, *b.children[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::startHtmlWidgets();
        return true;
    }();
    (void)ready;
    static const css::StyleSheet never = css::parse("never-matching-element:nth-child(0) { never: 0 }");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t html = text.find("<html");
    const std::string_view document = html == std::string_view::npos ? std::string_view(STYLED_DOCUMENT) : text.substr(html);
    const css::StyleSheet sheet = css::parse(text.substr(0, html));
    css::StyleSheet spaced;
    for (const auto& rule : sheet.rules) {
        if (!spaced.rules.empty())
            spaced.rules.push_back(never.rules.front());
        spaced.rules.push_back(rule);
    }

    {
        const StyledDocument merged(document);
        const StyledDocument separate(document);
        if (merged.apply(sheet) != separate.apply(spaced))
            mergeDiffers("one fails otherwise than the other");
        compareStyles(merged, *merged.root, separate, *separate.root);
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

// Run by the replay program after its last input: the widgets that Lua's heap kept alive go with
// the Lua state, which leak checks would otherwise count as lost.
extern "C" void FuzzReplayTeardown()
{
    g_ui.terminate();
    g_dispatcher.shutdown();
    g_lua.terminate();
}
