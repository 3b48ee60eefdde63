#!/usr/bin/env bash
# Sets everything up and runs the whole test suite twice: a normal build, and
# a build under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4   # most tests wait on a device; they overlap well

# The tests render quillo-report's page in headless Chromium.
bash scripts/install-packages.sh --no-install-recommends chromium

# CI holds every build to no warnings at all.
BUILD_DIR=build CMAKE_ARGS="-DQUILLO_WERROR=ON" bash scripts/setup.sh
ctest --test-dir build -j"$jobs" --output-on-failure

BUILD_DIR=build-sanitize CMAKE_ARGS="-DQUILLO_WERROR=ON -DQUILLO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug" bash scripts/setup.sh
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize -j"$jobs" --output-on-failure
