-- What each client version needs before it logs in: the protocol features the server speaks
-- and the asset files of that version in the work directory.
ClientVersions = {
  [760] = {
    features = { 63 },
    loadAssets = function()
      return g_things.loadDat('/data/things/760/Quelra') and g_sprites.loadSpr('/data/things/760/Quelra')
    end,
  },
  [1523] = {
    features = { 1, 2, 3, 6, 7, 9, 10, 12, 14, 20, 24, 28, 35, 41, 42, 43, 44, 45, 46, 54, 62, 63, 64, 66, 69, 78,
                 79, 90, 105, 131 },
    loadAssets = function()
      return g_things.loadAppearances('/data/things/1523/') and g_things.loadStaticData('/data/things/1523/')
    end,
  },
}

local loadedVersion = nil

-- Switches the client to a version; answers nil and a message when it cannot.
function ClientVersions.select(version)
  local entry = ClientVersions[version]
  if not entry then
    return nil, 'Client version ' .. tostring(version) .. ' is not supported (760 or 1523).'
  end
  if loadedVersion == version then
    return true
  end
  g_gameConfig.setLastSupportedVersion(1523)
  g_game.setClientVersion(version)
  g_game.setProtocolVersion(version)
  for _, feature in ipairs(entry.features) do
    g_game.enableFeature(feature)
  end
  if not entry.loadAssets() then
    return nil, 'The assets of version ' .. version .. ' could not be loaded.'
  end
  loadedVersion = version
  return true
end

-- The key file a demo server writes into the user's folder for its client.
local DemoServerFile = '/demo-server.vova'
-- Folders whose key file was found and not read, said once each.
local ignoredFolders = {}

local function withoutTrailingSlash(path)
  return (path:gsub('/+$', ''))
end

-- Reads the demo server's key file ("key: value" lines under "demo-server"), or nil. Only the
-- user's own folder counts: the work directory is shared by every client of a build, and a key
-- file there belongs to another client's server.
function ClientVersions.readDemoServer()
  if not g_resources.fileExists(DemoServerFile) then
    return nil
  end
  local folder = g_resources.getRealDir(DemoServerFile)
  if withoutTrailingSlash(folder) ~= withoutTrailingSlash(g_resources.getWriteDir()) then
    if not ignoredFolders[folder] then
      ignoredFolders[folder] = true
      g_logger.warning('The demo server key file in ' .. folder .. ' is not read: only the one in the user\'s folder '
                       .. g_resources.getWriteDir() .. ' is.')
    end
    return nil
  end
  local ok, text = pcall(g_resources.readFileContents, DemoServerFile)
  if not ok then
    return nil
  end
  local values = {}
  for key, value in text:gmatch('\n%s*([%w-]+):%s*([^\r\n]*)') do
    values[key] = value
  end
  if not values.port or not values['rsa-n'] then
    return nil
  end
  return values
end
