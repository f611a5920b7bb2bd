-- Imports the shared font and styles once, before the game modules build their windows.
ClientStyles = {}

function ClientStyles.init()
  g_fonts.importFont('/data/fonts/dejavu-mono-12')
  -- The game's fonts for names, speech, texts over the map and item counts, as the setup file
  -- (data/setup.vova) names them; a TrueType descriptor there is imported on the way.
  g_gameConfig.loadFonts()
  g_ui.importStyle('styles')
end
