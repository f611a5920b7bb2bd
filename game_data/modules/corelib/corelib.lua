-- A plain module: what it defines is global.
CoreLib = {}

function CoreLib.greeting(name)
  return "Hello from " .. name .. "!"
end

-- The dispatcher holds the functions it is given weakly. These keep the callback on the event
-- they return, which the dispatcher holds until the event has run or is cancelled, so an
-- anonymous function is not collected before its time.
function addEvent(callback)
  local event = g_dispatcher.addEvent(callback)
  event.callback = callback
  return event
end

function scheduleEvent(callback, delay)
  local event = g_dispatcher.scheduleEvent(callback, delay)
  event.callback = callback
  return event
end

function cycleEvent(callback, period)
  local event = g_dispatcher.cycleEvent(callback, period)
  event.callback = callback
  return event
end

-- Several modules listen to the same callback field (g_game.onGameStart, g_app.onClose, a
-- widget's onKeyPress): connect keeps a list per field and installs one function that calls
-- them all in order, answering true when any of them did. The list keeps the functions alive.
local connections = setmetatable({}, { __mode = 'k' })

function connect(object, handlers)
  local fields = connections[object]
  if not fields then
    fields = {}
    connections[object] = fields
  end
  for name, handler in pairs(handlers) do
    local list = fields[name]
    if not list then
      list = {}
      fields[name] = list
      local previous = object[name]
      if type(previous) == 'function' then
        list[1] = previous
      end
      object[name] = function(...)
        local handled = false
        -- A copy, so that a handler may connect or disconnect while the list runs.
        for _, fn in ipairs({ unpack(list) }) do
          if fn(...) then
            handled = true
          end
        end
        return handled
      end
    end
    table.insert(list, handler)
  end
end

function disconnect(object, handlers)
  local fields = connections[object]
  if not fields then
    return
  end
  for name, handler in pairs(handlers) do
    local list = fields[name] or {}
    for i = #list, 1, -1 do
      if list[i] == handler then
        table.remove(list, i)
      end
    end
  end
end
