#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for SECONDS
# (default 30); exits non-zero on any finding (crash, sanitizer report,
# failed check, leak, time-out or memory limit).
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# FUZZ_FORKS=N runs N fuzzing processes per target (libFuzzer -fork);
# FUZZ_PARALLEL=1 runs the targets at the same time instead of one by one.
# New inputs collect in build-fuzz/fuzz-corpus/<target>/ (the seeds in
# fuzz/corpus/ are read, never written); findings in build-fuzz/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
all_targets=(fuzz_ini fuzz_layout fuzz_split fuzz_parsers fuzz_exports fuzz_device)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
forks=${FUZZ_FORKS:-0}
build_dir=${BUILD_DIR:-build-fuzz}

# The project configures whole: the station's record and page libraries too.
packages=(clang-14 libclang-rt-14-dev cmake pkg-config libinih-dev libcjson-dev libsqlite3-dev libpq-dev libcpp-httplib-dev)
bash scripts/install-packages.sh "${packages[@]}"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -DQUILLO_FUZZ=ON -DQUILLO_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target quillo_fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

work="$(cd "$build_dir" && pwd)"
mkdir -p "$work/fuzz-findings" "$work/fuzz-logs"
export TMPDIR="$work/fuzz-tmp"   # the targets' scratch folders
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

max_len() {
  case $1 in
    fuzz_parsers) echo 1024 ;;
    fuzz_split | fuzz_layout) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

run_target() {
  local t=$1 corpus="$work/fuzz-corpus/$1" log="$work/fuzz-logs/$1.log"
  mkdir -p "$corpus"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len="$(max_len "$t")"
              -print_final_stats=1 -artifact_prefix="$work/fuzz-findings/$t-")
  [ "$forks" -gt 0 ] && args+=(-fork="$forks")
  "$work/fuzz/$t" "${args[@]}" "$corpus" "fuzz/corpus/${t#fuzz_}" >"$log" 2>&1
}

# One line per target: executions, coverage (edges), features and corpus size
# from libFuzzer's last status line.
summary() {
  local t=$1 rc=$2 log="$work/fuzz-logs/$1.log" line runs
  line=$(grep -aE '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  runs=$(grep -aoE 'stat::number_of_executed_units: [0-9]+' "$log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  [ -z "$runs" ] && runs=$(echo "$line" | grep -oE '^#[0-9]+' | tr -d '#' || true)
  printf '%-13s %-8s execs %-11s cov %-6s ft %-7s corpus %s\n' "$t" "$([ "$rc" -eq 0 ] && echo ok || echo FINDING)" \
    "${runs:-?}" "$(echo "$line" | grep -oE 'cov: [0-9]+' | grep -oE '[0-9]+')" \
    "$(echo "$line" | grep -oE 'ft: [0-9]+' | grep -oE '[0-9]+')" \
    "$(echo "$line" | grep -oE 'corp: [0-9]+(/[0-9a-zA-Z]+)?' | cut -d' ' -f2)"
}

declare -A status
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  declare -A pids
  for t in "${targets[@]}"; do run_target "$t" & pids[$t]=$!; done
  for t in "${targets[@]}"; do
    rc=0; wait "${pids[$t]}" || rc=$?
    status[$t]=$rc
  done
else
  for t in "${targets[@]}"; do
    rc=0; run_target "$t" || rc=$?
    status[$t]=$rc
  done
fi
rm -rf "$TMPDIR"

failed=0
echo "fuzzing, ${seconds} s per target:"
for t in "${targets[@]}"; do
  summary "$t" "${status[$t]}"
  if [ "${status[$t]}" -ne 0 ]; then
    failed=1
    echo "---- $t: $work/fuzz-logs/$t.log"
    grep -aE 'FINDING|ERROR|SUMMARY|runtime error|Test unit written' "$work/fuzz-logs/$t.log" | head -n 20
  fi
done
exit "$failed"
