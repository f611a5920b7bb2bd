// The selector index that applies a style sheet's rules against the plain query: every selector
// list finds, among the nodes a filter keeps, the nodes that querySelectorAll of the list from the
// root finds, each once, or fails with the same error. The input holds the lists, one a line, and from its first "<html"
// on the document; without one a fixed document is queried.
#include <algorithm>
#include <cstdio>

#include "fuzzsupport.h"
#include "html/htmlparser.h"
#include "html/selector.h"
#include "runtime/exception.h"

namespace {

const char* const QUERIED_DOCUMENT = R"(<html><div id="main" class="panel wide" data-kind="box-a"><h1 id=t>T</h1><p id=p1>one</p>
<p class="note c" id=p2>two <b>bold</b></p><ul id=u><li id=l1>a</li><li class="x" id=l2>b</li><li id=l3>c</li>
<li id=l4><input type="checkbox" checked disabled/></li><li id=l5 lang="en-US">e</li></ul>
<span title="a b c">{{name}}</span><!-- note --><table><tr><td>1</td><td class=c>2</td></tr></table>
<a class=x>x</a><a class=y>y</a><button aria-disabled="true">go</button><img src="a.png"/></div><div><p id=p3>3</p></div>
<b id=p1>dup</b></html>)";

std::string listed(const HtmlNodeList& nodes)
{
    std::string out;
    for (const auto& node : nodes) {
        out += ' ';
        out += node->isElement() ? node->tag : "#text";
        if (node->hasAttr("id"))
            out.append("#").append(node->getAttr("id"));
    }
    return out;
}

[[noreturn]] void indexDiffers(std::string_view list, const std::string& what)
{
    std::fprintf(stderr, "selector list '%.*s': %s\n", static_cast<int>(list.size()), list.data(), what.c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t html = text.find("<html");
    const std::string_view listText = text.substr(0, html);
    const HtmlNodePtr root = parseHtml(html == std::string_view::npos ? std::string_view(QUERIED_DOCUMENT) : text.substr(html));

    std::vector<std::string_view> lists;
    for (size_t start = 0; start < listText.size() && lists.size() < 64;) {
        const size_t end = std::min(listText.find('\n', start), listText.size());
        lists.push_back(listText.substr(start, end - start));
        start = end + 1;
    }
    if (lists.empty())
        return 0;

    // The applier keeps the nodes that have widgets and no styles yet; here a filter of the input's
    // choosing stands for it.
    const size_t mode = lists.size() % 3;
    const auto keep = [mode](const HtmlNode& node) {
        return mode == 0 || (mode == 1 && node.hasAttr("id")) || (mode == 2 && node.tag.size() % 2 == 0);
    };
    const SelectorIndex index(lists);
    const SelectorIndex::Matches matches = index.match(root, keep);
    for (size_t i = 0; i < lists.size(); ++i) {
        const uint32_t list = index.numberOf(i);
        HtmlNodeList expected;
        std::string error;
        try {
            for (const auto& node : root->querySelectorAll(lists[i])) {
                if (keep(*node))
                    expected.push_back(node);
            }
        } catch (const stdext::exception& e) {
            error = e.what();
        }
        if (matches.error(list) != error)
            indexDiffers(lists[i], "the index fails with '" + std::string(matches.error(list)) + "', the query with '" + error + "'");
        // The query lists its nodes in the order it seeds them, the index in document order.
        HtmlNodeList found = matches.nodes(list);
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        if (error.empty() && found != expected)
            indexDiffers(lists[i], "the index finds" + listed(matches.nodes(list)) + ", the query" + listed(expected));
    }
    return 0;
}
