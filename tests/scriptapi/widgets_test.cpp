/*
 * Evaluates Lua expressions against the widget and layout classes and compares the answers as
 * text. The fixture supplies eval and run; both tests walk a table of expressions and expected
 * answers, wrapping each expression in tostring so that booleans, numbers and nil compare the same
 * way. The first test covers the framework's own classes, the second registers the game's classes
 * on top and checks that they reach the inherited functions. The checks go through the script
 * names, so a name bound to the wrong method shows as a wrong answer.
 */
#include "scriptapi/game.h"
#include "widgets/widgettestfixture.h"

// Adds nothing to WidgetTest; it gives these tests a suite name of their own.
class WidgetScriptApiTest : public WidgetTest
{
};

TEST_F(WidgetScriptApiTest, ManagerWidgetAndLayoutClassesAsScriptsSeeThem)
{
    struct Case
    {
        // Must be a single Lua expression, since it becomes the argument of tostring; rows that
        // need locals wrap them in a function called on the spot.
        const char* expression;
        // Joined values run together: 30 is a top margin of 3 followed by a bottom margin of 0,
        // and true21 is clipping on, a border of 2 and an opacity of 1.
        const char* expected;
    };
    // The counts 17 and 348 are exact, so adding or dropping a function on g_ui or UIWidget means
    // changing them. Opacity 3 reads back as 1, and display 4 becomes 0 while the condition is
    // false and 4 again once it is true. Lowering c among a, b, c gives c, a, b: c is at index 1,
    // a at 2, and the focus moves on from a to b. The padding rect 2,16 is 0 plus 2 and 20 less 2
    // on both sides, with the margin of 3 left out.
    const Case cases[] = {
        { "(function() local n = 0 for _ in pairs(g_ui) do n = n + 1 end return n end)()", "17" },
        { "g_ui.getRootWidget():getId()", "root" },
        { "UIWidget.create(1, 2):getParent() == nil", "true" },
        { "(function() local w = UIWidget.create() w:setWidgetId('a') local id = w:getId() w:setId('b') return id .. w:getId() end)()",
          "ab" },
        { "UIWidget.setResultConditionIf == nil and UIWidget.setConditionIf ~= nil", "true" },
        { "UITextEdit.create(1):getClassName() .. ' ' .. UIWidget.create():getClassName() .. ' ' .. type(UITextEdit.create().setConditionIf)",
          "UITextEdit UIWidget function" },
        { "UIVerticalLayout.create(nil):getParentWidget() == nil", "true" },
        { "(function() local w = UIWidget.create() return UIGridLayout.create(w):getParentWidget() == w and "
          "UIVerticalLayout.create(w):getParentWidget() == w and UIHorizontalLayout.create(w):getParentWidget() == w and "
          "UIAnchorLayout.create(w):getParentWidget() == w end)()",
          "true" },
        { "UIVerticalLayout.create(nil).setSpacing ~= nil and UIVerticalLayout.create(nil).update ~= nil", "true" },
        { "UIHorizontalLayout.create(nil):isUIBoxLayout() and UIVerticalLayout.create(nil):isUIBoxLayout()", "true" },
        { "UIGridLayout.create(nil):isUIVerticalLayout()", "false" },
        { "UIAnchorLayout.create(nil):isUIAnchorLayout()", "true" },
        { "g_ui.getStyle('UIWidget').__class", "UIWidget" },
        { "g_ui.isMouseGrabbed()", "false" },
        { "(function() local w = UIWidget.create() w:setColoredText('a{b, #ff0000}') return w:getText() .. w:getTextByPos({x = 0, y = 0}) end)()",
          "ab" },
        { "(function() local w = UIWidget.create() w:setEventListener(2) return tostring(w:hasEventListener(2)) .. tostring(w:hasEventListener(1)) end)()",
          "truefalse" },
        { "(function() local w = UIWidget.create() w:setDisplay(4) w:setConditionIf(false) local hidden = w:getDisplay() w:setConditionIf(true) "
          "return hidden .. ' ' .. w:getDisplay() .. ' ' .. tostring(w:isExplicitlyVisible()) end)()",
          "0 4 true" },
        { "(function() local w = UIWidget.create() w:setOverflow('clip') w:setBorderWidth(2) w:setOpacity(3) w:setIconDrawOrder(9) "
          "return tostring(w:isClipping()) .. w:getBorderLeftWidth() .. w:getOpacity() end)()",
          "true21" },
        { "(function() local n = 0 for name, f in pairs(UIWidget) do if type(f) == 'function' then n = n + 1 end end return n end)()", "348" },
        // Each name calls the method of that name: moves among siblings, focus order, lookups,
        // one side of the margin, the padding rect, sibling and on states.
        { "(function() local p = UIWidget.create() local a, b, c = UIWidget.create(), UIWidget.create(), UIWidget.create() "
          "a:setId('a') b:setId('b') c:setId('c') p:addChild(a) p:addChild(b) p:addChild(c) "
          "p:lowerChild(c) local lowered = p:getChildIndex(c) p:focusChild(a, 0) p:focusNextChild(0, true) "
          "return lowered .. ' ' .. p:getChildIndex(a) .. ' ' .. p:getFocusedChild():getId() end)()",
          "1 2 b" },
        { "(function() local p = UIWidget.create() local a = UIWidget.create() local g = UIWidget.create() g:setId('g') p:addChild(a) a:addChild(g) "
          "return tostring(p:getChildById('g')) .. ' ' .. p:recursiveGetChildById('g'):getId() end)()",
          "nil g" },
        { "(function() local w = UIWidget.create() w:setMarginTop(3) return w:getMarginTop() .. w:getMarginBottom() end)()", "30" },
        { "(function() local w = UIWidget.create() w:setRect({ x = 0, y = 0, width = 20, height = 20 }) w:setPadding(2) w:setMargin(3) "
          "local r = w:getPaddingRect() return r.x .. ',' .. r.width end)()",
          "2,16" },
        { "(function() local p = UIWidget.create() local a, b = UIWidget.create(), UIWidget.create() p:addChild(a) p:addChild(b) "
          "return tostring(a:isFirst()) .. ' ' .. tostring(b:isFirst()) end)()",
          "true false" },
        { "(function() local w = UIWidget.create() w:setOn(true) return tostring(w:isOn()) .. ' ' .. tostring(w:isChecked()) end)()", "true false" },
        // A child of a hidden parent is not visible, though it is explicitly.
        { "(function() local p = UIWidget.create() local c = UIWidget.create() p:addChild(c) p:hide() "
          "return tostring(c:isVisible()) .. ' ' .. tostring(c:isExplicitlyVisible()) end)()",
          "false true" },
    };
    // The expression is printed with a mismatch, as it is the only thing that tells the rows
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(eval<std::string>(std::string("tostring(") + c.expression + ")"), c.expected) << c.expression;

    // The doubled backslashes reach Lua as escapes, which its own string literal turns into the
    // line breaks of the markup. The variable panel is a global so that the next eval, a separate
    // chunk, can still see it.
    run("panel = g_ui.loadUIFromString('UIWidget\\n  id: panel\\n  layout: verticalBox\\n  UIWidget\\n    id: row\\n    height: 5\\n', "
        "g_ui.getRootWidget())");
    // A child with an id can be read as a field of its parent, here panel.row, and the layout
    // named verticalBox answers as a UIVerticalLayout.
    EXPECT_EQ(eval<std::string>("panel.row:getId() .. ' ' .. tostring(panel:getLayout():isUIVerticalLayout())"), "row true");
}

// With the game's classes registered over the framework's, the game widgets answer the widget
// functions through UIWidget and the minimap's anchor layout those of UIAnchorLayout.
TEST_F(WidgetScriptApiTest, GameWidgetClassesInheritTheFrameworkClasses)
{
    // Has to run before the expressions below, which create UIMap and UIMinimap objects.
    scriptapi::registerGame();
    // The count of 0 shows that UIMapAnchorLayout holds no functions of its own, so centerIn and
    // fill on the minimap's layout must be found through its base class.
    const std::pair<const char*, const char*> cases[] = {
        { "(function() local m = UIMap.create(1) m:setId('map') m:addChild(UIWidget.create()) "
          "return m:getClassName() .. ' ' .. m:getId() .. ' ' .. m:getChildCount() .. ' ' .. tostring(m:getParent()) end)()",
          "UIMap map 1 nil" },
        { "(function() local n = 0 for _, f in pairs(UIMapAnchorLayout) do if type(f) == 'function' then n = n + 1 end end return n end)()",
          "0" },
        { "(function() local m = UIMinimap.create() local w = UIWidget.create() m:addChild(w) "
          "m:centerInPosition(w, { x = 100, y = 100, z = 7 }) local l = m:getLayout() "
          "return l:getClassName() .. ' ' .. type(l.centerIn) .. ' ' .. type(l.fill) .. ' ' .. tostring(l:isUIAnchorLayout()) end)()",
          "UIMapAnchorLayout function function true" },
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(eval<std::string>(std::string("tostring(") + expression + ")"), expected) << expression;
}
