-- What the end-to-end drivers share: the log lines the tests read, widgets found by id, and the
-- numbered command files ("e2e-command-1", "e2e-command-2", ...) through which a test asks for work.
E2ETools = {}

function E2ETools.say(...)
  local parts = {}
  for i = 1, select('#', ...) do
    parts[#parts + 1] = tostring(select(i, ...))
  end
  g_logger.info('[e2e] ' .. table.concat(parts, ' '))
end

function E2ETools.find(id)
  return g_ui.getRootWidget():recursiveGetChildById(id)
end

function E2ETools.press(id)
  local button = E2ETools.find(id)
  button.onClick(button)
end

local nextCommand = 1

-- Runs the test's next command, if it has written one: "name arg ..." calls commands[name](arg, ...)
-- and then says "done name".
function E2ETools.runCommands(commands)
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
  E2ETools.say('done', name)
end

-- The screen rectangle of a map square (left, top, width, height), found through the map view's own
-- screen-to-map query; nothing when the view does not show it.
function E2ETools.squareRect(position)
  local map = E2ETools.find('gameMapPanel')
  local rect = map:getRect()
  local left, top, right, bottom
  for y = rect.y, rect.y + rect.height - 1, 2 do
    for x = rect.x, rect.x + rect.width - 1, 2 do
      local p = map:getPosition({ x = x, y = y })
      if p and p.x == position.x and p.y == position.y and p.z == position.z then
        left, top = math.min(left or x, x), math.min(top or y, y)
        right, bottom = math.max(right or x, x), math.max(bottom or y, y)
      end
    end
  end
  if not left then
    return nil
  end
  return left, top, right - left + 2, bottom - top + 2
end

-- Says where a map square is drawn on the screen ("rect <name> left top width height", or "rect <name> none").
function E2ETools.reportSquare(name, position)
  local left, top, width, height = E2ETools.squareRect(position)
  if left then
    E2ETools.say('rect', name, left, top, width, height)
  else
    E2ETools.say('rect', name, 'none')
  end
end

local frameMarks = 0

-- Runs fn once a frame has been drawn since this call (a screenshot of it has been read): the frame
-- after that one holds every change made before the call.
function E2ETools.afterNextFrame(fn)
  frameMarks = frameMarks + 1
  local mark = '/e2e-frame-' .. frameMarks .. '.png'
  g_app.doScreenshot(mark)
  local function check()
    if g_resources.fileExists(mark) then
      g_resources.deleteFile(mark)
      fn()
    else
      scheduleEvent(check, 20)
    end
  end
  scheduleEvent(check, 20)
end

-- Says each console line as it appears on the screen, once (marked on the line: every look at a widget
-- from Lua is a new value, so a table keyed by them would never find one again).
function E2ETools.reportConsole()
  local panel = E2ETools.find('consolePanel')
  local messages = panel and panel:getChildById('messages')
  if not messages then
    return
  end
  for _, line in ipairs(messages:getChildren()) do
    if not line.e2eShown then
      line.e2eShown = true
      E2ETools.say('console', line:getText())
    end
  end
end

-- Logs in through the sample's login window with the demo password and the given client version.
function E2ETools.login(version)
  E2ETools.find('passwordField'):setText('demo')
  E2ETools.find('versionField'):setText(version)
  E2ETools.say('login')
  E2ETools.press('loginButton')
end
