-- Sample work directory: the client runs this file at start-up.
g_logger.info("Sample work directory loaded")
g_logger.info("Running on " .. g_platform.getOSName() .. " (" .. g_platform.getOsShortName() .. ")")
g_logger.info("Build " .. g_app.getVersion() .. ", " .. g_app.getBuildCompiler())
g_logger.info("sha256('vantorel') = " .. g_crypt.sha256("vantorel"))
g_app.exit()
