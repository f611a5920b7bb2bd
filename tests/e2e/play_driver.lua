-- Driver of a whole play session, added through the search path beside the sample's modules.
-- It logs in through the sample's windows (as a person would, through the widget API), reports
-- on the log what the screen shows (where windows, squares and items are drawn, and what they
-- say) and takes screenshots; the test does the playing with real keys and mouse clicks, and
-- asks for reports through numbered command files ("e2e-command-1", "e2e-command-2", ...).
E2E = {}

local version = '%VERSION%'
local games = 0
local reportedPosition = nil

local say, find, press = E2ETools.say, E2ETools.find, E2ETools.press

local function rectText(rect)
  return rect.x .. ' ' .. rect.y .. ' ' .. rect.width .. ' ' .. rect.height
end

local function reportRect(name, widget)
  if widget and widget:isVisible() then
    say('rect', name, rectText(widget:getRect()))
  else
    say('rect', name, 'none')
  end
end

local function positionText(p)
  return p.x .. ',' .. p.y .. ',' .. p.z
end

local function player()
  return g_game.getLocalPlayer()
end

local reportCell = E2ETools.reportSquare

local afterNextFrame = E2ETools.afterNextFrame

-- A screenshot that shows every change made so far; `report` says what it shows, right before it.
local function shot(name, report)
  afterNextFrame(function()
    if report then
      report()
    end
    g_app.doScreenshot('/shot-' .. name .. '.png')
    say('screenshot', name)
  end)
end

local function itemsOf(container)
  local ids = {}
  for _, item in ipairs(container:getItems()) do
    ids[#ids + 1] = tostring(item:getId())
  end
  return table.concat(ids, ',')
end

local reportConsole = E2ETools.reportConsole

-- The commands the test gives by file.
local commands = {}

function commands.shot(name)
  shot(name)
end

-- The square dx, dy away from the player.
function commands.cell(dx, dy)
  local p = player():getPosition()
  reportCell('cell', { x = p.x + tonumber(dx), y = p.y + tonumber(dy), z = p.z })
end

-- Where the square dx, dy away from the player lies on the minimap.
function commands.minimapAt(dx, dy)
  local p = player():getPosition()
  local point = find('minimap'):getTilePoint({ x = p.x + tonumber(dx), y = p.y + tonumber(dy), z = p.z })
  say('rect', 'minimapAt', point.x, point.y, 1, 1)
end

function commands.creature(name)
  for _, creature in ipairs(g_map.getSpectators(player():getPosition(), false)) do
    if creature:getName() == name then
      reportCell(name, creature:getPosition())
      return
    end
  end
  say('rect', name, 'none')
end

function commands.console()
  local messages = find('consolePanel'):getChildById('messages')
  reportRect('messages', messages)
  local newest = messages:getLastChild()
  local previous = newest and messages:getChildBefore(newest)
  reportRect('newest', newest)
  reportRect('previous', previous)
  reportRect('oldest', messages:getFirstChild())
  say('newest', newest and newest:getText() or '')
  say('previous', previous and previous:getText() or '')
  local chatLine = find('consolePanel'):getChildById('chatLine')
  reportRect('chatLine', chatLine)
  say('chat line', chatLine:isFocused() and 'focused' or 'unfocused')
end

-- How many lines of the console read the given text.
function commands.consoleCount(...)
  local text = table.concat({ ... }, ' ')
  local n = 0
  for _, line in ipairs(find('consolePanel'):getChildById('messages'):getChildren()) do
    n = n + (line:getText() == text and 1 or 0)
  end
  say('console count', n, text)
end

function commands.slot(n)
  reportRect('slot' .. n, find('slot' .. n))
end

function commands.containerItem(index)
  local window = find('container0')
  reportRect('item' .. index, window and window:recursiveGetChildById('item' .. index))
end

-- The mouse cursors of the file the test wrote into the user directory.
function commands.cursors(file)
  g_mouse.loadCursors(file)
end

function commands.logout()
  press('logoutButton')
end

-- The test logs in again itself, with real keys.
function commands.loginAgain()
  E2E.loggingIn = true
  press('loginAgainButton')
  reportRect('passwordField', find('passwordField'))
end

function commands.password()
  say('password', find('passwordField'):getText())
end

-- The field that has the keyboard in the login window.
function commands.focus()
  local focused = find('loginWindow'):getFocusedChild()
  say('focus', focused and focused:getId() or 'none')
end

function commands.loginStatus()
  reportRect('errorLabel', find('errorLabel'))
  reportRect('loginButton', find('loginButton'))
  say('login status', find('errorLabel'):getText())
end

-- Whether the player stands: no step running or waiting for the server's answer, no path.
function commands.standing()
  local p = player()
  local still = not p:isWalking() and not p:isPreWalking() and not p:isAutoWalking()
  say('standing', still and 'yes' or 'no', positionText(p:getPosition()))
end

function commands.windows()
  for _, id in ipairs({ 'loginWindow', 'characterList', 'gameRootPanel', 'connectionLostWindow', 'sampleWindow',
                        'sampleButton', 'htmlPageHost', 'htmlButton', 'mapPanel' }) do
    reportRect(id, find(id))
  end
end

local function runCommands()
  E2ETools.runCommands(commands)
end

-- The player's position each time it comes to stand somewhere else (steps and paths end there).
local function watchPosition()
  local p = player()
  if not p or not g_game.isOnline() or p:isWalking() or p:isPreWalking() or p:isAutoWalking() then
    return
  end
  local text = positionText(p:getPosition())
  if text ~= reportedPosition then
    reportedPosition = text
    say('position', text)
  end
end

-- Once per game: the game window shows the map around the player.
local function watchReady()
  local p = player()
  local map = find('gameMapPanel')
  if E2E.ready == games or not g_game.isOnline() or not p or not map or not map:isVisible() then
    return
  end
  if g_map.getTile(p:getPosition()) then
    E2E.ready = games
    say('ready', games)
  end
end

local function login()
  E2ETools.login(version)
end

-- Logs in whenever the login window waits, enters the game from the character list and, after
-- a logout, goes back to the login window for the next game.
local function watchWindows()
  local loginWindow, characters = find('loginWindow'), find('characterList')
  if g_game.isOnline() or g_game.isLogging() or find('connectionLostWindow'):isVisible() then
    return
  end
  if characters:isVisible() and games > 0 and not E2E.leftList then
    E2E.leftList = true
    say('character list after logout', find('character1'):getText())
    press('backButton')
  elseif characters:isVisible() and not E2E.entering then
    E2E.entering = true
    say('character', find('character1'):getText())
    press('enterButton')
  elseif loginWindow:isVisible() and find('loginButton'):isEnabled() and not E2E.loggingIn then
    E2E.loggingIn = true
    if games > 0 then
      login()
      return
    end
    -- The first login is the test's, with real keys. What a player sees first, once it is drawn:
    -- the login window, nothing over it.
    shot('login', function()
      commands.windows()
      reportRect('passwordField', find('passwordField'))
      reportRect('errorLabel', find('errorLabel'))
    end)
  end
end

local function watch()
  reportConsole()
  runCommands()
  watchPosition()
  watchReady()
  watchWindows()
  local lost = find('connectionLostWindow')
  if lost:isVisible() then
    local text = lost:recursiveGetChildById('reasonLabel'):getText()
    -- Shown again over the game, and once the game has ended.
    local shown = text .. (g_game.isOnline() and ' online' or ' offline')
    if shown ~= E2E.lostShown then
      E2E.lostShown = shown
      shot('lost' .. (g_game.isOnline() and '-online' or '-offline'), function()
        say('connection lost shown', text)
        reportRect('connectionLost', lost)
      end)
    end
  end
end

E2E.handlers = {
  onGameStart = function()
    games = games + 1
    E2E.entering, E2E.loggingIn, E2E.leftList = false, false, false
    reportedPosition = nil
    say('game started', games)
  end,
  onGameEnd = function()
    say('game ended')
  end,
}

E2E.containerHandlers = {
  onOpen = function(container)
    say('container', container:getId(), container:getName(), 'items', itemsOf(container))
  end,
}

-- A key let go, once the game has taken it in: every press before it has been handled.
E2E.rootHandlers = {
  onKeyUp = function(self, key)
    say('key up', key)
  end,
}

E2E.playerHandlers = {
  onInventoryChange = function(self, slot, item)
    say('inventory', slot, item and item:getId() or 0)
  end,
}

function E2E.init()
  connect(g_game, E2E.handlers)
  connect(g_game, { onGameStart = function() connect(player(), E2E.playerHandlers) end })
  connect(Container, E2E.containerHandlers)
  connect(g_ui.getRootWidget(), E2E.rootHandlers)
  E2E.watcher = cycleEvent(watch, 100)
  E2E.timeout = scheduleEvent(function() say('timeout') g_app.exit() end, 110000)
end
