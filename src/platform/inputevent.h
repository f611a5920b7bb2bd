#pragma once

#include <cstdint>
#include <string>

#include "runtime/const.h"
#include "runtime/geometry.h"

// One key, text or mouse notification of the window, as handed to the input callback.
struct InputEvent
{
    // Clears the per-event fields and sets the type; the modifier state and mouse position stay.
    void reset(Fw::InputEventType eventType)
    {
        type = eventType;
        wheelDirection = Fw::MouseNoWheel;
        mouseButton = Fw::MouseNoButton;
        keyCode = Fw::KeyUnknown;
        keyText.clear();
        mouseMoved = {};
        autoRepeatTicks = 0;
    }

    Fw::InputEventType type{ Fw::NoInputEvent };
    Fw::MouseWheelDirection wheelDirection{ Fw::MouseNoWheel }; // wheel events only
    Fw::MouseButton mouseButton{ Fw::MouseNoButton };          // press and release events only
    Fw::Key keyCode{ Fw::KeyUnknown };                          // key-down, key-press and key-up events only
    std::string keyText;                                        // text events only: one UTF-8 character
    int32_t keyboardModifiers{ Fw::KeyboardNoModifier };        // Fw::KeyboardModifier bits
    TPoint<int> mousePos;                                       // window coordinates, origin top-left
    TPoint<int> mouseMoved;                                     // move events only
    int32_t autoRepeatTicks{ 0 };                               // key-press events only: ms since the key went down
};
