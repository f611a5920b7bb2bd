-- Driver of the texts over the map, added through the search path beside the sample's modules. It logs
-- in, says when the game shows, and on the test's commands (numbered command files "e2e-command-1", ...)
-- speaks, sets the text scales, reports where squares are drawn and takes screenshots: one once every
-- change so far is drawn, and a series over a creature's next step, each taken as the step reaches it.
E2E = {}

local version = '%VERSION%'
local ready = false

local say, find, press = E2ETools.say, E2ETools.find, E2ETools.press

local function player()
  return g_game.getLocalPlayer()
end

local reportCell = E2ETools.reportSquare

-- Checks again every 10 ms until `done` answers true.
local function poll(done)
  local function check()
    if not done() then
      scheduleEvent(check, 10)
    end
  end
  check()
end

local afterNextFrame = E2ETools.afterNextFrame

local function shoot(name)
  g_app.doScreenshot('/shot-' .. name .. '.png')
  say('screenshot', name)
end

local commands = {}

-- A screenshot that shows every change made so far.
function commands.shot(name)
  afterNextFrame(function() shoot(name) end)
end

function commands.say(...)
  g_game.talk(table.concat({ ... }, ' '))
end

-- The static-text scale and the animated-text scale (the same when only one is given).
function commands.scale(static, animated)
  g_app.setStaticTextScale(tonumber(static))
  g_app.setAnimatedTextScale(tonumber(animated or static))
end

-- The square dx, dy away from the player.
function commands.cell(dx, dy)
  local p = player():getPosition()
  reportCell('cell', { x = p.x + tonumber(dx), y = p.y + tonumber(dy), z = p.z })
end

-- The square of a creature, by its id.
function commands.creature(id)
  local creature = g_map.getCreatureById(tonumber(id))
  if creature then
    reportCell('creature', creature:getPosition())
  else
    say('rect', 'creature', 'none')
  end
end

-- Screenshots over the next step of the player ("player") or of the creature of that id: "<name>-1",
-- "-2" and "-3" as the step passes a tenth, a third and two thirds of its time, then "<name>-end" once
-- it has ended (for the player: the server has taken it) and that is drawn. A screenshot may show the
-- frame of the turn before the one that asks for it: the first is taken once the step has gone on for
-- a while, so that even that frame shows what came with the step (the speech said as it set off).
function commands.watchStep(name, who)
  local function walker()
    return who == 'player' and player() or g_map.getCreatureById(tonumber(who))
  end
  local marks = { 1 / 10, 1 / 3, 2 / 3 }
  local taken = 0
  poll(function()
    local creature = walker()
    if not creature then
      return false
    end
    if taken < #marks then
      if creature:isWalking() and creature:getStepProgress() >= marks[taken + 1] then
        taken = taken + 1
        shoot(name .. '-' .. taken)
      end
      return false
    end
    if creature:isWalking() or (who == 'player' and creature:isPreWalking()) then
      return false
    end
    afterNextFrame(function() shoot(name .. '-end') end)
    return true
  end)
end

-- Whether the player may take a step now (keys pressed before are let go, as they are for a person).
function commands.canWalk()
  say('can walk', player():canWalk(false) and 'yes' or 'no')
end

-- Whether the player stands: no step running or waiting for the server's answer.
function commands.standing()
  local p = player()
  local still = not p:isWalking() and not p:isPreWalking()
  local at = p:getPosition()
  say('standing', still and 'yes' or 'no', at.x .. ',' .. at.y .. ',' .. at.z)
end

local function login()
  E2ETools.login(version)
end

local function watch()
  E2ETools.runCommands(commands)
  if g_game.isOnline() then
    local p = player()
    local map = find('gameMapPanel')
    if not ready and p and map and map:isVisible() and g_map.getTile(p:getPosition()) then
      ready = true
      say('ready')
    end
    return
  end
  if g_game.isLogging() then
    return
  end
  local characters = find('characterList')
  if characters:isVisible() and not E2E.entering then
    E2E.entering = true
    press('enterButton')
  elseif find('loginWindow'):isVisible() and find('loginButton'):isEnabled() and not E2E.loggingIn then
    E2E.loggingIn = true
    login()
  end
end

-- A key let go, once the game has taken it in.
E2E.rootHandlers = {
  onKeyUp = function(self, key)
    say('key up', key)
  end,
}

function E2E.init()
  connect(g_ui.getRootWidget(), E2E.rootHandlers)
  E2E.watcher = cycleEvent(watch, 50)
  E2E.timeout = scheduleEvent(function() say('timeout') g_app.exit() end, 150000)
end

function E2E.terminate()
  disconnect(g_ui.getRootWidget(), E2E.rootHandlers)
  E2E.watcher:cancel()
  E2E.timeout:cancel()
end
