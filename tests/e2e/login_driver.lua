-- Driver of logins that the test types with real keys, added through the search path beside the
-- sample's modules. It says when the login window comes to show and, when asked,
-- what it shows (which field has the keyboard, how long the password is, what the window says); it
-- enters the game from the character list, logs out when the test asks (numbered command files
-- "e2e-command-1", ...), and after a game, or when asked, goes back from the character list to the
-- login window, unless asked to stay on the list.
E2E = {}

local games = 0
-- The login window shows; the character list is to be left, is being entered, or is to stay shown
-- after a game.
local loginShown, leaving, entering, staying = false, false, false, false

local say, find, press = E2ETools.say, E2ETools.find, E2ETools.press

local function loginWindow()
  local login = find('loginWindow')
  local focused = login:getFocusedChild()
  return 'focus=' .. (focused and focused:getId() or 'none') .. ' password=' .. #find('passwordField'):getText()
    .. ' says=' .. find('errorLabel'):getText()
end

local commands = {}

function commands.window()
  say('window', loginWindow())
end

-- The next time the character list shows, it is left for the login window.
function commands.leaveList()
  leaving = true
end

-- After the next game the character list stays until the test asks to enter the game from it.
function commands.stayOnList()
  staying = true
end

function commands.enterFromList()
  staying, leaving, entering = false, false, false
end

function commands.logout()
  press('logoutButton')
end

-- What the login window's fields hold (the password only as its length).
function commands.fields()
  say('fields host=' .. find('hostField'):getText(), 'port=' .. find('portField'):getText(),
      'password=' .. #find('passwordField'):getText())
end

local function runCommands()
  E2ETools.runCommands(commands)
end

local function watch()
  runCommands()
  local login, characters = find('loginWindow'), find('characterList')
  -- Said each time the window comes to show, once it is drawn: keys typed from then on reach the
  -- window as it is now.
  if login:isVisible() and not loginShown then
    entering = false
    E2ETools.afterNextFrame(function() say('login window', loginWindow()) end)
  end
  loginShown = login:isVisible()
  if g_game.isOnline() or g_game.isLogging() or not characters:isVisible() or (staying and not leaving) then
    return
  end
  if leaving then
    leaving = false
    press('backButton')
  elseif not entering then
    entering = true
    press('enterButton')
  end
end

E2E.handlers = {
  onGameStart = function()
    games = games + 1
    say('game started', games)
  end,
  onGameEnd = function()
    leaving = not staying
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
