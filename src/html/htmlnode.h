#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "widgets/declarations.h"

// A node of an HTML document. Nodes are owned through shared pointers; a parent owns its children.
// The document root (an element tagged "root") keeps weak indexes of its elements by id, class and tag.

enum class HtmlNodeType : int32_t
{
    Element = 0,
    Text = 1,
    Comment = 2,
    Declaration = 3
};

// A text that every node a declaration reaches holds, rather than a copy each. Never null.
using SharedText = std::shared_ptr<const std::string>;
SharedText makeSharedText(std::string text);

// One CSS value that reaches a node.
struct StyleValue
{
    SharedText value;
    // HTML id of the widget whose declaration was inherited; empty for the node's own declarations.
    SharedText inheritedFrom;
    bool important{ false };

    const std::string& text() const { return *value; }
    bool isInherited() const { return !inheritedFrom->empty(); }
};

using StyleMap = std::map<std::string, StyleValue>;

// The CSS that reached a node: sheet and inherited values per state key ("styles" for the plain state),
// the inheritable values it hands to nodes added below it later, and its inline style.
struct HtmlNodeStyles
{
    std::unordered_map<std::string, StyleMap> byState;
    std::unordered_map<std::string, std::map<std::string, SharedText>> inheritable;
    std::map<std::string, std::string> inlineStyle;
};

class HtmlNode;
using HtmlNodeWeak = std::weak_ptr<HtmlNode>;

// An element listed in an index. It counts while the element stays listed under the same stamp:
// taking an element out of a document drops all its entries at once, and the lists are swept
// when such entries make up half of them.
struct HtmlIndexEntry
{
    HtmlNodeWeak node;
    uint64_t stamp;
};

// The weak indexes of a document root, each list in walk order.
struct HtmlIndexes
{
    HtmlIndexes();

    std::unordered_map<std::string, HtmlNodeWeak> byId;
    std::unordered_map<std::string, std::vector<HtmlIndexEntry>> byClass;
    std::unordered_map<std::string, std::vector<HtmlIndexEntry>> byTag;
    uint64_t serial;
    size_t entries{ 0 };
    size_t dropped{ 0 };
};
using HtmlNodeList = std::vector<HtmlNodePtr>;

class HtmlNode : public std::enable_shared_from_this<HtmlNode>
{
public:
    HtmlNode() = default;
    HtmlNode(const HtmlNode&) = delete;
    HtmlNode& operator=(const HtmlNode&) = delete;
    // Frees the subtree without recursing as deep as the tree.
    ~HtmlNode();

    static HtmlNodePtr create(HtmlNodeType type, std::string tag = {});

    bool isElement() const { return type == HtmlNodeType::Element; }

    const std::string& getAttr(std::string_view name) const;
    bool hasAttr(std::string_view name) const;
    const std::string& setAttr(std::string_view name, std::string value);
    bool removeAttr(std::string_view name);

    HtmlNodePtr getParent() const { return parent.lock(); }
    int indexInParent() const;
    bool isOnlyChild() const;
    bool isLastChild() const;
    bool isEmpty() const;
    // 1-based position among the parent's element children (of this tag); 0 without a parent.
    uint32_t indexAmongElements() const;
    uint32_t indexAmongType() const;
    HtmlNodePtr documentRoot();

    std::string getStyle(std::string_view property) const;
    HtmlNodeStyles& ensureStyles();
    HtmlNodeList querySelectorAll(std::string_view selector);
    HtmlNodePtr querySelector(std::string_view selector);
    std::string textContent() const;

    HtmlNodePtr getById(const std::string& id);
    HtmlNodeList getByClass(const std::string& name);
    HtmlNodeList getByTag(std::string_view tag);

    void append(const HtmlNodePtr& child);
    void prepend(const HtmlNodePtr& child);
    void insert(const HtmlNodePtr& child, size_t index);
    void attachChild(const HtmlNodePtr& child, size_t index);
    void detachFromCurrentParent(const HtmlNodePtr& child);
    void remove(const HtmlNodePtr& child);
    void clear();
    void destroy();
    // destroy() on each node, with one pass over the children of each parent they leave.
    static void destroyEach(const HtmlNodeList& nodes);

    void registerSubtreeInIndexes(const HtmlNodePtr& top);
    void registerInIndexes(const HtmlNodePtr& node);
    void unregisterSubtreeFromIndexes(const HtmlNodePtr& top);
    static void rebuildIndexes(const HtmlNodePtr& root);

    std::string toString(bool withChildren) const;
    std::string innerHTML() const;
    std::string outerHTML() const { return toString(true); }
    void setInnerHTML(const std::string& html);
    void setOuterHTML(const std::string& html);
    HtmlNodePtr clone(bool deep) const;

    // Forgets the cached sibling positions of every child.
    void invalidateChildCaches();

    bool hovered{ false };
    bool focused{ false };
    bool active{ false };
    HtmlNodeType type{ HtmlNodeType::Element };
    std::string tag;
    std::unordered_map<std::string, std::string> attributes;
    std::vector<std::string> classes;
    HtmlNodeList children;
    std::string text;
    HtmlNodeWeak parent;
    // Made on first use, on document roots only.
    std::unique_ptr<HtmlIndexes> indexes;
    // Made on first use: most nodes of a parsed page never get CSS.
    std::unique_ptr<HtmlNodeStyles> styles;
    UIWidgetPtr widget;
    // The indexes listing this element (their serial, 0 for none) and the stamp of its entries.
    uint64_t indexSerial{ 0 };
    uint64_t indexStamp{ 0 };
    mutable int32_t elementIndexCache{ -1 };
    mutable int32_t typeIndexCache{ -1 };
    bool interpolated{ false };
    bool stylesApplied{ false };

private:
    static void registerOne(HtmlIndexes& indexes, const HtmlNodePtr& element);
    HtmlIndexes& ensureIndexes();
    void forgetCaches() const { elementIndexCache = typeIndexCache = -1; }
};

// Visits a subtree with an explicit stack: each node before its descendants, children last to first.
template<typename F>
void forEachInWalkOrder(HtmlNode& top, F&& visit)
{
    std::vector<HtmlNode*> stack{ &top };
    while (!stack.empty()) {
        HtmlNode* node = stack.back();
        stack.pop_back();
        visit(node);
        for (const auto& child : node->children)
            stack.push_back(child.get());
    }
}

// ASCII lower-casing of a byte string.
std::string asciiLower(std::string_view text);
