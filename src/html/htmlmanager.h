#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "html/cssparser.h"
#include "html/htmlnode.h"

// The record of one loaded HTML document.
struct DataRoot
{
    HtmlNodePtr root;
    // Root of a fragment being inserted; set only in the working copy of createWidgetFromHTML.
    HtmlNodePtr fragment;
    std::string moduleName;
    std::vector<css::StyleSheet> sheets;
    std::unordered_map<std::string, UIWidgetPtr> radioGroups;
};

// Elements of a document with widgets nest at most this deep. Styling, measuring and drawing a widget
// walk its ancestors or recurse through its parents, so deeper documents cost time that grows with the
// square of their depth; pages of a user interface use a few dozen levels.
constexpr size_t MAX_DOCUMENT_DEPTH = 256;

// Turns a module's HTML document with its style sheets into widgets under a parent and keeps one
// record per document for later fragments. Logic thread only.
class HtmlManager
{
public:
    // Reads /modules/<module>/<file>; answers the document id, 0 for a document without nodes. Throws
    // when the file cannot be read or its elements nest deeper than MAX_DOCUMENT_DEPTH.
    uint32_t load(const std::string& moduleName, const std::string& fileName, UIWidgetPtr parent);
    UIWidgetPtr createWidgetFromHTML(std::string html, const UIWidgetPtr& parent, uint32_t id);
    void destroy(uint32_t id);
    void addGlobalStyle(const std::string& path);
    DataRoot* getRoot(uint32_t id);
    UIWidgetPtr getRootWidget(uint32_t id);
    // Drops every record (without destroying widgets) and the global sheets.
    void terminate();

    UIWidgetPtr readNode(DataRoot& record, const UIWidgetPtr& parent, const std::string& moduleName, uint32_t id);

private:
    // Records stay where they are while their document is read: a Lua hook that destroys the document
    // hands its record to m_retired, and the read goes on over it until the outermost read ends.
    std::unordered_map<uint32_t, std::unique_ptr<DataRoot>> m_roots;
    std::vector<std::unique_ptr<DataRoot>> m_retired;
    int m_readDepth{ 0 };
    uint32_t m_lastId{ 0 };
    std::vector<css::StyleSheet> m_globalStyles;
};

extern HtmlManager g_html;

// The per-node work: widgets for nodes, sheets matched to nodes, inherited values, attributes.
namespace htmlbuild {

// A node's outer HTML as an argument of the Lua hooks: built when the first hook that takes it is
// called, once for all of them. The Lua string is made once too and held in the registry, since
// pushing the text again would have Lua compare it byte by byte with the interned copy.
class OuterHtml
{
public:
    explicit OuterHtml(const HtmlNode& node) : m_node(node) {}
    OuterHtml(const OuterHtml&) = delete;
    OuterHtml& operator=(const OuterHtml&) = delete;
    ~OuterHtml();
    // Pushes the markup on the Lua stack; answers 1.
    int push() const;

private:
    const HtmlNode& m_node;
    mutable int m_ref{ -1 };
};
// Pushes the markup (found by argument-dependent lookup from the Lua call templates).
int push_luavalue(const OuterHtml& html);

bool checkSpecialCase(const HtmlNodePtr& node, const UIWidgetPtr& parent, const std::string& moduleName);
UIWidgetPtr createWidgetFromNode(const HtmlNodePtr& node, const UIWidgetPtr& parent, uint32_t docId,
                                 const std::string& moduleName, UIWidgetList& widgets);
void applyStyleSheet(const HtmlNodePtr& root, const css::StyleSheet& sheet);
void setChildrenStyles(const SharedText& htmlId, const HtmlNodePtr& node, const std::string& key,
                       const std::string& property, const SharedText& value);
void applyAttributesAndStyles(const UIWidgetPtr& widget, const HtmlNodePtr& node,
                              std::unordered_map<std::string, UIWidgetPtr>& radioGroups, const std::string& moduleName,
                              const OuterHtml& outerHtml, MergedStyles& mergedStyles);
void parseAttrPropList(std::string_view text, std::map<std::string, std::string>& out);
// Whether the property (without a leading "*") is one of the inheritable ones.
bool isInheritable(std::string_view property);

} // namespace htmlbuild
