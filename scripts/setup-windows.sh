#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need (the
# mingw-w64 cross compiler, Wine with its 32-bit part, dpkg-dev for
# `apt-get source`, GoogleTest's sources, the host's gcc, make and tclsh that
# generate SQLite's single source file), adds the i386 architecture and the
# deb-src entry that the cross build fetches inih, cJSON and SQLite through, and
# cross-builds Quillo into build-windows/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
update=0

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup-windows: adding the i386 architecture to dpkg (for wine32)"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  update=1
fi

# Source packages: bookworm for cJSON and SQLite (the versions Linux links);
# trixie for inih, since bookworm's inih 55 source is not on offer, only 59
# from trixie.
src_list=/etc/apt/sources.list.d/quillo-deb-src.sources
if [ ! -f "$src_list" ]; then
  echo "setup-windows: adding the apt source $src_list (deb-src of bookworm and trixie, for inih, cJSON and SQLite)"
  "${sudo_cmd[@]}" tee "$src_list" >/dev/null <<'LIST'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  update=1
fi
# The new architecture or source is read before anything is installed or fetched from it.
[ "$update" -eq 0 ] || "${sudo_cmd[@]}" apt-get update -qq

bash scripts/install-packages.sh --no-install-recommends g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev googletest cmake \
  gcc make tcl

build_dir=${BUILD_DIR:-build-windows}
cmake -S . -B "$build_dir" --toolchain cmake/toolchain-mingw-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
