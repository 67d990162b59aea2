#!/usr/bin/env bash
# Builds everything with AddressSanitizer (LeakSanitizer included) into ./build-asan and runs
# every test there, except the fuzz targets: those are built with clang and run under
# libFuzzer, AddressSanitizer included (libFuzzer first runs their whole corpus, then mutates
# it steered by coverage, so building them here would only repeat a weaker run). Then builds
# the frame hand-off test, the Theta's motion-JPEG decoder test, the test of the decoder
# threads' start and stop and the script engine tests with ThreadSanitizer into ./build-tsan
# and runs them (the FFmpeg decoder test is left out: Qt itself is not instrumented, so its
# internal locking reads as races there). Each stage's wall and CPU time is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh
JOBS=$(nproc)
GENERATOR=()
command -v ninja >/dev/null && GENERATOR=(-G Ninja)

configure() { # <folder> <sanitizer>
  local gen=()
  [ -f "$1/CMakeCache.txt" ] || gen=("${GENERATOR[@]}")
  cmake -S . -B "$1" "${gen[@]}" -DKX_SANITIZE="$2" -DKX_BUILD_BENCH=OFF -DKX_BUILD_FUZZ=OFF >/dev/null
}

asan_build() {
  configure build-asan address
  cmake --build build-asan -j"$JOBS"
}

# The fuzz targets once more under libFuzzer, which steers its inputs by coverage (clang).
# Only they and the libraries they link are built there.
FUZZ_TARGETS=(fuzz_storedmap fuzz_settings fuzz_httpreply fuzz_streamopen fuzz_httprequest
  fuzz_commandform fuzz_yi fuzz_gopro fuzz_theta)
fuzz_build() {
  local gen=()
  [ -f build-fuzz/CMakeCache.txt ] || gen=("${GENERATOR[@]}")
  cmake -S . -B build-fuzz "${gen[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKX_SANITIZE=address -DKX_FUZZ_LIBFUZZER=ON -DKX_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$JOBS" --target "${FUZZ_TARGETS[@]}"
}
fuzz_run() { # each target on its own core: they share nothing but the corpus they read
  (cd build-fuzz && ctest --output-on-failure -L fuzz -j"$JOBS")
}

# Only these tests and what they link are built with ThreadSanitizer.
TSAN_LIVE=(test_live_framequeue test_ricoh_mjpeg test_live_decoderthread)
TSAN_SCRIPT=(test_scriptprocessor test_scriptcamerafunctions test_scriptgeneralfunctions)
tsan_build() {
  configure build-tsan thread
  cmake --build build-tsan -j"$JOBS" --target "${TSAN_LIVE[@]}" "${TSAN_SCRIPT[@]}"
}
tsan_tests() {
  local live script
  live=$(IFS='|'; echo "${TSAN_LIVE[*]}")
  script=$(IFS='|'; echo "${TSAN_SCRIPT[*]}")
  (cd build-tsan && ctest --output-on-failure -R "^($live)\$")
  # The script engine's own locking is standard-library locking the checker follows; what Qt
  # does inside its uninstrumented libraries is left out (tests/scripting/tsan.supp).
  (cd build-tsan && ctest --output-on-failure -R "^($script)\$")
}

kx_stage "asan configure+build" asan_build
kx_stage "asan tests" kx_ctest build-asan
kx_stage "fuzz configure+build" fuzz_build
kx_stage "fuzz run" fuzz_run
kx_stage "tsan configure+build" tsan_build
kx_stage "tsan tests" tsan_tests
