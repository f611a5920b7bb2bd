#!/usr/bin/env bash
# Runs a command with an X display: the current one when set, otherwise a
# private virtual X server (Xvfb) with Mesa's software OpenGL.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX +render -noreset" "$@"
