#!/usr/bin/env bash
# Builds everything with AddressSanitizer (LeakSanitizer included) into ./build-asan and runs
# every test there (the fuzz targets included, and once more under libFuzzer
# with clang); then builds the frame hand-off test, the Theta's motion-JPEG decoder test and
# the test of the decoder threads' start and stop with ThreadSanitizer into ./build-tsan and
# runs them (the FFmpeg decoder test is left out: Qt itself is not instrumented, so its
# internal locking reads as races there).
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

# The fuzz targets once more under libFuzzer, which steers its inputs by coverage (clang).
fuzz_gen=()
[ -f build-fuzz/CMakeCache.txt ] || fuzz_gen=("${GENERATOR[@]}")
cmake -S . -B build-fuzz "${fuzz_gen[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKX_SANITIZE=address -DKX_FUZZ_LIBFUZZER=ON -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$JOBS" --target fuzz_storedmap fuzz_settings fuzz_httpreply fuzz_streamopen \
  fuzz_httprequest fuzz_commandform fuzz_yi fuzz_gopro fuzz_theta
(cd build-fuzz && ctest --output-on-failure -L fuzz)

configure build-tsan thread
cmake --build build-tsan -j"$JOBS" --target test_live_framequeue test_ricoh_mjpeg test_live_decoderthread
(cd build-tsan && ctest --output-on-failure -R '^(test_live_framequeue|test_ricoh_mjpeg|test_live_decoderthread)$')
# The script engine's own locking is standard-library locking the checker follows; what Qt
# does inside its uninstrumented libraries is left out (tests/scripting/tsan.supp).
cmake --build build-tsan -j"$JOBS" --target test_scriptprocessor test_scriptcamerafunctions test_scriptgeneralfunctions
(cd build-tsan && ctest --output-on-failure -R '^(test_scriptprocessor|test_scriptcamerafunctions|test_scriptgeneralfunctions)$')
