#!/usr/bin/env bash
# Builds the tests that guard memory and thread safety with AddressSanitizer and
# ThreadSanitizer and runs them: the field dialog outliving its field list, the list models,
# and the live decoder's frame hand-off between threads.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)

cmake -S . -B build-asan -DKX_SANITIZE=address -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS" --target test_fieldeditdialog test_genericfields test_objectlistmodel test_keyvalueitem
(cd build-asan && ctest --output-on-failure -R '^(test_fieldeditdialog|test_genericfields|test_objectlistmodel|test_keyvalueitem)$')

cmake -S . -B build-tsan -DKX_SANITIZE=thread -DKX_BUILD_BENCH=OFF >/dev/null
# The frame hand-off between decoder threads and the viewer. The whole decoder test is left
# out: Qt itself is not instrumented, so its internal locking reads as races there.
cmake --build build-tsan -j"$JOBS" --target test_live_framequeue
(cd build-tsan && ctest --output-on-failure -R '^test_live_framequeue$')
