#include "html/htmlfixture.h"

#include <malloc.h>

#include <fmt/format.h>

#include "html/selector.h"
#include "widgets/uiverticallayout.h"
#include "platform/inputevent.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"

namespace {

class HtmlManagerTest : public HtmlTest
{
protected:
    void SetUp() override
    {
        HtmlTest::SetUp();
        run(R"(
            function UIWidget:onCreateByHTML(tag, attrs, module, html)
              local keys = {}
              for k in pairs(attrs) do keys[#keys + 1] = k end
              table.sort(keys)
              log[#log + 1] = 'create:' .. tag .. ':' .. table.concat(keys, ',') .. ':' .. module
            end
            function UIWidget:__applyOrBindHtmlAttribute(name, value, inheritable, module, html)
              log[#log + 1] = 'attr:' .. name .. '=' .. value .. ':' .. tostring(inheritable)
            end
            function UIWidget:__onHtmlProcessFinished(inherited)
              local parts = {}
              for k, v in pairs(inherited) do parts[#parts + 1] = k .. '<' .. v end
              table.sort(parts)
              if #parts > 0 then log[#log + 1] = 'inherited:' .. self:getId() .. ':' .. table.concat(parts, ',') end
            end
            function UIWidget:__scriptHtml(module, text, html) log[#log + 1] = 'script:' .. self:getId() .. ':' .. text end
            function UIWidget:__childFor(module, expr, html, count, finished)
              log[#log + 1] = 'for:' .. expr .. ':' .. html .. ':' .. count .. ':' .. finished
            end
            function UIWidget:addOptionFromHtml(text, value) log[#log + 1] = 'option:' .. text .. '=' .. value end
            groups = 0
            UIRadioGroup = {}
            function UIRadioGroup.create()
              groups = groups + 1
              local group = UIWidget.create()
              group:setId('group' .. groups)
              lastGroup = group
              group.addWidget = function(self, w) log[#log + 1] = 'radio:' .. self:getId() .. ':' .. w:getId() end
              return group
            end
        )");
    }

    // Only the lines of one kind, in order.
    static std::string lines(const std::string& prefix)
    {
        std::string out;
        for (const auto& line : stdext::split(takeLog(), " ")) {
            if (line.starts_with(prefix))
                out += (out.empty() ? "" : " ") + line;
        }
        return out;
    }

    Color colorOf(const std::string& id) const { return byId(id)->getColor(); }
};

TEST_F(HtmlManagerTest, LoadsDocumentsAndHandsTheRestToLua)
{
    m_dir.write("modules/test/empty.html", "");
    EXPECT_EQ(g_html.load("test", "empty.html", m_host), 0u);
    const uint32_t first = load("<!-- only a comment -->", "comment.html");
    EXPECT_GT(first, 0u);
    EXPECT_TRUE(m_host->getChildren().empty());
    takeLog();

    const uint32_t id = load(R"HTML(<html><div id=main class="a  b" onclick="x()" value=v *if="c" *style="s" data-x="1">
<img id=pic src="p.png" *src="q" width=3>
<select id=sel><option value=1>One</option>x</select>
<p id=t *for="i in items" *for-finished="done">{{i}}</p>
<b id=bold *value=w src=s style="opacity: 1" anchor=a *for-finished=f></b>
</div></html><script>first()</script><script>second()</script>)HTML");
    EXPECT_EQ(id, first + 1);
    EXPECT_EQ(g_html.getRootWidget(id), byId("main"));
    const std::string log = takeLog();
    EXPECT_NE(log.find("script:main:second()"), std::string::npos) << log;
    EXPECT_EQ(log.find("first()"), std::string::npos);
    EXPECT_NE(log.find("option:One=1"), std::string::npos) << log;
    EXPECT_NE(log.find("option:x="), std::string::npos) << log;
    EXPECT_NE(log.find("for:i in items:<p id=\"t\">{{i}}</p>:2:done"), std::string::npos) << log;
    for (const char* line : { "attr:text=v:false", "attr:*condition-if=c:false", "attr:*mergeStyle=s:false", "attr:data-x=1:false",
                              "attr:image-source=p.png:false", "attr:*image-source=q:false", "attr:image-width=3:false",
                              "attr:*text=w:false", "attr:src=s:false", "create:div:*if,*style,class,data-x,id,onclick,value:test",
                              "create:b:*for-finished,*value,anchor,id,src,style:test" })
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    for (const char* skipped : { "attr:onclick", "attr:id", "attr:style", "attr:anchor", "attr:*for" })
        EXPECT_EQ(log.find(skipped), std::string::npos) << skipped << " in " << log;
    EXPECT_EQ(byId("t"), nullptr);

    g_html.destroy(id);
    EXPECT_EQ(byId("main"), nullptr);
    g_html.destroy(id);
    EXPECT_EQ(g_html.getRootWidget(id), nullptr);

    // When the last node under html makes no widget the run ends there: no hooks, no sheets, and no
    // alignment, which a second layout would give.
    m_checkSecondLayout = false;
    load("<style>#tail { color: #ff0000 }</style><html><div id=tail></div><!-- end --></html>", "tail.html");
    ASSERT_TRUE(byId("tail"));
    EXPECT_EQ(lines("create:"), "");
    EXPECT_NE(colorOf("tail"), Color(255, 0, 0));
}

TEST_F(HtmlManagerTest, SheetsApplyByOrderWithImportanceInheritanceAndStates)
{
    load(R"(<style>
#a { color: #ff0000 !important } #a { color: #00ff00 }
.x { color: #0000ff } div.x { color: #00ffff }
#p { color: #ffff00; width: 30px } #c2 { color: #ff00ff !important }
#s:disabled { color: #ff0000 } #s:not(:disabled) { color: #00ff00 }
#o { color: #0000ff } #o { color: #00ff00 }
#k { color: #ff0000 !important } #q { color: #00ff00 }
* { word-spacing: 1px }
</style><html><div id=a></div><div id=b class=x style="color: #ffffff"></div>
<div id=p><div id=c1></div><div id=c2></div></div><div id=s></div><div id=o></div>
<div id=q>text<div id=k></div></div></html>)");
    EXPECT_EQ(colorOf("a"), Color(255, 0, 0));
    EXPECT_EQ(colorOf("o"), Color(0, 255, 0));
    EXPECT_EQ(colorOf("k"), Color(255, 0, 0));
    EXPECT_EQ(colorOf("b"), Color(255, 255, 255));
    EXPECT_EQ(colorOf("c1"), Color(255, 255, 0));
    EXPECT_EQ(colorOf("c2"), Color(255, 0, 255));
    const std::string inherited = lines("inherited:");
    EXPECT_NE(inherited.find("inherited:c1:color<" + byId("p")->getHtmlId()), std::string::npos) << inherited;
    EXPECT_EQ(inherited.find("inherited:c2"), std::string::npos) << inherited;
    // The universal rule reaches every element itself and pushes nothing down, not even to text.
    EXPECT_EQ(inherited.find("word-spacing"), std::string::npos) << inherited;

    EXPECT_EQ(colorOf("s"), Color(0, 255, 0));
    byId("s")->setEnabled(false);
    settle();
    EXPECT_EQ(colorOf("s"), Color(255, 0, 0));

    // A fragment starts with what its parent passes down; the sheets that reach the fragment leave
    // the elements already styled as they are.
    takeLog();
    byId("p")->setWidth("20px");
    byId("p")->append("<div id=late></div>");
    settle();
    EXPECT_EQ(byId("p")->getHtmlNode()->getStyle("width"), "20px");
    const std::string fragmentLog = takeLog();
    EXPECT_NE(fragmentLog.find("inherited:late:color<html_"), std::string::npos) << fragmentLog;
    EXPECT_EQ(colorOf("late"), Color(255, 255, 0));
}

// Sheet values reach a node and its subtree in the order the rules are written, whatever their
// selectors: a node keeps the last value that reached it, its own or one pushed down from an ancestor,
// and an important value stays and stops only what comes after it.
TEST_F(HtmlManagerTest, SheetValuesReachTheTreeInTheOrderTheyAreWritten)
{
    // Per element p > c > g: the value, "!" when important, "^" and the element it came down from;
    // then what c hands to nodes added below it later. Every case leaves c with some value.
    const struct
    {
        const char* sheet;
        const char* key;
        const char* expected;
        const char* property = "color";
    } cases[] = {
        { "#p{color:red} #c{color:lime}", "styles", "red lime lime^c >lime" },
        { "#c{color:lime} #p{color:red}", "styles", "red red^p red^p >red" },
        { "#p, #c{color:red}", "styles", "red red red^c >red" },
        { "#c, #p{color:red}", "styles", "red red^p red^p >red" },
        { "#c.k{color:lime} div{color:blue}", "styles", "blue blue blue >blue" },
        { "#p{color:red} #c{color:lime !important} #p{color:blue}", "styles", "blue lime! lime^c >lime" },
        { "#p{color:red} #c{color:lime !important} #c{color:blue !important}", "styles", "red lime! lime^c >lime" },
        { "#c{color:lime !important} #p{color:red} #g{color:blue}", "styles", "red lime! blue >lime" },
        { "#g{color:blue !important} #p{color:red}", "styles", "red red^p blue! >red" },
        { "#c{color:red} #p{color:lime !important}", "styles", "lime! lime^p lime^p >lime" },
        { "#p{color:red} *{color:lime !important}", "styles", "lime! lime! lime! >red" },
        { "#p{data-x:1 !important} #p{data-x:2} #c{data-x:3}", "styles", "1! 3 - >-", "data-x" },
        { "*{color:lime} #p{color:red}", "styles", "red red^p red^p >red" },
        { "#p{color:red} *{color:lime}", "styles", "lime lime lime >red" },
        { "#p{color:red; color:blue} #c{font-size:9px}", "styles", "blue blue^p blue^p >blue" },
        { "#c:hover{color:lime} #p:hover{color:red} #p{color:blue}", "$hover", "red red^p red^p >red" },
        { "#p:not(:hover){color:red} #c:not(:hover){color:lime}", "$!hover", "red lime lime^c >lime" },
        { "#c:hover:focus{color:lime}", "$focus", "- lime lime^c >lime" },
        { "#p, #c:hover{color:red}", "$hover", "red red red^c >red" },
        // Rules with the same selectors one after another.
        { "#c, #p{color:red} #c, #p{color:lime}", "styles", "lime lime^p lime^p >lime" },
        { "#c, #p{color:red} #c, #p{color:lime !important} #c, #p{color:blue}", "styles", "lime! lime! lime^c >lime" },
        { "#c, #p{color:red !important} #c, #p{color:lime}", "styles", "red! red! red^c >red" },
        { "#p, #c{color:red} #p, #c{color:lime; color:blue !important; color:red}", "styles", "blue! blue! blue^c >blue" },
        { "#g, #c{color:red !important} #g, #c{color:blue} #p{color:lime}", "styles", "lime red! red! >red" },
        { "#c:hover, #p{color:red} #c:focus, #p{color:lime}", "$hover", "red red^p red^p >red" },
        { "#c:hover, #p{color:red} #c:focus, #p{color:lime}", "$focus", "lime lime^p lime^p >lime" },
        { "#c, #p{color:red} #c, #p{font-size:9px} #c, #p{color:lime}", "styles", "lime lime^p lime^p >lime" },
        { "*{color:red} *{color:lime !important} *{color:blue}", "styles", "lime! lime! lime! >-" },
        // An important value stays under later rules of other selectors.
        { "#p{data-x:1 !important} div{data-x:2} #c{data-x:3}", "styles", "1! 3 2 >-", "data-x" },
        { "#c{color:lime !important} .k{color:blue !important}", "styles", "- lime! lime^c >lime" },
    };
    for (const auto& c : cases) {
        const uint32_t doc = load(std::string("<style>") + c.sheet +
                                  "</style><html><div id=p><div id=c class=k><div id=g></div></div></div></html>");
        std::string got;
        for (const char* id : { "p", "c", "g" }) {
            const HtmlNodePtr node = byId(id)->getHtmlNode();
            const StyleMap* map = node->styles && node->styles->byState.contains(c.key) ? &node->styles->byState.at(c.key) : nullptr;
            if (!map || !map->contains(c.property)) {
                got += "- ";
                continue;
            }
            const StyleValue& value = map->at(c.property);
            got += value.text();
            if (value.important)
                got += '!';
            for (const char* from : { "p", "c", "g" }) {
                if (value.isInherited() && byId(from)->getHtmlId() == *value.inheritedFrom)
                    got.append("^").append(from);
            }
            got += ' ';
        }
        const auto& handed = byId("c")->getHtmlNode()->styles->inheritable;
        got += '>';
        got += handed.contains(c.key) && handed.at(c.key).contains(c.property) ? *handed.at(c.key).at(c.property) : std::string("-");
        EXPECT_EQ(got, c.expected) << c.sheet;
        g_html.destroy(doc);
        settle();
    }
}

// The nodes of a document, by path from its root, whose plain styles hold the property.
std::vector<std::string> nodesStyledWith(const HtmlNodePtr& root, const std::string& property)
{
    std::vector<std::string> out;
    std::vector<std::pair<HtmlNode*, std::string>> stack{ { root.get(), "" } };
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        if (node->styles && node->styles->byState.contains("styles") && node->styles->byState.at("styles").contains(property))
            out.push_back(path + ":" + (node->isElement() ? node->tag : node->text));
        for (size_t i = 0; i < node->children.size(); ++i)
            stack.emplace_back(node->children[i].get(), path + "/" + std::to_string(i));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string pathFromRoot(const HtmlNodePtr& root, HtmlNodePtr node)
{
    std::vector<int> steps;
    for (; node && node != root; node = node->getParent())
        steps.push_back(node->indexInParent());
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        path += fmt::format("/{}", *it);
    return path;
}

// The nodes with widgets that a query of the document finds, by path from its root.
std::vector<std::string> nodesFound(const HtmlNodePtr& root, const std::string& selector)
{
    std::vector<std::string> out;
    for (const auto& node : root->querySelectorAll(selector)) {
        if (node->widget)
            out.push_back(pathFromRoot(root, node) + ":" + (node->isElement() ? node->tag : node->text));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A rule reaches exactly the nodes with widgets that a query of its selectors finds in the document,
// whatever names its selectors' rightmost compounds hold, also among the nodes a fragment adds later.
TEST_F(HtmlManagerTest, ARuleReachesTheNodesItsSelectorsFind)
{
    const std::string page = R"(<html><div id=top class="a b"><p id=p1 class="a a">one<b class=c>bold</b></p><p id=p2>two</p>
<span class="b a" title="x y">s</span><ul><li id=l1 class=x>1</li><li class=x>2</li><li id=dup>3</li></ul>
<root id=nested><i>in</i></root><select id=sel><option class=a>o</option></select></div>
<div id=dup class=A><h1>h</h1><p class=c>after</p><pbefore></pbefore></div></html>)";
    const char* const cases[] = {
        "div",          "P",           "#p1",        "#dup",           ".a",          ".b.a",          "p.a",
        "span.a",       ".A",          "*",          "div p",          "div > p",     "h1 + p",        "h1 ~ p",
        "ul li:nth-child(2)",          "li:not(.x)", ":is(p, span)",   "div:has(b)",  ":scope > html", "root i",
        "root",         "[title~=y]",  "p:first-child",                "50%",         "p::before",     "#p1, .x, div > p",
        "li, #missing, .missing, missing",
    };
    for (const char* selector : cases) {
        // A query of the filter that the sheet's reader makes of the selector.
        const std::string query(css::parse(std::string(selector) + "{}").rules.front().selectors().joined());
        const uint32_t doc = load("<style>" + std::string(selector) + " { data-m: 1 }</style>" + page);
        const HtmlNodePtr root = g_html.getRoot(doc)->root;
        EXPECT_EQ(nodesStyledWith(root, "data-m"), nodesFound(root, query)) << selector;

        const auto late = byId("top")->append("<p class=\"a c\" id=late>late<b class=c>x</b></p>");
        ASSERT_TRUE(late);
        settle();
        const std::string latePath = pathFromRoot(root, late->getHtmlNode());
        const auto below = [&](std::vector<std::string> paths) {
            std::erase_if(paths, [&](const std::string& path) { return !path.starts_with(latePath + ":") && !path.starts_with(latePath + "/"); });
            return paths;
        };
        EXPECT_EQ(below(nodesStyledWith(root, "data-m")), below(nodesFound(root, query))) << selector << " in a fragment";
        g_html.destroy(doc);
        settle();
    }
}

// Global sheets apply before a document's own sheets, to every document and fragment loaded after
// they were added, until the manager ends.
TEST_F(HtmlManagerTest, GlobalSheetsComeFirstUntilTheManagerEnds)
{
    m_dir.write("global.css", "#a { color: #ff0000 } .k { color: #0000ff } #late { color: #00ff00 }");
    g_html.addGlobalStyle("/global.css");
    const uint32_t first = load("<style>#a { color: #00ff00 }</style><html><div id=a></div><div id=b class=k></div></html>");
    EXPECT_EQ(colorOf("a"), Color(0, 255, 0));
    EXPECT_EQ(colorOf("b"), Color(0, 0, 255));
    ASSERT_TRUE(byId("b")->append("<div id=late></div>"));
    settle();
    EXPECT_EQ(colorOf("late"), Color(0, 255, 0));
    g_html.destroy(first);
    load("<html><div id=a></div></html>");
    EXPECT_EQ(colorOf("a"), Color(255, 0, 0));

    g_html.terminate();
    load("<html><div id=b class=k></div></html>");
    EXPECT_NE(colorOf("b"), Color(0, 0, 255));
}

TEST_F(HtmlManagerTest, RadioGroupThatIsNoWidgetLeavesTheButtonUngroupedAndTheDocumentBuilt)
{
    const LogCapture log;
    run("UIRadioGroup.create = function() return 5 end");
    load(R"(<style>#after { color: #00ff00 }</style><html><input type=radio name=g id=r1><div id=after></div></html>)");
    ASSERT_TRUE(byId("r1"));
    EXPECT_EQ(colorOf("after"), Color(0, 255, 0));
    EXPECT_EQ(log.count(Fw::LogError, "Unable to create the radio group 'g': LUA ERROR: attempt to cast a 'number' lua value to"), 1u);
    EXPECT_EQ(g_lua.getTop(), 0);
}

// A Lua hook may destroy the very document being loaded: the load ends over what is left, answers the
// id it gave, and the manager goes on (records are never freed under a running load).
TEST_F(HtmlManagerTest, AHookThatDestroysTheDocumentBeingLoadedEndsTheLoad)
{
    m_checkSecondLayout = false;
    m_dir.write("modules/test/more.css", "u { color: #00ff00 }");
    for (const char* hook : { "__scriptHtml", "onCreateByHTML" }) {
        const uint32_t before = load("<html><i></i></html>", "before.html");
        run("victim = " + std::to_string(before + 1) + "\nfunction UIWidget:" + hook + "() g_html.destroy(victim) end");
        const uint32_t id = load("<style>b { color: #ff0000 }</style><link href=more.css>"
                                 "<html><b id=gone><u id=inner></u></b><input type=radio name=g id=r></html><script>x()</script>",
                                 "self.html");
        EXPECT_EQ(id, before + 1) << hook;
        EXPECT_EQ(byId("gone"), nullptr) << hook;
        EXPECT_EQ(byId("r"), nullptr) << hook;
        EXPECT_EQ(g_html.getRoot(id), nullptr) << hook;
        run(std::string("UIWidget.") + hook + " = nil");
        EXPECT_EQ(load("<html><p id=next></p></html>", "next.html"), id + 1) << hook;
        EXPECT_TRUE(byId("next")) << hook;
        g_html.destroy(id + 1);
        g_html.destroy(before);
    }
}

TEST_F(HtmlManagerTest, FragmentsRemovalAndUniqueIds)
{
    const LogCapture warnings;
    const uint32_t id = load(R"(<html><div id=list><p id=one>1</p></div>
<input type=radio name=g id=r1><input type=radio name=g id=r2><div id=dup></div><div id=dup></div></html>)");
    EXPECT_EQ(lines("radio:"), "radio:group1:r1 radio:group1:r2");
    const auto list = byId("list");
    ASSERT_TRUE(list);
    // "html > :first" walks the html element's children from the last: the root widget is the last one's.
    EXPECT_EQ(g_html.getRootWidget(id), m_host->getChildren().back());

    const auto two = list->append("<p id=two>2</p>");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->getId(), "two");
    const auto zero = list->prepend("  \n<p id=zero>0</p>");
    const auto last = list->append("<p id=after>x</p>");
    // The insertion index stays: a later append goes to the front too.
    ASSERT_TRUE(zero && last);
    EXPECT_EQ(list->getChildIndex(last), 1);
    EXPECT_EQ(list->getChildIndex(zero), 2);
    EXPECT_EQ(list->getHtmlNode()->children.front()->widget, last);
    EXPECT_EQ(list->querySelectorAll("p").size(), 4u);
    EXPECT_EQ(list->querySelector("#two"), two);

    list->append("<input type=radio name=g id=r3>");
    EXPECT_EQ(lines("radio:"), "radio:group1:r3");

    EXPECT_EQ(list->remove("p"), 4u);
    settle();
    EXPECT_TRUE(list->querySelectorAll("p").empty());
    EXPECT_EQ(list->getChildCount(), 1);

    EXPECT_EQ(list->html(""), nullptr);
    EXPECT_EQ(list->getChildCount(), 0);
    EXPECT_EQ(list->html("<b id=bold>b</b>")->getId(), "bold");

    // Duplicate ids: the widget whose id the document lookup does not answer gets its html_ name.
    const auto dups = m_host->getChildren();
    std::vector<std::string> ids;
    for (const auto& widget : dups)
        ids.push_back(widget->getId());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "dup"), 1);
    EXPECT_EQ(warnings.count(Fw::LogWarning, "[test] Duplicate id 'dup' detected. Widget id reassigned to 'html_"), 1u);

    const auto plain = makeChild(root());
    EXPECT_EQ(plain->querySelector("p"), nullptr);
    EXPECT_TRUE(plain->querySelectorAll("p").empty());
    EXPECT_EQ(plain->remove("p"), 0u);
    EXPECT_EQ(plain->append("<p>x</p>"), nullptr);

    g_html.destroy(id);
    EXPECT_TRUE(m_host->getChildren().empty());
    EXPECT_TRUE(eval<bool>("lastGroup:isDestroyed()")) << "the document's radio groups go with it";
}

TEST_F(HtmlManagerTest, LinkedSheetsStayInsideTheModule)
{
    m_dir.write("modules/test/ok.css", "#a { color: #00ff00 }");
    m_dir.write("modules/secret.css", "#a { color: #ff0000 }");
    load(R"(<link href="../secret.css"><link href="ok.css"><link href="http://example.invalid/x.css"><html><div id=a></div></html>)");
    EXPECT_EQ(colorOf("a"), Color(0, 255, 0));

    // A linked sheet that cannot be read takes back what the document made.
    m_dir.write("modules/test/broken.html", "<html><div id=gone></div></html><link href=missing.css>");
    const uint32_t before = g_html.load("test", "ok.css", m_host);
    EXPECT_ANY_THROW(g_html.load("test", "broken.html", m_host));
    EXPECT_EQ(byId("gone"), nullptr);
    EXPECT_EQ(g_html.getRoot(before + 1), nullptr);
    EXPECT_EQ(g_html.load("test", "ok.css", m_host), before + 2);
}

// A rule whose selector cannot be evaluated fails the load or the insertion that applies it, with
// the rule named, and takes back what that call made.
TEST_F(HtmlManagerTest, ABadStyleRuleReachesTheCaller)
{
    m_dir.write("modules/test/bad.html", "<style>div:nth-child(x) { color: #000000 }</style><html><div id=gone><div></div></div></html>");
    run("ok, err = pcall(g_html.load, 'test', 'bad.html', nil)");
    EXPECT_FALSE(eval<bool>("ok"));
    const std::string message = eval<std::string>("err");
    EXPECT_NE(message.find("style rule 'div:nth-child(x)'"), std::string::npos) << message;
    EXPECT_EQ(root()->recursiveGetChildById("gone"), nullptr);

    // Also where the part that fails lies left of the subject, or the subject is a node without widget.
    for (const std::string rule : { ".k :nth-child(x) b", "select:nth-child(x) option" }) {
        m_dir.write("modules/test/bad.html", "<style>" + rule + " { color: #000000 }</style>"
                                             "<html><div id=gone><b></b><select><option>o</option></select></div></html>");
        try {
            g_html.load("test", "bad.html", m_host);
            ADD_FAILURE() << rule << " loaded";
        } catch (const stdext::exception& e) {
            EXPECT_NE(std::string(e.what()).find("style rule '" + rule + "'"), std::string::npos) << e.what();
        }
        EXPECT_EQ(byId("gone"), nullptr) << rule;
    }

    // The rule matches nothing at first; the fragment that gives it a node fails.
    load("<style>li:nth-child(x) { color: #000000 }</style><html><div id=list></div></html>", "later.html");
    const auto list = byId("list");
    ASSERT_TRUE(list);
    EXPECT_ANY_THROW(list->append("<li id=item></li>"));
    EXPECT_EQ(byId("item"), nullptr);
    EXPECT_EQ(list->getChildCount(), 0);
    EXPECT_TRUE(list->getHtmlNode()->children.empty());
}

// Documents and fragments nest their elements at most MAX_DOCUMENT_DEPTH levels; a deeper one is
// refused whole, with an error naming the limit, before any widget is made.
TEST_F(HtmlManagerTest, ElementsNestedPastTheDepthLimitAreRefused)
{
    const auto nested = [](size_t levels, const std::string& id) {
        std::string html;
        for (size_t i = 0; i < levels; ++i)
            html += "<div>";
        return html + "<p id=" + id + "></p>";
    };
    // The document adds its root and html levels, the paragraph one more.
    const uint32_t id = load("<html>" + nested(MAX_DOCUMENT_DEPTH - 2, "deepest") + "</html>");
    EXPECT_NE(byId("deepest"), nullptr);
    g_html.destroy(id);

    m_dir.write("modules/test/deep.html", "<html>" + nested(MAX_DOCUMENT_DEPTH - 1, "deeper") + "</html>");
    try {
        g_html.load("test", "deep.html", m_host);
        ADD_FAILURE() << "a document past the limit loaded";
    } catch (const stdext::exception& e) {
        EXPECT_EQ(std::string(e.what()), "[test] HTML document 'deep.html' nests its elements 257 levels deep; at most 256 are allowed");
    }
    EXPECT_EQ(byId("deeper"), nullptr);

    load("<html><div id=list></div></html>");
    const auto list = byId("list");
    ASSERT_TRUE(list);
    EXPECT_ANY_THROW(list->append(nested(MAX_DOCUMENT_DEPTH, "appended")));
    EXPECT_EQ(byId("appended"), nullptr);
    EXPECT_NE(list->append("<p id=shallow></p>"), nullptr);
}

// A widget numbers its children with 16 bits: a document or fragment that would give one widget more
// children is refused whole, before any widget is made.
TEST_F(HtmlManagerTest, ElementsWithMoreChildrenThanAWidgetHoldsAreRefused)
{
    const auto siblings = [](size_t count) {
        std::string html;
        for (size_t i = 0; i < count; ++i)
            html += "<div></div>";
        return html;
    };
    const struct
    {
        std::string page;
        std::string error;
    } cases[] = {
        { "<html>" + siblings(32768) + "</html>", "[test] HTML document 'wide.html' gives one widget 32768 children; at most 32767 are allowed" },
        { "<html><div id=list>" + siblings(32766) + "text<b>bold</b></div></html>",
          "[test] HTML document 'wide.html' gives one widget 32768 children; at most 32767 are allowed" },
    };
    for (const auto& c : cases) {
        m_dir.write("modules/test/wide.html", c.page);
        try {
            g_html.load("test", "wide.html", m_host);
            ADD_FAILURE() << "a page past the limit loaded";
        } catch (const stdext::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_FALSE(m_host->hasChildren());
    }

    load("<html><div id=list></div></html>");
    const auto list = byId("list");
    ASSERT_TRUE(list);
    EXPECT_ANY_THROW(list->append(siblings(32768)));
    EXPECT_FALSE(list->hasChildren());
}

// A document's widgets leave their parent together: what stays there is placed again after them.
TEST_F(HtmlManagerTest, DestroyingADocumentPlacesTheSiblingsThatStay)
{
    const auto before = makeChild(m_host, "before");
    before->resize(10, 10);
    before->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    const uint32_t id = load("<html><div style='width: 10px; height: 30px'></div><div style='width: 10px; height: 30px'></div></html>");
    const auto after = makeChild(m_host, "after");
    after->resize(10, 10);
    after->addAnchor(Fw::AnchorTop, "prev", Fw::AnchorBottom);
    settle();
    ASSERT_EQ(m_host->getChildCount(), 4);
    EXPECT_NE(after->getY(), 9);

    g_html.destroy(id);
    EXPECT_EQ(m_host->getChildCount(), 2);
    EXPECT_EQ(after->getY(), 9);
}

// A destroyed widget takes its node out of the document and lets go of it, alone or with its subtree,
// and whether the document itself or a script destroys it.
TEST_F(HtmlManagerTest, DestroyedWidgetsTakeTheirNodesOutOfTheDocument)
{
    const uint32_t id = load("<html><div id=outer><p id=a>1</p><p id=b>2</p><span id=c></span></div><div id=other></div></html>");
    const auto outer = byId("outer");
    const auto a = byId("a");
    const auto b = byId("b");
    const auto c = byId("c");
    ASSERT_TRUE(outer && a && b && c && byId("other"));
    const HtmlNodePtr document = outer->getHtmlNode()->documentRoot();
    const HtmlNodePtr outerNode = outer->getHtmlNode();
    const HtmlNodePtr bNode = b->getHtmlNode();

    // One element: its node leaves its parent and the document's lookups; its siblings stay.
    b->destroy();
    EXPECT_FALSE(b->isOnHtml());
    EXPECT_FALSE(bNode->getParent());
    EXPECT_EQ(std::find(outerNode->children.begin(), outerNode->children.end(), bNode), outerNode->children.end());
    EXPECT_FALSE(document->getById("b"));
    EXPECT_EQ(outer->querySelectorAll("p").size(), 1u);
    {
        LogCapture twice;
        b->destroy();
        EXPECT_EQ(twice.lines(Fw::LogWarning).size(), 1u);
    }

    // The whole document: every element of the subtree leaves its parent node, in one pass per parent.
    std::vector<std::pair<UIWidgetPtr, HtmlNodePtr>> widgets;
    for (const auto& widget : outer->recursiveGetChildren())
        widgets.emplace_back(widget, widget->getHtmlNode());
    widgets.emplace_back(outer, outerNode);
    ASSERT_GE(widgets.size(), 3u);
    g_html.destroy(id);
    settle();
    for (const auto& [widget, node] : widgets) {
        EXPECT_TRUE(widget->isDestroyed()) << widget->getId();
        EXPECT_FALSE(widget->isOnHtml()) << widget->getId();
        ASSERT_TRUE(node) << widget->getId();
        EXPECT_FALSE(node->getParent()) << widget->getId();
        EXPECT_FALSE(node->widget) << widget->getId();
    }
    EXPECT_TRUE(outerNode->children.empty());
    for (const char* gone : { "outer", "a", "c", "other" })
        EXPECT_FALSE(document->getById(gone)) << gone;
    EXPECT_TRUE(m_host->getChildren().empty());
}

// A long declaration value reaches every node its rule matches, and the nodes below them, without a
// copy per node: what the page holds stays within a few times its size.
TEST_F(HtmlManagerTest, ALongValueIsHeldOncePerDeclaration)
{
    const std::string value(1 << 20, 'v');
    std::string page = "<style>div { data-long: " + value + " } div:hover { writing-mode: " + value +
                       " } .outer { writing-mode: " + value + " }</style><html><div id=top class=outer>";
    for (int i = 0; i < 48; ++i)
        page += "<div><p>text</p></div>";
    page += "</div></html>";
    const size_t before = mallinfo2().uordblks;
    load(page);
    const size_t held = mallinfo2().uordblks - before;
    // A copy per node would hold over a hundred times the value.
    EXPECT_LT(held, 10 * page.size() + (1u << 22));

    const HtmlNodePtr inner = byId("top")->getChildByIndex(1)->getHtmlNode();
    const HtmlNodePtr text = inner->children.front();
    EXPECT_EQ(inner->getStyle("data-long"), value);
    EXPECT_EQ(text->getStyle("writing-mode"), value);
    EXPECT_EQ(inner->styles->byState.at("$hover").at("writing-mode").text(), value);
    EXPECT_EQ(byId("top")->getChildByIndex(1)->getStyle()->get("data-long")->rawValue(), value);
}

// Elements that the same rules reach over the same base style change their styles apart; another
// rule, an inline style or another base style gives another style.
TEST_F(HtmlManagerTest, ElementsReachedByTheSameRulesChangeTheirStylesApart)
{
    std::istringstream styles("i < UIHTML\n  opacity: 0.5\n");
    g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "tags"));
    load(R"(<style>b, i { color: #ff0000 } .s:disabled { color: #00ff00 } #c { color: #0000ff } #f:disabled { color: #0000ff }</style>
<html><div><b id=a class=s></b><b id=b class=s></b><b id=c></b><b id=d style="opacity: 0.25"></b><b id=g></b><i id=e></i>
<b id=f class=s></b></div></html>)");
    EXPECT_EQ(byId("b")->getStyleName(), "UIHTML");
    EXPECT_EQ(byId("e")->getStyleName(), "i");
    EXPECT_EQ(colorOf("a"), Color(255, 0, 0));
    EXPECT_EQ(colorOf("b"), Color(255, 0, 0));
    EXPECT_EQ(colorOf("c"), Color(0, 0, 255));
    EXPECT_EQ(colorOf("e"), Color(255, 0, 0));
    EXPECT_FLOAT_EQ(byId("b")->getOpacity(), 1.f);
    EXPECT_FLOAT_EQ(byId("d")->getOpacity(), 0.25f);
    EXPECT_FLOAT_EQ(byId("e")->getOpacity(), 0.5f);
    EXPECT_FLOAT_EQ(byId("g")->getOpacity(), 1.f);

    byId("a")->setEnabled(false);
    byId("f")->setEnabled(false);
    auto extra = VOVANode::create("", true);
    extra->writeAt("opacity", "0.75");
    byId("a")->mergeStyle(extra);
    byId("b")->getStyle()->writeAt("data-x", "1");
    settle();
    EXPECT_EQ(colorOf("a"), Color(0, 255, 0));
    EXPECT_EQ(colorOf("b"), Color(255, 0, 0));
    EXPECT_EQ(colorOf("f"), Color(0, 0, 255));
    EXPECT_FLOAT_EQ(byId("a")->getOpacity(), 0.75f);
    EXPECT_FLOAT_EQ(byId("b")->getOpacity(), 1.f);
    EXPECT_FALSE(byId("b")->getStyle()->get("opacity"));
    EXPECT_FALSE(byId("a")->getStyle()->get("data-x"));
    EXPECT_FALSE(byId("c")->getStyle()->get("data-x"));
    EXPECT_EQ(byId("b")->getStyle()->get("color")->rawValue(), "#ff0000");
}

// Every hook that takes a node's markup gets that node's markup whole, children included, with the
// module name; none of it stays held once the page is built.
TEST_F(HtmlManagerTest, EachHookGetsTheNodesMarkup)
{
    run(R"(
        markups = {}
        local function note(self, module, html)
          markups[self:getId()] = markups[self:getId()] or {}
          table.insert(markups[self:getId()], module .. '|' .. html)
        end
        function UIWidget:__applyOrBindHtmlAttribute(name, value, inheritable, module, html) note(self, module, html) end
        function UIWidget:onCreateByHTML(tag, attrs, module, html) note(self, module, html) end
        function heldMarkups()
          local held = 0
          for _, value in pairs(debug.getregistry()) do
            if type(value) == 'string' and value:find('<i ', 1, true) then held = held + 1 end
          end
          return held
        end
    )");
    load("<html><i id=outer a=1 b=2 c=3><u id=inner d=4></u></i></html>");
    struct Case
    {
        const char* id;
        size_t calls;
        const char* begins;
        const char* ends;
        std::vector<const char*> contains;
    };
    const Case cases[] = {
        { "outer", 4, "test|<i ", " /></i>", { "a=\"1\"", "b=\"2\"", "c=\"3\"", "<u " } },
        { "inner", 2, "test|<u ", " />", { "d=\"4\"" } },
    };
    for (const auto& [id, calls, begins, ends, contains] : cases) {
        const auto markups = stdext::split(eval<std::string>(std::string("table.concat(markups.") + id + ", '~')"), "~");
        ASSERT_EQ(markups.size(), calls) << id;
        for (const auto& markup : markups) {
            EXPECT_EQ(markup, markups.front()) << id;
            EXPECT_TRUE(markup.starts_with(begins) && markup.ends_with(ends)) << markup;
            for (const char* part : contains)
                EXPECT_NE(markup.find(part), std::string::npos) << part << " in " << markup;
        }
    }
    run("collectgarbage()");
    EXPECT_EQ(eval<int>("heldMarkups()"), 0);
}

} // namespace

TEST_F(HtmlManagerTest, InheritTextTakesTheSubtreesTextAndDropsTheChildWidgets)
{
    run(R"(binds = {}
           function UIWidget:__applyOrBindHtmlAttribute(name, value, inheritable, module, html)
             if name == '*text' then binds[#binds + 1] = table.concat({ value, tostring(inheritable), module, html }, '|') end
           end)");
    load(R"(<html><div id=lead style="inherit-text: true">Hi <b>bold</b> end</div>
<div id=tagged style="inherit-text: true"><b>x</b>y</div>
<div id=off style="inherit-text: false">a<b>b</b></div></html>)");
    EXPECT_EQ(byId("lead")->getText(), "Hi bold end");
    EXPECT_EQ(byId("lead")->getChildCount(), 0u);
    // Only an element whose first child is text asks the script to bind it.
    EXPECT_EQ(eval<std::string>("table.concat(binds, '\\n')"),
              R"(Hi bold end|false|test|<div style="inherit-text: true" id="lead">Hi <b>bold</b> end</div>)");
    ASSERT_TRUE(byId("tagged"));
    EXPECT_EQ(byId("tagged")->getText(), "xy");
    EXPECT_EQ(byId("tagged")->getChildCount(), 0u);
    EXPECT_EQ(byId("off")->getChildCount(), 2u);
    EXPECT_EQ(byId("off")->getText(), "");

    // Outside documents the key does nothing.
    const auto plain = g_ui.loadUIFromString("UIWidget\n  inherit-text: true\n  UIWidget\n", root());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getChildCount(), 1u);
}

TEST_F(HtmlManagerTest, ASizeKeyEndsTheBaseKeysOfADocumentWidget)
{
    ASSERT_TRUE(g_ui.loadUIFromString("SizedFirst < UIWidget\n  size: 7 7\n  opacity: 0.5\n"
                                      "FadedFirst < UIWidget\n  opacity: 0.5\n  size: 7 7\n",
                                      nullptr) == nullptr);
    load("<html><div id=sized class=SizedFirst></div><div id=faded class=FadedFirst></div></html>");
    EXPECT_FLOAT_EQ(byId("sized")->getOpacity(), 1.f);
    EXPECT_FLOAT_EQ(byId("faded")->getOpacity(), 0.5f);
    EXPECT_NE(byId("faded")->getSize(), Size(7, 7));
    // Outside documents both apply.
    const auto plain = g_ui.createWidget("SizedFirst", root());
    EXPECT_EQ(plain->getSize(), Size(7, 7));
    EXPECT_FLOAT_EQ(plain->getOpacity(), 0.5f);
}

TEST_F(HtmlManagerTest, AClickReachesEveryPressedBoxOutermostFirst)
{
    load(std::string(kDefaults) + "<html><div id=outer style='width: 100px; height: 100px'>"
                                  "<div id=inner style='width: 50px; height: 50px'></div></div></html>");
    for (const char* id : { "outer", "inner" }) {
        byId(id)->setPhantom(false); // the page's elements here are phantom by their style
        g_lua.pushObject(byId(id));
        g_lua.setGlobal(id);
        run(std::string("record(") + id + ", 'onClick')");
    }
    takeLog();
    const Point inside = rectOf("inner").center();
    for (const auto type : { Fw::MousePressInputEvent, Fw::MouseReleaseInputEvent }) {
        InputEvent event;
        event.reset(type);
        event.mousePos = inside;
        event.mouseButton = Fw::MouseLeftButton;
        g_ui.inputEvent(event);
        EXPECT_EQ(byId("inner")->isPressed(), type == Fw::MousePressInputEvent);
    }
    EXPECT_EQ(takeLog(), "onClick:outer:table onClick:inner:table");
}

// Each node gets a widget of the style its tag names; the input type is matched exactly, and a tag
// without a style of its own makes a plain HTML widget.
TEST_F(HtmlManagerTest, TagsChooseTheWidgetStyle)
{
    std::istringstream styles("HorizontalSeparator < UIWidget\nQtCheckBox < UIWidget\nTextEdit < UIWidget\n"
                              "QtComboBox < UIWidget\nMultilineTextEdit < UIWidget\nCheckBox < UIWidget\nComboBox < UIWidget\n");
    g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "tags"));
    load(R"(<html><hr id=hr><input id=check type=checkbox value=c><input id=radio type=radio><input id=capital type=Radio>
<input id=plain value=p><select id=sel><option value=2>T<b>wo</b></option></select><textarea id=area></textarea><checkbox id=box value=b></checkbox>
<combobox id=combo *value=v one=1 onhover=x></combobox><mystery id=none *color=red></mystery><p id=para>words</p><p>{{name}}</p><div id=holder><!-- note --></div></html>)");
    const std::pair<const char*, const char*> cases[] = {
        { "hr", "HorizontalSeparator" }, { "check", "QtCheckBox" },   { "radio", "QtCheckBox" },
        { "capital", "TextEdit" },       { "plain", "TextEdit" },     { "sel", "QtComboBox" },
        { "area", "MultilineTextEdit" }, { "box", "CheckBox" },       { "combo", "ComboBox" },
        { "none", "UIHTML" },
    };
    for (const auto& [id, style] : cases) {
        ASSERT_TRUE(byId(id)) << id;
        EXPECT_EQ(byId(id)->getStyleName(), style) << id;
    }
    EXPECT_EQ(byId("holder")->getChildCount(), 0);
    ASSERT_EQ(byId("para")->getChildCount(), 1);
    const auto text = byId("para")->getChildren().front();
    EXPECT_EQ(text->getText(), "words");
    EXPECT_TRUE(text->isPhantom());
    EXPECT_FALSE(text->isFocusable());
    EXPECT_EQ(text->getTextAlign(), Fw::AlignTopLeft);

    // "value" is "text" except on the two styles that keep it; an interpolated text is bound; a
    // bound attribute counts as inheritable by the name behind its star; an option hands over the
    // text of its whole subtree.
    const std::string attrs = takeLog();
    for (const char* line : { "option:Two=2", "attr:text=c:false", "attr:text=p:false", "attr:value=b:false", "attr:*value=v:false",
                              "attr:*text=name:false", "attr:*color=red:true" })
        EXPECT_NE(attrs.find(line), std::string::npos) << line << " in " << attrs;
    EXPECT_EQ(attrs.find("attr:on"), std::string::npos) << attrs;
}

// Where a node's values come from: the inline style (names and values trimmed, a value ends at its
// second colon) over the sheets, an ancestor's inline style over a plain sheet value but not over an
// important one, a rule with a state selector storing under the state key only, and the class styles
// merged in the order written.
TEST_F(HtmlManagerTest, InlineStylesStatesClassesAndLayouts)
{
    std::istringstream styles("Half < UIWidget\n  opacity: 0.5\nQuarter < UIWidget\n  opacity: 0.25\n");
    g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "classes"));
    load(R"(<style>#kept { color: #00ff00 !important } #plain { color: #00ff00 } #h1:hover, #h2 { data-s: 1 }
#first { color: #0000ff !important } #first { color: #00ff00 !important }</style>
<html><div id=top style=" data-a : x:y ;data-b:  z ; color: #ff0000"><div id=kept><div id=grand></div></div><div id=plain></div></div><div id=first></div>
<div id=h1></div><div id=h2></div><div id=classes class="Quarter   Half"></div><div id=lay layout="type: verticalBox; spacing: 3"></div>
<input type=checkbox name=g id=c1><input type=radio name=g id=r1><input type=radio name=h id=r2></html>)");
    const HtmlNodePtr top = byId("top")->getHtmlNode();
    EXPECT_EQ(top->getStyle("data-a"), "x");
    EXPECT_EQ(top->getStyle("data-b"), "z");
    EXPECT_EQ(colorOf("top"), Color(255, 0, 0));
    EXPECT_EQ(colorOf("kept"), Color(0, 255, 0));
    EXPECT_EQ(colorOf("plain"), Color(255, 0, 0));
    // Below an important value the ancestor's inline value stops; the first important value stays.
    EXPECT_EQ(colorOf("grand"), Color(0, 255, 0));
    EXPECT_EQ(colorOf("first"), Color(0, 0, 255));

    for (const char* id : { "h1", "h2" }) {
        const auto& byState = byId(id)->getHtmlNode()->styles->byState;
        EXPECT_EQ(byState.at("$hover").at("data-s").text(), "1") << id;
        EXPECT_TRUE(!byState.contains("styles") || !byState.at("styles").contains("data-s")) << id;
    }
    EXPECT_FLOAT_EQ(byId("classes")->getOpacity(), 0.5f);
    EXPECT_TRUE(std::dynamic_pointer_cast<UIVerticalLayout>(byId("lay")->getLayout()));
    // Only radio inputs join groups, one per name.
    EXPECT_EQ(lines("radio:"), "radio:group1:r1 radio:group2:r2");
}
