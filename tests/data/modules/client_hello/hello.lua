-- A sandboxed module: init and terminate live in its sandbox, not in the globals.
function init()
  g_logger.info(CoreLib.greeting("client_hello"))
end

function terminate()
  g_logger.info("client_hello unloaded")
end
