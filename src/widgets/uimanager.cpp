/*
 * Owns the root widget, keeps the registry of named styles and builds widgets from parsed
 * documents. Styles enter through importStyleFromVOVA, and a base must be registered before the
 * styles built on it. The load and create methods build through createWidgetFromVOVA, which looks
 * up the style, merges the node into a copy unless the style can be shared, gets the object from
 * createWidgetOfClass and calls itself for child nodes. Destroyed widgets pass through
 * onWidgetDestroy, which drops the manager's pointers to them and, with auto reload on, queues a
 * check for leftover references.
 */
#include "widgets/uimanager.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "markup/vovadocument.h"
#include "render/drawpoolmanager.h"
#include "render/graphics.h"
#include "markup/vovaexception.h"
#include "resources/modulemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "runtime/stats.h"
#include "runtime/stdext_string.h"
#include "script/luainterface.h"
#include "widgets/uiwidget.h"

UIManager g_ui;

namespace {

// Widgets destroyed during this delay are gathered into one check.
constexpr int DESTROY_CHECK_DELAY = 1000;

bool isVariableTag(const std::string& tag) { return !tag.empty() && tag.front() == '&'; }
bool isStyleDeclaration(const std::string& tag) { return tag.find('<') != std::string::npos; }

std::string lowered(std::string_view text)
{
    std::string result(text);
    stdext::tolower(result);
    return result;
}

} // namespace

void UIManager::init()
{
    m_rootWidget = std::make_shared<UIWidget>();
    m_rootWidget->setPositionTypeValue(PositionType::Relative);
    m_rootWidget->setId("root");
    m_rootWidget->updateStates();
    m_mouseReceiver = m_rootWidget;
    m_keyboardReceiver = m_rootWidget;
    // The provider captures this and reads the member on each call; terminate unsets it.
    g_stats.setRootWidgetProvider([this]() -> StatsWidget* { return m_rootWidget.get(); });
}

void UIManager::terminate()
{
    // Destroyed while the pointers below still stand, because onWidgetDestroy compares against
    // them and may set a receiver back to the root. They are cleared afterwards so that no such
    // value remains.
    if (m_rootWidget)
        m_rootWidget->destroy();
    g_stats.setRootWidgetProvider(nullptr);
    m_mouseReceiver = nullptr;
    m_keyboardReceiver = nullptr;
    m_rootWidget = nullptr;
    m_draggingWidget = nullptr;
    m_hoveredWidget = nullptr;
    m_pressedWidget = nullptr;
    m_pressedWidgets.clear();
    m_hoveredWidgets.clear();
    m_hoveredText.clear();
    m_styles.clear();
    m_nativeFactories.clear();
    m_destroyedWidgets.clear();
    // A pending check would call back through a raw this, so it is cancelled here.
    if (m_checkEvent) {
        m_checkEvent->cancel();
        m_checkEvent = nullptr;
    }
}

void UIManager::resize(const Size& size) const
{
    if (m_rootWidget)
        m_rootWidget->setRect(Rect(m_rootWidget->getPosition(), size));
}

void UIManager::render(DrawPoolType drawPane) const
{
    // The whole tree is drawn in the foreground pass; calls for other pools have no effect.
    if (drawPane != DrawPoolType::FOREGROUND)
        return;
    const Size viewport = g_graphics.getViewportSize();
    g_drawPool.preDraw(
        drawPane,
        [this, drawPane] {
            if (m_rootWidget)
                m_rootWidget->draw(m_rootWidget->getRect(), drawPane);
        },
        nullptr, Rect(0, 0, viewport.width(), viewport.height()), Rect(), Color::alpha);
}

// The result speaks for the base file alone: when that fails no variant is tried, and a variant
// that fails logs its own error but leaves the result true.
bool UIManager::importStyle(const std::string& fileName, bool checkDeviceStyles)
{
    const std::string path = g_resources.guessFilePath(fileName, "qvui");
    try {
        importStylesFromVOVA(VOVADocument::parse(path));
    } catch (const stdext::exception& e) {
        g_logger.error("Failed to import UI styles from '{}': {}", path, e.what());
        return false;
    }

    if (checkDeviceStyles) {
        // Variants declare later, so their styles replace same-named ones of the base file.
        for (const std::string& shortName : { g_platform.getDeviceShortName(), g_platform.getOsShortName() }) {
            // Passing false ends the recursion after one level, so a variant is not searched for
            // variants of its own.
            if (!shortName.empty())
                importStyle(getDeviceStyleName(fileName, shortName), false);
        }
    }
    return true;
}

void UIManager::importStyleFromVOVA(const VOVANodePtr& styleNode)
{
    // A tag such as "#Big < Button" gives the name Big, marked unique, and the base Button.
    const auto parts = stdext::split(styleNode->tag(), "<");
    if (parts.size() != 2)
        throw VOVAException(styleNode, "not a valid style declaration");

    std::string name = parts[0];
    std::string base = parts[1];
    stdext::trim(name);
    stdext::trim(base);

    const bool unique = !name.empty() && name.front() == '#';
    if (unique) {
        name.erase(0, 1);
        styleNode->setTag(name);
        styleNode->writeAt("__unique", true);
    }

    const VOVANodePtr existing = m_styles[name];
    // A unique style stands against later plain declarations of its name; another unique one may
    // still replace it.
    if (existing && !unique && existing->valueAt<bool>("__unique", false))
        return;

    const VOVANodePtr baseStyle = getStyle(base);
    if (!baseStyle)
        throw stdext::exception("base style '{}', is not defined", base);

    // Cloned so that the registered base, which other styles and shared widgets read, does not
    // take on this declaration's values.
    VOVANodePtr style = baseStyle->clone();
    style->merge(styleNode);
    style->setTag(name);
    // Both keys lead to the same node, so a style is found by its declared spelling or all in
    // lower case, but not in another mix of cases.
    m_styles[lowered(name)] = style;
    m_styles[name] = std::move(style);
}

// Runs in document order, so a base must stand above the styles that use it unless it is already
// registered. A bad declaration throws and skips the rest, while earlier ones stay registered.
void UIManager::importStylesFromVOVA(const VOVANodePtr& doc)
{
    for (const auto& node : doc->children()) {
        if (!isVariableTag(node->tag()) && isStyleDeclaration(node->tag()))
            importStyleFromVOVA(node);
    }
}

// More than a lookup: asking for an undeclared name that starts with "UI" registers a style for
// it. Other unknown names give null.
VOVANodePtr UIManager::getStyle(std::string_view styleName)
{
    if (const auto it = m_styles.find(std::string(styleName)); it != m_styles.end())
        return it->second;
    // The prefix test is case-sensitive: "UILabel" creates its style on first use, whereas
    // "uilabel" needs an entry that is already there.
    if (styleName.size() < 2 || !styleName.starts_with("UI"))
        return nullptr;

    // An undeclared "UI" name stands for the widget class of that name.
    VOVANodePtr classStyle = VOVANode::create(std::string(styleName));
    classStyle->writeAt("__class", styleName);
    m_styles[lowered(styleName)] = classStyle;
    m_styles[std::string(styleName)] = classStyle;
    return classStyle;
}

std::string UIManager::getStyleName(std::string_view styleName)
{
    const auto style = getStyle(styleName);
    return style ? style->tag() : std::string();
}

std::string UIManager::getStyleClass(std::string_view styleName)
{
    const auto style = getStyle(styleName);
    return style ? style->valueAt<std::string>("__class") : std::string();
}

// Registers the file's styles, then lets the device and OS variants replace the main node. The
// widget is built last, so styles from the variants also reach a main node of the base file. A
// stdext exception ends in the log and a null result.
UIWidgetPtr UIManager::loadUI(const std::string& file, const UIWidgetPtr& parent)
{
    try {
        const auto doc = VOVADocument::parse(g_resources.guessFilePath(file, "qvui"));
        VOVANodePtr mainNode;
        for (const auto& node : doc->children()) {
            if (isVariableTag(node->tag()))
                continue;
            if (isStyleDeclaration(node->tag()))
                importStyleFromVOVA(node);
            else if (mainNode)
                throw stdext::exception("cannot have multiple main widgets in qvui files");
            else
                mainNode = node;
        }

        try {
            // A variant with styles but no main widget returns null and leaves the current main
            // node in place.
            if (auto node = loadDeviceUI(file, g_platform.getDevice().type))
                mainNode = std::move(node);
        } catch (const stdext::exception& e) {
            g_logger.fine("No device ui found for '{}', reason: '{}'", file, e.what());
        }
        try {
            // Comes after the device variant, so the OS main node wins when both have one.
            if (auto node = loadDeviceUI(file, g_platform.getDevice().os))
                mainNode = std::move(node);
        } catch (const stdext::exception& e) {
            g_logger.fine("No os ui found for '{}', reason: '{}'", file, e.what());
        }

        if (!mainNode) {
            g_logger.debug("Failed to load a widget from '{}'", file);
            return nullptr;
        }
        return createWidgetFromVOVA(mainNode, parent);
    } catch (const stdext::exception& e) {
        g_logger.error("Failed to load UI from '{}': {}", file, e.what());
        return nullptr;
    }
}

VOVANodePtr UIManager::loadDeviceUI(const std::string& file, DeviceType deviceType)
{
    return loadDeviceUI(file, g_platform.getDeviceShortName(deviceType), "device");
}

VOVANodePtr UIManager::loadDeviceUI(const std::string& file, OperatingSystem os)
{
    return loadDeviceUI(file, g_platform.getOsShortName(os), "os");
}

// Registers the variant's styles before looking for its main node, so they stay in effect even
// when it has none, or has several and throws.
VOVANodePtr UIManager::loadDeviceUI(const std::string& file, const std::string& shortName, std::string_view kind)
{
    const auto doc = VOVADocument::parse(g_resources.guessFilePath(getDeviceUIName(file, shortName), "qvui"));
    g_logger.info("Found {} style '{}' for '{}'", kind, shortName, file);
    importStylesFromVOVA(doc);
    return findMainWidgetNode(doc);
}

VOVANodePtr UIManager::findMainWidgetNode(const VOVANodePtr& doc) const
{
    VOVANodePtr mainNode;
    for (const auto& node : doc->children()) {
        if (isVariableTag(node->tag()) || isStyleDeclaration(node->tag()))
            continue;
        if (mainNode)
            throw stdext::exception("cannot have multiple main widgets in qvui files");
        mainNode = node;
    }
    return mainNode;
}

// Puts the short name in place of the extension: "ui/main.qvui" with "abc" gives "ui/main.abc".
std::string UIManager::getDeviceUIName(std::string_view file, std::string_view shortName)
{
    const size_t slash = file.rfind('/');
    const size_t dot = file.rfind('.');
    // A dot before the last slash belongs to a directory, so "ui.d/main" has no extension to cut.
    const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    return std::string(hasExtension ? file.substr(0, dot) : file) + "." + std::string(shortName);
}

// Puts the short name before the base name, unlike getDeviceUIName: "ui/main.qvui" with "abc"
// gives "ui/abc.main".
std::string UIManager::getDeviceStyleName(std::string_view file, std::string_view shortName)
{
    const size_t slash = file.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : file.substr(0, slash + 1);
    std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string_view::npos)
        base = base.substr(0, dot);
    return std::string(dir) + std::string(shortName) + "." + std::string(base);
}

// Unlike loadUI, tries no device variants and builds the widget as soon as its node comes up, so
// styles it needs must stand above it or be registered already.
UIWidgetPtr UIManager::loadUIFromString(const std::string& data, const UIWidgetPtr& parent)
{
    try {
        std::istringstream in(data);
        const auto doc = VOVADocument::parse(in, "(string)");
        UIWidgetPtr mainWidget;
        bool mainFound = false;
        for (const auto& node : doc->children()) {
            if (isVariableTag(node->tag()))
                continue;
            if (isStyleDeclaration(node->tag())) {
                importStyleFromVOVA(node);
                continue;
            }
            if (mainFound)
                throw stdext::exception("cannot have multiple main widgets in qvui files");
            mainFound = true;
            mainWidget = createWidgetFromVOVA(node, parent);
        }
        return mainWidget;
    } catch (const stdext::exception& e) {
        g_logger.error("Failed to load UI from string: {}", e.what());
        return nullptr;
    }
}

// The node carries only a tag, so the widget may end up sharing the registered style. Errors are
// logged and give null, whereas createWidgetFromVOVA throws them.
UIWidgetPtr UIManager::createWidget(const std::string& styleName, const UIWidgetPtr& parent)
{
    try {
        return createWidgetFromVOVA(VOVANode::create(styleName), parent);
    } catch (const stdext::exception& e) {
        g_logger.error("Failed to create widget from style '{}': {}", styleName, e.what());
        return nullptr;
    }
}

// The order matters to scripts: onCreate sees the widget in its parent but without its style, and
// onSetup runs once the style is set and the children have finished their own setup.
UIWidgetPtr UIManager::createWidgetFromVOVA(const VOVANodePtr& widgetNode, const UIWidgetPtr& parent)
{
    // A style that holds a widget of its own style would nest for ever and overflow the stack.
    constexpr int maxDepth = 100;
    // Counts the calls now open, so 100 nested widgets pass and the next one throws.
    if (m_creationDepth >= maxDepth)
        throw stdext::exception("'{}' is nested more than {} widgets deep", widgetNode->tag(), maxDepth);
    // Lowers the count on every way out, exceptions included. A copy would lower it twice, hence
    // the deleted copy operations.
    struct DepthHold
    {
        int& depth;
        explicit DepthHold(int& d) : depth(d) { ++depth; }
        ~DepthHold() { --depth; }
        DepthHold(const DepthHold&) = delete;
        DepthHold& operator=(const DepthHold&) = delete;
    } const hold(m_creationDepth);

    const VOVANodePtr style = getStyle(widgetNode->tag());
    if (!style)
        throw stdext::exception("'{}' is not a defined style", widgetNode->tag());

    // A node that adds nothing to its style leaves the widget reading the registered style in
    // place, when applying it changes nothing in it (no expression keys) and it names no child
    // widgets: the copy is made only when the widget's style changes.
    const bool shared = widgetNode->rawChildren().empty() && widgetNode->tag() == style->tag() && widgetNode->source().empty() &&
                        std::none_of(style->rawChildren().begin(), style->rawChildren().end(), [](const VOVANodePtr& node) {
                            return (!node->tag().empty() && node->tag().front() == '!') || (!node->isUnique() && !node->isNull());
                        });
    // The merge and the removal of child nodes below change this node, so without a clone they
    // would alter the registered style.
    const VOVANodePtr widgetStyle = shared ? style : style->clone();
    if (!shared)
        widgetStyle->merge(widgetNode);

    const std::string widgetClass = widgetStyle->at("__class")->value<std::string>();
    const auto widget = createWidgetOfClass(widgetClass);
    if (!widget)
        throw stdext::exception("unable to create widget of type '{}'", widgetClass);

    if (parent) {
        // An index of 0 or more holds for one child only; the reset to -1 makes later children
        // append again.
        if (const int32_t index = parent->getChildInsertIndex(); index >= 0) {
            parent->insertChild(index, widget);
            parent->setChildInsertIndex(-1);
        } else
            parent->addChild(widget);
    }

    widget->callLuaField("onCreate");
    // A shared style names no child widgets, so onSetup can follow at once.
    if (shared) {
        widget->setSharedStyle(widgetStyle);
        widget->callLuaField("onSetup");
        return widget;
    }
    widget->setStyleFromNode(widgetStyle);

    // Nodes without a colon describe child widgets; they leave the widget's style once created.
    for (const auto& childNode : widgetStyle->children()) {
        if (childNode->isUnique())
            continue;
        createWidgetFromVOVA(childNode, widget);
        widgetStyle->removeChild(childNode);
    }

    widget->callLuaField("onSetup");
    return widget;
}

// Keeps a reference to the create function the class has now, so that createWidgetOfClass can tell
// later whether it is still the same one. Without a Lua state or such a function nothing is
// recorded.
void UIManager::setNativeFactory(std::string_view className, UIWidgetPtr (*create)())
{
    if (!g_lua.L)
        return;
    g_lua.getGlobalField(className, "create");
    if (!g_lua.isFunction()) {
        g_lua.pop();
        return;
    }
    const int functionRef = g_lua.ref();
    const StatId stat = g_stats.id(LuaInterface::CALL_STAT_TYPE, std::string(className).append(":create"));
    m_nativeFactories.insert_or_assign(std::string(className), NativeFactory{ create, functionRef, stat });
}

UIWidgetPtr UIManager::createWidgetOfClass(const std::string& widgetClass)
{
    const auto it = m_nativeFactories.find(widgetClass);
    if (it != m_nativeFactories.end() && g_lua.L && !g_lua.isForeignThread()) {
        g_lua.getGlobalField(widgetClass, "create");
        g_lua.getRef(it->second.functionRef);
        // Compares the current function with the recorded one, without metamethods. If a script
        // has put its own create in place, the call goes through Lua so that the script's version
        // runs.
        const bool bound = lua_rawequal(g_lua.L, -1, -2) != 0;
        g_lua.pop(2);
        if (bound) {
            // Timed as the call into Lua it stands for.
            AutoStat timer(it->second.stat);
            // No bound function sits on the Lua stack: the widget finds its script one level closer.
            ++UIWidget::s_nativeCreations;
            UIWidgetPtr widget;
            // The counter must come back down even when the factory throws, or later widgets would
            // look for their script at the wrong level.
            try {
                widget = it->second.create();
            } catch (...) {
                --UIWidget::s_nativeCreations;
                throw;
            }
            --UIWidget::s_nativeCreations;
            return widget;
        }
    }
    return g_lua.callGlobalField<UIWidgetPtr>(widgetClass, "create");
}

void UIManager::onWidgetDestroy(const UIWidgetPtr& widget)
{
    AutoStat stat(statId<2, "UIManager::onWidgetDestroy">(), widget->getId());

    // Both receivers fall back to the root, so input still has a target, while the pressed and
    // dragging pointers become null.
    if (widget == m_keyboardReceiver)
        m_keyboardReceiver = m_rootWidget;
    if (widget == m_mouseReceiver)
        m_mouseReceiver = m_rootWidget;
    if (widget == m_pressedWidget)
        m_pressedWidget = nullptr;
    if (widget == m_draggingWidget)
        m_draggingWidget = nullptr;
    std::erase(m_pressedWidgets, widget);
    std::erase(m_hoveredWidgets, widget);
    if (widget == m_hoveredWidget) {
        updateHoveredWidget();
        updateHoveredText();
    }

    // From here on only the reference check is served, which needs auto reload and leaves out the
    // root.
    if (!g_modules.isAutoReloadEnabled() || !m_rootWidget || widget == m_rootWidget)
        return;
    // A widget destroyed twice is checked once.
    if (std::find(m_destroyedWidgets.begin(), m_destroyedWidgets.end(), widget) == m_destroyedWidgets.end())
        m_destroyedWidgets.push_back(widget);
    // One event covers the widgets added before it runs; the next is scheduled only after it was
    // executed.
    if (!m_checkEvent || m_checkEvent->isExecuted())
        m_checkEvent = g_dispatcher.scheduleEvent([this] { checkDestroyedWidgets(); }, DESTROY_CHECK_DELAY);
}

// Works in two steps, collecting garbage now and again in a later event, which gives Lua two
// chances to let go of its references before they are counted.
void UIManager::checkDestroyedWidgets()
{
    g_lua.collectGarbage();
    // Shared, so that copies of the callback never add references of their own.
    auto widgets = std::make_shared<UIWidgetList>(std::move(m_destroyedWidgets));
    // A moved-from list has no guaranteed content, so it is emptied for the next round.
    m_destroyedWidgets.clear();
    g_dispatcher.scheduleEvent(
        [widgets] {
            g_lua.collectGarbage();
            for (const auto& widget : *widgets) {
                // One reference is the list's own: a use_count of 3 means 2 holders elsewhere.
                const long references = widget.use_count() - 1;
                if (references > 0)
                    g_logger.warning("Widget '{}' destroyed but still have {} reference(s) left", widget->getId(), references);
            }
        },
        1);
}
