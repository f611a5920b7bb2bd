-- The chat console of the default channel: what is said nearby and the server's messages.
-- What a creature says is also drawn over it on the map, as a text that fades after a while.
-- Enter on the game window focuses the chat line; Enter there says the line and gives the
-- keyboard back to walking, Escape leaves it unsaid. Long lines wrap; the newest line is always
-- shown at the bottom, and the mouse wheel scrolls back through the older ones.
Console = {}

local MaxLines = 200
local ScrollStep = 14

function Console.init()
  Console.panel = g_ui.loadUI('console', GameInterface.getBottomPanel())
  Console.messages = Console.panel:getChildById('messages')
  Console.chatLine = Console.panel:getChildById('chatLine')
  Console.chatLine.onKeyPress = Console.onChatKeyPress
  Console.messages.onMouseWheel = Console.onMouseWheel
  Console.handlers = {
    onTalk = Console.onTalk,
    onTextMessage = Console.onTextMessage,
    onGameStart = Console.onGameStart,
  }
  connect(g_game, Console.handlers)
  Console.rootHandlers = { onKeyPress = Console.onGameKeyPress }
  connect(GameInterface.getRootPanel(), Console.rootHandlers)
end

function Console.terminate()
  disconnect(g_game, Console.handlers)
  if GameInterface.getRootPanel() then
    disconnect(GameInterface.getRootPanel(), Console.rootHandlers)
  end
  if Console.panel then
    Console.panel:destroy()
  end
  Console.panel, Console.messages, Console.chatLine = nil, nil, nil
end

-- A new game starts with an empty console and the keyboard on walking.
function Console.onGameStart()
  Console.messages:destroyChildren()
  Console.messages:setVirtualOffset({ x = 0, y = 0 })
  Console.chatLine:setText('')
  Console.focusChat(false)
end

function Console.addLine(text, color)
  local label = g_ui.createWidget('ConsoleLine', Console.messages)
  label:setText(text)
  label:setColor(color)
  while Console.messages:getChildCount() > MaxLines do
    Console.messages:getFirstChild():destroy()
  end
  -- A new line brings the view back to the newest lines.
  Console.messages:setVirtualOffset({ x = 0, y = 0 })
end

-- The newest line, for whoever wants to know where it is drawn.
function Console.getNewestLine()
  return Console.messages and Console.messages:getLastChild()
end

-- Scrolling back moves the lines down: the offset runs from 0 (newest at the bottom) to minus
-- the height of what does not fit (the box keeps the panel's last pixel row free).
function Console.onMouseWheel(self, mousePos, direction)
  local hidden = 1 - self:getPaddingRect().height
  for _, line in ipairs(self:getChildren()) do
    hidden = hidden + line:getHeight()
  end
  local offset = self:getVirtualOffset().y
  if direction == MouseWheelUp then
    offset = offset - ScrollStep
  else
    offset = offset + ScrollStep
  end
  offset = math.min(0, math.max(offset, -math.max(0, hidden)))
  self:setVirtualOffset({ x = 0, y = offset })
  return true
end

-- Said, whispered or yelled: into the console, and over the speaker on the map.
function Console.onTalk(name, level, mode, text, channelId, position)
  if mode < 1 or mode > 3 then
    return
  end
  Console.addLine(name .. ': ' .. text, '#f0f040')
  if position and StaticText then
    local speech = StaticText.create()
    speech:addMessage(name, mode, text)
    g_map.addStaticText(speech, position)
  end
end

function Console.onTextMessage(mode, text)
  Console.addLine(text, '#ffffff')
end

-- Enter on the game window starts a chat line.
function Console.onGameKeyPress(self, key, modifiers)
  if key == KeyEnter and modifiers == KeyboardNoModifier then
    Console.focusChat(true)
    return true
  end
  return false
end

function Console.onChatKeyPress(self, key, modifiers)
  if key == KeyEnter then
    Console.send(self:getText())
  elseif key == KeyEscape then
    self:setText('')
  else
    return false
  end
  Console.focusChat(false)
  return true
end

-- The chat line takes the keyboard through its panels, or gives it back to the game window.
function Console.focusChat(focused)
  if focused then
    Console.chatLine:focus()
    Console.panel:focus()
    GameInterface.getBottomPanel():focus()
  else
    GameInterface.getRootPanel():focusChild(nil, ActiveFocusReason)
  end
end

function Console.send(text)
  Console.chatLine:setText('')
  if text:match('^%s*$') then
    return
  end
  g_game.talk(text)
end
