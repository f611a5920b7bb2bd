-- Sample work directory: the client runs this file at start-up.
g_logger.info("Sample work directory loaded")
g_logger.info("Running on " .. g_platform.getOSName() .. " (" .. g_platform.getOsShortName() .. ", "
  .. g_platform.getDeviceShortName() .. ")")
g_logger.info("Build " .. g_app.getVersion() .. ", " .. g_app.getBuildCompiler() .. ", " .. g_app.getBuildDate())
g_logger.info("sha256('vantorel') = " .. g_crypt.sha256("vantorel"))
g_logger.info("A fresh identifier: " .. g_crypt.genUUID())

-- Settings live in the user's write directory and are saved at exit.
g_resources.setupUserWriteDir(g_app.getCompactName() .. "/")
g_configs.loadSettings("/settings.vova")
local settings = g_configs.getSettings()
local runs = (tonumber(settings:getValue("runs")) or 0) + 1
settings:setValue("runs", tostring(runs))
g_logger.info("Started " .. runs .. " time(s); settings in " .. g_resources.getWriteDir())

-- Modules: every folder under modules/ with a .qvmod descriptor.
g_resources.addSearchPath(g_resources.getWorkDir() .. "modules", true)
g_modules.discoverModules()
g_modules.autoLoadModules(9999)
g_modules.enableAutoReload()

-- Timers through corelib's wrappers, which keep the callbacks alive while the events wait.
local ticks = 0
local heartbeat = cycleEvent(function()
  ticks = ticks + 1
  g_logger.info("Heartbeat " .. ticks .. " at " .. g_clock.millis() .. " ms")
end, 250)

scheduleEvent(function()
  heartbeat:cancel()
  g_logger.info("Startup finished after " .. ticks .. " heartbeats; close the window to quit")
end, 1100)

-- Modules add their own close handlers through connect (the game window logs out first).
closeHandlers = { onClose = function() g_logger.info("Window closed, saving settings") end }
connect(g_app, closeHandlers)
