-- Imports the shared font and styles once, before the game modules build their windows.
ClientStyles = {}

function ClientStyles.init()
  g_fonts.importFont('/data/fonts/dejavu-mono-12')
  g_ui.importStyle('styles')
end
