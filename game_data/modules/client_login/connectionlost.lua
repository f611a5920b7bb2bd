-- The word that the connection to the game server is lost: the session's reason, and a way
-- back to the login window. It shows while the server does not answer (and goes away when it
-- answers again) and when the game ends without the player asking.
ConnectionLost = {}

function ConnectionLost.init()
  ConnectionLost.window = g_ui.displayUI('connectionlost')
  ConnectionLost.window:hide()
  ConnectionLost.window:recursiveGetChildById('loginAgainButton').onClick = ConnectionLost.loginAgain
  ConnectionLost.window.onKeyPress = function(self, key)
    if key == KeyEnter or key == KeyEscape then
      ConnectionLost.loginAgain()
      return true
    end
    return false
  end
end

function ConnectionLost.terminate()
  if ConnectionLost.window then
    ConnectionLost.window:destroy()
    ConnectionLost.window = nil
  end
end

-- While the game is still shown the keyboard stays with it (Enter there starts a chat line).
function ConnectionLost.show(reason)
  local label = ConnectionLost.window:recursiveGetChildById('reasonLabel')
  -- Shown over the game and again when the game ends: logged once.
  if not ConnectionLost.window:isVisible() or label:getText() ~= reason then
    g_logger.info('Connection lost: ' .. reason)
  end
  ConnectionLost.update(reason)
  ConnectionLost.window:show()
  ConnectionLost.window:raise()
  if not g_game.isOnline() then
    ConnectionLost.window:focus()
  end
end

-- A newer reason replaces the one shown.
function ConnectionLost.update(reason)
  ConnectionLost.window:recursiveGetChildById('reasonLabel'):setText(reason)
end

function ConnectionLost.hide()
  if ConnectionLost.window then
    ConnectionLost.window:hide()
  end
end

function ConnectionLost.isVisible()
  return ConnectionLost.window and ConnectionLost.window:isVisible()
end

-- Ends what is left of the game and goes back to the login window, for a login from the start.
function ConnectionLost.loginAgain()
  if g_game.isOnline() then
    EnterGame.expectGameEnd()
    g_game.forceLogout()
  end
  EnterGame.show()
end
