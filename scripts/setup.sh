#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, configures the build
# in build/ (or $BUILD_DIR) and builds everything, or only the targets named
# in $BUILD_TARGETS (e.g. "Quillo quillo-sim"). CMAKE_BUILD_PARALLEL_LEVEL sets
# the job count (default: every core). SETUP_TESTS=0 leaves out the packages
# that only the tests run (the main job needs none of them).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config python3 libinih-dev libcjson-dev libsqlite3-dev libcpp-httplib-dev
          libpq-dev libgtest-dev libgmock-dev)
# tshark: the tests read every wire trace with the Wireshark dissector too;
# python3-jsonschema: they validate every event against doc/events.schema.json;
# postgresql: the server record's tests start clusters of their own;
# chromium renders the station's live page and the report in their tests.
[ "${SETUP_TESTS:-1}" = 0 ] || packages+=(tshark python3-jsonschema postgresql chromium)
bash scripts/install-packages.sh "${packages[@]}"

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
