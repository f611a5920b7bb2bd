-- The game window. It opens when the game starts and closes when it ends; the map view and the
-- minimap follow the local player. Logging out, by the button or by closing the window, asks the server first
-- and waits for the game to end.
GameInterface = {}

-- Short enough that a close asked for by a signal ends the client within 5 s even when the
-- server has stopped answering, with room for the shutdown that follows on a loaded machine.
local LogoutWait = 2000
-- The console below the map never gets lower than this; it takes the height the map leaves.
local MinimumConsoleHeight = 110

local function child(id)
  return GameInterface.root:recursiveGetChildById(id)
end

-- Cancels the scheduled event kept in GameInterface[name], if any.
local function cancelEvent(name)
  if GameInterface[name] then
    GameInterface[name]:cancel()
    GameInterface[name] = nil
  end
end

function GameInterface.init()
  GameInterface.root = g_ui.displayUI('gameinterface')
  GameInterface.root:hide()
  child('logoutButton').onClick = function() GameInterface.logout(false) end
  GameInterface.handlers = {
    onGameStart = GameInterface.onGameStart,
    onGameEnd = GameInterface.onGameEnd,
  }
  connect(g_game, GameInterface.handlers)
  GameInterface.appHandlers = { onClose = GameInterface.onClose, onExit = GameInterface.onExit }
  connect(g_app, GameInterface.appHandlers)
  GameInterface.playerHandlers = {
    onHealthChange = GameInterface.updateBars,
    onManaChange = GameInterface.updateBars,
    onPositionChange = GameInterface.updatePosition,
  }
  GameInterface.rootHandlers = { onGeometryChange = GameInterface.fitMap }
  connect(GameInterface.root, GameInterface.rootHandlers)
  Walking.init(GameInterface.root)
  Inventory.init(GameInterface.root)
  -- Loaded again while a game runs (a live reload): the game window comes back at once.
  if g_game.isOnline() then
    GameInterface.onGameStart()
  end
end

function GameInterface.terminate()
  disconnect(g_game, GameInterface.handlers)
  disconnect(g_app, GameInterface.appHandlers)
  local player = g_game.getLocalPlayer()
  if player then
    disconnect(player, GameInterface.playerHandlers)
  end
  Walking.terminate()
  Inventory.terminate()
  cancelEvent('pinEvent')
  if GameInterface.root then
    GameInterface.root:destroy()
  end
  GameInterface.root, GameInterface.map, GameInterface.minimap, GameInterface.marker = nil, nil, nil, nil
end

function GameInterface.getRootPanel()
  return GameInterface.root
end

function GameInterface.getBottomPanel()
  return child('bottomPanel')
end

-- The map view and the minimap come from the game's widget classes where this build has them.
local function createViews()
  if UIMap and not GameInterface.map then
    local map = g_ui.createWidget('UIMap', child('mapPanel'))
    map:setId('gameMapPanel')
    map:fill('parent')
    map:setKeepAspectRatio(true)
    map:setDrawNames(true)
    map:setDrawHealthBars(true)
    GameInterface.map = map
    Walking.setMap(map)
  end
  if UIMinimap and not GameInterface.minimap then
    local minimap = g_ui.createWidget('UIMinimap', child('minimapPanel'))
    minimap:setId('minimap')
    minimap:fill('parent')
    -- Unknown ground shows as the panel's black, not the widget's default white.
    minimap:setColor('#000000')
    -- Four pixels per square: the squares the client knows fill a good part of the panel.
    minimap:setZoom(2)
    GameInterface.minimap = minimap
    -- Where the player stands: a white square with a dark rim, pinned to the player's square.
    local marker = g_ui.createWidget('UIWidget', minimap)
    marker:setId('minimapPlayer')
    marker:setSize({ width = 6, height = 6 })
    marker:setBackgroundColor('#ffffff')
    marker:setBorderWidth(1)
    marker:setBorderColor('#000000')
    marker:setPhantom(true)
    marker:hide()
    GameInterface.marker = marker
  end
end

-- The map keeps its squares square: the console below it takes the height that the map's
-- width does not need, so that no empty bands are left above and below the map.
function GameInterface.fitMap()
  local map = GameInterface.map
  if not map or not GameInterface.root then
    return
  end
  local dimension = map:getVisibleDimension()
  local width = child('mapPanel'):getWidth() - 2 -- inside the map's one-pixel frame
  if dimension.width <= 0 or width <= 0 then
    return
  end
  local mapHeight = math.floor(width * dimension.height / dimension.width) + 2
  child('bottomPanel'):setHeight(math.max(MinimumConsoleHeight, GameInterface.root:getHeight() - mapHeight))
end

-- The minimap lays its children out by map position once it has been drawn; until then the
-- marker waits.
function GameInterface.pinMarker()
  local minimap, marker, player = GameInterface.minimap, GameInterface.marker, g_game.getLocalPlayer()
  if not minimap or not marker or not player or not g_game.isOnline() then
    return
  end
  if not minimap:getLayout() then
    if not GameInterface.pinEvent then
      GameInterface.pinEvent = scheduleEvent(function()
        GameInterface.pinEvent = nil
        GameInterface.pinMarker()
      end, 50)
    end
    return
  end
  minimap:centerInPosition(marker, player:getPosition())
  marker:show()
end

function GameInterface.onGameStart()
  createViews()
  GameInterface.fitMap()
  local player = g_game.getLocalPlayer()
  connect(player, GameInterface.playerHandlers)
  if GameInterface.map then
    GameInterface.map:followCreature(player)
  end
  Inventory.onGameStart(player)
  GameInterface.root:show()
  GameInterface.root:raise()
  GameInterface.root:focus()
  GameInterface.updateBars()
  GameInterface.updatePosition()
end

function GameInterface.onGameEnd()
  cancelEvent('logoutTimeout')
  Inventory.onGameEnd()
  cancelEvent('pinEvent')
  if GameInterface.marker then
    GameInterface.marker:hide()
  end
  GameInterface.root:hide()
  if GameInterface.closing then
    g_app.exit()
  end
end

-- Asks the server to end the game; the window closes when it has. A server that does not
-- answer in time is left without waiting further.
function GameInterface.logout(closing)
  GameInterface.closing = GameInterface.closing or closing
  if not g_game.isOnline() then
    if GameInterface.closing then
      g_app.exit()
    end
    return
  end
  -- The game ends because the player asked: no word of a lost connection.
  EnterGame.expectGameEnd()
  g_game.safeLogout()
  if not GameInterface.logoutTimeout then
    GameInterface.logoutTimeout = scheduleEvent(function()
      GameInterface.logoutTimeout = nil
      g_logger.warning('The server did not end the game in time; logging out without it')
      g_game.forceLogout()
    end, LogoutWait)
  end
end

-- The window's close button: while a game runs it logs out first.
function GameInterface.onClose()
  if g_game.isOnline() then
    GameInterface.logout(true)
    return true
  end
  return false
end

-- The client ends (a close while no game runs, g_app.exit, a second close): a login under way is
-- given up and a game still running is left with a logout, so that no game starts once the
-- window has closed and the server does not keep the character online.
function GameInterface.onExit()
  if g_game.isOnline() then
    g_game.forceLogout()
  elseif g_game.isLogging() then
    g_game.cancelLogin()
  end
end

local function setBar(id, value, maximum)
  local bar = child(id)
  local fill = bar:getChildById('fill')
  local width = bar:getWidth() - 2
  local ratio = (maximum and maximum > 0) and math.min(1, value / maximum) or 0
  fill:setWidth(math.floor(width * ratio))
  bar:getChildById('value'):setText(value .. ' / ' .. maximum)
end

function GameInterface.updateBars()
  local player = g_game.getLocalPlayer()
  if not player or not GameInterface.root then
    return
  end
  setBar('healthBar', player:getHealth(), player:getMaxHealth())
  setBar('manaBar', player:getMana(), player:getMaxMana())
end

function GameInterface.updatePosition()
  local player = g_game.getLocalPlayer()
  local pos = player and player:getPosition()
  if pos and GameInterface.root then
    child('positionLabel'):setText(pos.x .. ', ' .. pos.y .. ', ' .. pos.z)
    if GameInterface.minimap then
      GameInterface.minimap:setCameraPosition(pos)
      GameInterface.pinMarker()
    end
  end
end
