/*
 * Checks how HTML text becomes a node tree, how that tree answers queries while it is edited, and
 * how it is written back as text. The parser tests flatten a parsed tree into a short string and
 * compare it with a table; the document tests take nodes out of a tree, change them and ask the
 * root again. Lookups by id, tag and class are expected to follow nodes that come and go, but not
 * later edits of an attribute. The tests share no data, yet the steps inside one build on each
 * other: later expectations count on nodes that earlier lines renamed, moved or removed.
 */
#include <gtest/gtest.h>

#include "html/htmlnode.h"
#include "html/htmlparser.h"

namespace {

// The tree as a compact string: elements as tag(children), text as 'text', interpolations as {{x}}.
std::string shape(const HtmlNodePtr& node)
{
    // Only the children are written, so the node passed in never shows its own tag and a childless
    // one gives an empty string. The function calls itself once per level, which rules it out for
    // very deep trees.
    std::string out;
    for (const auto& child : node->children) {
        if (!out.empty())
            out += ' ';
        switch (child->type) {
            case HtmlNodeType::Element:
                out += child->tag;
                // An element's own text, where raw content such as a script's code is kept, goes
                // in square brackets to tell it from text child nodes. A title can have both:
                // title[a & ](b('x')).
                if (!child->text.empty())
                    out += "[" + child->text + "]";
                if (!child->children.empty())
                    out += "(" + shape(child) + ")";
                break;
            // The braces are added here: the node of an interpolation holds just the trimmed name,
            // so "{{ x }}" is stored as "x" and shown as {{x}}.
            case HtmlNodeType::Text: out += child->interpolated ? "{{" + child->text + "}}" : "'" + child->text + "'"; break;
            case HtmlNodeType::Comment: out += "<!--" + child->text + "-->"; break;
            case HtmlNodeType::Declaration: out += "<!" + child->text + ">"; break;
        }
    }
    return out;
}

TEST(HtmlParser, BuildsTreesByTheImplicitRules)
{
    // Several rows fix limits of the implied end tags. A new li closes an li that is the innermost
    // open element, but with a b open in between it nests inside that b. An unknown end tag such
    // as </nope> still closes the innermost element, while </br> in the span row closes the span
    // and the div. The end tag of raw text is matched in exact case, so </SCRIPT> remains part of
    // the code.
    const struct
    {
        const char* input;
        const char* expected;
    } cases[] = {
        { "", "" },
        { "<DIV ID=X>a</DIV>", "div('a')" },
        { "<br>x<img/>y", "br 'x' img 'y'" },
        { "<div/>after", "div 'after'" },
        { "<p>a<p>b<div>c</div>", "p('a') p('b') div('c')" },
        { "<p>a<span>b</span>", "p('a' span('b'))" },
        { "<p>a<table>b</table><p>c<h1>d</h1>", "p('a') table('b') p('c') h1('d')" },
        { "<dl><dt>a<dd>b<dt>c</dl>", "dl(dt('a') dd('b') dt('c'))" },
        { "<tr><td>a<th>b", "tr(td('a') th('b'))" },
        { "<select><option>a<optgroup>b</select>", "select(option[a] optgroup('b'))" },
        { "<ul><li>a<li>b</ul>", "ul(li('a') li('b'))" },
        { "<ul><li><b>a<li>b</ul>", "ul(li(b('a' li('b'))))" },
        { "<table><tr><td>a<tr>b</table>", "table(tr(td('a' tr('b'))))" },
        { "<tr>a<tbody>b", "tr('a') tbody('b')" },
        { "<div><span>a</br>b", "div(span('a')) 'b'" },
        { "<div>a</nope>b", "div('a') 'b'" },
        { "<div> </div> <p>x</p>", "div p('x')" },
        { "a {{ x }} b", "'a ' {{x}} ' b'" },
        { "a{{   }}b", "'ab'" },
        { "a {{ b", "'a {{ b'" },
        { "&lt;b&gt;", "'<b>'" },
        { "{{a<b}}", "'{{a' b" },
        { "<title>a &amp; <b>x</b></title>", "title[a & ](b('x'))" },
        { "<html><style>p{}</style><p>x</p></html>", "style[p{}] html(p('x'))" },
        { "<style>a</style><html></html>", "style[a] html" },
        { "<script>if (a < b && c) x();</SCRIPT></script>", "script[if (a < b && c) x();</SCRIPT>]" },
        { "<div><script/>x</div>", "div(script 'x')" },
        { "<!-- a -- b -->", "<!-- a -- b -->" },
        { "<!--unterminated", "<!--unterminated-->" },
        { "<!DOCTYPE html><p>", "<!DOCTYPE html> p" },
        { "<div><b>x", "div(b('x'))" },
        { "<", "" },
        { "<style>unterminated", "style[unterminated]" },
        // Raw-text elements moved out of the html element keep the order they were written in.
        { "<html><style>a</style><p>x</p><script>b</script></html>", "style[a] script[b] html(p('x'))" },
        { "<my-el>x</my-el>", "my-el('x')" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape(parseHtml(c.input)), c.expected) << c.input;
}

TEST(HtmlParser, ReadsAttributesAndClasses)
{
    // The tag packs the odd forms together: upper-case names, an entity in a value, a name without
    // a value, a name starting with a star, class given twice, and "e=" with nothing before the
    // closing bracket.
    const auto root = parseHtml(R"(<a HREF='x&amp;y' Data-Q="Q" bare *for="i in l" class="a  b" class=c e=>)");
    const auto a = root->children.at(0);
    EXPECT_EQ(a->getAttr("href"), "x&y");
    EXPECT_EQ(a->getAttr("DATA-Q"), "Q");
    EXPECT_TRUE(a->hasAttr("bare"));
    EXPECT_EQ(a->getAttr("bare"), "");
    EXPECT_EQ(a->getAttr("*for"), "i in l");
    // With class given twice, the attribute keeps the last value while the class list collects the
    // names of both, so a lookup by "b" still finds the element.
    EXPECT_EQ(a->getAttr("class"), "c");
    EXPECT_EQ(a->classes, (std::vector<std::string>{ "a", "b", "c" }));
    EXPECT_EQ(root->getByClass("b").at(0), a);
    // A quote that never closes takes the rest of the input as the value, the closing bracket
    // included, and the element is still created.
    EXPECT_EQ(parseHtml("<a x='unterminated>")->children.at(0)->getAttr("x"), "unterminated>");
    // Binding names of templates pass whole.
    const auto bound = parseHtml("<b [value]=v (click)=c @key=k>")->children.at(0);
    EXPECT_EQ(bound->getAttr("[value]"), "v");
    EXPECT_EQ(bound->getAttr("(click)"), "c");
    EXPECT_EQ(bound->getAttr("@key"), "k");
}

TEST(HtmlParser, DecodesCharacterReferences)
{
    // What cannot be decoded must come back unchanged: names in the wrong case or not supported, a
    // missing semicolon, and numbers out of range. 1114111 (0x10FFFF) is the last code point, so
    // 1114112 stays as written, as does 0. 0x7FF and 0x800 lie on either side of the step from two
    // UTF-8 bytes to three. "&#0x41;" is read as decimal 0 up to the x and is therefore refused,
    // whereas "&#x0x41;" gives A.
    const struct
    {
        const char* input;
        const char* expected;
    } cases[] = {
        { "&amp;&lt;&gt;&quot;&apos;", "&<>\"'" },
        { "&#65;&#x42;&#X43;", "ABC" },
        { "&AMP;&nbsp;&amp", "&AMP;&nbsp;&amp" },
        { "&#0;&#1114112;&#x;", "&#0;&#1114112;&#x;" },
        { "&#xE9;", "\xC3\xA9" },
        { "&#x20AC;&#x7FF;&#x800;", "\xE2\x82\xAC\xDF\xBF\xE0\xA0\x80" },
        { "&#x1F600;", "\xF0\x9F\x98\x80" },
        { "&#1114111;", "\xF4\x8F\xBF\xBF" },
        { "a & b; c", "a & b; c" },
        // The number is read up to its first stray byte, after white space and a sign.
        { "&#65abc;&# 66;&#+67;&#-68;", "ABC&#-68;" },
        { "&#x0x41;&#0x41;&#99999999999999999999;", "A&#0x41;&#99999999999999999999;" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_entity_decode(c.input), c.expected) << c.input;
}

TEST(HtmlDocument, AttributesAndIndexes)
{
    const auto root = parseHtml(R"(<div id=a class=x><p id=a>1</p><P class=x>2</P></div>)");
    const auto div = root->children.at(0);
    const auto p1 = div->children.at(0);
    const auto p2 = div->children.at(1);
    // The id names the element registered last; tags are found in any case, ids and classes exactly.
    EXPECT_EQ(root->getById("a"), p1);
    EXPECT_EQ(root->getByTag("P").size(), 2u);
    EXPECT_TRUE(root->getByClass("X").empty());
    EXPECT_TRUE(root->getByTag("root").empty());
    EXPECT_TRUE(parseHtml("<div><root id=r></root></div>")->getByTag("root").empty()) << "an element named root neither";
    EXPECT_EQ(root->getByClass("x"), (HtmlNodeList{ div, p2 }));

    // Attribute names ignore case, so "ID" overwrites "id". The index is not updated by the
    // change: p1 is still found under "a" and not under "b", and the class set below is not found
    // either.
    p1->setAttr("ID", "b");
    EXPECT_EQ(p1->getAttr("id"), "b");
    EXPECT_EQ(root->getById("a"), p1);
    EXPECT_EQ(root->getById("b"), nullptr);
    p1->setAttr("class", "y");
    EXPECT_TRUE(root->getByClass("y").empty());

    // Detached without being taken out, an element stays registered; taken out, it leaves the indexes.
    const auto moved = parseHtml("<div><b class=m></b></div>");
    const auto b = moved->getByClass("m").at(0);
    moved->detachFromCurrentParent(b);
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(moved->getByClass("m"), HtmlNodeList{ b });
    // The detached b is given a parent again first, so that the remove on the next line acts on a
    // real child of the div.
    moved->children.at(0)->append(b);
    moved->children.at(0)->remove(b);
    EXPECT_TRUE(moved->getByClass("m").empty());

    // Removing an element the id does not name leaves the entry alone.
    const auto twin = parseHtml("<i id=t></i><b id=t></b>");
    twin->remove(twin->children.at(0));
    // With the i element gone, b has moved up to index 0. The id already named b, because it was
    // registered last.
    ASSERT_EQ(twin->getById("t"), twin->children.at(0));
    EXPECT_EQ(twin->children.at(0)->tag, "b");

    // Removing the element under the id erases the entry: the other holder is not found either.
    p1->setAttr("id", "a");
    // p1 carries "a" again at this point and is the element the index holds for it. The div has
    // the same id, yet it does not take over the entry.
    div->remove(p1);
    EXPECT_EQ(root->getById("a"), nullptr);
    EXPECT_EQ(root->getByTag("p"), HtmlNodeList{ p2 });
    EXPECT_TRUE(div->removeAttr("ID"));
    EXPECT_FALSE(div->removeAttr("id"));

    // Removing most of a long list one element at a time, then adding one back: each is listed once.
    const auto list = parseHtml("<ul>" + [] {
        std::string items;
        for (int i = 0; i < 10; ++i)
            items += "<li class=i>" + std::to_string(i) + "</li>";
        return items;
    }() + "</ul>");
    const auto ul = list->children.at(0);
    // This is a copy of the child list, so the indexes used below stay valid and the removed items
    // stay alive while ul->children shrinks.
    const HtmlNodeList items = ul->children;
    for (int i = 0; i < 8; ++i)
        ul->remove(items[i]);
    ul->append(items[3]);
    // Items 0 to 7 are removed and item 3 is appended again, so it comes after 8 and 9, in both
    // the tag and the class lookup.
    EXPECT_EQ(list->getByTag("li"), (HtmlNodeList{ items[8], items[9], items[3] }));
    EXPECT_EQ(list->getByClass("i"), (HtmlNodeList{ items[8], items[9], items[3] }));
}

TEST(HtmlDocument, StructuralQueriesFollowTreeChanges)
{
    const auto root = parseHtml("<ul><li>a</li><!--c--><li>b</li><li>c</li></ul>");
    const auto ul = root->children.at(0);
    const auto third = ul->children.at(3);
    // Positions among elements start at 1 and skip the comment, while indexInParent starts at 0
    // and counts it. The third li has two li elements and a comment before it, so both give 3.
    EXPECT_EQ(third->indexAmongElements(), 3u);
    EXPECT_TRUE(third->isLastChild());
    EXPECT_EQ(third->indexInParent(), 3);
    ul->prepend(HtmlNode::create(HtmlNodeType::Element, "li"));
    EXPECT_EQ(third->indexAmongElements(), 4u);
    EXPECT_EQ(third->indexAmongType(), 4u);
    // A position past the end puts the node last instead of failing. The new b is then the last
    // element, so the third li no longer is.
    ul->insert(HtmlNode::create(HtmlNodeType::Element, "b"), 1000);
    EXPECT_FALSE(third->isLastChild());
    EXPECT_EQ(ul->children.back()->tag, "b");

    // Text and comments around the elements count for none of the element queries.
    const auto mixed = parseHtml("<div>t<p>1</p><b>2</b><p>3</p> tail</div>")->children.at(0);
    // The children are text, p, b, p, text, so index 3 is the second p and the third element. The
    // text after it does not stop it from being the last child.
    const auto lastP = mixed->children.at(3);
    EXPECT_EQ(lastP->indexAmongType(), 2u);
    EXPECT_EQ(lastP->indexAmongElements(), 3u);
    EXPECT_TRUE(lastP->isLastChild());
    const auto single = parseHtml("<div>t<p>1</p></div>")->children.at(0);
    EXPECT_TRUE(single->children.at(1)->isOnlyChild());
    EXPECT_FALSE(single->children.at(0)->isOnlyChild()) << "a text node is no element child";

    const auto empty = parseHtml("<p><!--x--></p><script>code</script>");
    // The script counts as empty although it holds code: that is the element's own text, not a
    // child node.
    EXPECT_TRUE(empty->children.at(1)->isEmpty());
    EXPECT_TRUE(empty->children.at(0)->isEmpty());
    EXPECT_FALSE(ul->isEmpty());
    const auto blank = HtmlNode::create(HtmlNodeType::Element, "p");
    blank->append(HtmlNode::create(HtmlNodeType::Text));
    EXPECT_TRUE(blank->isEmpty()) << "a text child without text";
    blank->children.back()->text = " ";
    EXPECT_FALSE(blank->isEmpty()) << "blanks are text";

    // Appending a child of another parent moves it.
    const auto other = HtmlNode::create(HtmlNodeType::Element, "div");
    root->append(other);
    other->append(third);
    EXPECT_EQ(third->getParent(), other);
    EXPECT_EQ(std::count(ul->children.begin(), ul->children.end(), third), 0);
}

TEST(HtmlDocument, TextAndSerialisation)
{
    const auto root = parseHtml("<div>{{ v }}</div>");
    const auto div = root->children.at(0);
    div->text = "X";
    div->append(HtmlNode::create(HtmlNodeType::Text));
    div->children.back()->text = "Y";
    // The element's own text comes first in textContent but last in innerHTML, after the children.
    // The interpolation gives its bare name in the former and gets its braces back, without the
    // blanks, in the latter.
    EXPECT_EQ(div->textContent(), "XvY");
    EXPECT_EQ(div->innerHTML(), "{{v}}YX");
    EXPECT_EQ(parseHtml("<div></div><br>")->outerHTML(), "<div /><br />");
    EXPECT_EQ(parseHtml("<input disabled>")->outerHTML(), "<input disabled />") << "an empty value as the bare name";
    // Without children the element still closes, around its own text.
    EXPECT_EQ(div->toString(false), "<div>X</div>");

    // Text and attribute values are escaped so that re-parsing gives the same content.
    const auto hostile = HtmlNode::create(HtmlNodeType::Element, "p");
    hostile->setAttr("title", "a\"><script>x</script>");
    auto text = HtmlNode::create(HtmlNodeType::Text);
    text->text = "<script>alert(1)</script> & more";
    hostile->append(text);
    const std::string html = hostile->outerHTML();
    const auto reparsed = parseHtml(html);
    // Had the quote or the brackets in the value or the text not been escaped, parsing would have
    // split the paragraph into more nodes. The assertion also guards the index 0 used below.
    ASSERT_EQ(reparsed->children.size(), 1u);
    EXPECT_EQ(reparsed->children[0]->getAttr("title"), "a\"><script>x</script>");
    EXPECT_EQ(reparsed->children[0]->textContent(), "<script>alert(1)</script> & more");
    EXPECT_TRUE(reparsed->getByTag("script").empty());
    EXPECT_EQ(parseHtml("<style>a > b {}</style>")->outerHTML(), "<style>a > b {}</style>");
}

TEST(HtmlDocument, InnerOuterHtmlAndClone)
{
    const auto root = parseHtml("<div id=d><textarea></textarea><p id=p>x</p></div>");
    const auto div = root->getById("d");
    const auto textarea = div->children.at(0);
    // A textarea takes markup as its own text: the entity is not decoded and no b element is
    // created.
    textarea->setInnerHTML("&amp;<b>");
    EXPECT_EQ(textarea->text, "&amp;<b>");
    EXPECT_TRUE(textarea->children.empty());

    const auto p = root->getById("p");
    p->setOuterHTML("<i id=i>1</i><u>2</u>");
    EXPECT_EQ(shape(div), "textarea[&amp;<b>] i('1') u('2')");
    EXPECT_EQ(root->getById("p"), nullptr);
    EXPECT_EQ(root->getById("i"), div->children.at(1));

    // Holding the node keeps it alive after its parent drops it, so the null lookup below proves
    // that the index entry was removed, not merely that the node had expired.
    const auto held = root->getById("i");
    div->setInnerHTML("a &amp; <b id=b>x</b>");
    EXPECT_EQ(shape(div), "'a & ' b('x')");
    EXPECT_EQ(root->getById("i"), nullptr) << "cleared children leave the indexes, also while held elsewhere";
    EXPECT_EQ(root->getById("b"), div->children.at(1));

    const auto detached = HtmlNode::create(HtmlNodeType::Element, "div");
    // Without a parent there is no place to put the replacement, so the parsed nodes become
    // children of the node itself.
    detached->setOuterHTML("<b>z</b>");
    EXPECT_EQ(shape(detached), "b('z')");

    // A copy takes the node's styles and flags, but not its widget link or the applied mark.
    div->ensureStyles().inlineStyle["color"] = "red";
    div->hovered = true;
    div->stylesApplied = true;
    const auto shallow = div->clone(false);
    EXPECT_TRUE(shallow->children.empty());
    EXPECT_EQ(shallow->getStyle("color"), "red");
    EXPECT_TRUE(shallow->hovered);
    EXPECT_FALSE(shallow->stylesApplied);
    div->text = "own";
    EXPECT_EQ(div->clone(false)->text, "own");
    div->text.clear();
    // The deep copy has indexes of its own: looking up "b" in it gives the copied node, not the
    // one in the original tree.
    const auto copy = root->clone(true);
    EXPECT_NE(copy->getById("b"), nullptr);
    EXPECT_NE(copy->getById("b"), root->getById("b"));
    EXPECT_EQ(copy->outerHTML(), root->outerHTML());
}

TEST(HtmlDocument, HostileInputStaysBoundedAndShallow)
{
    // Deep nesting: parse, serialise, clone and free without deep recursion.
    constexpr int depth = 100000;
    std::string deep;
    for (int i = 0; i < depth; ++i)
        deep += "<div>";
    deep += "x";
    auto root = parseHtml(deep);
    const std::string html = root->outerHTML();
    // The divs left open are all closed at the end of the input: 100000 times the 11 characters of
    // "<div></div>", plus the one x, makes 1100001.
    EXPECT_EQ(html.size(), depth * std::string("<div></div>").size() + 1);
    auto copy = root->clone(true);
    EXPECT_EQ(copy->getByTag("div").size(), static_cast<size_t>(depth));
    EXPECT_EQ(root->textContent(), "x");
    // The trees are released here explicitly, one after the other. Freeing a chain of 100000 nodes
    // by nested destructor calls could exhaust the stack.
    copy.reset();
    root.reset();

    std::string endTags;
    for (int i = 0; i < 1000000; ++i)
        endTags += "</x>";
    EXPECT_TRUE(parseHtml(endTags)->children.empty());
    EXPECT_EQ(parseHtml("<a b=\"unterminated")->children.size(), 1u);

    // A million references that never end: each '&' stays as written, in one pass.
    const std::string ampersands(1000000, '&');
    // The only semicolon is at the very end, so searching for it afresh from each '&' would cost
    // about 500 billion steps.
    EXPECT_EQ(html_entity_decode(ampersands + "x;"), ampersands + "x;");
    std::string references;
    for (int i = 0; i < 500000; ++i)
        references += "&#";
    EXPECT_EQ(html_entity_decode(references + ";"), references + ";");
    // A reference without its semicolon ends at the next '&', which starts a new one: "&amp" stays
    // as it is and "&lt;" right behind it is still decoded.
    EXPECT_EQ(html_entity_decode("&amp&lt;&x;&#65;"), "&amp<&x;A");
}

} // namespace
