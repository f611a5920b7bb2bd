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
