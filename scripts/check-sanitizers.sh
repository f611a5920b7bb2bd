#!/usr/bin/env bash
# Builds the tests with sanitizers in a build folder of their own and runs them
# under the display wrapper:
#
#   scripts/check-sanitizers.sh [address|thread]
#
# address (the default): AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer, in build-asan; thread: ThreadSanitizer, in build-tsan.
# Reports from inside Mesa, SDL, X11, fontconfig and the other system libraries
# are suppressed by the files in scripts/sanitizers/; anything else fails its
# test. Extra arguments go to ctest (for example -R Protocol).
# Not part of .ci/run: a full run takes a good while.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
SUPPRESSIONS="$ROOT/scripts/sanitizers"

mode="${1:-address}"
[ $# -gt 0 ] && shift
case "$mode" in
  address)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
    build="$ROOT/build-asan"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
    export LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="suppressions=$SUPPRESSIONS/ubsan.supp:print_stacktrace=1:halt_on_error=1"
    # The sanitizer's runtime does not come first in the list of loaded libraries when the
    # driver keeper below is preloaded, which it accepts when told.
    export ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0"
    # The runtime's record of dynamic TLS blocks (of the libraries loaded at run time: the GL
    # driver, LLVM) guesses a block's bounds from the 16 bytes before it when the block starts 16
    # bytes into a page; with this C library those bytes are the allocator's own chunk header, and
    # the leak check at exit then scans from a small bogus address and dies ("Tracer caught
    # signal 11"), at random with the allocation order. Not recording them drops only those
    # libraries' dynamic TLS from the leak check's roots; the program's own TLS is static.
    export ASAN_OPTIONS="$ASAN_OPTIONS:intercept_tls_get_addr=0"
    ;;
  thread)
    flags="-fsanitize=thread"
    # g++ warns at each std::atomic_thread_fence that the sanitizer does not model fences. Ours
    # order only atomic flags against atomic queues (a wake-up never lost), which it checks as
    # atomics: what it cannot see is no race it could report.
    if "${CXX:-c++}" --version 2>/dev/null | grep -q "Free Software Foundation"; then
      flags="$flags -Wno-tsan"
    fi
    build="$ROOT/build-tsan"
    export TSAN_OPTIONS="suppressions=$SUPPRESSIONS/tsan.supp:print_suppressions=0:second_deadlock_stack=1:halt_on_error=0"
    ;;
  *)
    echo "usage: $0 [address|thread] [ctest arguments...]" >&2
    exit 2
    ;;
esac

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# A shared machine: at most four compile and test jobs unless JOBS says otherwise.
jobs="${JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"

start=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags -fno-omit-frame-pointer" -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DVANTOREL_BUILD_BENCH=OFF -DVANTOREL_TEST_TIMEOUT=900 >/dev/null
cmake --build "$build" -j "$jobs"
built=$(date +%s)

# Mesa's OpenGL driver stays loaded until each process ends (scripts/sanitizers/keepdriver.c):
# unloaded, its caches look like leaks from an unknown module, and ThreadSanitizer ends a process
# that unloads a library named by a called_from_lib suppression. The tests only: the build's
# tools have no use for it.
keeper="$build/keepdriver.so"
"${CC:-cc}" -shared -fPIC -O2 -o "$keeper" "$SUPPRESSIONS/keepdriver.c"
export LD_PRELOAD="$keeper${LD_PRELOAD:+:$LD_PRELOAD}"

# ThreadSanitizer needs the address-space layout it was built for.
status=0
setarch "$(uname -m)" -R "$ROOT/scripts/with-display.sh" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?
end=$(date +%s)
echo "check-sanitizers $mode: build $((built - start)) s, tests $((end - built)) s, status $status"
exit "$status"
