-- Test driver module, added through the search path beside the sample's modules. It uses the
-- sample's windows through the widget API as a person would and reports on the log what a
-- person would see. Real key presses come from the test through the window.
E2E = {}

local version = '%VERSION%'
-- The logins to try in order: { password, port }.
local attempts = { %ATTEMPTS% }
-- Steps the driver walks itself once the game has started (N, E, S, W), one after the other.
local path = '%PATH%'
-- The step of the login at which the test closes the window, or '' (see E2E.onClose).
local closeAt = '%CLOSE_AT%'
-- 'yes': every login uses the demo server's public key, whatever server it goes to.
local demoKeyForAll = '%DEMO_KEY_FOR_ALL%' == 'yes'
local walkDirections = { N = North, E = East, S = South, W = West }
local attempt = 0
local reported = {}
local started = false
-- The position last looked at, and the steps seen.
local reportedPosition, moves = nil, 0
-- Until the module is unloaded: what it waits for then is dropped.
local loaded = true
local frameMarks = 0

local say, find, press = E2ETools.say, E2ETools.find, E2ETools.press

local function submit()
  attempt = attempt + 1
  local login = attempts[attempt]
  find('hostField'):setText('127.0.0.1')
  -- A port of false keeps the one the demo server's key file filled in.
  if login[2] then
    find('portField'):setText(tostring(login[2]))
  end
  find('accountField'):setText('1234')
  find('passwordField'):setText(login[1])
  find('versionField'):setText(version)
  say('login attempt', attempt)
  press('loginButton')
  if demoKeyForAll and EnterGame.demo then
    g_crypt.rsaSetPublicKey(EnterGame.demo['rsa-n'], EnterGame.demo['rsa-e'])
  end
end

local function positionText()
  local p = g_game.getLocalPlayer():getPosition()
  return p and (p.x .. ',' .. p.y .. ',' .. p.z) or ''
end

-- The screen rectangle of a map square as the log says it ("left top width height", or "none").
local function cellRect(position)
  local left, top, width, height = E2ETools.squareRect(position)
  if not left then
    return 'none'
  end
  return left .. ' ' .. top .. ' ' .. width .. ' ' .. height
end

-- Reports where the player and the creatures are drawn (on the map and the minimap), then takes
-- a screenshot.
local function reportView(name)
  local player = g_game.getLocalPlayer()
  local map = find('gameMapPanel')
  say('position', positionText())
  if map and map.getPosition then
    say('cell', name, 'player', cellRect(player:getPosition()))
    for _, creature in ipairs(g_map.getSpectators(player:getPosition(), false)) do
      if creature:getName() == 'Wanderer' then
        say('cell', name, 'wanderer', cellRect(creature:getPosition()))
      end
    end
  else
    say('no map view')
  end
  local minimap = find('minimap')
  if minimap and minimap.getTilePoint then
    local point = minimap:getTilePoint(player:getPosition())
    say('cell', name, 'minimap', point.x, point.y, 1, 1)
  end
  g_app.doScreenshot('/shot-' .. name .. '.png')
  say('screenshot', name)
end

-- Calls fn once the file is there, checking again and again meanwhile.
local function whenFileExists(file, fn)
  local function check()
    if not loaded then
      return
    end
    if g_resources.fileExists(file) then
      fn()
    else
      scheduleEvent(check, 20)
    end
  end
  check()
end

-- Calls fn once the screenshot's file is there: the render thread has read the frame, so what
-- happens next cannot show in it.
local function afterShot(name, fn)
  whenFileExists('/shot-' .. name .. '.png', fn)
end

-- Calls fn once a frame has been drawn since this call (a screenshot of it has been read): the
-- frame after that one holds every change made before the call.
local function afterNextFrame(fn)
  frameMarks = frameMarks + 1
  local mark = '/e2e-frame-' .. frameMarks .. '.png'
  g_app.doScreenshot(mark)
  whenFileExists(mark, function()
    g_resources.deleteFile(mark)
    fn()
  end)
end

-- Reports the view once what has changed so far is drawn, then calls fn once its screenshot is read.
local function lookAtView(name, fn)
  afterNextFrame(function()
    reportView(name)
    if fn then
      afterShot(name, fn)
    end
  end)
end

-- The next step of the path, taken once the view after the last one has been looked at.
local function walkNext()
  if path == '' then
    return
  end
  local step = path:sub(1, 1)
  path = path:sub(2)
  say('step', step, tostring(g_game.walk(walkDirections[step])))
end

local function onGameStart()
  started = true
  say('game started')
end

-- The first view of a game, once the map shows around the player (at once without a map view) and the
-- player may walk.
local function watchStart()
  local player = g_game.getLocalPlayer()
  local map = find('gameMapPanel')
  -- Keys pressed before the player may take a first step are let go, as they are for a person.
  if reportedPosition or not player or not player:canWalk(false) then
    return
  end
  if map and map.getPosition and (not map:isVisible() or not g_map.getTile(player:getPosition())) then
    return
  end
  reportedPosition = positionText()
  lookAtView('start', walkNext)
end

local function onGameEnd()
  say('game ended')
end

local function onTalk(name, level, mode, text)
  say('talk', name, mode, text)
end

-- Once a step has ended (a floor change need not walk), the view is looked at again.
local function watchPosition()
  local player = g_game.getLocalPlayer()
  if reportedPosition == nil or player:isWalking() or positionText() == reportedPosition then
    return
  end
  reportedPosition = positionText()
  moves = moves + 1
  lookAtView('moved' .. moves, walkNext)
end

-- The imbuing window of an item: its id, tier and slots, the names of the imbuements in its slots
-- (by slot) and of those on offer.
local function onImbuementItem(itemId, tier, slots, active, available, needed)
  local inSlots, offered = {}, {}
  for slot = 0, slots - 1 do
    if active[slot] then
      inSlots[#inSlots + 1] = slot .. ':' .. active[slot][1].name
    end
  end
  for _, imbuement in ipairs(available) do
    offered[#offered + 1] = imbuement.name
  end
  say('imbuement window', itemId, tier, slots, table.concat(inSlots, ','), table.concat(offered, ','), #needed)
end

E2E.handlers = { onGameStart = onGameStart, onGameEnd = onGameEnd, onTalk = onTalk, onImbuementItem = onImbuementItem }

-- The window is being closed: at the steps that are a moment rather than a state, the step is
-- taken as the close is handled (the login sent, the game entered), so the client closes while
-- it waits for the server.
function E2E.onClose()
  say('close requested', g_game.isOnline() and 'online' or (g_game.isLogging() and 'logging' or 'offline'))
  if closeAt == 'account' then
    submit()
  elseif closeAt == 'entering' then
    press('enterButton')
  end
end

local reportConsole = E2ETools.reportConsole

-- The "Connection lost" window, once it shows: what it says and where, then a screenshot of it.
local function watchConnectionLost()
  local window = find('connectionLostWindow')
  if reported.lost or not window or not window:isVisible() then
    return
  end
  reported.lost = true
  afterNextFrame(function()
    local r = window:getRect()
    say('connection lost shown', window:recursiveGetChildById('reasonLabel'):getText())
    say('rect connectionLost', r.x, r.y, r.width, r.height)
    g_app.doScreenshot('/shot-lost.png')
    say('screenshot', 'lost')
  end)
end

-- Watches the windows: reports the login window's errors, enters the game from the character
-- list, logs out when the test asks, and ends when the game has ended.
local function watch()
  reportConsole()
  watchConnectionLost()
  local login, characters = find('loginWindow'), find('characterList')
  if started and not g_game.isOnline() then
    if characters:isVisible() and not reported.logout then
      reported.logout = true
      say('character list after logout', find('character1'):getText())
      -- What the screen shows once the character list is drawn, then the end.
      afterNextFrame(function()
        g_app.doScreenshot('/shot-logout.png')
        say('screenshot', 'logout')
        afterShot('logout', function() g_app.exit() end)
      end)
    end
    return
  end
  if started then
    watchStart()
    watchPosition()
    if g_resources.fileExists('/e2e-reshoot') then
      -- The test asks for a view again (the first frames of a game come late on a loaded machine).
      local name = g_resources.readFileContents('/e2e-reshoot')
      g_resources.deleteFile('/e2e-reshoot')
      reportView(name)
    end
    if g_resources.fileExists('/e2e-logout') then
      g_resources.deleteFile('/e2e-logout')
      say('logout pressed')
      press('logoutButton')
    end
    return
  end
  if characters:isVisible() and not reported['list' .. attempt] then
    reported['list' .. attempt] = true
    say('character', find('character1'):getText())
    if closeAt == 'characters' or closeAt == 'entering' then
      say('ready', closeAt)
      return
    end
    press('enterButton')
  elseif login:isVisible() and find('loginButton'):isEnabled() then
    local text = find('errorLabel'):getText()
    if attempt == 0 and (closeAt == 'login' or closeAt == 'account') then
      if not reported.ready then
        reported.ready = true
        say('ready', closeAt)
      end
    elseif attempt == 0 then
      submit()
    elseif text ~= '' and not text:find('^Connecting') and not reported['error' .. attempt] then
      reported['error' .. attempt] = true
      say('error', text)
      if attempt < #attempts then
        submit()
      end
    end
  end
end

function E2E.init()
  say('account login', LoginHttp and 'yes' or 'no')
  connect(g_game, E2E.handlers)
  E2E.appHandlers = { onClose = E2E.onClose }
  connect(g_app, E2E.appHandlers)
  E2E.watcher = cycleEvent(watch, 100)
  E2E.timeout = scheduleEvent(function() say('timeout') g_app.exit() end, 90000)
  -- Loaded again during a game: a module it depends on was reloaded.
  if g_game.isOnline() then
    started = true
    reportedPosition = positionText()
    say('reloaded')
    lookAtView('reloaded')
  end
end

function E2E.terminate()
  disconnect(g_game, E2E.handlers)
  disconnect(g_app, E2E.appHandlers)
  E2E.watcher:cancel()
  E2E.timeout:cancel()
  loaded = false
end
