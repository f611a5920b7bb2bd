-- The equipment slots and the container windows. An item is used (a container opens) with a
-- double click, looked at with a right click, and moved by dragging it onto a slot or into a
-- container window; the server decides and the windows follow what it reports.
Inventory = {}

local FirstSlot, LastSlot = 1, 10
local Columns = 4

local function slotPosition(slot)
  return { x = 65535, y = slot, z = 0 }
end

-- What every square that shows an item does with the mouse; `position` answers where an item
-- dropped on the square goes.
local function makeItemSquare(square, position)
  square.position = position
  square.onDoubleClick = function(self)
    local item = self:getItem()
    if item and g_game.isOnline() then
      g_game.use(item)
    end
    return true
  end
  square.onMouseRelease = function(self, mousePos, button)
    local item = self:getItem()
    if button == MouseRightButton and item and g_game.isOnline() then
      g_game.look(item, false)
      return true
    end
    return false
  end
  square.onDragEnter = function(self)
    return self:getItem() ~= nil
  end
  square.onDragLeave = function(self, target)
    return true
  end
  square.onDrop = function(self, dragged)
    local item = dragged.getItem and dragged:getItem()
    if not item or dragged == self or not g_game.isOnline() then
      return false
    end
    g_game.move(item, self.position(), item:getCount())
    return true
  end
end

function Inventory.init(root)
  Inventory.root = root
  for slot = FirstSlot, LastSlot do
    makeItemSquare(root:recursiveGetChildById('slot' .. slot), function() return slotPosition(slot) end)
  end
  Inventory.windows = {}
  Inventory.playerHandlers = { onInventoryChange = Inventory.onInventoryChange }
  -- The open containers call these on their class: a window per container id.
  Inventory.containerHandlers = {
    onOpen = Inventory.onContainerOpen,
    onClose = Inventory.onContainerClose,
    onAddItem = Inventory.refreshContainer,
    onRemoveItem = Inventory.refreshContainer,
    onUpdateItem = Inventory.refreshContainer,
    onSizeChange = Inventory.refreshContainer,
  }
  connect(Container, Inventory.containerHandlers)
end

function Inventory.terminate()
  disconnect(Container, Inventory.containerHandlers)
  for id in pairs(Inventory.windows or {}) do
    Inventory.closeWindow(id)
  end
  Inventory.root = nil
end

-- A new game: the player's slots as they are now, and no container window.
function Inventory.onGameStart(player)
  connect(player, Inventory.playerHandlers)
  for slot = FirstSlot, LastSlot do
    Inventory.onInventoryChange(player, slot, player:getInventoryItem(slot))
  end
end

function Inventory.onGameEnd()
  for id in pairs(Inventory.windows) do
    Inventory.closeWindow(id)
  end
end

function Inventory.onInventoryChange(player, slot, item)
  local square = Inventory.root and Inventory.root:recursiveGetChildById('slot' .. slot)
  if square then
    square:setItem(item)
  end
end

function Inventory.getWindow(containerId)
  return Inventory.windows[containerId]
end

function Inventory.closeWindow(id)
  local window = Inventory.windows[id]
  if window then
    window:destroy()
    Inventory.windows[id] = nil
  end
end

function Inventory.onContainerOpen(container, previous)
  local id = container:getId()
  Inventory.closeWindow(id)
  local panel = Inventory.root:recursiveGetChildById('containerPanel')
  local window = g_ui.loadUI('container', panel)
  window:setId('container' .. id)
  window:getChildById('title'):setText(container:getName())
  window:getChildById('close').onClick = function() g_game.close(container) end
  local grid = window:getChildById('items')
  for index = 0, container:getCapacity() - 1 do
    local square = g_ui.createWidget('ItemSlot', grid)
    square:setId('item' .. index)
    makeItemSquare(square, function() return container:getSlotPosition(index) end)
  end
  local rows = math.ceil(container:getCapacity() / Columns)
  window:setHeight(2 * 4 + 14 + 2 + rows * 33)
  window.container = container
  Inventory.windows[id] = window
  Inventory.refreshContainer(container)
end

function Inventory.onContainerClose(container)
  local id = container:getId()
  local window = Inventory.windows[id]
  if window and window.container == container then
    Inventory.closeWindow(id)
  end
end

-- Shows the container's items in its window's squares, in the container's order.
function Inventory.refreshContainer(container)
  local window = Inventory.windows[container:getId()]
  if not window or window.container ~= container then
    return
  end
  local grid = window:getChildById('items')
  for index = 0, container:getCapacity() - 1 do
    local square = grid:getChildById('item' .. index)
    if square then
      square:setItem(container:getItem(index))
    end
  end
end
