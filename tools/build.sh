#!/usr/bin/env bash
# Configures and builds Kadrix into ./build (or $KX_BUILD_DIR). Extra arguments go to the
# configure step. A new build folder uses Ninja when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KX_BUILD_DIR:-build}
GENERATOR=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  GENERATOR=(-G Ninja)
fi
cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=${KX_BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$BUILD_DIR" -j"$(nproc)"
