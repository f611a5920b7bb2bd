-- The login window: server, account, password and client version. Everything but the
-- password is remembered in the settings; the password leaves the window once the game has
-- started. A demo server's key file (/demo-server.vova in the user's folder) fills the window in
-- and gives the server's public key, read again at every game login. Enter logs in, Tab and
-- Shift+Tab move between the fields, Escape or "Cancel" gives up a login that is under way.
EnterGame = {}

local loginRequest = 0
local ErrorColor = '#ff7060'
-- The transport's error value when the peer closed a connection that was made.
local EndOfFile = 2
local StatusColor = '#e8e8e8'

local function field(id)
  return EnterGame.window:recursiveGetChildById(id)
end

local function settings()
  return g_configs.getSettings()
end

function EnterGame.init()
  EnterGame.window = g_ui.displayUI('login')
  local demo = ClientVersions.readDemoServer()
  EnterGame.demo = demo
  local saved = settings()
  local function remembered(key, default)
    local value = saved:getValue('login-' .. key)
    return (value ~= nil and value ~= '') and value or default
  end
  field('hostField'):setText(demo and demo.host or remembered('host', '127.0.0.1'))
  field('portField'):setText(demo and demo.port or remembered('port', '7171'))
  field('accountField'):setText(demo and demo.account or remembered('account', ''))
  field('versionField'):setText(demo and demo.version or remembered('version', '1523'))
  field('passwordField').onFocusChange = EnterGame.onPasswordFocus
  field('loginButton').onClick = EnterGame.doLogin
  field('cancelButton').onClick = EnterGame.cancelLogin
  EnterGame.window.onKeyPress = EnterGame.onKeyPress
  EnterGame.handlers = {
    onLoginError = EnterGame.onLoginError,
    onConnectionError = EnterGame.onConnectionError,
    onConnectionFailing = EnterGame.onConnectionFailing,
    onGameStart = EnterGame.onGameStart,
    onGameEnd = EnterGame.onGameEnd,
  }
  connect(g_game, EnterGame.handlers)
  -- The client ends: an account login under way is given up, so that its late answer opens no
  -- character list to enter the game from.
  EnterGame.appHandlers = { onExit = EnterGame.cancelLogin }
  connect(g_app, EnterGame.appHandlers)
  CharacterList.init()
  ConnectionLost.init()
  EnterGame.show()
end

function EnterGame.terminate()
  disconnect(g_game, EnterGame.handlers)
  disconnect(g_app, EnterGame.appHandlers)
  CharacterList.terminate()
  ConnectionLost.terminate()
  if EnterGame.window then
    EnterGame.window:destroy()
    EnterGame.window = nil
  end
  EnterGame.http = nil
end

function EnterGame.onKeyPress(self, key, modifiers)
  if key == KeyEnter then
    EnterGame.doLogin()
  elseif key == KeyEscape then
    EnterGame.cancelLogin()
  elseif key == KeyTab and modifiers == KeyboardShiftModifier then
    self:focusPreviousChild(KeyboardFocusReason, true)
  elseif key == KeyTab then
    self:focusNextChild(KeyboardFocusReason, true)
  else
    return false
  end
  return true
end

-- The password field shows only stars: what it holds is selected whenever it takes the
-- keyboard, so that typing replaces it instead of adding to what the player cannot see.
function EnterGame.onPasswordFocus(self, focused)
  if focused then
    self:selectAll()
  end
end

function EnterGame.show()
  CharacterList.hide()
  ConnectionLost.hide()
  EnterGame.window:show()
  EnterGame.window:raise()
  EnterGame.window:focus()
  local password = field('passwordField')
  if field('accountField'):getText() ~= '' then
    password:focus()
    password:selectAll()
  else
    field('accountField'):focus()
  end
end

function EnterGame.hide()
  EnterGame.window:hide()
end

local function setMessage(text, color)
  local label = field('errorLabel')
  label:setColor(color)
  label:setText(text or '')
  if text and text ~= '' then
    g_logger.info('Login: ' .. text)
  end
end

function EnterGame.setError(text)
  setMessage(text, ErrorColor)
end

function EnterGame.setStatus(text)
  setMessage(text, StatusColor)
end

-- While a login is under way the window does not start another one; "Cancel" gives it up. When
-- it has ended, what the password field holds is selected, as when the field takes the keyboard.
local function setPending(pending)
  EnterGame.pending = pending
  field('loginButton'):setEnabled(not pending)
  field('cancelButton'):setVisible(pending)
  local password = field('passwordField')
  if not pending and password:isFocused() then
    password:selectAll()
  end
end

-- Reads and checks the window; answers the values or nil and what is wrong.
local function readForm()
  local form = {
    host = field('hostField'):getText(),
    port = tonumber(field('portField'):getText()),
    account = field('accountField'):getText(),
    password = field('passwordField'):getText(),
    version = tonumber(field('versionField'):getText()),
  }
  if form.host == '' then
    return nil, 'Enter the server address.'
  elseif not form.port or form.port < 1 or form.port > 65535 then
    return nil, 'The port must be a number from 1 to 65535.'
  elseif form.account == '' or form.password == '' then
    return nil, 'Enter your account and password.'
  end
  local ok, message = ClientVersions.select(form.version)
  if not ok then
    return nil, message
  end
  return form
end

function EnterGame.doLogin()
  if EnterGame.pending then
    return
  end
  local form, problem = readForm()
  if not form then
    EnterGame.setError(problem)
    return
  end
  local saved = settings()
  saved:setValue('login-host', form.host)
  saved:setValue('login-port', tostring(form.port))
  saved:setValue('login-account', form.account)
  saved:setValue('login-version', tostring(form.version))
  EnterGame.demo = ClientVersions.readDemoServer()
  EnterGame.form = form
  EnterGame.setStatus('Connecting to ' .. form.host .. ':' .. form.port .. ' ...')
  setPending(true)
  loginRequest = loginRequest + 1

  if LoginHttp then
    -- The account login over HTTP answers the session, the worlds and the characters.
    EnterGame.http = LoginHttp.create()
    EnterGame.http:httpLogin(form.host, '/login', form.port, form.account, form.password, loginRequest, true, '')
  elseif form.version < 1405 and EnterGame.demo then
    -- Without the account login the demo server's key file names its world and character; the
    -- game server checks the password when the character enters.
    EnterGame.loginSuccess(loginRequest, '{}',
      '[{"id": 0, "name": "' .. EnterGame.demo.world .. '", "host": "' .. form.host .. '", "port": ' .. form.port .. '}]',
      '[{"worldid": 0, "name": "' .. EnterGame.demo.character .. '"}]')
  else
    EnterGame.loginFailed(loginRequest, 'This client cannot reach the account login of this server.', 0)
  end
end

-- Gives up the login under way: the account login's connection closes, a late answer is ignored.
function EnterGame.cancelLogin()
  if not EnterGame.pending then
    return
  end
  loginRequest = loginRequest + 1
  if EnterGame.http then
    EnterGame.http:cancel()
  end
  EnterGame.http = nil
  setPending(false)
  EnterGame.setStatus('Login cancelled.')
end

-- What is wrong with the decoded login answer, or nil: the session is an object, the worlds
-- and the characters are arrays (not objects) of objects (not nulls) with the fields the
-- character list uses.
local function answerProblem(session, worlds, characters)
  local function listOf(list, what, fields)
    local length = json.arrayLength(list)
    if not length then
      return 'the ' .. what .. ' are not a list'
    end
    for i = 1, length do
      local entry = list[i]
      if type(entry) ~= 'table' then
        return 'entry ' .. i .. ' of the ' .. what .. ' is not an object'
      end
      for name, kinds in pairs(fields) do
        if not kinds[type(entry[name])] then
          return 'entry ' .. i .. ' of the ' .. what .. ' has no valid "' .. name .. '"'
        end
      end
    end
  end
  if type(session) ~= 'table' then
    return 'the session is not an object'
  end
  local key = session.sessionkey
  if key ~= nil and type(key) ~= 'string' then
    return 'the session key is not a text'
  end
  local id = { number = true, string = true }
  return listOf(worlds, 'worlds', { id = id, name = { string = true }, host = { string = true }, port = { number = true } })
    or listOf(characters, 'characters', { worldid = id, name = { string = true } })
end

-- Called by LoginHttp on the logic thread.
function EnterGame.loginSuccess(requestId, sessionJson, worldsJson, charactersJson)
  if requestId ~= loginRequest then
    return
  end
  setPending(false)
  local session, worlds, characters = json.decode(sessionJson), json.decode(worldsJson), json.decode(charactersJson)
  local problem = answerProblem(session, worlds, characters)
  if problem then
    EnterGame.setError('The login server sent an answer this client cannot read: ' .. problem .. '.')
    return
  end
  local byId = {}
  for _, world in ipairs(worlds) do
    byId[world.id] = world
  end
  local list = {}
  for _, character in ipairs(characters) do
    local world = byId[character.worldid]
    if world then
      list[#list + 1] = { name = character.name, world = world.name, host = world.host, port = world.port }
    end
  end
  EnterGame.setStatus('')
  EnterGame.sessionKey = session.sessionkey or ''
  EnterGame.hide()
  CharacterList.show(list)
end

function EnterGame.loginFailed(requestId, message, code)
  if requestId ~= loginRequest then
    return
  end
  setPending(false)
  EnterGame.setError(message)
end

-- Enters the game with a character of the list.
function EnterGame.enterGame(character)
  if g_game.isOnline() or g_game.isLogging() then
    return false
  end
  local form = EnterGame.form
  local password = (form.version < 1405) and form.password or ''
  local sessionKey = (form.version >= 1405) and EnterGame.sessionKey or ''
  EnterGame.world = character
  -- A demo server started again since the last login may have another key: its key file holds the
  -- one it has now.
  local demo = ClientVersions.readDemoServer()
  if demo and demo.port == tostring(character.port) then
    g_crypt.rsaSetPublicKey(demo['rsa-n'], demo['rsa-e'])
  end
  g_game.loginWorld(form.account, password, character.world, character.host, character.port, character.name, '',
                    sessionKey, '')
  return true
end

-- The game server refused the character: the reason shows in the login window.
function EnterGame.onLoginError(message)
  EnterGame.show()
  EnterGame.setError(message)
end

-- The system's words for what went wrong, as a sentence; its error number is for the log.
local function describeConnectionError(message)
  if not message or message == '' then
    return 'The connection failed.'
  end
  return message:sub(1, 1):upper() .. message:sub(2) .. (message:match('[.!?]$') and '' or '.')
end

function EnterGame.onConnectionError(message, code)
  g_logger.info('Connection error: ' .. tostring(message) .. ' (' .. tostring(code) .. ')')
  local reason = describeConnectionError(message)
  if g_game.isOnline() then
    -- The game goes on to its end, when the reason is shown. The first reason stays: a server
    -- that stopped answering and then timed out is one that stopped answering.
    if not EnterGame.lostReason then
      EnterGame.lostReason = reason
      ConnectionLost.update(reason)
    end
    return
  end
  local world = EnterGame.world
  local at = world and (' at ' .. world.host .. ':' .. world.port) or ''
  -- The connection is still up while its error is reported, when it was made.
  local protocol = g_game.getProtocolGame()
  local connected = protocol and protocol:isConnected()
  EnterGame.show()
  if connected and code == EndOfFile then
    -- A server that cannot read the login (another key or another version) just closes.
    EnterGame.setError('The game world' .. at .. ' closed the connection during the login. '
                       .. 'Its key or version may not match this client\'s.')
  elseif connected then
    EnterGame.setError('The connection to the game world' .. at .. ' failed during the login: ' .. reason)
  else
    EnterGame.setError('Could not connect to the game world' .. at .. ': ' .. reason)
  end
end

-- The session has heard nothing from the server for a while (or again, when false).
function EnterGame.onConnectionFailing(failing)
  if not g_game.isOnline() then
    return
  end
  if failing then
    EnterGame.lostReason = 'The server stopped answering.'
    ConnectionLost.show(EnterGame.lostReason)
  else
    EnterGame.lostReason = nil
    ConnectionLost.hide()
  end
end

function EnterGame.onGameStart()
  -- The next login from this window asks for the password again, however the game ends.
  field('passwordField'):setText('')
  EnterGame.expected = false
  EnterGame.lostReason = nil
  ConnectionLost.hide()
  EnterGame.hide()
  CharacterList.hide()
end

-- The player asked to leave the game: its end is no lost connection.
function EnterGame.expectGameEnd()
  EnterGame.expected = true
end

function EnterGame.onGameEnd()
  if g_app.isStopping() then
    return
  end
  if EnterGame.expected then
    EnterGame.expected = false
    ConnectionLost.hide()
    CharacterList.show()
  else
    ConnectionLost.show(EnterGame.lostReason or 'The server closed the connection.')
  end
end
