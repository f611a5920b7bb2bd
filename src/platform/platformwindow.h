#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/inputevent.h"
#include "runtime/color.h"
#include "runtime/geometry.h"

class Image;

// The window of the process: geometry and state flags, the pressed state of every key, the key
// repeat, and the input events handed synchronously to one input callback. The platform layer
// (window creation, OpenGL context, event pump, cursors, clipboard, title, icon) is implemented
// by a subclass. State is written on the main thread; the accessors may be read from any thread.
class PlatformWindow
{
public:
    // Key values 0..KEY_STATE_COUNT-1 have a key-state slot.
    static constexpr int KEY_STATE_COUNT = Fw::KeyNumpad9 + 1;
    static constexpr uint8_t DEFAULT_KEY_DELAY = 30;
    // Shortest time between two key-repeat scans, in milliseconds.
    static constexpr int64_t KEY_SCAN_INTERVAL = 2;

    using OnCloseCallback = std::function<void()>;
    using OnResizeCallback = std::function<void(const TSize<int>&)>;
    using OnInputEventCallback = std::function<void(const InputEvent&)>;
    using KeyListener = std::function<void(const InputEvent&)>;
    // Milliseconds of the clock that the key machinery reads.
    using MillisSource = int64_t (*)();

    PlatformWindow();
    virtual ~PlatformWindow() = default;
    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    virtual void init() = 0;
    virtual void terminate() = 0;
    virtual void move(const TPoint<int>& pos) = 0;
    virtual void resize(const TSize<int>& size) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void maximize() = 0;
    virtual void poll() = 0;
    virtual void swapBuffers() = 0;
    // Main thread: shows the frame drawn into the back buffer. `changed` (window pixels) is where it differs from
    // the frame shown, invalid for anywhere: only that area is copied where the platform can, else the buffers
    // are swapped.
    void present(const TRect<int>& changed);
    // Main thread: whether the back buffer still holds the frame shown last. It does after an area was copied;
    // after a swap its content is undefined.
    bool isBackBufferKept() const { return m_backBufferKept; }
    virtual void showMouse() = 0;
    virtual void hideMouse() = 0;
    virtual void displayFatalError(std::string_view) {}
    // Loads a 4-channel image as a cursor; the cursor id, or -1 after logging why not.
    virtual int loadMouseCursor(const std::string& file, const TPoint<int>& hotSpot);
    virtual void setMouseCursor(int cursorId) = 0;
    virtual void restoreMouseCursor() = 0;
    virtual void setSystemCursor(const std::string&) {}
    virtual void setTitle(std::string_view title) = 0;
    virtual void setMinimumSize(const TSize<int>& size) = 0;
    virtual void setFullscreen(bool on) = 0;
    virtual void setVerticalSync(bool on) = 0;
    virtual void setIcon(const std::string& file) = 0;
    virtual void setClipboardText(std::string_view text) = 0;
    virtual void setTitleBarColor(const Color&) {}
    virtual TSize<int> getDisplaySize() = 0;
    virtual std::string getClipboardText() = 0;
    virtual std::string getPlatformType() = 0;
    virtual void onDisplayDensityChanged(float) {}
    // Main thread: the refresh rate of the window's display in Hz, 0 when unknown.
    virtual int getDisplayRefreshRate() { return 0; }
    // Main thread: sleeps until a window event arrives, wakeUp() is called or the timeout has run.
    virtual void waitEvents(int timeoutMillis);
    // Any thread: ends the current or the next waitEvents early.
    virtual void wakeUp() {}
    // Main thread: whether the shown image was lost (the window was exposed) since the last call.
    bool takeRedrawRequest() { return m_redrawRequested.exchange(false, std::memory_order_relaxed); }

    TSize<int> getSize() const { return m_size.load(std::memory_order_relaxed); }
    int getWidth() const { return getSize().width(); }
    int getHeight() const { return getSize().height(); }
    TSize<int> getMinimumSize() const { return m_minimumSize.load(std::memory_order_relaxed); }
    TPoint<int> getPosition() const { return m_position.load(std::memory_order_relaxed); }
    int getX() const { return getPosition().x; }
    int getY() const { return getPosition().y; }
    TSize<int> getUnmaximizedSize() const { return m_unmaximizedSize.load(std::memory_order_relaxed); }
    TPoint<int> getUnmaximizedPos() const { return m_unmaximizedPos.load(std::memory_order_relaxed); }
    TPoint<int> getMousePosition() const { return m_mousePos.load(std::memory_order_relaxed); }
    int getKeyboardModifiers() const { return m_keyboardModifiers.load(std::memory_order_relaxed); }
    int getDisplayWidth() { return getDisplaySize().width(); }
    int getDisplayHeight() { return getDisplaySize().height(); }

    bool isCreated() const { return m_created.load(std::memory_order_relaxed); }
    bool isVisible() const { return m_visible.load(std::memory_order_relaxed); }
    bool hasFocus() const { return m_focused.load(std::memory_order_relaxed); }
    bool isFullscreen() const { return m_fullscreen.load(std::memory_order_relaxed); }
    bool isMaximized() const { return m_maximized.load(std::memory_order_relaxed); }
    bool isVerticalSync() const { return m_verticalSync.load(std::memory_order_relaxed); }

    float getDisplayDensity() const { return m_displayDensity.load(std::memory_order_relaxed); }
    // Written by the application's HUD scale, which then calls onDisplayDensityChanged.
    void setDisplayDensity(float density) { m_displayDensity.store(density, std::memory_order_relaxed); }

    bool isKeyPressed(Fw::Key key) const;
    // Whether a key with a state slot is held (its repeats are fired by poll).
    bool isAnyKeyPressed() const;
    // MouseNoButton: whether any button is held.
    bool isMouseButtonPressed(Fw::MouseButton button) const;
    // Bit n is set while Fw::MouseButton n is held.
    uint32_t getMouseButtonStates() const { return m_mouseButtonStates.load(std::memory_order_relaxed); }
    // Repeat delay of a key in milliseconds; keys without a state slot are ignored.
    void setKeyDelay(Fw::Key key, uint8_t delay);

    // Opaque title-bar colours from 0..255 channels (int, uint8) or 0..1 channels (float).
    void setTitleBarColor(int r, int g, int b);
    void setTitleBarColor(float r, float g, float b);
    void setTitleBarColorRGB(uint8_t r, uint8_t g, uint8_t b);

    // Remembers the current geometry as the unmaximized one, unless maximized or fullscreen.
    void updateUnmaximizedCoords();

    void processKeyDown(Fw::Key key);
    void processKeyUp(Fw::Key key);
    // Releases every pressed key (one key-up each), then clears the modifiers and mouse buttons silently.
    void releaseAllKeys();
    // The window's own key repeat: a key-press event for each held key whose delay has run.
    void fireKeysPress();

    void setOnClose(OnCloseCallback callback) { m_onClose = std::move(callback); }
    void setOnResize(OnResizeCallback callback) { m_onResize = std::move(callback); }
    void setOnInputEvent(OnInputEventCallback callback) { m_onInputEvent = std::move(callback); }
    // Kept for the window's lifetime. Each sees every key going down or up, modifier keys included, with the
    // modifiers as they are after the change; called on the window's thread.
    void addKeyListener(KeyListener listener) { m_keyListeners.push_back(std::move(listener)); }

    // Replaces the clock of the key machinery (the frame clock by default).
    void setMillisSource(MillisSource source);

protected:
    // Creates the platform cursor of a 4-channel image; its id, or -1.
    virtual int internalLoadMouseCursor(const std::shared_ptr<Image>& image, const TPoint<int>& hotSpot) = 0;

    struct KeyState
    {
        int64_t firstPressTime{ 0 };
        int64_t lastFireTime{ 0 };
        std::atomic<bool> pressed{ false };
        std::atomic<uint8_t> delay{ DEFAULT_KEY_DELAY };
    };

    int64_t now() const { return m_millisSource(); }
    bool hasInputCallback() const { return static_cast<bool>(m_onInputEvent); }
    // Resets the current event for a new one of that type, with the current modifiers and mouse position.
    InputEvent& beginEvent(Fw::InputEventType type);
    // Hands the current event to the input callback, when there is one.
    void fireEvent();
    void fireKeyEvent(Fw::InputEventType type, Fw::Key key, int32_t autoRepeatTicks = 0);
    void notifyKeyListeners(Fw::InputEventType type, Fw::Key key) const;

    // Copies that area of the back buffer (window pixels) to the window and leaves the back buffer as it is;
    // false when the platform cannot.
    virtual bool copyBackBuffer(const TRect<int>&) { return false; }

    void setKeyboardModifiers(int modifiers) { m_keyboardModifiers.store(modifiers, std::memory_order_relaxed); }
    void setMousePosition(const TPoint<int>& pos) { m_mousePos.store(pos, std::memory_order_relaxed); }
    void setMouseButtonStates(uint32_t states) { m_mouseButtonStates.store(states, std::memory_order_relaxed); }

    // Platform key code to Fw::Key, filled once by the implementation.
    std::unordered_map<int32_t, Fw::Key> m_keyMap;
    std::array<KeyState, KEY_STATE_COUNT> m_keys;
    int64_t m_lastKeysScan{ 0 };

    std::atomic<TSize<int>> m_size{ TSize<int>(600, 480) };
    std::atomic<TSize<int>> m_minimumSize{ TSize<int>(600, 480) };
    std::atomic<TPoint<int>> m_position{ TPoint<int>(0, 0) };
    std::atomic<TSize<int>> m_unmaximizedSize{ TSize<int>(-1, -1) };
    std::atomic<TPoint<int>> m_unmaximizedPos{ TPoint<int>(0, 0) };

    // Reused for every event; main thread only.
    InputEvent m_inputEvent;
    std::atomic<int> m_keyboardModifiers{ Fw::KeyboardNoModifier };
    std::atomic<TPoint<int>> m_mousePos{ TPoint<int>(0, 0) };
    std::atomic<uint32_t> m_mouseButtonStates{ 0 };

    std::atomic<bool> m_created{ false };
    std::atomic<bool> m_visible{ false };
    std::atomic<bool> m_focused{ false };
    std::atomic<bool> m_fullscreen{ false };
    std::atomic<bool> m_maximized{ false };
    std::atomic<bool> m_verticalSync{ false };
    std::atomic<bool> m_redrawRequested{ false };
    std::atomic<float> m_displayDensity{ 1.0f };

    OnCloseCallback m_onClose;
    OnResizeCallback m_onResize;
    OnInputEventCallback m_onInputEvent;
    std::vector<KeyListener> m_keyListeners;

private:
    MillisSource m_millisSource;
    bool m_backBufferKept{ false };
};

extern PlatformWindow& g_window;
