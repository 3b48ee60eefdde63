#!/usr/bin/env bash
# Builds dist/ (scripts/package.sh) and tests it as a user gets it: lintian on
# every package; the packages installed with dpkg, then used from outside the
# build tree with a clean environment (the programs, the man pages, a C host
# through pkg-config and one through the CMake package against the installed
# quillo-sim, the Python module with the installed library, bash completion,
# the dissector on a trace the library wrote); the packages purged, and
# nothing of them left. Then the Windows zip unpacked and run under Wine:
# Quillo.exe -h, and a host built against the zip's header and import
# library (and one against its .def file) burning through quillo-sim.
#
#   bash scripts/test-packages.sh
#
# It installs and purges the packages on this machine (as root, or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

bash scripts/install-packages.sh --no-install-recommends lintian man-db bash-completion gcc pkg-config cmake make \
  python3 unzip tshark
bash scripts/package.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${PKG_BUILD_DIR:-$root/build-package}/version/CMakeCache.txt")
debs=("$root"/dist/*.deb)
zip_file=$root/dist/quillo-$version-win32.zip
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done

work=$(mktemp -d /tmp/pkg-test-XXXXXX)
user=$work/user        # the user's folder: nothing of the source or build trees
mkdir -p "$user" "$work/home"
sim_pid=""
# start_sim: the installed quillo-sim, a new one in its boot ROM, on the same
# flash file; $port is the pseudo-terminal its first line names.
start_sim() {
  stop_sim
  (cd "$user" && exec env -i PATH=/usr/bin:/bin quillo-sim --flash "$work/flash.bin") >"$work/sim.out" 2>&1 &
  sim_pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n '1s/^PORT //p' "$work/sim.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] && [ -c "$port" ] || { echo "quillo-sim did not announce its port:"; cat "$work/sim.out"; return 1; }
}
stop_sim() {
  [ -n "$sim_pid" ] || return 0
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

installed=0
cleanup() {
  stop_sim
  [ "$installed" -eq 1 ] && "${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
# check NAME COMMAND...: one result line; the command's output when it fails.
check() {
  local name=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok    $name"
  else
    failed=$((failed + 1))
    echo "FAIL  $name"
    sed 's/^/      /' "$work/check.log" | tail -n 30
  fi
}
# A command as a user runs it: in their folder, with the system's PATH only
# (Debian's python3, the installed programs), no variables of the build.
as_user() {
  (cd "$user" && exec env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=dumb "$@")
}

# --- lintian -----------------------------------------------------------------
lintian_check() {
  lintian --fail-on error --display-info "${debs[@]}" >"$work/lintian.txt" 2>&1
  local rc=$?
  cat "$work/lintian.txt"
  return $rc
}
echo "== lintian"
check "lintian: no error in ${#debs[@]} packages" lintian_check
sed 's/^/      /' "$work/lintian.txt"

# --- install -----------------------------------------------------------------
echo "== installing ${packages[*]}"
# A run that was killed may have left them installed.
"${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
# Every path the packages bring that this machine does not have yet: after the
# purge none of them may be left.
mkdir -p "$work/contents"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/contents"; done
(cd "$work/contents" && find . -mindepth 1 | sed 's/^\.//') | while read -r p; do
  [ -e "$p" ] || [ -L "$p" ] || echo "$p"
done >"$work/new-paths"
installed=1
if ! "${sudo_cmd[@]}" dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1; then
  # Dependencies this machine lacks: apt brings them and finishes the install.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -f -y -qq >>"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    exit 1
  }
fi
check "dpkg: every package installed" \
  bash -c 'for p in "$@"; do dpkg-query -W -f="\${Status}\n" "$p" | grep -qx "install ok installed" || { echo "$p"; exit 1; }; done' \
  _ "${packages[@]}"

# --- the programs and their pages ---------------------------------------------
programs=($(dpkg -L quillo | sed -n 's#^/usr/bin/##p' | sort))
help_check() {
  as_user Quillo -h >"$work/help.txt" &&
    [ "$(as_user sh -c 'command -v Quillo')" = /usr/bin/Quillo ] &&
    head -n 1 "$work/help.txt" | grep -qx 'Quillo is a tool to burn image files' &&
    grep -A1 -x 'VERSION:' "$work/help.txt" | grep -qx "    V$version" &&
    grep -q -- '-b, --burn  .*\[BL|AP|CP|FF|OTHER1|OTHER2|OTHER3|OTHER4|OTHER5\]' "$work/help.txt" &&
    [ "$(as_user Quillo -v)" = "Quillo version V$version" ]
}
check "Quillo -h prints the help text of V$version" help_check
tools_check() {
  as_user quillo-station --help >/dev/null && as_user quillo-sim --help >/dev/null &&
    { [ ! -x /usr/bin/quillo-trace ] || as_user quillo-trace --help >/dev/null; } &&
    { [ ! -x /usr/bin/quillo-report ] || as_user quillo-report --help >/dev/null; } &&
    { [ ! -x /usr/bin/quillo-report ] || [ -f /usr/share/quillo/record.sql ]; }
}
check "the other programs answer --help" tools_check
man_check() {
  local p page
  for p in "${programs[@]}"; do
    page=$(as_user man -w "$p") && [ "$page" = "/usr/share/man/man1/$p.1.gz" ] || { echo "$p: '$page'"; return 1; }
    as_user env MANWIDTH=80 man -P cat "$p" 2>&1 | grep -q "^ *$p - " || { echo "$p: no NAME line"; return 1; }
  done
}
check "man finds a page for each of: ${programs[*]}" man_check

# --- a C host against the simulated device -----------------------------------
cat >"$user/host.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tessaline.h>

/* host burn PORT CFG OUT LEN: burn AP with a reset, read LEN bytes back into OUT.
   host split CFG: split the configured package. */
int main(int argc, char **argv) {
    int32_t rc;
    if (argc == 3 && strcmp(argv[1], "split") == 0) {
        rc = split_pkg_api(argv[2]);
        fprintf(stderr, "result split_pkg_api %d\n", (int)rc);
        return rc == -1 ? 0 : 1;
    }
    if (argc != 6 || strcmp(argv[1], "burn") != 0) return 2;
    rc = download_api(argv[2], argv[3], "AP", 0, 1);
    fprintf(stderr, "result download_api %d\n", (int)rc);
    if (rc != 0) return 1;
    rc = readmem_api(argv[2], argv[3], 0x100000, (uint32_t)strtoul(argv[5], NULL, 0), argv[4], 0);
    fprintf(stderr, "result readmem_api %d\n", (int)rc);
    return rc == 0 ? 0 : 1;
}
C
image_size=65536
head -c 6000 /dev/urandom >"$user/agentboot.bin"
head -c "$image_size" /dev/urandom >"$user/ap.bin"
cat >"$user/cfg.ini" <<INI
[config]
dlbaud = 115200
agbaud = 921600

[control]
debug = 0
uart_timeout = 100

[agentboot]
agpath = $user/agentboot.bin

[system]
syspath = $user/ap.bin
burnaddr = 0x00100000
INI

pkg_config_host() {
  start_sim &&
  as_user sh -c 'gcc -Wall -Werror -o host host.c $(pkg-config --cflags --libs tessaline)' &&
    [ "$(as_user pkg-config --modversion tessaline)" = "$version" ] &&
    [ "$(realpath "$(ldd "$user/host" | awk '/libTessaline/ {print $3}')")" = \
      "$(realpath "$(dpkg -L libtessaline1 | grep '/libTessaline\.so\.1$')")" ] &&
    as_user env QUILLO_TRACE="$user/burn.pcapng" timeout 120 ./host burn "$port" cfg.ini readback.bin "$image_size" &&
    cmp "$user/ap.bin" "$user/readback.bin"
}
check "C host (pkg-config) burns AP into quillo-sim and reads it back" pkg_config_host
# Debian's own .pc files hold plain /usr paths, never a way back up from pkgconfig/.
pc_plain_paths() {
  grep -qx 'prefix=/usr' "$(dpkg -L libtessaline-dev | grep '/tessaline\.pc$')" &&
    ! pkg-config --cflags --libs tessaline | grep -q '\.\.'
}
check "tessaline.pc holds the plain /usr paths" pc_plain_paths

cmake_host() {
  mkdir -p "$user/cmake-host"
  cp "$user/host.c" "$user/cmake-host/"
  cat >"$user/cmake-host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(Tessaline $version EXACT REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE Tessaline::Tessaline)
CMAKE
  as_user cmake -S cmake-host -B cmake-host/build >/dev/null &&
    as_user cmake --build cmake-host/build >/dev/null &&
    as_user cmake-host/build/host split missing.ini >"$work/split.out" 2>&1 &&
    grep -q '\[ERROR\]' "$work/split.out"
}
check "C host (find_package(Tessaline)) gets -1 and an ERROR line for a missing configuration" cmake_host

python_check() {
  start_sim &&
  as_user timeout 120 python3 - "$(dpkg -L libtessaline1 | grep '/libTessaline\.so\.1$')" "$port" "$user/cfg.ini" \
    "$user/py-readback.bin" "$image_size" <<'PY'
import os, sys
import tessaline
packaged, port, cfg, out, size = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
assert tessaline.__file__ == "/usr/lib/python3/dist-packages/tessaline.py", tessaline.__file__
lib = tessaline.Tessaline()          # the library the system finds
loaded = {os.path.realpath(line.split()[-1]) for line in open("/proc/self/maps") if "libTessaline" in line}
assert loaded == {os.path.realpath(packaged)}, loaded
rc = lib.read_memory(port=port, cfg_file=cfg, addr=0x100000, length=size, path=out)
assert rc == 0, rc
PY
  cmp "$user/ap.bin" "$user/py-readback.bin"
}
check "python3: import tessaline loads the installed library and reads the image back" python_check

# --- bash completion ----------------------------------------------------------
# complete LINE: what bash-completion offers at the end of LINE, one a line,
# after loading the command's completion the way an interactive shell does.
cat >"$work/complete.sh" <<'SH'
source /usr/share/bash-completion/bash_completion
line=$1
read -r -a COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
__load_completion "${COMP_WORDS[0]}" || exit 1
fn=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$fn" ] || exit 1
"$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
SH
touch "$user/other.ini"
ln -sf /dev/null "$user/port-link"
completion_cases=(
  "Quillo -b |BL AP CP FF OTHER1 OTHER2 OTHER3 OTHER4 OTHER5"
  "Quillo -B bl|bl"
  "Quillo --burn ot|other1 other2 other3 other4 other5"
  "Quillo -E |all nvm cal"
  "Quillo -c ot|other.ini"
  "Quillo -p ./port-|./port-link"
  "Quillo --res|--reset"
  "quillo-station -b O|OTHER1 OTHER2 OTHER3 OTHER4 OTHER5"
  "quillo-station --eraselist c|cal"
  "quillo-station --tr|--trace-dir"
)
completion_check() {
  local case line want got bad=0
  for case in "${completion_cases[@]}"; do
    line=${case%%|*}
    want=${case#*|}
    got=$(as_user bash "$work/complete.sh" "$line" | sort | paste -sd ' ')
    want=$(echo "$want" | tr ' ' '\n' | sort | paste -sd ' ')
    [ "$got" = "$want" ] || { echo "'$line': got '$got', want '$want'"; bad=1; }
  done
  return $bad
}
check "bash completion: ${#completion_cases[@]} command lines" completion_check

# --- the wire trace the library wrote ------------------------------------------
if [[ " ${packages[*]} " == *" quillo-wireshark "* ]]; then
  dissector_check() {
    as_user tshark -r burn.pcapng -Y quillo >"$work/tshark.txt" && [ -s "$work/tshark.txt" ]
  }
  check "tshark reads the library's trace with the installed dissector" dissector_check
fi
if [ -x /usr/bin/quillo-trace ]; then
  check "quillo-trace reads the library's trace" as_user quillo-trace burn.pcapng
fi

# --- Windows -----------------------------------------------------------------
echo "== $(basename "$zip_file") under Wine"
unzip -q "$zip_file" -d "$work/win"
win=$work/win/quillo-$version-win32
export WINEPREFIX=/tmp/pkg-wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1

zip_contents_check() {
  local f
  for f in Quillo.exe quillo-station.exe quillo-report.exe Tessaline.dll Tessaline.dll.a Tessaline.def tessaline.h README.txt quillo.lua; do
    [ -s "$win/$f" ] || { echo "missing $f"; return 1; }
  done
  cmp -s "$win/quillo.lua" tools/wireshark/quillo.lua &&
    grep -q 'APPDATA%\\Wireshark\\plugins' "$win/README.txt" &&
    [ "$(grep -cv $'\r$' "$win/README.txt")" -eq 0 ] &&
    [ "$(sed -n '/^EXPORTS/,$p' "$win/Tessaline.def" | tail -n +2 | tr -d '\r' | sort | paste -sd ' ')" = \
      "download_api download_list_api erase_api erase_list_api readmem_api set_event_callback_api split_pkg_api" ]
}
check "the zip holds the programs, the DLL, its import library and .def, the header, README.txt, the dissector" zip_contents_check

win_help_check() {
  (cd "$win" && timeout 120 wine ./Quillo.exe -h) | tr -d '\r' >"$work/win-help.txt" &&
    diff "$work/help.txt" "$work/win-help.txt"
}
check "Quillo.exe -h (from the unpacked folder) prints the same help text" win_help_check

# Two hosts beside the DLL, as a user ships them: one linked with the import
# library, one with an import library made from the .def file.
win_host_build() {
  i686-w64-mingw32-gcc -Wall -Werror -I"$win" -o "$win/host.exe" "$user/host.c" "$win/Tessaline.dll.a" &&
    i686-w64-mingw32-dlltool -d "$win/Tessaline.def" -l "$work/from-def.a" &&
    i686-w64-mingw32-gcc -Wall -Werror -I"$win" -o "$win/host-def.exe" "$user/host.c" "$work/from-def.a"
}
check "hosts build against tessaline.h with Tessaline.dll.a and with Tessaline.def" win_host_build

# quillo-sim's pseudo-terminal is COM7 of the prefix.
com_link=$WINEPREFIX/dosdevices/com7
win_call_check() {
  local exe=$1
  rm -f "$user/win-readback.bin"
  start_sim && ln -sfn "$port" "$com_link" &&
  (cd "$win" && timeout 120 wine "./$exe" burn COM7 "$user/cfg.ini" "$user/win-readback.bin" "$image_size") >"$work/win-host.out" 2>&1 &&
    cmp "$user/ap.bin" "$user/win-readback.bin" &&
    (cd "$win" && timeout 120 wine "./$exe" split "$user/missing.ini") >"$work/win-split.out" 2>&1 &&
    grep -q '\[ERROR\]' "$work/win-split.out"
}
check "host.exe burns and reads back through Tessaline.dll on COM7; a missing configuration gives -1" \
  win_call_check host.exe
check "host-def.exe (import library from the .def) does the same" win_call_check host-def.exe
rm -f "$com_link"

# --- purge -------------------------------------------------------------------
stop_sim
echo "== purging ${packages[*]}"
"${sudo_cmd[@]}" dpkg --purge "${packages[@]}" >"$work/dpkg.log" 2>&1 || cat "$work/dpkg.log"
installed=0
purge_check() {
  local p left=0
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv 'not-installed'; then
      echo "still known to dpkg: $p"
      left=1
    fi
  done
  while read -r p; do
    if [ -e "$p" ] || [ -L "$p" ]; then echo "left behind: $p"; left=1; fi
  done <"$work/new-paths"
  # What the packages' scripts make: the byte-compiled module, the loader's cache entry.
  if compgen -G '/usr/lib/python3/dist-packages/__pycache__/tessaline.*' >/dev/null; then
    echo "left behind: /usr/lib/python3/dist-packages/__pycache__/tessaline.*"
    left=1
  fi
  if ldconfig -p | grep -q libTessaline; then echo "ldconfig still lists libTessaline"; left=1; fi
  return $left
}
check "dpkg --purge leaves nothing behind ($(wc -l <"$work/new-paths") paths)" purge_check

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
