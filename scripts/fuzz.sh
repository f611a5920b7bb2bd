#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz and runs one or all of them:
#
#   scripts/fuzz.sh [target|all] [seconds]
#
# Each target starts from its seeds (fuzz/corpus/<target>) and regressions
# (fuzz/regressions/<target>) and grows a working corpus in build-fuzz/corpus/<target>; a
# fault leaves its input in build-fuzz/findings/<target>/. Copy such an input into
# fuzz/regressions/<target>/ once the fault is fixed. Targets: the fuzz/*_fuzz.cpp files.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

target="${1:-all}"
seconds="${2:-600}"
build="$ROOT/build-fuzz"

"$ROOT/scripts/install-deps.sh" fuzz

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# A shared machine: at most four compile jobs unless JOBS says otherwise.
jobs="${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"

if [ "$target" = all ]; then
  targets=()
  for f in "$ROOT"/fuzz/*_fuzz.cpp; do
    name="$(basename "$f")"
    targets+=("${name%_fuzz.cpp}")
  done
else
  targets=("$target")
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_FUZZ=ON \
  -DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitizers/lsan.supp:print_suppressions=0"
export ALSOFT_DRIVERS=null

status=0
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings" "$ROOT/fuzz/corpus/$name" "$ROOT/fuzz/regressions/$name"
  dict=()
  if [ -f "$ROOT/fuzz/dict/$name.dict" ]; then dict=("-dict=$ROOT/fuzz/dict/$name.dict"); fi
  # Widgets and game objects handed to scripts live in Lua's heap, which LeakSanitizer does not
  # scan: each would count as leaked. Leaks of these targets are not checked.
  leaks=()
  asan="$ASAN_OPTIONS"
  case "$name" in
    qvui | protocolgame | html | stylesheet | mergedrules) leaks=("-detect_leaks=0"); asan="$asan:detect_leaks=0" ;;
  esac
  echo "== $name: $seconds s"
  ASAN_OPTIONS="$asan" "$build/fuzz/fuzz_$name" "$corpus" "$ROOT/fuzz/corpus/$name" "$ROOT/fuzz/regressions/$name" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=5 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "${leaks[@]}" || status=$?
done
exit "$status"
