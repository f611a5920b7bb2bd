/*
 * Loads a module's HTML document, builds its widgets under a parent and keeps one record per
 * document, found by id, so that fragments can be inserted later and the whole can be taken down.
 * Loading and inserting both parse the text, check its shape before a widget exists, and then go
 * through readNode. That method collects the sheets, creates the widgets, matches the sheets to
 * the tree, and then applies attributes and calls the Lua creation hooks. Hooks may destroy a
 * document while it is still being read, so reads are counted and a record taken out meanwhile is
 * kept until the outermost read ends.
 */
#include "html/htmlmanager.h"

#include <algorithm>

#include "html/htmlparser.h"
#include "markup/vovanode.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "script/luainterface.h"
#include "widgets/uilayout.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

HtmlManager g_html;

namespace {

// A linked sheet is read below the module folder only: no parent segments, no scheme.
bool isSafeHref(std::string_view href)
{
    if (href.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    // The bound includes the size itself, so the empty segment after a trailing slash is looked at
    // too. Without a further separator, end becomes the size and start one more, which ends the
    // loop.
    while (start <= href.size()) {
        size_t end = href.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = href.size();
        // The whole segment has to match: "css/../a.css" splits into "css", ".." and "a.css" and
        // is refused at the second, while "a..b.css" is a single segment and passes.
        if (href.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Counts the ancestors of a node by walking the weak parent links: 0 for a null node or a root, 2
// for a child of the html element below the root.
size_t depthAbove(const HtmlNode* node)
{
    size_t depth = 0;
    for (HtmlNodePtr up = node ? node->parent.lock() : nullptr; up; up = up->parent.lock())
        ++depth;
    return depth;
}

// Children of a node that become widgets.
size_t widgetChildren(const HtmlNode& node)
{
    return static_cast<size_t>(std::count_if(node.children.begin(), node.children.end(), [](const HtmlNodePtr& child) {
        return child->isElement() || child->type == HtmlNodeType::Text;
    }));
}

// Refuses a document or fragment (the subtree below `top`, which lies `levelsAbove` levels deep) whose
// elements nest deeper than MAX_DOCUMENT_DEPTH, or that would give one widget more children than it
// can hold; the children of its "html" elements join those that `parent` holds already.
void checkShape(const HtmlNode& top, size_t levelsAbove, const UIWidget* parent, std::string_view what, const std::string& moduleName)
{
    size_t deepest = 0;
    size_t widest = 0;
    size_t joiningParent = parent ? parent->getChildCount() : 0;
    // The walk keeps its own stack, so a very deeply nested document is measured and refused
    // without deep recursion here.
    std::vector<std::pair<const HtmlNode*, size_t>> stack{ { &top, 0 } };
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        const size_t children = widgetChildren(*node);
        // Nodes directly below an html element become children of the parent widget itself, so
        // they are added to its count: a parent holding 3 children and an html element with 2 give
        // 5. Other nodes are counted on their own.
        if (depth == 1 && node->isElement() && node->tag == "html")
            joiningParent += children;
        else
            widest = std::max(widest, children);
        for (const auto& child : node->children)
            stack.emplace_back(child.get(), depth + 1);
    }
    if (levelsAbove + deepest > MAX_DOCUMENT_DEPTH)
        throw stdext::exception("[{}] {} nests its elements {} levels deep; at most {} are allowed", moduleName, what,
                                levelsAbove + deepest, MAX_DOCUMENT_DEPTH);
    widest = std::max(widest, joiningParent);
    if (widest > UIWidget::MAX_CHILDREN)
        throw stdext::exception("[{}] {} gives one widget {} children; at most {} are allowed", moduleName, what, widest,
                                UIWidget::MAX_CHILDREN);
}

} // namespace

uint32_t HtmlManager::load(const std::string& moduleName, const std::string& fileName, UIWidgetPtr parent)
{
    const std::string path = "/modules/" + moduleName + "/" + fileName;
    DataRoot record;
    record.root = parseHtml(g_resources.readFileContents(path));
    if (!parent)
        parent = g_ui.getRootWidget();
    // The check runs before an id is taken and before a widget is made, so a refused document
    // leaves nothing to undo.
    checkShape(*record.root, 0, parent.get(), "HTML document '" + fileName + "'", moduleName);
    record.moduleName = moduleName;
    if (record.root->children.empty())
        return 0;
    const uint32_t id = ++m_lastId;
    // The record goes into the map before reading starts, so hooks can already find the document
    // by its id. It sits behind a unique_ptr, so the reference stays good when nested loads make
    // the map grow.
    DataRoot& stored = *(m_roots[id] = std::make_unique<DataRoot>(std::move(record)));
    readNode(stored, parent, moduleName, id);
    return id;
}

// Returns the last widget created directly under the parent, or null when the html elements gave
// none. For a fragment, the record is the caller's working copy rather than the one in the map.
UIWidgetPtr HtmlManager::readNode(DataRoot& record, const UIWidgetPtr& parent, const std::string& moduleName, uint32_t id)
{
    struct Reading
    {
        HtmlManager& manager;
        explicit Reading(HtmlManager& m) : manager(m) { ++manager.m_readDepth; }
        ~Reading()
        {
            // A hook can start another read inside this one, for instance by inserting a fragment.
            // Retired records are freed when the count is back at zero, since an outer read may
            // still hold a reference to one.
            if (--manager.m_readDepth == 0)
                manager.m_retired.clear();
        }
    } reading(*this);
    const std::string moduleFolder = "/modules/" + moduleName + "/";
    UIWidgetList widgets;
    widgets.reserve(32);
    UIWidgetPtr lastWidget;
    std::string scriptText;
    std::string scriptHtml;

    // A document that fails half-way takes back what it made: the caller never gets its id.
    const auto takeBack = [&] {
        // Parents come before their children in the list, so each subtree goes once.
        for (const auto& widget : widgets) {
            if (!widget->isDestroyed())
                widget->destroy();
        }
        if (!record.fragment) {
            for (const auto& [name, group] : record.radioGroups) {
                if (group && !group->isDestroyed())
                    group->destroy();
            }
            m_roots.erase(id);
        }
    };

    // Creating the first widget consumes the parent's insertion index; the fragment's node and the
    // index itself keep it.
    const int32_t insertIndex = parent ? parent->getChildInsertIndex() : -1;
    const HtmlNodePtr top = record.fragment ? record.fragment : record.root;
    // The children are copied, here and for the html element below, so the loops keep their
    // footing if the tree changes while widgets are being created.
    const HtmlNodeList topChildren = top->children;
    for (const auto& child : topChildren) {
        if (!child->isElement())
            continue;
        if (child->tag == "style") {
            record.sheets.push_back(css::parse(child->textContent()));
        } else if (child->tag == "link") {
            if (!child->hasAttr("href"))
                continue;
            const std::string& href = child->getAttr("href");
            if (!isSafeHref(href)) {
                g_logger.error("[{}] Refused style sheet '{}': only files below the module folder can be linked", moduleName, href);
                continue;
            }
            std::string contents;
            try {
                contents = g_resources.readFileContents(moduleFolder + href);
            } catch (const stdext::exception&) {
                // Html elements placed before the link may already have produced widgets, so these
                // are taken back before the error goes on to the caller.
                takeBack();
                throw;
            }
            record.sheets.push_back(css::parse(contents));
        } else if (child->tag == "script") {
            // The script is only stored here; it is handed over once the loop is done, because it
            // is called on a widget that has to exist first.
            scriptText = child->text;
            scriptHtml = child->outerHTML();
        } else if (child->tag == "html") {
            const HtmlNodeList htmlChildren = child->children;
            for (const auto& node : htmlChildren) {
                if (record.fragment && parent && parent->isOnHtml()) {
                    const HtmlNodePtr& parentNode = parent->getHtmlNode();
                    if (parentNode->styles) {
                        const auto& inherited = parentNode->styles->inheritable;
                        HtmlNodeStyles& styles = node->ensureStyles();
                        styles.inheritable = inherited;
                        // One shared id string serves all the copied values instead of a string
                        // for each property.
                        const SharedText htmlId = makeSharedText(parent->getHtmlId());
                        for (const auto& [key, properties] : inherited) {
                            for (const auto& [property, value] : properties)
                                styles.byState[key][property] = StyleValue{ value, htmlId, false };
                        }
                    }
                }
                lastWidget = htmlbuild::createWidgetFromNode(node, parent, id, moduleName, widgets);
            }
        }
    }

    if (!lastWidget)
        return nullptr;
    if (!scriptText.empty())
        lastWidget->callLuaField("__scriptHtml", moduleName, scriptText, scriptHtml);

    if (record.fragment && parent && parent->isOnHtml()) {
        const HtmlNodePtr& parentNode = parent->getHtmlNode();
        // Setting the index again lets the next insertion continue from the same place.
        parent->setChildInsertIndex(insertIndex);
        const size_t count = parentNode->children.size();
        // The widget index is one higher than the node position: index 3 gives position 2. Index 0
        // wraps to a huge unsigned number and is cut to the child count, so it appends, as a
        // negative index does.
        const size_t position = insertIndex >= 0 ? std::min(static_cast<size_t>(static_cast<uint32_t>(insertIndex - 1)), count) : count;
        // This must come before the sheets are applied: they are matched from record.root, which
        // reaches the fragment's node only once it is attached there.
        parentNode->attachChild(lastWidget->getHtmlNode(), position);
    }

    try {
        for (const auto& sheet : m_globalStyles)
            htmlbuild::applyStyleSheet(record.root, sheet);
        for (const auto& sheet : record.sheets)
            htmlbuild::applyStyleSheet(record.root, sheet);
    } catch (const stdext::exception&) {
        takeBack();
        throw;
    }

    // Elements that the same rules reach share their widgets' style until one changes it.
    MergedStyles mergedStyles;
    for (const auto& widget : widgets) {
        // Hooks called for earlier widgets in the list may have destroyed this one.
        if (widget->isDestroyed())
            continue;
        // The pointer is held by value because outerHtml keeps only a reference to the node, and a
        // hook could drop the tree's own pointer to it.
        const HtmlNodePtr node = widget->getHtmlNode();
        if (!node)
            continue;
        const htmlbuild::OuterHtml outerHtml(*node);
        htmlbuild::applyAttributesAndStyles(widget, node, record.radioGroups, moduleName, outerHtml, mergedStyles);
        // Relative sizes declared by the widget's style before it had its node, and the offsets of an
        // absolutely positioned widget, need a size task to take effect.
        if (widget->getWidthState().pending || widget->getHeightState().pending ||
            widget->getPositionType() == PositionType::Absolute)
            widget->scheduleHtmlTask(PropHtmlSizeTask);
        widget->scheduleHtmlTask(PropHtmlAlignmentTask);
        widget->callLuaField("onCreateByHTML", node->tag, node->attributes, moduleName, outerHtml);
    }

    if (record.fragment)
        lastWidget->refreshHtml(insertIndex >= 0);
    return lastWidget;
}

UIWidgetPtr HtmlManager::createWidgetFromHTML(std::string html, const UIWidgetPtr& parent, uint32_t id)
{
    const auto it = m_roots.find(id);
    if (it == m_roots.end())
        return nullptr;
    if (!parent || !parent->isOnHtml()) {
        g_logger.error("[{}] createWidgetFromHTML needs a parent widget built from HTML", it->second->moduleName);
        return nullptr;
    }
    stdext::trimSpacesAndNewlines(html);
    // The wrapper is needed because readNode makes widgets only from the children of an html
    // element.
    if (!html.starts_with("<html>"))
        html = "<html>" + html + "</html>";
    // The copy shares the document's nodes through root but has its own list of sheets, so sheets
    // brought by the fragment are not added to the stored record.
    DataRoot copy = *it->second;
    copy.fragment = parseHtml(html);
    // The fragment's depth is added to that of the parent's node: with 10 ancestors above the
    // parent and a fragment reaching level 2, 12 is compared with the limit.
    checkShape(*copy.fragment, depthAbove(parent->getHtmlNode().get()), parent.get(), "HTML fragment", it->second->moduleName);
    const std::string moduleName = it->second->moduleName;
    return readNode(copy, parent, moduleName, id);
}

void HtmlManager::destroy(uint32_t id)
{
    const auto it = m_roots.find(id);
    if (it == m_roots.end())
        return;
    // The widgets are gathered first, since destroying them may change the children being walked.
    if (const HtmlNodePtr html = it->second->root->querySelector("html")) {
        UIWidgetList widgets;
        for (const auto& child : html->children) {
            if (child->widget)
                widgets.push_back(child->widget);
        }
        // The parents' layouts place what stays once, after the document's widgets are gone, rather
        // than once per widget that leaves.
        std::vector<UILayoutPtr> held;
        for (const auto& widget : widgets) {
            const UIWidgetPtr parent = widget->getParent();
            const UILayoutPtr layout = parent ? parent->getLayout() : nullptr;
            // Each layout is held once, however many of the widgets share it, so the disabling and
            // enabling calls stay paired.
            if (layout && std::find(held.begin(), held.end(), layout) == held.end()) {
                layout->disableUpdates();
                held.push_back(layout);
            }
        }
        // Last first: each leaves from the end of its parent's children, where no sibling is renumbered.
        for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
            if (!(*it)->isDestroyed())
                (*it)->destroy();
        }
        for (const auto& layout : held) {
            layout->enableUpdates();
            layout->update();
        }
    }
    // The record may have changed while widgets were destroyed.
    const auto again = m_roots.find(id);
    if (again == m_roots.end())
        return;
    for (const auto& [name, group] : again->second->radioGroups) {
        if (group && !group->isDestroyed())
            group->destroy();
    }
    // A read in progress still works on this record, so ownership moves to m_retired before the
    // map entry is erased.
    if (m_readDepth > 0)
        m_retired.push_back(std::move(again->second));
    m_roots.erase(again);
}

// Sheets are applied during a read, so a document that is already built takes no styles from this
// call by itself.
void HtmlManager::addGlobalStyle(const std::string& path)
{
    m_globalStyles.push_back(css::parse(g_resources.readFileContents(path)));
}

// The record stays owned by the manager; the pointer must not be kept beyond the document's
// destruction.
DataRoot* HtmlManager::getRoot(uint32_t id)
{
    const auto it = m_roots.find(id);
    return it == m_roots.end() ? nullptr : it->second.get();
}

UIWidgetPtr HtmlManager::getRootWidget(uint32_t id)
{
    const auto it = m_roots.find(id);
    if (it == m_roots.end())
        return nullptr;
    const HtmlNodePtr node = it->second->root->querySelector("html > :first");
    return node ? node->widget : nullptr;
}

// The id counter is left alone, so ids handed out afterwards do not repeat earlier ones.
void HtmlManager::terminate()
{
    m_roots.clear();
    m_globalStyles.clear();
}
