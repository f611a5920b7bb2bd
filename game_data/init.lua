-- Sample work directory: the client runs this file at start-up.
g_logger.info("Sample work directory loaded")
