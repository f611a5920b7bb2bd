-- Driver of logins that the test types with real keys, added through the search path beside the
-- sample's modules. It says each time the login window waits for the player (which field has the
-- keyboard, what the window says), enters the game from the character list, logs out when the test
-- asks (numbered command files "e2e-command-1", ...), and after a game goes back from the character
-- list to the login window.
E2E = {}

local games = 0
local logins = 0
local nextCommand = 1
-- The login window waits for the player; the character list is to be left, or is being entered.
local waiting, leaving, entering = false, false, false

local function say(...)
  local parts = {}
  for i = 1, select('#', ...) do
    parts[#parts + 1] = tostring(select(i, ...))
  end
  g_logger.info('[e2e] ' .. table.concat(parts, ' '))
end

local function find(id)
  return g_ui.getRootWidget():recursiveGetChildById(id)
end

local function press(id)
  local button = find(id)
  button.onClick(button)
end

local commands = {}

function commands.logout()
  press('logoutButton')
end

-- What the login window's fields hold (the password only as its length).
function commands.fields()
  say('fields host=' .. find('hostField'):getText(), 'port=' .. find('portField'):getText(),
      'password=' .. #find('passwordField'):getText())
end

local function runCommands()
  local file = '/e2e-command-' .. nextCommand
  if not g_resources.fileExists(file) then
    return
  end
  nextCommand = nextCommand + 1
  local words = {}
  for word in g_resources.readFileContents(file):gmatch('%S+') do
    words[#words + 1] = word
  end
  local name = table.remove(words, 1)
  commands[name](unpack(words))
  say('done', name)
end

local function watch()
  runCommands()
  if g_game.isOnline() or g_game.isLogging() then
    waiting = false
    return
  end
  local login, characters = find('loginWindow'), find('characterList')
  if characters:isVisible() then
    waiting = false
    if leaving then
      leaving = false
      press('backButton')
    elseif not entering then
      entering = true
      press('enterButton')
    end
    return
  end
  local nowWaiting = login:isVisible() and find('loginButton'):isEnabled()
  if nowWaiting and not waiting then
    entering = false
    logins = logins + 1
    local n = logins
    local focused = login:getFocusedChild()
    local text = find('errorLabel'):getText()
    -- Said once it is drawn: keys typed from then on reach the window as it is now.
    local mark = '/e2e-frame-' .. n .. '.png'
    g_app.doScreenshot(mark)
    local function check()
      if g_resources.fileExists(mark) then
        g_resources.deleteFile(mark)
        say('login window', n, 'focus=' .. (focused and focused:getId() or 'none'),
            'password=' .. #find('passwordField'):getText(), 'says=' .. text)
      else
        scheduleEvent(check, 20)
      end
    end
    scheduleEvent(check, 20)
  end
  waiting = nowWaiting
end

E2E.handlers = {
  onGameStart = function()
    games = games + 1
    say('game started', games)
  end,
  onGameEnd = function()
    leaving = true
    say('game ended')
  end,
}

function E2E.init()
  say('account login', LoginHttp and 'yes' or 'no')
  connect(g_game, E2E.handlers)
  E2E.watcher = cycleEvent(watch, 100)
  E2E.timeout = scheduleEvent(function() say('timeout') g_app.exit() end, 110000)
end

function E2E.terminate()
  disconnect(g_game, E2E.handlers)
  E2E.watcher:cancel()
  E2E.timeout:cancel()
end
