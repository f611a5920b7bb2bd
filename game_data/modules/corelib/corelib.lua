-- A plain module: what it defines is global.
CoreLib = {}

function CoreLib.greeting(name)
  return "Hello from " .. name .. "!"
end
