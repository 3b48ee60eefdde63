#!/usr/bin/env bash
# The main job, against the simulated device: set up and build, start
# quillo-sim, burn a sample AP image with Quillo (with a reset afterwards),
# read the range back with the read-memory action, compare, stop the device.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Only the two programs the job runs; the tests are scripts/test.sh's business.
BUILD_DIR=build BUILD_TARGETS="Quillo quillo-sim" SETUP_TESTS=0 bash scripts/setup.sh
quillo="$root/build/Quillo"
sim="$root/build/quillo-sim"

demo=$(mktemp -d "${TMPDIR:-/tmp}/quillo-demo-XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT

# Sample files: an agent boot and a 256 KiB AP image of random bytes.
head -c 6000 /dev/urandom > "$demo/agentboot.bin"
head -c 262144 /dev/urandom > "$demo/ap.bin"
cat > "$demo/cfg.ini" <<INI
[config]
dlbaud = 115200
agbaud = 921600

[control]
debug = 0
uart_timeout = 100

[agentboot]
agpath = $demo/agentboot.bin

[system]
syspath = $demo/ap.bin
burnaddr = 0x00100000
INI

# Start the simulated device and wait (bounded) for the port it announces.
mkfifo "$demo/sim.out"
"$sim" --flash "$demo/flash.bin" --record "$demo/events.log" > "$demo/sim.out" &
sim_pid=$!
read -r -t 10 word port < "$demo/sim.out" || { echo "quillo-sim did not start" >&2; exit 1; }
[ "$word" = PORT ] || { echo "quillo-sim said: $word $port" >&2; exit 1; }
echo "== simulated device on $port"

echo "== Quillo -p $port -c cfg.ini -b AP -r"
"$quillo" -p "$port" -c "$demo/cfg.ini" -b AP -r

echo "== Quillo -p $port -c cfg.ini -R \"100000 40000 readback.bin\""
status=0
"$quillo" -p "$port" -c "$demo/cfg.ini" -R "100000 40000 $demo/readback.bin" > "$demo/read.log" || status=$?
# One "tmpAddr", "LOG1" and "remain" line per 240-byte piece: show the rest.
grep -v -E '\]:(tmpAddr = |LOG1$|remain = )' "$demo/read.log" || true
echo "   ($(grep -c 'tmpAddr = ' "$demo/read.log") pieces of at most 240 bytes read)"
[ "$status" -eq 0 ] || { echo "read-memory action failed" >&2; exit 1; }

if cmp -s "$demo/ap.bin" "$demo/readback.bin"; then
  echo "== read-back matches the burnt image ($(stat -c %s "$demo/ap.bin") bytes)"
else
  echo "== read-back DIFFERS from the burnt image" >&2
  exit 1
fi
