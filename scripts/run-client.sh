#!/usr/bin/env bash
# Installs what is needed, builds the client and runs it on the bundled
# sample work directory (build/game_data). Extra arguments go to the client.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
./scripts/install-deps.sh
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target vantorel
cd build
exec "$ROOT/scripts/with-display.sh" ./vantorel "$@"
