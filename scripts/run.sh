#!/usr/bin/env bash
# Main job: build the image and run it on the emulated machine, printing the report.
# Arguments go to the emulator (see --help); none runs the typical load.
# --firmware [ARGS...] instead boots the driver under the firmware's real SMM core in QEMU
# (see FirmwareRun/firmware-run.sh --help: --scenario FILE, --gdb PORT, runs by name).
#
# The emulator here is an optimised build without the sanitizers or the tests, in a build
# folder of its own (the test command keeps the sanitized one); the image is the same
# either way. Set-up installs only what that build needs (--firmware: and QEMU, OVMF).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_RELEASE_BUILD:-$root/build-release}
# shellcheck source=configurations.sh
. "$root/scripts/configurations.sh"
case ${1:-} in
  -h|--help)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    if [ -x "$build/Host/Emulator/orvalisk-emu" ]; then
      echo
      exec "$build/Host/Emulator/orvalisk-emu" --help
    fi
    echo "The emulator's own options are listed here once it is built (run ./scripts/run.sh once)."
    exit 0 ;;
  --firmware)
    shift
    ORVALISK_BUILD="$build" ORVALISK_CONFIGURE_ARGS="$release_args" exec "$root/FirmwareRun/firmware-run.sh" "$@" ;;
esac
[ -f "$build/build.ninja" ] || echo "run.sh: first build of $build" >&2
ORVALISK_BUILD="$build" ORVALISK_CONFIGURE_ARGS="$release_args" "$root/scripts/setup.sh" --for main
# The build's own lines only when it fails: the report is what this command prints.
if ! flock "$build/.build.lock" cmake --build "$build" --target image orvalisk-emu >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
exec "$build/Host/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi" "$@"
