-- Key codes as the window reports them to onKeyDown, onKeyPress and onKeyUp.
KeyEscape = 1
KeyTab = 2
KeyBackspace = 3
KeyEnter = 5
KeyArrowUp = 14
KeyArrowDown = 15
KeyArrowLeft = 16
KeyArrowRight = 17
KeyNumpad1 = 142
KeyNumpad2 = 143
KeyNumpad3 = 144
KeyNumpad4 = 145
KeyNumpad6 = 147
KeyNumpad7 = 148
KeyNumpad8 = 149
KeyNumpad9 = 150

KeyboardNoModifier = 0
KeyboardCtrlModifier = 1
KeyboardAltModifier = 2
KeyboardShiftModifier = 4

-- Directions as g_game.walk takes them.
North = 0
East = 1
South = 2
West = 3
NorthEast = 4
SouthEast = 5
SouthWest = 6
NorthWest = 7

-- Mouse buttons as onMousePress and onMouseRelease report them, and the wheel's directions.
MouseLeftButton = 1
MouseRightButton = 2
MouseMiddleButton = 3
MouseWheelUp = 1
MouseWheelDown = 2

-- Why a widget got the focus (focusChild, focusNextChild).
MouseFocusReason = 0
KeyboardFocusReason = 1
ActiveFocusReason = 2
