#include "html/selector.h"

#include <limits>
#include <unordered_set>

#include "html/cssparser.h"
#include "runtime/exception.h"

namespace {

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
    explicit SelectorMatcher(const Selector& selector) : m_steps(selector.steps) {}

    bool matches(const HtmlNode* subject)
    {
        // Only a subject is asked for the first step: one that fails it is not worth recording.
        if (!subject || !Selector::matchesSimple(*subject, m_steps.front().compound))
            return false;
        if (m_steps.size() == 1)
            return true;
        if (const auto known = open({ subject, 0, Reach::Exact }))
            return *known;
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.tried == top.count) {
                m_settled[top.goal] = false;
                m_stack.pop_back();
                continue;
            }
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
            return std::hash<const void*>()(goal.node) ^ (goal.step * 3 + static_cast<size_t>(goal.reach)) * 0x9E3779B97F4A7C15ull;
        }
    };
    // A goal being settled: it holds when any of its next goals does.
    struct Frame
    {
        Goal goal;
        Goal next[2];
        uint8_t count;
        uint8_t tried;
    };

    static const HtmlNode* parentOf(const HtmlNode* node) { return node->parent.lock().get(); }

    const HtmlNode* previousElementOf(const HtmlNode* node)
    {
        if (const auto it = m_previous.find(node); it != m_previous.end())
            return it->second;
        const HtmlNodePtr parent = node->parent.lock();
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
                if (goal.step + 1 == m_steps.size())
                    return m_settled[goal] = true;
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
            case Reach::Upward:
                frame.next[0] = { goal.node, goal.step, Reach::Exact };
                frame.next[1] = { parentOf(goal.node), goal.step, Reach::Upward };
                frame.count = 2;
                break;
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

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1)
            throw stdext::exception("invalid an+b number '{}' in selector", text);
        ++pos;
    }
    if (pos == digits)
        throw stdext::exception("invalid an+b number '{}' in selector", text);
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        throw stdext::exception("invalid an+b number '{}' in selector", text);
    return static_cast<int>(value);
}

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
    if (functional(text, "not", arg) || functional(text, "is", arg) || functional(text, "where", arg)) {
        for (const auto& inner : Selector::splitSelectorList(arg)) {
            auto selector = getOrParseSelector(inner);
            if (!selector->steps.empty())
                check.selectors.push_back(std::move(selector));
        }
    } else if (functional(text, "has", arg)) {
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
        SelectorMatcher matcher(*selector);
        std::vector<const HtmlNode*> stack;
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

std::vector<std::string> Selector::tokenize(std::string_view text)
{
    std::vector<std::string> tokens;
    std::string current;
    int bracket = 0, paren = 0;
    auto flush = [&] {
        if (!current.empty())
            tokens.push_back(std::move(current));
        current.clear();
    };
    for (const char c : text) {
        if (c == '[')
            ++bracket;
        else if (c == ']')
            --bracket;
        else if (c == '(')
            ++paren;
        else if (c == ')')
            --paren;
        if (bracket != 0 || paren != 0) {
            current += c;
            continue;
        }
        if (c == '+' || c == '>' || c == '~') {
            flush();
            tokens.emplace_back(1, c);
        } else if (isWhite(c)) {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return tokens;
}

Selector Selector::parse(std::string_view text)
{
    if (css::parenthesisDepth(text) > css::MAX_NESTING_DEPTH)
        throw stdext::exception("selector '{}...' nests deeper than {} levels", text.substr(0, 40), css::MAX_NESTING_DEPTH);
    struct LStep
    {
        SimpleSelector compound;
        char combinator;
    };
    std::vector<LStep> lsteps;
    char pending = ' ';
    for (const auto& token : tokenize(text)) {
        if (token == "+" || token == ">" || token == "~") {
            pending = token[0];
            continue;
        }
        lsteps.push_back({ parseCompound(token), pending });
        pending = ' ';
    }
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

SimpleSelector Selector::parseCompound(std::string_view text)
{
    SimpleSelector out;
    size_t pos = 0;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!text.empty() && text[0] == '*')
        pos = 1;
    else if (!text.empty() && isLetter(text[0]))
        out.tag = asciiLower(readName(text, pos));
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '#') {
            ++pos;
            out.id = std::string(readName(text, pos));
        } else if (c == '.') {
            ++pos;
            const std::string_view name = readName(text, pos);
            if (!name.empty())
                out.classes.emplace_back(name);
        } else if (c == '[') {
            ++pos;
            while (pos < text.size() && isWhite(text[pos]))
                ++pos;
            const size_t nameStart = pos;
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
            const size_t close = text.find(']', pos);
            pos = close == std::string_view::npos ? text.size() : close + 1;
            out.attrs.push_back(std::move(test));
        } else if (c == ':') {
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
            out.pseudos.emplace_back(text.substr(start, pos - start));
        } else {
            ++pos;
        }
    }
    // A long run of pseudo-classes costs each candidate node only the distinct ones it may fail.
    std::unordered_set<std::string_view> seen;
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
        case AttrOp::DashMatch:
            return actual == value || (actual.size() > value.size() && actual.starts_with(value) && actual[value.size()] == '-');
    }
    return false;
}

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
    if (before.empty() || before == "+")
        a = 1;
    else if (before == "-")
        a = -1;
    else
        a = readInt(before);
    const int64_t b = after.empty() ? 0 : readInt(after);
    if (a == 0)
        return position == b;
    const int64_t diff = position - b;
    return diff % a == 0 && diff / a >= 0;
}

bool Selector::matchesSimple(const HtmlNode& node, const SimpleSelector& compound)
{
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
        if (test.op == AttrOp::Exists ? !node.hasAttr(test.name) : !attrMatch(node.getAttr(test.name), test))
            return false;
    }
    for (const auto& check : compound.checks) {
        if (!pseudoPasses(node, check))
            return false;
    }
    return true;
}

bool wantsNodeAll(const SimpleSelector& compound)
{
    for (const auto& pseudo : compound.pseudos) {
        if (pseudo == "node-all" || pseudo == "all-node" || pseudo == "nodes")
            return true;
    }
    return false;
}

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

std::shared_ptr<const Selector> getOrParseSelector(const std::string& text)
{
    auto& cache = selectorCache();
    if (const auto it = cache.find(text); it != cache.end())
        return it->second;
    if (cache.size() >= MAX_CACHED_SELECTORS)
        cache.clear();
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
        forEachInWalkOrder(*root, [&](HtmlNode* node) {
            if ((node->isElement() || node->type == HtmlNodeType::Text) && scope.contains(node))
                out.push_back(node->shared_from_this());
        });
        return;
    }
    const HtmlNodePtr document = root->documentRoot();
    if (!subject.id.empty()) {
        const HtmlNodePtr node = document->getById(subject.id);
        if (node && node->isElement() && scope.contains(node.get()))
            out.push_back(node);
        return;
    }
    const bool tagSet = !subject.tag.empty() && subject.tag != "*";
    if (!subject.classes.empty()) {
        const size_t before = out.size();
        for (auto& node : document->getByClass(subject.classes.front())) {
            if (scope.contains(node.get()))
                out.push_back(std::move(node));
        }
        if (out.size() > before) {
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
    forEachInWalkOrder(*root, [&](HtmlNode* node) {
        if (node->isElement())
            out.push_back(node->shared_from_this());
    });
}

// Selector lists are read one selector at a time: a list of many selectors is never copied whole.
template<typename F>
void runQuery(const HtmlNodePtr& root, std::string_view text, F&& onMatch)
{
    if (!root)
        return;
    ScopeGuard guard(root.get());
    ScopeTest scope(root.get());
    HtmlNodeList candidates;
    std::string selectorText;
    forEachInList(text, [&](std::string_view piece) {
        selectorText.assign(piece);
        const auto selector = getOrParseSelector(selectorText);
        if (selector->steps.empty())
            return true;
        candidates.clear();
        seedCandidates(root, *selector, scope, candidates);
        SelectorMatcher matcher(*selector);
        for (const auto& node : candidates) {
            if (node == root || !matcher.matches(node.get()))
                continue;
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
    runQuery(root, selectors, [&](const HtmlNodePtr& node) {
        found = node;
        return false;
    });
    return found;
}
