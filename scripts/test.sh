#!/usr/bin/env bash
# Builds everything and runs every test (host unit tests under the sanitizers, the image
# checks and the end-to-end runs of the real image on the emulator).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
"$root/scripts/setup.sh"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
