#!/usr/bin/env bash
# Installs what is missing, builds and starts Kadrix.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
BUILD_DIR=${KX_BUILD_DIR:-build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD_DIR/kadrix" "$@"
else
  echo "No display found: starting Kadrix on a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/kadrix" "$@"
fi
