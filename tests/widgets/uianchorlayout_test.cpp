#include <fmt/format.h>
#include "widgettestfixture.h"

#include <pthread.h>

#include <functional>

#include "widgets/uianchorlayout.h"
#include "widgets/uiverticallayout.h"

struct ExposedAnchorLayout : UIAnchorLayout
{
    using UIAnchorLayout::UIAnchorLayout;
    using UIAnchorLayout::updateWidget;
};

namespace {

// Runs `work` on a thread with a stack of 256 KiB while the caller waits: a recursion as deep as a
// long list of children overflows it.
void runOnSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const auto entry = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
}

} // namespace

class AnchorLayoutTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        parent = makeChild(root(), "parent");
        parent->setRect(Rect(0, 0, 100, 100));
    }

    UIWidgetPtr sized(const std::string& id, int width, int height)
    {
        auto widget = makeChild(parent, id);
        widget->resize(width, height);
        return widget;
    }

    UIWidgetPtr parent;
};

TEST_F(AnchorLayoutTest, EdgesMarginsAndCentres)
{
    struct Case
    {
        const char* name;
        std::function<void(const UIWidgetPtr&)> anchor;
        Rect expected;
    };
    const Case cases[] = {
        { "top-left with margins",
          [](const UIWidgetPtr& w) {
              w->setMarginTop(5);
              w->setMarginLeft(7);
              w->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
              w->addAnchor(Fw::AnchorLeft, "parent", Fw::AnchorLeft);
          },
          Rect(3 + 7 - 2, 3 + 5 - 1, 11, 11) },
        { "fill with margin 2",
          [](const UIWidgetPtr& w) {
              w->setMargin(2);
              w->fill("parent");
          },
          Rect(Point(3 + 2 - 2, 3 + 2 - 1), Point(96 - 2 - 2, 96 - 2 - 1)) },
        { "centred",
          [](const UIWidgetPtr& w) { w->centerIn("parent"); },
          Rect(3 + 46 - 5 - 2, 3 + 46 - 5 - 1, 11, 11) },
        { "right and bottom",
          [](const UIWidgetPtr& w) {
              w->setMarginRight(1);
              w->addAnchor(Fw::AnchorRight, "parent", Fw::AnchorRight);
              w->addAnchor(Fw::AnchorBottom, "parent", Fw::AnchorVerticalCenter);
          },
          Rect(Point(96 - 1 - 10 - 2, 49 - 10 - 1), Point(96 - 1 - 2, 49 - 1)) },
        { "unknown sibling",
          [](const UIWidgetPtr& w) { w->addAnchor(Fw::AnchorLeft, "ghost", Fw::AnchorRight); },
          Rect(0, 0, 11, 11) },
        { "centred with an even size: half of 11 truncates to 5",
          [](const UIWidgetPtr& w) {
              w->resize(12, 12);
              w->centerIn("parent");
          },
          Rect(3 + 46 - 5 - 2, 3 + 46 - 5 - 1, 12, 12) },
        { "a sibling's edges are not shifted by the parent's virtual offset",
          [this](const UIWidgetPtr& w) {
              auto sibling = makeChild(parent, "sibling");
              sibling->setRect(Rect(20, 30, 5, 5));
              w->addAnchor(Fw::AnchorLeft, "sibling", Fw::AnchorRight);
              w->addAnchor(Fw::AnchorTop, "sibling", Fw::AnchorBottom);
          },
          Rect(24, 34, 11, 11) },
    };
    parent->setPadding(3);
    parent->setVirtualOffset(Point(2, 1));
    for (const auto& c : cases) {
        LogCapture log;
        auto widget = sized("w", 11, 11);
        c.anchor(widget);
        EXPECT_EQ(widget->getRect(), c.expected) << c.name;
        EXPECT_TRUE(log.lines(Fw::LogError).empty()) << c.name;
        widget->destroy();
    }

    // Without padding and offset: an 11 by 11 child centred in 100 by 100 starts at 44.
    parent->setPadding(0);
    parent->setVirtualOffset(Point());
    auto centred = sized("c", 11, 11);
    centred->centerIn("parent");
    EXPECT_EQ(centred->getX(), 44);
}

TEST_F(AnchorLayoutTest, HookedSiblingsAreResolvedFirst)
{
    // Created in reverse so that map order cannot place the chain by luck.
    UIWidgetPtr rows[5];
    for (int i = 4; i >= 0; --i)
        rows[i] = std::make_shared<UIWidget>();
    for (int i = 0; i < 5; ++i) {
        parent->addChild(rows[i]);
        rows[i]->resize(10, 10);
    }
    for (int i = 4; i >= 0; --i) {
        rows[i]->addAnchor(Fw::AnchorTop, i == 0 ? "parent" : "prev", i == 0 ? Fw::AnchorTop : Fw::AnchorBottom);
        rows[i]->addAnchor(Fw::AnchorLeft, "parent", Fw::AnchorLeft);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rows[i]->getY(), 9 * i) << i;
}

TEST_F(AnchorLayoutTest, AChainAsLongAsTheMostChildrenIsPlacedInOnePass)
{
    // Each row hooks its bottom to the top of the next one, so that every row waits for all after it.
    constexpr int kRows = 32767;
    UIWidgetList rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(makeChild(parent));
        rows.back()->resize(10, 2);
    }
    const UILayoutPtr layout = parent->getLayout();
    layout->disableUpdates();
    for (int i = 0; i < kRows; ++i)
        rows[i]->addAnchor(Fw::AnchorBottom, i + 1 < kRows ? "next" : "parent", i + 1 < kRows ? Fw::AnchorTop : Fw::AnchorBottom);
    layout->enableUpdates();
    runOnSmallStack([&] { layout->update(); });
    EXPECT_EQ(rows.back()->getRect(), Rect(0, 98, 10, 2));
    EXPECT_EQ(rows[kRows - 2]->getY(), 97);
    EXPECT_EQ(rows.front()->getY(), 98 - (kRows - 1));
}

TEST_F(AnchorLayoutTest, AnchoringCyclesEndWithTheRecursionMessage)
{
    LogCapture log;
    auto a = sized("a", 10, 10);
    auto b = sized("b", 10, 10);
    b->addAnchor(Fw::AnchorLeft, "a", Fw::AnchorRight);
    a->addAnchor(Fw::AnchorLeft, "b", Fw::AnchorRight);
    EXPECT_GE(log.count(Fw::LogError, "of parent widget 'parent' is recursively anchored to itself, please fix this"), 1u);
    // A widget anchored to its own edge, and the pair: the layout settles instead of moving them
    // on every deferred pass.
    auto self = sized("self", 10, 10);
    self->addAnchor(Fw::AnchorTop, "self", Fw::AnchorBottom);
    g_dispatcher.poll();
    const Rect pair[] = { a->getRect(), b->getRect(), self->getRect() };
    parent->getLayout()->update();
    g_dispatcher.poll();
    EXPECT_EQ(a->getRect(), pair[0]);
    EXPECT_EQ(b->getRect(), pair[1]);
    EXPECT_EQ(self->getRect(), pair[2]);

    // A cycle that does not pass through the widget where resolution starts: c -> d -> e -> d.
    auto layout = std::make_shared<ExposedAnchorLayout>(parent);
    parent->setLayout(layout);
    auto c = sized("c", 10, 10);
    auto d = sized("d", 10, 10);
    auto e = sized("e", 10, 10);
    e->addAnchor(Fw::AnchorTop, "d", Fw::AnchorBottom);
    d->addAnchor(Fw::AnchorTop, "e", Fw::AnchorBottom);
    c->addAnchor(Fw::AnchorTop, "d", Fw::AnchorBottom);
    for (const auto& widget : { c, d, e })
        layout->getAnchorsGroup(widget)->setUpdated(false);
    LogCapture cycle;
    layout->updateWidget(*c, *layout->getAnchorsGroup(c), nullptr);
    EXPECT_EQ(cycle.count(Fw::LogError, "Child 'd' of parent widget 'parent' is recursively anchored to itself, please fix this"), 1u);
    EXPECT_EQ(cycle.lines(Fw::LogError).size(), 1u);
    EXPECT_EQ(c->getY(), d->getY() + 9);
}

TEST_F(AnchorLayoutTest, ACycleIsFollowedWithTheRectTheWidgetHasUntilItSettles)
{
    // The widget where resolution stops reads the other with the rect it has before the pass; that
    // one is then placed against the new rect.
    struct Case
    {
        const char* name;
        std::function<void(const UIWidgetPtr& a, const UIWidgetPtr& b)> anchor;
        Rect a, b;             // after the first pass
        Rect settledA, settledB; // once the passes it queues have run
    };
    const Case cases[] = {
        { "b is read where a stands, then a follows b's top",
          [](const UIWidgetPtr& a, const UIWidgetPtr& b) {
              a->addAnchor(Fw::AnchorTop, "b", Fw::AnchorTop);
              b->addAnchor(Fw::AnchorLeft, "a", Fw::AnchorRight);
          },
          Rect(50, 0, 10, 10), Rect(59, 0, 10, 10), Rect(50, 0, 10, 10), Rect(59, 0, 10, 10) },
        { "b stretches to where a stood; the next pass corrects it",
          [](const UIWidgetPtr& a, const UIWidgetPtr& b) {
              a->addAnchor(Fw::AnchorLeft, "b", Fw::AnchorLeft);
              b->addAnchor(Fw::AnchorLeft, "parent", Fw::AnchorLeft);
              b->addAnchor(Fw::AnchorRight, "a", Fw::AnchorRight);
          },
          Rect(0, 50, 10, 10), Rect(0, 0, 60, 10), Rect(0, 50, 10, 10), Rect(0, 0, 10, 10) },
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto a = sized("a", 10, 10);
        auto b = sized("b", 10, 10);
        a->move(50, 50);
        poll();
        const UILayoutPtr layout = parent->getLayout();
        layout->disableUpdates();
        c.anchor(a, b);
        layout->enableUpdates();
        layout->update();
        EXPECT_EQ(a->getRect(), c.a) << c.name;
        EXPECT_EQ(b->getRect(), c.b) << c.name;
        EXPECT_EQ(log.count(Fw::LogError, "Child 'a' of parent widget 'parent' is recursively anchored to itself, please fix this"), 1u)
            << c.name;
        poll();
        layout->update();
        poll();
        EXPECT_EQ(a->getRect(), c.settledA) << c.name;
        EXPECT_EQ(b->getRect(), c.settledB) << c.name;
        a->destroy();
        b->destroy();
    }
}

TEST_F(AnchorLayoutTest, ScriptsDestroyingAnchoredSiblingsDuringAPass)
{
    // Every child of a chain, except the panel, drops its last reference into the tree; the
    // panel's own layout tells the script when the pass moves it, and the script then destroys
    // the other children, anchored or not yet placed in this pass.
    auto panel = sized("panel", 10, 10);
    makeChild(panel, "content");
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(fmt::format("w{}", i));
        sized(ids.back(), 10, 10)->addAnchor(Fw::AnchorTop, i == 0 ? "panel" : "prev", Fw::AnchorBottom);
    }
    panel->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    poll();
    g_lua.pushObject(panel);
    g_lua.setGlobal("panel");
    run("panel.onLayoutUpdate = function(self) "
        "  for _, child in ipairs(self:getParent():getChildren()) do "
        "    if child:getId() ~= 'panel' then child:destroy() end "
        "  end "
        "end");
    parent->setPaddingTop(5);
    poll();
    EXPECT_EQ(parent->getChildCount(), 1);
    EXPECT_EQ(panel->getY(), 5);
    run("panel.onLayoutUpdate = nil");
}

TEST_F(AnchorLayoutTest, RemovedAnchorsAndBrokenGroups)
{
    auto widget = sized("w", 10, 10);
    widget->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    // Anchoring an edge again the same way changes nothing and runs no pass.
    g_lua.pushObject(parent);
    g_lua.setGlobal("host");
    run("passes = 0 host.onLayoutUpdate = function() passes = passes + 1 end");
    widget->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    EXPECT_EQ(eval<int>("passes"), 0);
    widget->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorBottom);
    EXPECT_EQ(eval<int>("passes"), 1);
    run("host.onLayoutUpdate = nil");
    widget->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    widget->addAnchor(Fw::AnchorLeft, "parent", Fw::AnchorLeft);
    widget->removeAnchor(Fw::AnchorTop);
    // Removing an edge that has no anchor adds none.
    widget->removeAnchor(Fw::AnchorBottom);
    EXPECT_TRUE(widget->isAnchored());
    EXPECT_EQ(widget->getAnchors(), (std::vector<Fw::AnchorEdge>{ Fw::AnchorTop, Fw::AnchorLeft }));
    EXPECT_EQ(widget->getAnchorType(Fw::AnchorTop), Fw::AnchorNone);
    EXPECT_EQ(widget->getAnchorType(Fw::AnchorLeft), Fw::AnchorLeft);
    widget->resetAnchors();
    EXPECT_TRUE(widget->isAnchored());
    EXPECT_TRUE(widget->getAnchors().empty());
    widget->breakAnchors();
    EXPECT_FALSE(widget->isAnchored());

    // centerIn and fill add their anchors in a fixed order.
    widget->centerIn("parent");
    EXPECT_EQ(widget->getAnchors(), (std::vector<Fw::AnchorEdge>{ Fw::AnchorHorizontalCenter, Fw::AnchorVerticalCenter }));
    widget->breakAnchors();
    widget->fill("parent");
    EXPECT_EQ(widget->getAnchors(), (std::vector<Fw::AnchorEdge>{ Fw::AnchorLeft, Fw::AnchorRight, Fw::AnchorTop, Fw::AnchorBottom }));
    widget->breakAnchors();

    LogCapture log;
    auto boxed = makeChild(root());
    boxed->setLayout(std::make_shared<UIVerticalLayout>(boxed));
    auto child = makeChild(boxed, "inBox");
    child->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    child->fill("parent");
    EXPECT_EQ(log.count(Fw::LogError, "cannot add anchors to widget 'inBox': the parent doesn't use anchors layout"), 2u);
    EXPECT_FALSE(child->isAnchored());
}

TEST_F(AnchorLayoutTest, PlacingFromOneWidgetMovesWhatHooksToIt)
{
    auto a = sized("a", 10, 10);
    auto b = sized("b", 10, 10);
    auto c = sized("c", 10, 10);
    auto x = sized("x", 10, 10);
    auto y = sized("y", 10, 10);
    const auto layout = std::static_pointer_cast<UIAnchorLayout>(parent->getLayout());
    a->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    b->addAnchor(Fw::AnchorTop, "a", Fw::AnchorBottom);
    c->addAnchor(Fw::AnchorTop, "b", Fw::AnchorBottom);
    y->addAnchor(Fw::AnchorLeft, "x", Fw::AnchorRight);
    ASSERT_EQ(c->getY(), 18);
    ASSERT_EQ(y->getX(), 9);

    // A resize outside a pass and a new hook of the chain's head, placed by one partial pass.
    x->resize(20, 10);
    layout->disableUpdates();
    a->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorVerticalCenter);
    layout->enableUpdates();
    EXPECT_TRUE(layout->updateFrom(a));
    EXPECT_EQ(a->getY(), 49);
    EXPECT_EQ(b->getY(), 58);
    EXPECT_EQ(c->getY(), 67);
    EXPECT_EQ(y->getX(), 19);

    // After an id change the hooks cannot be traced: a complete pass runs instead.
    b->setId("b2");
    layout->disableUpdates();
    a->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    layout->enableUpdates();
    EXPECT_FALSE(layout->updateFrom(a));
    EXPECT_EQ(a->getY(), 0);
    EXPECT_EQ(b->getY(), 9);
    EXPECT_EQ(c->getY(), 67);
}

TEST_F(AnchorLayoutTest, APartialPassFollowsALongChainOfHooksById)
{
    // Each row hangs below the one before it by id; moving the head moves every row in one pass.
    constexpr int kRows = 40;
    UIWidgetList rows;
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(sized(fmt::format("r{}", i), 10, 10));
        rows.back()->addAnchor(Fw::AnchorTop, i == 0 ? "parent" : fmt::format("r{}", i - 1), i == 0 ? Fw::AnchorTop : Fw::AnchorBottom);
    }
    ASSERT_EQ(rows.back()->getY(), 9 * (kRows - 1));
    const auto layout = std::static_pointer_cast<UIAnchorLayout>(parent->getLayout());
    layout->disableUpdates();
    rows.front()->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorVerticalCenter);
    layout->enableUpdates();
    EXPECT_TRUE(layout->updateFrom(rows.front()));
    for (int i = 0; i < kRows; ++i)
        EXPECT_EQ(rows[i]->getY(), 49 + 9 * i) << i;
}

TEST_F(AnchorLayoutTest, AGroupOfAWidgetOutsideTheChildrenIsPlacedToo)
{
    // A script may anchor any widget through a layout; its group takes part in every pass.
    auto inside = sized("inside", 10, 10);
    auto outside = makeChild(root(), "outside");
    outside->resize(10, 10);
    parent->setPadding(4);
    const auto layout = std::static_pointer_cast<UIAnchorLayout>(parent->getLayout());
    inside->addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
    layout->fill(outside, "parent");
    EXPECT_EQ(outside->getRect(), Rect(4, 4, 92, 92));
    EXPECT_EQ(inside->getY(), 4);
}
