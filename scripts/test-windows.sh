#!/usr/bin/env bash
# The Windows stage: sets up what it needs (the mingw-w64 cross compiler, Wine
# with the i386 architecture, the deb-src entry for inih and cJSON, a private
# Wine prefix in build-windows/wine), cross-builds Quillo.exe and
# Tessaline.dll into build-windows/, and runs under Wine the Windows build's
# unit tests and the end-to-end tests of both against quillo-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4   # most tests wait on Wine or a device; they overlap well

# CI holds the cross build to no warnings at all, as the Linux ones.
BUILD_DIR=build-windows CMAKE_ARGS="-DQUILLO_WERROR=ON" bash scripts/setup-windows.sh

export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for the whole stage, so that each program starts at once;
# it is this prefix's own and ends with the stage.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
# Booting makes the prefix the first time (the mono and gecko installers are
# skipped) and starts the prefix's services, away from any test's output: a
# service started by a test program would hold that program's pipes open.
[ -f "$WINEPREFIX/system.reg" ] || echo "== making the Wine prefix $WINEPREFIX"
wineboot --init </dev/null >/dev/null 2>&1

echo "== the Windows build's unit tests under Wine"
ctest --test-dir build-windows -j"$jobs" --output-on-failure

# quillo-sim and the test driver are Linux programs: the Linux build has them.
echo "== Quillo.exe and Tessaline.dll under Wine against quillo-sim"
BUILD_DIR=build bash scripts/setup.sh
QUILLO_WINE_TESTS=1 ctest --test-dir build -R '^Wine' -j"$jobs" --output-on-failure
