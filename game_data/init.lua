-- Sample work directory: the client runs this file at start-up.

-- Settings live in the user's write directory and are saved at exit; the log is written there
-- too, as well as to the terminal (the file to attach to a bug report).
g_resources.setupUserWriteDir(g_app.getCompactName() .. "/")
local writeDir = g_resources.getWriteDir()
g_logger.setLogFile(writeDir .. (writeDir:sub(-1) == "/" and "" or "/") .. "vantorel.log")

g_logger.info("Sample work directory loaded")
g_logger.info("Running on " .. g_platform.getOSName() .. " (" .. g_platform.getOsShortName() .. ", "
  .. g_platform.getDeviceShortName() .. ")")
g_logger.info("Build " .. g_app.getVersion() .. ", " .. g_app.getBuildCompiler() .. ", " .. g_app.getBuildDate())

g_configs.loadSettings("/settings.vova")
local settings = g_configs.getSettings()
local runs = (tonumber(settings:getValue("runs")) or 0) + 1
settings:setValue("runs", tostring(runs))
g_logger.info("Started " .. runs .. " time(s); settings in " .. g_resources.getWriteDir())

-- The window comes back with the size and place it had when the client last ended; it never
-- gets smaller than the game window's panels need. The first start takes most of the screen.
local MinimumWindowSize = { width = 600, height = 480 }
local function storedPair(key)
  local a, b = (settings:getValue(key) or ''):match('^(-?%d+) (-?%d+)$')
  return tonumber(a), tonumber(b)
end
local display = g_window.getDisplaySize()
local width, height = storedPair('window-size')
if not width then
  width, height = math.floor(display.width * 0.8), math.floor(display.height * 0.8)
end
width = math.max(MinimumWindowSize.width, math.min(width, display.width))
height = math.max(MinimumWindowSize.height, math.min(height, display.height))
local x, y = storedPair('window-position')
if not x then
  x, y = math.floor((display.width - width) / 2), math.floor((display.height - height) / 2)
end
g_window.setMinimumSize(MinimumWindowSize)
g_window.resize({ width = width, height = height })
g_window.move({ x = math.max(0, math.min(x, display.width - width)), y = math.max(0, math.min(y, display.height - height)) })
if settings:getValue('window-maximized') == 'true' then
  g_window.maximize()
end
windowHandlers = {
  onTerminate = function()
    local maximized = g_window.isMaximized()
    local size = maximized and g_window.getUnmaximizedSize() or g_window.getSize()
    local position = maximized and g_window.getUnmaximizedPos() or g_window.getPosition()
    settings:setValue('window-size', size.width .. ' ' .. size.height)
    settings:setValue('window-position', position.x .. ' ' .. position.y)
    settings:setValue('window-maximized', tostring(maximized))
  end,
}

-- Modules: every folder under modules/ with a .qvmod descriptor.
g_resources.addSearchPath(g_resources.getWorkDir() .. "modules", true)
g_modules.discoverModules()
g_modules.autoLoadModules(9999)
g_modules.enableAutoReload()

-- Modules add their own handlers through connect (the game window logs out first on a close).
connect(g_app, windowHandlers)
