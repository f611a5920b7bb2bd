-- Builds the sample window from sample.qvui and keeps it until the module unloads.
SampleWindow = {}

function SampleWindow.init()
  g_fonts.importFont('/data/fonts/dejavu-mono-12')
  g_ui.importStyle('sample_styles')
  SampleWindow.window = g_ui.displayUI('sample')
  if not SampleWindow.window then
    return
  end
  local status = SampleWindow.window:recursiveGetChildById('status')
  status:setColoredText('Status: {online, #60e060}, {3 rows, #e0c060} and a [text-event]link[/text-event]')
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
  window.nameEdit:focus()
  g_logger.info('Sample window shown at ' .. recttostring(window:getRect()))
  g_logger.info('Sample name field at ' .. recttostring(window.nameEdit:getRect()))
end

function SampleWindow.terminate()
  if SampleWindow.window then
    SampleWindow.window:destroy()
    SampleWindow.window = nil
  end
end
