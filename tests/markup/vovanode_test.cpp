/*
 * Exercises VOVANode by building small trees in memory and comparing their one-line dumps, values
 * and exception texts with expected ones. The key rule is that addChild lets a unique tag take
 * over an earlier child of the same tag, and most trees here are built through it, so a change to
 * it shows up in many tests. One test replays random edits on both VOVANode and a plain Model that
 * spells the same rule out naively, comparing the two after each step. Later tests cover lookup,
 * cloning, merging, shared values, and the casts from raw text to typed values.
 */
#include <gtest/gtest.h>

#include <random>

#include "markup/vovaexception.h"
#include "markup/vovanode.h"
#include "markup/vovatestutil.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

namespace {

// Children go through addChild, so the unique rule already applies while the tree is built: two
// children with the same tag, one of them unique, would end up as one.
VOVANodePtr node(const std::string& tag, bool unique, std::initializer_list<VOVANodePtr> children = {})
{
    auto n = VOVANode::create(tag, unique);
    for (const auto& child : children)
        n->addChild(child);
    return n;
}

TEST(VOVANode, Create)
{
    const auto plain = VOVANode::create();
    EXPECT_TRUE(plain->tag().empty());
    EXPECT_FALSE(plain->isUnique());
    EXPECT_EQ(dumpNode(*VOVANode::create("k", true)), "k:");
    // A string literal converts to bool by a built-in conversion, which overload resolution
    // prefers over building a std::string. The dump would be "k:" if the literal ended up in the
    // unique flag, so literal and std::string are both tried.
    EXPECT_EQ(dumpNode(*VOVANode::create("k", "v")), "k:=v");
    EXPECT_EQ(dumpNode(*VOVANode::create("k", std::string("v"))), "k:=v");
    EXPECT_EQ(plain->asVOVANode(), plain);
}

TEST(VOVANode, AddChildUniqueRule)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, bool>> adds; // tag, unique; the value numbers them
        std::string tree;
    };
    const std::vector<Case> cases = {
        { "EmptyTagsAppend", { { "", true }, { "", true } }, "-:=0 -:=1" },
        { "NonUniqueKept", { { "a", false }, { "a", false } }, "a=0 a=1" },
        { "UniqueReplacesFirstInPlaceRemovesRest", { { "a", false }, { "b", true }, { "a", true }, { "a", true } }, "a:=3 b:=1" },
        { "NonUniqueReplacesUnique", { { "x", false }, { "a", true }, { "a", false } }, "x=0 a:=2" },
    };
    for (const auto& c : cases) {
        const auto parent = VOVANode::create();
        int number = 0;
        // The running number becomes the value, so the dump tells which add survived. For a, b, a,
        // a the third add takes slot 0 as a:=2, the fourth takes it again as a:=3, and b:=1 stays
        // second.
        for (const auto& [tag, unique] : c.adds)
            parent->addChild(valued(tag, std::to_string(number++), unique));
        EXPECT_EQ(dumpChildren(parent), c.tree) << c.name;
    }

    // A non-unique a followed by a unique a (marked so after it was added): a unique a
    // replaces the first and removes the second.
    const auto parent = VOVANode::create();
    parent->addChild(valued("a", "0", false));
    parent->addChild(valued("b", "1", false));
    parent->addChild(valued("a", "2", false));
    // The flag has to change after the add: adding a unique a here would at once replace the first
    // one, and the list would never hold two children for the next add to clean up.
    parent->getIndex(2)->setUnique(true);
    parent->addChild(valued("a", "3"));
    EXPECT_EQ(dumpChildren(parent), "a:=3 b=1");
}

TEST(VOVANode, AddChildCombinesChildren)
{
    const auto parent = VOVANode::create();
    // The two sides overlap only in y, which separates the outcomes: x comes from the older node,
    // y is replaced in its old slot, z is appended, and the untagged items of both are kept.
    auto older = node("s", true, { valued("x", "1"), valued("y", "1"), valued("", "i1", false) });
    older->setRawValue("old");
    parent->addChild(older);
    auto newer = node("s", true, { valued("y", "2"), valued("z", "2"), valued("", "i2", false) });
    newer->setRawValue("new");
    newer->setSource("n:2");
    parent->addChild(newer);

    ASSERT_EQ(parent->rawChildren().size(), 1u);
    // The pointer comparison matters: the combined content goes into the newer object, so a caller
    // still holding it keeps editing the node that is in the tree.
    EXPECT_EQ(parent->rawChildren().front(), newer);
    // When both sides have children the older value wins, hence "old", while the source stays that
    // of the newer node.
    EXPECT_EQ(dumpNode(*newer), "s:=old{x:=1 y:=2 -=i1 z:=2 -=i2}");
    EXPECT_EQ(newer->source(), "n:2");

    // Without children on both sides the newer node simply takes the place.
    parent->addChild(valued("s", "bare"));
    EXPECT_EQ(dumpChildren(parent), "s:=bare");
}

// A literal rendering of the unique rule, without any lookup acceleration.
struct Model
{
    std::string tag, value;
    bool unique = false, null = false;
    // Shared pointers let one node sit in a list twice, which happens when a non-unique or
    // untagged child is added again, and let removal go by identity.
    std::vector<std::shared_ptr<Model>> children;
};
using ModelPtr = std::shared_ptr<Model>;

void modelAdd(const ModelPtr& n, const ModelPtr& child);

// Deep copy that passes the children through modelAdd again instead of copying the list. Tags or
// flags changed after insertion therefore take effect here: two children named a, one since marked
// unique, come out as a single one.
ModelPtr modelClone(const ModelPtr& n)
{
    auto c = std::make_shared<Model>(Model{ n->tag, n->value, n->unique, n->null, {} });
    for (const auto& child : n->children)
        modelAdd(c, modelClone(child));
    return c;
}

bool modelHasChildren(const ModelPtr& n)
{
    // Null children do not count, so a node holding nothing but null children is replaced outright
    // and not combined.
    return std::any_of(n->children.begin(), n->children.end(), [](const auto& c) { return !c->null; });
}

// Adds child to n, or lets it take the slot of the first child with the same tag if either of the
// two is unique. If both have children, child is rewritten in place with the combined content, so
// the caller's object changes.
void modelAdd(const ModelPtr& n, const ModelPtr& child)
{
    auto& list = n->children;
    if (child->tag.empty()) {
        list.push_back(child);
        return;
    }
    // One unique side is enough for a match. Two non-unique nodes of the same tag do not match and
    // stay side by side.
    auto old = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->tag == child->tag && (c->unique || child->unique); });
    if (old == list.end()) {
        list.push_back(child);
        return;
    }
    // A non-unique newcomer that replaces a unique node becomes unique itself, which is why adding
    // x, unique a, plain a ends as "x=0 a:=2".
    child->unique = true;
    if (modelHasChildren(*old) && modelHasChildren(child)) {
        // The merge works on a clone of the older node, so that node and its subtree stay as they
        // are for others that hold them.
        auto combined = modelClone(*old);
        const auto others = child->children;
        for (const auto& c : others)
            modelAdd(combined, modelClone(c));
        combined->tag = child->tag;
        child->tag = combined->tag;
        child->value = combined->value;
        // This can undo the flag set above: if the older node was non-unique and both have
        // children, the result is non-unique again.
        child->unique = combined->unique;
        child->null = combined->null;
        // Clearing has to wait until the combined tree is complete, since child may be the very
        // node found in the list when it is added again.
        child->children.clear();
        for (const auto& c : combined->children)
            modelAdd(child, modelClone(c));
    }
    *old = child;
    // A separate copy of the pointer is needed because the erase moves elements, and both old and
    // child may refer into this list.
    const auto kept = *old;
    // Non-unique children of the same tag go as well. The comparison is by identity, so a node
    // listed twice keeps both entries.
    std::erase_if(list, [&](const auto& c) { return c != kept && c->tag == kept->tag; });
}

// Has to print the same notation as dumpNode, or the random test would report false differences.
// Line breaks need no escaping here because the model's values are just numbers from 0 to 99.
std::string dumpModel(const Model& n)
{
    std::string out = n.tag.empty() ? "-" : n.tag;
    if (n.unique)
        out += ':';
    if (n.null)
        out += '~';
    if (!n.value.empty())
        out += '=' + n.value;
    if (!n.children.empty()) {
        out += '{';
        for (size_t i = 0; i < n.children.size(); ++i) {
            if (i > 0)
                out += ' ';
            out += dumpModel(*n.children[i]);
        }
        out += '}';
    }
    return out;
}

TEST(VOVANode, AddChildMatchesLiteralRuleUnderRandomEdits)
{
    // Ten tags, one of them empty, are few enough that random adds often hit a tag already
    // present.
    const std::vector<std::string> tags = { "", "a", "b", "c", "d", "e", "f", "g", "h", "i" };
    size_t largest = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // Fixed seeds make a failure repeatable from the seed and step in its message. Adding or
        // reordering draws changes the sequence of edits for that seed.
        std::mt19937 random(seed);
        const auto real = VOVANode::create();
        const auto model = std::make_shared<Model>();
        // Small random subtrees, built the same way on both sides.
        std::function<std::pair<VOVANodePtr, ModelPtr>(int)> makePair = [&](int depth) {
            const std::string tag = tags[random() % tags.size()];
            const bool unique = random() % 2;
            const bool null = random() % 8 == 0;
            const std::string value = std::to_string(random() % 100);
            auto r = VOVANode::create(tag, unique);
            r->setRawValue(value);
            r->setNull(null);
            auto m = std::make_shared<Model>(Model{ tag, value, unique, null, {} });
            // Nodes at depth 0 and 1 get up to two children and those at depth 2 none, so a
            // subtree has at most 1 + 2 + 4 = 7 nodes.
            const int count = depth < 2 ? static_cast<int>(random() % 3) : 0;
            for (int i = 0; i < count; ++i) {
                auto [rc, mc] = makePair(depth + 1);
                r->addChild(rc);
                modelAdd(m, mc);
            }
            return std::make_pair(r, m);
        };

        for (int step = 0; step < 400; ++step) {
            const size_t size = model->children.size();
            largest = std::max(largest, size);
            // Eight of twelve outcomes add a subtree, so the list tends to grow. An empty list is
            // forced into an add too, as the other operations take a random index modulo the size.
            const unsigned op = random() % 12;
            if (op < 8 || size == 0) {
                auto [r, m] = makePair(0);
                real->addChild(r);
                modelAdd(model, m);
            } else if (op == 8) {
                // Change the key of a child that already sits in the list.
                const size_t i = random() % size;
                // Starting at index 1 skips the empty tag, so a renamed child always gets a real
                // key.
                const std::string tag = tags[1 + random() % (tags.size() - 1)];
                real->getIndex(static_cast<int>(i))->setTag(tag);
                model->children[i]->tag = tag;
            } else if (op == 9) {
                const size_t i = random() % size;
                // Flipping the flag on a child already in place creates mixes that adding alone
                // would not leave, such as a unique a next to a plain a.
                const bool unique = !model->children[i]->unique;
                real->getIndex(static_cast<int>(i))->setUnique(unique);
                model->children[i]->unique = unique;
            } else if (op == 10) {
                const size_t i = random() % size;
                // Both remove the first occurrence of that node.
                real->removeChild(real->getIndex(static_cast<int>(i)));
                // The node at i may also occur earlier, so the model searches by pointer and
                // erases the first hit, which need not be position i.
                const auto target = model->children[i];
                model->children.erase(std::find(model->children.begin(), model->children.end(), target));
            } else {
                // The same node added again.
                const size_t i = random() % size;
                real->addChild(real->getIndex(static_cast<int>(i)));
                modelAdd(model, model->children[i]);
            }
            // Compared after each step and with ASSERT, because once the two lists differ the
            // later steps would only repeat the same difference.
            ASSERT_EQ(dumpChildren(real), [&] {
                std::string out;
                for (const auto& c : model->children) {
                    if (!out.empty())
                        out += ' ';
                    out += dumpModel(*c);
                }
                return out;
            }()) << "seed " << seed << " step " << step << " op " << op;
        }
    }
    // Large enough for the children's tag index to be used, not only the plain scan.
    EXPECT_GT(largest, 32u);
}

TEST(VOVANode, KeyChangesOfSharedChildrenReachEveryParent)
{
    const auto first = VOVANode::create();
    const auto second = VOVANode::create();
    // Forty children per parent exceed the 32 that the random test takes as large enough for the
    // tag index.
    for (int i = 0; i < 40; ++i) {
        first->addChild(valued(fmt::format("t{}", i), "1"));
        second->addChild(valued(fmt::format("u{}", i), "1"));
    }
    const auto shared = valued("s", "shared", false);
    first->addChild(shared);
    second->addChild(shared);
    EXPECT_EQ(first->get("s"), shared);

    // From here first holds two children named t3, the original at position 3 and the shared one
    // at the end. The lookup by tag must return the earlier one, whose value is "1".
    shared->setTag("t3");
    shared->setUnique(true);
    EXPECT_EQ(first->get("s"), nullptr);
    EXPECT_EQ(first->get("t3")->rawValue(), "1");

    // In first the new node takes position 3 and the shared one is removed, so 41 children become
    // 40. In second the shared node is the only t3, so it is replaced at the end and the count
    // stays 41.
    first->addChild(valued("t3", "new"));
    second->addChild(valued("t3", "other"));
    EXPECT_EQ(first->rawChildren().size(), 40u);
    EXPECT_EQ(first->get("t3")->rawValue(), "new");
    EXPECT_EQ(second->rawChildren().size(), 41u);
    EXPECT_EQ(second->get("t3")->rawValue(), "other");
    EXPECT_EQ(second->rawChildren().back()->rawValue(), "other");
}

TEST(VOVANode, Lookups)
{
    const auto n = VOVANode::create("n", true);
    n->setSource("f.vova:3");
    const auto nullZ = valued("z", "", false);
    // The null z is placed before the other z on purpose: a lookup by tag has to pass over it and
    // go on to "5".
    nullZ->setNull(true);
    n->addChild(valued("a", "1", false));
    n->addChild(nullZ);
    n->addChild(valued("z", "5", false));

    EXPECT_TRUE(n->hasChildren());
    EXPECT_EQ(n->children().size(), 2u);
    EXPECT_EQ(n->get("z")->rawValue(), "5");
    // Indexes count the raw list with null children included, while children() leaves them out: 3
    // raw entries, 2 reported. Index 3 is thus one past the end.
    EXPECT_EQ(n->getIndex(1), nullZ);
    EXPECT_EQ(n->getIndex(3), nullptr);
    EXPECT_EQ(n->getIndex(-1), nullptr);
    EXPECT_EQ(n->get("missing"), nullptr);

    struct Throwing
    {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Throwing> cases = {
        { [&] { n->at("missing"); }, "VOVA error in 'f.vova:3': child node with tag 'missing' not found" },
        { [&] { n->atIndex(-1); }, "VOVA error in 'f.vova:3': child node with index '-1' not found" },
        { [&] { n->atIndex(3); }, "VOVA error in 'f.vova:3': child node with index '3' not found" },
        { [&] { VOVANode::create("x", true)->at("y"); }, "VOVA error: child node with tag 'y' not found" },
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const VOVAException& e) {
            // The complete text is compared, so the source part counts as well: it appears with
            // its line for n and is dropped for a node that has no source.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }

    // Clearing the null flag on a child already in the list must reach the parent's lookup, which
    // now finds this z first because it precedes "5".
    nullZ->setNull(false);
    nullZ->setRawValue("x");
    EXPECT_EQ(n->get("z"), nullZ);
    EXPECT_EQ(n->atIndex(1), nullZ);
    EXPECT_EQ(n->at("a")->rawValue(), "1");
}

TEST(VOVANode, EditingChildren)
{
    const auto a = valued("a", "1");
    const auto b = valued("b", "2");
    const auto c = valued("c", "3");
    const auto n = node("n", true, { a, b });

    // Replacement goes by node and keeps the slot, so c lands in front of b. The second call
    // returns false because a is no longer a child.
    EXPECT_TRUE(n->replaceChild(a, c));
    EXPECT_FALSE(n->replaceChild(a, c));
    EXPECT_EQ(dumpNode(*n), "n:{c:=3 b:=2}");
    EXPECT_TRUE(n->removeChild(b));
    EXPECT_FALSE(n->removeChild(b));
    EXPECT_EQ(dumpNode(*n), "n:{c:=3}");
    n->clear();
    EXPECT_TRUE(n->rawChildren().empty());
    EXPECT_FALSE(n->hasChildren());
}

TEST(VOVANode, CloneMergeCopy)
{
    const auto original = node("o", true, { valued("a", "1"), node("b", false, { valued("", "x", false) }) });
    original->setRawValue("v");
    original->setSource("s:1");
    original->setNull(true);

    const auto copy = original->clone();
    EXPECT_EQ(dumpNode(*copy), dumpNode(*original));
    EXPECT_EQ(copy->source(), "s:1");
    // The clone owns its children: a write below the copy must not show up in the original.
    copy->at("a")->setRawValue("changed");
    EXPECT_EQ(original->at("a")->rawValue(), "1");

    const auto target = node("t", false, { valued("a", "0"), valued("k", "9") });
    target->setRawValue("tv");
    // The merge takes tag and source from the argument but keeps the target's own value "tv" and
    // its non-unique, non-null state. The children follow the unique rule: a is replaced in its
    // slot, k stays and b is appended.
    target->merge(original);
    EXPECT_EQ(dumpNode(*target), "o=tv{a:=1 k:=9 b{-=x}}");
    EXPECT_EQ(target->source(), "s:1");

    target->copy(original);
    EXPECT_EQ(dumpNode(*target), dumpNode(*original));

    // Merging or copying a node onto itself must terminate and keep the node usable.
    const auto self = node("self", true, { valued("a", "1"), valued("", "i", false) });
    // The node reads the list it is adding to. The untagged item doubles exactly once, while the
    // unique a still appears once.
    self->merge(self);
    EXPECT_EQ(dumpNode(*self), "self:{a:=1 -=i -=i}");
    self->copy(self);
    EXPECT_EQ(dumpNode(*self), "self:{a:=1 -=i -=i}");
}

// A value held shared reads as any other, goes along with clones and copies, and gives way to a value
// set later on one node only.
TEST(VOVANode, SharedValues)
{
    const auto original = VOVANode::create("s", std::make_shared<const std::string>("\"a b\""));
    EXPECT_TRUE(original->isUnique());
    EXPECT_EQ(original->value<std::string>(), "a b");
    const auto copy = original->clone();
    const auto target = VOVANode::create("t", std::string("old"));
    target->copy(original);
    for (const auto& node : { copy, target })
        EXPECT_EQ(node->value<std::string>(), "a b");
    // Replacing the value must detach this node from the shared string and not write through it,
    // so the other two still read the quoted text.
    copy->setRawValue("7");
    EXPECT_EQ(copy->value<int>(), 7);
    EXPECT_EQ(original->rawValue(), "\"a b\"");
    EXPECT_EQ(target->rawValue(), "\"a b\"");
}

TEST(VOVANode, StringValues)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "plain", "plain" },
        { "\"quoted\"", "quoted" },
        { "\"", "" },
        { "\"\"", "" },
        { "'single'", "'single'" },
        { "\"a\\nb\"", "a\nb" },
        { "a\\nb", "a\\nb" },
        { "\"t\\tq\\\"s\\'b\\\\\"", "t\tq\"s'b\\" },
        { "\"\\\\n\"", "\n" }, // the escapes are undone one after another
    };
    // Only double quotes are stripped, and escapes are undone only inside them. In the last case
    // the quoted text \\n first turns into \n and that then into a line feed.
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(valued("k", raw)->value<std::string>(), text) << raw;
    }
}

// Requires the cast to T to throw, and checks that the message carries the node's source, the raw
// value and the type name as the framework prints it.
template<typename T>
void expectCastFailure(const std::string& raw, const std::string& typeName)
{
    auto n = valued("k", raw);
    n->setSource("f:7");
    try {
        n->value<T>();
        ADD_FAILURE() << raw << " as " << typeName;
    } catch (const VOVAException& e) {
        EXPECT_EQ(std::string(e.what()), fmt::format("VOVA error in 'f:7': failed to cast node value '{}' to type '{}'", raw, typeName));
    }
}

TEST(VOVANode, TypedValues)
{
    EXPECT_TRUE(valued("k", "true")->value<bool>());
    EXPECT_FALSE(valued("k", "false")->value<bool>());
    EXPECT_EQ(valued("k", "-42")->value<int>(), -42);
    // Empty text and a lone minus both read as 0 and do not fail, so a caller cannot tell them
    // from a real zero.
    EXPECT_EQ(valued("k", "")->value<int>(), 0);
    EXPECT_EQ(valued("k", "-")->value<int>(), 0);
    EXPECT_FLOAT_EQ(valued("k", "1.5")->value<float>(), 1.5f);
    EXPECT_DOUBLE_EQ(valued("k", "-0.25")->value<double>(), -0.25);
    // For unsigned char the text is taken as a character, not a number: '5' has the code 53. The
    // unsigned short below is parsed as a number.
    EXPECT_EQ(valued("k", "5")->value<unsigned char>(), 53);
    EXPECT_EQ(valued("k", "65535")->value<unsigned short>(), 65535);
    EXPECT_EQ(valued("k", "#ff000080")->value<Color>(), Color(255, 0, 0, 128));
    EXPECT_EQ(valued("k", "red")->value<Color>(), Color::red);
    EXPECT_EQ(valued("k", "3 4")->value<Point>(), Point(3, 4));
    EXPECT_EQ(valued("k", "1.5 2")->value<PointF>(), PointF(1.5f, 2.0f));
    EXPECT_EQ(valued("k", "10 20")->value<Size>(), Size(10, 20));
    EXPECT_EQ(valued("k", "1 2 3 4")->value<Rect>(), Rect(1, 2, 3, 4));

    // The casts are stricter than the standard library's parsers: booleans must be lowercase
    // words, and a plus sign, a trailing minus or an exponent is refused.
    expectCastFailure<bool>("True", "bool");
    expectCastFailure<bool>("1", "bool");
    expectCastFailure<int>("1.5", "int");
    expectCastFailure<int>("+1", "int");
    expectCastFailure<int>("1-", "int");
    expectCastFailure<double>("1e5", "double");
    expectCastFailure<Point>("10,20", "TPoint<int>");
    expectCastFailure<Color>("#12345", "Color");
    // A malformed function form is reported like any other failed cast.
    expectCastFailure<Color>("rgb(x,0,0)", "Color");
}

TEST(VOVANode, WritersAndDefaults)
{
    const auto n = VOVANode::create();
    // Values written by tag are unique, so the second write of flag replaces the first and keeps
    // its place before name. writeIn adds untagged items, which pile up.
    n->writeAt("flag", true);
    n->writeAt<std::string>("name", "a");
    n->writeAt("flag", false);
    n->writeIn<std::string>("i");
    n->writeIn<std::string>("i");
    EXPECT_EQ(dumpChildren(n), "flag:=false name:=a -=i -=i");

    EXPECT_EQ(n->valueAt<std::string>("name", "d"), "a");
    EXPECT_EQ(n->valueAt<std::string>("none", "d"), "d");
    // The default applies only if the child is missing: a stored false wins over a default of
    // true.
    EXPECT_FALSE(n->valueAt("flag", true));
    EXPECT_EQ(n->valueAt("none", 7), 7);
}

} // namespace
