/*
 * Checks the conversions between C++ values and Lua values in both directions. The cast helper
 * evaluates a Lua expression and converts the result, with nullopt standing for a refusal, while
 * setGlobal pushes a C++ value and stores it as the global v for expressions to inspect. Using
 * setGlobal and then cast on v gives a round trip. Refusal and an empty result are kept apart
 * throughout: nil often converts to a default value, whereas a value of the wrong type is usually
 * refused.
 */
#include "luatestfixture.h"
#include "markup/vovanode.h"

using LuaValueCastsTest = LuaTest;

namespace {

// Converts the value of a Lua expression; nullopt when the conversion refuses it.
template<typename T> std::optional<T> cast(std::string_view expression)
{
    g_lua.evaluateExpression(expression, "=test");
    T value {};
    const bool ok = luavalue_cast(-1, value);
    // The pop comes before the check of ok, so a refused conversion leaves the stack as balanced
    // as a successful one.
    g_lua.pop();
    if (!ok) return std::nullopt;
    return value;
}

// Pushes the value and stores it as the global `v`.
template<typename T> void setGlobal(const T& value)
{
    // The return value is the number of stack slots pushed. It must be one, because setGlobal
    // takes a single value off the stack.
    EXPECT_EQ(push_luavalue(value), 1);
    g_lua.setGlobal("v");
}

} // namespace

TEST_F(LuaValueCastsTest, Scalars)
{
    struct Case
    {
        const char* expression;
        std::optional<int> integer;
        std::optional<double> number;
    };
    // An empty optional means the conversion refuses the value. Fractions are cut toward zero, so
    // -3.9 gives -3 and not -4. Strings count when Lua can read them as numbers, spaces and
    // hexadecimal included: '0x10' is 16. nil converts to 0, but true does not convert to 1.
    const Case cases[] = {
        {"3.9", 3, 3.9},
        {"-3.9", -3, -3.9},
        {"'12'", 12, 12},
        {"' 7 '", 7, 7},
        {"'abc'", {}, {}},
        {"nil", 0, 0},
        {"true", {}, {}},
        {"{}", {}, {}},
        {"'0'", 0, 0},
        {"0", 0, 0},
        {"'0x10'", 16, 16},
        {"print", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cast<int>(c.expression), c.integer) << c.expression;
        EXPECT_EQ(cast<double>(c.expression), c.number) << c.expression;
    }

    EXPECT_EQ(cast<bool>("nil"), false);
    EXPECT_EQ(cast<bool>("false"), false);
    // Lua's own truth rule applies: only nil and false are false, so the number 0 is true.
    EXPECT_EQ(cast<bool>("0"), true);
    EXPECT_EQ(cast<std::string>("12"), "12");
    EXPECT_EQ(cast<std::string>("1.5"), "1.5");
    // A table is not refused as a string; it converts to an empty one.
    EXPECT_EQ(cast<std::string>("{}"), "");
    // The length 3 is passed because a string built from the bare literal would end at the zero
    // byte.
    EXPECT_EQ(cast<std::string>("'a\\0b'"), std::string("a\0b", 3));
    EXPECT_EQ(cast<Fw::LogLevel>("3"), Fw::LogWarning);

    setGlobal(static_cast<const char*>(nullptr));
    EXPECT_TRUE(eval<bool>("v == nil"));
    setGlobal(std::string_view("a\0b", 3));
    EXPECT_EQ(eval<int>("#v"), 3);
    // This value is above the largest 32-bit signed integer, 2147483647, so a push through int
    // would change it. It is read back as a double for the same reason.
    setGlobal(uint32_t(4000000000u));
    EXPECT_EQ(eval<double>("v"), 4000000000.0);
    setGlobal(Fw::LogError);
    EXPECT_EQ(eval<int>("v"), 4);
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaValueCastsTest, IntegersFitTheirTypeAfterTruncation)
{
    // Each value at the edges of its type: in range it converts, one past it fails.
    EXPECT_EQ(cast<uint8_t>("255"), uint8_t(255));
    EXPECT_EQ(cast<uint8_t>("256"), std::nullopt);
    EXPECT_EQ(cast<uint8_t>("300"), std::nullopt);
    EXPECT_EQ(cast<uint8_t>("-1"), std::nullopt);
    // Truncation comes before the range check: -0.5 becomes 0 and 255.9 becomes 255, so both pass,
    // while -1 and 256 stay out of range.
    EXPECT_EQ(cast<uint8_t>("-0.5"), uint8_t(0));
    EXPECT_EQ(cast<uint8_t>("255.9"), uint8_t(255));
    EXPECT_EQ(cast<int8_t>("-128"), int8_t(-128));
    EXPECT_EQ(cast<int8_t>("128"), std::nullopt);
    EXPECT_EQ(cast<uint16_t>("65535"), uint16_t(65535));
    EXPECT_EQ(cast<uint16_t>("65536"), std::nullopt);
    EXPECT_EQ(cast<uint16_t>("'70000'"), std::nullopt);
    EXPECT_EQ(cast<int>("-2^31"), std::numeric_limits<int>::min());
    EXPECT_EQ(cast<int>("2^31 - 1"), std::numeric_limits<int>::max());
    EXPECT_EQ(cast<int>("2^31"), std::nullopt);
    EXPECT_EQ(cast<uint32_t>("2^32 - 1"), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(cast<uint32_t>("2^32"), std::nullopt);
    EXPECT_EQ(cast<uint32_t>("-1"), std::nullopt);
    EXPECT_EQ(cast<int64_t>("2^40"), int64_t(1) << 40);
    EXPECT_EQ(cast<int64_t>("-2^63"), std::numeric_limits<int64_t>::min());
    // The largest int64_t, 2^63 - 1, has no exact double and rounds up to 2^63. A plain comparison
    // against that rounded limit would let 2^63 through.
    EXPECT_EQ(cast<int64_t>("2^63"), std::nullopt);
    // Infinity and NaN have no integer value, and converting them in C++ is undefined, so they
    // must be refused before the conversion.
    EXPECT_EQ(cast<int64_t>("1/0"), std::nullopt);
    EXPECT_EQ(cast<int64_t>("0/0"), std::nullopt);
    EXPECT_EQ(cast<uint64_t>("2^63"), uint64_t(1) << 63);
    EXPECT_EQ(cast<uint64_t>("2^64"), std::nullopt);
    // An enumeration takes the range of its underlying type.
    EXPECT_EQ(cast<Fw::LogLevel>("256"), std::nullopt);
}

TEST_F(LuaValueCastsTest, Colors)
{
    // The channel 0.5 becomes 127 because 0.5 * 255 = 127.5 loses its fraction.
    setGlobal(Color(1.0f, 0.5f, 0.0f, 1.0f));
    EXPECT_TRUE(eval<bool>("v.r == 255 and v.g == 127 and v.b == 0 and v.a == 255"));

    struct Case
    {
        const char* expression;
        std::optional<Color> color;
    };
    // Fields left out of a table count as 0, alpha included, so { r = 255 } has alpha 0. Channels
    // in a table wrap to eight bits, 266 - 256 = 10, where a plain uint8_t cast would refuse 266.
    // In the hexadecimal form the last pair is alpha: 80 is 128.
    const Case cases[] = {
        {"{ r = 255 }", Color(uint8_t(255), uint8_t(0), uint8_t(0), uint8_t(0))},
        {"{ r = 256 + 10, g = 1, b = 2, a = 255 }", Color(uint8_t(10), uint8_t(1), uint8_t(2), uint8_t(255))},
        {"'#ff000080'", Color(uint8_t(255), uint8_t(0), uint8_t(0), uint8_t(128))},
        {"'red'", Color::red},
        {"'Teal'", Color(uint8_t(0), uint8_t(128), uint8_t(128), uint8_t(255))},
        {"nil", Color::white},
        {"'nocolor'", std::nullopt},
        {"true", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cast<Color>(c.expression), c.color) << c.expression;
}

TEST_F(LuaValueCastsTest, Geometry)
{
    const Rect rect(10, 20, 20, 20);
    // The right edge is inclusive, 10 + 20 - 1 = 29, so it must not be confused with x + width,
    // which is 30.
    ASSERT_EQ(rect.right(), 29);
    setGlobal(rect);
    EXPECT_TRUE(eval<bool>("v.x == 10 and v.y == 20 and v.width == 20 and v.height == 20"));
    EXPECT_EQ(cast<Rect>("v"), rect);
    EXPECT_EQ(cast<Rect>("'3 4 10 20'"), Rect(3, 4, 10, 20));
    EXPECT_EQ(cast<Rect>("nil"), Rect());
    // Text has to supply all four numbers, while a table may leave fields out and gets 0 for them.
    EXPECT_EQ(cast<Rect>("'3 4'"), std::nullopt);
    EXPECT_EQ(cast<Rect>("{ x = 1 }"), Rect(1, 0, 0, 0));

    setGlobal(Point(-1, 2));
    EXPECT_EQ(cast<Point>("v"), Point(-1, 2));
    EXPECT_EQ(cast<Point>("'5 6'"), Point(5, 6));
    EXPECT_EQ(cast<Point>("false"), std::nullopt);
    setGlobal(Size(3, 4));
    EXPECT_TRUE(eval<bool>("v.width == 3 and v.height == 4"));
    EXPECT_EQ(cast<Size>("nil"), Size(0, 0));
    EXPECT_EQ(cast<Size>("'5 6'"), Size(5, 6));

    setGlobal(Device {DeviceType::Mobile, OperatingSystem::Android});
    EXPECT_TRUE(eval<bool>("v.type == 2 and v.os == 4"));
    EXPECT_EQ(cast<Device>("{ os = 3 }"), (Device {DeviceType::None, OperatingSystem::MacOS}));
    EXPECT_EQ(cast<Device>("nil"), Device {});
    EXPECT_EQ(cast<Device>("1"), std::nullopt);
}

TEST_F(LuaValueCastsTest, MarkupNodeBecomesTableWithListFromIndexTwo)
{
    const auto root = VOVANode::create();
    root->addChild(VOVANode::create("size", "10"));
    root->addChild(VOVANode::create("visible", "true"));
    root->addChild(VOVANode::create("name", "abc"));
    root->addChild(VOVANode::create("ratio", "0.5"));
    root->writeIn(std::string("1"));
    root->writeIn(std::string("2"));
    root->writeIn(std::string()); // a nil item keeps its index
    root->writeIn(std::string("3"));
    const auto nested = VOVANode::create("nested", true);
    nested->addChild(VOVANode::create("empty", true));
    nested->addChild(VOVANode::create("deep", "x"));
    nested->writeIn(std::string("item"));
    nested->addChild(VOVANode::create("", "untagged")); // unique: under the empty key of a value table
    root->addChild(nested);
    const auto blank = VOVANode::create("blank", true);
    blank->addChild(VOVANode::create("nothing", true));
    root->addChild(blank);

    setGlobal(root);
    EXPECT_EQ(eval<int>("v.size"), 10);
    EXPECT_EQ(eval<std::string>("type(v.size)"), "number");
    EXPECT_TRUE(eval<bool>("v.visible == true"));
    EXPECT_EQ(eval<std::string>("v.name"), "abc");
    EXPECT_EQ(eval<double>("v.ratio"), 0.5);
    // List items start at index 2, so index 1 stays nil. The four writeIn calls fill 2 to 5, and
    // the empty third one leaves a nil at 4.
    EXPECT_TRUE(eval<bool>("v[1] == nil and v[4] == nil"));
    // The items "1", "2" and "3" sit at 2, 3 and 5: 1 * 100 + 2 * 10 + 3 = 123.
    EXPECT_EQ(eval<int>("v[2] * 100 + v[3] * 10 + v[5]"), 123);
    EXPECT_TRUE(eval<bool>("v.nested[1] == nil"));
    EXPECT_EQ(eval<std::string>("v.nested.deep .. v.nested[2] .. v.nested['']"), "xitemuntagged");
    // Empty nodes produce no key at all. blank goes as well, since its only child is empty.
    EXPECT_TRUE(eval<bool>("v.nested.empty == nil and v.blank == nil"));

    setGlobal(VOVANodePtr());
    EXPECT_TRUE(eval<bool>("v == nil"));
}

TEST_F(LuaValueCastsTest, TableBecomesMarkupNode)
{
    const auto list = cast<VOVANodePtr>("{ 10, 20 }");
    ASSERT_TRUE(list);
    const auto children = (*list)->children();
    ASSERT_EQ(children.size(), 2u);
    // Sequence positions become text tags, and the children are unique nodes rather than untagged
    // list entries.
    EXPECT_EQ(children[0]->tag(), "1");
    EXPECT_EQ(children[0]->rawValue(), "10");
    EXPECT_TRUE(children[0]->isUnique());
    EXPECT_EQ(children[1]->tag(), "2");

    const auto node = *cast<VOVANodePtr>("{ flag = true, name = 'n', sub = { a = 1 } }");
    EXPECT_TRUE(node->isUnique());
    EXPECT_EQ(node->valueAt<std::string>("flag"), "true");
    EXPECT_EQ(node->valueAt<std::string>("name"), "n");
    EXPECT_EQ(node->at("sub")->valueAt<int>("a"), 1);

    // A table under a key that is no string or number is an untagged list entry.
    const auto entry = *cast<VOVANodePtr>("{ [true] = { a = 1 } }");
    ASSERT_EQ(entry->children().size(), 1u);
    EXPECT_EQ(entry->children()[0]->tag(), "");
    EXPECT_FALSE(entry->children()[0]->isUnique());

    // round trip through Lua keeps the values
    setGlobal(node);
    // The node holds flag as the text "true", yet it comes back as a boolean, because the push
    // picks the Lua type from the text.
    EXPECT_TRUE(eval<bool>("v.flag == true and v.name == 'n' and v.sub.a == 1"));

    EXPECT_EQ(cast<VOVANodePtr>("5"), std::nullopt);
    // cyclic or absurdly deep tables are refused, not followed forever
    run("cyclic = {}; cyclic.self = cyclic");
    EXPECT_EQ(cast<VOVANodePtr>("cyclic"), std::nullopt);
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaValueCastsTest, DeepMarkupTreeIsRefused)
{
    auto root = VOVANode::create();
    auto node = root;
    for (int i = 0; i < 1000; ++i) {
        auto child = VOVANode::create("c", true);
        node->addChild(child);
        node = child;
    }
    // The innermost node needs a value, since empty nodes are left out of the pushed table, as the
    // test with blank shows.
    node->setRawValue("leaf");
    EXPECT_THROW(push_luavalue(root), stdext::exception);
}

TEST_F(LuaValueCastsTest, Containers)
{
    setGlobal(std::vector<int> {3, 1, 2});
    // Three elements, the first 3 and the last 2: 300 + 30 + 2 = 332.
    EXPECT_EQ(eval<int>("#v * 100 + v[1] * 10 + v[3]"), 332);
    EXPECT_EQ(cast<std::vector<int>>("v"), (std::vector<int> {3, 1, 2}));
    // One element that does not convert refuses the whole container; no shortened vector is
    // returned.
    EXPECT_EQ(cast<std::vector<int>>("{ 1, {} }"), std::nullopt);
    EXPECT_EQ(cast<std::vector<int>>("7"), std::nullopt);

    setGlobal(std::map<std::string, std::vector<std::string>> {{"a", {"x"}}, {"b", {}}});
    EXPECT_EQ(eval<std::string>("v.a[1]"), "x");
    const auto map = cast<std::map<std::string, std::vector<std::string>>>("v");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("a"), std::vector<std::string> {"x"});

    // Number keys turn into their text form, so 1 is found under "1" and 2.5 under "2.5".
    const auto keys = cast<std::unordered_map<std::string, int>>("{ [1] = 10, [2.5] = 20, k = 30 }");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->at("1"), 10);
    EXPECT_EQ(keys->at("2.5"), 20);
    EXPECT_EQ(keys->at("k"), 30);

    setGlobal(std::set<std::string> {"b", "a"});
    // A std::set is pushed in its own sorted order, so "a" comes first although "b" was given
    // first.
    EXPECT_EQ(eval<std::string>("v[1] .. v[2]"), "ab");
    setGlobal(std::make_tuple(1, std::string("two"), true));
    EXPECT_TRUE(eval<bool>("v[1] == 1 and v[2] == 'two' and v[3] == true"));
    EXPECT_EQ(cast<std::deque<double>>("{ 1.5 }"), std::deque<double> {1.5});
    EXPECT_EQ(g_lua.getTop(), 0);
}

TEST_F(LuaValueCastsTest, FunctionsHeldByNativeCode)
{
    std::function<void(int, std::string)> callback;
    EXPECT_EQ(cast<std::function<void(int, std::string)>>("5"), std::nullopt);
    // nil converts successfully to an empty function, unlike 5, which is refused. Calling an empty
    // std::function throws, so a holder has to test it first.
    callback = *cast<std::function<void(int, std::string)>>("nil");
    EXPECT_FALSE(callback);

    run("got = ''; fn = function(n, s) got = s .. n end");
    callback = *cast<std::function<void(int, std::string)>>("fn");
    callback(3, "x");
    EXPECT_EQ(eval<std::string>("got"), "x3");

    run("fn = function() error('inside callback') end");
    callback = *cast<std::function<void(int, std::string)>>("fn");
    LogCapture log;
    // The script error must not leave this call as an exception; it shows up only as the log lines
    // checked below.
    callback(1, "y");
    // The script's error with its traceback, then the callback's failure with the same message.
    const auto errors = log.lines(Fw::LogError);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("Lua exception: test:1: inside callback\nstack traceback:")) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("Lua function callback failed: LUA ERROR:\ntest:1: inside callback\nstack traceback:")) << errors[1];
    EXPECT_EQ(g_lua.getTop(), 0);
}
