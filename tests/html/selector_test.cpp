/*
 * Runs selector queries against small parsed documents and compares the matches with expected
 * lists of ids, tags or quoted text. Most tests parse a document, query it through the root or an
 * inner node, and turn the returned list into one string, so both the matches and their order are
 * checked. The later tests bound the cost of a query: the size of the parsed-selector cache, the
 * time for long combinator chains and the nesting depth. The last test holds SelectorIndex, which
 * matches many lists in one call, to the answers and errors of single queries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "html/cssparser.h"
#include "html/htmlparser.h"
#include "html/selector.h"
#include "runtime/exception.h"

namespace {

// Matches as a space-separated list of each node's id (or tag, or 'text' for text nodes).
std::string ids(const HtmlNodeList& nodes)
{
    // The order of the list is kept, so a comparison also fails when the right nodes come in the
    // wrong order. An empty list gives an empty string.
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty())
            out += ' ';
        if (node->type == HtmlNodeType::Text)
            out += "'" + node->text + "'";
        else
            out += node->hasAttr("id") ? node->getAttr("id") : node->tag;
    }
    return out;
}

// The tests depend on details here: p3 sits inside a span of p2, so it is a descendant of d but
// not a child; l5 alone has no content; the comment between h1 and p1 must not stop `h1 + p` from
// matching.
const char* kDocument = R"(<div id=d class="box">
<h1 id=h>t</h1><!--c--><p id=p1 class=c>x</p><p id=p2 lang=en-GB data-x>y<span id=s><p id=p3>z</p></span></p>
<ul id=u><li id=l1>1</li><li id=l2 disabled>2</li><li id=l3 aria-checked=true>3</li><li id=l4>4</li><li id=l5></li></ul>
<a id=a1 class=x title="one two">A</a><a id=a2 class=y>B</a><i id=e lang=english></i>
</div>)";

TEST(Selector, MatchesTheDocument)
{
    const auto root = parseHtml(kDocument);
    const struct
    {
        const char* selector;
        // The ids come grouped by the selector that first matched them, then in document order,
        // without repeats: `#p2, p` gives p2, then p1 and p3.
        const char* expected;
    } cases[] = {
        { "div > p", "p1 p2" },
        { "div p", "p1 p2 p3" },
        { "h1 + p", "p1" },
        { "h1 ~ p", "p1 p2" },
        { "li:nth-child(1)", "l1" },
        { "li:nth-child(odd)", "l1 l3 l5" },
        { "li:nth-child(-n+2)", "l1 l2" },
        { "li:nth-last-child(1)", "l5" },
        { "li:nth-child(2n+1x)", "l1 l3 l5" },
        { "li:not(:first-child)", "l2 l3 l4 l5" },
        { "a:is(.x, .y)", "a1 a2" },
        { "[data-x]", "p2" },
        { "[lang|=en]", "p2" },
        { "[title~=two]", "a1" },
        { "[title^='one']", "a1" },
        { "#missing", "" },
        { ".missing", "" },
        { "p, .c", "p1 p2 p3" },
        { "#p2, p", "p2 p1 p3" },
        { "li:disabled", "l2" },
        { "li:checked", "l3" },
        { "li:empty", "l5" },
        { "ul > :last-child", "l5" },
        { "li:hover", "" },
        { "div:has(> span #p3)", "d" },
        { "p:has(span)", "p2" },
        { "span p:only-child", "p3" },
        { "p:first-of-type", "p1 p3" },
        { ":scope > div", "d" },
        { "#d>h1", "h" },
        { "  ul   li#l4  ", "l4" },
        { "i:where(#e)", "e" },
        { "a + ", "a1 a2" },
        { "li + li + li", "l3 l4 l5" },
        { "h1 ~ p span > p", "p3" },
        { "h1 ~ p p", "p3" },
        { "div ul ~ i", "e" },
        { "ul ~ a + a", "a2" },
        { "p ~ ul > li:nth-child(2)", "l2" },
        { "div div p", "" },
        { "li::::::::", "l1 l2 l3 l4 l5" },
        { "li:first-child:first-child:unknown", "l1" },
        { "li:not(#l1):not(#l2):not(#l1)", "l3 l4 l5" },
        { "li:nth-child(odd):nth-child(-n+3):nth-child(odd)", "l1 l3" },
        { "[title$=two]", "a1" },
        { "[title*='e t']", "a1" },
        { "[title~=on]", "" },
        { "[DATA-X]", "p2" },
        { "[lang = en-GB ]", "p2" },
        { "h1 > + p", "p1" },
        { "UL > LI:nth-child(5)", "l5" },
        { "p:last-of-type", "p2 p3" },
        { "a:nth-last-of-type(2)", "a1" },
        { "li:nth-of-type(even)", "l2 l4" },
        { "p:nth-of-type(2)", "p2" },
        { "li:enabled", "l1 l3 l4 l5" },
        { "div:root", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(root->querySelectorAll(c.selector)), c.expected) << c.selector;
    // Text that yields no usable condition matches every element. The document has 15: the div,
    // h1, three p, span, ul, five li, two a and the i. Text nodes and the comment do not count.
    EXPECT_EQ(root->querySelectorAll("50%").size(), 15u);
}

TEST(Selector, WalkOrderScopeFlagsAndNodeModifiers)
{
    const auto root = parseHtml("<html><head></head><body><p>a<b>x</b></p></body></html>");
    EXPECT_EQ(ids({ root->querySelector("html > :first") }), "body");
    // The first selector of a list that matches gives the node, not the last one.
    EXPECT_EQ(ids({ root->querySelector("p, b, head") }), "p");
    // A query from an inner node makes that node the `:scope` and looks only below it, so head, a
    // sibling of body, is not found.
    const auto body = root->querySelector("body");
    EXPECT_EQ(ids(body->querySelectorAll(":scope > p")), "p");
    EXPECT_TRUE(body->querySelectorAll("head").empty());

    const auto p = body->querySelector("p");
    EXPECT_TRUE(root->querySelectorAll("p:hover").empty());
    // The same selector text is queried before and after this change. The second answer has to
    // follow the node's present state, so a match result must not be kept along with the parsed
    // selector.
    p->hovered = true;
    EXPECT_EQ(ids(root->querySelectorAll("p:hover")), "p");
    // With `:nodes` text nodes can match too. The order is part of the expectation: the element b,
    // its text x, then the text a that stands before b in the source.
    EXPECT_EQ(ids(p->querySelectorAll(":nodes")), "b 'x' 'a'");
    EXPECT_EQ(ids(p->querySelectorAll("b:node-all")), "b");
}

TEST(Selector, BadNthArgumentsAreErrorsAndOtherTextIsTolerated)
{
    const auto root = parseHtml("<ul><li>1</li></ul>");
    // No number, no argument, and a number that does not fit in 32 bits.
    for (const char* bad : { "li:nth-child(x)", "li:nth-child()", "li:nth-child(99999999999)" })
        EXPECT_THROW(root->querySelectorAll(bad), stdext::exception) << bad;
    // Unclosed brackets, quotes and stray combinators must be read to the end of the text without
    // an error, whatever they then match.
    for (const char* odd : { "li:nth-child(", "[", "(((", "li[x=\"", ">>>", ",,,", ":not(", "a)]]" })
        EXPECT_NO_THROW(root->querySelectorAll(odd)) << odd;
    EXPECT_TRUE(root->querySelectorAll(">").empty());
    // Positions count from 1, so 0n+0, which only gives 0, matches nothing. For -2n+7, n=1 gives
    // 5, while 9 would need n=-1, and n starts at 0.
    EXPECT_FALSE(Selector::matchesNth(3, "0n+0"));
    EXPECT_TRUE(Selector::matchesNth(4, " 2N "));
    EXPECT_TRUE(Selector::matchesNth(5, "-2n+7"));
    EXPECT_FALSE(Selector::matchesNth(9, "-2n+7"));
}

// Selector texts made per item (an id each) must not pile up: the cache starts over at its bound,
// even in the middle of a query whose :not() looks up a selector of its own.
TEST(Selector, CacheOfParsedSelectorsStaysBounded)
{
    const auto root = parseHtml(kDocument);
    for (size_t i = 0; i < MAX_CACHED_SELECTORS + 10; ++i) {
        const std::string id = "#n" + std::to_string(i);
        EXPECT_TRUE(root->querySelectorAll(id).empty());
        ASSERT_LE(cachedSelectorCount(), MAX_CACHED_SELECTORS);
        // One slot is left here. The outer selector takes it, and the list inside `:not()` then
        // needs another, so the cache is emptied while the outer selector is still in use. The
        // query must still finish correctly: l2 and l3 drop out, and no li has an attribute x.
        if (cachedSelectorCount() == MAX_CACHED_SELECTORS - 1) {
            EXPECT_EQ(ids(root->querySelectorAll("li:not(#l2, #l3, [x])")), "l1 l4 l5");
        }
    }
    EXPECT_EQ(ids(root->querySelectorAll("ul > li:not(#l1)")), "l2 l3 l4 l5");
}

// Chains of combinators over deep and wide documents: each (node, step) pair is settled once, so
// these finish at once where retrying every ancestor or sibling per step took time exponential in the
// number of steps.
TEST(Selector, LongCombinatorChainsStayCheapOnDeepAndWideDocuments)
{
    constexpr int depth = 3000;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<div>";
    deep += "<p id=leaf></p>";
    const auto deepRoot = parseHtml(deep);
    std::string chain;
    for (int i = 0; i < 12; ++i)
        chain += "div ";
    // No span exists, so this query fails only after every way to place the twelve div steps is
    // ruled out, which is the costly case. The next query has the same steps but succeeds.
    EXPECT_TRUE(deepRoot->querySelectorAll("span " + chain + "p").empty());
    EXPECT_EQ(ids(deepRoot->querySelectorAll(chain + "p")), "leaf");
    // The first step is pinned to the outermost div and eleven more must lie between it and the
    // match. A match therefore needs at least 12 div ancestors, which leaves the divs at depths 13
    // to 3000, 2988 in all.
    EXPECT_EQ(deepRoot->querySelectorAll("root > " + chain + "div").size(), static_cast<size_t>(depth - 12));

    std::string wide = "<ul>";
    for (int i = 0; i < depth; ++i)
        wide += "<li></li>";
    wide += "<b id=last></b></ul>";
    const auto wideRoot = parseHtml(wide);
    std::string siblings;
    for (int i = 0; i < 12; ++i)
        siblings += "li ~ ";
    EXPECT_TRUE(wideRoot->querySelectorAll("i ~ " + siblings + "b").empty());
    EXPECT_EQ(ids(wideRoot->querySelectorAll(siblings + "b")), "last");
}

// Each level of :not( and the like costs another pass over the nested text: past the limit a query
// is refused with an error naming it.
TEST(Selector, NestingPastTheLimitIsAnError)
{
    const auto root = parseHtml("<ul><li>1</li></ul>");
    // For 2 levels this builds `li:not(:not(b))`. An odd number of levels means "not b" and
    // matches the li; an even number means "b" and does not. That is why 31 levels find one node
    // and 32 find none, though both are accepted.
    const auto nested = [](int levels) {
        std::string text = "li";
        for (int i = 0; i < levels; ++i)
            text += ":not(";
        return text + "b" + std::string(static_cast<size_t>(levels), ')');
    };
    EXPECT_EQ(root->querySelectorAll(nested(css::MAX_NESTING_DEPTH - 1)).size(), 1u);
    EXPECT_EQ(root->querySelectorAll(nested(css::MAX_NESTING_DEPTH)).size(), 0u);
    // The first count is just past the limit. The second must end in the same error instead of
    // using up the stack.
    for (const int levels : { css::MAX_NESTING_DEPTH + 1, 100000 }) {
        try {
            root->querySelectorAll(nested(levels));
            ADD_FAILURE() << levels;
        } catch (const stdext::exception& e) {
            EXPECT_NE(std::string(e.what()).find("nests deeper than 32 levels"), std::string::npos) << e.what();
        }
    }
}

// Each node's tag and id (or text), in sorted order.
std::string sortedTagsAndIds(const HtmlNodeList& nodes)
{
    // Sorting removes the order from the comparison, since index and query may list the same nodes
    // differently. Repeats are kept, so a node reported twice still shows.
    std::vector<std::string> names;
    for (const auto& node : nodes)
        names.push_back(node->isElement() ? node->tag + "#" + node->getAttr("id") : "'" + node->text + "'");
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names)
        out += name + " ";
    return out;
}

// An index of selector lists finds, for each list, the nodes a query of the list finds, listed by the
// first of its selectors that matches them, then in document order; a list that a query fails on
// fails with the same error.
TEST(Selector, AnIndexOfListsFindsWhatQueriesFind)
{
    // A second element with the id p1, listed last under it.
    const auto root = parseHtml(std::string(kDocument) + "<b id=p1>dup</b><!--x-->");
    // Checks below refer to entries by position, such as 12 for `#p2, p`, so new entries belong at
    // the end.
    const char* const lists[] = { "div > p",      "div p",          "h1 + p",         "h1 ~ p",         "li:nth-child(odd)",
                                  "li:not(:first-child)",           "a:is(.x, .y)",   "[data-x]",       "#missing",
                                  ".missing",     "missing",        "p, .c",          "#p2, p",         "li:disabled",
                                  ":scope > div", "#d>h1",          "  ul   li#l4  ", "li + li + li",   "h1 ~ p span > p",
                                  "ul ~ a + a",   "div div p",      "50%",            "UL > LI:nth-child(5)",
                                  "#p1",          "p#p1",           ":nodes",         "b:node-all",     "#p1:nodes",
                                  ".c:nodes",     ".c.c, .c",       "div:has(> span #p3)",              "li, li",
                                  "root > div",   "ul li, ul",      "a.x ~ a.y",      ".box .c",        "*" };
    std::vector<std::string_view> given(std::begin(lists), std::end(lists));
    given.push_back("p, .c");
    const SelectorIndex index(given);
    EXPECT_EQ(index.size(), std::size(lists));
    // The repeated list was given at position 37 but shares the number of position 11. Results are
    // therefore looked up through numberOf(), not by the position given.
    EXPECT_EQ(index.numberOf(std::size(lists)), index.numberOf(11)) << "a list given again is one list";
    const auto all = index.match(root, [](const HtmlNode&) { return true; });
    for (size_t i = 0; i < std::size(lists); ++i) {
        EXPECT_EQ(all.error(index.numberOf(i)), "") << lists[i];
        EXPECT_EQ(sortedTagsAndIds(all.nodes(index.numberOf(i))), sortedTagsAndIds(root->querySelectorAll(lists[i]))) << lists[i];
    }
    EXPECT_EQ(ids(all.nodes(index.numberOf(12))), "p2 p1 p3");
    EXPECT_EQ(ids(all.nodes(index.numberOf(29))), "p1");
    // Two elements carry the id p1, and a plain `#p1` is expected to give the later one only.
    EXPECT_EQ(sortedTagsAndIds(all.nodes(index.numberOf(23))), "b#p1 ");
    EXPECT_EQ(ids(all.nodes(index.numberOf(33))), "l1 l2 l3 l4 l5 u");

    // The predicate limits which nodes are reported: `li:nth-child(odd)` keeps its matches, while
    // `div p` is left with none.
    const auto items = index.match(root, [](const HtmlNode& node) { return node.tag == "li"; });
    EXPECT_EQ(ids(items.nodes(index.numberOf(4))), "l1 l3 l5");
    EXPECT_EQ(ids(items.nodes(index.numberOf(1))), "");

    std::string deep = "li";
    for (int i = 0; i <= css::MAX_NESTING_DEPTH; ++i)
        deep += ":not(";
    // Faults stand in the first selector, the second, both, an ancestor step, and behind a tag the
    // document lacks. The final `p` must stay unaffected by its neighbours.
    const std::string bad[] = { "li:nth-child(x)",      "p, li:nth-child(x)", "li:nth-child(y), li:nth-child(x)",
                                "missing:nth-child(x)", "p, " + deep,         "ul :nth-child(x) p",
                                "span :nth-child(x) b", "p" };
    const SelectorIndex failing(std::vector<std::string_view>(std::begin(bad), std::end(bad)));
    const auto some = failing.match(root, [](const HtmlNode&) { return true; });
    for (size_t i = 0; i < std::size(bad); ++i) {
        const uint32_t list = failing.numberOf(i);
        // The query decides which outcome is right: if it returns, the index must hold no error
        // for the list, and if it throws, the index must hold the same text.
        try {
            const auto found = root->querySelectorAll(bad[i]);
            EXPECT_EQ(some.error(list), "") << bad[i];
            EXPECT_EQ(sortedTagsAndIds(some.nodes(list)), sortedTagsAndIds(found)) << bad[i];
        } catch (const stdext::exception& e) {
            EXPECT_EQ(some.error(list), e.what()) << bad[i];
        }
    }
    // With two faulty selectors in one list, the error names the first.
    EXPECT_NE(some.error(failing.numberOf(2)).find("'y'"), std::string::npos) << some.error(failing.numberOf(2));
}

} // namespace
