#!/usr/bin/env bash
# Builds everything with AddressSanitizer (LeakSanitizer included) into ./build-asan and runs
# every test there; then builds the frame hand-off test with ThreadSanitizer into
# ./build-tsan and runs it (the whole decoder test is left out: Qt itself is not
# instrumented, so its internal locking reads as races there).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
GENERATOR=()
command -v ninja >/dev/null && GENERATOR=(-G Ninja)

configure() { # <folder> <sanitizer>
  local gen=()
  [ -f "$1/CMakeCache.txt" ] || gen=("${GENERATOR[@]}")
  cmake -S . -B "$1" "${gen[@]}" -DKX_SANITIZE="$2" -DKX_BUILD_BENCH=OFF >/dev/null
}

configure build-asan address
cmake --build build-asan -j"$JOBS"
(cd build-asan && ctest --output-on-failure -j"$JOBS")

configure build-tsan thread
cmake --build build-tsan -j"$JOBS" --target test_live_framequeue
(cd build-tsan && ctest --output-on-failure -R '^test_live_framequeue$')
