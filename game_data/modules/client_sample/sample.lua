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
  g_logger.info('Sample window shown at ' .. recttostring(SampleWindow.window:getRect()))
end

function SampleWindow.terminate()
  if SampleWindow.window then
    SampleWindow.window:destroy()
    SampleWindow.window = nil
  end
end
