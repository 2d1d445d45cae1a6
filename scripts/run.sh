#!/usr/bin/env bash
# Main job: build the image and run it on the emulated machine, printing the report.
# Arguments go to the emulator (see --help); none runs the typical load.
# --firmware [RUN...] instead boots the driver under the firmware's real SMM core in QEMU
# (see FirmwareRun/firmware-run.sh --help).
#
# The emulator here is an optimised build without the sanitizers, in a build folder of
# its own (the test command keeps the sanitized one); the image is the same either way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--firmware" ]; then
  shift
  exec "$root/FirmwareRun/firmware-run.sh" "$@"
fi
build=${ORVALISK_RELEASE_BUILD:-$root/build-release}
[ -f "$build/build.ninja" ] || echo "run.sh: first build of $build" >&2
ORVALISK_BUILD="$build" ORVALISK_CONFIGURE_ARGS="-DORVALISK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release" \
  "$root/scripts/setup.sh"
# The build's own lines only when it fails: the report is what this command prints.
if ! cmake --build "$build" --target image orvalisk-emu >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
exec "$build/Host/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi" "$@"
