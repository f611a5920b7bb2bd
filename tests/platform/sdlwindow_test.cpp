// Event translation and key machinery of the window, driven by synthetic SDL events on a window
// that is never initialised (no display needed).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/sdl/sdlwindow.h"
#include "render/image.h"
#include "resources/resourcemanager.h"
#include "runtime/logger.h"

namespace {

// The window's clock in these tests, in milliseconds. It stands still unless a test moves it, so
// every repeat and delay is exact. It lives outside the fixture because testMillis, which the
// window calls without arguments, has to reach it.
int64_t g_now = 1000;
int64_t testMillis() { return g_now; }

// Every field that differs from an empty event, so that stale fields show up in comparisons.
std::string describe(const InputEvent& e)
{
    // The event type is used directly as an index, so the order here must follow the values of the
    // type constants. A type above 8 would read past the end of the table.
    static const char* const names[] = { "none", "text", "down", "press", "up", "mousepress", "mouserelease", "move", "wheel" };
    std::string out = names[e.type];
    if (e.keyCode)
        out += fmt::format(" key={}", int(e.keyCode));
    if (!e.keyText.empty())
        out += " text=" + e.keyText;
    if (e.autoRepeatTicks)
        out += fmt::format(" ticks={}", e.autoRepeatTicks);
    if (e.mouseButton)
        out += fmt::format(" button={}", int(e.mouseButton));
    if (e.wheelDirection)
        out += fmt::format(" wheel={}", int(e.wheelDirection));
    if (e.keyboardModifiers)
        out += fmt::format(" mods={}", e.keyboardModifiers);
    // A null position leaves no trace in the text, which is why key lines in tests that never move
    // the mouse carry no pos. After a motion or button event the window puts the last position on
    // its events.
    if (!e.mousePos.isNull())
        out += fmt::format(" pos={},{}", e.mousePos.x, e.mousePos.y);
    if (!e.mouseMoved.isNull())
        out += fmt::format(" moved={},{}", e.mouseMoved.x, e.mouseMoved.y);
    return out;
}

// Searches by substring through what the global logger's history holds. That history is not
// emptied here, so a match may come from an earlier test; a text that several tests could log
// proves little.
bool logged(std::string_view text)
{
    for (const auto& record : g_logger.getHistory()) {
        if (record.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

using Lines = std::vector<std::string>;

// Feeds hand-built SDL events to handleEvent and collects what the window reports, one described
// line per InputEvent. Tests compare whole lists of lines, so an extra event or a changed order
// fails as well as a missing one.
class WindowEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Puts back the time an earlier test left behind. The times in the tests count from here:
        // a key pressed at the start and scanned at 1029 has been held for 29 ms.
        g_now = 1000;
        m_window.setMillisSource(&testMillis);
        m_window.setOnInputEvent([this](const InputEvent& event) { m_events.push_back(describe(event)); });
    }

    // The events fired since the last call.
    Lines take() { return std::exchange(m_events, {}); }

    // The mod argument is the complete modifier state that comes with the event, not something
    // worked out from the scancode. Pressing a second Shift therefore needs both Shift bits, and
    // releasing the last modifier needs KMOD_NONE.
    void key(bool down, SDL_Scancode scancode, uint16_t mod = KMOD_NONE, bool repeat = false)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = scancode;
        e.key.keysym.mod = mod;
        m_window.handleEvent(e);
    }
    // Text reaches the window as an event of its own, so a key stroke that types something takes a
    // key call followed by a text call.
    void text(const char* chars)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The copy stops one byte short of the buffer and the event starts zeroed, so the text
        // ends in a null byte even when it had to be cut.
        std::strncpy(e.text.text, chars, sizeof(e.text.text) - 1);
        m_window.handleEvent(e);
    }
    void button(bool down, uint8_t sdlButton, int x, int y)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = sdlButton;
        e.button.x = x;
        e.button.y = y;
        m_window.handleEvent(e);
    }
    void motion(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        m_window.handleEvent(e);
    }
    void wheel(float dx, float dy)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.preciseX = dx;
        e.wheel.preciseY = dy;
        // The whole-number fields lose the fraction: for -0.5 they hold 0, and the movement is
        // then visible only in the precise fields.
        e.wheel.x = int(dx);
        e.wheel.y = int(dy);
        m_window.handleEvent(e);
    }
    // What data1 and data2 mean depends on the id: width and height for a size change, x and y for
    // a move. The other ids used here leave both at 0.
    void windowEvent(SDL_WindowEventID id, int data1 = 0, int data2 = 0)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = id;
        e.window.data1 = data1;
        e.window.data2 = data2;
        m_window.handleEvent(e);
    }
    // The time has to be set before the scan, because the scan reads the clock to decide which
    // held keys are due to fire again.
    void scanAt(int64_t now)
    {
        g_now = now;
        m_window.fireKeysPress();
    }

    SdlWindow m_window;
    Lines m_events;
};

TEST(SdlWindowKeyMap, PhysicalKeysToKeyValues)
{
    const SdlWindow window;
    // Left and right variants share a value, as do Return and keypad Enter. F1 to F5 give 128 to
    // 132 and F6 to F12 give 134 to 140, so 133 stays unused. The last row holds keys without a
    // mapping, which give 0.
    const std::pair<SDL_Scancode, int> cases[] = {
        { SDL_SCANCODE_A, 65 },         { SDL_SCANCODE_Z, 90 },         { SDL_SCANCODE_1, 49 },          { SDL_SCANCODE_9, 57 },
        { SDL_SCANCODE_0, 48 },         { SDL_SCANCODE_SPACE, 32 },     { SDL_SCANCODE_APOSTROPHE, 39 }, { SDL_SCANCODE_COMMA, 44 },
        { SDL_SCANCODE_MINUS, 45 },     { SDL_SCANCODE_PERIOD, 46 },    { SDL_SCANCODE_SLASH, 47 },      { SDL_SCANCODE_SEMICOLON, 59 },
        { SDL_SCANCODE_EQUALS, 61 },    { SDL_SCANCODE_LEFTBRACKET, 91 }, { SDL_SCANCODE_BACKSLASH, 92 }, { SDL_SCANCODE_RIGHTBRACKET, 93 },
        { SDL_SCANCODE_GRAVE, 96 },     { SDL_SCANCODE_ESCAPE, 1 },     { SDL_SCANCODE_TAB, 2 },         { SDL_SCANCODE_BACKSPACE, 3 },
        { SDL_SCANCODE_RETURN, 5 },     { SDL_SCANCODE_KP_ENTER, 5 },   { SDL_SCANCODE_DELETE, 7 },      { SDL_SCANCODE_HOME, 10 },
        { SDL_SCANCODE_END, 11 },       { SDL_SCANCODE_PAGEUP, 12 },    { SDL_SCANCODE_PAGEDOWN, 13 },   { SDL_SCANCODE_UP, 14 },
        { SDL_SCANCODE_DOWN, 15 },      { SDL_SCANCODE_LEFT, 16 },      { SDL_SCANCODE_RIGHT, 17 },      { SDL_SCANCODE_NUMLOCKCLEAR, 18 },
        { SDL_SCANCODE_CAPSLOCK, 20 },  { SDL_SCANCODE_LCTRL, 21 },     { SDL_SCANCODE_RCTRL, 21 },      { SDL_SCANCODE_LSHIFT, 22 },
        { SDL_SCANCODE_RSHIFT, 22 },    { SDL_SCANCODE_LALT, 23 },      { SDL_SCANCODE_RALT, 23 },       { SDL_SCANCODE_LGUI, 25 },
        { SDL_SCANCODE_RGUI, 25 },      { SDL_SCANCODE_F1, 128 },       { SDL_SCANCODE_F5, 132 },        { SDL_SCANCODE_F6, 134 },
        { SDL_SCANCODE_F12, 140 },      { SDL_SCANCODE_KP_0, 141 },     { SDL_SCANCODE_KP_1, 142 },      { SDL_SCANCODE_KP_9, 150 },
        { SDL_SCANCODE_INSERT, 0 },     { SDL_SCANCODE_NONUSBACKSLASH, 0 }, { SDL_SCANCODE_F13, 0 },     { SDL_SCANCODE_UNKNOWN, 0 },
    };
    for (const auto& [scancode, expected] : cases)
        EXPECT_EQ(int(window.translateKeyCode(scancode)), expected) << SDL_GetScancodeName(scancode);

    // Nothing beyond the named keys is mapped, and no key lands outside the state slots or on 133.
    int known = 0;
    // The loop starts one below the first scancode and ends one past the last, so the range check
    // of the translation is exercised at both ends.
    for (int scancode = -1; scancode <= SDL_NUM_SCANCODES; ++scancode) {
        const Fw::Key key = window.translateKeyCode(scancode);
        if (key == Fw::KeyUnknown)
            continue;
        ++known;
        EXPECT_LT(int(key), PlatformWindow::KEY_STATE_COUNT);
        EXPECT_NE(int(key), 133);
    }
    // Counts scancodes, not key values, so both Ctrl keys count: 26 letters, 10 digits, 12 for
    // space and punctuation, 16 named keys with keypad Enter, 8 modifiers, 12 function keys and 10
    // keypad digits make 94.
    EXPECT_EQ(known, 94);
}

// One SDL key down yields two events, down and then press; the text follows when its own event
// arrives. The modifier rows repeat the same stroke of A with one modifier held around it.
TEST_F(WindowEvents, KeyStrokeWithTextAndModifierFiltering)
{
    key(true, SDL_SCANCODE_A);
    text("a");
    EXPECT_TRUE(m_window.isKeyPressed(Fw::KeyA));
    key(false, SDL_SCANCODE_A);
    EXPECT_FALSE(m_window.isKeyPressed(Fw::KeyA));
    EXPECT_EQ(take(), (Lines{ "down key=65", "press key=65", "text text=a", "up key=65" }));

    // Control or Meta held: key events carry the modifier, text is dropped; Alt and Shift keep text.
    const std::pair<SDL_Scancode, Lines> cases[] = {
        { SDL_SCANCODE_LCTRL, { "down key=65 mods=1", "press key=65 mods=1", "up key=65 mods=1" } },
        { SDL_SCANCODE_RGUI, { "down key=65 mods=16", "press key=65 mods=16", "up key=65 mods=16" } },
        { SDL_SCANCODE_LALT, { "down key=65 mods=2", "press key=65 mods=2", "text text=a mods=2", "up key=65 mods=2" } },
        { SDL_SCANCODE_LSHIFT, { "down key=65 mods=4", "press key=65 mods=4", "text text=a mods=4", "up key=65 mods=4" } },
    };
    for (const auto& [modifier, expected] : cases) {
        // In the expected lines the bits appear in the window's own numbering: Ctrl 1, Alt 2,
        // Shift 4 and Meta 16, whichever side of the keyboard was pressed.
        const uint16_t mod = modifier == SDL_SCANCODE_LCTRL ? KMOD_LCTRL
                             : modifier == SDL_SCANCODE_RGUI ? KMOD_RGUI
                             : modifier == SDL_SCANCODE_LALT ? KMOD_LALT
                                                             : KMOD_LSHIFT;
        key(true, modifier, mod);
        key(true, SDL_SCANCODE_A, mod);
        text("a");
        key(false, SDL_SCANCODE_A, mod);
        // The release carries the state after it, which is empty. That brings the modifiers back
        // to 0 for the next row; without it the bits would leak into its lines. The modifier's own
        // strokes add no line to the expected ones.
        key(false, modifier, KMOD_NONE);
        EXPECT_EQ(take(), expected) << SDL_GetScancodeName(modifier);
        EXPECT_EQ(m_window.getKeyboardModifiers(), 0);
    }
}

TEST_F(WindowEvents, ModifierKeysOnlyChangeTheModifierBits)
{
    key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    // Both sides fold into a single Shift bit, so this second Shift changes nothing in the
    // window's modifiers.
    key(true, SDL_SCANCODE_RSHIFT, KMOD_LSHIFT | KMOD_RSHIFT);
    key(true, SDL_SCANCODE_LCTRL, KMOD_LSHIFT | KMOD_RSHIFT | KMOD_LCTRL);
    EXPECT_EQ(m_window.getKeyboardModifiers(), Fw::KeyboardShiftModifier | Fw::KeyboardCtrlModifier);
    // A modifier is visible through getKeyboardModifiers only; the pressed state that ordinary
    // keys have stays false for it.
    EXPECT_FALSE(m_window.isKeyPressed(Fw::KeyShift));
    EXPECT_FALSE(m_window.isKeyPressed(Fw::KeyCtrl));

    // One of two Shift keys released: Shift is still held.
    key(false, SDL_SCANCODE_RSHIFT, KMOD_LSHIFT | KMOD_LCTRL);
    // The released right Shift leaves KMOD_LSHIFT in the event's state. The bit is taken from that
    // state rather than from the key that went up, or it would be lost here.
    EXPECT_EQ(m_window.getKeyboardModifiers(), Fw::KeyboardShiftModifier | Fw::KeyboardCtrlModifier);
    key(false, SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
    key(false, SDL_SCANCODE_LCTRL, KMOD_NONE);
    EXPECT_EQ(m_window.getKeyboardModifiers(), 0);
    EXPECT_TRUE(take().empty());

    // Modifiers that changed together (held while the window was away) reach key listeners Meta, Alt, Ctrl, Shift.
    Lines heard;
    // Key listeners are a second way out of the window, apart from the input callback: modifier
    // changes are reported here while m_events stays empty.
    m_window.addKeyListener([&](const InputEvent& e) { heard.push_back(describe(e)); });
    key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT | KMOD_LCTRL | KMOD_LALT | KMOD_LGUI);
    key(false, SDL_SCANCODE_LSHIFT, KMOD_NONE);
    // Each event shows the modifiers as they stand after its own change. Going down the bits add
    // up, 16, 18, 19, 23; going up they are taken away in the same order, 7, 5, 4 and none.
    EXPECT_EQ(heard, (Lines{ "down key=25 mods=16", "down key=23 mods=18", "down key=21 mods=19", "down key=22 mods=23",
                             "up key=25 mods=7", "up key=23 mods=5", "up key=21 mods=4", "up key=22" }));
    EXPECT_TRUE(take().empty());
}

// Meta+Q is swallowed from key down to key up and turned into one call of the close callback.
// Meta+W, run the same way, shows that Meta alone does not suppress key events, just the text.
TEST_F(WindowEvents, MetaQRequestsCloseWithoutKeyEvents)
{
    int closes = 0;
    m_window.setOnClose([&] { ++closes; });
    key(true, SDL_SCANCODE_LGUI, KMOD_LGUI);
    key(true, SDL_SCANCODE_Q, KMOD_LGUI);
    text("q");
    key(false, SDL_SCANCODE_Q, KMOD_LGUI);
    key(true, SDL_SCANCODE_W, KMOD_LGUI);
    text("w");
    key(false, SDL_SCANCODE_W, KMOD_LGUI);
    key(false, SDL_SCANCODE_LGUI, KMOD_NONE);
    // Control+Q is an ordinary key stroke.
    key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL);
    key(true, SDL_SCANCODE_Q, KMOD_LCTRL);
    // The count is read after Control+Q as well, so it also proves that this stroke did not ask
    // for a close.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(m_window.isKeyPressed(Fw::KeyW));
    // This pressed state belongs to the Control+Q stroke, which is still held. The earlier Meta+Q
    // left no line and no release behind.
    EXPECT_TRUE(m_window.isKeyPressed(Fw::KeyQ));
    EXPECT_EQ(take(), (Lines{ "down key=87 mods=16", "press key=87 mods=16", "up key=87 mods=16", "down key=81 mods=1", "press key=81 mods=1" }));

    // The window's close button asks the same callback and nothing else.
    windowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_EQ(closes, 2);
}

// Text does not depend on the key having a value: Insert maps to nothing and gives no down or up,
// yet the text sent with it goes through.
TEST_F(WindowEvents, UnknownAndRepeatedKeysGiveNoKeyEvents)
{
    key(true, SDL_SCANCODE_INSERT);
    text("x");
    key(false, SDL_SCANCODE_INSERT);
    EXPECT_FALSE(m_window.isKeyPressed(Fw::KeyUnknown));
    EXPECT_EQ(take(), Lines{ "text text=x" });

    // SDL's repeats give only their text; a second down of a held key or an up of a free key nothing.
    key(true, SDL_SCANCODE_B);
    take();
    key(true, SDL_SCANCODE_B, KMOD_NONE, true);
    text("b");
    // Calls the key machinery directly, past the event translation, so it is the held state itself
    // that must turn the second down away and not the repeat flag.
    m_window.processKeyDown(Fw::KeyB);
    key(false, SDL_SCANCODE_B);
    key(false, SDL_SCANCODE_B);
    m_window.processKeyUp(Fw::KeyC);
    EXPECT_EQ(take(), (Lines{ "text text=b", "up key=66" }));
}

// One text event may carry several UTF-8 characters, and each becomes an event of its own: the
// three-byte euro sign followed by a four-byte emoji gives two lines.
TEST_F(WindowEvents, TextIsSplitIntoCharacters)
{
    const std::pair<const char*, Lines> cases[] = {
        { "\xC3\xA9", { "text text=\xC3\xA9" } },
        { "ab", { "text text=a", "text text=b" } },
        { "\xE2\x82\xAC\xF0\x9F\x98\x80", { "text text=\xE2\x82\xAC", "text text=\xF0\x9F\x98\x80" } },
        { "a\xE2\x82", { "text text=a" } },          // a sequence cut short is dropped
        { "\x80z", { "text text=\x80", "text text=z" } }, // a stray continuation byte counts as one
        { "\x1b", {} },                                // Escape, Tab, Return, Backspace, Delete: no text
        { "\t", {} },
        { "\r", {} },
        { "\b", {} },
        { "\x7f", {} },
        { " ", { "text text= " } },
    };
    for (const auto& [chars, expected] : cases) {
        text(chars);
        EXPECT_EQ(take(), expected) << chars;
    }
}

// The first press comes with the key down at 1000 and later ones from scans. With the delay the
// key starts with, 30 ms since the last press are enough and 29 are not. The ticks count from the
// key down, not from the last press.
TEST_F(WindowEvents, HeldKeyRepeatsByItsDelay)
{
    key(true, SDL_SCANCODE_A);
    EXPECT_EQ(take(), (Lines{ "down key=65", "press key=65" }));

    // Scans are at least 2 ms apart: the one at 1030 is skipped.
    scanAt(1029);
    scanAt(1030);
    EXPECT_TRUE(take().empty());
    // At 1031 the key has been held for 31 ms and fires. At 1045 only 14 ms have passed since
    // then, so nothing happens; at 1061 it is 30 ms and the key fires again with 61 ticks.
    scanAt(1031);
    scanAt(1045);
    // Polling the window scans as well.
    g_now = 1061;
    m_window.poll();
    EXPECT_EQ(take(), (Lines{ "press key=65 ticks=31", "press key=65 ticks=61" }));

    // Delay 0: one press per scan.
    m_window.setKeyDelay(Fw::KeyA, 0);
    // The scans at 1062 and 1064 come 1 ms after the one before and are skipped, so the four calls
    // give presses at 1063 and 1065 only.
    for (int64_t t = 1062; t <= 1065; ++t)
        scanAt(t);
    EXPECT_EQ(take(), (Lines{ "press key=65 ticks=63", "press key=65 ticks=65" }));

    key(false, SDL_SCANCODE_A);
    scanAt(2000);
    EXPECT_EQ(take(), Lines{ "up key=65" });

    // Keys without a state slot are refused.
    m_window.setKeyDelay(static_cast<Fw::Key>(200), 0);
    // Keypad 9, value 150, is the last key with a slot. Both the setter and the query have to
    // check the value before using it as an index, or 200 would reach past the state.
    EXPECT_FALSE(m_window.isKeyPressed(static_cast<Fw::Key>(200)));
}

// The scan at 1100 finds the key due but has nobody to tell, and still restarts its delay. At 1120
// only 20 ms have passed since then, so nothing fires; at 1130 the 30 ms are full.
TEST_F(WindowEvents, WithoutCallbackStateIsKeptAndNothingFires)
{
    m_window.setOnInputEvent(nullptr);
    key(true, SDL_SCANCODE_D);
    EXPECT_TRUE(m_window.isKeyPressed(Fw::KeyD));
    scanAt(1100);

    m_window.setOnInputEvent([this](const InputEvent& event) { m_events.push_back(describe(event)); });
    scanAt(1120);
    EXPECT_TRUE(take().empty()) << "the scan without a callback counted as the last fire";
    scanAt(1130);
    EXPECT_EQ(take().size(), 1u);
}

TEST_F(WindowEvents, NumLockReleaseReleasesHeldKeypadDigits)
{
    key(true, SDL_SCANCODE_KP_7);
    key(true, SDL_SCANCODE_NUMLOCKCLEAR);
    key(true, SDL_SCANCODE_KP_3);
    key(true, SDL_SCANCODE_KP_9);
    EXPECT_TRUE(m_window.isKeyPressed(Fw::KeyNumpad9)); // the last key with a state slot
    take();
    key(false, SDL_SCANCODE_NUMLOCKCLEAR);
    // The digits go up in the order of their key values, 3, 7, 9, not in the order they were
    // pressed, and before Num Lock itself. Keypad 7 is released too although it went down before
    // Num Lock.
    EXPECT_EQ(take(), (Lines{ "up key=144", "up key=148", "up key=150", "up key=18" }));
    EXPECT_FALSE(m_window.isKeyPressed(Fw::KeyNumpad3));
}

TEST_F(WindowEvents, FocusLossReleasesKeysAndButtonsSilently)
{
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    EXPECT_TRUE(m_window.hasFocus());
    key(true, SDL_SCANCODE_KP_1, KMOD_LSHIFT);
    key(true, SDL_SCANCODE_A, KMOD_LSHIFT);
    button(true, SDL_BUTTON_RIGHT, 4, 5);
    take();

    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(m_window.hasFocus());
    // Held keys are released with an up event in the order of their values, so A precedes keypad
    // 1. They still carry Shift, which means the modifiers are cleared only afterwards. The mouse
    // button is let go without any event.
    EXPECT_EQ(take(), (Lines{ "up key=65 mods=4 pos=4,5", "up key=142 mods=4 pos=4,5" }));
    EXPECT_EQ(m_window.getKeyboardModifiers(), 0);
    EXPECT_FALSE(m_window.isMouseButtonPressed(Fw::MouseNoButton));
    EXPECT_FALSE(m_window.isMouseButtonPressed(Fw::MouseRightButton));
}

TEST_F(WindowEvents, MouseButtonsAndMovement)
{
    // The movement is the difference to the last known position, which starts at 0,0: first 10,10,
    // then 5,-2.
    motion(10, 10);
    motion(15, 8);
    button(true, SDL_BUTTON_LEFT, 15, 8);
    // MouseNoButton asks whether any button is held at all; it is false again once the last one is
    // up.
    EXPECT_TRUE(m_window.isMouseButtonPressed(Fw::MouseNoButton));
    EXPECT_TRUE(m_window.isMouseButtonPressed(Fw::MouseLeftButton));
    EXPECT_FALSE(m_window.isMouseButtonPressed(Fw::MouseRightButton));
    // SDL numbers the middle button 2 and the right one 3, while the window's events have them the
    // other way round. The extra button X1 has no counterpart and leaves no event.
    button(true, SDL_BUTTON_MIDDLE, 16, 9);
    button(true, SDL_BUTTON_X1, 16, 9);
    button(false, SDL_BUTTON_X1, 16, 9);
    button(false, SDL_BUTTON_MIDDLE, 16, 9);
    button(true, SDL_BUTTON_RIGHT, 16, 9);
    EXPECT_TRUE(m_window.isMouseButtonPressed(Fw::MouseRightButton));
    button(false, SDL_BUTTON_RIGHT, 16, 9);
    button(false, SDL_BUTTON_LEFT, 16, 9);
    EXPECT_FALSE(m_window.isMouseButtonPressed(Fw::MouseNoButton));
    // The last motion ended at 15,8. The position is taken from button events as well, without a
    // move event being fired for it.
    EXPECT_EQ(m_window.getMousePosition(), TPoint<int>(16, 9));
    EXPECT_EQ(take(), (Lines{ "move pos=10,10 moved=10,10", "move pos=15,8 moved=5,-2", "mousepress button=1 pos=15,8",
                              "mousepress button=3 pos=16,9", "mouserelease button=3 pos=16,9", "mousepress button=2 pos=16,9",
                              "mouserelease button=2 pos=16,9", "mouserelease button=1 pos=16,9" }));
}

// Fractions are summed until a whole step is reached, and the remainder stays for the next event.
// Direction 1 is up and 2 is down.
TEST_F(WindowEvents, WheelAccumulatesFractions)
{
    motion(3, 4);
    take();
    // Downwards the whole steps are cut towards zero too: -1.25 gives one step and keeps -0.25.
    wheel(0, -0.5f);
    wheel(0, -0.25f);
    EXPECT_TRUE(take().empty());
    wheel(0, -0.5f);
    EXPECT_EQ(take(), Lines{ "wheel wheel=2 pos=3,4" });
    wheel(0, -0.5f);
    EXPECT_TRUE(take().empty());
    wheel(0, -0.25f);
    EXPECT_EQ(take(), Lines{ "wheel wheel=2 pos=3,4" });

    // Three times 0.4 make 1.2: one step up fires and 0.2 remains.
    wheel(0, 0.4f);
    wheel(0, 0.4f);
    EXPECT_TRUE(take().empty());
    wheel(0, 0.4f);
    EXPECT_EQ(take(), Lines{ "wheel wheel=1 pos=3,4" });
    wheel(0, 0.8f); // 0.2 kept from before
    wheel(0, -3.0f);
    wheel(5.0f, 0);
    wheel(NAN, 1.0f);
    // The 0.8 completes a step with the 0.2 left over. The -3.0 gives one event, not three, and
    // neither the horizontal wheel nor the event with a NaN adds a line.
    EXPECT_EQ(take(), (Lines{ "wheel wheel=1 pos=3,4", "wheel wheel=2 pos=3,4" }));
}

TEST_F(WindowEvents, WindowGeometryNotifications)
{
    // The size starts with a default even though no window exists, while the unmaximized size is
    // -1,-1 until a first size is reported.
    EXPECT_EQ(m_window.getSize(), TSize<int>(600, 480));
    EXPECT_EQ(m_window.getUnmaximizedSize(), TSize<int>(-1, -1));
    std::vector<TSize<int>> resizes;
    m_window.setOnResize([&](const TSize<int>& size) { resizes.push_back(size); });

    windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 700);
    windowEvent(SDL_WINDOWEVENT_MOVED, 30, 40);
    // Only the size change calls the resize callback; the move in between does not.
    EXPECT_EQ(resizes, std::vector<TSize<int>>{ TSize<int>(800, 700) });
    EXPECT_EQ(m_window.getSize(), TSize<int>(800, 700));
    EXPECT_EQ(m_window.getPosition(), TPoint<int>(30, 40));
    EXPECT_EQ(m_window.getUnmaximizedPos(), TPoint<int>(30, 40));
    EXPECT_EQ(m_window.getUnmaximizedSize(), TSize<int>(800, 700));

    // Maximized, the remembered geometry stays; restored, it follows again.
    windowEvent(SDL_WINDOWEVENT_MAXIMIZED);
    EXPECT_TRUE(m_window.isMaximized());
    windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 1200, 1000);
    windowEvent(SDL_WINDOWEVENT_MOVED, 0, 0);
    EXPECT_EQ(m_window.getUnmaximizedPos(), TPoint<int>(30, 40));
    EXPECT_EQ(m_window.getUnmaximizedSize(), TSize<int>(800, 700));
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    EXPECT_FALSE(m_window.isMaximized());
    windowEvent(SDL_WINDOWEVENT_MOVED, 50, 60);
    EXPECT_EQ(m_window.getUnmaximizedPos(), TPoint<int>(50, 60));
}

// Without a created window the operations must return without touching SDL's window. Settings that
// are plain values, such as the minimum size, are still remembered, while the maximized and
// fullscreen states stay false because nothing took place.
TEST(SdlWindowWithoutDisplay, OperationsNeedingTheWindowDoNothing)
{
    SdlWindow window;
    window.show();
    EXPECT_TRUE(logged("Cannot show the window: it is not created"));
    window.maximize();
    window.setFullscreen(true);
    window.setTitle("title");
    window.setMouseCursor(0);
    window.restoreMouseCursor();
    window.poll();
    window.swapBuffers();
    window.setMinimumSize({ 640, 500 });
    EXPECT_FALSE(window.isCreated());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isMaximized());
    EXPECT_FALSE(window.isFullscreen());
    EXPECT_EQ(window.getMinimumSize(), TSize<int>(640, 500));
    EXPECT_EQ(window.getClipboardText(), "");
    EXPECT_EQ(window.getPlatformType(), "SDL-X11");
    EXPECT_FLOAT_EQ(window.getDisplayDensity(), 1.0f);
}

TEST(SdlWindowWithoutDisplay, TitleBarColoursAreOpaque)
{
    struct Recording : SdlWindow
    {
        using PlatformWindow::setTitleBarColor;
        // The one overload that takes a Color is replaced, and the other forms must end up in it
        // to be recorded. The override would hide those forms from callers, so the using
        // declaration brings them back into view.
        void setTitleBarColor(const Color& color) override { colours.push_back(color); }
        std::vector<Color> colours;
    };
    Recording window;
    window.setTitleBarColor(255, 128, 0);
    window.setTitleBarColor(0.0f, 0.5f, 1.0f);
    window.setTitleBarColorRGB(1, 2, 3);
    // The colour values hold alpha, blue, green and red from the highest byte down: 255, 128, 0
    // becomes FF 00 80 FF. The float 0.5 becomes 7F, since 127.5 is cut and not rounded up.
    EXPECT_EQ(window.colours, (std::vector<Color>{ Color(0xFF0080FFu), Color(0xFFFF7F00u), Color(0xFF030201u) }));
}

TEST(SdlWindowWithoutDisplay, CursorsAreRefusedWithAReason)
{
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const auto dir = std::filesystem::temp_directory_path() / ("sdlwindow_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_resources.init("sdlwindow_test");
    ASSERT_TRUE(g_resources.setWriteDir(dir.string()));

    SdlWindow window;
    EXPECT_EQ(window.loadMouseCursor("/no/such/cursor", { 0, 0 }), -1);
    EXPECT_TRUE(logged("unable to load cursor image file /no/such/cursor"));

    // A readable image still needs the platform window.
    Image(TSize<int>(2, 2), 4).savePNG("cursor.png");
    // The image is found without its extension, so this call gets past the loading step that
    // stopped the first one. The result is -1 in both cases; only the logged text tells the two
    // reasons apart.
    EXPECT_EQ(window.loadMouseCursor("/cursor", { 1, 1 }), -1);
    EXPECT_TRUE(logged("Unable to create a cursor: the window is not created"));

    // The resource manager is global and still has the directory as its write directory, so it is
    // shut down before the directory is deleted.
    g_resources.terminate();
    std::filesystem::remove_all(dir);
}

} // namespace
