/*
 * Parses CSS selectors and matches them against an HtmlNode tree, either one query at a time or
 * for many selector lists in a single walk. Text is split at top-level commas, then into compounds
 * and combinators, and stored with the last compound first, so matching starts at the subject and
 * works outwards. A single query seeds candidates from the document's indexes and runs
 * SelectorMatcher on them; SelectorIndex files selectors under a subject name and tests them
 * against nodes carrying it. Both paths share the parsed-selector cache and the thread's query
 * scope, and both order results by selector first, so a change to one path's seeding or ordering
 * has to be mirrored in the other.
 */
#include "html/selector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "html/cssparser.h"
#include "runtime/exception.h"

namespace {

// The root of the query running on this thread, read by the `scope` pseudo-class. It is null
// outside a query, and then no node passes `scope`, since a node's address is never null.
thread_local const HtmlNode* g_qs_scope = nullptr;

// Clears the query scope however the query ends.
struct ScopeGuard
{
    explicit ScopeGuard(const HtmlNode* scope) { g_qs_scope = scope; }
    ~ScopeGuard() { g_qs_scope = nullptr; }
};

// Whether nodes lie under a query's root, settled once per node.
class ScopeTest
{
public:
    explicit ScopeTest(const HtmlNode* scope) : m_scope(scope) {}

    // Climbs from the node until it meets the root, a node already settled, or the top of the
    // tree. The answer then holds for the whole path climbed, so all of it is recorded and later
    // candidates that share ancestors stop early. The root itself counts as inside.
    bool contains(const HtmlNode* node)
    {
        std::vector<const HtmlNode*> path;
        bool inside = false;
        HtmlNodePtr hold;
        while (node) {
            if (node == m_scope) {
                inside = true;
                break;
            }
            if (const auto it = m_known.find(node); it != m_known.end()) {
                inside = it->second;
                break;
            }
            path.push_back(node);
            // The parent link is weak, so `hold` keeps the parent alive while `node` points at it.
            // The new parent is locked before the old one is released.
            hold = node->parent.lock();
            node = hold.get();
        }
        for (const HtmlNode* visited : path)
            m_known.emplace(visited, inside);
        return inside;
    }

private:
    const HtmlNode* m_scope;
    std::unordered_map<const HtmlNode*, bool> m_known;
};

// Matches one selector right to left over a document that does not change meanwhile. Every goal it
// settles is remembered, so a query tries each (node, step) pair a bounded number of times whatever
// the combinators, and the search keeps its own stack instead of recursing.
class SelectorMatcher
{
public:
    // Keeps a reference to the selector's steps, so the caller must hold the parsed selector for
    // as long as the matcher is used.
    explicit SelectorMatcher(const Selector& selector) : m_steps(selector.steps) {}

    bool matches(const HtmlNode* subject)
    {
        // Only a subject is asked for the first step: one that fails it is not worth recording.
        return subject && Selector::matchesSimple(*subject, m_steps.front().compound) && matchesBeyondSubject(subject);
    }

    // Whether a subject that matches the first step matches the others.
    bool matchesBeyondSubject(const HtmlNode* subject)
    {
        // With one compound there is nothing beyond the subject, and the goal table is not
        // touched.
        if (m_steps.size() == 1)
            return true;
        // Runs a depth-first search over goals. Results stay in m_settled between calls, so later
        // subjects under the same ancestors reuse them. The stack is empty again on both returns,
        // which the next call relies on.
        if (const auto known = open({ subject, 0, Reach::Exact }))
            return *known;
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            // Each alternative was tried and none held: a success would have ended the search at
            // once. The frame below then goes on to its own next alternative.
            if (top.tried == top.count) {
                m_settled[top.goal] = false;
                m_stack.pop_back();
                continue;
            }
            // The goal is copied and the counter raised before open() runs, because open() may
            // push a frame and move the vector's storage, leaving `top` dangling.
            const Goal next = top.next[top.tried++];
            if (const auto known = open(next); known && *known) {
                // Every goal on the stack leads to this one.
                for (const auto& frame : m_stack)
                    m_settled[frame.goal] = true;
                m_stack.clear();
                return true;
            }
        }
        return false;
    }

private:
    // A goal: the node matches the step (Exact), or the node or one of its ancestors does (Upward), or
    // the node or one of its preceding element siblings does (Backward).
    enum class Reach : uint8_t
    {
        Exact,
        Upward,
        Backward
    };
    // The key of the memo table. For `div > p span` the steps are span, p, div; a span under a
    // section asks for { section, 1, Upward }, meaning that the section or something above it is a
    // p that satisfies the rest.
    struct Goal
    {
        const HtmlNode* node;
        size_t step;
        Reach reach;
        bool operator==(const Goal&) const = default;
    };
    struct GoalHash
    {
        size_t operator()(const Goal& goal) const
        {
            // Reach has three values, so step * 3 + reach is a different number for each pair:
            // step 1 gives 3, 4 and 5. A fourth Reach value would need the factor raised to keep
            // that. The multiplication spreads these small numbers over the word before they are
            // mixed with the pointer's hash.
            return std::hash<const void*>()(goal.node) ^ (goal.step * 3 + static_cast<size_t>(goal.reach)) * 0x9E3779B97F4A7C15ull;
        }
    };
    // A goal being settled: it holds when any of its next goals does.
    struct Frame
    {
        // `count` says how many entries of `next` are in use and `tried` how many have been
        // opened, so tried <= count <= 2.
        Goal goal;
        Goal next[2];
        uint8_t count;
        uint8_t tried;
    };

    static const HtmlNode* parentOf(const HtmlNode* node) { return node->parent.lock().get(); }

    // Fills in the answer for all children of the parent at once, so walking back over a long run
    // of siblings does not rescan the list at each step. For the children text, A, text, B the
    // entries are null, null, A, A.
    const HtmlNode* previousElementOf(const HtmlNode* node)
    {
        if (const auto it = m_previous.find(node); it != m_previous.end())
            return it->second;
        const HtmlNodePtr parent = node->parent.lock();
        // Gives a node without a parent a null entry; for the others the loop below overwrites it.
        m_previous[node] = nullptr;
        if (parent) {
            const HtmlNode* last = nullptr;
            for (const auto& child : parent->children) {
                m_previous[child.get()] = last;
                if (child->isElement())
                    last = child.get();
            }
        }
        return m_previous[node];
    }

    // The result of a goal settled already or settled at once; otherwise a frame is pushed for it.
    std::optional<bool> open(const Goal& goal)
    {
        // The search ran off the tree: there is no parent above, or no element before this one.
        // Null goals are answered here and not recorded.
        if (!goal.node)
            return false;
        if (const auto it = m_settled.find(goal); it != m_settled.end())
            return it->second;
        Frame frame{ goal, {}, 0, 0 };
        switch (goal.reach) {
            case Reach::Exact: {
                const SelectorStep& step = m_steps[goal.step];
                if (!Selector::matchesSimple(*goal.node, step.compound))
                    return m_settled[goal] = false;
                // The outermost compound matched, so nothing further left is required.
                if (goal.step + 1 == m_steps.size())
                    return m_settled[goal] = true;
                // A step's combinator ties it to the step after it in m_steps, which is the
                // compound to its left in the text. The last step's combinator is therefore never
                // read.
                const size_t up = goal.step + 1;
                switch (step.combinator) {
                    case Combinator::Descendant: frame.next[0] = { parentOf(goal.node), up, Reach::Upward }; break;
                    case Combinator::Child: frame.next[0] = { parentOf(goal.node), up, Reach::Exact }; break;
                    case Combinator::Adjacent: frame.next[0] = { previousElementOf(goal.node), up, Reach::Exact }; break;
                    case Combinator::Sibling: frame.next[0] = { previousElementOf(goal.node), up, Reach::Backward }; break;
                }
                frame.count = 1;
                break;
            }
            // Tries the node itself, then hands the question to its parent. A failed Exact goal
            // thus falls back to a higher ancestor, which lets `a > b c` succeed when the nearest
            // b is not a child of an a but a farther one is.
            case Reach::Upward:
                frame.next[0] = { goal.node, goal.step, Reach::Exact };
                frame.next[1] = { parentOf(goal.node), goal.step, Reach::Upward };
                frame.count = 2;
                break;
            // The same scheme as Upward, stepping through preceding elements instead of ancestors.
            case Reach::Backward:
                frame.next[0] = { goal.node, goal.step, Reach::Exact };
                frame.next[1] = { previousElementOf(goal.node), goal.step, Reach::Backward };
                frame.count = 2;
                break;
        }
        m_stack.push_back(frame);
        return std::nullopt;
    }

    const std::vector<SelectorStep>& m_steps;
    std::unordered_map<Goal, bool, GoalHash> m_settled;
    std::unordered_map<const HtmlNode*, const HtmlNode*> m_previous;
    std::vector<Frame> m_stack;
};

// Letters, digits, hyphen and underscore in ASCII. Other bytes end a name, and the range tests do
// not depend on the locale.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Advances `pos` past the name and returns a view into `text`, so the result lives only as long as
// the text does. It is empty, with `pos` unmoved, when no name character is there.
std::string_view readName(std::string_view text, size_t& pos)
{
    const size_t start = pos;
    while (pos < text.size() && isNameChar(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

// Optional sign and decimal digits; what follows the digits is ignored.
int readInt(std::string_view text)
{
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    const size_t digits = pos;
    int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // The bound is one above the largest int to let 2147483648 through for the negative case;
        // the range check at the end then accepts -2147483648 and rejects +2147483648.
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1)
            throw stdext::exception("invalid an+b number '{}' in selector", text);
        ++pos;
    }
    // Empty text or a lone sign holds no number and is an error, not zero.
    if (pos == digits)
        throw stdext::exception("invalid an+b number '{}' in selector", text);
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        throw stdext::exception("invalid an+b number '{}' in selector", text);
    return static_cast<int>(value);
}

// Recognises `name(argument)` and returns the text between the outer parentheses. For
// `nth-child(2n+1)` the name has 9 characters and the text 15, so the argument is the 4 characters
// from position 10. The parenthesis must directly follow the name, which keeps a name from
// matching a longer one that starts with it. `argument` is left alone on failure.
bool functional(std::string_view text, std::string_view name, std::string_view& argument)
{
    if (text.size() < name.size() + 2 || !text.starts_with(name) || text[name.size()] != '(' || text.back() != ')')
        return false;
    argument = text.substr(name.size() + 1, text.size() - name.size() - 2);
    return true;
}

int elementChildren(const HtmlNode& parent)
{
    int count = 0;
    for (const auto& child : parent.children)
        count += child->isElement() ? 1 : 0;
    return count;
}

int elementChildrenOfTag(const HtmlNode& parent, const std::string& tag)
{
    int count = 0;
    for (const auto& child : parent.children)
        count += child->isElement() && child->tag == tag ? 1 : 0;
    return count;
}

// Looks at the node itself as well as the elements below it, with its own stack so that a deep
// tree does not use up the call stack.
bool anyFocusedBelow(const HtmlNode& node)
{
    std::vector<const HtmlNode*> stack{ &node };
    while (!stack.empty()) {
        const HtmlNode* n = stack.back();
        stack.pop_back();
        if (n->focused)
            return true;
        for (const auto& child : n->children) {
            if (child->isElement())
                stack.push_back(child.get());
        }
    }
    return false;
}

// Needs selectors that have at least one step, as it reads the front one; makeCheck leaves out the
// empty ones. With no selectors the answer is false, so `not()` passes and `is()` fails.
bool subjectMatchesAny(const HtmlNode& node, const std::vector<std::shared_ptr<const Selector>>& selectors)
{
    for (const auto& selector : selectors) {
        if (Selector::matchesSimple(node, selector->steps.front().compound))
            return true;
    }
    return false;
}

// The pseudo-classes that a node can fail; any other passes.
bool mayFail(std::string_view text)
{
    static const std::unordered_set<std::string_view> kNames{ "hover",        "focus",         "focus-visible", "active",
                                                              "focus-within", "disabled",      "enabled",       "checked",
                                                              "root",         "scope",         "first-child",   "last-child",
                                                              "only-child",   "first-of-type", "last-of-type",  "only-of-type",
                                                              "empty" };
    if (kNames.contains(text))
        return true;
    std::string_view arg;
    for (const std::string_view name : { "nth-child", "nth-last-child", "nth-of-type", "nth-last-of-type", "not", "is", "where", "has" }) {
        if (functional(text, name, arg))
            return true;
    }
    return false;
}

// The check of a pseudo-class text; the arguments of the logical ones are parsed here, once.
PseudoCheck makeCheck(std::string_view text)
{
    PseudoCheck check{ std::string(text), {} };
    std::string_view arg;
    // Parsing here recurses through getOrParseSelector back into Selector::parse for nested
    // arguments. The nesting check at the start of parse bounds that depth.
    if (functional(text, "not", arg) || functional(text, "is", arg) || functional(text, "where", arg)) {
        for (const auto& inner : Selector::splitSelectorList(arg)) {
            auto selector = getOrParseSelector(inner);
            if (!selector->steps.empty())
                check.selectors.push_back(std::move(selector));
        }
    } else if (functional(text, "has", arg)) {
        // Pushed even when it has no steps, because pseudoPasses reads the front selector of a
        // `has` check without testing for one.
        check.selectors.push_back(getOrParseSelector(std::string(arg)));
    }
    return check;
}

bool pseudoPasses(const HtmlNode& node, const PseudoCheck& check)
{
    const std::string& text = check.text;
    const HtmlNodePtr parent = node.parent.lock();
    std::string_view arg;
    if (text == "hover")
        return node.hovered;
    if (text == "focus" || text == "focus-visible")
        return node.focused;
    if (text == "active")
        return node.active;
    if (text == "focus-within")
        return anyFocusedBelow(node);
    // The presence of `disabled` is enough, whatever its value; aria-disabled has to be `true` or
    // `1`. The two pseudo-classes are exact opposites, so an element that cannot be disabled at
    // all still passes `enabled`.
    if (text == "disabled" || text == "enabled") {
        const std::string& aria = node.getAttr("aria-disabled");
        const bool disabled = node.hasAttr("disabled") || aria == "true" || aria == "1";
        return text == "disabled" ? disabled : !disabled;
    }
    if (text == "checked") {
        const std::string& aria = node.getAttr("aria-checked");
        return aria == "true" || aria == "1" || node.hasAttr("checked");
    }
    if (text == "root")
        return !parent;
    // Compares addresses with the root set by ScopeGuard, so the result depends on the running
    // query and not on the node alone.
    if (text == "scope")
        return g_qs_scope == &node;
    if (text == "first-child")
        return parent && node.indexAmongElements() == 1;
    if (text == "last-child")
        return parent && node.isLastChild();
    if (text == "only-child")
        return parent && elementChildren(*parent) == 1;
    if (text == "first-of-type")
        return parent && node.indexAmongType() == 1;
    if (text == "last-of-type")
        return parent && static_cast<int>(node.indexAmongType()) == elementChildrenOfTag(*parent, node.tag);
    if (text == "only-of-type")
        return parent && elementChildrenOfTag(*parent, node.tag) == 1;
    if (text == "empty")
        return node.isEmpty();
    if (functional(text, "nth-child", arg))
        return Selector::matchesNth(static_cast<int>(node.indexAmongElements()), arg);
    if (functional(text, "nth-last-child", arg)) {
        // Counts from the end, starting at 1: the fourth of five element children gets 5 - 4 + 1 =
        // 2. A node without a parent is treated as the only one, at position 1.
        const int p = parent ? elementChildren(*parent) - static_cast<int>(node.indexAmongElements()) + 1 : 1;
        return Selector::matchesNth(p, arg);
    }
    if (functional(text, "nth-of-type", arg))
        return Selector::matchesNth(static_cast<int>(node.indexAmongType()), arg);
    if (functional(text, "nth-last-of-type", arg)) {
        const int p = parent ? elementChildrenOfTag(*parent, node.tag) - static_cast<int>(node.indexAmongType()) + 1 : 1;
        return Selector::matchesNth(p, arg);
    }
    if (functional(text, "not", arg))
        return !subjectMatchesAny(node, check.selectors);
    if (functional(text, "is", arg) || functional(text, "where", arg))
        return subjectMatchesAny(node, check.selectors);
    if (functional(text, "has", arg)) {
        const auto& selector = check.selectors.front();
        if (selector->steps.empty())
            return false;
        // One matcher serves all descendants of this node, so they share its settled goals. It is
        // separate from the matcher that asked for this check.
        SelectorMatcher matcher(*selector);
        std::vector<const HtmlNode*> stack;
        // Children are pushed last to first so that they are popped in document order. The node
        // itself is never tried, only elements below it.
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
            if ((*it)->isElement())
                stack.push_back(it->get());
        }
        while (!stack.empty()) {
            const HtmlNode* n = stack.back();
            stack.pop_back();
            if (matcher.matches(n))
                return true;
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
                if ((*it)->isElement())
                    stack.push_back(it->get());
            }
        }
        return false;
    }
    // Reached by a text that none of the branches knows; such a pseudo-class does not restrict the
    // match.
    return true;
}

} // namespace

namespace {

// Calls visit(selector) for each selector of a list, as `Selector::splitSelectorList` lists them, until
// visit returns false.
template<typename Visit>
void forEachInList(std::string_view text, Visit&& visit)
{
    size_t start = 0;
    int paren = 0, bracket = 0;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        switch (text[pos]) {
            case '(': ++paren; break;
            case ')': --paren; break;
            case '[': ++bracket; break;
            case ']': --bracket; break;
            default: break;
        }
        if (text[pos] == ',' && paren == 0 && bracket == 0) {
            if (pos > start && !visit(text.substr(start, pos - start)))
                return;
            start = pos + 1;
            paren = bracket = 0;
        }
    }
    // The last piece has no comma after it; what visit returns no longer matters here.
    if (text.size() > start)
        visit(text.substr(start));
}

} // namespace

std::vector<std::string> Selector::splitSelectorList(std::string_view text)
{
    std::vector<std::string> out;
    forEachInList(text, [&](std::string_view selector) {
        out.emplace_back(selector);
        return true;
    });
    return out;
}

namespace {

// Visits the tokens of a selector in order, each a piece of the text: compounds, and the combinators
// "+", ">" and "~" as tokens of their own. Inside brackets or parentheses every character joins the
// token.
template<typename Visit>
void forEachToken(std::string_view text, Visit&& visit)
{
    size_t start = std::string_view::npos;
    int bracket = 0, paren = 0;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '[')
            ++bracket;
        else if (c == ']')
            --bracket;
        else if (c == '(')
            ++paren;
        else if (c == ')')
            --paren;
        if (bracket != 0 || paren != 0 || (c != '+' && c != '>' && c != '~' && !isWhite(c))) {
            if (start == std::string_view::npos)
                start = pos;
            continue;
        }
        if (start != std::string_view::npos)
            visit(text.substr(start, pos - start));
        start = std::string_view::npos;
        if (!isWhite(c))
            visit(text.substr(pos, 1));
    }
    if (start != std::string_view::npos)
        visit(text.substr(start));
}

bool isCombinator(std::string_view token) { return token == "+" || token == ">" || token == "~"; }

// Must run before a selector is parsed: arguments of `not`, `is`, `where` and `has` are parsed
// recursively, and this limit keeps hostile or broken input from exhausting the call stack. The
// message quotes at most 40 characters of the text.
void checkNesting(std::string_view text)
{
    if (css::parenthesisDepth(text) > css::MAX_NESTING_DEPTH)
        throw stdext::exception("selector '{}...' nests deeper than {} levels", text.substr(0, 40), css::MAX_NESTING_DEPTH);
}

} // namespace

std::vector<std::string> Selector::tokenize(std::string_view text)
{
    std::vector<std::string> tokens;
    forEachToken(text, [&](std::string_view token) { tokens.emplace_back(token); });
    return tokens;
}

// Collects compounds from left to right, each with the combinator before it, then reverses them.
// For `a > b` it gathers { a, ' ' } and { b, '>' } and returns b with Child followed by a with
// Descendant. Text without compounds returns a selector with no steps, which callers must test
// before reading the front one.
Selector Selector::parse(std::string_view text)
{
    checkNesting(text);
    struct LStep
    {
        SimpleSelector compound;
        char combinator;
    };
    std::vector<LStep> lsteps;
    char pending = ' ';
    forEachToken(text, [&](std::string_view token) {
        if (isCombinator(token)) {
            pending = token[0];
            return;
        }
        lsteps.push_back({ parseCompound(token), pending });
        // White space yields no token, so descendant is the default and has to be restored after
        // each compound; otherwise one `>` would apply to the compounds after it too.
        pending = ' ';
    });
    Selector selector;
    for (auto it = lsteps.rbegin(); it != lsteps.rend(); ++it) {
        Combinator combinator = Combinator::Descendant;
        if (it->combinator == '~')
            combinator = Combinator::Sibling;
        else if (it->combinator == '>')
            combinator = Combinator::Child;
        else if (it->combinator == '+')
            combinator = Combinator::Adjacent;
        selector.steps.push_back({ std::move(it->compound), combinator });
    }
    return selector;
}

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a compound selector and hands its parts to `parts` in the order written: tag (as written),
// id, className, attribute and pseudo (the text after the colon).
template<typename Parts>
void scanCompound(std::string_view text, Parts& parts)
{
    size_t pos = 0;
    if (!text.empty() && text[0] == '*')
        pos = 1;
    else if (!text.empty() && isLetter(text[0]))
        parts.tag(readName(text, pos));
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '#') {
            ++pos;
            parts.id(readName(text, pos));
        } else if (c == '.') {
            ++pos;
            const std::string_view name = readName(text, pos);
            // A dot without a name after it adds nothing, so no compound asks for an empty class.
            if (!name.empty())
                parts.className(name);
        } else if (c == '[') {
            ++pos;
            while (pos < text.size() && isWhite(text[pos]))
                ++pos;
            const size_t nameStart = pos;
            // The attribute name runs up to white space, an operator character or the closing
            // bracket. It is lowered below, while the value keeps its case.
            while (pos < text.size() && !isWhite(text[pos]) && std::string_view("$*=]^|~").find(text[pos]) == std::string_view::npos)
                ++pos;
            AttrTest test;
            test.name = asciiLower(text.substr(nameStart, pos - nameStart));
            while (pos < text.size() && isWhite(text[pos]))
                ++pos;
            if (pos < text.size() && std::string_view("$*=^|~").find(text[pos]) != std::string_view::npos) {
                if (pos + 1 < text.size() && text[pos + 1] == '=') {
                    switch (text[pos]) {
                        case '~': test.op = AttrOp::Includes; break;
                        case '^': test.op = AttrOp::Prefix; break;
                        case '$': test.op = AttrOp::Suffix; break;
                        case '*': test.op = AttrOp::Substring; break;
                        case '|': test.op = AttrOp::DashMatch; break;
                        default: test.op = AttrOp::Exists; break;
                    }
                    pos += 2;
                } else if (text[pos] == '=') {
                    test.op = AttrOp::Equals;
                    ++pos;
                }
                while (pos < text.size() && isWhite(text[pos]))
                    ++pos;
                // A quoted value ends at the matching quote, so it may contain a closing bracket:
                // `[title="a]b"]` gives `a]b`. Without that quote it takes the rest of the text.
                // An unquoted value ends at the bracket and loses trailing white space.
                if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
                    const char quote = text[pos++];
                    const size_t end = text.find(quote, pos);
                    const size_t stop = end == std::string_view::npos ? text.size() : end;
                    test.value = std::string(text.substr(pos, stop - pos));
                    pos = end == std::string_view::npos ? text.size() : end + 1;
                } else {
                    const size_t end = text.find(']', pos);
                    const size_t stop = end == std::string_view::npos ? text.size() : end;
                    std::string_view value = text.substr(pos, stop - pos);
                    while (!value.empty() && isWhite(value.back()))
                        value.remove_suffix(1);
                    test.value = std::string(value);
                    pos = stop;
                }
            }
            // Skips whatever is left before the closing bracket. If there is none, the scan ends
            // here with the test still handed over.
            const size_t close = text.find(']', pos);
            pos = close == std::string_view::npos ? text.size() : close + 1;
            parts.attribute(std::move(test));
        } else if (c == ':') {
            // Takes the text up to the next colon outside parentheses, so `:not(:hover):focus`
            // gives `not(:hover)` and `focus`. A second colon in a row gives an empty text, which
            // no check is made for.
            ++pos;
            const size_t start = pos;
            int depth = 0;
            while (pos < text.size()) {
                if (text[pos] == '(')
                    ++depth;
                else if (text[pos] == ')')
                    --depth;
                else if (text[pos] == ':' && depth == 0)
                    break;
                ++pos;
            }
            parts.pseudo(text.substr(start, pos - start));
        } else {
            // A character that starts no part is skipped, so each round of the loop moves forward.
            ++pos;
        }
    }
}

bool isNodeAllPseudo(std::string_view pseudo) { return pseudo == "node-all" || pseudo == "all-node" || pseudo == "nodes"; }

} // namespace

// Fills the plain parts first and then derives `checks` from the pseudo-classes. `pseudos` keeps
// each text, since wantsNodeAll looks for names there that get no check.
SimpleSelector Selector::parseCompound(std::string_view text)
{
    struct Parts
    {
        SimpleSelector& out;
        void tag(std::string_view name) { out.tag = asciiLower(name); }
        void id(std::string_view name) { out.id = std::string(name); }
        void className(std::string_view name) { out.classes.emplace_back(name); }
        void attribute(AttrTest&& test) { out.attrs.push_back(std::move(test)); }
        void pseudo(std::string_view text) { out.pseudos.emplace_back(text); }
    };
    SimpleSelector out;
    Parts parts{ out };
    scanCompound(text, parts);
    // A long run of pseudo-classes costs each candidate node only the distinct ones it may fail.
    std::unordered_set<std::string_view> seen;
    // `seen` holds views into the strings of out.pseudos, so that vector must not change during
    // this loop.
    for (const auto& pseudo : out.pseudos) {
        if (mayFail(pseudo) && seen.insert(pseudo).second)
            out.checks.push_back(makeCheck(pseudo));
    }
    return out;
}

bool Selector::attrMatch(std::string_view actual, const AttrTest& test)
{
    const std::string_view value = test.value;
    switch (test.op) {
        case AttrOp::Exists: return !actual.empty();
        case AttrOp::Equals: return actual == value;
        // Compares whole words separated by white space: `bar` is found in `foo bar` but not in
        // `foobar`.
        case AttrOp::Includes: {
            size_t pos = 0;
            while (pos < actual.size()) {
                while (pos < actual.size() && isWhite(actual[pos]))
                    ++pos;
                const size_t start = pos;
                while (pos < actual.size() && !isWhite(actual[pos]))
                    ++pos;
                if (pos > start && actual.substr(start, pos - start) == value)
                    return true;
            }
            return false;
        }
        case AttrOp::Prefix: return actual.starts_with(value);
        case AttrOp::Suffix: return actual.ends_with(value);
        case AttrOp::Substring: return actual.find(value) != std::string_view::npos;
        // Accepts the value itself or the value followed by a hyphen: `en` matches `en` and
        // `en-US` but not `english`. The size test comes first so that the character after the
        // value can be read.
        case AttrOp::DashMatch:
            return actual == value || (actual.size() > value.size() && actual.starts_with(value) && actual[value.size()] == '-');
    }
    return false;
}

// Tells whether position = a*n + b for some n >= 0, after removing white space and lowering
// letters. Throws when a number in the expression is malformed or out of range, so matching a node
// can raise an error long after the selector was parsed.
bool Selector::matchesNth(int position, std::string_view expression)
{
    std::string expr;
    for (const char c : expression) {
        if (!isWhite(c))
            expr += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (expr == "odd")
        return position % 2 != 0;
    if (expr == "even")
        return position % 2 == 0;
    const size_t n = expr.find('n');
    if (n == std::string::npos)
        return position == readInt(expr);
    const std::string_view before = std::string_view(expr).substr(0, n);
    const std::string_view after = std::string_view(expr).substr(n + 1);
    int64_t a = 0;
    // A bare or signed `n` has no digits for readInt, which would throw, so a is set to 1 or -1
    // here.
    if (before.empty() || before == "+")
        a = 1;
    else if (before == "-")
        a = -1;
    else
        a = readInt(before);
    const int64_t b = after.empty() ? 0 : readInt(after);
    // Handled apart because the division below would be by zero.
    if (a == 0)
        return position == b;
    // For `2n+1` position 5 gives 4, which 2 divides with n = 2. For `-n+3` position 2 gives -1 /
    // -1 = 1 and matches, while position 4 gives 1 / -1 = -1 and does not. The 64-bit type keeps
    // the subtraction from overflowing.
    const int64_t diff = position - b;
    return diff % a == 0 && diff / a >= 0;
}

bool Selector::matchesSimple(const HtmlNode& node, const SimpleSelector& compound)
{
    // A text node matches only a compound that asks for it and names no tag, id, class or
    // attribute. Its pseudo-class checks are not run.
    if (node.type == HtmlNodeType::Text) {
        return wantsNodeAll(compound) && (compound.tag.empty() || compound.tag == "*") && compound.id.empty() &&
               compound.classes.empty() && compound.attrs.empty();
    }
    if (node.type != HtmlNodeType::Element)
        return false;
    if (!compound.tag.empty() && compound.tag != "*" && compound.tag != node.tag)
        return false;
    if (!compound.id.empty() && compound.id != node.getAttr("id"))
        return false;
    for (const auto& name : compound.classes) {
        if (std::find(node.classes.begin(), node.classes.end(), name) == node.classes.end())
            return false;
    }
    for (const auto& test : compound.attrs) {
        // A bare `[name]` asks for presence, so an attribute with an empty value matches.
        // attrMatch would say no there, as it sees only the value.
        if (test.op == AttrOp::Exists ? !node.hasAttr(test.name) : !attrMatch(node.getAttr(test.name), test))
            return false;
    }
    // Runs last: a check may walk a whole subtree or throw, and the cheaper tests above spare most
    // of that for nodes that fail them.
    for (const auto& check : compound.checks) {
        if (!pseudoPasses(node, check))
            return false;
    }
    return true;
}

bool wantsNodeAll(const SimpleSelector& compound)
{
    return std::any_of(compound.pseudos.begin(), compound.pseudos.end(), isNodeAllPseudo);
}

// A node counts as its own descendant here, and a null node is below nothing.
bool isDescendantOf(const HtmlNode* node, const HtmlNode* ancestor)
{
    HtmlNodePtr hold;
    while (node) {
        if (node == ancestor)
            return true;
        hold = node->parent.lock();
        node = hold.get();
    }
    return false;
}

namespace {

std::unordered_map<std::string, std::shared_ptr<const Selector>>& selectorCache()
{
    static std::unordered_map<std::string, std::shared_ptr<const Selector>> cache;
    return cache;
}

} // namespace

// Returns the cached selector for exactly this text, or parses and stores it. A parse error passes
// to the caller and nothing is stored for the text.
std::shared_ptr<const Selector> getOrParseSelector(const std::string& text)
{
    auto& cache = selectorCache();
    if (const auto it = cache.find(text); it != cache.end())
        return it->second;
    // Drops the whole cache once it is full. Selectors in use survive because their holders own a
    // shared pointer, so callers must keep that pointer and not just a reference into the
    // selector.
    if (cache.size() >= MAX_CACHED_SELECTORS)
        cache.clear();
    // Parsing may call this function again for nested selectors, which can add to the cache or
    // clear it. No iterator is kept across this line for that reason.
    auto selector = std::make_shared<const Selector>(Selector::parse(text));
    cache.emplace(text, selector);
    return selector;
}

size_t cachedSelectorCount() { return selectorCache().size(); }

namespace {

// The candidates for a selector's subject under the query root: from the document's id, class or
// tag index when the subject names one, else every element under the root.
void seedCandidates(const HtmlNodePtr& root, const Selector& selector, ScopeTest& scope, HtmlNodeList& out)
{
    const SimpleSelector& subject = selector.steps.front().compound;
    if (wantsNodeAll(subject)) {
        // Text nodes are wanted as well, so the tree is walked instead of using the id, class and
        // tag lookups.
        forEachInWalkOrder(*root, [&](HtmlNode* node) {
            if ((node->isElement() || node->type == HtmlNodeType::Text) && scope.contains(node))
                out.push_back(node->shared_from_this());
        });
        return;
    }
    const HtmlNodePtr document = root->documentRoot();
    // An id settles the candidates: the one element the document returns for it, or none.
    if (!subject.id.empty()) {
        const HtmlNodePtr node = document->getById(subject.id);
        if (node && node->isElement() && scope.contains(node.get()))
            out.push_back(node);
        return;
    }
    const bool tagSet = !subject.tag.empty() && subject.tag != "*";
    if (!subject.classes.empty()) {
        const size_t before = out.size();
        // Only the first class is looked up; the matcher tests the others. If no node under the
        // root carries it, the code goes on to the tag and then to the full walk.
        for (auto& node : document->getByClass(subject.classes.front())) {
            if (scope.contains(node.get()))
                out.push_back(std::move(node));
        }
        if (out.size() > before) {
            // The size was compared before this filter, so a result emptied by the tag ends the
            // search too: the class was found, but on other tags.
            if (tagSet)
                out.erase(std::remove_if(out.begin() + static_cast<ptrdiff_t>(before), out.end(),
                                         [&](const HtmlNodePtr& n) { return n->tag != subject.tag; }),
                          out.end());
            return;
        }
    }
    if (tagSet) {
        const size_t before = out.size();
        for (auto& node : document->getByTag(subject.tag)) {
            if (scope.contains(node.get()))
                out.push_back(std::move(node));
        }
        if (out.size() > before)
            return;
    }
    // The walk starts at the root, so no scope test is made. The root may be among the results,
    // and runQuery leaves it out.
    forEachInWalkOrder(*root, [&](HtmlNode* node) {
        if (node->isElement())
            out.push_back(node->shared_from_this());
    });
}

// Selector lists are read one selector at a time: a list of many selectors is never copied whole.
template<typename F>
void runQuery(const HtmlNodePtr& root, std::string_view text, F&& onMatch)
{
    // Without a root nothing is visited and the text is not even parsed, so a malformed selector
    // raises no error here.
    if (!root)
        return;
    ScopeGuard guard(root.get());
    ScopeTest scope(root.get());
    HtmlNodeList candidates;
    std::string selectorText;
    forEachInList(text, [&](std::string_view piece) {
        selectorText.assign(piece);
        // The shared pointer stays in this scope while the matcher refers to its steps, as a check
        // may parse other selectors.
        const auto selector = getOrParseSelector(selectorText);
        if (selector->steps.empty())
            return true;
        candidates.clear();
        seedCandidates(root, *selector, scope, candidates);
        SelectorMatcher matcher(*selector);
        for (const auto& node : candidates) {
            // The root is never its own result, though it can still match an ancestor step of the
            // selector.
            if (node == root || !matcher.matches(node.get()))
                continue;
            // Returning false ends the candidates of this selector and the remaining list, so
            // selectors after it are neither parsed nor reported as errors.
            if (!onMatch(node))
                return false;
        }
        return true;
    });
}

} // namespace

HtmlNodeList querySelectorAll(const HtmlNodePtr& root, std::string_view selectors)
{
    HtmlNodeList out;
    // A node that several selectors of the list match is kept once, at the place of the first one.
    // Results are therefore grouped by selector.
    std::unordered_set<const HtmlNode*> seen;
    runQuery(root, selectors, [&](const HtmlNodePtr& node) {
        if (seen.insert(node.get()).second)
            out.push_back(node);
        return true;
    });
    return out;
}

HtmlNodePtr querySelector(const HtmlNodePtr& root, std::string_view selectors)
{
    HtmlNodePtr found;
    // Stops at the first hit, which belongs to the earliest selector in the list with a match.
    runQuery(root, selectors, [&](const HtmlNodePtr& node) {
        found = node;
        return false;
    });
    return found;
}

namespace {

// The ids, classes and tags of a node's ancestors as a set of bits, two per name: the bits may name
// more than the ancestors hold but never less, so a selector whose ancestor compounds need a name
// whose bits are missing cannot match.
class AncestorNames
{
public:
    void add(const HtmlNode& node)
    {
        if (!node.isElement())
            return;
        // The kind character keeps a tag, an id and a class of the same spelling apart.
        addName('t', node.tag);
        if (const std::string& id = node.getAttr("id"); !id.empty())
            addName('#', id);
        for (const auto& name : node.classes)
            addName('.', name);
    }

    // The names the compounds of a selector's ancestor steps need, for a selector whose matching can
    // fail only by not matching there: none when an ancestor step may raise an error instead.
    static std::optional<AncestorNames> neededBy(const Selector& selector)
    {
        AncestorNames needed;
        for (size_t i = 1; i < selector.steps.size(); ++i) {
            for (const auto& check : selector.steps[i].compound.checks) {
                // An argument such as that of `nth-child` may turn out to be malformed only when
                // it is evaluated. Filtering nodes out beforehand would hide that error, so no
                // filter is given at all.
                if (check.text.find('(') != std::string::npos)
                    return std::nullopt;
            }
        }
        // Gathers names from the compounds reached through descendant and child combinators. For
        // `ul.menu > li a` these are the tags li and ul and the class menu. It stops at the first
        // sibling combinator, whose compound is no ancestor of the subject; leaving names out only
        // makes the filter weaker, never wrong.
        for (size_t i = 1; i < selector.steps.size(); ++i) {
            const Combinator combinator = selector.steps[i - 1].combinator;
            if (combinator != Combinator::Descendant && combinator != Combinator::Child)
                break;
            const SimpleSelector& compound = selector.steps[i].compound;
            if (!compound.tag.empty() && compound.tag != "*")
                needed.addName('t', compound.tag);
            if (!compound.id.empty())
                needed.addName('#', compound.id);
            for (const auto& name : compound.classes)
                needed.addName('.', name);
        }
        // With no names the filter would let each node through, so the caller is told to skip it.
        if (needed.m_bits == decltype(m_bits){})
            return std::nullopt;
        return needed;
    }

    bool holds(const AncestorNames& needed) const
    {
        for (size_t i = 0; i < m_bits.size(); ++i) {
            if ((m_bits[i] & needed.m_bits[i]) != needed.m_bits[i])
                return false;
        }
        return true;
    }

private:
    void addName(char kind, std::string_view name)
    {
        // The product is cut into two 8-bit pieces, 16 bits apart: two bits pick one of the four
        // words and six pick the bit in it. Both sides must use this same function, or holds()
        // would reject real matches.
        uint64_t hash = (std::hash<std::string_view>()(name) + static_cast<uint64_t>(kind)) * 0x9E3779B97F4A7C15ull;
        for (int i = 0; i < 2; ++i, hash >>= 16)
            m_bits[(hash >> 6) & 3] |= uint64_t(1) << (hash & 63);
    }

    std::array<uint64_t, 4> m_bits{};
};

// The names a selector's subject (its last compound) is filed under, read in place: the tag as
// written, the id, the first class, and whether it selects text nodes too. Throws as Selector::parse
// does; none for a selector without compounds.
struct SubjectNames
{
    std::string_view tagName;
    std::string_view idName;
    std::string_view firstClass;
    bool nodeAll{ false };

    void tag(std::string_view name) { tagName = name; }
    void id(std::string_view name) { idName = name; }
    void className(std::string_view name)
    {
        if (firstClass.empty())
            firstClass = name;
    }
    void attribute(AttrTest&&) {}
    void pseudo(std::string_view text) { nodeAll = nodeAll || isNodeAllPseudo(text); }

    // Keeps the last compound token, the one that Selector::parse puts at the front. The views
    // point into `selector`, so that text must outlive the result.
    static std::optional<SubjectNames> of(std::string_view selector)
    {
        checkNesting(selector);
        std::string_view subject;
        forEachToken(selector, [&](std::string_view token) {
            if (!isCombinator(token))
                subject = token;
        });
        if (subject.empty())
            return std::nullopt;
        SubjectNames names;
        scanCompound(subject, names);
        return names;
    }
};

} // namespace

SelectorIndex::SelectorIndex(const std::vector<std::string_view>& lists) : m_numbers(lists.size())
{
    // The distinct lists in the order given, found through a table of their numbers by the lists' hashes.
    std::vector<uint32_t> distinct;
    size_t bytes = 0;
    // A power of two, so that masking replaces the modulo, and more than twice the number of
    // lists, so that free slots remain and each probe ends. Three lists give 7, rounded up to 8.
    const size_t slots = std::bit_ceil(lists.size() * 2 + 1);
    std::vector<uint32_t> numbers(slots, UINT32_MAX);
    for (size_t given = 0; given < lists.size(); ++given) {
        size_t slot = std::hash<std::string_view>()(lists[given]) & (slots - 1);
        while (numbers[slot] != UINT32_MAX && lists[distinct[numbers[slot]]] != lists[given])
            slot = (slot + 1) & (slots - 1);
        if (numbers[slot] == UINT32_MAX) {
            numbers[slot] = static_cast<uint32_t>(distinct.size());
            distinct.push_back(static_cast<uint32_t>(given));
            bytes += lists[given].size();
        }
        // Equal lists share one number, so a selector list given many times is filed and matched
        // once.
        m_numbers[given] = numbers[slot];
    }
    m_listCount = distinct.size();
    m_text.reserve(bytes);
    // The texts are joined completely before any view is taken. Entries and table keys point into
    // m_text, so it must not change after this loop.
    for (const uint32_t given : distinct)
        m_text += lists[given];
    m_entries.reserve(distinct.size());

    size_t at = 0;
    for (uint32_t list = 0; list < distinct.size(); ++list) {
        const std::string_view text = std::string_view(m_text).substr(at, lists[distinct[list]].size());
        at += text.size();
        uint32_t number = 0;
        forEachInList(text, [&](std::string_view piece) {
            // Counted before the piece is examined, so pieces without compounds use up a number
            // too. The numbers order selectors within a list and decide which error comes first.
            const uint32_t selector = number++;
            std::optional<SubjectNames> subject;
            try {
                subject = SubjectNames::of(piece);
            } catch (const stdext::exception& e) {
                // The rest of the list is not filed, as a query would stop here. Selectors before
                // it stay filed, because one of them may fail during matching and then its error
                // is the one to report.
                m_parseErrors.emplace(list, std::make_pair(selector, std::string(e.what())));
                return false;
            }
            if (!subject)
                return true;
            const Entry entry{ list, selector, piece };
            // A subject that selects text nodes too is tried on every node, as a query walks for it.
            if (subject->nodeAll)
                file(m_universal, entry);
            else if (!subject->idName.empty())
                file(m_byId[subject->idName], entry);
            else if (!subject->firstClass.empty())
                file(m_byClass[subject->firstClass], entry);
            else if (!subject->tagName.empty())
                file(m_byTag[lowerTag(subject->tagName)], entry);
            else
                file(m_universal, entry);
            return true;
        });
    }
}

// Tags are filed in lower case. A tag without capitals is returned as the view into m_text;
// otherwise the lowered copy is stored in m_lowerTags, since the table keeps the view and needs
// the characters to last.
std::string_view SelectorIndex::lowerTag(std::string_view tag)
{
    if (std::none_of(tag.begin(), tag.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return tag;
    return m_lowerTags.emplace_back(asciiLower(tag));
}

SelectorIndex::Chain& SelectorIndex::ChainTable::operator[](std::string_view name)
{
    // Grows before the table is more than half full, so slotOf can count on a free slot: with 16
    // slots and 8 names, the next call sees 18 > 16 and doubles to 32. Sizes stay powers of two,
    // as the mask in slotOf needs. Growing moves the chains, so a returned reference is good only
    // until the next call.
    if ((m_used + 1) * 2 > m_slots.size()) {
        const std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(std::max<size_t>(16, m_slots.size() * 2)));
        for (const Slot& slot : old) {
            // A null data pointer marks a free slot, which is why names must be views into real
            // text.
            if (slot.name.data() != nullptr)
                m_slots[slotOf(slot.name)] = slot;
        }
    }
    Slot& slot = m_slots[slotOf(name)];
    if (slot.name.data() == nullptr) {
        slot.name = name;
        ++m_used;
    }
    return slot.chain;
}

const SelectorIndex::Chain* SelectorIndex::ChainTable::find(std::string_view name) const
{
    // slotOf needs at least one slot, and a table in which nothing was filed has none.
    if (m_slots.empty())
        return nullptr;
    const Slot& slot = m_slots[slotOf(name)];
    return slot.name.data() == nullptr ? nullptr : &slot.chain;
}

// Probes linearly and returns the slot of the name, or the free slot where it would go. Callers
// tell the two apart by the slot's null name.
size_t SelectorIndex::ChainTable::slotOf(std::string_view name) const
{
    const size_t mask = m_slots.size() - 1;
    size_t at = std::hash<std::string_view>()(name) & mask;
    while (m_slots[at].name.data() != nullptr && m_slots[at].name != name)
        at = (at + 1) & mask;
    return at;
}

// Appends the entry and links it to the end of the chain, so a chain lists its entries in filing
// order. Links are indexes, not pointers, because m_entries may move as it grows.
void SelectorIndex::file(Chain& chain, const Entry& entry)
{
    const auto index = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back(entry);
    if (chain.last == kNone)
        chain.first = index;
    else
        m_entries[chain.last].next = index;
    chain.last = index;
}

// Takes the number of a distinct list, the key that match() stores under. A list with no match or
// with an error yields the shared empty list.
const HtmlNodeList& SelectorIndex::Matches::nodes(uint32_t list) const
{
    static const HtmlNodeList kNoNodes;
    const auto it = m_nodes.find(list);
    return it == m_nodes.end() ? kNoNodes : it->second;
}

std::string_view SelectorIndex::Matches::error(uint32_t list) const
{
    const auto it = m_errors.find(list);
    return it == m_errors.end() ? std::string_view() : it->second.second;
}

// Walks the tree once to note which filed names occur on which nodes, then tries each chain on
// just those nodes, and last puts the hits into the order a query gives.
SelectorIndex::Matches SelectorIndex::match(const HtmlNodePtr& root, const std::function<bool(const HtmlNode&)>& keep) const
{
    // A query stops at the first selector of its list that fails: the selectors after it are never asked.
    Matches out;
    out.m_errors = m_parseErrors;
    if (!root || m_entries.empty())
        return out;
    ScopeGuard guard(root.get());
    const auto stopsBefore = [&](const Entry& entry) {
        const auto failed = out.m_errors.find(entry.list);
        // The comparison includes the failing selector itself. With an error at selector 1,
        // selector 0 is still tried while 1 and 2 are skipped.
        return failed != out.m_errors.end() && failed->second.first <= entry.selector;
    };

    // The nodes below the root in document order, with the names of their ancestors.
    std::vector<HtmlNode*> nodes;
    std::vector<AncestorNames> above;
    std::vector<uint32_t> elements;
    std::vector<uint32_t> elementsAndTexts;
    // Per chain of entries, the positions of the nodes that carry the name the chain is filed under.
    std::map<const Chain*, std::vector<uint32_t>> candidates;
    const auto note = [&](const ChainTable& chains, std::string_view name, uint32_t at) {
        if (const Chain* chain = chains.find(name))
            candidates[chain].push_back(at);
    };
    AncestorNames aboveRoot;
    // Matching may climb past the root, so the names above it count too. Without them the filter
    // would reject matches whose ancestors lie outside the root.
    for (HtmlNodePtr up = root->getParent(); up; up = up->getParent())
        aboveRoot.add(*up);
    std::vector<std::pair<HtmlNode*, AncestorNames>> stack{ { root.get(), aboveRoot } };
    while (!stack.empty()) {
        const auto [node, names] = stack.back();
        stack.pop_back();
        if (!node->children.empty()) {
            // Each child gets the parent's names plus the parent itself, so a node's own names are
            // not in its set. Pushing in reverse makes the positions handed out below follow
            // document order.
            AncestorNames childNames = names;
            childNames.add(*node);
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                stack.emplace_back(it->get(), childNames);
        }
        if (node == root.get() || (!node->isElement() && node->type != HtmlNodeType::Text))
            continue;
        const auto at = static_cast<uint32_t>(nodes.size());
        nodes.push_back(node);
        above.push_back(names);
        elementsAndTexts.push_back(at);
        if (!node->isElement())
            continue;
        elements.push_back(at);
        // An id names the element the document lists under it, as a query seeds it.
        if (const std::string& id = node->getAttr("id"); !id.empty() && root->getById(id).get() == node)
            note(m_byId, id, at);
        // A class named twice is one name.
        if (node->classes.size() <= 8) {
            for (auto name = node->classes.begin(); name != node->classes.end(); ++name) {
                if (std::find(node->classes.begin(), name, *name) == name)
                    note(m_byClass, *name, at);
            }
        } else {
            std::unordered_set<std::string_view> seen;
            for (const auto& name : node->classes) {
                if (seen.insert(name).second)
                    note(m_byClass, name, at);
            }
        }
        if (!node->tag.empty())
            note(m_byTag, node->tag, at);
    }

    struct Found
    {
        uint32_t selector;
        uint32_t node;
    };
    std::unordered_map<uint32_t, std::vector<Found>> found;
    std::string text;
    const auto tryChain = [&](const Chain& chain, const std::vector<uint32_t>* positions) {
        // A failure ends only the entry that raised it, and the loop goes on with the next one.
        for (uint32_t index = chain.first; index != kNone; index = m_entries[index].next) {
            const Entry& entry = m_entries[index];
            if (stopsBefore(entry))
                continue;
            try {
                text.assign(entry.text);
                const auto selector = getOrParseSelector(text);
                // Safe to read the front step: a piece without compounds was never filed.
                const SimpleSelector& subject = selector->steps.front().compound;
                const std::vector<uint32_t>& tried = positions ? *positions : wantsNodeAll(subject) ? elementsAndTexts : elements;
                const std::optional<AncestorNames> needed = AncestorNames::neededBy(*selector);
                SelectorMatcher matcher(*selector);
                for (const uint32_t at : tried) {
                    HtmlNode* node = nodes[at];
                    // The subject is tested before the ancestor filter, so an error in the
                    // subject's own checks is raised even on nodes that the filter would drop.
                    if (!Selector::matchesSimple(*node, subject) || (needed && !above[at].holds(*needed)))
                        continue;
                    // `keep` is asked once per matching selector, so it can see the same node
                    // again, and it may be asked for a list that fails later on.
                    if (matcher.matchesBeyondSubject(node) && keep(*node))
                        found[entry.list].push_back({ entry.selector, at });
                }
            } catch (const stdext::exception& e) {
                // Can only replace an error of a later selector, since stopsBefore skipped this
                // entry otherwise. The earliest failing selector therefore wins, whatever order
                // the chains are tried in.
                out.m_errors[entry.list] = { entry.selector, e.what() };
            }
        }
    };
    // The map is ordered by address, which varies between runs. The result does not depend on it:
    // hits are sorted below and the earliest error is kept.
    for (const auto& [chain, positions] : candidates)
        tryChain(*chain, &positions);
    tryChain(m_universal, nullptr);

    // Holds, per node, the last list that took it. Each list is handled in one go, so a single
    // vector removes duplicates for all lists without being cleared in between.
    std::vector<uint32_t> seenBy(nodes.size(), kNone);
    for (auto& [list, matched] : found) {
        // A failed list gives its error and no nodes, even if some of its earlier selectors
        // matched.
        if (out.m_errors.contains(list))
            continue;
        // Chains were tried in no particular order, so sorting by selector and then by position
        // restores the grouping by selector. It also makes the duplicate test below keep the hit
        // of the earliest selector.
        std::sort(matched.begin(), matched.end(),
                  [](const Found& a, const Found& b) { return std::tie(a.selector, a.node) < std::tie(b.selector, b.node); });
        HtmlNodeList& listed = out.m_nodes[list];
        for (const auto& match : matched) {
            if (std::exchange(seenBy[match.node], list) != list)
                listed.push_back(nodes[match.node]->shared_from_this());
        }
    }
    return out;
}
