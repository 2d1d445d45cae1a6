#!/usr/bin/env bash
# Two clean builds of the image from two checkouts of the same sources at different paths,
# each built in a folder of its own, give byte-identical Orvalisk.efi, and the firmware tool
# makes byte-identical Orvalisk.ffs files of them: a CI runner's image is the one a
# developer measured. Each copy holds the checkout's files as they are now (tracked and
# untracked, not ignored), so the test judges the working tree.
#   reproducible-build.sh <checkout> <c compiler> <c++ compiler> <orvalisk-fw> <make-ffs arguments...>
set -euo pipefail
checkout=$1 cc=$2 cxx=$3 fw=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# copy <destination>: the checkout's files, without its build folders or anything ignored.
copy() {
  mkdir -p "$1"
  git -C "$checkout" ls-files -z --cached --others --exclude-standard |
    (cd "$checkout" && tar --null -T - -cf - 2>/dev/null) | tar -xf - -C "$1"
}

build() {
  local source=$1 name=$2
  shift 2
  local folder=$work/$name
  cmake -S "$source" -B "$folder" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DORVALISK_SANITIZE=OFF -DORVALISK_TESTS=OFF >"$folder.log" 2>&1 &&
    cmake --build "$folder" --target image >>"$folder.log" 2>&1 &&
    "$fw" "$@" --pe32 "$folder/Orvalisk.efi" -o "$folder/Orvalisk.ffs" >>"$folder.log" 2>&1 ||
    { echo "build in $name failed:"; cat "$folder.log"; return 1; }
}
first=$work/a/orvalisk
second=$work/a-checkout-at-another-path/src/orvalisk-ci
copy "$first"
copy "$second"
# One after the other: a link time in the image would differ between them.
build "$first" first-build "$@"
build "$second" second-build-elsewhere "$@"

status=0
for file in Orvalisk.efi Orvalisk.ffs; do
  if cmp "$work/first-build/$file" "$work/second-build-elsewhere/$file"; then
    echo "$file: identical ($(stat -c %s "$work/first-build/$file") bytes) from $first and $second"
  else
    echo "$file differs between builds of the same sources at $first and $second"
    status=1
  fi
done
# Neither checkout's path is in what a debugger reads either.
for path in "$first" "$second"; do
  if grep -qF "$path" "$work/first-build/Orvalisk.pdb" "$work/second-build-elsewhere/Orvalisk.pdb"; then
    echo "a PDB names the checkout $path"
    status=1
  fi
done
exit $status
