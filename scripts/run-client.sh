#!/usr/bin/env bash
# Installs what is needed, builds the client, then plays the demo game with
# scripts/play-demo.sh: the demo game server on 127.0.0.1 in the background and
# the client on the bundled sample work directory (build/game_data), whose login
# window is filled in for that server. Extra arguments go to the client;
# DEMO_VERSION chooses the version the server speaks (760 or 1523, default 760).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
./scripts/install-deps.sh
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# A configured build folder re-configures itself when a CMake file changes.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build -j "$(nproc)" --target vantorel demo_assets sample_work_dir
exec "$ROOT/scripts/play-demo.sh" "$@"
