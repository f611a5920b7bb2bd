/*
 * Tracks which keys, modifiers and mouse buttons are held and turns key changes into events,
 * alongside cursor loading, title colours and frame presentation. An ordinary key going down
 * updates its slot, tells the key listeners, then sends the input callback a key-down and a first
 * key-press; a periodic scan sends the repeats until the key goes up. Modifier keys live only in a
 * bit mask and reach the listeners alone. Callback events share one reused object, whereas
 * listeners get an event built apart from it.
 */
#include "platform/platformwindow.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "render/image.h"
#include "runtime/clock.h"
#include "runtime/logger.h"

namespace {

int64_t frameClockMillis() { return g_clock.millis(); }

int modifierBit(Fw::Key key)
{
    switch (key) {
        case Fw::KeyCtrl:
            return Fw::KeyboardCtrlModifier;
        case Fw::KeyAlt:
            return Fw::KeyboardAltModifier;
        case Fw::KeyShift:
            return Fw::KeyboardShiftModifier;
        case Fw::KeyMeta:
            return Fw::KeyboardMetaModifier;
        default:
            return 0;
    }
}

bool hasStateSlot(Fw::Key key) { return key < PlatformWindow::KEY_STATE_COUNT; }

} // namespace

// Other threads read the geometry while the main thread writes it; this stops the build if either
// type would need a hidden lock.
static_assert(std::atomic<TSize<int>>::is_always_lock_free && std::atomic<TPoint<int>>::is_always_lock_free);

PlatformWindow::PlatformWindow() : m_millisSource(&frameClockMillis) {}

void PlatformWindow::setMillisSource(MillisSource source) { m_millisSource = source ? source : &frameClockMillis; }

void PlatformWindow::present(const TRect<int>& changed)
{
    if (changed.isValid() && copyBackBuffer(changed)) {
        m_backBufferKept = true;
        return;
    }
    swapBuffers();
    m_backBufferKept = false;
}

int PlatformWindow::loadMouseCursor(const std::string& file, const TPoint<int>& hotSpot)
{
    const ImagePtr image = Image::load(file);
    if (!image) {
        g_logger.traceError("unable to load cursor image file {}", file);
        return -1;
    }
    if (image->getBpp() != 4) {
        g_logger.error("The cursor image must have 4 channels");
        return -1;
    }
    return internalLoadMouseCursor(image, hotSpot);
}

bool PlatformWindow::isKeyPressed(Fw::Key key) const
{
    return hasStateSlot(key) && m_keys[key].pressed.load(std::memory_order_relaxed);
}

bool PlatformWindow::isAnyKeyPressed() const
{
    return std::any_of(m_keys.begin(), m_keys.end(), [](const KeyState& state) { return state.pressed.load(std::memory_order_relaxed); });
}

// This default sleeps the full time, as the base wakeUp does nothing; ending early takes an
// override of both.
void PlatformWindow::waitEvents(int timeoutMillis) { std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMillis)); }

bool PlatformWindow::isMouseButtonPressed(Fw::MouseButton button) const
{
    const uint32_t states = getMouseButtonStates();
    if (button == Fw::MouseNoButton)
        return states != 0;
    return button < 32 && (states & (1u << button)) != 0;
}

void PlatformWindow::setKeyDelay(Fw::Key key, uint8_t delay)
{
    if (hasStateSlot(key))
        m_keys[key].delay.store(delay, std::memory_order_relaxed);
}

void PlatformWindow::setTitleBarColor(int r, int g, int b) { setTitleBarColor(Color(r / 255.f, g / 255.f, b / 255.f, 1.0f)); }

void PlatformWindow::setTitleBarColor(float r, float g, float b) { setTitleBarColor(Color(r, g, b, 1.0f)); }

void PlatformWindow::setTitleBarColorRGB(uint8_t r, uint8_t g, uint8_t b)
{
    setTitleBarColor(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
}

// Goes by the stored flags, so these must be up to date before the call, or the maximized geometry
// would be kept as the one to return to.
void PlatformWindow::updateUnmaximizedCoords()
{
    if (isMaximized() || isFullscreen())
        return;
    m_unmaximizedPos.store(getPosition(), std::memory_order_relaxed);
    m_unmaximizedSize.store(getSize(), std::memory_order_relaxed);
}

// Fill and fire the returned event before the next beginEvent, which resets the same object.
InputEvent& PlatformWindow::beginEvent(Fw::InputEventType type)
{
    m_inputEvent.reset(type);
    m_inputEvent.keyboardModifiers = getKeyboardModifiers();
    m_inputEvent.mousePos = getMousePosition();
    return m_inputEvent;
}

void PlatformWindow::fireEvent()
{
    if (m_onInputEvent)
        m_onInputEvent(m_inputEvent);
}

void PlatformWindow::fireKeyEvent(Fw::InputEventType type, Fw::Key key, int32_t autoRepeatTicks)
{
    InputEvent& event = beginEvent(type);
    event.keyCode = key;
    event.autoRepeatTicks = autoRepeatTicks;
    fireEvent();
}

void PlatformWindow::notifyKeyListeners(Fw::InputEventType type, Fw::Key key) const
{
    if (m_keyListeners.empty())
        return;
    InputEvent event;
    event.reset(type);
    event.keyCode = key;
    event.keyboardModifiers = getKeyboardModifiers();
    event.mousePos = getMousePosition();
    for (const auto& listener : m_keyListeners)
        listener(event);
}

void PlatformWindow::processKeyDown(Fw::Key key)
{
    if (key == Fw::KeyUnknown || !hasStateSlot(key))
        return;

    if (const int bit = modifierBit(key)) {
        const int modifiers = getKeyboardModifiers();
        setKeyboardModifiers(modifiers | bit);
        // Told only when the bit changes, so a held Ctrl reported down again stays quiet.
        if ((modifiers & bit) == 0)
            notifyKeyListeners(Fw::KeyDownInputEvent, key);
        return;
    }

    KeyState& state = m_keys[key];
    // Repeated downs from the system end here; repeats come from fireKeysPress instead.
    if (state.pressed.load(std::memory_order_relaxed))
        return;
    state.pressed.store(true, std::memory_order_relaxed);
    state.lastFireTime = -1;
    notifyKeyListeners(Fw::KeyDownInputEvent, key);

    if (!hasInputCallback())
        return;

    fireKeyEvent(Fw::KeyDownInputEvent, key);
    // Read after the key-down callback, so its running time does not count toward the delay.
    // Pressed at 1000 with a delay of 30, the key repeats at the first scan from 1030 on.
    state.firstPressTime = state.lastFireTime = now();
    fireKeyEvent(Fw::KeyPressInputEvent, key, 0);
}

void PlatformWindow::processKeyUp(Fw::Key key)
{
    if (key == Fw::KeyUnknown || !hasStateSlot(key))
        return;

    if (const int bit = modifierBit(key)) {
        const int modifiers = getKeyboardModifiers();
        setKeyboardModifiers(modifiers & ~bit);
        if (modifiers & bit)
            notifyKeyListeners(Fw::KeyUpInputEvent, key);
        return;
    }

    // Keypad digits held across a keypad-lock change would otherwise never see their release.
    if (key == Fw::KeyNumLock) {
        // Digits not held return at the pressed test, so only held ones send a key-up.
        for (int digit = Fw::KeyNumpad0; digit <= Fw::KeyNumpad9; ++digit)
            processKeyUp(static_cast<Fw::Key>(digit));
    }

    KeyState& state = m_keys[key];
    if (!state.pressed.load(std::memory_order_relaxed))
        return;
    // Cleared first, so listeners and callback already see the key as up.
    state.pressed.store(false, std::memory_order_relaxed);
    notifyKeyListeners(Fw::KeyUpInputEvent, key);
    if (hasInputCallback())
        fireKeyEvent(Fw::KeyUpInputEvent, key);
}

void PlatformWindow::releaseAllKeys()
{
    for (int key = 0; key < KEY_STATE_COUNT; ++key) {
        if (m_keys[key].pressed.load(std::memory_order_relaxed))
            processKeyUp(static_cast<Fw::Key>(key));
    }
    // Cleared after the keys, so their key-up events still carry the modifiers that were held.
    setKeyboardModifiers(Fw::KeyboardNoModifier);
    setMouseButtonStates(0);
}

void PlatformWindow::fireKeysPress()
{
    const int64_t time = now();
    if (time - m_lastKeysScan < KEY_SCAN_INTERVAL)
        return;
    m_lastKeysScan = time;

    for (int key = 0; key < KEY_STATE_COUNT; ++key) {
        KeyState& state = m_keys[key];
        // Read anew for each key, so one released by an earlier callback of this scan gets no
        // repeat.
        if (!state.pressed.load(std::memory_order_relaxed))
            continue;
        if (time - state.lastFireTime < state.delay.load(std::memory_order_relaxed))
            continue;
        if (hasInputCallback())
            fireKeyEvent(Fw::KeyPressInputEvent, static_cast<Fw::Key>(key), static_cast<int32_t>(time - state.firstPressTime));
        // Counted from this scan rather than from when the repeat was due, so a late scan causes
        // one event and no burst to catch up.
        state.lastFireTime = time;
    }
}
