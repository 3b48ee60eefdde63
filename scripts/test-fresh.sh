#!/usr/bin/env bash
# Proves the README's quick start on a machine that has never seen this
# project: makes a minimal Debian bookworm root with mmdebstrap (the suites
# bookworm and bookworm-updates of this machine's own apt sources, without
# bookworm-security, so its packages are those of bookworm as released plus
# the stable updates), copies a clean clone of the current commit into it and
# runs there, as root, exactly the two commands of the README's quick start:
# the main job and the tests. Each command's output goes to a log; when one
# fails (or runs out of time) the script names it, shows the end of its log
# and exits non-zero. The root and its mounts are removed on every path.
#
#   bash scripts/test-fresh.sh
#
# FRESH_DIR holds the root (default $TMPDIR or /var/tmp), FRESH_TIMEOUT bounds
# each command in seconds (default 1800), FRESH_KEEP_LOGS=DIR keeps the logs.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is passed into the root.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

[ "$(id -u)" -eq 0 ] || { echo "test-fresh: must run as root (it mounts and chroots)" >&2; exit 1; }
bash scripts/install-packages.sh --no-install-recommends mmdebstrap

timeout_s=${FRESH_TIMEOUT:-1800}
commit=$(git rev-parse HEAD)

# --- The two commands, as the README gives them ------------------------------
# The first two shell blocks under "## Quick start", one command each.
mapfile -t commands < <(awk '
  /^## / { in_start = ($0 ~ /^## Quick start/) }
  in_start && /^```sh$/ { in_block = 1; next }
  in_block && /^```$/ { in_block = 0; next }
  in_start && in_block && NF { print }
' README.md | head -n 2)
if [ ${#commands[@]} -ne 2 ]; then
  echo "test-fresh: README.md's quick start should show two commands, found ${#commands[@]}" >&2
  exit 1
fi

# --- The archive: bookworm and bookworm-updates of this machine's sources ----
# deb822 .sources files and one-line .list files alike; security is left out.
mirrors=()
add_mirror() {  # URI SUITE COMPONENTS...
  local uri=$1 suite=$2
  shift 2
  case "$suite" in bookworm | bookworm-updates) mirrors+=("deb $uri $suite $*") ;; esac
}
shopt -s nullglob
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  while read -r type rest; do
    [ "$type" = deb ] || continue
    set -- $rest
    [ "${1:0:1}" = "[" ] && while [ "${1: -1}" != "]" ]; do shift; done && shift
    add_mirror "$@"
  done < "$f"
done
for f in /etc/apt/sources.list.d/*.sources; do
  # One stanza per paragraph: Types, URIs, Suites, Components.
  while IFS=$'\t' read -r types uris suites components; do
    [[ " $types " == *" deb "* ]] || continue
    for u in $uris; do for s in $suites; do add_mirror "$u" "$s" $components; done; done
  done < <(awk '
    function flush() { if (u != "") print t "\t" u "\t" s "\t" c; t = u = s = c = "" }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); t = $0 }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); u = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); s = $0 }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); c = $0 }
    END { flush() }
  ' "$f")
done
shopt -u nullglob
if [ ${#mirrors[@]} -eq 0 ]; then
  echo "test-fresh: no bookworm or bookworm-updates source in /etc/apt/sources.list.d/" >&2
  exit 1
fi
# How this machine reaches the archive (proxies, date checks) applies inside too.
aptopts=()
for f in /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] && grep -q '^[[:space:]]*Acquire::' "$f" && aptopts+=(--aptopt="$f")
done

# --- The root, removed on every path ------------------------------------------
base=${FRESH_DIR:-${TMPDIR:-/var/tmp}}
mkdir -p "$base"
root=$(mktemp -d "$base/quillo-fresh-XXXXXX")
logs=$(mktemp -d "${TMPDIR:-/tmp}/quillo-fresh-logs-XXXXXX")
mounted=()
cleanup() {
  local status=$?
  set +e
  # Whatever still runs inside (a device left by a killed test) goes first.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
  if findmnt -rn -o TARGET | grep -q -F "$root/"; then
    echo "test-fresh: mounts remain under $root; left in place" >&2
  else
    rm -rf --one-file-system "$root"
  fi
  if [ -n "${FRESH_KEEP_LOGS:-}" ]; then
    mkdir -p "$FRESH_KEEP_LOGS" && cp "$logs"/* "$FRESH_KEEP_LOGS"/ 2>/dev/null
  fi
  rm -rf "$logs"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

echo "== test-fresh: a bookworm root in $root from: ${mirrors[*]}"
start=$SECONDS
if ! timeout --kill-after=30 600 mmdebstrap --variant=apt --mode=root --format=directory \
      "${aptopts[@]}" bookworm "$root" "${mirrors[@]}" > "$logs/mmdebstrap.log" 2>&1; then
  echo "test-fresh: mmdebstrap failed; the end of its output:" >&2
  tail -n 40 "$logs/mmdebstrap.log" >&2
  exit 1
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "   root made in $((SECONDS - start)) s"

# A clean clone of this commit, where a newcomer would have put it.
git clone --quiet --no-hardlinks "$repo" "$root/root/quillo"
git -C "$root/root/quillo" checkout --quiet --detach "$commit"

for m in proc sys dev dev/pts; do
  case "$m" in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done

# --- The README's commands, in a login-like environment ----------------------
env_in=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb)
[ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] && env_in+=(CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL")
n=0
for cmd in "${commands[@]}"; do
  n=$((n + 1))
  log=$logs/command-$n.log
  echo "== test-fresh: $cmd"
  start=$SECONDS
  status=0
  timeout --kill-after=30 "$timeout_s" \
    chroot "$root" /usr/bin/env -i "${env_in[@]}" /bin/bash -c "cd /root/quillo && $cmd" \
    < /dev/null > "$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "test-fresh: \`$cmd\` ran out of its $timeout_s s on the fresh root; the end of its output:" >&2
    else
      echo "test-fresh: \`$cmd\` failed with status $status on the fresh root; the end of its output:" >&2
    fi
    tail -n 60 "$log" >&2
    exit 1
  fi
  echo "   passed in $((SECONDS - start)) s"
  grep -E '^(== |[0-9]+% tests passed)' "$log" | sed 's/^/   | /' || true
done
echo "== test-fresh: both README commands pass on a pristine bookworm root"
