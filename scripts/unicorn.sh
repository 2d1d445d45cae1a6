#!/usr/bin/env bash
# The emulator's CPU engine: Unicorn built from Debian 13's unicorn-engine source package
# (scripts/debian-archive.sh), x86 only, as a static archive, once per version into the
# cache; prints the install prefix (include/, lib/libunicorn.a) for -DORVALISK_UNICORN_ROOT.
#
#   scripts/unicorn.sh     prints ${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk/unicorn/VERSION
#
# Debian 12's libunicorn-dev (2.0.1) stays the fallback: exit status 3, with the reason in
# one line, when the source cannot be had or does not build.
set -euo pipefail
me=unicorn
case ${1:-} in
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  '') ;;
  *) echo "$me: usage: unicorn.sh (no arguments)" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
source_tree=$("$root/scripts/debian-archive.sh" source trixie unicorn-engine) || exit 3
version=$(basename "$source_tree")
prefix=${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk/unicorn/$version
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/lib/libunicorn.a" ]; then
  echo "$prefix"
  exit 0
fi
scratch=$(mktemp -d "$prefix.build.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Position-independent, so the sanitized test build's position-independent programs link it.
if ! { cmake -S "$source_tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNICORN_ARCH=x86 \
         -DBUILD_SHARED_LIBS=OFF -DUNICORN_BUILD_TESTS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
         -DCMAKE_INSTALL_PREFIX="$scratch/install" &&
       cmake --build "$scratch/build" && cmake --install "$scratch/build"; } >"$scratch/build.log" 2>&1; then
  echo "$me: Unicorn $version did not build: $(grep -m1 -iE 'error' "$scratch/build.log" || tail -n 1 "$scratch/build.log")" >&2
  exit 3
fi
# Debian installs the archive under lib/ or lib/<triplet>/: one place for the build to look.
archive=$(find "$scratch/install" -name libunicorn.a | head -n 1)
[ -n "$archive" ] || { echo "$me: Unicorn $version installed no libunicorn.a" >&2; exit 3; }
mkdir -p "$scratch/install/lib"
[ "$archive" = "$scratch/install/lib/libunicorn.a" ] || mv "$archive" "$scratch/install/lib/libunicorn.a"
mv -T "$scratch/install" "$prefix"
echo "$prefix"
