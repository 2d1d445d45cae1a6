#!/usr/bin/env bash
# Benchmarks: builds what they measure, then prints one table (docs/benchmarks.md reads it).
#   scripts/bench.sh [--runs N] [--build-runs N]
# --runs: runs per timed command (median, default 21); --build-runs: test-command runs timed
# on a fresh clone and warm (default 1; 0 leaves them out). Not part of the test command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitized=${ORVALISK_BUILD:-$root/build}
release=${ORVALISK_RELEASE_BUILD:-$root/build-release}

case " $* " in *" --help "*|*" -h "*) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac

# The sanitized figures are the test command's build; the release one adds the benchmarks.
ORVALISK_BUILD="$sanitized" "$root/scripts/setup.sh" --for test --for bench
flock "$sanitized/.build.lock" cmake --build "$sanitized" --target image orvalisk-emu >/dev/null
# shellcheck source=configurations.sh
. "$root/scripts/configurations.sh"
ORVALISK_BUILD="$release" ORVALISK_CONFIGURE_ARGS="$release_args -DORVALISK_BENCH=ON" \
  "$root/scripts/setup.sh" --for main --for bench
flock "$release/.build.lock" cmake --build "$release" --target image debug-image orvalisk-emu unicorn_baseline engine_bench print_bench >/dev/null
# The package as EDK II's own build makes it (scripts/edk2.sh; skipped where EDK II cannot be had).
ORVALISK_BUILD=$release "$root/scripts/edk2.sh" module "$release/edk2-image" >/dev/null 2>&1 ||
  echo "bench: no EDK II build of the package (scripts/setup.sh --for edk2); its row is left out" >&2
# The real-image fuzz target's campaign build, as scripts/fuzz.sh makes it.
fuzz=${ORVALISK_FUZZ_BUILD:-$root}/build-fuzz-image
ORVALISK_BUILD="$fuzz" ORVALISK_CONFIGURE_ARGS="$(fuzz_args OFF)" \
  "$root/scripts/setup.sh" --for fuzz --for bench
flock "$fuzz/.build.lock" cmake --build "$fuzz" --target fuzz-image_load >/dev/null

exec python3 "$root/scripts/bench_table.py" --root "$root" --release "$release" --sanitized "$sanitized" \
  --fuzz "$fuzz" --scratch "$root/build-bench" "$@"
