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
