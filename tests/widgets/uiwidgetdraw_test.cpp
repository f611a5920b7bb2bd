/*
 * Records what a widget tree draws and checks the recorded objects by order, corners, colour,
 * opacity, clip rect and transform instead of by pixels. Each test builds widgets under root(),
 * lets record() draw a subtree into a list of objects and then finds a widget's object by its fill
 * colour, so a colour used as a label must belong to one widget of the recording. Work that
 * widgets put off, such as loading an icon, looking up a shader or running a suspended layout, is
 * done by poll(), which has to come before checks on it. Four numbers in a Rect are x, y, width
 * and height, while two points are both inside it: Rect(10, 10, 100, 60) ends at 109, 69.
 */
#include "widgets/widgetdrawfixture.h"

#include "widgets/uilayout.h"
#include "widgets/uiverticallayout.h"

namespace {

class UIWidgetDrawTest : public WidgetDrawTest
{
protected:
    // The fill colour doubles as the child's label in a recording. The widget is handed back so
    // that a caller can chain one more setter.
    static UIWidgetPtr filled(const UIWidgetPtr& parent, const Rect& rect, const Color& color)
    {
        auto widget = makeChild(parent);
        widget->setRect(rect);
        widget->setBackgroundColor(color);
        return widget;
    }

    // The recorded objects of one colour.
    static std::vector<DrawPool::DrawObject> ofColor(const std::vector<DrawPool::DrawObject>& objects, const Color& color)
    {
        // Copies the matches in recorded order. An empty result means nothing of that colour was
        // drawn, which is how the tests show that a widget was skipped.
        std::vector<DrawPool::DrawObject> result;
        for (const auto& object : objects) {
            if (object.state.color == color)
                result.push_back(object);
        }
        return result;
    }
};

TEST_F(UIWidgetDrawTest, ChildrenAreClippedDrawnWithTheLowerOpacityOrSkipped)
{
    const auto parent = filled(root(), Rect(10, 10, 100, 60), Color::red);
    parent->setPadding(5);
    parent->setClipping(true);
    parent->setOpacity(0.5f);
    // Reaches 149, 99 while the parent ends at 109, 69, so the clip has something to cut. Both
    // opacities are 0.5: a product would give 0.25, the lower of the two gives 0.5.
    filled(parent, Rect(50, 40, 100, 60), Color::green)->setOpacity(0.5f);
    filled(parent, Rect(60, 20, 10, 10), Color::orange);
    // This widget and the next four are left out for different reasons: hidden, opacity close to
    // zero, wholly outside the clipping parent, empty rect, no display. Blue and yellow lie inside
    // the parent, so the clip cannot be what drops them.
    filled(parent, Rect(20, 20, 10, 10), Color::blue)->setVisible(false);
    filled(parent, Rect(20, 20, 10, 10), Color::yellow)->setOpacity(0.003f);
    filled(parent, Rect(300, 300, 10, 10), Color::white);
    filled(parent, Rect(), Color::teal);
    filled(root(), Rect(400, 10, 10, 10), Color::gray)->setDisplay(DisplayType::None);
    // A clipping child of the clipping parent cuts its own children to what of it is visible.
    const auto inner = makeChild(parent);
    inner->setRect(Rect(90, 50, 40, 30));
    inner->setClipping(true);
    filled(inner, Rect(95, 55, 30, 20), Color::darkRed);
    // The sibling after the parent finds the pool's opacity and clip as they were.
    filled(root(), Rect(400, 30, 10, 10), Color::pink);
    // With overflow visible a child wholly outside its parent still draws.
    const auto open = makeChild(root());
    open->setRect(Rect(500, 10, 10, 10));
    open->setOverflow("visible");
    filled(open, Rect(600, 10, 5, 5), Color::lightGray);

    const auto objects = record(root());
    const auto red = ofColor(objects, Color::red);
    const auto green = ofColor(objects, Color::green);
    ASSERT_EQ(red.size(), 1u);
    ASSERT_EQ(green.size(), 1u);
    EXPECT_FLOAT_EQ(red[0].state.opacity, 0.5f);
    EXPECT_FLOAT_EQ(green[0].state.opacity, 0.5f) << "opacities are not multiplied";
    ASSERT_EQ(ofColor(objects, Color::orange).size(), 1u);
    EXPECT_FLOAT_EQ(ofColor(objects, Color::orange)[0].state.opacity, 0.5f) << "an opaque child keeps the lower opacity in force";
    EXPECT_EQ(red[0].state.clipRect, Rect(10, 10, 100, 60));
    // The parent covers 10 to 109 by 10 to 69, and a padding of 5 on each side leaves 15 to 104 by
    // 15 to 64.
    EXPECT_EQ(green[0].state.clipRect, Rect(Point(15, 15), Point(104, 64))) << "cut to the parent's padding rect";
    EXPECT_EQ(bounds(*green[0].coords), Rect(50, 40, 100, 60)) << "the child's own rect is drawn, the clip cuts it";
    ASSERT_EQ(ofColor(objects, Color::darkRed).size(), 1u);
    // Inner covers 90 to 129 by 50 to 79. It is cut to the parent's own rect, ending at 109, 69
    // and not at 104, 64, so the parent's padding does not narrow the clip that inner gives its
    // children.
    EXPECT_EQ(ofColor(objects, Color::darkRed)[0].state.clipRect, Rect(Point(90, 50), Point(109, 69)));
    EXPECT_EQ(ofColor(objects, Color::lightGray).size(), 1u);
    ASSERT_EQ(ofColor(objects, Color::pink).size(), 1u);
    EXPECT_FLOAT_EQ(ofColor(objects, Color::pink)[0].state.opacity, 1.f);
    // An empty clip rect stands for no clip at all.
    EXPECT_EQ(ofColor(objects, Color::pink)[0].state.clipRect, Rect());
    for (const Color& skipped : { Color::blue, Color::yellow, Color::white, Color::teal, Color::gray })
        EXPECT_TRUE(ofColor(objects, skipped).empty()) << skipped;

    // Without clipping the child draws over the parent's edge with the pool's clip in force.
    parent->setClipping(false);
    EXPECT_EQ(ofColor(record(root()), Color::green)[0].state.clipRect, Rect());

    // Only the foreground pool draws widgets.
    g_ui.render(DrawPoolType::MAP);
    EXPECT_FALSE(g_drawPool.get(DrawPoolType::MAP)->takeFrame());
}

TEST_F(UIWidgetDrawTest, RotationTurnsTheSubtreeAboutTheRectCentre)
{
    // Covers 10 to 29 by 10 to 19. Its centre of 19.5, 14.5 is cut to whole numbers, which gives
    // the 19, 14 used for the reference below.
    const auto turned = filled(root(), Rect(Point(10, 10), Point(29, 19)), Color::red);
    turned->setRotation(90);
    filled(turned, Rect(12, 12, 4, 4), Color::green);
    filled(root(), Rect(40, 10, 4, 4), Color::blue);

    // The map pool only computes the expected matrix here. It is reset first so that it holds this
    // one rotation, the same 90 degrees given in radians.
    DrawPool* reference = g_drawPool.get(DrawPoolType::MAP);
    reference->resetState();
    reference->rotate(19.f, 14.f, 1.5707964f);

    const auto objects = record(root());
    EXPECT_EQ(ofColor(objects, Color::red)[0].state.transformMatrix, reference->getTransformMatrix());
    // The child takes over its parent's matrix unchanged; it is not turned about its own centre.
    EXPECT_EQ(ofColor(objects, Color::green)[0].state.transformMatrix, reference->getTransformMatrix());
    EXPECT_EQ(ofColor(objects, Color::blue)[0].state.transformMatrix, DEFAULT_MATRIX3) << "the rotation ends with the widget";
}

// A widget that never set an image, an icon, a border colour or a stroke reads their defaults.
TEST_F(UIWidgetDrawTest, UnsetLooksReadTheirDefaults)
{
    const auto widget = makeChild(root());
    // These getters must answer without any such state on the widget: null textures, empty rects,
    // zero widths, white for image and icon, black for borders and stroke.
    EXPECT_EQ(widget->getImageSource(), "");
    EXPECT_EQ(widget->getImageTexture(), nullptr);
    EXPECT_EQ(widget->getImageColor(), Color::white);
    EXPECT_EQ(widget->getImageRect(), Rect());
    EXPECT_EQ(widget->getImageBorderTop(), 0);
    EXPECT_EQ(widget->getIcon(), nullptr);
    EXPECT_EQ(widget->getIconColor(), Color::white);
    EXPECT_EQ(widget->getIconAlign(), Fw::AlignNone);
    EXPECT_EQ(widget->getIconClip(), Rect());
    for (const Color& color : { widget->getBorderTopColor(), widget->getBorderRightColor(), widget->getBorderBottomColor(),
                                widget->getBorderLeftColor() })
        EXPECT_EQ(color, Color::black);
    EXPECT_EQ(widget->getStrokeWidth(), 0);
    EXPECT_EQ(widget->getStrokeColor(), Color::black);
}

TEST_F(UIWidgetDrawTest, IconPlacement)
{
    writePng("icon.png", 16, 16);
    struct Case
    {
        Fw::AlignmentFlag align;
        Rect iconRect;
        Point offset;
        Rect expected;
    };
    // The icon is 16 by 16 and the widget 100 by 50, so centring starts at (100 - 16) / 2 = 42 and
    // (50 - 16) / 2 = 17, and the far edges at 84 and 34. No alignment centres on both axes.
    // Bottom right with the offset 1, 2 starts at 85, 36 and so leaves the widget by a little. An
    // icon rect that has a size decides place and size itself.
    const Case cases[] = {
        { Fw::AlignNone, {}, {}, Rect(Point(42, 17), Point(57, 32)) },
        { Fw::AlignTopLeft, {}, {}, Rect(0, 0, 16, 16) },
        { Fw::AlignBottomRight, {}, { 1, 2 }, Rect(Point(85, 36), Point(100, 51)) },
        // A single axis is completed with centring on the other.
        { Fw::AlignLeft, {}, {}, Rect(Point(0, 17), Point(15, 32)) },
        { Fw::AlignBottom, {}, {}, Rect(Point(42, 34), Point(57, 49)) },
        { Fw::AlignCenter, Rect(5, 6, 10, 10), {}, Rect(5, 6, 10, 10) },
    };
    for (const auto& c : cases) {
        const auto widget = makeChild(root());
        widget->setRect(Rect(0, 0, 100, 50));
        widget->setIcon("/icon.png");
        widget->setIconAlign(c.align);
        widget->setIconRect(c.iconRect);
        widget->setIconOffset(c.offset);
        poll();
        ASSERT_TRUE(widget->getIcon());
        // With no clip set, the full size of the loaded icon becomes the clip.
        EXPECT_EQ(widget->getIconClip(), Rect(0, 0, 16, 16));
        const auto objects = record(widget);
        // The widget has no fill and no border, so the icon is its single object.
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(bounds(*objects[0].coords), c.expected) << int(c.align);
        widget->destroy();
    }

    // A clip set before the icon is loaded is kept; the icon's own order list puts it after a child.
    const auto clipped = makeChild(root());
    clipped->setRect(Rect(0, 0, 100, 50));
    clipped->setIconClip(Rect(0, 0, 8, 8));
    clipped->setIcon("/icon.png");
    clipped->setIconDrawOrder(4);
    filled(clipped, Rect(1, 1, 2, 2), Color::orange);
    poll();
    EXPECT_EQ(clipped->getIconClip(), Rect(0, 0, 8, 8));
    const auto layers = record(clipped);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].state.color, Color::orange);
    EXPECT_EQ(layers[1].state.texture, clipped->getIcon());
    // A new icon size keeps the icon rect's corner.
    clipped->setIconRect(Rect(5, 6, 10, 10));
    clipped->setIconSize(Size(4, 3));
    EXPECT_EQ(clipped->getIconRect(), Rect(5, 6, 4, 3));
    clipped->destroy();

    // The texture is loaded at the next poll, and never for a widget destroyed before it.
    const auto gone = makeChild(root());
    gone->setIcon("/icon.png");
    // The local pointer keeps the object in memory, so the load is skipped because of destroy()
    // and not because the widget is gone.
    gone->destroy();
    poll();
    EXPECT_FALSE(gone->getIcon());
}

TEST_F(UIWidgetDrawTest, LayersBorderStripsDrawOrdersAndDebugBoxes)
{
    // Only 2 high, so the top border of 3 is thicker than the widget. That strip keeps its full
    // thickness, while the left one takes the widget's height.
    const auto widget = filled(root(), Rect(0, 0, 20, 2), Color::red);
    widget->setBorderWidthTop(3);
    widget->setBorderColorTop(Color::green);
    widget->setBorderWidthLeft(1);
    widget->setBorderColorLeft(Color::blue);
    widget->setBackgroundDrawOrder(4);

    const auto objects = record(widget);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].state.color, Color::green);
    EXPECT_EQ(bounds(*objects[0].coords), Rect(0, 0, 20, 3)) << "three rows, one below the widget";
    EXPECT_EQ(objects[1].state.color, Color::blue);
    EXPECT_EQ(bounds(*objects[1].coords), Rect(0, 0, 1, 2));
    EXPECT_EQ(objects[2].state.color, Color::red) << "the background's order list comes last";

    // The right and bottom strips lie inside the rect; a border with its own order list comes after
    // the children's layers.
    widget->destroy();
    const auto framed = makeChild(root());
    framed->setRect(Rect(0, 0, 20, 10));
    framed->setBorderWidthRight(2);
    framed->setBorderColorRight(Color::blue);
    framed->setBorderWidthBottom(1);
    framed->setBorderColorBottom(Color::green);
    framed->setBorderDrawOrder(4);
    filled(framed, Rect(2, 2, 4, 4), Color::orange);
    const auto strips = record(framed);
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(strips[0].state.color, Color::orange);
    // In a rect of 20 by 10 the right strip takes columns 18 and 19 and the bottom strip row 9.
    // Both run the full length of their side, so they overlap in the corner.
    EXPECT_EQ(bounds(*strips[1].coords), Rect(Point(18, 0), Point(19, 9)));
    EXPECT_EQ(bounds(*strips[2].coords), Rect(Point(0, 9), Point(19, 9)));
    framed->destroy();

    // The background rect places and sizes the fill; drawSelf skips a background of alpha 0.003.
    const auto patch = filled(root(), Rect(10, 20, 30, 30), Color::red);
    // Counted from the widget's corner: 10 + 2 and 20 + 3 give 12, 23, and 5 by 6 replaces the
    // widget's 30 by 30.
    patch->setBackgroundRect(Rect(2, 3, 5, 6));
    const auto fill = record(patch);
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(bounds(*fill[0].coords), Rect(12, 23, 5, 6));
    patch->setBackgroundColor(Color(Color::red, 0.003f));
    EXPECT_TRUE(record(patch).empty());
    // Just above the limit the fill is drawn again, which pins the cut-off between 0.003 and
    // 0.004.
    patch->setBackgroundColor(Color(Color::red, 0.004f));
    EXPECT_EQ(record(patch).size(), 1u);
    patch->destroy();

    // Debug boxes outline every drawn child: yellow for the focused one.
    const auto first = filled(root(), Rect(30, 0, 10, 10), Color::alpha);
    const auto second = filled(root(), Rect(50, 0, 10, 10), Color::alpha);
    second->focus();
    g_ui.setDebugBoxesDrawing(true);
    const auto boxes = record(root());
    // Switched off right after the recording, because g_ui is shared and the boxes would add
    // objects to later recordings.
    g_ui.setDebugBoxesDrawing(false);
    std::vector<std::pair<Rect, Color>> outlines;
    for (const auto& object : boxes) {
        if (object.state.color == Color::yellow || object.state.color == Color::green)
            outlines.emplace_back(bounds(*object.coords), object.state.color);
    }
    // The whole list is compared, so a further box in either colour, such as one around the root,
    // would fail the test. The order is that of the children.
    EXPECT_EQ(outlines, (std::vector<std::pair<Rect, Color>>{ { Rect(30, 0, 10, 10), Color::green },
                                                              { Rect(50, 0, 10, 10), Color::yellow } }));
}

TEST_F(UIWidgetDrawTest, DeferredShaderColourAndLayoutSuspension)
{
    const auto widget = makeChild(root());
    widget->setShader("missing");
    poll();
    EXPECT_FALSE(widget->hasShader()) << "a name of no program leaves no shader";

    // The posted lookup does not keep a dropped widget alive.
    auto dropped = std::make_shared<UIWidget>();
    dropped->setShader("missing");
    const std::weak_ptr<UIWidget> weak = dropped;
    // Drops the last strong reference while the lookup is still queued, so the poll below runs it
    // with no widget left.
    dropped.reset();
    EXPECT_TRUE(weak.expired());
    poll();

    // An unchanged colour asks for no repaint.
    foreground()->resetState();
    widget->setColor(Color::white);
    EXPECT_FALSE(foreground()->isRepaintRequested());
    widget->setColor(Color::red);
    EXPECT_TRUE(foreground()->isRepaintRequested());

    // The layout waits for the end of the poll, then updates once.
    const auto box = makeChild(root());
    box->setRect(Rect(0, 100, 50, 50));
    box->setLayout(std::make_shared<UIVerticalLayout>(box));
    // One poll lifts both suspensions, so repeated calls need no matching number of releases.
    box->disableUpdateTemporarily();
    box->disableUpdateTemporarily();
    EXPECT_TRUE(box->getLayout()->isUpdateDisabled());
    const auto row = makeChild(box);
    row->setHeight("10");
    EXPECT_NE(row->getY(), 100) << "not placed while suspended";
    poll();
    EXPECT_FALSE(box->getLayout()->isUpdateDisabled());
    // The box starts at y 100 and its first row is placed at the top.
    EXPECT_EQ(row->getY(), 100);
}

} // namespace
