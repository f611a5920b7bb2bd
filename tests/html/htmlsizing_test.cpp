#include "html/htmlfixture.h"

#include <functional>

#include "html/htmlnode.h"

// A text widget of a document that notes each run of its size task, and may queue more work then.
class HtmlSizeProbe : public UIWidget
{
public:
    void updateText() override
    {
        UIWidget::updateText();
        if (!log)
            return;
        log->push_back(name);
        if (then)
            std::exchange(then, nullptr)();
    }

    std::vector<std::string>* log{ nullptr };
    std::string name;
    std::function<void()> then;
};

namespace {

std::shared_ptr<HtmlSizeProbe> sizeProbe(const UIWidgetPtr& parent, std::string name)
{
    auto probe = std::make_shared<HtmlSizeProbe>();
    parent->addChild(probe);
    probe->setHtmlNode(HtmlNode::create(HtmlNodeType::Text));
    probe->name = std::move(name);
    return probe;
}

class HtmlSizing : public HtmlTest
{
protected:
    // A widget of an HTML document under the host: it has a node.
    UIWidgetPtr htmlWidget(const UIWidgetPtr& parent)
    {
        auto widget = makeChild(parent);
        widget->setHtmlNode(HtmlNode::create(HtmlNodeType::Element, "div"));
        return widget;
    }
};

TEST_F(HtmlSizing, LengthsAreParsedStoredAndApplied)
{
    const struct
    {
        const char* text;
        DisplayType display;
        bool absolute;
        Unit unit;
        int value;
        bool pending;
    } cases[] = {
        { "AUTO", DisplayType::Block, false, Unit::Auto, 0, true },
        { "auto", DisplayType::ListItem, false, Unit::Auto, 0, true },
        { "auto", DisplayType::Inline, false, Unit::FitContent, 0, true },
        { "auto", DisplayType::Block, true, Unit::FitContent, 0, true },
        { "10em", DisplayType::Inline, false, Unit::Em, 10, false },
        { "px", DisplayType::Inline, false, Unit::Px, 0, false },
        { "", DisplayType::Inline, false, Unit::Px, 0, false },
        { "12.6px", DisplayType::Inline, false, Unit::Px, 13, false },
        { "50%", DisplayType::Inline, false, Unit::Percent, 50, false },
        { "50%", DisplayType::Block, false, Unit::Percent, 50, true },
    };
    for (const auto& c : cases) {
        const auto widget = htmlWidget(m_host);
        widget->setDisplay(c.display);
        if (c.absolute)
            widget->setPositionType(PositionType::Absolute);
        widget->setWidth(c.text);
        EXPECT_EQ(widget->getWidthState().unit, c.unit) << c.text;
        EXPECT_EQ(widget->getWidthState().value, c.value) << c.text;
        EXPECT_EQ(widget->getWidthState().pending, c.pending) << c.text;
        widget->destroy();
    }

    // The rect is the border box of a document's widget; other widgets take the number as it is.
    const auto widget = htmlWidget(m_host);
    widget->setPadding(5);
    widget->setWidth("100px");
    EXPECT_EQ(widget->getWidth(), 110);
    EXPECT_EQ(widget->getWidthState().value, 110);
    EXPECT_EQ(widget->getWidthState().resolved, 100);
    EXPECT_EQ(widget->getHtmlNode()->getStyle("width"), "100px");
    const auto plain = makeChild(m_host);
    plain->setPadding(5);
    plain->setWidth("100px");
    EXPECT_EQ(plain->getWidth(), 100);
    // An auto height fits the content whatever the display; turning absolute makes an auto width fit too.
    const auto block = htmlWidget(m_host);
    block->setDisplay(DisplayType::Block);
    block->setHeight("auto");
    block->setWidth("auto");
    EXPECT_EQ(block->getHeightState().unit, Unit::FitContent);
    EXPECT_TRUE(block->getHeightState().pending);
    EXPECT_EQ(block->getWidthState().unit, Unit::Auto);
    block->setPositionType(PositionType::Absolute);
    EXPECT_EQ(block->getWidthState().unit, Unit::FitContent);
    // Without a parent an auto block width stays auto and is not pending.
    const auto orphan = std::make_shared<UIWidget>();
    orphan->setDisplay(DisplayType::Block);
    orphan->setWidth("auto");
    EXPECT_EQ(orphan->getWidthState().unit, Unit::Auto);
    EXPECT_FALSE(orphan->getWidthState().pending);
}

TEST_F(HtmlSizing, FlushRunsQueuedTasksInBoundedBatches)
{
    settle();
    // Groups of ten siblings keep each alignment cheap.
    std::vector<UIWidgetPtr> widgets;
    UIWidgetPtr parent;
    for (int i = 0; i < 3000; ++i) {
        if (i % 10 == 0)
            parent = htmlWidget(m_host);
        widgets.push_back(htmlWidget(parent));
    }
    settle();
    for (const auto& widget : widgets) {
        widget->scheduleHtmlTask(PropHtmlSizeTask);
        widget->scheduleHtmlTask(PropHtmlAlignmentTask);
    }
    const int counter = UIWidget::sizeVersionCounter();
    UIWidget::flushPendingHtmlWidgets();
    const auto done = [&] {
        return std::count_if(widgets.begin(), widgets.end(),
                             [](const UIWidgetPtr& w) { return !w->hasProp(PropHtmlSizeTask) && !w->hasProp(PropHtmlAlignmentTask); });
    };
    EXPECT_EQ(done(), 2048);
    EXPECT_EQ(UIWidget::sizeVersionCounter(), counter + 1);
    // The rest runs in the flush it deferred.
    poll();
    EXPECT_EQ(done(), 3000);

    // Directly under the root widget, a refresh aligns no siblings.
    const auto top = htmlWidget(root());
    const auto sibling = htmlWidget(root());
    settle();
    top->refreshHtml(true);
    EXPECT_FALSE(sibling->hasProp(PropHtmlAlignmentTask));
    parent->getChildren().front()->refreshHtml(true);
    EXPECT_TRUE(widgets.back()->hasProp(PropHtmlAlignmentTask));
    settle();

    // A refresh measures every fit-content ancestor again, not only the highest one: one between would
    // keep the size of what it held before.
    const auto outer = htmlWidget(m_host);
    outer->setWidth("fit-content");
    const auto middle = htmlWidget(outer);
    middle->setWidth("fit-content");
    const auto leaf = htmlWidget(middle);
    settle();
    ASSERT_FALSE(middle->getWidthState().pending);
    leaf->refreshHtml(false);
    EXPECT_TRUE(outer->getWidthState().pending);
    EXPECT_TRUE(middle->getWidthState().pending);
    settle();

    // An absolute widget is placed in its nearest positioned ancestor; in a subtree outside the root
    // widget without one, in the topmost ancestor.
    leaf->setPositionType(PositionType::Absolute);
    EXPECT_EQ(leaf->getVirtualParent(), root());
    outer->setPositionType(PositionType::Relative);
    EXPECT_EQ(leaf->getVirtualParent(), outer);
    settle();
    const auto detached = htmlWidget(nullptr);
    const auto lone = htmlWidget(htmlWidget(detached));
    lone->setPositionType(PositionType::Absolute);
    EXPECT_EQ(lone->getVirtualParent(), detached);

    // In a flex container an auto top or bottom margin sizes the container again; left and right do not.
    const auto flex = htmlWidget(m_host);
    flex->setDisplay(DisplayType::Flex);
    const auto item = htmlWidget(flex);
    settle();
    item->setMarginLeftAuto(true);
    item->setMarginRightAuto(true);
    EXPECT_FALSE(flex->hasProp(PropHtmlSizeTask));
    item->setMarginBottomAuto(true);
    EXPECT_TRUE(flex->hasProp(PropHtmlSizeTask));
    settle();
    item->setMarginTopAuto(true);
    EXPECT_TRUE(flex->hasProp(PropHtmlSizeTask));
    settle();
}

// Inserting a child realigns the siblings of the widget it joins, also when it lands last; appending
// it does not.
TEST_F(HtmlSizing, AnInsertedChildRealignsItsParentsSiblingsWhereverItLands)
{
    const auto parent = htmlWidget(m_host);
    const auto sibling = htmlWidget(m_host);
    htmlWidget(parent);
    settle();
    const struct
    {
        const char* how;
        std::function<void(const UIWidgetPtr&)> attach;
        bool realigned;
    } cases[] = {
        { "appended", [&](const UIWidgetPtr& w) { parent->addChild(w); }, false },
        { "inserted last", [&](const UIWidgetPtr& w) { parent->insertChild(0, w); }, true },
        { "inserted past the end", [&](const UIWidgetPtr& w) { parent->insertChild(99, w); }, true },
        { "inserted first", [&](const UIWidgetPtr& w) { parent->insertChild(1, w); }, true },
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(sibling->hasProp(PropHtmlAlignmentTask)) << c.how;
        const auto child = std::make_shared<UIWidget>();
        child->setHtmlNode(HtmlNode::create(HtmlNodeType::Element, "div"));
        c.attach(child);
        EXPECT_EQ(sibling->hasProp(PropHtmlAlignmentTask), c.realigned) << c.how;
        settle();
    }
}

TEST_F(HtmlSizing, FlushKeepsQueueOrderAcrossBatchesAndPasses)
{
    g_lua.registerClass<HtmlSizeProbe, UIWidget>();
    settle();
    std::vector<std::string> log;
    // 2053 entries; 100..109 sit directly under the host, where destroying them queues nothing.
    std::vector<std::shared_ptr<HtmlSizeProbe>> probes;
    UIWidgetPtr group;
    for (int i = 0; i < 2053; ++i) {
        if (i % 10 == 0)
            group = htmlWidget(m_host);
        probes.push_back(sizeProbe(i >= 100 && i < 110 ? m_host : group, std::to_string(i)));
    }
    const auto late = sizeProbe(m_host, "late");
    settle();
    for (const auto& probe : probes) {
        probe->log = &log;
        probe->scheduleHtmlTask(PropHtmlSizeTask);
    }
    late->log = &log;
    probes.front()->then = [&] { late->scheduleHtmlTask(PropHtmlSizeTask); };
    for (int i = 100; i < 110; ++i)
        probes[i]->destroy();

    // Destroyed entries use up the budget too: 2048 visited, 2038 run.
    UIWidget::flushPendingHtmlWidgets();
    ASSERT_EQ(log.size(), 2038u);
    EXPECT_EQ(log.back(), "2047");
    // What the budget left runs before what was queued meanwhile.
    poll();
    const std::vector<std::string> tail(log.begin() + 2038, log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{ "2048", "2049", "2050", "2051", "2052", "late" }));

    // Each task here queues the next: one flush call runs 48 passes, the next call the rest.
    settle();
    log.clear();
    std::vector<std::shared_ptr<HtmlSizeProbe>> chain;
    for (int i = 0; i < 60; ++i)
        chain.push_back(sizeProbe(m_host, std::to_string(i)));
    settle();
    for (size_t i = 0; i < chain.size(); ++i) {
        chain[i]->log = &log;
        if (i + 1 < chain.size())
            chain[i]->then = [next = chain[i + 1].get()] { next->scheduleHtmlTask(PropHtmlSizeTask); };
    }
    chain.front()->scheduleHtmlTask(PropHtmlSizeTask);
    UIWidget::flushPendingHtmlWidgets();
    EXPECT_EQ(log.size(), 48u);
    poll();
    EXPECT_EQ(log.size(), 60u);
}

TEST_F(HtmlSizing, ContentSizesAndAbsoluteOffsets)
{
    load(std::string(kDefaults) + R"(<style>.i { display: inline-block; height: 10px }</style>
<html><div id=fit style="width: fit-content; height: fit-content"><span class=i style="width: 30px"></span><span class=i style="width: 40px; height: 20px"></span>
<span class=i style="width: 50px; height: 15px"></span><div style="width: 60px; height: 5px"></div></div>
<div id=flexfit style="width: fit-content; height: fit-content"><div style="display: flex; column-gap: 4px; width: fit-content; height: fit-content">
<span class=i style="width: 30px"></span><span class=i style="width: 40px; height: 20px"></span><span class=i style="width: 50px; height: 15px"></span></div></div>
<div id=box style="position: relative; width: 200px; height: 100px">
<div id=stretch style="position: absolute; left: 10px; right: 10px; height: 5px"></div>
<div id=fixed style="position: absolute; left: 10px; right: 10px; width: 50px; height: 5px"></div>
<div id=left style="position: absolute; left: 10px; width: 50px; top: 50%; height: 5px"></div>
<div id=em style="position: absolute; left: 2em; width: 5px; height: 5px"></div></div></html>)");
    EXPECT_EQ(rectOf("fit").size(), Size(120, 25));
    EXPECT_EQ(rectOf("flexfit").size(), Size(128, 20));
    const auto margins = [this](const std::string& id) {
        const auto w = byId(id);
        return std::pair{ w->getMarginLeft(), w->getMarginRight() };
    };
    EXPECT_EQ(rectOf("stretch").width(), 180);
    EXPECT_EQ(margins("stretch"), (std::pair{ 10, 10 }));
    EXPECT_EQ(margins("fixed"), (std::pair{ 10, 140 }));
    EXPECT_EQ(margins("left"), (std::pair{ 10, 0 }));
    EXPECT_EQ(byId("left")->getMarginTop(), 50);
    EXPECT_EQ(margins("em"), (std::pair{ 0, 0 }));
    const Rect box = rectOf("box");
    EXPECT_EQ(rectOf("stretch").left(), box.left() + 10);
    EXPECT_EQ(rectOf("left").top(), box.top() + 50);
    // A later size task (a text change, say) leaves them as they are.
    for (const char* id : { "stretch", "fixed" }) {
        byId(id)->setText("x");
        settle();
    }
    EXPECT_EQ(margins("stretch"), (std::pair{ 10, 10 }));
    EXPECT_EQ(rectOf("stretch"), Rect(box.left() + 10, box.top(), 180, 5));
    EXPECT_EQ(margins("fixed"), (std::pair{ 10, 140 }));
    EXPECT_EQ(rectOf("fixed"), Rect(box.left() + 10, box.top(), 50, 5));
}

// A fixed size counts the paddings once, in the flow and out of it, and turning a finished box
// absolute again keeps its size.
TEST_F(HtmlSizing, AbsoluteBoxesCountTheirPaddingsOnce)
{
    const struct
    {
        const char* style;
        Size size;
    } cases[] = {
        { "width: 100px; height: 50px; padding: 10px", { 120, 70 } },
        { "width: 100px; height: 50px; padding: 20px", { 140, 90 } },
        { "width: 100px; height: 50px; padding-top: 5px", { 100, 55 } },
        { "width: 10em; height: 5em; padding: 3px", { 16, 11 } },
    };
    std::string page = std::string(kDefaults) + "<html>";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        page += "<div id=flow" + n + " style=\"" + cases[i].style + "\"></div>";
        page += "<div id=abs" + n + " style=\"position: absolute; left: 0px; top: 0px; " + cases[i].style + "\"></div>";
    }
    load(page + "</html>");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(rectOf("flow" + n).size(), cases[i].size) << cases[i].style;
        EXPECT_EQ(rectOf("abs" + n).size(), cases[i].size) << cases[i].style;
        byId("abs" + n)->setPositionType(PositionType::Absolute);
        settle();
        EXPECT_EQ(rectOf("abs" + n).size(), cases[i].size) << cases[i].style << " turned absolute again";
    }
}

// Lengths past any screen are held at a million pixels, so that the places after them add up
// exactly; a stack of boxes beyond the widgets' range stops at its edge instead of wrapping round.
TEST_F(HtmlSizing, HugeLengthsAreHeldAndPlacesStayInRange)
{
    const uint32_t page = load(std::string(kDefaults) + R"(<html><div id=big style="height: 1200000000px"></div><div id=text style="height: 16px">text</div>
<div id=far style="margin-top: 2000000000px; height: 10px"></div><div id=a style="height: 1092005020px"></div>
<div id=b style="height: 1092005020px"></div><div id=after style="height: 1px"></div>
<div id=wide style="width: 99999999999%; height: 1px"></div><div id=padded style="width: 10px; padding-left: 9999999999px"></div>
<div id=tall20 style="height: 18446744073709551626px"></div><div id=wide20 style="width: 18446744073709551716px; height: 1px"></div>
<div id=padded20 style="height: 10px; padding-top: 18446744073709551621px"></div></html>)");
    EXPECT_EQ(rectOf("big"), Rect(0, 0, 640, 1000000));
    EXPECT_EQ(rectOf("text").top(), 1000000);
    EXPECT_EQ(rectOf("far"), Rect(0, 1000000 + 16 + 1000000, 640, 10));
    EXPECT_EQ(rectOf("a").top(), rectOf("far").bottom() + 1);
    EXPECT_EQ(rectOf("after").top(), rectOf("a").top() + 2000000);
    EXPECT_EQ(rectOf("wide").width(), 1000000);
    EXPECT_EQ(rectOf("padded").width(), 1000010);
    // Twenty digits and more saturate before they are held.
    EXPECT_EQ(rectOf("tall20").height(), 1000000);
    EXPECT_EQ(rectOf("wide20").width(), 1000000);
    EXPECT_EQ(rectOf("padded20").height(), 1000010);
    g_html.destroy(page);
    settle();

    // Eleven hundred boxes of three million pixels each, in a box that fits them.
    std::string stack = std::string(kDefaults) + "<style>.s { height: 1000000px; margin: 1000000px }</style><html><div id=wrap>";
    for (int i = 0; i < 1100; ++i)
        stack += "<div class=s id=" + numbered("s", i) + "></div>";
    load(stack + "</div></html>", "stack.html");
    int lastTop = 0;
    for (int i = 0; i < 1100; ++i) {
        const Rect rect = rectOf(numbered("s", i));
        ASSERT_GE(rect.top(), lastTop) << i;
        ASSERT_LE(rect.bottom(), UIWidget::MAX_COORDINATE) << i;
        lastTop = rect.top();
    }
    EXPECT_EQ(lastTop, UIWidget::MAX_COORDINATE);
    EXPECT_EQ(rectOf("wrap"), Rect(0, 0, 640, UIWidget::MAX_COORDINATE));
}

TEST_F(HtmlSizing, RelativeSizesContentSizesAndOffsetsAgainstTheirReferences)
{
    load(std::string(kDefaults) + R"(<html><div id=p style="width: 300px; height: 100px; padding: 10px">
<div id=margins style="margin-left: 7px; margin-right: 5px; height: 5px"></div><div id=pct style="width: 50%; height: 25%"></div>
<div id=nest style="width: 50%; height: 10px"><div id=inner style="width: 33%; height: 5px"></div></div></div>
<div id=fit style="width: fit-content; height: fit-content"><span style="width: 30px; height: 10px; margin-left: 4px; margin-right: 6px"></span>
<div style="float: left; width: 100px; height: 50px"></div><div style="position: absolute; width: 200px; height: 60px"></div>
<table style="width: 20px; height: 7px"></table></div>
<div style="display: flex; width: 300px; height: 40px; align-items: flex-start"><div id=item style="padding: 5px; height: 10px"><span style="width: 25px; height: 10px"></span></div></div>
<div style="display: flex; flex-direction: column; width: 100px; height: 100px; align-items: flex-start">
<div id=column style="display: flex; flex-direction: column; row-gap: 4px; width: 50px"><div style="height: 10px"></div><div style="height: 10px"></div></div></div>
<div id=box style="position: relative; width: 250px; height: 100px; padding: 10px">
<div id=stretch style="position: absolute; left: 10px; right: 10px; top: 0px; height: 5px"></div>
<div id=share style="position: absolute; left: 35%; top: 0px; width: 10px; height: 10px"></div>
<div id=capped style="position: absolute; left: 10px; right: 10px; max-width: 100px; top: 0px; height: 5px"></div>
<div style="width: 50px; height: 20px"><div id=deep style="position: absolute; left: 10%; top: 0px; width: 10px; height: 5px"></div></div></div></html>)");
    // An auto width fills the parent's content box whatever the box's own margins.
    EXPECT_EQ(rectOf("margins").width(), 300);
    // Percentages of the parent's content box, a nested one of its parent's.
    EXPECT_EQ(rectOf("pct").size(), Size(150, 25));
    EXPECT_EQ(rectOf("inner").width(), 50);
    // Content size: the inline line with its margins, then the table stacked under it; the float and
    // the absolute box do not count.
    EXPECT_EQ(rectOf("fit").size(), Size(40, 17));
    // A content-sized flex item is as wide as its content and its paddings.
    EXPECT_EQ(rectOf("item").width(), 35);
    // A column flex item of a column flex container: its children and the gaps between them.
    EXPECT_EQ(rectOf("column").height(), 24);
    // Absolute offsets count against the containing block's padding box; percentages round.
    const Rect box = rectOf("box");
    EXPECT_EQ(rectOf("stretch"), Rect(box.left() + 10, box.top(), 250, 5));
    EXPECT_EQ(rectOf("share").left(), box.left() + 95);
    EXPECT_EQ(rectOf("capped").width(), 100);
    EXPECT_EQ(byId("capped")->getMarginRight(), 160);
    // The containing block is the nearest positioned ancestor, past a static parent.
    EXPECT_EQ(rectOf("deep"), Rect(box.left() + 27, box.top(), 10, 5));
}

// What content sizes count: a child with display none keeps its rect in the line, a row flex item's
// content has the column gaps between its children, a text widget under a fit-content parent is as wide
// as its text (not as its parent, whose paddings come on top) and under a fixed one as wide as the parent.
TEST_F(HtmlSizing, HiddenChildrenGapsAndTextWidthsInContentSizes)
{
    load(std::string(kDefaults) + R"(<style>.i { display: inline-block; height: 10px }</style>
<html><div id=withnone style="width: fit-content; height: fit-content"><div style="display: none; width: 30px; height: 10px"></div><span class=i style="width: 20px"></span></div>
<div style="display: flex; width: 300px; height: 40px; align-items: flex-start"><div id=gapped style="display: flex; column-gap: 4px; height: 10px">
<span class=i style="width: 30px"></span><span class=i style="width: 30px"></span><span class=i style="width: 30px"></span></div></div>
<div id=fixed style="width: 200px; height: 20px">hello</div><div id=fit style="width: fit-content; height: fit-content; padding: 5px">hello</div></html>)");
    EXPECT_EQ(rectOf("withnone").size(), Size(50, 10));
    EXPECT_EQ(rectOf("gapped").width(), 98);
    const auto fixedText = byId("fixed")->getChildren().front();
    const auto fitText = byId("fit")->getChildren().front();
    EXPECT_EQ(fixedText->getWidth(), 200);
    EXPECT_GT(fitText->getTextSize().width(), 10);
    EXPECT_EQ(fitText->getWidth(), fitText->getTextSize().width());
    EXPECT_EQ(rectOf("fit").width(), fitText->getTextSize().width() + 10);
}

} // namespace
