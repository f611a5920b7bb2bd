/*
 * Fixes the numeric values for log levels, alignment, keys, mouse, input events, widget states,
 * anchors and focus. The int32_t enums are bit sets, to be joined with | and tested with &; the
 * uint8_t ones are plain numbers, to be compared for equality or order. All are unscoped, so they
 * convert to integers implicitly, but a number needs a cast to become an enumerator.
 */
#pragma once

#include <cstdint>

namespace Fw {

// Values rise with severity, so a threshold can be an ordinary comparison: LogError (4) >=
// LogWarning (3).
enum LogLevel : uint8_t
{
    LogFine = 0,
    LogDebug = 1,
    LogInfo = 2,
    LogWarning = 3,
    LogError = 4,
    LogFatal = 5
};

// Alignment bits and their combinations; users test them bit by bit.
enum AlignmentFlag : int32_t
{
    AlignNone = 0,
    AlignLeft = 1,
    AlignRight = 2,
    AlignTop = 4,
    AlignBottom = 8,
    AlignHorizontalCenter = 16,
    AlignVerticalCenter = 32,
    // A corner joins one bit per axis: top (4) and left (1) give 5, so a bit test for AlignTop
    // matches it too.
    AlignTopLeft = AlignTop | AlignLeft,
    AlignTopRight = AlignTop | AlignRight,
    AlignBottomLeft = AlignBottom | AlignLeft,
    AlignBottomRight = AlignBottom | AlignRight,
    AlignLeftCenter = AlignLeft | AlignVerticalCenter,
    AlignRightCenter = AlignRight | AlignVerticalCenter,
    AlignTopCenter = AlignTop | AlignHorizontalCenter,
    AlignBottomCenter = AlignBottom | AlignHorizontalCenter,
    // 32 | 16 = 48; a bit test for either centre flag alone also matches this value.
    AlignCenter = AlignVerticalCenter | AlignHorizontalCenter
};

// Key codes shared by the window, the widgets and the scripts. Printable keys carry the ASCII code of
// their unshifted character (letters in upper case); values 0..150 have a key-state slot.
enum Key : uint8_t
{
    KeyUnknown = 0,
    KeyEscape = 1,
    KeyTab = 2,
    KeyBackspace = 3,
    KeyEnter = 5,
    KeyDelete = 7,
    KeyHome = 10,
    KeyEnd = 11,
    KeyPageUp = 12,
    KeyPageDown = 13,
    KeyArrowUp = 14,
    KeyArrowDown = 15,
    KeyArrowLeft = 16,
    KeyArrowRight = 17,
    KeyNumLock = 18,
    KeyCapsLock = 20,
    KeyCtrl = 21,
    KeyShift = 22,
    KeyAlt = 23,
    KeyMeta = 25,
    KeySpace = 32,
    KeyApostrophe = 39,
    KeyComma = 44,
    KeyMinus = 45,
    KeyPeriod = 46,
    KeySlash = 47,
    Key0 = 48,
    Key1 = 49,
    Key2 = 50,
    Key3 = 51,
    Key4 = 52,
    Key5 = 53,
    Key6 = 54,
    Key7 = 55,
    Key8 = 56,
    Key9 = 57,
    KeySemicolon = 59,
    KeyEqual = 61,
    // Letters run without gaps, so KeyA + 2 is KeyC, the code of 'C'.
    KeyA = 65,
    KeyB = 66,
    KeyC = 67,
    KeyD = 68,
    KeyE = 69,
    KeyF = 70,
    KeyG = 71,
    KeyH = 72,
    KeyI = 73,
    KeyJ = 74,
    KeyK = 75,
    KeyL = 76,
    KeyM = 77,
    KeyN = 78,
    KeyO = 79,
    KeyP = 80,
    KeyQ = 81,
    KeyR = 82,
    KeyS = 83,
    KeyT = 84,
    KeyU = 85,
    KeyV = 86,
    KeyW = 87,
    KeyX = 88,
    KeyY = 89,
    KeyZ = 90,
    KeyLeftBracket = 91,
    KeyBackslash = 92,
    KeyRightBracket = 93,
    KeyGrave = 96,
    KeyF1 = 128,
    KeyF2 = 129,
    KeyF3 = 130,
    KeyF4 = 131,
    KeyF5 = 132,
    // The value 133 is skipped, so function keys cannot be computed across this point: KeyF1 + 5
    // is 133, not KeyF6.
    KeyF6 = 134,
    KeyF7 = 135,
    KeyF8 = 136,
    KeyF9 = 137,
    KeyF10 = 138,
    KeyF11 = 139,
    KeyF12 = 140,
    // Numpad digits are separate from Key0 to Key9 and run without gaps: the digit is the code
    // minus 141.
    KeyNumpad0 = 141,
    KeyNumpad1 = 142,
    KeyNumpad2 = 143,
    KeyNumpad3 = 144,
    KeyNumpad4 = 145,
    KeyNumpad5 = 146,
    KeyNumpad6 = 147,
    KeyNumpad7 = 148,
    KeyNumpad8 = 149,
    KeyNumpad9 = 150
};

// Bits of the keyboard modifier state.
enum KeyboardModifier : int32_t
{
    KeyboardNoModifier = 0,
    KeyboardCtrlModifier = 1,
    KeyboardAltModifier = 2,
    KeyboardShiftModifier = 4,
    // The bit 8 is left out, so the modifier bits are not consecutive.
    KeyboardMetaModifier = 16
};

// Numbers, not bits: left | right would be 3, which is the middle button.
enum MouseButton : uint8_t
{
    MouseNoButton = 0,
    MouseLeftButton = 1,
    MouseRightButton = 2,
    MouseMiddleButton = 3
};

enum MouseWheelDirection : uint8_t
{
    MouseNoWheel = 0,
    MouseWheelUp = 1,
    MouseWheelDown = 2
};

enum InputEventType : uint8_t
{
    NoInputEvent = 0,
    KeyTextInputEvent = 1,
    KeyDownInputEvent = 2,
    KeyPressInputEvent = 3,
    KeyUpInputEvent = 4,
    MousePressInputEvent = 5,
    MouseReleaseInputEvent = 6,
    MouseMoveInputEvent = 7,
    MouseWheelInputEvent = 8
};

// Widget state bits; -1 names no state.
enum WidgetState : int32_t
{
    // As a two's complement number -1 has every bit set, so a bit test would match any state;
    // compare for equality instead.
    InvalidState = -1,
    // Has no bit of its own, so it cannot be found with &.
    DefaultState = 0,
    ActiveState = 1,
    FocusState = 2,
    HoverState = 4,
    PressedState = 8,
    DisabledState = 16,
    CheckedState = 32,
    OnState = 64,
    FirstState = 128,
    MiddleState = 256,
    LastState = 512,
    AlternateState = 1024,
    DraggingState = 2048,
    HiddenState = 4096,
    MobileState = 8192,
    // One bit above MobileState: doubling from ActiveState reaches it after 14 steps, past all the
    // states before it.
    LastWidgetState = 16384
};

// Edges are consecutive numbers, so one value names one edge and they cannot be joined with |.
enum AnchorEdge : uint8_t
{
    AnchorNone = 0,
    AnchorTop = 1,
    AnchorBottom = 2,
    AnchorLeft = 3,
    AnchorRight = 4,
    AnchorVerticalCenter = 5,
    AnchorHorizontalCenter = 6
};

enum FocusReason : uint8_t
{
    // Zero is a real reason here, so a zero-initialised value reads as mouse focus.
    MouseFocusReason = 0,
    KeyboardFocusReason = 1,
    ActiveFocusReason = 2
};

enum AutoFocusPolicy : uint8_t
{
    AutoFocusNone = 0,
    AutoFocusFirst = 1,
    AutoFocusLast = 2
};

} // namespace Fw
