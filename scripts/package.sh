#!/usr/bin/env bash
# Builds every deliverable into dist/:
#  - the Debian packages (quillo, libtessaline1, libtessaline-dev,
#    python3-tessaline, quillo-wireshark once the dissector is in the tree,
#    and their -dbgsym packages), with dpkg-buildpackage from a copy of the
#    work tree in build-package/ (packaging/debian/ becomes its debian/);
#  - the Windows zip quillo-VERSION-win32.zip from the mingw-w64 build in
#    build-package-windows/: the programs, Tessaline.dll with its import library and
#    .def file, tessaline.h and README.txt.
# The version of both is the CMake project version.
#
#   bash scripts/package.sh
#
# PKG_BUILD_DIR and PKG_WIN_DIR move the two build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${PKG_BUILD_DIR:-$root/build-package}
win=${PKG_WIN_DIR:-$root/build-package-windows}
dist=$root/dist

# The Build-Depends of packaging/debian/control, dpkg-buildpackage itself,
# gendef for the .def file and zip.
bash scripts/install-packages.sh --no-install-recommends debhelper dh-python python3 cmake pkg-config scdoc \
  libinih-dev libcjson-dev libsqlite3-dev libpq-dev libcpp-httplib-dev dpkg-dev mingw-w64-tools zip

mkdir -p "$build"
cmake -S . -B "$build/version" -DQUILLO_TESTS=OFF -DQUILLO_MAN_PAGES=OFF >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/version/CMakeCache.txt")
[ -n "$version" ] || { echo "package: no project version in $build/version/CMakeCache.txt" >&2; exit 1; }
echo "== packaging Quillo $version"

rm -rf "$dist"
mkdir -p "$dist"
echo '*' > "$dist/.gitignore"   # never committed

# --- Debian packages ---------------------------------------------------------
# The work tree as it stands (tracked and new files, nothing ignored), so that
# the build never writes into it.
src=$build/quillo-$version
rm -rf "$src" "$build"/*.deb "$build"/*.changes "$build"/*.buildinfo
mkdir -p "$src"
git ls-files -z -c -o --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
rm -rf "$src/debian" "$src/dist"
cp -r packaging/debian "$src/debian"

maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control)
date=$(git log -1 --format=%aD 2>/dev/null || date -R)
cat > "$src/debian/changelog" <<CHANGELOG
quillo ($version) unstable; urgency=medium

  * Quillo $version.

 -- $maintainer  $date
CHANGELOG

echo "== dpkg-buildpackage in $src (log: $build/dpkg-buildpackage.log)"
if ! (cd "$src" && dpkg-buildpackage -b -us -uc -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}") >"$build/dpkg-buildpackage.log" 2>&1; then
  tail -n 40 "$build/dpkg-buildpackage.log" >&2
  echo "package: dpkg-buildpackage failed; the whole log is $build/dpkg-buildpackage.log" >&2
  exit 1
fi
grep -E '^dpkg-deb: building package' "$build/dpkg-buildpackage.log" | sed 's/^/   /'
mv "$build"/*.deb "$dist/"

# --- Windows zip -------------------------------------------------------------
# The build type the Windows stage tests (RelWithDebInfo), stripped below.
mkdir -p "$win"
echo "== Windows build in $win (log: $win/build.log)"
if ! BUILD_DIR=$win CMAKE_ARGS="-DQUILLO_TESTS=OFF" bash scripts/setup-windows.sh >"$win/build.log" 2>&1; then
  tail -n 40 "$win/build.log" >&2
  echo "package: the Windows build failed; the whole log is $win/build.log" >&2
  exit 1
fi

name=quillo-$version-win32
stage=$win/zip/$name
rm -rf "$win/zip"
mkdir -p "$stage"
programs=(Quillo.exe quillo-station.exe quillo-trace.exe quillo-report.exe)
for exe in "${programs[@]}"; do
  built=$(find "$win" -name "$exe" -not -path '*/CMakeFiles/*' -not -path "$win/zip/*" | head -n 1)
  if [ -z "$built" ]; then
    [ "$exe" = quillo-trace.exe ] && continue   # not every tree has it yet
    echo "package: $exe was not built in $win" >&2
    exit 1
  fi
  i686-w64-mingw32-strip -o "$stage/$exe" "$built"
done
i686-w64-mingw32-strip --strip-unneeded -o "$stage/Tessaline.dll" "$win/Tessaline.dll"
cp "$win/Tessaline.dll.a" inc/tessaline.h "$stage/"
# The .def file is read off the DLL's export table: what it really exports.
(cd "$stage" && gendef - Tessaline.dll > Tessaline.def 2>/dev/null)
cp tools/wireshark/quillo.lua "$stage/"
# The zip's own note first, then the whole README; CR LF for Notepad.
{
  cat <<'NOTE'
In this zip: Quillo.exe, quillo-station.exe, quillo-trace.exe, quillo-report.exe, Tessaline.dll
(with Tessaline.dll.a, Tessaline.def and tessaline.h), and quillo.lua, the
Wireshark dissector of the wire traces (QUILLO_TRACE): Wireshark for Windows
takes Lua plugins from %APPDATA%\Wireshark\plugins (yours) or the plugins
folder of its install folder, e.g. C:\Program Files\Wireshark\plugins (every
user's); copy quillo.lua into one of them and restart Wireshark (Help > About
Wireshark > Folders shows both).

NOTE
  cat README.md
} | sed 's/\r$//; s/$/\r/' > "$stage/README.txt"

# The runtime is linked in: only DLLs of Windows itself may be imported.
system_dlls='^(kernel32|msvcrt|advapi32|user32|ws2_32|setupapi|shell32|ole32|oleaut32|bcrypt|ntdll|cfgmgr32|shlwapi|api-ms-win-.*)\.dll$'
for f in "$stage"/*.exe "$stage"/*.dll; do
  while read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -qE "$system_dlls"; then
      echo "package: $(basename "$f") imports $dll, which Windows does not have" >&2
      exit 1
    fi
  done < <(i686-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done

(cd "$win/zip" && zip -q -r -X "$dist/$name.zip" "$name")

echo "== dist/"
(cd "$dist" && ls -l --time-style=+ ./*.deb ./*.zip | awk '{printf "   %10s  %s\n", $5, $NF}' | sed 's#\./##')
