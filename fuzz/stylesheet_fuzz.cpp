// CSS style sheets as the HTML manager reads them (rules, selector lists with their state
// pseudo-classes, declarations, at-rules) and their selectors matched against a fixed document,
// as the manager applies a sheet; inline style attributes as declaration lists.
#include "fuzzsupport.h"
#include "html/cssparser.h"
#include "html/htmlmanager.h"
#include "html/htmlparser.h"
#include "html/selector.h"
#include "runtime/exception.h"

namespace {

const char* const DOCUMENT = R"(<style>p { color: red; }</style>
<html><div id="main" class="panel wide" data-kind="box-a"><p>one</p><p class="note">two <b>bold</b></p>
<ul><li>a</li><li class="x">b</li><li>c</li><li><input type="checkbox" checked disabled/></li></ul>
<span lang="en-US" title="a b c">{{name}}</span><!-- note --><table><tr><td>1</td><td>2</td></tr></table>
<button aria-disabled="true">go</button><img src="a.png"/></div><div></div></html>)";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HtmlNodePtr document = parseHtml(DOCUMENT);
    const css::StyleSheet sheet = css::parse(text);
    css::parseDeclarationList(text);
    std::map<std::string, std::string> attributes;
    htmlbuild::parseAttrPropList(text, attributes);
    try {
        htmlbuild::applyStyleSheet(document, sheet);
        querySelectorAll(document, text);
        for (const auto& rule : sheet.rules) {
            for (const auto selector : rule.selectors())
                document->querySelectorAll(selector);
        }
    } catch (const stdext::exception&) {
        // An an+b expression without a number: an error for the script that asked.
    }
    return 0;
}
