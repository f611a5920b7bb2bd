// Widgets for the nodes of an HTML document: style by tag, sheets matched to nodes per widget state,
// inherited values pushed down, and the node's CSS, inline style and attributes merged into its widget.
#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include "html/htmlmanager.h"
#include "html/selector.h"
#include "markup/vovanode.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "script/luainterface.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

namespace css {

// A sheet's rules by the selector list each one matches with; rules with the same list share it.
struct RuleIndex
{
    // Position i in the index stands for rule i of the sheet, so applyStyleSheet can ask for a
    // rule's list number by the rule's place in `rules`.
    explicit RuleIndex(const StyleSheet& sheet) : lists(selectorsOf(sheet)) {}

    // Gives one entry per rule in rule order, repeats included; dropping or reordering any would
    // shift the positions that `numberOf` is asked for. The views point into the text store the
    // rules share and copy nothing.
    static std::vector<std::string_view> selectorsOf(const StyleSheet& sheet)
    {
        std::vector<std::string_view> out;
        out.reserve(sheet.rules.size());
        for (const auto& rule : sheet.rules)
            out.push_back(rule.selectors().joined());
        return out;
    }

    SelectorIndex lists;
};

} // namespace css

namespace htmlbuild {
namespace {

// Names stand here without a leading "*", which isInheritable removes before it looks.
const std::unordered_set<std::string_view> kProps{ "color",          "cursor",         "direction",    "font",
                                                   "font-family",    "font-scale",     "font-size",    "font-style",
                                                   "font-variant",   "font-weight",    "letter-spacing", "line-height",
                                                   "text-align",     "text-indent",    "text-transform", "unicode-bidi",
                                                   "white-space",    "word-spacing",   "writing-mode", "hyphens",
                                                   "text-lang" };

// Names are looked up whole, so the bound "*src" needs an entry of its own beside "src". The
// translated name is also the one tested for inheritance: "color" on an img becomes "image-color",
// which is not in kProps.
const std::unordered_map<std::string_view, std::string_view> IMG_ATTR_TRANSLATED{
    { "offset-x", "image-offset-x" },
    { "offset-y", "image-offset-y" },
    { "offset", "image-offset" },
    { "width", "image-width" },
    { "height", "image-height" },
    { "size", "image-size" },
    { "rect", "image-rect" },
    { "clip", "image-clip" },
    { "fixed-ratio", "image-fixed-ratio" },
    { "repeated", "image-repeated" },
    { "smooth", "image-smooth" },
    { "color", "image-color" },
    { "border-top", "image-border-top" },
    { "border-right", "image-border-right" },
    { "border-bottom", "image-border-bottom" },
    { "border-left", "image-border-left" },
    { "border", "image-border" },
    { "auto-resize", "image-auto-resize" },
    { "individual-animation", "image-individual-animation" },
    { "src", "image-source" },
    { "*src", "*image-source" },
};

// Picks the style name that createWidgetFromNode looks up, with the tag itself as the default. A
// name the UI manager resolves to nothing ends as "UIHTML" there.
std::string styleNameForNode(const HtmlNode& node)
{
    if (node.tag == "hr")
        return "HorizontalSeparator";
    if (node.tag == "input") {
        const std::string& type = node.getAttr("type");
        // Every type other than these two gets the text field.
        return type == "radio" || type == "checkbox" ? "QtCheckBox" : "TextEdit";
    }
    if (node.tag == "select")
        return "QtComboBox";
    if (node.tag == "textarea")
        return "MultilineTextEdit";
    return node.tag;
}

// Stores one declaration on a node at once and, for an inheritable property, on its descendants
// too. InheritedWrites sends the non-inherited and the important declarations through here and
// records the rest.
void storeDeclaration(const HtmlNodePtr& node, const std::string& key, const css::Declaration& decl, const SharedText& value,
                      bool universal)
{
    StyleMap& map = node->ensureStyles().byState[key];
    const auto it = map.find(decl.property);
    // The first important value stays, even against a later important one. Returning here also
    // keeps the losing value from being pushed to the descendants.
    if (it != map.end() && it->second.important)
        return;
    // The empty text stands for the node's own value; a value pushed from above carries the html
    // id of the node it came from in that place.
    map[decl.property] = StyleValue{ value, makeSharedText({}), decl.important };
    // The values of a "*" rule are not pushed, as that selector matches the descendants itself.
    if (!universal && isInheritable(decl.property))
        setChildrenStyles(makeSharedText(node->widget ? node->widget->getHtmlId() : std::string()), node, key, decl.property, value);
}

// A node's attributes as they were when the walk began, in the map's order, with names and values in
// one buffer: a node may carry tens of thousands, and a copy of the map costs several times their text.
class AttributeSnapshot
{
public:
    // Two walks over the unchanged map: the first adds up the sizes so that the buffer is
    // allocated once, the second fills it. Attributes a=12 and b with an empty value give the text
    // "a12b" and the ends 1, 3, 4, 4, so name i is piece 2i and its value is piece 2i+1.
    explicit AttributeSnapshot(const std::unordered_map<std::string, std::string>& attributes)
    {
        size_t bytes = 0;
        for (const auto& [name, value] : attributes)
            bytes += name.size() + value.size();
        m_text.reserve(bytes);
        m_ends.reserve(attributes.size() * 2);
        for (const auto& [name, value] : attributes) {
            m_text += name;
            m_ends.push_back(m_text.size());
            m_text += value;
            m_ends.push_back(m_text.size());
        }
    }

    size_t size() const { return m_ends.size() / 2; }
    // Names and values are views into `m_text` and must not outlive the snapshot.
    std::string_view name(size_t i) const { return piece(2 * i); }
    std::string_view value(size_t i) const { return piece(2 * i + 1); }

private:
    std::string_view piece(size_t k) const
    {
        // A piece starts where the one before it ended, and the first at 0. An empty value has
        // equal begin and end and gives an empty view.
        const size_t begin = k ? m_ends[k - 1] : 0;
        return std::string_view(m_text).substr(begin, m_ends[k] - begin);
    }

    std::string m_text;
    std::vector<size_t> m_ends;
};

// The entry of a property under a state key, if the node has one.
StyleValue* findStyle(HtmlNode& node, const std::string& key, const std::string& property)
{
    // Looks with `find` throughout and creates nothing, so a node that is merely asked about gets
    // no style record and no empty state map.
    if (!node.styles)
        return nullptr;
    const auto byState = node.styles->byState.find(key);
    if (byState == node.styles->byState.end())
        return nullptr;
    const auto found = byState->second.find(property);
    return found == byState->second.end() ? nullptr : &found->second;
}

// A sheet's plain declarations of inheritable properties, recorded in order and pushed down in one walk
// per property and state key. Each node ends with what storing every declaration and pushing it down at
// once would have left: its last own declaration unless a later one of an ancestor reaches it; a node
// with an important value stops what comes from above. An important declaration settles what was
// recorded for its property first and is stored at once, so that it stops only what comes after it.
class InheritedWrites
{
public:
    // A node's own declarations of one property: the latest, and the latest that is pushed down.
    struct OwnWrite
    {
        // Numbers come from the counter in `store` and start at 1, so 0 means no such declaration.
        // The two differ when the latest one came from a "*" rule: red from "p" at 3 and then blue
        // from "*" at 5 leave seq 5 with blue and pushSeq 3 with red.
        uint64_t seq{ 0 };
        SharedText value;
        uint64_t pushSeq{ 0 };
        SharedText pushValue;
    };
    using Writes = std::unordered_map<HtmlNode*, OwnWrite>;

    // The record of one property under one state key; none for a property that is not inherited.
    Writes* writesFor(const std::string& key, const std::string& property)
    {
        if (!isInheritable(property))
            return nullptr;
        // Creates the record on first use. A std::map never moves its elements, so the returned
        // pointer stays good while further records are added.
        return &m_pending[{ key, property }];
    }

    // Takes the declarations in cascade order, since a later call beats an earlier one. `writes`
    // must be the record that writesFor gave for the same key and property. Plain inheritable
    // values only reach the nodes when the record is settled.
    void store(const HtmlNodePtr& node, const std::string& key, const css::Declaration& decl, const SharedText& value,
               bool universal, Writes* writes)
    {
        const uint64_t seq = ++m_seq;
        // Without inheritance there is nothing to order against the ancestors, so the value goes
        // straight to the node.
        if (!writes) {
            storeDeclaration(node, key, decl, value, universal);
            return;
        }
        // An important value is on the node as soon as it is declared, so this test sees it and
        // the later declaration is dropped before it can be recorded.
        if (const StyleValue* current = findStyle(*node, key, decl.property); current && current->important)
            return;
        if (decl.important) {
            // What was declared earlier has to be in place first. Say a span has green recorded
            // and its parent then gets an important blue: settled now, the push turns the span
            // blue; left pending, the green would later be written over it.
            settle(key, decl.property, *writes);
            storeDeclaration(node, key, decl, value, universal);
            return;
        }
        OwnWrite& write = (*writes)[node.get()];
        write.seq = seq;
        write.value = value;
        // A "*" declaration leaves the push fields alone, so an earlier value from another rule
        // can still go down to the children.
        if (!universal) {
            write.pushSeq = seq;
            write.pushValue = value;
        }
    }

    // Must follow the last `store`, or the recorded values never reach the nodes. The records are
    // independent of each other, so their order here does not matter.
    void settleAll()
    {
        for (auto& [keyAndProperty, writes] : m_pending)
            settle(keyAndProperty.first, keyAndProperty.second, writes);
    }

private:
    // Writes one record to the nodes in a single walk and empties it. Each visited node compares
    // its own latest number with that of the value coming from above, and the higher one wins.
    static void settle(const std::string& key, const std::string& property, Writes& writes)
    {
        if (writes.empty())
            return;
        struct Push
        {
            uint64_t seq;
            SharedText value;
            SharedText from;
        };
        // The stack refers to these by index, because the vector may move its elements when it
        // grows.
        std::vector<Push> pushes;
        const SharedText own = makeSharedText({});
        // Walks start at the written nodes below no other written node; -1: nothing comes from above.
        std::vector<std::pair<HtmlNode*, int32_t>> stack;
        // A written node below another one is reached by that one's walk. Starting there as well
        // would visit it a second time without the value from above.
        for (const auto& [node, write] : writes) {
            bool top = true;
            for (HtmlNodePtr up = node->getParent(); up && top; up = up->getParent())
                top = !writes.contains(up.get());
            if (top)
                stack.emplace_back(node, -1);
        }
        while (!stack.empty()) {
            // Copied out, since the entry is gone after pop_back.
            const auto [node, above] = stack.back();
            stack.pop_back();
            int32_t passed = above;
            if (const StyleValue* current = findStyle(*node, key, property); current && current->important) {
                // The important value stays and hides everything above from the subtree. Written
                // nodes further down are still visited and compare against nothing.
                passed = -1;
            } else {
                const auto found = writes.find(node);
                const OwnWrite* write = found == writes.end() ? nullptr : &found->second;
                // With nothing from above this is 0, below every real number, so any own
                // declaration wins.
                const uint64_t aboveSeq = above < 0 ? 0 : pushes[static_cast<size_t>(above)].seq;
                // Take green on a p at 1 and red on the div around it at 2. The div stores red and
                // pushes it with number 2; at the p, 1 is not above 2, so it takes red as
                // inherited from the div. With the numbers swapped the p keeps green.
                if (write && write->seq > aboveSeq)
                    node->ensureStyles().byState[key][property] = StyleValue{ write->value, own, false };
                else if (above >= 0)
                    node->ensureStyles().byState[key][property] =
                        StyleValue{ pushes[static_cast<size_t>(above)].value, pushes[static_cast<size_t>(above)].from, false };
                // The children get the node's own value only if it is newer than the one from
                // above, else the latter goes on. A node written by "*" rules alone has pushSeq 0
                // and never starts a push.
                if (write && write->pushSeq > aboveSeq) {
                    pushes.push_back({ write->pushSeq, write->pushValue,
                                       makeSharedText(node->widget ? node->widget->getHtmlId() : std::string()) });
                    passed = static_cast<int32_t>(pushes.size() - 1);
                }
                // Only elements keep the passed value as inheritable, as in setChildrenStyles;
                // other nodes just take it as a style.
                if (passed >= 0 && node->isElement())
                    node->ensureStyles().inheritable[key][property] = pushes[static_cast<size_t>(passed)].value;
            }
            // Children are visited even when nothing is passed down, because written nodes may lie
            // deeper. Reverse order makes the first child come off the stack first.
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                stack.emplace_back(it->get(), passed);
        }
        // The emptied record keeps its place in `m_pending`, so pointers from writesFor stay
        // usable and later declarations are recorded afresh.
        writes.clear();
    }

    uint64_t m_seq{ 0 };
    std::map<std::pair<std::string, std::string>, Writes> m_pending;
};

std::string trimmed(std::string_view text)
{
    std::string out(text);
    stdext::trim(out);
    return out;
}

} // namespace

OuterHtml::~OuterHtml() { g_lua.unref(m_ref); }

// The node is serialised on the first push only; later pushes fetch the same Lua value by its
// reference. Changes made to the node after the first push do not show in it.
int OuterHtml::push() const
{
    if (m_ref >= 0) {
        g_lua.getRef(m_ref);
        return 1;
    }
    g_lua.pushString(m_node.outerHTML());
    // Duplicated so that one copy serves `ref` and the other remains as the returned value.
    g_lua.pushValue();
    m_ref = g_lua.ref();
    return 1;
}

int push_luavalue(const OuterHtml& html) { return html.push(); }

bool isInheritable(std::string_view property)
{
    // A bound attribute such as "*color" inherits like "color".
    if (property.starts_with('*'))
        property.remove_prefix(1);
    return kProps.contains(property);
}

// Returns false when the node gets no widget of its own because Lua has taken it over; the caller
// then leaves out its subtree as well.
bool checkSpecialCase(const HtmlNodePtr& node, const UIWidgetPtr& parent, const std::string& moduleName)
{
    if (!parent || !parent->isOnHtml())
        return true;
    if (const std::string expression = node->getAttr("*for"); !expression.empty()) {
        const std::string finished = node->getAttr("*for-finished");
        // The loop attributes must be read before they are removed, and removed before outerHTML
        // is taken: otherwise the markup handed to Lua would still hold "*for", and every item
        // made from it would start the loop again.
        node->removeAttr("*for");
        node->removeAttr("*for-finished");
        parent->callLuaField("__childFor", moduleName, expression, node->outerHTML(), parent->getChildCount(), finished);
        return false;
    }
    // Children of a select become options by their text and value.
    if (parent->getHtmlNode()->tag == "select") {
        parent->callLuaField("addOptionFromHtml", node->textContent(), node->getAttr("value"));
        return false;
    }
    return true;
}

// Returns the top node's widget, or null if it got none. `widgets` is appended to in creation
// order, so a parent stands before its children.
UIWidgetPtr createWidgetFromNode(const HtmlNodePtr& topNode, const UIWidgetPtr& topParent, uint32_t docId,
                                 const std::string& moduleName, UIWidgetList& widgets)
{
    // Depth first in document order with an explicit stack, so deep documents do not exhaust the stack.
    UIWidgetPtr topWidget;
    std::vector<std::pair<HtmlNodePtr, UIWidgetPtr>> stack{ { topNode, topParent } };
    bool first = true;
    while (!stack.empty()) {
        auto [node, parent] = std::move(stack.back());
        stack.pop_back();
        // True for the first entry popped only, which is the top node.
        const bool isTop = std::exchange(first, false);
        if (!checkSpecialCase(node, parent, moduleName) || node->type == HtmlNodeType::Comment ||
            node->type == HtmlNodeType::Declaration)
            continue;
        std::string styleName = g_ui.getStyleName(styleNameForNode(*node));
        if (styleName.empty())
            styleName = "UIHTML";
        const UIWidgetPtr widget = g_ui.createWidget(styleName, parent);
        // A node whose widget cannot be built is skipped with its subtree; the failure was logged.
        if (!widget)
            continue;
        widgets.push_back(widget);
        node->widget = widget;
        widget->setHtmlNode(node);
        widget->setHtmlRootId(docId);
        widget->ensureUniqueId();
        if (node->type == HtmlNodeType::Text) {
            widget->setTextAlign(Fw::AlignTopLeft);
            widget->setFocusable(false);
            widget->setPhantom(true);
        }
        // An interpolated text is turned into a bound attribute, which the attribute loop of
        // applyAttributesAndStyles later hands to Lua.
        if (node->interpolated)
            node->setAttr("*text", node->text);
        if (isTop)
            topWidget = widget;
        widget->reserveChildren(node->children.size());
        // Pushed last to first, so the first child is popped next and its whole subtree is built
        // before its sibling. The widget already exists as their parent.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.emplace_back(*it, widget);
    }
    return topWidget;
}

namespace {

// The state keys a rule's declarations are stored under.
std::vector<std::string> stateKeys(const css::Rule& rule)
{
    if (!rule.meta().anyStates())
        return { "styles" };
    // One key per state, in selector order: a plain "hover" and a negated "focus" give "$hover"
    // and "$!focus". applyStyleSheet compares these lists as they are when it joins rules, so the
    // order counts.
    std::vector<std::string> keys;
    for (const auto& meta : rule.meta()) {
        for (const auto& pseudo : meta.pseudos)
            keys.push_back((pseudo.negated ? "$!" : "$") + pseudo.name);
    }
    return keys;
}

// The declarations of rules [first, end), which reach the same nodes under the same state keys, that
// storing them all in turn leaves in place: per property the first important one, else the last one.
std::vector<css::Declaration> lastingDeclarations(const std::deque<css::Rule>& rules, size_t first, size_t end)
{
    // A single rule with fewer than two declarations has nothing to drop and skips the table.
    if (end - first == 1) {
        const css::DeclarationList list = rules[first].declarations();
        if (list.size() < 2)
            return { list.begin(), list.end() };
    }
    struct Place
    {
        size_t rule;
        size_t index;
        bool important;
    };
    // The keys are views into the sheet's text, so no property name is copied.
    std::unordered_map<std::string_view, Place> lasting;
    for (size_t rule = first; rule < end; ++rule) {
        const css::DeclarationList list = rules[rule].declarations();
        for (size_t i = 0; i < list.size(); ++i) {
            const Place place{ rule, i, list.important(i) };
            const auto [it, added] = lasting.try_emplace(list.property(i), place);
            // For red, important blue, green the place moves from red to blue and then stays, so
            // green is dropped. A second important value is dropped in the same way.
            if (!added && !it->second.important)
                it->second = place;
        }
    }
    std::vector<Place> kept;
    kept.reserve(lasting.size());
    for (const auto& [property, place] : lasting)
        kept.push_back(place);
    // The hash table has no useful order; sorting by rule and then by index brings back source
    // order.
    std::sort(kept.begin(), kept.end(),
              [](const Place& a, const Place& b) { return std::tie(a.rule, a.index) < std::tie(b.rule, b.index); });
    std::vector<css::Declaration> out;
    out.reserve(kept.size());
    for (const auto& place : kept)
        out.push_back(rules[place.rule].declarations()[place.index]);
    return out;
}

// Builds the index on first use and keeps it in the sheet. It goes by rule position, so the rules
// must not be added to, removed or reordered afterwards.
const css::RuleIndex& ruleIndexOf(const css::StyleSheet& sheet)
{
    if (!sheet.index)
        sheet.index = std::make_shared<const css::RuleIndex>(sheet);
    return *sheet.index;
}

} // namespace

// Stores the sheet's values on the nodes that have a widget and are not finished yet, so it has to
// run after createWidgetFromNode and before applyAttributesAndStyles.
void applyStyleSheet(const HtmlNodePtr& root, const css::StyleSheet& sheet)
{
    const css::RuleIndex& index = ruleIndexOf(sheet);
    // Storing values changes no match: the nodes of every rule are found in one pass over the document.
    const SelectorIndex::Matches matches =
        index.lists.match(root, [](const HtmlNode& node) { return node.widget && !node.stylesApplied; });
    InheritedWrites inherited;
    try {
        // The body moves `first` itself: by one past a rule without nodes, else past the whole run
        // of joined rules.
        for (size_t first = 0; first < sheet.rules.size();) {
            const css::Rule& rule = sheet.rules[first];
            const uint32_t list = index.lists.numberOf(first);
            const std::string_view joined = rule.selectors().joined();
            // Raised only when the rule's turn comes, so the rules before it have already been
            // stored or recorded.
            if (const std::string_view error = matches.error(list); !error.empty())
                throw stdext::exception("style rule '{}': {}", joined, error);
            const HtmlNodeList& nodes = matches.nodes(list);
            if (nodes.empty()) {
                ++first;
                continue;
            }
            // The rules after it with the same selectors and states store as one.
            const std::vector<std::string> keyNames = stateKeys(rule);
            // Only neighbours are joined, since a rule in between may write the same property. Of
            // p, p, div, p with no states the first two become one run and the last p stays alone.
            size_t end = first + 1;
            while (end < sheet.rules.size() && index.lists.numberOf(end) == list && stateKeys(sheet.rules[end]) == keyNames)
                ++end;
            // Holds for a list that is "*" as a whole, not for "*,p". A selector of which only
            // states were left also reads "*" here.
            const bool universal = joined == "*";
            // One copy of each value for all the nodes the rules match.
            const std::vector<css::Declaration> declarations = lastingDeclarations(sheet.rules, first, end);
            first = end;
            std::vector<SharedText> values;
            values.reserve(declarations.size());
            for (const auto& decl : declarations)
                values.push_back(makeSharedText(decl.value));
            // The state keys in order, each with the record of every declaration's property under it.
            std::vector<std::pair<std::string, std::vector<InheritedWrites::Writes*>>> keys;
            for (const auto& key : keyNames) {
                std::vector<InheritedWrites::Writes*> writes;
                writes.reserve(declarations.size());
                // Looked up once per key and declaration instead of once per node. The entry is
                // null for a property that is not inherited.
                for (const auto& decl : declarations)
                    writes.push_back(inherited.writesFor(key, decl.property));
                keys.emplace_back(key, std::move(writes));
            }
            // Later nodes draw higher numbers, so when an ancestor is listed before a nested match
            // of the same rule, the nested node keeps its own value.
            for (const auto& node : nodes) {
                for (const auto& [key, writes] : keys) {
                    for (size_t i = 0; i < declarations.size(); ++i)
                        inherited.store(node, key, declarations[i], values[i], universal, writes[i]);
                }
            }
        }
    } catch (...) {
        // Non-inherited values are on the nodes by now; settling puts the recorded ones of the
        // same rules beside them before the error goes on.
        inherited.settleAll();
        throw;
    }
    inherited.settleAll();
}

// Gives a value to all descendants of `top`, replacing plain values they had. `top` itself only
// gets the inheritable entry; its own style is the caller's matter. `htmlId` names the source in
// every entry.
void setChildrenStyles(const SharedText& htmlId, const HtmlNodePtr& top, const std::string& key, const std::string& property,
                       const SharedText& value)
{
    if (top->isElement())
        top->ensureStyles().inheritable[key][property] = value;
    std::vector<HtmlNode*> stack;
    for (auto it = top->children.rbegin(); it != top->children.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        HtmlNode* node = stack.back();
        stack.pop_back();
        HtmlNodeStyles& styles = node->ensureStyles();
        StyleMap& map = styles.byState[key];
        const auto found = map.find(property);
        // An important value stops the push for this node and everything below it.
        if (found != map.end() && found->second.important)
            continue;
        map[property] = StyleValue{ value, htmlId, false };
        if (node->isElement())
            styles.inheritable[key][property] = value;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
}

// Adds to `out` and lets a repeated property replace the earlier entry. Pieces without a colon,
// such as blanks after the last ";", are passed over. The map orders the result by name, not by
// source.
void parseAttrPropList(std::string_view text, std::map<std::string, std::string>& out)
{
    for (const auto& piece : stdext::split(text, ";")) {
        const std::string declaration = trimmed(piece);
        const auto parts = stdext::split(declaration, ":");
        if (parts.size() < 2)
            continue;
        out[trimmed(parts[0])] = trimmed(parts[1]);
    }
}

// Finishes one widget: inline style, text, merged sheet styles, radio group, then attributes. A
// parent must be processed before its children, because its inheritable inline values are pushed
// into their style records, which each child reads once here.
void applyAttributesAndStyles(const UIWidgetPtr& widget, const HtmlNodePtr& node,
                              std::unordered_map<std::string, UIWidgetPtr>& radioGroups, const std::string& moduleName,
                              const OuterHtml& outerHtml, MergedStyles& mergedStyles)
{
    if (const std::string& inlineStyle = node->getAttr("style"); !inlineStyle.empty()) {
        auto& inlineStyles = node->ensureStyles().inlineStyle;
        parseAttrPropList(inlineStyle, inlineStyles);
        const SharedText htmlId = makeSharedText(widget->getHtmlId());
        // setChildrenStyles changes the descendants' records and this node's inheritable map, but
        // not the inline map being walked.
        for (const auto& [property, value] : inlineStyles) {
            if (isInheritable(property))
                setChildrenStyles(htmlId, node, "styles", property, makeSharedText(value));
        }
    }

    if (!node->text.empty())
        widget->setText(node->text, false);

    const auto styleNode = VOVANode::create();
    // Gathers the plain-state values so that inline ones can replace them before anything reaches
    // the widget. Other states go straight into child nodes named by their key.
    StyleMap working;
    // A node that no rule, inline style or inherited value reached keeps no style record.
    static const HtmlNodeStyles kNoStyles;
    const HtmlNodeStyles& styles = node->styles ? *node->styles : kNoStyles;
    for (const auto& [key, properties] : styles.byState) {
        if (key == "styles") {
            for (const auto& [property, value] : properties)
                working[property] = value;
            continue;
        }
        const auto stateNode = VOVANode::create(key);
        for (const auto& [property, value] : properties)
            stateNode->addChild(VOVANode::create(property, value.value));
        styleNode->addChild(stateNode);
    }
    // The empty source makes these the node's own values, so a property set inline is not reported
    // as inherited at the end.
    for (const auto& [property, value] : styles.inlineStyle)
        working[property] = StyleValue{ makeSharedText(value), makeSharedText({}), false };
    for (const auto& [property, value] : working)
        styleNode->addChild(VOVANode::create(property, value.value));
    widget->mergeStyleSharing(styleNode, mergedStyles);

    if (node->tag == "input" && node->getAttr("type") == "radio") {
        if (const std::string& name = node->getAttr("name"); !name.empty()) {
            // The map comes from the caller, so buttons of the same name met in different calls
            // share one group. This lookup adds an empty entry for a new name, which is erased
            // below if no group could be made; the next button then tries again.
            UIWidgetPtr& group = radioGroups[name];
            if (!group) {
                // Thrown from here, a result that is no widget would leave the document half
                // styled: the button goes on without a group instead.
                try {
                    group = g_lua.callGlobalField<UIWidgetPtr>("UIRadioGroup", "create");
                } catch (const LuaException& e) {
                    g_logger.error("Unable to create the radio group '{}': {}", name, e.what());
                }
            }
            if (group)
                group->callLuaField("addWidget", widget);
            else
                radioGroups.erase(name);
        }
    }

    // The attribute loop may reach Lua, which may change the node's attributes: walk a snapshot.
    const AttributeSnapshot attributes(node->attributes);
    for (size_t i = 0; i < attributes.size(); ++i) {
        const std::string_view value = attributes.value(i);
        const std::string styleName = widget->getStyleName();
        // A copy, because the steps below rename it. Their order matters: the img table sees the
        // names left by the earlier renames.
        std::string name(attributes.name(i));
        if (name == "*if")
            name = "*condition-if";
        else if (name == "*style")
            name = "*mergeStyle";
        // For widgets of other styles the value is their text; these two receive it under its own
        // name.
        if (styleName != "CheckBox" && styleName != "ComboBox") {
            if (name == "value")
                name = "text";
            else if (name == "*value")
                name = "*text";
        }
        if (node->tag == "img") {
            if (const auto it = IMG_ATTR_TRANSLATED.find(name); it != IMG_ATTR_TRANSLATED.end())
                name = std::string(it->second);
        }
        // Plain "style" was applied above, while "*style" has been renamed by now and passes. The
        // first test takes every name that begins with "on".
        if (name.starts_with("on") || name.starts_with("*for") || name == "id" || name == "style" || name == "anchor")
            continue;
        if (name == "class") {
            for (const auto& className : stdext::split(value, " ")) {
                if (className.empty())
                    continue;
                // Class names without a style are ignored; the others are merged in the order
                // written, a later one on top.
                if (const auto classStyle = g_ui.getStyle(className))
                    widget->mergeStyle(classStyle);
            }
            continue;
        }
        if (name == "layout") {
            std::map<std::string, std::string> entries;
            parseAttrPropList(value, entries);
            const auto layoutNode = VOVANode::create("layout");
            for (const auto& [property, entry] : entries)
                layoutNode->addChild(VOVANode::create(property, entry));
            // mergeStyle reads properties from the children of the node it is given, so the layout
            // node needs a parent. A value "type: grid; columns: 2" becomes one "layout" child
            // holding both entries.
            const auto holder = VOVANode::create();
            holder->addChild(layoutNode);
            widget->mergeStyle(holder);
            continue;
        }
        widget->callLuaField("__applyOrBindHtmlAttribute", name, value, isInheritable(name), moduleName, outerHtml);
    }

    // Maps each plain-state property that came from above to the html id of the node it came from.
    std::map<std::string, std::string> inherited;
    for (const auto& [property, value] : working) {
        if (isInheritable(property) && value.isInherited())
            inherited[property] = *value.inheritedFrom;
    }
    widget->callLuaField("__onHtmlProcessFinished", inherited);
    // Set last: from now on applyStyleSheet leaves this node out of its matches.
    node->stylesApplied = true;
}

} // namespace htmlbuild
