#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>

#include "platform/platformwindow.h"
#include "platform/sdl/glxareacopy.h"

// The window on SDL's X11 video driver: one resizable window with a compatibility-profile OpenGL
// context, its event pump, cursors, clipboard, title and icon. Keys are mapped by scancode (the
// physical key). SDL's own key repeats are ignored: held keys repeat through fireKeysPress.
// Operations called off the main thread are carried out on it through g_mainDispatcher.
class SdlWindow : public PlatformWindow
{
public:
    SdlWindow();
    ~SdlWindow() override;

    void init() override;
    void terminate() override;
    void move(const TPoint<int>& pos) override;
    void resize(const TSize<int>& size) override;
    void show() override;
    void hide() override;
    void maximize() override;
    void poll() override;
    void swapBuffers() override;
    void showMouse() override;
    void hideMouse() override;
    void setMouseCursor(int cursorId) override;
    void restoreMouseCursor() override;
    void setTitle(std::string_view title) override;
    void setMinimumSize(const TSize<int>& size) override;
    void setFullscreen(bool on) override;
    void setVerticalSync(bool on) override;
    void setIcon(const std::string& file) override;
    void setClipboardText(std::string_view text) override;
    TSize<int> getDisplaySize() override;
    int getDisplayRefreshRate() override;
    void waitEvents(int timeoutMillis) override;
    void wakeUp() override;
    std::string getClipboardText() override;
    std::string getPlatformType() override { return "SDL-X11"; }

    // Turns one SDL event into state changes and input events; poll() feeds every pending event here.
    void handleEvent(const SDL_Event& event);

    // KeyUnknown for a scancode that the key map does not know.
    Fw::Key translateKeyCode(int32_t scancode) const;
    // SDL modifier state to Fw::KeyboardModifier bits.
    static int translateModifiers(uint16_t mod);

    void handleKeyDown(int32_t scancode, uint16_t mod);
    void handleKeyUp(int32_t scancode, uint16_t mod);
    // One text event per UTF-8 sequence; control characters are no text.
    void handleTextInput(std::string_view text);
    void handleMouseButton(Fw::MouseButton button, bool pressed, const TPoint<int>& pos);
    void handleMouseMove(const TPoint<int>& pos);
    // Wheel deltas are accumulated until a whole step is reached.
    void handleMouseWheel(float dx, float dy);
    void handleMouseScroll(int dx, int dy);
    void handleResize(int width, int height);
    void handleMove(int x, int y);
    void handleClose();
    void handleFocusChange(bool focused);

protected:
    bool copyBackBuffer(const TRect<int>& area) override;
    int internalLoadMouseCursor(const std::shared_ptr<Image>& image, const TPoint<int>& hotSpot) override;

private:
    void internalInitKeyMap();
    void internalCreateWindow();
    void internalCreateGLContext();
    void releaseResources();

    // Replaces the modifier bits from the SDL state, keeping the others.
    void updateModifiers(uint16_t mod);
    // A modifier key went up or down: key machinery for each modifier bit that changed.
    void handleModifiersChanged(uint16_t mod);

    static bool onMainThread();
    template<typename F>
    void runOnMainThread(F&& task);

    SDL_Window* m_window{ nullptr };
    // The event type wakeUp pushes; 0 until video is up.
    std::atomic<uint32_t> m_wakeUpEvent{ 0 };
    SDL_GLContext m_glContext{ nullptr };
    GlxAreaCopy m_areaCopy;
    bool m_videoInitialized{ false };

    // A cursor id is an index; slots reserved off the main thread stay null until created there.
    std::mutex m_cursorsMutex;
    std::vector<SDL_Cursor*> m_cursors;
    SDL_Cursor* m_currentCursor{ nullptr };
    SDL_Cursor* m_defaultCursor{ nullptr };
    bool m_mouseHidden{ false };

    double m_scrollAccumX{ 0 };
    double m_scrollAccumY{ 0 };
};
