#!/usr/bin/env bash
# Starts the demo game server on 127.0.0.1 in the background and runs the built
# client on the build's copy of the sample work directory, whose login window is
# filled in for that server. The server is stopped when the client exits. Extra
# arguments go to the client; DEMO_VERSION chooses the version the server speaks
# (760 or 1523, default 760); VANTOREL_BUILD names the build folder (default
# build/). scripts/run-client.sh installs and builds first, then runs this.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD="${VANTOREL_BUILD:-$ROOT/build}"
cd "$BUILD"

# The client's own folder: the one given with --user-dir=, else the default one.
user_dir="${XDG_DATA_HOME:-$HOME/.local/share}/vantorel/.vantorel"
for arg in "$@"; do
  case "$arg" in
    --user-dir=?*) user_dir="${arg#--user-dir=}" ;;
  esac
done
mkdir -p "$user_dir"

# The server writes its address and public key into the client's own folder, where the login
# window looks for them and no other client does; the file is removed when the client has ended.
# Its key pair stays in the build folder, readable by its owner only, and serves every start.
# It runs in a session of its own: Ctrl-C in the terminal goes to the client, which logs out of
# a running game first, not to the server it logs out of.
key_file="$user_dir/demo-server.vova"
server_out="$(mktemp "${TMPDIR:-/tmp}/vantorel-demo-server.XXXXXX")"
# Older runs wrote it into the work directory, where it would hide this one from the client.
rm -f "$key_file" "$BUILD/game_data/demo-server.vova"
setsid python3 "$ROOT/tools/demo-server/demo_server.py" --port 0 --version "${DEMO_VERSION:-760}" --timeout 3600 \
  --key-file "$key_file" --private-key-file "$BUILD/demo-server-key.vova" \
  --setup "$BUILD/game_data/data/setup.vova" --log "$BUILD/demo-server.log" >"$server_out" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$key_file" "$server_out"
}
trap stop_server EXIT
for _ in $(seq 1 300); do
  grep -q '^listening' "$server_out" 2>/dev/null && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "play-demo: the demo server did not start:" >&2
    cat "$server_out" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Demo server: $(head -1 "$server_out"); account 1234, password demo (log: build/demo-server.log)"

set +e
"$ROOT/scripts/with-display.sh" ./vantorel "$@"
status=$?
set -e
exit "$status"
