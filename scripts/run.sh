#!/usr/bin/env bash
# Main job: build the image and run it on the emulated machine, printing the report.
# Arguments go to the emulator (see --help); none runs the typical load.
# --firmware [RUN...] instead boots the driver under the firmware's real SMM core in QEMU
# (see scripts/firmware-run.sh --help).
#
# The emulator here is an optimised build without the sanitizers, in a build folder of
# its own (the test command keeps the sanitized one); the image is the same either way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--firmware" ]; then
  shift
  exec "$root/scripts/firmware-run.sh" "$@"
fi
build=${ORVALISK_RELEASE_BUILD:-$root/build-release}
ORVALISK_BUILD="$build" ORVALISK_CONFIGURE_ARGS="-DORVALISK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release" \
  "$root/scripts/setup.sh"
cmake --build "$build" --target image orvalisk-emu
exec "$build/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi" "$@"
