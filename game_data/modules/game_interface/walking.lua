-- Walking with the arrow keys and the numeric pad while the game window has the keyboard, and
-- with the mouse on the map: a left click walks to the square, a right click looks at what lies
-- on top of it (the server's answer shows in the console).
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
  if Walking.map then
    disconnect(Walking.map, Walking.mapHandlers)
  end
  Walking.panel, Walking.map = nil, nil
end

-- The map view, once the game window has made it.
function Walking.setMap(map)
  if Walking.map == map then
    return
  end
  Walking.map = map
  Walking.mapHandlers = { onMouseRelease = Walking.onMapMouseRelease }
  connect(map, Walking.mapHandlers)
end

-- One step, when the player may take one: the step is shown at once (predicted) when the square
-- is free and confirmed or taken back by the server. A held key repeats its presses; those that
-- come while a step is still running are let go, so a held key walks one step per finished step.
function Walking.walk(direction)
  local player = g_game.getLocalPlayer()
  if not player or not g_game.isOnline() then
    return false
  end
  if player:isAutoWalking() then
    -- A key takes over from a path: the server stops walking it too.
    player:stopAutoWalk()
    g_game.stop()
  end
  if not player:canWalk(false) then
    return false
  end
  local from = player:getPosition()
  local to = { x = from.x, y = from.y, z = from.z }
  if direction == North or direction == NorthEast or direction == NorthWest then
    to.y = to.y - 1
  elseif direction == South or direction == SouthEast or direction == SouthWest then
    to.y = to.y + 1
  end
  if direction == East or direction == NorthEast or direction == SouthEast then
    to.x = to.x + 1
  elseif direction == West or direction == NorthWest or direction == SouthWest then
    to.x = to.x - 1
  end
  local tile = g_map.getTile(to)
  if tile and tile:isWalkable(false) then
    player:preWalk(direction)
  end
  -- Into a wall the step is only asked for: the server refuses it and the player turns.
  return g_game.walk(direction)
end

function Walking.onKeyPress(self, key, modifiers)
  local direction = directions[key]
  if not direction or modifiers ~= KeyboardNoModifier or not g_game.isOnline() then
    return false
  end
  Walking.walk(direction)
  return true
end

-- The thing a look names on a square: the creature standing there, else the top item.
local function lookThing(tile)
  return tile:getTopCreature() or tile:getTopLookThing()
end

function Walking.onMapMouseRelease(self, mousePos, button)
  if not g_game.isOnline() or not self:containsPoint(mousePos) then
    return false
  end
  local position = self:getPosition(mousePos)
  if not position then
    return false
  end
  local player = g_game.getLocalPlayer()
  if button == MouseLeftButton then
    player:autoWalk(position)
    return true
  elseif button == MouseRightButton then
    local tile = self:getTile(mousePos)
    local thing = tile and lookThing(tile)
    if thing then
      g_game.look(thing, true)
    end
    return true
  end
  return false
end
