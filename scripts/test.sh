#!/usr/bin/env bash
# Builds everything and runs every test (host unit tests under the sanitizers, the image
# checks and the end-to-end runs of the real image on the emulator and in QEMU).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
"$root/scripts/setup.sh" --for test
# Serialised with any other build of this folder (./scripts/run.sh --firmware ORVALISK_BUILD=...).
flock "$build/.build.lock" cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
