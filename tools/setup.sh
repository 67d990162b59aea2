#!/usr/bin/env bash
# Installs the Debian packages Kadrix needs to build, run and test. Safe to re-run.
set -euo pipefail
PACKAGES=(cmake g++ make ninja-build lld pkg-config
  qtbase5-dev qtdeclarative5-dev qml-module-qtquick2 qtmultimedia5-dev
  libqt5multimedia5-plugins qtscript5-dev libavformat-dev libavcodec-dev
  libavutil-dev libswscale-dev libswresample-dev libsqlite3-dev libhttp-parser-dev
  fonts-font-awesome ffmpeg xvfb xauth sqlite3 curl python3 openssl desktop-file-utils
  clang libclang-rt-14-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
fi
