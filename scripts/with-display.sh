#!/usr/bin/env bash
# Runs a command with an X display: the current one when set, otherwise a
# private virtual X server (Xvfb) with Mesa's software OpenGL.
#
# The private server runs in a session of its own, so Ctrl-C reaches only the
# command (the client saves its settings and ends); the server is stopped once
# the command has ended, and the command's exit status is returned.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
export LIBGL_ALWAYS_SOFTWARE=1

workdir="$(mktemp -d "${TMPDIR:-/tmp}/vantorel-display.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT

# The server accepts every cookie of its authority file, whatever display it names.
cookie="$(mcookie)"
touch "$workdir/server.auth" "$workdir/client.auth"
xauth -q -f "$workdir/server.auth" add :0 . "$cookie"
mkfifo "$workdir/displayfd"
setsid Xvfb -screen 0 1280x1024x24 +extension GLX +render -noreset -nolisten tcp \
  -auth "$workdir/server.auth" -displayfd 3 3>"$workdir/displayfd" </dev/null >/dev/null 2>"$workdir/server.log" &
server_pid=$!
display=""
read -r display <"$workdir/displayfd" || true
if [ -z "$display" ]; then
  echo "with-display: the virtual X server did not start:" >&2
  cat "$workdir/server.log" >&2
  exit 1
fi
xauth -q -f "$workdir/client.auth" add ":$display" . "$cookie"
export DISPLAY=":$display" XAUTHORITY="$workdir/client.auth"

# Ctrl-C goes to the command, which decides how to end; this script waits for it.
trap ':' INT
set +e
"$@"
status=$?
set -e
exit "$status"
