/*
 * Implements the node tree of a parsed HTML document: attributes, sibling positions, text,
 * structural edits, lookups and writing the tree back as HTML. The node at the top of a tree owns
 * the indexes by id, class and tag, and lookups from a node below it climb there first. Edits must
 * keep three things in step: the parent links, those indexes, and the cached positions of the
 * siblings. Class and tag entries are not searched for when a node leaves; its serial is cleared,
 * which makes them stale, and a later sweep removes them. Copying, writing and freeing a tree use
 * explicit stacks, so deep trees do not exhaust the call stack.
 */
#include "html/htmlnode.h"

#include <algorithm>
#include <atomic>

#include "html/htmlparser.h"
#include "html/selector.h"
#include "widgets/uiwidget.h"

// Changes only the letters A to Z, whatever the locale, so the bytes of UTF-8 characters pass
// through unaltered. Attribute names and tag lookups rely on it to ignore case.
std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

// getAttr returns a reference, so a missing attribute needs a string that outlives the call.
const std::string kEmpty;

// Tags whose content setInnerHTML stores as plain text instead of parsing it into child nodes.
bool isTextOnlyTag(std::string_view tag)
{
    return tag == "script" || tag == "style" || tag == "title" || tag == "textarea" || tag == "option";
}

// Ampersands are escaped in both modes. Angle brackets are escaped only in text, and double quotes
// only in attribute values, where they would end the value early.
void appendEscaped(std::string& out, std::string_view text, bool attribute)
{
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<':
                if (attribute)
                    out += c;
                else
                    out += "&lt;";
                break;
            case '>':
                if (attribute)
                    out += c;
                else
                    out += "&gt;";
                break;
            case '"':
                if (attribute)
                    out += "&quot;";
                else
                    out += c;
                break;
            default: out += c;
        }
    }
}

using IndexLists = std::unordered_map<std::string, std::vector<HtmlIndexEntry>>;

// Documents may be parsed on any thread.
std::atomic<uint64_t> g_lastIndexSerial{ 0 };
// Both counters are incremented before use, so numbers start at 1 and a serial of 0 on a node
// matches no indexes.
std::atomic<uint64_t> g_lastIndexStamp{ 0 };

// The entry's element, while it is still listed under the entry's stamp.
HtmlNodePtr listed(const HtmlIndexes& indexes, const HtmlIndexEntry& entry)
{
    HtmlNodePtr node = entry.node.lock();
    // The stamp tells old listings from new ones. An element listed with stamp 5, taken out and
    // listed again with stamp 9 has the same serial both times, but its old entries no longer
    // count.
    if (!node || node->indexSerial != indexes.serial || node->indexStamp != entry.stamp)
        return nullptr;
    return node;
}

// Answers elements in the order they were registered, which can differ from document order after
// an insertion in the middle. Stale entries are passed over and left for sweep.
std::vector<HtmlNodePtr> liveEntries(const HtmlIndexes& indexes, const IndexLists& lists, const std::string& key)
{
    std::vector<HtmlNodePtr> out;
    if (const auto it = lists.find(key); it != lists.end()) {
        for (const auto& entry : it->second) {
            if (HtmlNodePtr node = listed(indexes, entry))
                out.push_back(std::move(node));
        }
    }
    return out;
}

// Removes the stale class and tag entries, drops lists that became empty, and counts the remaining
// entries afresh. The id index needs no sweep because unregistering erases from it directly.
void sweep(HtmlIndexes& indexes)
{
    indexes.entries = 0;
    for (IndexLists* lists : { &indexes.byClass, &indexes.byTag }) {
        for (auto it = lists->begin(); it != lists->end();) {
            std::erase_if(it->second, [&](const HtmlIndexEntry& entry) { return !listed(indexes, entry); });
            indexes.entries += it->second.size();
            it = it->second.empty() ? lists->erase(it) : std::next(it);
        }
    }
    indexes.dropped = 0;
}

} // namespace

HtmlIndexes::HtmlIndexes() : serial(++g_lastIndexSerial) {}

HtmlNode::~HtmlNode()
{
    if (children.empty())
        return;
    // Take over the children of every node that dies with this one, so no destructor recurses.
    std::vector<HtmlNodePtr> stack = std::move(children);
    while (!stack.empty()) {
        HtmlNodePtr node = std::move(stack.back());
        stack.pop_back();
        // A count of one means that only this local pointer holds the node, so it dies at the end
        // of the step. A node that is also held elsewhere keeps its children.
        if (node.use_count() == 1) {
            for (auto& child : node->children)
                stack.push_back(std::move(child));
            node->children.clear();
        }
    }
}

// The tag is kept as given; registerOne lowers it only for the index key.
HtmlNodePtr HtmlNode::create(HtmlNodeType type, std::string tag)
{
    auto node = std::make_shared<HtmlNode>();
    node->type = type;
    node->tag = std::move(tag);
    return node;
}

// A missing attribute and one with an empty value look the same here; hasAttr tells them apart.
// The reference holds until that attribute is changed or removed.
const std::string& HtmlNode::getAttr(std::string_view name) const
{
    const auto it = attributes.find(asciiLower(name));
    return it == attributes.end() ? kEmpty : it->second;
}

bool HtmlNode::hasAttr(std::string_view name) const { return attributes.contains(asciiLower(name)); }

// Touches the attribute map alone; the class list and the index entries are not updated from here.
const std::string& HtmlNode::setAttr(std::string_view name, std::string value)
{
    auto& slot = attributes[asciiLower(name)];
    slot = std::move(value);
    return slot;
}

bool HtmlNode::removeAttr(std::string_view name) { return attributes.erase(asciiLower(name)) > 0; }

// Counts from 0 over all nodes, text and comments included, unlike indexAmongElements, which
// counts from 1 over elements. The result is -1 without a parent.
int HtmlNode::indexInParent() const
{
    const HtmlNodePtr p = parent.lock();
    if (!p)
        return -1;
    for (size_t i = 0; i < p->children.size(); ++i) {
        if (p->children[i].get() == this)
            return static_cast<int>(i);
    }
    return -1;
}

// Text and comment siblings do not count against it, but the node itself has to be an element.
bool HtmlNode::isOnlyChild() const
{
    const HtmlNodePtr p = parent.lock();
    if (!p || !isElement())
        return false;
    int elements = 0;
    for (const auto& child : p->children)
        elements += child->isElement() ? 1 : 0;
    return elements == 1;
}

bool HtmlNode::isLastChild() const
{
    const HtmlNodePtr p = parent.lock();
    if (!p)
        return false;
    // Trailing text and comments are skipped: the first element met from the end decides. A text
    // node is therefore never the last child.
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) {
        if ((*it)->isElement())
            return it->get() == this;
    }
    return false;
}

// Comments and text nodes of zero length leave a node empty, but text made of spaces does not. The
// node's own text field is not looked at.
bool HtmlNode::isEmpty() const
{
    for (const auto& child : children) {
        if (child->isElement() || (child->type == HtmlNodeType::Text && !child->text.empty()))
            return false;
    }
    return true;
}

// Counts from 1, with 0 for a node without a parent: among a text, a div, a comment and a span,
// the span answers 2. The result is cached, so code that changes a list of children must make the
// affected siblings forget their caches.
uint32_t HtmlNode::indexAmongElements() const
{
    const HtmlNodePtr p = parent.lock();
    if (!p)
        return 0;
    if (elementIndexCache >= 0)
        return static_cast<uint32_t>(elementIndexCache);
    uint32_t count = 0;
    for (const auto& child : p->children) {
        if (!child->isElement())
            continue;
        ++count;
        if (child.get() == this)
            break;
    }
    elementIndexCache = static_cast<int32_t>(count);
    return count;
}

// Works like indexAmongElements but counts only siblings with the same tag: in div, span, div the
// second div answers 2.
uint32_t HtmlNode::indexAmongType() const
{
    const HtmlNodePtr p = parent.lock();
    if (!p)
        return 0;
    if (typeIndexCache >= 0)
        return static_cast<uint32_t>(typeIndexCache);
    uint32_t count = 0;
    for (const auto& child : p->children) {
        if (!child->isElement() || child->tag != tag)
            continue;
        ++count;
        if (child.get() == this)
            break;
    }
    typeIndexCache = static_cast<int32_t>(count);
    return count;
}

// A node without a living parent is its own root, so a detached subtree has indexes separate from
// those of the document it left.
HtmlNodePtr HtmlNode::documentRoot()
{
    HtmlNodePtr node = shared_from_this();
    while (HtmlNodePtr up = node->parent.lock())
        node = std::move(up);
    return node;
}

// Empty texts share one string, which saves an allocation for each; the result is never null.
SharedText makeSharedText(std::string text)
{
    static const SharedText empty = std::make_shared<const std::string>();
    return text.empty() ? empty : std::make_shared<const std::string>(std::move(text));
}

HtmlNodeStyles& HtmlNode::ensureStyles()
{
    if (!styles)
        styles = std::make_unique<HtmlNodeStyles>();
    return *styles;
}

// Inline style wins. Otherwise the first state in the map's order that has the property answers,
// whatever state the node is in now. An empty result can also mean that the property is not set.
std::string HtmlNode::getStyle(std::string_view property) const
{
    if (!styles)
        return {};
    const std::string key(property);
    if (const auto it = styles->inlineStyle.find(key); it != styles->inlineStyle.end())
        return it->second;
    for (const auto& [state, map] : styles->byState) {
        if (const auto it = map.find(key); it != map.end())
            return it->second.text();
    }
    return {};
}

HtmlNodeList HtmlNode::querySelectorAll(std::string_view selector)
{
    // The leading colons pick the free function; without them the method would be found instead.
    // shared_from_this requires the node to be owned by a shared_ptr.
    return ::querySelectorAll(shared_from_this(), selector);
}

HtmlNodePtr HtmlNode::querySelector(std::string_view selector) { return ::querySelector(shared_from_this(), selector); }

// A text node answers its text, and comments and declarations answer nothing. For an element, its
// own text field comes first, followed by that of its descendants in document order.
std::string HtmlNode::textContent() const
{
    if (type == HtmlNodeType::Text)
        return text;
    if (type != HtmlNodeType::Element)
        return {};
    std::string out;
    std::vector<const HtmlNode*> stack{ this };
    while (!stack.empty()) {
        const HtmlNode* node = stack.back();
        stack.pop_back();
        if (node->type == HtmlNodeType::Text || node->isElement())
            out += node->text;
        if (node->isElement()) {
            // Children are pushed last to first, so the first one is popped next.
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                stack.push_back(it->get());
        }
    }
    return out;
}

// Searches the whole document, not just the subtree of the node it is called on. Null also results
// when the document has no indexes or the listed element is gone.
HtmlNodePtr HtmlNode::getById(const std::string& id)
{
    const HtmlNodePtr root = documentRoot();
    if (!root->indexes)
        return nullptr;
    const auto& byId = root->indexes->byId;
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second.lock();
}

HtmlNodeList HtmlNode::getByClass(const std::string& name)
{
    const HtmlNodePtr root = documentRoot();
    return root->indexes ? liveEntries(*root->indexes, root->indexes->byClass, name) : HtmlNodeList{};
}

HtmlNodeList HtmlNode::getByTag(std::string_view tag)
{
    const HtmlNodePtr root = documentRoot();
    // The key is lowered in the same way as when registerOne stored it.
    return root->indexes ? liveEntries(*root->indexes, root->indexes->byTag, asciiLower(tag)) : HtmlNodeList{};
}

void HtmlNode::append(const HtmlNodePtr& child) { attachChild(child, children.size()); }

void HtmlNode::prepend(const HtmlNodePtr& child) { attachChild(child, 0); }

void HtmlNode::insert(const HtmlNodePtr& child, size_t index) { attachChild(child, std::min(index, children.size())); }

// Places a child at an index, moving it from its present parent if it has one. An index beyond the
// end appends.
void HtmlNode::attachChild(const HtmlNodePtr& child, size_t index)
{
    if (!child)
        return;
    const HtmlNodePtr self = shared_from_this();
    if (const HtmlNodePtr oldParent = child->parent.lock()) {
        if (oldParent.get() == this) {
            const auto it = std::find(children.begin(), children.end(), child);
            if (it != children.end()) {
                // When a child moves within the same parent, the index applies to the list without
                // it: moving a to index 2 in a, b, c first leaves b, c, and then gives b, c, a.
                children.erase(it);
                index = std::min(index, children.size());
            }
        } else {
            detachFromCurrentParent(child);
        }
    }
    child->parent = self;
    index = std::min(index, children.size());
    children.insert(children.begin() + static_cast<ptrdiff_t>(index), child);
    registerSubtreeInIndexes(child);
    // An insertion shifts the siblings behind it, so their cached positions no longer hold.
    invalidateChildCaches();
    if (widget)
        widget->ensureUniqueId();
}

// Leaves the index entries alone, unlike remove, because attachChild registers the subtree again
// right afterwards, and registerOne gives it a new stamp if the document is a different one.
void HtmlNode::detachFromCurrentParent(const HtmlNodePtr& child)
{
    if (!child)
        return;
    const HtmlNodePtr oldParent = child->parent.lock();
    if (!oldParent)
        return;
    const auto it = std::find(oldParent->children.begin(), oldParent->children.end(), child);
    if (it != oldParent->children.end())
        oldParent->children.erase(it);
    child->parent.reset();
    child->forgetCaches();
    oldParent->invalidateChildCaches();
}

// Does nothing for a node that is not a direct child. The subtree leaves the indexes of this
// document and becomes a tree of its own.
void HtmlNode::remove(const HtmlNodePtr& child)
{
    if (!child)
        return;
    const auto it = std::find(children.begin(), children.end(), child);
    if (it == children.end())
        return;
    unregisterSubtreeFromIndexes(child);
    children.erase(std::find(children.begin(), children.end(), child));
    child->parent.reset();
    child->forgetCaches();
    invalidateChildCaches();
}

// Removes the children only; the element's own text and attributes stay.
void HtmlNode::clear()
{
    if (children.empty())
        return;
    for (const auto& child : children) {
        unregisterSubtreeFromIndexes(child);
        child->parent.reset();
        child->forgetCaches();
    }
    children.clear();
}

void HtmlNode::destroy()
{
    // Holds the node through the call, as the parent's list may own the last other pointer to it.
    const HtmlNodePtr self = shared_from_this();
    const HtmlNodePtr p = parent.lock();
    if (!p)
        return;
    unregisterSubtreeFromIndexes(self);
    // Searched from the end, where a document being taken down removes its nodes; only the siblings
    // after the node change their positions.
    const auto found = std::find(p->children.rbegin(), p->children.rend(), self);
    if (found != p->children.rend()) {
        // The base of a reverse iterator lies one element further on, hence the step. With b found
        // in a, b, c, the expression points at b, and erase returns the position of c, so a keeps
        // its cache.
        const auto it = p->children.erase(std::next(found).base());
        for (auto later = it; later != p->children.end(); ++later)
            (*later)->forgetCaches();
    } else {
        p->invalidateChildCaches();
    }
    parent.reset();
    forgetCaches();
}

void HtmlNode::destroyEach(const HtmlNodeList& nodes)
{
    // Nodes leaving one parent from its front would each shift the rest of its children.
    HtmlNodeList parents;
    for (const auto& node : nodes) {
        const HtmlNodePtr p = node->parent.lock();
        if (!p)
            continue;
        // Must come before the parent link is cut, since the indexes are found by climbing from
        // the node itself. If an ancestor earlier in the list was already cut off, its own call
        // has covered this node.
        node->unregisterSubtreeFromIndexes(node);
        node->parent.reset();
        node->forgetCaches();
        // Nodes next to each other in the list often share a parent, so the last one is compared
        // before the whole list is searched.
        if (parents.empty() || (parents.back() != p && std::find(parents.begin(), parents.end(), p) == parents.end()))
            parents.push_back(p);
    }
    for (const auto& p : parents) {
        // The cut parent links mark which children leave, so a single pass per parent removes them
        // all.
        std::erase_if(p->children, [&p](const HtmlNodePtr& child) { return child->parent.lock() != p; });
        p->invalidateChildCaches();
    }
}

void HtmlNode::invalidateChildCaches()
{
    for (const auto& child : children)
        child->forgetCaches();
}

HtmlIndexes& HtmlNode::ensureIndexes()
{
    if (!indexes)
        indexes = std::make_unique<HtmlIndexes>();
    return *indexes;
}

void HtmlNode::registerOne(HtmlIndexes& indexes, const HtmlNodePtr& element)
{
    // Listed again without being taken out: the earlier entries stay valid next to the new ones. Listed
    // in other indexes (moved to another document without being taken out of its first one): the class
    // and tag entries of those are dropped, as the element no longer belongs to their document and
    // their lookups would answer it there.
    if (element->indexSerial != indexes.serial) {
        element->indexSerial = indexes.serial;
        element->indexStamp = ++g_lastIndexStamp;
    }
    const uint64_t stamp = element->indexStamp;
    // The "root" container that holds a document's top nodes is not listed as a tag.
    if (!element->tag.empty() && element->tag != "root") {
        indexes.byTag[asciiLower(element->tag)].push_back({ element, stamp });
        ++indexes.entries;
    }
    // When several elements carry the same id, the one registered last is found.
    if (const std::string& id = element->getAttr("id"); !id.empty())
        indexes.byId[id] = element;
    for (const auto& name : element->classes)
        indexes.byClass[name].push_back({ element, stamp });
    // Together with the tag this counts the listings that can go stale: a div with two classes
    // adds 3, and unregistering it adds 3 to dropped.
    indexes.entries += element->classes.size();
}

void HtmlNode::registerSubtreeInIndexes(const HtmlNodePtr& top)
{
    if (!top)
        return;
    HtmlIndexes& rootIndexes = documentRoot()->ensureIndexes();
    forEachInWalkOrder(*top, [&](HtmlNode* node) {
        if (node->isElement())
            registerOne(rootIndexes, node->shared_from_this());
    });
}

// Lists this one element without its descendants.
void HtmlNode::registerInIndexes(const HtmlNodePtr& node)
{
    if (node && node->isElement())
        registerOne(documentRoot()->ensureIndexes(), node);
}

void HtmlNode::unregisterSubtreeFromIndexes(const HtmlNodePtr& top)
{
    if (!top)
        return;
    const HtmlNodePtr root = documentRoot();
    if (!root->indexes)
        return;
    HtmlIndexes& rootIndexes = *root->indexes;
    forEachInWalkOrder(*top, [&](HtmlNode* element) {
        if (!element->isElement())
            return;
        if (const std::string& id = element->getAttr("id"); !id.empty()) {
            const auto it = rootIndexes.byId.find(id);
            // Another element may have taken over the same id since, and its entry has to stay.
            if (it != rootIndexes.byId.end() && it->second.lock().get() == element)
                rootIndexes.byId.erase(it);
        }
        if (element->indexSerial == rootIndexes.serial) {
            // Clearing the serial turns the element's class and tag entries stale at once, without
            // searching the lists.
            element->indexSerial = 0;
            rootIndexes.dropped += 1 + element->classes.size();
        }
    });
    // Sweeping waits until more than half of the entries are stale, so its cost is spread over
    // many removals: with 100 entries it runs once 51 are dropped.
    if (rootIndexes.dropped * 2 > rootIndexes.entries)
        sweep(rootIndexes);
}

// The new indexes have a new serial, so elements are stamped afresh and listings made under the
// old ones no longer match.
void HtmlNode::rebuildIndexes(const HtmlNodePtr& root)
{
    root->indexes.reset();
    HtmlIndexes& rootIndexes = root->ensureIndexes();
    forEachInWalkOrder(*root, [&](HtmlNode* node) {
        if (node->isElement())
            registerOne(rootIndexes, node->shared_from_this());
    });
}

std::string HtmlNode::toString(bool withChildren) const
{
    // Text and attribute values are escaped so that re-parsing the output gives the same tree: written
    // as stored, a value holding '"' or a text holding '<' would come back as other attributes or
    // elements to the hooks that parse a node's HTML again. Script and style content and interpolations
    // stay as written.
    std::string out;
    struct Frame
    {
        const HtmlNode* node;
        bool closing;
        bool withChildren;
    };
    // Each element is handled in up to two steps: its opening frame writes the start tag, and its
    // closing frame writes the element's own text and the end tag.
    std::vector<Frame> stack{ { this, false, withChildren } };
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        const HtmlNode& node = *frame.node;
        if (frame.closing) {
            if (node.tag == "script" || node.tag == "style")
                out += node.text;
            else
                appendEscaped(out, node.text, false);
            out += "</";
            out += node.tag;
            out += '>';
            continue;
        }
        switch (node.type) {
            case HtmlNodeType::Text:
                if (node.interpolated) {
                    out += "{{";
                    out += node.text;
                    out += "}}";
                } else {
                    appendEscaped(out, node.text, false);
                }
                continue;
            case HtmlNodeType::Comment:
                out += "<!--";
                out += node.text;
                out += "-->";
                continue;
            case HtmlNodeType::Declaration:
                out += "<!";
                out += node.text;
                out += '>';
                continue;
            case HtmlNodeType::Element: break;
        }
        // The root container writes no tag of its own. Its children are written even when
        // withChildren is false, but then without theirs.
        if (node.tag == "root") {
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
                stack.push_back({ it->get(), false, frame.withChildren });
            continue;
        }
        out += '<';
        out += node.tag;
        for (const auto& [name, value] : node.attributes) {
            out += ' ';
            out += name;
            // An attribute with an empty value is written as its bare name.
            if (!value.empty()) {
                out += "=\"";
                appendEscaped(out, value, true);
                out += '"';
            }
        }
        // This looks at the stored children, so an element whose children are left out by
        // withChildren still gets a start and an end tag.
        if (node.children.empty() && node.text.empty()) {
            out += " />";
            continue;
        }
        out += '>';
        // The closing frame goes below the children on the stack, so it is reached after all of
        // them are written.
        stack.push_back({ &node, true, true });
        if (frame.withChildren) {
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it)
                stack.push_back({ it->get(), false, true });
        }
    }
    return out;
}

// Writes the children first and the element's own text after them, in the same order as toString.
// Nodes other than elements answer their full markup.
std::string HtmlNode::innerHTML() const
{
    if (!isElement())
        return toString(true);
    std::string out;
    for (const auto& child : children)
        out += child->toString(true);
    if (tag == "script" || tag == "style")
        out += text;
    else
        appendEscaped(out, text, false);
    return out;
}

void HtmlNode::setInnerHTML(const std::string& html)
{
    if (!isElement())
        return;
    if (isTextOnlyTag(tag)) {
        clear();
        text = html;
        invalidateChildCaches();
        return;
    }
    // The new content is parsed before the old is cleared, so the element is unchanged if parsing
    // throws. The added html element gives one known node to take the children from.
    const HtmlNodePtr parsed = parseHtml("<html>" + html + "</html>");
    const HtmlNodePtr wrapper = parsed->querySelector("html");
    clear();
    text.clear();
    if (!wrapper)
        return;
    for (const auto& child : wrapper->children)
        append(child->clone(true));
}

void HtmlNode::setOuterHTML(const std::string& html)
{
    const HtmlNodePtr p = parent.lock();
    if (!p) {
        // Without a parent there is no place to put a replacement, so only the content changes.
        setInnerHTML(html);
        return;
    }
    const HtmlNodePtr parsed = parseHtml("<div>" + html + "</div>");
    const HtmlNodePtr wrapper = parsed->querySelector("div");
    // The position has to be read before the node is removed.
    const int position = indexInParent();
    if (position < 0)
        return;
    size_t k = static_cast<size_t>(position);
    const HtmlNodePtr self = shared_from_this();
    p->remove(self);
    if (!wrapper)
        return;
    for (const auto& child : wrapper->children) {
        // Replacements take consecutive places: for a node at position 2 replaced by two nodes,
        // they land at 2 and 3. With nothing parsed, the node is simply gone.
        p->attachChild(child->clone(true), std::min(k, p->children.size()));
        ++k;
    }
}

// The copy has no parent and no widget, and its styles are an object of its own. Without deep it
// has no children either.
HtmlNodePtr HtmlNode::clone(bool deep) const
{
    auto copyFields = [](const HtmlNode& from) {
        HtmlNodePtr to = std::make_shared<HtmlNode>();
        to->type = from.type;
        to->tag = from.tag;
        to->attributes = from.attributes;
        to->classes = from.classes;
        to->text = from.text;
        if (from.styles)
            to->styles = std::make_unique<HtmlNodeStyles>(*from.styles);
        to->hovered = from.hovered;
        to->focused = from.focused;
        to->active = from.active;
        to->interpolated = from.interpolated;
        return to;
    };
    HtmlNodePtr top = copyFields(*this);
    if (deep) {
        std::vector<std::pair<const HtmlNode*, HtmlNode*>> stack{ { this, top.get() } };
        while (!stack.empty()) {
            const auto [from, to] = stack.back();
            stack.pop_back();
            to->children.reserve(from->children.size());
            for (const auto& child : from->children) {
                HtmlNodePtr copy = copyFields(*child);
                // The links are set directly, since attachChild would register every copied node
                // along the way, while the indexes are built once at the end.
                copy->parent = to->weak_from_this();
                to->children.push_back(copy);
                stack.emplace_back(child.get(), copy.get());
            }
        }
    }
    // Only the copy gets indexes: it is the document root of the copied subtree. Indexes made for each
    // copied descendant too would walk a deep subtree once per level, and hold entries that go stale
    // while the descendant is not a root.
    rebuildIndexes(top);
    return top;
}
