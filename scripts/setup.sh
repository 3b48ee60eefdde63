#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, configures the build
# in build/ (or $BUILD_DIR) and builds everything, or only the targets named
# in $BUILD_TARGETS (e.g. "Quillo quillo-sim"). CMAKE_BUILD_PARALLEL_LEVEL sets
# the job count (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

# tshark: the tests read every wire trace with the Wireshark dissector too;
# python3-jsonschema: they validate every event against doc/events.schema.json;
# postgresql: the server record's tests start clusters of their own;
# chromium renders the station's live page and the report in their tests.
packages=(build-essential cmake pkg-config python3 python3-jsonschema libinih-dev libcjson-dev libsqlite3-dev
          libcpp-httplib-dev libgtest-dev libgmock-dev tshark libpq-dev postgresql chromium)
bash scripts/install-packages.sh "${packages[@]}"

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
