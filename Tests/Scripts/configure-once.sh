#!/usr/bin/env bash
# The set-up leaves a configured build folder alone: each command (the test command, every
# firmware run) runs it first, and a configure rewrites the test lists a test run beside it
# is reading (CMake's GoogleTest module leaves each list including itself for a moment, which
# ctest reports as "Maximum recursion depth of 1000 exceeded"). Other settings still configure.
#   configure-once.sh CHECKOUT
set -euo pipefail
checkout=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
ORVALISK_BUILD=$build "$checkout/scripts/setup.sh" --for main
list=$(find "$build/Tests" -name '*\[1\]_include.cmake' | head -n 1)
[ -n "$list" ] || { echo "FAIL: no GoogleTest list in the configured folder"; exit 1; }
before=$(stat -c %y "$list" "$build/build.ninja")
sleep 0.05
ORVALISK_BUILD=$build "$checkout/scripts/setup.sh" --for main
after=$(stat -c %y "$list" "$build/build.ninja")
[ "$before" = "$after" ] || { echo "FAIL: a second set-up with the same settings rewrote $list and build.ninja"; exit 1; }
ORVALISK_BUILD=$build ORVALISK_CONFIGURE_ARGS=-DORVALISK_BENCH=OFF "$checkout/scripts/setup.sh" --for main
grep -q 'ORVALISK_BENCH:BOOL=OFF' "$build/CMakeCache.txt" || { echo "FAIL: new settings did not configure"; exit 1; }
echo "ok: configured once; $(basename "$list") untouched by a second set-up"
