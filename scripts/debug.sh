#!/usr/bin/env bash
# The driver on the emulated board under lldb-15: builds like run.sh, starts the emulator
# with a GDB remote stub on a free local port (stopped before _ModuleEntryPoint's first
# instruction) and lldb with the image and its PDB, connected. The emulator's report
# follows once lldb is done (quitting lldb kills the run; `detach` lets it finish).
#
#   scripts/debug.sh [--shipped-image] [--scenario FILE] [emulator options...]
#
# By default the debug build of the image (build-release/debug/Orvalisk.efi: the same
# sources unoptimised, so locals, `next` and `finish` work); --shipped-image debugs the
# image that ships (-Oz, LTO: locals mostly unavailable, inlined calls stepped into).
# Other lldb commands to run first: ORVALISK_LLDB_ARGS="-o 'b PublishSmmDataBlocks'".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_RELEASE_BUILD:-$root/build-release}
image=$build/debug/Orvalisk.efi image_target=debug-image
case ${1:-} in
  -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  --shipped-image) image=$build/Orvalisk.efi image_target=image; shift ;;
esac
command -v lldb-15 >/dev/null || { echo "debug.sh: lldb-15 is not installed (scripts/setup.sh --for test installs it)" >&2; exit 2; }
[ -f "$build/build.ninja" ] || echo "debug.sh: first build of $build" >&2
# The main command's build folder, configured as run.sh configures it.
# shellcheck source=configurations.sh
. "$root/scripts/configurations.sh"
ORVALISK_BUILD="$build" ORVALISK_CONFIGURE_ARGS="$release_args" \
  "$root/scripts/setup.sh" --for main
if ! flock "$build/.build.lock" cmake --build "$build" --target "$image_target" orvalisk-emu >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkfifo "$scratch/banner"
"$build/Host/Emulator/orvalisk-emu" --image "$image" --gdb 0 "$@" >"$scratch/report" 2>"$scratch/banner" &
emulator=$!
exec 3<"$scratch/banner"
port=
while IFS= read -r line <&3; do
  echo "$line" >&2
  if [[ $line =~ on\ 127\.0\.0\.1:([0-9]+) ]]; then
    port=${BASH_REMATCH[1]}
    break
  fi
done
if [ -z "$port" ]; then
  wait "$emulator" || exit $?
  exit 2
fi
cat <&3 >&2 &  # the emulator's further lines as they come
# The PDB names its sources under a root of no machine's (cmake/Image.cmake): lldb maps it
# to this checkout.
pdb_root=$(sed -n 's/^ORVALISK_PDB_SOURCE_ROOT:INTERNAL=//p' "$build/CMakeCache.txt")
# shellcheck disable=SC2086
eval LLDB_USE_NATIVE_PDB_READER=1 lldb-15 -o "'target create \"$image\"'" \
  -o "'settings set target.source-map $pdb_root \"$root\"'" \
  -o "'gdb-remote 127.0.0.1:$port'" ${ORVALISK_LLDB_ARGS:-} || true
status=0
wait "$emulator" || status=$?
cat "$scratch/report"
exit "$status"
