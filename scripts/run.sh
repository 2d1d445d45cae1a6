#!/usr/bin/env bash
# Main job: build the image and run it on the emulated machine, printing the report.
# Arguments go to the emulator (see --help); none runs the typical load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
"$root/scripts/setup.sh"
cmake --build "$build"
if [ -x "$build/Emulator/orvalisk-emu" ]; then
  exec "$build/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi" "$@"
fi
ls -l "$build/Orvalisk.efi" "$build/Orvalisk.map" "$build/Orvalisk.pdb"
