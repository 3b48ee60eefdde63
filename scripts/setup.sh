#!/usr/bin/env bash
# Installs what the build needs from Debian's packages and configures + builds
# Quillo and the simulated device in build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

# tshark: the tests read every wire trace with the Wireshark dissector too.
packages=(build-essential cmake pkg-config python3 libinih-dev libcjson-dev libsqlite3-dev libgtest-dev libgmock-dev
          tshark)
bash scripts/install-packages.sh "${packages[@]}"

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
