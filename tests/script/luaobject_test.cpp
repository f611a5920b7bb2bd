/*
 * Binds a few small C++ classes to Lua and checks both directions: scripts that create objects,
 * call methods and set fields, and C++ code that calls the handlers scripts stored in those
 * fields. An object's script fields sit in a Lua table that the object holds by a reference
 * number, while scripts hold the object through userdata that share its ownership. Much of the
 * testing is about when each side lets go of the other. TestWidget::alive counts living widgets,
 * buttons included, and TearDown expects it back at 0, so a reference leaked on either side fails
 * the test.
 */
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "luatestfixture.h"
#include "runtime/stdext.h"

class TestWidget : public LuaObject
{
public:
    // Raised by both constructors and lowered by the destructor, so it is the number of widgets
    // alive at any moment.
    static inline int alive = 0;

    explicit TestWidget(int id = 0)
        : m_id(id)
    {
        ++alive;
    }
    // Written out so that copies are counted too; a generated one would not raise alive, while the
    // destructor would still lower it.
    TestWidget(const TestWidget& other)
        : LuaObject(other)
        , m_id(other.m_id)
    {
        ++alive;
    }
    ~TestWidget() override { --alive; }

    int getId() const { return m_id; }
    void setId(int id) { m_id = id; }
    virtual std::string describe() { return "widget"; }
    const std::string& getText() const { return m_text; }
    void setText(const std::string& text) { m_text = text; }
    int sum(int a, int b) { return a + b; }
    std::shared_ptr<TestWidget> self() { return static_self_cast<TestWidget>(); }
    // Takes the interface itself and works like a Lua C function: it pushes its results and
    // returns how many there are.
    int pushPair(LuaInterface* lua)
    {
        // the object is not on the stack any more
        lua->pushInteger(lua->getTop());
        lua->pushInteger(m_id);
        return 2;
    }

private:
    int m_id;
    std::string m_text;
};

class TestButton : public TestWidget
{
public:
    using TestWidget::TestWidget;
    std::string describe() override { return "button"; }
};

// Registered but unrelated to TestWidget, so it can stand in wherever an object of the wrong class
// is needed.
class TestCreature : public LuaObject
{
};

// SetUp leaves this class unregistered, so pushing an instance finds no metatable.
class TestUnbound : public LuaObject
{
};

// Calls a Lua field from its constructor.
class TestEager : public LuaObject
{
public:
    // No shared_ptr owns an object until its constructor has ended, so there is nothing yet to
    // hand to a handler as self.
    TestEager() { result = luaCallLuaField("onCreate"); }
    int result;
};

// A plain class without LuaObject, bound as a singleton through a pointer to one instance.
class TestCounter
{
public:
    int next() { return ++m_value; }
    int add(int n) { return m_value += n; }

private:
    int m_value {0};
};

class LuaObjectTest : public LuaTest
{
protected:
    void SetUp() override
    {
        LuaTest::SetUp();
        g_lua.registerClass<TestWidget>();
        // Naming the base is what gives TestButton the methods and accessors bound to TestWidget.
        g_lua.registerClass<TestButton, TestWidget>();
        g_lua.registerClass<TestCreature>();
        g_lua.registerClass<TestEager>();
        g_lua.bindClassStaticFunction<TestWidget>("create", [](int id) { return std::make_shared<TestWidget>(id); });
        g_lua.bindClassStaticFunction<TestButton>("create", [](int id) { return std::make_shared<TestButton>(id); });
        g_lua.bindClassStaticFunction<TestCreature>("create", [] { return std::make_shared<TestCreature>(); });
        g_lua.bindClassMemberFunction<TestWidget>("getId", &TestWidget::getId);
        g_lua.bindClassMemberFunction<TestWidget>("setId", &TestWidget::setId);
        g_lua.bindClassMemberFunction<TestWidget>("describe", &TestWidget::describe);
        g_lua.bindClassMemberFunction<TestWidget>("sum", &TestWidget::sum);
        g_lua.bindClassMemberFunction<TestWidget>("self", &TestWidget::self);
        g_lua.registerClassMemberFunction<TestWidget>("pushPair", &TestWidget::pushPair);
        // A field with accessors: the getter finds the object at index 1 and returns the number of
        // values pushed, the setter finds the new value at index 2 and returns no results.
        g_lua.registerClassMemberField<TestWidget>(
            "text",
            [](LuaInterface* lua) -> int { return lua->polymorphicPush(lua->castValue<std::shared_ptr<TestWidget>>(1)->getText()); },
            [](LuaInterface* lua) -> int {
                lua->castValue<std::shared_ptr<TestWidget>>(1)->setText(lua->castValue<std::string>(2));
                return 0;
            });
        g_lua.registerSingletonClass("g_counter");
        // The bound functions point at the fixture's own counter, and a fixture is built anew for
        // each test, so counting starts from 0.
        g_lua.bindSingletonFunction("g_counter", "next", &TestCounter::next, &m_counter);
        g_lua.bindSingletonFunction("g_counter", "add", &TestCounter::add, &m_counter);
        g_lua.bindGlobalFunction("twice", [](int v) { return v * 2; });
    }

    void TearDown() override
    {
        // The base goes first so that objects still held by scripts are released before they are
        // counted.
        LuaTest::TearDown();
        EXPECT_EQ(TestWidget::alive, 0);
        // Keeps a leak in one test from failing the ones after it.
        TestWidget::alive = 0;
    }

    TestCounter m_counter;
};

TEST_F(LuaObjectTest, ClassesInheritMethodsAndDispatchVirtually)
{
    run("b = TestButton.create(3); w = TestWidget.create(1)");
    EXPECT_EQ(eval<int>("b:getId()"), 3);
    EXPECT_EQ(eval<std::string>("b:describe()"), "button");
    EXPECT_EQ(eval<std::string>("w:describe()"), "widget");
    EXPECT_EQ(eval<std::string>("b:getClassName()"), "TestButton");
    // The very same function value is found through the base; nothing is bound a second time for
    // the derived class.
    EXPECT_TRUE(eval<bool>("TestButton.getId == TestWidget.getId"));
    for (const char* table : {"TestButton", "TestButton_fieldmethods", "TestButton_mt"}) {
        EXPECT_EQ(eval<std::string>(std::string(table) + ".__name"), "TestButton") << table;
        EXPECT_EQ(eval<std::string>(std::string(table) + ".__baseName"), "TestWidget") << table;
    }
    // Lua evaluates from left to right, so next makes the counter 1 before add(10) makes it 11: 7
    // + 8 + 1 + 11 = 27.
    EXPECT_EQ(eval<int>("b:sum(2, 5) + twice(4) + g_counter.next() + g_counter.add(10)"), 7 + 8 + 1 + 11);
}

TEST_F(LuaObjectTest, ObjectFieldsHideMethodsForThatObjectOnly)
{
    const auto widget = std::make_shared<TestWidget>(1);
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    // Keys are turned into text: 5 is stored as "5", so it is found again under w['5'].
    run("other = TestWidget.create(2); w.foo = 1; w.getId = function() return 99 end; w[5] = 'five'; w[true] = 'empty'");

    EXPECT_EQ(eval<int>("w.foo"), 1);
    EXPECT_TRUE(widget->hasLuaField("foo"));
    EXPECT_FALSE(widget->hasLuaField("bar"));
    // An object's own field is looked up before the class methods, so the override affects w and
    // leaves the other widget alone.
    EXPECT_EQ(eval<int>("w:getId()"), 99);
    EXPECT_EQ(eval<int>("other:getId()"), 2);
    EXPECT_EQ(eval<std::string>("w['5']"), "five");
    EXPECT_EQ(eval<std::string>("w['']"), "empty") << "a key that is no string or number is the empty text";
    EXPECT_EQ(eval<int>("w:getFieldsTable().foo"), 1);
    // An object has no fields table until something is first stored in it.
    EXPECT_TRUE(eval<bool>("other:getFieldsTable() == nil"));

    // Fields set from C++ land in the same table scripts read, and clearing one makes it count as
    // absent again.
    widget->setLuaField("bar", std::string("x"));
    EXPECT_EQ(eval<std::string>("w.bar"), "x");
    widget->clearLuaField("bar");
    EXPECT_FALSE(widget->hasLuaField("bar"));
}

TEST_F(LuaObjectTest, AccessorsGoThroughGetterAndSetter)
{
    // The accessor is bound on TestWidget, so using a button shows that accessors are inherited as
    // well.
    const auto widget = std::make_shared<TestButton>(1);
    g_lua.pushObject(widget);
    g_lua.setGlobal("b");
    run("b.text = 'hello'");
    EXPECT_EQ(widget->getText(), "hello");
    EXPECT_EQ(eval<std::string>("b.text"), "hello");
    // The assignment went to setText; stored as a field of its own, the text would exist twice and
    // could drift apart.
    EXPECT_FALSE(widget->hasLuaField("text"));
}

TEST_F(LuaObjectTest, IdentityAndEquality)
{
    const auto a = std::make_shared<TestWidget>(1);
    const auto b = std::make_shared<TestWidget>(1);
    g_lua.polymorphicPush(a, a, b);
    // setGlobal takes the top of the stack, so the names are given in the reverse of the push
    // order: b, then a2, then a1.
    g_lua.setGlobal("b");
    g_lua.setGlobal("a2");
    g_lua.setGlobal("a1");
    EXPECT_TRUE(eval<bool>("a1 == a2"));
    // Each push makes a new userdata, so raw identity differs, while == compares the C++ objects
    // behind them. Widget b has the same id as a but is still another object.
    EXPECT_FALSE(eval<bool>("rawequal(a1, a2)"));
    EXPECT_FALSE(eval<bool>("a1 == b"));
    EXPECT_EQ(eval<std::shared_ptr<TestWidget>>("a1"), a);
    EXPECT_EQ(eval<std::shared_ptr<TestWidget>>("a1:self()"), a);
}

TEST_F(LuaObjectTest, LiveCountersReturnToStartAfterCollection)
{
    const int objRefs = g_lua.getTotalObjRefs();
    const int funcRefs = g_lua.getTotalFuncRefs();
    const auto kept = std::make_shared<TestWidget>(7);
    std::weak_ptr<TestWidget> dropped;
    {
        auto temp = std::make_shared<TestWidget>(8);
        // Observes the second widget without owning it. Once the block ends, Lua alone keeps that
        // widget alive.
        dropped = temp;
        g_lua.polymorphicPush(kept, temp);
        g_lua.setGlobal("t");
        g_lua.setGlobal("k");
    }
    run("list = {} for i = 1, 100 do list[i] = TestButton.create(i); list[i].onClick = function() end end "
        "t.cb = function() end; k.data = { 1, 2, 3 }");
    EXPECT_GT(g_lua.getTotalObjRefs(), objRefs + 100);
    // 100 buttons plus the two widgets made in C++.
    EXPECT_EQ(TestWidget::alive, 102);

    run("list = nil; t = nil; k = nil");
    g_lua.collectGarbage();
    EXPECT_EQ(g_lua.getTotalObjRefs(), objRefs);
    EXPECT_EQ(g_lua.getTotalFuncRefs(), funcRefs);
    EXPECT_TRUE(dropped.expired());
    EXPECT_EQ(TestWidget::alive, 1);
    // The last userdata is gone, leaving kept as the only owner.
    EXPECT_EQ(kept->getUseCount(), 1);
    // Fields belong to the object and not to its userdata, so they outlive every script reference
    // as long as C++ holds the object.
    EXPECT_TRUE(kept->hasLuaField("data"));
}

TEST_F(LuaObjectTest, CallbacksFollowTheCacheAndLateAssignments)
{
    const auto widget = std::make_shared<TestWidget>(4);
    // no handler yet: remembered as missing
    widget->callLuaField("onClick", 1);
    // -1 tells a missing handler apart from one that ran and returned nothing.
    EXPECT_EQ(widget->luaCallLuaField("onClick"), -1);

    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    // Any assigned name starting with "on" is heard again, "on" itself included.
    for (const char* name : {"on", "online"})
        widget->callLuaField(name);
    run("heard = ''; w.on = function() heard = heard .. 'a' end; w.online = function() heard = heard .. 'b' end");
    widget->callLuaField("on");
    widget->callLuaField("online");
    EXPECT_EQ(eval<std::string>("heard"), "ab");

    // The arguments show up in the numbers: id 4 times 10 plus 1 gives 41, and plus 2 gives 42.
    // The click made before the assignment left no trace.
    run("clicks = {}; w.onClick = function(self, x) table.insert(clicks, self:getId() * 10 + x); return true end");
    widget->callLuaField("onClick", 1);
    EXPECT_TRUE(widget->callLuaField<bool>("onClick", 2));
    // Asking for a bool from a missing handler gives false, the default value.
    EXPECT_FALSE(widget->callLuaField<bool>("onMissing"));
    EXPECT_EQ(eval<std::vector<int>>("clicks"), (std::vector<int> {41, 42}));

    // a handler table: every function until one answers true
    run("order = ''; w.onHover = { function() order = order .. 'a' end, function() order = order .. 'b' end }");
    widget->callLuaField("onHover");
    EXPECT_EQ(eval<std::string>("order"), "ab");
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaObjectTest, CallbackDuringConstructionWarns)
{
    LogCapture log;
    const auto eager = std::make_shared<TestEager>();
    // The call is turned away with the same -1 as a missing handler. The warning can name the
    // class because the object's dynamic type is already TestEager in its own constructor.
    EXPECT_EQ(eager->result, -1);
    EXPECT_EQ(log.count(Fw::LogWarning, "(TestEager):luaCallLuaField: Calling lua during object construction is not allowed."), 1u);
}

TEST_F(LuaObjectTest, ScriptErrorInsideCallbackDoesNotReachNativeCode)
{
    const auto widget = std::make_shared<TestWidget>(4);
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    run("w.onClick = function() error('handler failed') end");
    LogCapture log;
    // A failed handler gives the default, as a missing one does, and no exception reaches the
    // caller.
    EXPECT_FALSE(widget->callLuaField<bool>("onClick"));
    // Logged with its traceback, then as a failed call.
    const auto errors = log.lines(Fw::LogError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("Lua exception: ")) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("Protected lua call failed: ")) << errors[1];
    EXPECT_EQ(log.count(Fw::LogError, "handler failed"), 2u);
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaObjectTest, ArgumentCountsAreFitted)
{
    // Surplus arguments are dropped from the end, leaving 2 + 3 = 5. A missing one becomes nil and
    // converts to 0, so sum(2) gives 2.
    EXPECT_EQ(eval<int>("TestWidget.create(1):sum(2, 3, 4, 5)"), 5);
    EXPECT_EQ(eval<int>("TestWidget.create(1):sum(2)"), 2);
    EXPECT_EQ(eval<int>("TestWidget.create(1):getId('extra')"), 1);
    // a member without a result gives the script no value at all, not even nil
    EXPECT_EQ(eval<int>("select('#', TestWidget.create(1):setId(2, 3))"), 0);
    // A dropped argument must not stay on the stack and come back as a second result.
    EXPECT_EQ(eval<int>("select('#', TestWidget.create(1):sum(2, 3, 4))"), 1);
    // a singleton called with a colon gets its table as the first argument
    EXPECT_EQ(eval<int>("g_counter.add(5)"), 5);
    const auto error = eval<std::string>("select(2, pcall(function() return g_counter:add(5) end))");
    EXPECT_NE(error.find("attempt to cast a 'table' lua value to 'int'"), std::string::npos) << error;
}

TEST_F(LuaObjectTest, NilObjectWarnsAndAnswersTheDefault)
{
    LogCapture log;
    EXPECT_EQ(eval<int>("TestWidget.getId(nil)"), 0);
    // Called without any argument, the missing self counts as nil. Each default follows the result
    // type: 0, empty text or nil.
    EXPECT_EQ(eval<std::string>("TestWidget.describe()"), "");
    EXPECT_TRUE(eval<bool>("TestWidget.self(nil) == nil"));
    EXPECT_EQ(log.count(Fw::LogWarning, "Lua warning: member function call skipped because the passed object is nil"), 3u);
}

// An object of another class as self is taken for nil: the warning names both classes, the call
// answers the default. As an argument it arrives as an empty pointer, without a warning.
TEST_F(LuaObjectTest, ObjectOfAnotherClassIsTakenForNil)
{
    // Answers -1 for an empty pointer, which no skipped member call would give, as those answer 0.
    g_lua.bindGlobalFunction("idOf", [](const std::shared_ptr<TestWidget>& widget) { return widget ? widget->getId() : -1; });
    struct Case
    {
        const char* call;
        const char* result;
        int warnings;
    };
    const Case cases[] = {
        {"TestWidget.getId(TestCreature.create())", "0", 1},
        {"TestWidget.describe(TestCreature.create())", "", 1},
        {"select('#', TestWidget.setId(TestCreature.create(), 5))", "0", 1},
        {"select('#', TestWidget.pushPair(TestCreature.create()))", "0", 1},
        {"idOf(TestCreature.create())", "-1", 0},
        // a derived class is no other class
        {"TestWidget.getId(TestButton.create(4))", "4", 0},
        {"idOf(TestButton.create(4))", "4", 0},
    };
    for (const Case& c : cases) {
        LogCapture log;
        run(std::string("ok, result = pcall(function() return ") + c.call + " end)");
        EXPECT_TRUE(eval<bool>("ok")) << c.call << ": " << eval<std::string>("tostring(result)");
        // Read as text so that one field serves all cases; Lua turns the number 0 into "0".
        EXPECT_EQ(eval<std::string>("result"), c.result) << c.call;
        EXPECT_EQ(log.count(Fw::LogWarning, "Lua warning: member function call skipped because the passed object is nil "
                                            "(a 'TestCreature' where a 'TestWidget' is expected)"),
            static_cast<size_t>(c.warnings))
            << c.call;
        // Counts all warnings too, so an additional one with different wording would be noticed.
        EXPECT_EQ(log.lines(Fw::LogWarning).size(), static_cast<size_t>(c.warnings)) << c.call;
    }
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaObjectTest, BadArgumentsRaiseErrorsNamingTheTypes)
{
    struct Case
    {
        const char* call;
        const char* error;
    };
    const Case cases[] = {
        {"TestWidget.getId(io.stdout)", "attempt to cast a 'userdata' lua value to 'TestWidget'"},
        {"TestWidget.getId(newproxy(true))", "attempt to cast a 'userdata' lua value to 'TestWidget'"},
        {"TestWidget.getId({})", "attempt to cast a 'table' lua value to 'TestWidget'"},
        {"TestWidget.create(1):sum({}, 1)", "attempt to cast a 'table' lua value to 'int'"},
        {"TestWidget.create(1):sum(1, true)", "attempt to cast a 'boolean' lua value to 'int'"},
        // the arguments are converted from the last to the first: the last bad one is named
        {"TestWidget.create(1):sum({}, true)", "attempt to cast a 'boolean' lua value to 'int'"},
        {"TestWidget.create('abc')", "attempt to cast a 'string' lua value to 'int'"},
        {"TestWidget.create(1):sum(2^31, 1)", "failed to cast value 2147483648 to 'int'"},
        {"TestWidget.create(1):sum(1, -2^31 - 1)", "failed to cast value -2147483649 to 'int'"},
    };
    for (const Case& c : cases) {
        run(std::string("ok, err = pcall(function() return ") + c.call + " end)");
        EXPECT_FALSE(eval<bool>("ok")) << c.call;
        const auto error = eval<std::string>("err");
        EXPECT_TRUE(error.starts_with("C++ call failed: LUA ERROR: ")) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << ": " << error;
    }
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaObjectTest, MetamethodsUsedByHandStayConsistent)
{
    const int before = g_lua.getTotalObjRefs();
    LogCapture log;
    // A plain table under TestWidget's metatable reaches the handlers with no object behind it:
    // method lookup still works, an unknown field reads as nil, and calling a method on it fails.
    // Then __gc is called twice by hand, where the second call must find nothing left to release.
    run("local t = {} for i = 1, 16 do t[i] = i end; setmetatable(t, TestWidget_mt); "
        "forgedMethod = t.getId; forgedRead = t.anything; forgedCall = pcall(t.getId, t); t.x = 1; "
        "w = TestWidget.create(3); local gc = getmetatable(w).__gc; gc(w); gc(w); afterGc = w:getId(); w = nil");
    EXPECT_TRUE(eval<bool>("forgedMethod == TestWidget.getId and forgedRead == nil and not forgedCall"));
    // The userdata emptied by __gc counts as a nil object, so getId is skipped and answers 0.
    EXPECT_EQ(eval<int>("afterGc"), 0);
    g_lua.collectGarbage();
    // The collector finalizes the emptied userdata once more. A release counted twice would push
    // the total below where it began.
    EXPECT_EQ(g_lua.getTotalObjRefs(), before);
    EXPECT_EQ(TestWidget::alive, 0);
}

TEST_F(LuaObjectTest, EngineConventionMemberRunsWithoutTheObject)
{
    // The object is taken off before the member runs, leaving only 'x', so getTop gives 1; the
    // second result is the id, 6.
    run("a, b = TestWidget.create(6):pushPair('x')");
    EXPECT_EQ(eval<int>("a"), 1);
    EXPECT_EQ(eval<int>("b"), 6);
}

TEST_F(LuaObjectTest, CopiesOwnTheirFieldsTable)
{
    const auto original = std::make_shared<TestWidget>(1);
    original->setLuaField("shared", 5);
    auto copy = std::make_shared<TestWidget>(*original);
    EXPECT_NE(copy->getFieldsTableRef(), original->getFieldsTableRef());

    g_lua.pushObject(copy);
    g_lua.setGlobal("c");
    run("c.shared = 6");
    copy.reset();
    run("c = nil");
    // Frees the copy along with its fields table, which makes that table's reference number
    // available again.
    g_lua.collectGarbage();

    // a new table must not land on the original's reference
    const auto other = std::make_shared<TestWidget>(2);
    other->setLuaField("shared", 7);
    original->luaGetField("shared");
    // 6 would mean the copy had written into a shared table, 7 that the original's reference had
    // been freed and given to the new one.
    EXPECT_EQ(g_lua.popInteger(), 5);
}

TEST_F(LuaObjectTest, MovesHandTheFieldsTableOver)
{
    LuaObject source;
    source.setLuaField("k", 3);
    const int ref = source.getFieldsTableRef();
    LuaObject target(std::move(source));
    // -1 means no fields table. A source that kept the number would release it in its destructor
    // while the target still uses it.
    EXPECT_EQ(source.getFieldsTableRef(), -1);
    EXPECT_EQ(target.getFieldsTableRef(), ref);
    LuaObject assigned;
    // Move assignment has to hand the table over as move construction does; the value 3 has now
    // travelled through three objects.
    assigned = std::move(target);
    assigned.luaGetField("k");
    EXPECT_EQ(g_lua.popInteger(), 3);
}

TEST_F(LuaObjectTest, UnregisteredClassEndsTheProcess)
{
    // In this style the test program is started anew for the child process, which avoids forking
    // while other threads run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message is matched against the child's standard error, so the fatal handler is set to
    // write it there. The expected text is a regular expression, hence the escaped plus and
    // question marks.
    EXPECT_EXIT(
        {
            g_logger.setFatalErrorHandler([](std::string_view message) { std::cerr << message << std::endl; });
            g_lua.pushObject(std::make_shared<TestUnbound>());
        },
        ::testing::ExitedWithCode(255), "Metatable for class 'TestUnbound' not found, did you bind the C\\+\\+ class\\?");
}

TEST(LuaObjectLifeTest, ObjectsOutlivingTheStateReleaseNothing)
{
    g_lua.init();
    g_lua.registerClass<TestWidget>();
    auto widget = std::make_shared<TestWidget>(1);
    widget->setLuaField("x", 1);
    g_lua.pushObject(widget);
    // Popping leaves the userdata for the collector, so it still shares ownership of the widget
    // until the state is closed.
    g_lua.pop();
    g_lua.terminate();
    // Closing the state finalizes the userdata, which gives up its share.
    EXPECT_EQ(widget->getUseCount(), 1);
    // The widget dies holding a reference into a state that no longer exists, so its destructor
    // must leave Lua alone.
    widget.reset();
    EXPECT_EQ(TestWidget::alive, 0);
}

TEST_F(LuaObjectTest, CallbackSelfSurvivesAScriptEmptyingIt)
{
    const auto widget = std::make_shared<TestWidget>(4);
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    // The handler empties its own self through __gc. A self kept from one callback to the next
    // would then be empty, so later calls must notice and supply a working one. Clearing w leaves
    // the handler reachable through the widget's fields table alone.
    run("seen = {}; w.onClick = function(self) table.insert(seen, self:getId()); getmetatable(self).__gc(self) end; w = nil");
    widget->callLuaField("onClick");
    widget->callLuaField("onClick");
    g_lua.collectGarbage();
    widget->callLuaField("onClick");
    // One 4 for each call: the first, one after self was emptied, and one after a collection.
    EXPECT_EQ(eval<std::vector<int>>("seen"), (std::vector<int> {4, 4, 4}));

    // the userdata kept for callbacks does not keep the object alive
    std::weak_ptr<TestWidget> gone;
    {
        const auto other = std::make_shared<TestWidget>(5);
        gone = other;
        g_lua.pushObject(other);
        g_lua.setGlobal("o");
        run("o.onClick = function(self) table.insert(seen, self:getId()) end; o = nil");
        other->callLuaField("onClick");
    }
    // The C++ owner ended with the block, so what remains is garbage in Lua, and collecting it
    // must release the widget.
    g_lua.collectGarbage();
    EXPECT_TRUE(gone.expired());
}

TEST_F(LuaObjectTest, CallbackSelfIsTheObjectCalledWhenItsFieldsTableReferenceIsReused)
{
    const auto first = std::make_shared<TestWidget>(1);
    g_lua.pushObject(first);
    g_lua.setGlobal("a");
    // Storing self in a global keeps the first widget's callback userdata alive past the point
    // where its reference number is reused.
    run("seen = {}; a.onClick = function(self) kept = self; table.insert(seen, self:getId()) end; a = nil");
    first->callLuaField("onClick");
    const int ref = first->getFieldsTableRef();

    // the first object drops its fields table while Lua still holds its callback self
    static_cast<LuaObject&>(*first) = LuaObject();
    const auto second = std::make_shared<TestWidget>(2);
    g_lua.pushObject(second);
    g_lua.setGlobal("b");
    run("b.onClick = function(self) table.insert(seen, self:getId()) end; b = nil");
    // The case depends on the number being reused; with a different one the check below would
    // prove nothing.
    ASSERT_EQ(second->getFieldsTableRef(), ref);
    second->callLuaField("onClick");
    // A self remembered by the reference number alone would hand the first widget to the second
    // one's handler and record 1 twice.
    EXPECT_EQ(eval<std::vector<int>>("seen"), (std::vector<int> {1, 2}));
}

TEST_F(LuaObjectTest, CallbacksAreTimedUnderTheirNames)
{
    const auto widget = std::make_shared<TestWidget>(4);
    const auto button = std::make_shared<TestButton>(5);
    g_lua.pushObject(widget);
    g_lua.setGlobal("w");
    g_lua.pushObject(button);
    g_lua.setGlobal("b");
    // Each handler runs long enough to count: a report of totals that sum to 0 is empty.
    run("local function busy() local t = os.clock() while os.clock() - t < 0.00005 do end end "
        "w.onPress = busy; b.onPress = busy; g_events = { onTick = busy }");
    // Drops what was counted earlier, so the rows hold this loop's calls alone.
    g_stats.clear(LuaInterface::CALL_STAT_TYPE);
    stdext::millisleep(1);
    for (int i = 0; i < 3; ++i) {
        widget->callLuaField("onPress");
        button->callLuaField("onPress");
        button->luaCallLuaField("onPress");
        g_lua.callGlobalField("g_events", "onTick");
    }
    // The loop does not take luaCallLuaField's results off, so whatever they left is cleared here.
    g_lua.setTop(0);
    // one row per class of the object called
    const std::string table = g_stats.get(LuaInterface::CALL_STAT_TYPE, 100, false);
    // The leading newline ties the name to the start of a row. Three rounds give the widget 3
    // calls; the button is called in two ways each round, which gives 6 under one row.
    EXPECT_NE(table.find("\nTestWidget:onPress|3|"), std::string::npos) << table;
    EXPECT_NE(table.find("\nTestButton:onPress|6|"), std::string::npos) << table;
    EXPECT_NE(table.find("\ng_events:onTick|3|"), std::string::npos) << table;
}

// Random calls over more class and field pairs than the statistics keep at hand, with fields that
// are missing and pauses in between: every call made while not paused counts once under its
// object's class and field, as the row counts of the report show.
TEST_F(LuaObjectTest, CallCountsFollowClassAndFieldOverRandomCalls)
{
    struct Target
    {
        LuaObjectPtr object;
        std::string className;
    };
    // Four objects but three classes: both plain widgets must add up in the same rows.
    const std::vector<Target> targets {{std::make_shared<TestWidget>(1), "TestWidget"}, {std::make_shared<TestButton>(2), "TestButton"},
        {std::make_shared<TestCreature>(), "TestCreature"}, {std::make_shared<TestWidget>(3), "TestWidget"}};
    constexpr int NAMES = 90; // fields onF0 ... onF89 are set; onM0 ... are missing
    for (size_t i = 0; i < targets.size(); ++i) {
        g_lua.pushObject(targets[i].object);
        g_lua.setGlobal("t" + std::to_string(i));
        run("for n = 0, " + std::to_string(NAMES - 1) + " do t" + std::to_string(i) + "['onF' .. n] = function() end end");
    }
    // one handler that takes time, so that the report is not empty
    run("t0.onBusy = function() local t = os.clock() while os.clock() - t < 0.0002 do end end");
    g_stats.clear(LuaInterface::CALL_STAT_TYPE);

    std::map<std::string, uint64_t> expected;
    // A fixed seed, with plain remainders in place of a library distribution, repeats the same
    // sequence on every run.
    std::mt19937 random(20261217);
    bool paused = false;
    for (int i = 0; i < 6000; ++i) {
        // Switches between paused and running about once in 50 calls, so calls fall on both sides
        // of many switches.
        if (random() % 50 == 0) {
            paused = !paused;
            paused ? g_stats.pause() : g_stats.resume();
        }
        const Target& target = targets[random() % targets.size()];
        const bool missing = random() % 8 == 0;
        const std::string field = (missing ? "onM" : "onF") + std::to_string(random() % NAMES);
        // a missing field is called without the per-object cache, which would skip later calls
        if (missing || random() % 2)
            target.object->luaCallLuaField(field);
        else
            target.object->callLuaField(field);
        // Clears any results luaCallLuaField left, which would otherwise pile up over 6000 rounds.
        g_lua.setTop(0);
        // Missing fields are expected to count too: the call is what is counted, whether or not a
        // handler exists.
        if (!paused) ++expected[target.className + ":" + field];
    }
    // Must come before the busy call, which has to be counted for the report to have any rows.
    if (paused) g_stats.resume();
    targets[0].object->callLuaField("onBusy");
    ++expected["TestWidget:onBusy"];

    std::map<std::string, uint64_t> counted;
    // The limit lies far above the possible rows, 3 classes times 180 names plus onBusy, so none
    // is cut off.
    std::istringstream rows(g_stats.get(LuaInterface::CALL_STAT_TYPE, 100000, false));
    std::string row;
    std::getline(rows, row); // the heading
    while (std::getline(rows, row)) {
        // A row starts with the name and the call count, parted by bars. For "TestWidget:onF3|12|"
        // the bars are at 15 and 18, so the name is the first 15 characters and the count the 18 -
        // 15 - 1 = 2 characters from 16.
        const size_t name = row.find('|');
        const size_t calls = row.find('|', name + 1);
        ASSERT_NE(calls, std::string::npos) << row;
        counted[row.substr(0, name)] = std::stoull(row.substr(name + 1, calls - name - 1));
    }
    // Comparing whole maps also catches rows that should not exist, such as calls made while
    // paused.
    EXPECT_EQ(counted, expected);
}
