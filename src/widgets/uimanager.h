#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markup/declarations.h"
#include "platform/inputevent.h"
#include "runtime/device.h"
#include "runtime/geometry.h"
#include "render/drawpooltype.h"
#include "runtime/scheduledevent.h"
#include "widgets/declarations.h"

// The widget manager: the root widget every window lives under, the style registry, the loaders
// of .qvui files and the receivers of mouse and keyboard input. Logic thread only.
class UIManager
{
public:
    void init();
    void terminate();
    // The root widget takes the given size, its top-left corner kept.
    void resize(const Size& size) const;
    // Records the widget tree into the foreground pool; other pools draw no widgets.
    void render(DrawPoolType drawPane) const;

    // Style registry and loading. The loaders log what failed and answer false or null.
    bool importStyle(const std::string& fileName, bool checkDeviceStyles = false);
    void importStyleFromVOVA(const VOVANodePtr& styleNode);
    // Declares every style of a document, in order.
    void importStylesFromVOVA(const VOVANodePtr& doc);
    VOVANodePtr getStyle(std::string_view styleName);
    std::string getStyleName(std::string_view styleName);
    std::string getStyleClass(std::string_view styleName);
    void clearStyles() { m_styles.clear(); }

    UIWidgetPtr loadUI(const std::string& file, const UIWidgetPtr& parent);
    UIWidgetPtr displayUI(const std::string& file) { return loadUI(file, m_rootWidget); }
    UIWidgetPtr loadUIFromString(const std::string& data, const UIWidgetPtr& parent);
    UIWidgetPtr createWidget(const std::string& styleName, const UIWidgetPtr& parent);
    UIWidgetPtr createWidgetFromVOVA(const VOVANodePtr& widgetNode, const UIWidgetPtr& parent);
    VOVANodePtr findMainWidgetNode(const VOVANodePtr& doc) const;
    VOVANodePtr loadDeviceUI(const std::string& file, DeviceType deviceType);
    VOVANodePtr loadDeviceUI(const std::string& file, OperatingSystem os);

    // "dir/window.qvui" with "mobile": "dir/window.mobile" for window files and
    // "dir/mobile.window" for style files.
    static std::string getDeviceUIName(std::string_view file, std::string_view shortName);
    static std::string getDeviceStyleName(std::string_view file, std::string_view shortName);

    const UIWidgetPtr& getRootWidget() const { return m_rootWidget; }
    UIWidgetPtr getDraggingWidget() const { return m_draggingWidget; }
    UIWidgetPtr getPressedWidget() const { return m_pressedWidget; }
    UIWidgetPtr getHoveredWidget() const { return m_hoveredWidget; }
    void setDebugBoxesDrawing(bool enabled) { m_drawDebugBoxes = enabled; }
    bool isDrawingDebugBoxes() const { return m_drawDebugBoxes; }
    bool isMouseGrabbed() const { return m_mouseReceiver != m_rootWidget; }
    bool isKeyboardGrabbed() const { return m_keyboardReceiver != m_rootWidget; }
    void setMouseReceiver(const UIWidgetPtr& widget) { m_mouseReceiver = widget; }
    void setKeyboardReceiver(const UIWidgetPtr& widget) { m_keyboardReceiver = widget; }
    void resetMouseReceiver() { m_mouseReceiver = m_rootWidget; }
    void resetKeyboardReceiver() { m_keyboardReceiver = m_rootWidget; }
    UIWidgetPtr getMouseReceiver() const { return m_mouseReceiver; }
    UIWidgetPtr getKeyboardReceiver() const { return m_keyboardReceiver; }

    // Routes one window event through the widget tree; logic thread.
    void inputEvent(const InputEvent& event);
    void updatePressedWidget(const UIWidgetPtr& newPressedWidget, const Point& clickedPos = {}, bool fireClicks = true);
    void updatePressedWidgetHTML(const UIWidgetList& widgets, const Point& clickedPos = {}, bool fireClicks = true);
    // Answers whether the drop (or the new drag) was accepted.
    bool updateDraggingWidget(const UIWidgetPtr& draggingWidget, const Point& clickedPos = {});
    // With now false the recomputation is queued once on the dispatcher.
    void updateHoveredWidget(bool now = false);
    void updateHoveredText(bool now = false);
    const std::string& getHoveredText() const { return m_hoveredText; }
    // Called by the widget tree when a widget is added, removed, shown or hidden.
    void onWidgetAppear(const UIWidgetPtr& widget);
    void onWidgetDisappear(const UIWidgetPtr& widget);
    // The pointer position of the last mouse event dispatched, in window coordinates.
    const Point& getMousePosition() const { return m_mousePosition; }
    void setMousePosition(const Point& position) { m_mousePosition = position; }
    // The keyboard modifiers held at the last event dispatched.
    int getKeyboardModifiers() const { return m_keyboardModifiers; }

    // The clipboard of copy, cut and paste: the window's unless replaced (an embedding host).
    using ClipboardReader = std::function<std::string()>;
    using ClipboardWriter = std::function<void(std::string_view)>;
    void setClipboard(ClipboardReader reader, ClipboardWriter writer);
    std::string getClipboardText() const;
    void setClipboardText(std::string_view text) const;
    // Drops every reference the manager holds to a destroyed widget and, while modules
    // reload live, checks a second later that scripts released it.
    void onWidgetDestroy(const UIWidgetPtr& widget);

    // Records the function a widget class's Lua "create" holds now (its native binding) with the
    // same creation in native code: while scripts leave that function in place, createWidgetFromVOVA
    // creates widgets of the class without a call into Lua.
    void setNativeFactory(std::string_view className, UIWidgetPtr (*create)());

private:
    struct NativeFactory
    {
        UIWidgetPtr (*create)();
        int functionRef;
        StatId stat;
    };

    // The class's Lua "create", or its native factory while that is the function bound.
    UIWidgetPtr createWidgetOfClass(const std::string& widgetClass);
    void checkDestroyedWidgets();
    VOVANodePtr loadDeviceUI(const std::string& file, const std::string& shortName, std::string_view kind);

    UIWidgetPtr m_rootWidget;
    UIWidgetPtr m_mouseReceiver;
    UIWidgetPtr m_keyboardReceiver;
    UIWidgetPtr m_draggingWidget;
    UIWidgetPtr m_hoveredWidget;
    UIWidgetPtr m_pressedWidget;
    UIWidgetList m_destroyedWidgets;
    int m_creationDepth{ 0 };
    std::deque<UIWidgetPtr> m_hoveredWidgets;
    std::deque<UIWidgetPtr> m_pressedWidgets;
    std::string m_hoveredText;
    Point m_mousePosition;
    int m_keyboardModifiers{ 0 };
    ClipboardReader m_clipboardReader;
    ClipboardWriter m_clipboardWriter;
    bool m_hoverUpdateScheduled{ false };
    bool m_textHoverUpdateScheduled{ false };
    ScheduledEventPtr m_checkEvent;
    std::unordered_map<std::string, VOVANodePtr> m_styles;
    std::unordered_map<std::string, NativeFactory> m_nativeFactories;
    bool m_drawDebugBoxes{ false };
};

extern UIManager g_ui;
