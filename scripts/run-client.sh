#!/usr/bin/env bash
# Installs what is needed, builds the client, starts the demo game server on
# 127.0.0.1 in the background and runs the client on the bundled sample work
# directory (build/game_data), whose login window is filled in for that server.
# The server is stopped when the client exits. Extra arguments go to the client;
# DEMO_VERSION chooses the version the server speaks (760 or 1523, default 760).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
./scripts/install-deps.sh
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target vantorel demo_assets sample_work_dir
cd build

# The server writes its address and this run's public key where the client's
# login window looks for them; both are removed when the client has ended.
key_file="$ROOT/build/game_data/demo-server.vova"
rm -f "$key_file"
python3 "$ROOT/tools/demo-server/demo_server.py" --port 0 --version "${DEMO_VERSION:-760}" --timeout 3600 \
  --key-file "$key_file" --setup "$ROOT/build/game_data/data/setup.vova" --log "$ROOT/build/demo-server.log" \
  >"$ROOT/build/demo-server.out" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$key_file"
}
trap stop_server EXIT
for _ in $(seq 1 300); do
  grep -q '^listening' "$ROOT/build/demo-server.out" 2>/dev/null && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run-client: the demo server did not start:" >&2
    cat "$ROOT/build/demo-server.out" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Demo server: $(cat "$ROOT/build/demo-server.out" | head -1); account 1234, password demo (log: build/demo-server.log)"

set +e
"$ROOT/scripts/with-display.sh" ./vantorel "$@"
status=$?
set -e
exit "$status"
