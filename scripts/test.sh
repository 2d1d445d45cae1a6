#!/usr/bin/env bash
# Builds everything and runs every test (host unit tests under the sanitizers, the image
# checks and the end-to-end runs of the real image on the emulator and in QEMU).
#   scripts/test.sh [--junit FILE]
# --junit: also the results as JUnit XML for CI, each failure's message its first failing
# line (a scenario's first verdict line; scripts/junit_messages.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
junit=()
case ${1:-} in
  --junit) [ $# -eq 2 ] || { echo "test.sh: --junit needs a file name" >&2; exit 2; }
           junit=(--output-junit "$(realpath -m "$2")") ;;
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "test.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh" --for test
# Serialised with any other build of this folder (./scripts/run.sh --firmware ORVALISK_BUILD=...).
flock "$build/.build.lock" cmake --build "$build"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${junit[@]}" || status=$?
[ ${#junit[@]} -eq 0 ] || python3 "$root/scripts/junit_messages.py" "${junit[1]}"
exit $status
