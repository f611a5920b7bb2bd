#include "widgettestfixture.h"

#include "markup/vovanode.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"

class UIManagerTest : public WidgetTest
{
protected:
    // A style declaration node as a file would give it; "#" lines are comments in VOVA files.
    static VOVANodePtr declaration(const std::string& tag, const std::string& key, const std::string& value)
    {
        auto node = VOVANode::create(tag, true);
        node->writeAt(key, value);
        return node;
    }
};

TEST_F(UIManagerTest, LoadingFromStringCallsCreateSetupAndStyleInOrder)
{
    run(R"(
        calls = {}
        local function note(text) calls[#calls + 1] = text end
        Recorded = {}
        function Recorded.create()
          local widget = UIWidget.create()
          note('create')
          widget.onCreate = function(self) note('onCreate') end
          widget.onStyleApply = function(self, name) if name ~= '' then note('onStyleApply ' .. self:getId()) end end
          widget.onSetup = function(self) note('onSetup ' .. self:getId()) end
          return widget
        end
    )");
    const auto panel = g_ui.loadUIFromString("Item < UIWidget\n"
                                              "  __class: Recorded\n"
                                              "Item\n"
                                              "  id: parent\n"
                                              "  Item\n"
                                              "    id: first\n"
                                              "  Item\n"
                                              "    id: second\n",
                                              root());
    ASSERT_TRUE(panel);
    EXPECT_EQ(eval<std::string>("table.concat(calls, ', ')"),
              "create, onCreate, onStyleApply parent, create, onCreate, onStyleApply first, onSetup first, "
              "create, onCreate, onStyleApply second, onSetup second, onSetup parent");
    EXPECT_EQ(panel->getParent(), root());
    EXPECT_EQ(panel->getChildCount(), 2);
    EXPECT_EQ(panel->getStyleName(), "Item");
    // The child widget nodes leave the widget's style once created.
    EXPECT_FALSE(panel->getStyle()->get("Item"));

    // A line with a colon is a key, even when its tag names a style.
    const auto keyed = g_ui.loadUIFromString("Item\n  Item: 5\n", root());
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->getChildCount(), 0);
    EXPECT_EQ(keyed->getStyle()->valueAt<int>("Item"), 5);
}

TEST_F(UIManagerTest, ClassesCreatedByTheirCurrentLuaCreate)
{
    g_lua.pushObject(root());
    g_lua.setGlobal("rootWidget");
    // The widget names the script that loaded it, whichever way it was created.
    g_lua.runBuffer("function loadPanel(id)\n"
                    "  local panel = g_ui.loadUIFromString('UIWidget\\n  id: ' .. id .. '\\n', rootWidget)\n"
                    "  return panel\n"
                    "end\n",
                    "@panels.lua");
    const auto bound = eval<UIWidgetPtr>("loadPanel('bound')");
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->getSource(), "panels.lua:2");

    // A script's own create replaces the bound one, and giving the bound one back restores it.
    run("created = 0 boundCreate = UIWidget.create "
        "UIWidget.create = function() created = created + 1 local w = boundCreate() w.made = 'script' return w end");
    const auto scripted = eval<UIWidgetPtr>("loadPanel('scripted')");
    ASSERT_TRUE(scripted);
    EXPECT_EQ(eval<int>("created"), 1);
    EXPECT_EQ(eval<std::string>("rootWidget:getChildById('scripted').made"), "script");
    run("UIWidget.create = boundCreate");
    ASSERT_TRUE(eval<UIWidgetPtr>("loadPanel('again')"));
    EXPECT_EQ(eval<int>("created"), 1);
    EXPECT_EQ(root()->getChildById("again")->getSource(), "panels.lua:2");
}

TEST_F(UIManagerTest, CallbacksGainedByClassesLaterAreCalled)
{
    // Widgets of both classes find the callbacks missing first.
    const auto early = g_ui.loadUIFromString("UIWidget\n  id: early\n", root());
    ASSERT_TRUE(early);
    ASSERT_TRUE(g_ui.loadUIFromString("UITextEdit\n  id: earlyEdit\n", root()));
    g_ui.loadUIFromString("UIWidget\n  id: gone\n", root())->destroy();
    run("calls = {} "
        "function UIWidget:onSetup() table.insert(calls, 'setup ' .. self:getId()) end "
        "function UIWidget:onDestroy() table.insert(calls, 'destroy ' .. self:getId()) end");
    g_ui.loadUIFromString("UIWidget\n  id: late\n", root());
    // a subclass sees what its base class gained
    g_ui.loadUIFromString("UITextEdit\n  id: lateEdit\n", root());
    // a widget made earlier that has not asked for this callback yet
    early->destroy();
    EXPECT_EQ(eval<std::vector<std::string>>("calls"), (std::vector<std::string> {"setup late", "setup lateEdit", "destroy early"}));

    // A callback taken away is no longer called; calls finding none still count in the statistics.
    run("calls = {} UIWidget.onSetup = nil "
        "function UIWidget:onCreate() local t = os.clock() while os.clock() - t < 0.00005 do end end");
    g_stats.clear(LuaInterface::CALL_STAT_TYPE);
    g_ui.loadUIFromString("UIWidget\n  id: again\n", root());
    g_ui.loadUIFromString("UIWidget\n  id: andAgain\n", root());
    EXPECT_TRUE(eval<std::vector<std::string>>("calls").empty());
    const std::string table = g_stats.get(LuaInterface::CALL_STAT_TYPE, 100, false);
    EXPECT_NE(table.find("\nUIWidget:onSetup|2|"), std::string::npos) << table;
    EXPECT_NE(table.find("\nUIWidget:onCreate|2|"), std::string::npos) << table;
}

// A change that scripts make to the tables a widget's callback is found through, after widgets of
// the class found the callback missing, and whether a new widget then has the handler.
struct ClassTableChange
{
    const char* name;
    const char* widgetClass;
    const char* before;
    const char* change;
    bool handled;
};

void PrintTo(const ClassTableChange& change, std::ostream* out) { *out << change.name; }

class CallbackLookupTest : public WidgetTest, public ::testing::WithParamInterface<ClassTableChange>
{};

TEST_P(CallbackLookupTest, NewWidgetCallsWhatItsFieldReadsNow)
{
    const ClassTableChange& c = GetParam();
    run("called = false; function handler() called = true end");
    run(c.before);
    const std::string create = std::string(c.widgetClass) + ".create()";
    // Widgets of the class ask for the callback before the change.
    run("earlier = " + create + "; earlier:setText('a'); " + create + ":setText('a')");
    run("called = false");
    run(c.change);

    run("later = " + create);
    EXPECT_EQ(eval<bool>("later.onTextChange == handler"), c.handled) << "the case's change as Lua reads it";
    run("later:setText('b')");
    EXPECT_EQ(eval<bool>("called"), c.handled);
}

INSTANTIATE_TEST_SUITE_P(ClassTables, CallbackLookupTest,
    ::testing::Values(
        ClassTableChange{"RawsetOnTheClassTable", "UIWidget", "", "rawset(UIWidget, 'onTextChange', handler)", true},
        ClassTableChange{"RawsetOnABaseClass", "UITextEdit", "", "rawset(UIWidget, 'onTextChange', handler)", true},
        ClassTableChange{"IndexOfAClassMetatableChanged", "UITextEdit", "",
            "getmetatable(UITextEdit).__index = setmetatable({ onTextChange = handler }, { __index = UIWidget })", true},
        ClassTableChange{"ClassTableGivenANewMetatable", "UIWidget", "",
            "setmetatable(UIWidget, { __index = setmetatable({ onTextChange = handler }, { __index = LuaObject }) })", true},
        ClassTableChange{"KeyAddedToAMixinOfTheChain", "UITextEdit",
            "Mixin = setmetatable({}, { __index = UIWidget }); getmetatable(UITextEdit).__index = Mixin", "Mixin.onTextChange = handler", true},
        ClassTableChange{"RootClassGivenItsOwnMetatable", "UIWidget", "",
            "setmetatable(LuaObject, { __index = { onTextChange = handler } })", true},
        ClassTableChange{"HandlerRawRemovedFromTheClass", "UIWidget", "UIWidget.onTextChange = handler",
            "rawset(UIWidget, 'onTextChange', nil)", false}),
    [](const ::testing::TestParamInfo<ClassTableChange>& info) { return std::string(info.param.name); });

TEST_F(UIManagerTest, LoadFailuresAreLoggedAndAnswerNull)
{
    LogCapture log;
    EXPECT_FALSE(g_ui.loadUIFromString("A < UIWidget\nA\n  id: one\nA\n  id: two\n", root()));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to load UI from string: cannot have multiple main widgets in qvui files"), 1u);
    // The first main widget stays attached.
    EXPECT_TRUE(root()->getChildById("one"));

    EXPECT_FALSE(g_ui.loadUIFromString("Missing\n", root()));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to load UI from string: 'Missing' is not a defined style"), 1u);
    EXPECT_FALSE(g_ui.loadUIFromString("B < Nowhere\n", root()));
    EXPECT_EQ(log.count(Fw::LogError, "base style 'Nowhere', is not defined"), 1u);
    EXPECT_FALSE(g_ui.getStyle("B"));
    // The failed name stays taken: even a "UI" name makes no class style.
    EXPECT_FALSE(g_ui.loadUIFromString("UIFailed < Nowhere\n", root()));
    EXPECT_FALSE(g_ui.getStyle("UIFailed"));
    EXPECT_FALSE(g_ui.loadUIFromString("C < < UIWidget\n", root()));
    EXPECT_EQ(log.count(Fw::LogError, "not a valid style declaration"), 1u);
    EXPECT_FALSE(g_ui.createWidget("NoClass", root()));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to create widget from style 'NoClass': 'NoClass' is not a defined style"), 1u);
    EXPECT_FALSE(g_ui.loadUIFromString("UIUnknown\n", root()));
    EXPECT_EQ(log.count(Fw::LogError, "unable to create widget of type 'UIUnknown'"), 1u);
    // A style holding a widget of its own style stops at a depth, not at the end of the stack.
    EXPECT_FALSE(g_ui.loadUIFromString("Nest < UIWidget\n  Nest\n    id: inner\nNest\n", root()));
    EXPECT_EQ(log.count(Fw::LogError, "'Nest' is nested more than 100 widgets deep"), 1u);
    // A class whose create answers something else than a widget says so.
    run("UIOdd = { create = function() return 5 end }");
    EXPECT_FALSE(g_ui.createWidget("UIOdd", root()));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to create widget from style 'UIOdd': LUA ERROR: attempt to cast a 'number' lua value to"), 1u);
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(UIManagerTest, RegistryKeysUniqueStylesAndClassStyles)
{
    g_ui.importStyleFromVOVA(declaration("#BarStyle < UIWidget", "height", "10"));
    g_ui.importStyleFromVOVA(declaration("BarStyle < UIWidget", "height", "20"));
    EXPECT_EQ(g_ui.getStyle("BarStyle")->valueAt<int>("height"), 10);
    g_ui.importStyleFromVOVA(declaration("#BarStyle < UIWidget", "height", "30"));
    const auto lowered = g_ui.getStyle("barstyle");
    ASSERT_TRUE(lowered) << "a style is also found under its lower-case name";
    EXPECT_EQ(lowered->valueAt<int>("height"), 30);
    EXPECT_FALSE(g_ui.getStyle("BARSTYLE"));

    // Bases are copied when declared: redeclaring one later leaves derived styles as they were.
    g_ui.importStyleFromVOVA(declaration("Base < UIWidget", "width", "5"));
    g_ui.importStyleFromVOVA(declaration("Derived<Base", "height", "6"));
    g_ui.importStyleFromVOVA(declaration("Base < UIWidget", "width", "7"));
    EXPECT_EQ(g_ui.getStyle("Derived")->valueAt<int>("width"), 5);
    EXPECT_EQ(g_ui.getStyleClass("Derived"), "UIWidget");

    g_ui.clearStyles();
    EXPECT_EQ(g_ui.getStyleName("UIWidget"), "UIWidget");
    const auto classStyle = g_ui.getStyle("uiwidget");
    ASSERT_TRUE(classStyle);
    EXPECT_EQ(classStyle->valueAt<std::string>("__class"), "UIWidget");
    EXPECT_EQ(g_ui.getStyleClass("UI"), "UI");
    EXPECT_FALSE(g_ui.getStyle("U"));

    // The manager's end leaves no style behind.
    g_ui.importStyleFromVOVA(declaration("Kept < UIWidget", "height", "1"));
    g_ui.terminate();
    g_ui.init();
    EXPECT_FALSE(g_ui.getStyle("Kept"));
}

TEST_F(UIManagerTest, VariantFilesByDeviceAndOperatingSystem)
{
    EXPECT_EQ(UIManager::getDeviceUIName("dir/window.qvui", "mobile"), "dir/window.mobile");
    EXPECT_EQ(UIManager::getDeviceUIName("dir/window", "mobile"), "dir/window.mobile");
    EXPECT_EQ(UIManager::getDeviceUIName("d.x/window", "mobile"), "d.x/window.mobile");
    EXPECT_EQ(UIManager::getDeviceStyleName("dir/window.qvui", "mobile"), "dir/mobile.window");
    EXPECT_EQ(UIManager::getDeviceStyleName("styles", "desktop"), "desktop.styles");

    TempDir dir;
    g_resources.init(selfExecutable().c_str());
    ASSERT_TRUE(g_resources.addSearchPath(dir.str()));
    dir.write("styles.qvui", "Shared < UIWidget\n  height: 1\n");
    dir.write("linux.styles.qvui", "Shared < UIWidget\n  height: 2\nLinuxOnly < UIWidget\n");
    dir.write("w.qvui", "Frame < UIWidget\n  width: 40\nFrame\n  id: plain\n");
    dir.write("w.linux.qvui", "Frame\n  id: fromLinux\n");

    LogCapture log;
    EXPECT_TRUE(g_ui.importStyle("/styles", true));
    EXPECT_EQ(g_ui.getStyle("Shared")->valueAt<int>("height"), 2);
    EXPECT_TRUE(g_ui.getStyle("LinuxOnly"));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to import UI styles from '/desktop.styles.qvui'"), 1u);
    EXPECT_FALSE(g_ui.importStyle("/absent", true));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to import UI styles from '/absent.qvui'"), 1u);

    // Both variants: the operating system's is read last and wins.
    dir.write("both.qvui", "Both < UIWidget\n  height: 1\n");
    dir.write("desktop.both.qvui", "Both < UIWidget\n  height: 2\n");
    dir.write("linux.both.qvui", "Both < UIWidget\n  height: 3\n");
    EXPECT_TRUE(g_ui.importStyle("/both", true));
    EXPECT_EQ(g_ui.getStyle("Both")->valueAt<int>("height"), 3);

    const auto window = g_ui.loadUI("/w", root());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->getId(), "fromLinux");
    EXPECT_EQ(window->getWidth(), 40);
    EXPECT_EQ(log.count(Fw::LogInfo, "Found os style 'linux' for '/w'"), 1u);

    // A variable definition is neither a style nor a main widget.
    dir.write("vars.qvui", "&size: 30\nFrame\n  id: withVars\n");
    const auto withVars = g_ui.loadUI("/vars", root());
    ASSERT_TRUE(withVars);
    EXPECT_EQ(withVars->getId(), "withVars");

    dir.write("two.qvui", "Frame\nFrame\n");
    EXPECT_FALSE(g_ui.loadUI("/two", root()));
    EXPECT_EQ(log.count(Fw::LogError, "Failed to load UI from '/two': cannot have multiple main widgets in qvui files"), 1u);
    g_resources.terminate();
}
