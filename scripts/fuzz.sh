#!/usr/bin/env bash
# Coverage-guided fuzzing: builds the fuzz targets with clang and libFuzzer in a build
# folder of their own, runs one campaign per target on every core (libFuzzer's fork
# mode), and prints per target the executions, executions per second, coverage (edges
# and features, as libFuzzer counts them) and the crashes found.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]     default: all targets, 60 s each
#
#   ORVALISK_FUZZ_JOBS    parallel fuzzing processes (default: every core)
#   ORVALISK_FUZZ_BUILD   the build folder (default: <checkout>/build-fuzz)
#
# What a campaign finds stays in <build>/campaigns/<target>/: the corpus it grew and
# the crashing inputs (artifacts/). Only minimised seeds and reproducers belong in
# Fuzz/corpus/<target>/, which the test run replays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_FUZZ_BUILD:-$root/build-fuzz}
jobs=${ORVALISK_FUZZ_JOBS:-$(nproc)}
which=${1:-all}
seconds=${2:-60}
targets=(image_load host_entry scenario pe_image memory_log firmware_volume)

if [[ "$which" == -h || "$which" == --help ]]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
  echo "targets: ${targets[*]}"
  exit 0
fi
if [[ "$which" != all && ! " ${targets[*]} " =~ " $which " ]]; then
  echo "fuzz.sh: unknown target \"$which\" (one of: all ${targets[*]})" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: \"$seconds\" is not a whole number of seconds" >&2
  exit 2
fi
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: ORVALISK_FUZZ_JOBS=\"$jobs\" is not a positive number" >&2
  exit 2
fi
[[ "$which" == all ]] || targets=("$which")

ORVALISK_BUILD="$build" ORVALISK_CONFIGURE_ARGS="-DORVALISK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo" "$root/scripts/setup.sh"
cmake --build "$build" --target fuzz

# One campaign; leaves its log in $work/log.
campaign() {
  local target=$1 work=$build/campaigns/$1
  mkdir -p "$work/corpus" "$work/artifacts"
  local extra=()
  # The emulator maps guest pages as a load goes, so nearly every input allocates more than
  # it frees and would start a full leak scan; the replay under ctest checks leaks at exit.
  [[ "$target" == image_load ]] && extra+=(-detect_leaks=0)
  local max_len=8192 seeds=()
  # Firmware volumes are larger; the target also starts from slices of the installed images.
  if [[ "$target" == firmware_volume ]]; then
    max_len=65536
    seeds=("$build/Fuzz/firmware-slices")
    "$build/Fuzz/fuzz-firmware-seeds" "${seeds[0]}" /usr/share/OVMF/OVMF_CODE_4M.fd /usr/share/AAVMF/AAVMF_CODE.fd
  fi
  echo "fuzzing $target for ${seconds}s on $jobs processes ..." >&2
  # The fork-mode parent goes on past a crash, an OOM or a timeout and counts them.
  "$build/Fuzz/fuzz-$target" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$work/artifacts/" "${extra[@]}" "$work/corpus" "$root/Fuzz/corpus/$target" "${seeds[@]}" >"$work/log" 2>&1 || true
}

# "#12649560: cov: 87 ft: 75 corp: 13 exec/s 462754 oom/timeout/crash: 0/0/1 time: 11s ..."
summary() {
  local target=$1 work=$build/campaigns/$1 line
  line=$(grep -E '^#[0-9]+: cov: ' "$work/log" | tail -n 1 || true)
  if [[ -z "$line" ]]; then
    printf '%-12s %s\n' "$target" "no statistics (see $work/log)"
    return
  fi
  local found
  found=$(find "$work/artifacts" -type f | wc -l)
  awk -v t="$target" -v found="$found" '{
      execs = substr($1, 2) + 0; sub(/:$/, "", execs)
      for (i = 1; i <= NF; i++) {
        if ($i == "cov:") cov = $(i + 1)
        if ($i == "ft:") ft = $(i + 1)
        if ($i == "oom/timeout/crash:") fails = $(i + 1)
        if ($i == "time:") { secs = $(i + 1); sub(/s$/, "", secs) }
      }
      printf "%-12s %14d %10d %8d %9d  %s (%d inputs kept)\n", t, execs, (secs > 0 ? execs / secs : 0), cov, ft, fails, found
    }' <<<"$line"
}

# The image target's corpus replayed for the driver's own coverage (Fuzz/Support/GuestFeedback.h):
# "guest coverage: E edges, B blocks, L/N lines" of the image, its lcov tracefile beside the log.
guest() {
  local work=$build/campaigns/image_load line
  line=$(ORVALISK_COVERAGE="$work/guest.info" "$build/Fuzz/fuzz-image_load" -runs=0 -detect_leaks=0 \
    "$work/corpus" "$root/Fuzz/corpus/image_load" 2>&1 | grep -o 'guest coverage: .*' || true)
  printf '%-12s %s\n' image_load "${line:-guest coverage: none (see $work/log)}"
}

for target in "${targets[@]}"; do campaign "$target"; done
printf '%-12s %14s %10s %8s %9s  %s\n' target executions exec/s edges features "oom/timeout/crash"
for target in "${targets[@]}"; do summary "$target"; done
if [[ " ${targets[*]} " =~ " image_load " ]]; then guest; fi
echo "crashing inputs: $build/campaigns/<target>/artifacts/"
