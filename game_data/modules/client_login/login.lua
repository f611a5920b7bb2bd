-- The login window: server, account, password and client version. Everything but the
-- password is remembered in the settings. A demo server's key file (/demo-server.vova, found
-- through the search path) fills the window in and gives the server's public key.
EnterGame = {}

local loginRequest = 0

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
  field('loginButton').onClick = EnterGame.doLogin
  EnterGame.window.onKeyPress = function(self, key)
    if key == KeyEnter then
      EnterGame.doLogin()
      return true
    end
    return false
  end
  EnterGame.handlers = {
    onLoginError = EnterGame.onLoginError,
    onConnectionError = EnterGame.onConnectionError,
    onGameStart = EnterGame.onGameStart,
    onGameEnd = EnterGame.onGameEnd,
  }
  connect(g_game, EnterGame.handlers)
  CharacterList.init()
  EnterGame.show()
end

function EnterGame.terminate()
  disconnect(g_game, EnterGame.handlers)
  CharacterList.terminate()
  if EnterGame.window then
    EnterGame.window:destroy()
    EnterGame.window = nil
  end
  EnterGame.http = nil
end

function EnterGame.show()
  CharacterList.hide()
  EnterGame.window:show()
  EnterGame.window:raise()
  local password = field('passwordField')
  if field('accountField'):getText() ~= '' then
    password:focus()
  else
    field('accountField'):focus()
  end
end

function EnterGame.hide()
  EnterGame.window:hide()
end

function EnterGame.setError(text)
  field('errorLabel'):setText(text or '')
  if text and text ~= '' then
    g_logger.info('Login: ' .. text)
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
  if EnterGame.demo and EnterGame.demo.port == tostring(form.port) then
    g_crypt.rsaSetPublicKey(EnterGame.demo['rsa-n'], EnterGame.demo['rsa-e'])
  end
  EnterGame.form = form
  EnterGame.setError('Connecting to ' .. form.host .. ':' .. form.port .. ' ...')
  field('loginButton'):disable()

  if LoginHttp then
    -- The account login over HTTP answers the session, the worlds and the characters.
    loginRequest = loginRequest + 1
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

-- Called by LoginHttp on the logic thread.
function EnterGame.loginSuccess(requestId, sessionJson, worldsJson, charactersJson)
  if requestId ~= loginRequest then
    return
  end
  field('loginButton'):enable()
  local session, worlds, characters = json.decode(sessionJson), json.decode(worldsJson), json.decode(charactersJson)
  if not session or not worlds or not characters then
    EnterGame.setError('The login server sent an answer this client cannot read.')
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
  EnterGame.setError('')
  EnterGame.sessionKey = session.sessionkey or ''
  EnterGame.hide()
  CharacterList.show(list)
end

function EnterGame.loginFailed(requestId, message, code)
  if requestId ~= loginRequest then
    return
  end
  field('loginButton'):enable()
  EnterGame.setError(message)
end

-- Enters the game with a character of the list.
function EnterGame.enterGame(character)
  local form = EnterGame.form
  local password = (form.version < 1405) and form.password or ''
  local sessionKey = (form.version >= 1405) and EnterGame.sessionKey or ''
  g_game.loginWorld(form.account, password, character.world, character.host, character.port, character.name, '',
                    sessionKey, '')
end

function EnterGame.onLoginError(message)
  EnterGame.show()
  EnterGame.setError(message)
end

function EnterGame.onConnectionError(message, code)
  if g_game.isOnline() then
    return
  end
  EnterGame.show()
  EnterGame.setError('Connection failed: ' .. message .. ' (' .. tostring(code) .. ')')
end

function EnterGame.onGameStart()
  EnterGame.hide()
  CharacterList.hide()
end

function EnterGame.onGameEnd()
  if g_app.isStopping() then
    return
  end
  CharacterList.show()
end
