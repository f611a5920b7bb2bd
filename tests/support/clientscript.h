#pragma once

// Lua that a client-run test puts before its own init script, which makes the work directory the
// write directory. A loaded machine draws and saves late, so the script polls instead of waiting a
// fixed time:
//   ClientRun.whenDrawn(ready, delay)  calls ready() `delay` ms after the window's first frames
//   ClientRun.screenshot(file, done)   saves a window screenshot, calls done() once the file is there
//   ClientRun.screenshotAndExit(file)  the same, then the client ends
namespace testsupport {

inline constexpr const char* ClientRunLua = R"lua(
-- Native code holds Lua callbacks weakly: this table keeps them.
ClientRun = {}
-- A resting window reports its frames for one second only: remember that they came.
g_app.onFps = function(fps) if fps > 0 then ClientRun.framesSeen = true end end
function ClientRun.whenDrawn(ready, delay)
  ClientRun.ready = ready
  ClientRun.pollFrames = function()
    if ClientRun.framesSeen or g_app.getGraphicsFps() > 0 then
      g_dispatcher.scheduleEvent(ClientRun.ready, delay or 0)
    else
      g_dispatcher.scheduleEvent(ClientRun.pollFrames, 100)
    end
  end
  g_dispatcher.addEvent(ClientRun.pollFrames)
end
-- A screenshot's file gets its name only once it is written whole.
function ClientRun.screenshot(file, done)
  ClientRun.saved = done
  ClientRun.pollSaved = function()
    if g_resources.fileExistsInWorkDir(file) then
      ClientRun.saved()
    else
      g_dispatcher.scheduleEvent(ClientRun.pollSaved, 50)
    end
  end
  g_app.doScreenshot(file)
  g_dispatcher.scheduleEvent(ClientRun.pollSaved, 50)
end
function ClientRun.screenshotAndExit(file)
  ClientRun.screenshot(file, function() g_app.exit() end)
end
)lua";

} // namespace testsupport
