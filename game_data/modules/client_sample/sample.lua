-- The widget sample: a window of the toolkit's widgets built from sample.qvui. It stays hidden
-- until F1 or the "Widget sample (F1)" button in the corner opens it; F1 or Escape closes it.
SampleWindow = {}

local KeyF1 = 128

function SampleWindow.init()
  g_fonts.importFont('/data/fonts/dejavu-mono-12')
  g_ui.importStyle('sample_styles')
  SampleWindow.button = g_ui.createWidget('SampleOpenButton', g_ui.getRootWidget())
  SampleWindow.button.onClick = SampleWindow.toggle
  SampleWindow.rootHandlers = { onKeyPress = SampleWindow.onRootKeyPress }
  connect(g_ui.getRootWidget(), SampleWindow.rootHandlers)
  SampleWindow.window = g_ui.displayUI('sample')
  if not SampleWindow.window then
    return
  end
  SampleWindow.window:hide()
  SampleWindow.window.onKeyPress = function(self, key)
    if key == KeyEscape or key == KeyF1 then
      SampleWindow.toggle()
      return true
    end
    return false
  end
  local status = SampleWindow.window:recursiveGetChildById('status')
  status:setColoredText('Coloured text: {green, #60e060}, {gold, #e0c060} and a [text-event]link[/text-event]')
  local window = SampleWindow.window
  local clicks = 0
  window.clickButton.onClick = function()
    clicks = clicks + 1
    window.clickCount:setText('Clicks: ' .. clicks)
    g_logger.info('Sample button clicked ' .. clicks .. ' time(s)')
  end
  window.nameEdit.onTextChange = function(self, text) g_logger.info("Sample name field: '" .. text .. "'") end
  window.dragItem.onDragEnter = function() return true end
  window.dragItem.onDragLeave = function(self, target) return target ~= nil end
  window.dropTarget.onDrop = function(self, dragged)
    self:setText('Dropped!')
    g_logger.info('Sample drop of ' .. dragged:getId())
    return true
  end
  g_logger.info('Widget sample ready: F1 or the "Widget sample (F1)" button opens it')
end

function SampleWindow.onRootKeyPress(self, key)
  if key == KeyF1 then
    SampleWindow.toggle()
    return true
  end
  return false
end

-- Opens the window over the others, or closes it.
function SampleWindow.toggle()
  local window = SampleWindow.window
  if not window then
    return
  end
  if window:isVisible() then
    window:hide()
    return
  end
  window:show()
  window:raise()
  window:focus()
  window.nameEdit:focus()
end

function SampleWindow.terminate()
  disconnect(g_ui.getRootWidget(), SampleWindow.rootHandlers)
  for _, widget in ipairs({ SampleWindow.window, SampleWindow.button }) do
    widget:destroy()
  end
  SampleWindow.window, SampleWindow.button = nil, nil
end
