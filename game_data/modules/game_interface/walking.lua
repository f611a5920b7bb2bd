-- Walking with the arrow keys and the numeric pad while the game window has the keyboard.
Walking = {}

local directions = {
  [KeyArrowUp] = North, [KeyArrowRight] = East, [KeyArrowDown] = South, [KeyArrowLeft] = West,
  [KeyNumpad8] = North, [KeyNumpad6] = East, [KeyNumpad2] = South, [KeyNumpad4] = West,
  [KeyNumpad9] = NorthEast, [KeyNumpad3] = SouthEast, [KeyNumpad1] = SouthWest, [KeyNumpad7] = NorthWest,
}

function Walking.init(panel)
  Walking.panel = panel
  Walking.handlers = { onKeyPress = Walking.onKeyPress }
  connect(panel, Walking.handlers)
end

function Walking.terminate()
  if Walking.panel then
    disconnect(Walking.panel, Walking.handlers)
  end
  Walking.panel = nil
end

-- Key presses repeat while a key is held; each one asks for one step.
function Walking.onKeyPress(self, key, modifiers)
  local direction = directions[key]
  if not direction or modifiers ~= KeyboardNoModifier or not g_game.isOnline() then
    return false
  end
  g_game.walk(direction)
  return true
end
