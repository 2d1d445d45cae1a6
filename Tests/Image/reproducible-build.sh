#!/usr/bin/env bash
# Two clean builds of the image, each in a build folder of its own, give byte-identical
# Orvalisk.efi, and the firmware tool makes byte-identical Orvalisk.ffs files of them.
#   reproducible-build.sh <checkout> <c compiler> <c++ compiler> <orvalisk-fw> <make-ffs arguments...>
set -euo pipefail
checkout=$1 cc=$2 cxx=$3 fw=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {
  local name=$1
  shift
  cmake -S "$checkout" -B "$work/$name" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DORVALISK_SANITIZE=OFF >"$work/$name.log" 2>&1 &&
    cmake --build "$work/$name" --target image >>"$work/$name.log" 2>&1 &&
    "$fw" "$@" --pe32 "$work/$name/Orvalisk.efi" -o "$work/$name/Orvalisk.ffs" >>"$work/$name.log" 2>&1 ||
    { echo "build in $name failed:"; cat "$work/$name.log"; return 1; }
}
# One after the other: a link time in the image would differ between them.
build first "$@"
build second "$@"

status=0
for file in Orvalisk.efi Orvalisk.ffs; do
  if cmp "$work/first/$file" "$work/second/$file"; then
    echo "$file: identical ($(stat -c %s "$work/first/$file") bytes)"
  else
    echo "$file differs between two builds of the same sources"
    status=1
  fi
done
exit $status
