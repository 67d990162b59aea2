#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, then builds again with
# AddressSanitizer and runs every test there too, and runs the frame hand-off test under
# ThreadSanitizer (tools/sanitize.sh; KX_SANITIZER_CHECKS=0 leaves them out). The layer check
# (no widgets in a core library, no driver linking another, no undeclared link cycle, no include
# of a library not linked) runs in every configure step and as the test layer_includes.
# Each stage's wall and CPU time is printed when it ends, and all of them at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh
BUILD_DIR=${KX_BUILD_DIR:-build}
kx_stage setup bash tools/setup.sh
kx_stage "plain configure+build" bash tools/build.sh
kx_stage "plain tests" kx_ctest "$BUILD_DIR" "$@"
if [ "${KX_SANITIZER_CHECKS:-1}" != "0" ]; then
  bash tools/sanitize.sh
fi
