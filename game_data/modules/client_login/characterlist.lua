-- The characters of the account; a row is chosen with the mouse or the arrow keys and
-- entered with the button or Enter.
CharacterList = {}

function CharacterList.init()
  CharacterList.window = g_ui.displayUI('characterlist')
  CharacterList.window:hide()
  local window = CharacterList.window
  window:recursiveGetChildById('enterButton').onClick = CharacterList.enterSelected
  window:recursiveGetChildById('backButton').onClick = CharacterList.back
  window.onKeyPress = function(self, key)
    local rows = window:recursiveGetChildById('characters')
    if key == KeyEnter then
      CharacterList.enterSelected()
    elseif key == KeyArrowUp then
      rows:focusPreviousChild(KeyboardFocusReason, true)
    elseif key == KeyArrowDown then
      rows:focusNextChild(KeyboardFocusReason, true)
    elseif key == KeyEscape then
      CharacterList.back()
    else
      return false
    end
    return true
  end
end

function CharacterList.terminate()
  if CharacterList.window then
    CharacterList.window:destroy()
    CharacterList.window = nil
  end
end

-- Shows the list; without a new list it shows the last one again.
function CharacterList.show(characters)
  local window = CharacterList.window
  local rows = window:recursiveGetChildById('characters')
  if characters then
    CharacterList.characters = characters
    rows:destroyChildren()
    for i, character in ipairs(characters) do
      local row = g_ui.createWidget('GameListRow', rows)
      row:setId('character' .. i)
      row:setText(character.name .. '  (' .. character.world .. ')')
      row.character = character
      row.onDoubleClick = function()
        CharacterList.enterSelected()
        return true
      end
    end
  end
  window:recursiveGetChildById('statusLabel'):setText('')
  window:show()
  window:raise()
  window:focus()
  local first = rows:getFirstChild()
  if first and not rows:getFocusedChild() then
    rows:focusChild(first, ActiveFocusReason)
  end
end

function CharacterList.hide()
  if CharacterList.window then
    CharacterList.window:hide()
  end
end

function CharacterList.enterSelected()
  local rows = CharacterList.window:recursiveGetChildById('characters')
  local row = rows:getFocusedChild()
  local status = CharacterList.window:recursiveGetChildById('statusLabel')
  if not row or not row.character then
    status:setColor('#ff7060')
    status:setText('Choose a character.')
    return
  end
  if EnterGame.enterGame(row.character) then
    status:setColor('#e8e8e8')
    status:setText('Entering the game as ' .. row.character.name .. ' ...')
  end
end

-- Back to the login window; a character still entering the game gives up.
function CharacterList.back()
  if g_game.isLogging() then
    g_game.cancelLogin()
  end
  EnterGame.show()
end
