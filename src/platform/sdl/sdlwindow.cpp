/*
 * Runs the application's window on SDL2 over X11, with an OpenGL context, cursors, clipboard and
 * input. init() brings up the video subsystem, a hidden window and its context, and
 * releaseResources() takes them down again. Requests that change the window go through
 * runOnMainThread(), which runs them at once on the main thread and queues them on
 * g_mainDispatcher from elsewhere. poll() drains SDL's queue into handleEvent(), whose handlers
 * update the stored state and fire input events or callbacks. A lost X connection is checked for
 * along these paths, because SDL calls could wait on it for good.
 */
#include "platform/sdl/sdlwindow.h"
#include "platform/sdl/x11displayguard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include <GL/glew.h>

#include "render/image.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_thread.h"

namespace {

// The window that the logger's fatal-error hook reaches; null while none is initialised.
std::atomic<SdlWindow*> g_fatalErrorWindow{ nullptr };

// How long a thread other than the main one waits for the clipboard.
constexpr auto CLIPBOARD_WAIT = std::chrono::seconds(1);

bool isModifierKey(Fw::Key key) { return key == Fw::KeyCtrl || key == Fw::KeyShift || key == Fw::KeyAlt || key == Fw::KeyMeta; }

// A surface over the image's pixels (not copied): the image must outlive it.
SDL_Surface* createSurface(const ImagePtr& image)
{
    // The pitch of width * 4 means tightly packed rows, and RGBA32 names the byte order in memory,
    // whatever the endianness of the machine.
    return SDL_CreateRGBSurfaceWithFormatFrom(image->getPixelData(), image->getWidth(), image->getHeight(), 32, image->getWidth() * 4,
                                              SDL_PIXELFORMAT_RGBA32);
}

// The precondition of createSurface(), which hands SDL a bare pointer without a length. For a
// 32x32 image SDL reads 32 rows of 128 bytes, so a buffer shorter than 4096 bytes would be read
// past its end.
bool hasRgbaPixels(const ImagePtr& image)
{
    return image->getBpp() == 4 && image->getWidth() > 0 && image->getHeight() > 0 &&
           image->getPixels().size() >= image->getPixelCount() * 4;
}

} // namespace

SdlWindow g_sdlWindow;
PlatformWindow& g_window = g_sdlWindow;

// Runs during static initialisation, because g_sdlWindow is a global; it therefore only fills the
// key map and leaves every SDL call to init() and later.
SdlWindow::SdlWindow() { internalInitKeyMap(); }

SdlWindow::~SdlWindow()
{
    // The exchange clears the hook only if it still points to this window. It needs a local
    // variable because a failed exchange writes the value it found into its first argument.
    SdlWindow* self = this;
    g_fatalErrorWindow.compare_exchange_strong(self, nullptr);
    releaseResources();
}

void SdlWindow::internalInitKeyMap()
{
    // Relies on both enumerations numbering the letters consecutively: i = 2 pairs SDL_SCANCODE_C
    // with KeyA + 2.
    for (int i = 0; i < 26; ++i)
        m_keyMap[SDL_SCANCODE_A + i] = static_cast<Fw::Key>(Fw::KeyA + i);
    // Scancodes run 1..9 then 0; the key values run 0..9.
    for (int i = 0; i < 9; ++i)
        m_keyMap[SDL_SCANCODE_1 + i] = static_cast<Fw::Key>(Fw::Key1 + i);
    m_keyMap[SDL_SCANCODE_0] = Fw::Key0;
    for (int i = 0; i < 9; ++i)
        m_keyMap[SDL_SCANCODE_KP_1 + i] = static_cast<Fw::Key>(Fw::KeyNumpad1 + i);
    m_keyMap[SDL_SCANCODE_KP_0] = Fw::KeyNumpad0;

    // Left and right modifiers share one key value, as do Return and keypad Enter. The key alone
    // thus cannot tell whether the other Ctrl is still held, which is why modifiers are tracked
    // through SDL's modifier mask in handleModifiersChanged().
    const std::pair<SDL_Scancode, Fw::Key> keys[] = {
        { SDL_SCANCODE_RETURN, Fw::KeyEnter },
        { SDL_SCANCODE_KP_ENTER, Fw::KeyEnter },
        { SDL_SCANCODE_ESCAPE, Fw::KeyEscape },
        { SDL_SCANCODE_BACKSPACE, Fw::KeyBackspace },
        { SDL_SCANCODE_TAB, Fw::KeyTab },
        { SDL_SCANCODE_SPACE, Fw::KeySpace },
        { SDL_SCANCODE_MINUS, Fw::KeyMinus },
        { SDL_SCANCODE_EQUALS, Fw::KeyEqual },
        { SDL_SCANCODE_LEFTBRACKET, Fw::KeyLeftBracket },
        { SDL_SCANCODE_RIGHTBRACKET, Fw::KeyRightBracket },
        { SDL_SCANCODE_BACKSLASH, Fw::KeyBackslash },
        { SDL_SCANCODE_SEMICOLON, Fw::KeySemicolon },
        { SDL_SCANCODE_APOSTROPHE, Fw::KeyApostrophe },
        { SDL_SCANCODE_GRAVE, Fw::KeyGrave },
        { SDL_SCANCODE_COMMA, Fw::KeyComma },
        { SDL_SCANCODE_PERIOD, Fw::KeyPeriod },
        { SDL_SCANCODE_SLASH, Fw::KeySlash },
        { SDL_SCANCODE_CAPSLOCK, Fw::KeyCapsLock },
        { SDL_SCANCODE_NUMLOCKCLEAR, Fw::KeyNumLock },
        { SDL_SCANCODE_F1, Fw::KeyF1 },
        { SDL_SCANCODE_F2, Fw::KeyF2 },
        { SDL_SCANCODE_F3, Fw::KeyF3 },
        { SDL_SCANCODE_F4, Fw::KeyF4 },
        { SDL_SCANCODE_F5, Fw::KeyF5 },
        { SDL_SCANCODE_F6, Fw::KeyF6 },
        { SDL_SCANCODE_F7, Fw::KeyF7 },
        { SDL_SCANCODE_F8, Fw::KeyF8 },
        { SDL_SCANCODE_F9, Fw::KeyF9 },
        { SDL_SCANCODE_F10, Fw::KeyF10 },
        { SDL_SCANCODE_F11, Fw::KeyF11 },
        { SDL_SCANCODE_F12, Fw::KeyF12 },
        { SDL_SCANCODE_HOME, Fw::KeyHome },
        { SDL_SCANCODE_END, Fw::KeyEnd },
        { SDL_SCANCODE_PAGEUP, Fw::KeyPageUp },
        { SDL_SCANCODE_PAGEDOWN, Fw::KeyPageDown },
        { SDL_SCANCODE_DELETE, Fw::KeyDelete },
        { SDL_SCANCODE_UP, Fw::KeyArrowUp },
        { SDL_SCANCODE_DOWN, Fw::KeyArrowDown },
        { SDL_SCANCODE_LEFT, Fw::KeyArrowLeft },
        { SDL_SCANCODE_RIGHT, Fw::KeyArrowRight },
        { SDL_SCANCODE_LCTRL, Fw::KeyCtrl },
        { SDL_SCANCODE_RCTRL, Fw::KeyCtrl },
        { SDL_SCANCODE_LSHIFT, Fw::KeyShift },
        { SDL_SCANCODE_RSHIFT, Fw::KeyShift },
        { SDL_SCANCODE_LALT, Fw::KeyAlt },
        { SDL_SCANCODE_RALT, Fw::KeyAlt },
        { SDL_SCANCODE_LGUI, Fw::KeyMeta },
        { SDL_SCANCODE_RGUI, Fw::KeyMeta },
    };
    for (const auto& [scancode, key] : keys)
        m_keyMap[scancode] = key;
}

// Scancodes stand for physical key positions, so the result does not follow the keyboard layout;
// typed characters come separately through handleTextInput().
Fw::Key SdlWindow::translateKeyCode(int32_t scancode) const
{
    const auto it = m_keyMap.find(scancode);
    return it != m_keyMap.end() ? it->second : Fw::KeyUnknown;
}

// Each KMOD mask tested here covers both the left and the right key. Left Shift with right Ctrl
// gives mod 0x0081, which becomes the Ctrl and Shift bits.
int SdlWindow::translateModifiers(uint16_t mod)
{
    int modifiers = Fw::KeyboardNoModifier;
    if (mod & KMOD_CTRL)
        modifiers |= Fw::KeyboardCtrlModifier;
    if (mod & KMOD_ALT)
        modifiers |= Fw::KeyboardAltModifier;
    if (mod & KMOD_SHIFT)
        modifiers |= Fw::KeyboardShiftModifier;
    if (mod & KMOD_GUI)
        modifiers |= Fw::KeyboardMetaModifier;
    return modifiers;
}

bool SdlWindow::onMainThread() { return stdext::getThreadId() == g_mainThreadId; }

// On the main thread the task has finished when this returns; from another thread it has only been
// queued. Tasks must therefore own what they use, and they check m_window or m_videoInitialized
// when they run, since the window may have been released in the meantime.
template<typename F>
void SdlWindow::runOnMainThread(F&& task)
{
    // A task posted before the display was lost may run after it, while the main thread ends the process.
    auto unlessLost = [task = std::forward<F>(task)]() mutable {
        if (!isDisplayConnectionLost())
            task();
    };
    if (onMainThread())
        unlessLost();
    else
        g_mainDispatcher.addEvent(std::move(unlessLost));
}

void SdlWindow::init()
{
    if (isCreated())
        return;

    // GLEW resolves its entry points through GLX.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    // The application installs its own signal handlers and decides about closing.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // The video driver hint has to be in place before this call, which is where SDL picks its
    // driver.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_logger.fatal("Failed to initialise the video subsystem: {}", SDL_GetError());
        return;
    }
    // Recorded before the window exists, so that releaseResources() quits the subsystem even when
    // a later step fails.
    m_videoInitialized = true;
    // SDL returns -1 when it has no event numbers left. While m_wakeUpEvent is 0, waitEvents()
    // uses the base class's wait and wakeUp() does nothing.
    if (const uint32_t type = SDL_RegisterEvents(1); type != uint32_t(-1))
        m_wakeUpEvent.store(type, std::memory_order_release);
    installDisplayLossHandler();

    internalCreateWindow();
    internalCreateGLContext();
    // GLEW reads this flag in glewInit(), so it has to be set beforehand.
    glewExperimental = GL_TRUE;

    m_defaultCursor = SDL_GetDefaultCursor();
    m_currentCursor = m_defaultCursor;
    // SDL sends SDL_TEXTINPUT events, the source of handleTextInput(), only while text input is
    // started.
    SDL_StartTextInput();

    g_fatalErrorWindow.store(this);
    // The hook captures no window but loads the pointer on each call, so it does nothing once
    // terminate() or the destructor has cleared it.
    g_logger.setFatalErrorHandler([](std::string_view message) {
        if (SdlWindow* window = g_fatalErrorWindow.load())
            window->displayFatalError(message);
    });

    m_created = true;
}

void SdlWindow::internalCreateWindow()
{
    // SDL uses these attributes when it creates the window and the context, so they must be set
    // before either exists.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

    const TSize<int> size = getSize();
    m_window = SDL_CreateWindow("Vantorel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width(), size.height(),
                                SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!m_window) {
        g_logger.fatal("Failed to create the window with an OpenGL pixel format: {}", SDL_GetError());
        return;
    }

    const TSize<int> minimumSize = getMinimumSize();
    SDL_SetWindowMinimumSize(m_window, minimumSize.width(), minimumSize.height());

    int width = 0;
    int height = 0;
    // Reads back what the window really got: the minimum size set above can have enlarged it, and
    // SDL chose the centred position.
    SDL_GetWindowSize(m_window, &width, &height);
    m_size.store(TSize<int>(width, height));
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(m_window, &x, &y);
    m_position.store(TPoint<int>(x, y));
}

void SdlWindow::internalCreateGLContext()
{
    m_glContext = SDL_GL_CreateContext(m_window);
    if (!m_glContext) {
        g_logger.fatal("Failed to create the OpenGL context: {}", SDL_GetError());
        return;
    }
    // The swap interval applies to the current context, and the extension lookup in m_areaCopy
    // needs one too, so this comes before both.
    SDL_GL_MakeCurrent(m_window, m_glContext);
    SDL_GL_SetSwapInterval(1);
    m_verticalSync = true;
    // The result can be ignored: without the extension isAvailable() stays false and
    // copyBackBuffer() returns false.
    m_areaCopy.init(m_window);

    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(m_window, &width, &height);
    g_logger.info("GL context created, drawable size: {}x{}", width, height);
}

// Both terminate() and the destructor come here, so each handle is nulled and each flag cleared
// after use, and a second call finds nothing left to release. The context goes before its window,
// and the subsystem goes last because the others depend on it.
void SdlWindow::releaseResources()
{
    // Cleared first, so that other threads calling wakeUp() from now on read 0 and push nothing
    // into a queue that is being shut down.
    m_wakeUpEvent.store(0, std::memory_order_release);
    m_areaCopy.reset();
    // Once the display is lost the process is ending: SDL's teardown talks to the server (it waits for the window
    // to be unmapped, hands the clipboard over, closes the connection) and would wait on the dead connection for
    // good, holding up the exit. What SDL holds is then left to the end of the process.
    const bool connected = !isDisplayConnectionLost();
    if (m_glContext) {
        if (connected) {
            SDL_GL_MakeCurrent(m_window, nullptr);
            SDL_GL_DeleteContext(m_glContext);
        }
        m_glContext = nullptr;
    }
    if (m_window) {
        if (connected)
            SDL_DestroyWindow(m_window);
        m_window = nullptr;
    }
    {
        // Other threads may be reserving cursor ids at this moment. A creation task still queued
        // finds its slot gone after the clear and does not store its cursor.
        std::lock_guard lock(m_cursorsMutex);
        for (SDL_Cursor* cursor : m_cursors) {
            if (cursor && connected)
                SDL_FreeCursor(cursor);
        }
        m_cursors.clear();
    }
    // SDL owns the default cursor.
    m_currentCursor = m_defaultCursor = nullptr;
    m_mouseHidden = false;
    if (m_videoInitialized) {
        if (connected)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        m_videoInitialized = false;
    }
    m_created = false;
    m_visible = false;
    m_focused = false;
}

void SdlWindow::terminate()
{
    SdlWindow* self = this;
    // Detached before the resources go, so that a fatal error raised during the teardown does not
    // start displayFatalError() on a half-released window.
    g_fatalErrorWindow.compare_exchange_strong(self, nullptr);
    releaseResources();
}

void SdlWindow::move(const TPoint<int>& pos)
{
    runOnMainThread([this, pos] {
        if (!m_window)
            return;
        // SDL reports no move event for a position it set itself.
        SDL_SetWindowPosition(m_window, pos.x, pos.y);
        // Passing the position through handleMove() updates the stored coordinates just as a move
        // by the user would.
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(m_window, &x, &y);
        handleMove(x, y);
    });
}

void SdlWindow::resize(const TSize<int>& size)
{
    // m_size is not touched here. It changes when poll() delivers SDL's size event to
    // handleResize(), so it can still hold the old size just after this call.
    runOnMainThread([this, size] {
        if (m_window)
            SDL_SetWindowSize(m_window, size.width(), size.height());
    });
}

void SdlWindow::show()
{
    runOnMainThread([this] {
        if (!m_window) {
            g_logger.info("Cannot show the window: it is not created");
            return;
        }
        SDL_ShowWindow(m_window);
        SDL_RaiseWindow(m_window);
        m_visible = true;
    });
}

void SdlWindow::hide()
{
    runOnMainThread([this] {
        if (!m_window)
            return;
        SDL_HideWindow(m_window);
        m_visible = false;
    });
}

void SdlWindow::maximize()
{
    runOnMainThread([this] {
        if (!m_window || isMaximized())
            return;
        // Has to come before the window grows, because the events that follow replace the stored
        // size and position.
        updateUnmaximizedCoords();
        SDL_MaximizeWindow(m_window);
        // Set without waiting for SDL's maximised event, which handleEvent() sees only in a later
        // poll(); the restored event clears it there.
        m_maximized = true;
    });
}

void SdlWindow::poll()
{
    // SDL wants its events pumped on the thread that set up the video subsystem. A call from
    // another thread is queued whole and returns before any event is handled.
    if (!onMainThread()) {
        g_mainDispatcher.addEvent([this] { poll(); });
        return;
    }
    fireKeysPress();
    if (!m_videoInitialized || isDisplayConnectionLost())
        return;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        handleEvent(event);
}

void SdlWindow::swapBuffers()
{
    if (m_window && m_glContext && !isDisplayConnectionLost())
        SDL_GL_SwapWindow(m_window);
}

// False tells the caller that the area was not shown and that the frame needs a full swapBuffers()
// instead.
bool SdlWindow::copyBackBuffer(const TRect<int>& area)
{
    if (!m_window || !m_glContext || !m_areaCopy.isAvailable() || isDisplayConnectionLost())
        return false;
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(m_window, &width, &height);
    const TRect<int> copied = area.intersection(TRect<int>(0, 0, width, height));
    // An area wholly outside the drawable leaves nothing to show. That counts as success, so no
    // swap is asked for.
    if (!copied.isValid())
        return true;
    // Turns the top-down rectangle into GL's bottom-up coordinates; bottom() is the last row
    // inside the area, hence the - 1. In a drawable 600 high, an area with top 10 and height 20
    // has bottom 29, so y is 600 - 29 - 1 = 570, and GL rows 570 to 589 are copied.
    return m_areaCopy.copy(copied.left(), height - copied.bottom() - 1, copied.width(), copied.height(), width, height);
}

void SdlWindow::showMouse()
{
    runOnMainThread([this] {
        if (m_videoInitialized && m_mouseHidden) {
            SDL_ShowCursor(SDL_ENABLE);
            m_mouseHidden = false;
        }
    });
}

void SdlWindow::hideMouse()
{
    runOnMainThread([this] {
        if (m_videoInitialized && !m_mouseHidden) {
            SDL_ShowCursor(SDL_DISABLE);
            m_mouseHidden = true;
        }
    });
}

// Returns the cursor's index in m_cursors, which setMouseCursor() takes as its id, or -1 when the
// image is unusable, the video subsystem is down or a creation on the main thread fails.
int SdlWindow::internalLoadMouseCursor(const std::shared_ptr<Image>& image, const TPoint<int>& hotSpot)
{
    if (!hasRgbaPixels(image)) {
        g_logger.error("The cursor image must have 4 channels");
        return -1;
    }
    if (!m_videoInitialized) {
        g_logger.error("Unable to create a cursor: the window is not created");
        return -1;
    }

    // Holds the image by shared pointer because the call may run later on the main thread, and the
    // surface only points into its pixels. SDL builds the cursor from the surface during the call,
    // so the surface can be freed straight after.
    auto create = [image, hotSpot]() -> SDL_Cursor* {
        SDL_Surface* surface = createSurface(image);
        if (!surface)
            return nullptr;
        SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotSpot.x, hotSpot.y);
        SDL_FreeSurface(surface);
        return cursor;
    };

    if (onMainThread()) {
        SDL_Cursor* cursor = create();
        if (!cursor) {
            g_logger.error("Unable to create a cursor: {}", SDL_GetError());
            return -1;
        }
        // One lock covers both the push and the size, so another thread cannot add a cursor in
        // between and shift the returned index.
        std::lock_guard lock(m_cursorsMutex);
        m_cursors.push_back(cursor);
        return static_cast<int>(m_cursors.size()) - 1;
    }

    // Off the main thread the id is handed out at once; the cursor follows when the main thread runs the task,
    // ahead of any later cursor change posted from the same thread.
    size_t id = 0;
    {
        // The null entry reserves the id: with two cursors present, this one gets id 2 and the
        // list grows to three. If creation fails later the slot stays null, and the ids of other
        // cursors do not move.
        std::lock_guard lock(m_cursorsMutex);
        id = m_cursors.size();
        m_cursors.push_back(nullptr);
    }
    g_mainDispatcher.addEvent([this, id, create] {
        if (isDisplayConnectionLost())
            return;
        SDL_Cursor* cursor = m_videoInitialized ? create() : nullptr;
        if (!cursor) {
            g_logger.error("Unable to create a cursor: {}", SDL_GetError());
            return;
        }
        std::lock_guard lock(m_cursorsMutex);
        // releaseResources() may have cleared the list while this task was queued. The cursor then
        // has no slot to own it and is freed here.
        if (id < m_cursors.size() && !m_cursors[id])
            m_cursors[id] = cursor;
        else
            SDL_FreeCursor(cursor);
    });
    return static_cast<int>(id);
}

void SdlWindow::setMouseCursor(int cursorId)
{
    runOnMainThread([this, cursorId] {
        std::lock_guard lock(m_cursorsMutex);
        // Ignores ids out of range and slots that are still null, either because the cursor is not
        // made yet or because its creation failed; the current cursor then stays.
        if (cursorId < 0 || cursorId >= static_cast<int>(m_cursors.size()) || !m_cursors[cursorId])
            return;
        m_currentCursor = m_cursors[cursorId];
        SDL_SetCursor(m_currentCursor);
    });
}

void SdlWindow::restoreMouseCursor()
{
    runOnMainThread([this] {
        if (!m_defaultCursor)
            return;
        m_currentCursor = m_defaultCursor;
        SDL_SetCursor(m_currentCursor);
    });
}

void SdlWindow::setTitle(std::string_view title)
{
    // The view is copied into a string because a queued task can outlive the caller's buffer, and
    // because SDL needs a terminating null.
    runOnMainThread([this, title = std::string(title)] {
        if (m_window)
            SDL_SetWindowTitle(m_window, title.c_str());
    });
}

void SdlWindow::setMinimumSize(const TSize<int>& size)
{
    // Stored at once, even without a window: internalCreateWindow() applies the value on creation,
    // and handleResize() enforces it.
    m_minimumSize.store(size);
    runOnMainThread([this, size] {
        if (m_window)
            SDL_SetWindowMinimumSize(m_window, size.width(), size.height());
    });
}

void SdlWindow::setFullscreen(bool on)
{
    runOnMainThread([this, on] {
        if (!m_window || on == isFullscreen())
            return;
        // The windowed coordinates are saved before the switch, since full screen replaces the
        // size and position.
        if (on)
            updateUnmaximizedCoords();
        if (SDL_SetWindowFullscreen(m_window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
            g_logger.error("Unable to switch full screen {}: {}", on ? "on" : "off", SDL_GetError());
            return;
        }
        // Reached only after SDL has accepted the switch, so a failure leaves the flag matching
        // the mode the window is still in.
        m_fullscreen = on;
    });
}

void SdlWindow::setVerticalSync(bool on)
{
    runOnMainThread([this, on] {
        // An interval of 1 makes a swap wait for the vertical retrace; 0 swaps at once.
        if (m_glContext)
            SDL_GL_SetSwapInterval(on ? 1 : 0);
        m_verticalSync = on;
    });
}

void SdlWindow::setIcon(const std::string& file)
{
    const ImagePtr image = Image::load(file);
    if (!image) {
        g_logger.traceError("unable to load icon {}", file);
        return;
    }
    if (!hasRgbaPixels(image)) {
        g_logger.error("The icon image must have 4 channels");
        return;
    }
    // Loading and checking run on the calling thread and only the SDL part is handed over. The
    // captured pointer keeps the pixels alive until then.
    runOnMainThread([this, image] {
        if (!m_window)
            return;
        SDL_Surface* surface = createSurface(image);
        if (!surface) {
            g_logger.error("Unable to set the window icon: {}", SDL_GetError());
            return;
        }
        SDL_SetWindowIcon(m_window, surface);
        SDL_FreeSurface(surface);
    });
}

void SdlWindow::setClipboardText(std::string_view text)
{
    runOnMainThread([this, text = std::string(text)] {
        if (m_videoInitialized)
            SDL_SetClipboardText(text.c_str());
    });
}

std::string SdlWindow::getClipboardText()
{
    auto read = [this]() -> std::string {
        if (!m_videoInitialized || isDisplayConnectionLost())
            return {};
        // SDL allocates the returned text, so it is copied and given back with SDL_free(), which
        // accepts null.
        char* text = SDL_GetClipboardText();
        std::string result = text ? text : "";
        SDL_free(text);
        return result;
    };
    if (onMainThread())
        return read();

    // The main thread may be gone or blocked (shutdown): wait a bounded time.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> future = promise->get_future();
    // The task shares ownership of the promise because it may answer after the wait below has
    // given up and this function has returned.
    g_mainDispatcher.addEvent([promise, read] { promise->set_value(read()); });
    if (future.wait_for(CLIPBOARD_WAIT) != std::future_status::ready) {
        g_logger.warning("Unable to read the clipboard: the main thread did not answer");
        return {};
    }
    return future.get();
}

TSize<int> SdlWindow::getDisplaySize()
{
    // Measures display 0, whichever display the window is on. The result is a default-constructed
    // size when the video subsystem is down or the query fails.
    SDL_Rect bounds{};
    if (!m_videoInitialized || SDL_GetDisplayBounds(0, &bounds) != 0)
        return {};
    return { bounds.w, bounds.h };
}

void SdlWindow::waitEvents(int timeoutMillis)
{
    // SDL's own wait is used only while the wake-up event is registered, because that event is how
    // wakeUp() ends the wait before its timeout.
    if (!m_videoInitialized || m_wakeUpEvent.load(std::memory_order_acquire) == 0 || isDisplayConnectionLost()) {
        PlatformWindow::waitEvents(timeoutMillis);
        return;
    }
    // Leaves the event in the queue for poll.
    SDL_WaitEventTimeout(nullptr, timeoutMillis);
}

void SdlWindow::wakeUp()
{
    const uint32_t type = m_wakeUpEvent.load(std::memory_order_acquire);
    // SDL sends the wake-up through the X connection to a thread that waits for events.
    if (type == 0 || isDisplayConnectionLost())
        return;
    // The event carries no data, and handleEvent() lets it fall through to the default case; its
    // arrival alone ends the wait. SDL allows pushing events from any thread.
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);
}

int SdlWindow::getDisplayRefreshRate()
{
    SDL_DisplayMode mode{};
    // A result of 0 means that the rate is unknown; SDL also reports 0 for a mode whose rate is
    // unspecified.
    if (!m_window)
        return 0;
    const int display = SDL_GetWindowDisplayIndex(m_window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0)
        return 0;
    return mode.refresh_rate;
}

void SdlWindow::handleEvent(const SDL_Event& event)
{
    switch (event.type) {
        case SDL_KEYDOWN:
            // The system's auto-repeat is dropped, so holding a key calls processKeyDown() from
            // here once per press.
            if (!event.key.repeat)
                handleKeyDown(event.key.keysym.scancode, event.key.keysym.mod);
            break;
        case SDL_KEYUP:
            handleKeyUp(event.key.keysym.scancode, event.key.keysym.mod);
            break;
        case SDL_TEXTINPUT:
            // With Ctrl or Meta held the key is a shortcut, not text. Alt does not block it, since
            // many layouts type characters with the right Alt key. The text event has no modifiers
            // of its own, so the stored ones are used.
            if (!(getKeyboardModifiers() & (Fw::KeyboardCtrlModifier | Fw::KeyboardMetaModifier)))
                handleTextInput(std::string_view(event.text.text, strnlen(event.text.text, sizeof(event.text.text))));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            Fw::MouseButton button = Fw::MouseNoButton;
            switch (event.button.button) {
                case SDL_BUTTON_LEFT:
                    button = Fw::MouseLeftButton;
                    break;
                case SDL_BUTTON_RIGHT:
                    button = Fw::MouseRightButton;
                    break;
                case SDL_BUTTON_MIDDLE:
                    button = Fw::MouseMiddleButton;
                    break;
                default:
                    // Other buttons, such as side buttons, leave without touching the stored
                    // position or button states.
                    return;
            }
            handleMouseButton(button, event.type == SDL_MOUSEBUTTONDOWN, { event.button.x, event.button.y });
            break;
        }
        case SDL_MOUSEMOTION:
            handleMouseMove({ event.motion.x, event.motion.y });
            break;
        case SDL_MOUSEWHEEL:
            handleMouseWheel(event.wheel.preciseX, event.wheel.preciseY);
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                // SDL sends this event for size changes made by the program as well as by the
                // user, so resize() ends up in handleResize() too.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    handleResize(event.window.data1, event.window.data2);
                    break;
                case SDL_WINDOWEVENT_MOVED:
                    handleMove(event.window.data1, event.window.data2);
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    handleFocusChange(true);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    handleFocusChange(false);
                    break;
                case SDL_WINDOWEVENT_CLOSE:
                    handleClose();
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    m_redrawRequested.store(true, std::memory_order_relaxed);
                    break;
                case SDL_WINDOWEVENT_MAXIMIZED:
                    m_maximized = true;
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                    m_maximized = false;
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

void SdlWindow::updateModifiers(uint16_t mod)
{
    constexpr int mask = Fw::KeyboardCtrlModifier | Fw::KeyboardAltModifier | Fw::KeyboardShiftModifier | Fw::KeyboardMetaModifier;
    // Replaces only the four bits in the mask; any other bit in the stored modifiers is kept.
    setKeyboardModifiers((getKeyboardModifiers() & ~mask) | translateModifiers(mod));
}

// Compares SDL's mask with the stored modifiers and presses or releases each key whose bit
// differs. Going from Ctrl to Ctrl and Shift presses only KeyShift. If left Ctrl is held while
// right Ctrl is pressed and released, the Ctrl bit never changes and no event follows.
void SdlWindow::handleModifiersChanged(uint16_t mod)
{
    static constexpr std::pair<int, Fw::Key> modifiers[] = {
        { Fw::KeyboardMetaModifier, Fw::KeyMeta },
        { Fw::KeyboardAltModifier, Fw::KeyAlt },
        { Fw::KeyboardCtrlModifier, Fw::KeyCtrl },
        { Fw::KeyboardShiftModifier, Fw::KeyShift },
    };
    const int after = translateModifiers(mod);
    const int before = getKeyboardModifiers();
    for (const auto& [bit, key] : modifiers) {
        if ((after ^ before) & bit) {
            if (after & bit)
                processKeyDown(key);
            else
                processKeyUp(key);
        }
    }
}

void SdlWindow::handleKeyDown(int32_t scancode, uint16_t mod)
{
    const Fw::Key key = translateKeyCode(scancode);
    // Modifier keys must leave before updateModifiers(): it would store the new mask first, and
    // handleModifiersChanged() would then see no difference and report nothing.
    if (isModifierKey(key)) {
        handleModifiersChanged(mod);
        return;
    }
    // Meta+Q asks to close, as the window's close button does.
    if (key == Fw::KeyQ && (mod & KMOD_GUI)) {
        handleClose();
        return;
    }
    updateModifiers(mod);
    processKeyDown(key);
}

void SdlWindow::handleKeyUp(int32_t scancode, uint16_t mod)
{
    const Fw::Key key = translateKeyCode(scancode);
    if (isModifierKey(key)) {
        handleModifiersChanged(mod);
        return;
    }
    updateModifiers(mod);
    processKeyUp(key);
}

// Fires one event per UTF-8 character, with the length read from the lead byte. For the bytes 61
// C3 A9, 61 matches no longer form and goes out alone; C3 & E0 is C0, so the next event carries
// two bytes.
void SdlWindow::handleTextInput(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<uint8_t>(text[pos]);
        size_t length = 1;
        if ((lead & 0xE0) == 0xC0)
            length = 2;
        else if ((lead & 0xF0) == 0xE0)
            length = 3;
        else if ((lead & 0xF8) == 0xF0)
            length = 4;
        // A character cut off by the end of the text is dropped, not sent as a fragment.
        if (pos + length > text.size())
            break;

        // Keys such as Escape, Tab, Return or Backspace may come with a control character: no text.
        if (!(length == 1 && (lead < 0x20 || lead == 0x7F))) {
            InputEvent& event = beginEvent(Fw::KeyTextInputEvent);
            event.keyText.assign(text.substr(pos, length));
            fireEvent();
        }
        pos += length;
    }
}

void SdlWindow::handleMouseButton(Fw::MouseButton button, bool pressed, const TPoint<int>& pos)
{
    // Position and button states are stored before the event is fired, so that code handling it
    // finds the new state.
    setMousePosition(pos);
    const uint32_t bit = 1u << button;
    const uint32_t states = getMouseButtonStates();
    // Each button owns the bit at its number. With states 0b0010, pressing button 2 gives 0b0110
    // and releasing it gives 0b0010 again.
    setMouseButtonStates(pressed ? states | bit : states & ~bit);

    InputEvent& event = beginEvent(pressed ? Fw::MousePressInputEvent : Fw::MouseReleaseInputEvent);
    event.mouseButton = button;
    fireEvent();
}

void SdlWindow::handleMouseMove(const TPoint<int>& pos)
{
    // Taken before the stored position is overwritten: from (100, 50) to (104, 47) the movement is
    // (4, -3).
    const TPoint<int> moved = pos - getMousePosition();
    setMousePosition(pos);
    InputEvent& event = beginEvent(Fw::MouseMoveInputEvent);
    event.mouseMoved = moved;
    fireEvent();
}

void SdlWindow::handleMouseWheel(float dx, float dy)
{
    // An infinity or NaN would stay in the running sums and spoil every later step.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    // Touchpads and fine wheels report fractions, which add up until a whole step is reached.
    // Three reports of 0.4 give 0.4, 0.8 and 1.2: the third yields one step and leaves about 0.2.
    // Truncation rounds towards zero, so both directions behave alike.
    m_scrollAccumX += dx;
    m_scrollAccumY += dy;
    const double stepX = std::trunc(m_scrollAccumX);
    const double stepY = std::trunc(m_scrollAccumY);
    if (stepX == 0 && stepY == 0)
        return;
    m_scrollAccumX -= stepX;
    m_scrollAccumY -= stepY;
    // Only the sign of a step matters; the bound keeps the conversion defined.
    constexpr double bound = 1 << 20;
    handleMouseScroll(static_cast<int>(std::clamp(stepX, -bound, bound)), static_cast<int>(std::clamp(stepY, -bound, bound)));
}

void SdlWindow::handleMouseScroll(int, int dy)
{
    // Horizontal steps produce no event, and several vertical steps arriving together produce one:
    // dy = 3 fires a single MouseWheelUp.
    if (dy == 0)
        return;
    InputEvent& event = beginEvent(Fw::MouseWheelInputEvent);
    event.wheelDirection = dy > 0 ? Fw::MouseWheelUp : Fw::MouseWheelDown;
    fireEvent();
}

void SdlWindow::handleResize(int width, int height)
{
    // A window manager keeps the window at its minimum size; without one (or one that ignores
    // the hint) the window is given that size back.
    const TSize<int> minimum = getMinimumSize();
    // With a minimum of 800x600, a report of 700x650 is raised to 800x650, which is both requested
    // from SDL and stored below. The size event that answers the request meets the minimum, so it
    // does not trigger another. Full screen is exempt, as its size comes from the display.
    if (m_window && !isFullscreen() && (width < minimum.width() || height < minimum.height())) {
        width = std::max(width, minimum.width());
        height = std::max(height, minimum.height());
        SDL_SetWindowSize(m_window, width, height);
    }
    const TSize<int> size(width, height);
    m_size.store(size);
    // Called after m_size is stored, so the callback can already rely on the new size.
    if (m_onResize)
        m_onResize(size);
}

void SdlWindow::handleMove(int x, int y)
{
    m_position.store(TPoint<int>(x, y));
    updateUnmaximizedCoords();
}

// Reached from the window's close button and from Meta+Q. It only passes the request on; the
// window stays until the application acts.
void SdlWindow::handleClose()
{
    if (m_onClose)
        m_onClose();
}

void SdlWindow::handleFocusChange(bool focused)
{
    m_focused = focused;
    // Releases that happen while another window has the focus are not delivered here, so keys held
    // at this moment would otherwise stay pressed.
    if (!focused)
        releaseAllKeys();
}
