#!/usr/bin/env bash
# Coverage-guided fuzzing: builds the fuzz targets with clang in build folders of their own,
# runs one campaign per target and prints per target the executions, executions per second,
# coverage and the crashes found. The real-image target (image_load) also reports how fast
# it runs its typical seed alone.
#
#   scripts/fuzz.sh [--engine libfuzzer|afl] [TARGET|all] [SECONDS]
#                                             default: libFuzzer, every target, 60 s each
#
#   ORVALISK_FUZZ_JOBS    fuzzing processes per campaign (default 1). libFuzzer: one job
#                         runs in-process, several in fork mode. AFL++: one main instance
#                         and JOBS-1 secondaries, sharing their corpus through AFL++'s sync.
#   ORVALISK_FUZZ_BUILD   the folder builds go under (default: <checkout>); the host targets
#                         are built under the sanitizers in build-fuzz[-afl]/, image_load
#                         without them in build-fuzz[-afl]-image/ (the guest is not
#                         instrumented by them, and they cost most of a load)
#
# What a campaign finds stays in <build>/campaigns/<target>/: the corpus it grew and the
# crashing inputs (artifacts/, or AFL++'s crashes/). Only minimised seeds and reproducers
# belong in Fuzz/corpus/<target>/, which the test run replays. Each finding is printed
# with its reason, its path and the commands that replay, minimise and file it
# (scripts/fuzz-findings.sh); the exit status is 1 when a campaign found anything (a crash,
# a leak, a time-out, a broken invariant) or did not run, 0 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=configurations.sh
. "$root/scripts/configurations.sh"
builds=${ORVALISK_FUZZ_BUILD:-$root}
jobs=${ORVALISK_FUZZ_JOBS:-1}
targets=()
for target in image_load host_entry scenario pe_image memory_log firmware_volume; do
  grep -q "^orvalisk_add_fuzz_target($target " "$root/Fuzz/CMakeLists.txt" && targets+=("$target")
done
engine=libfuzzer

usage() {
  # The comment block at the top, up to the first line of code.
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  echo "targets: ${targets[*]}"
}
if [[ "${1:-}" == --engine ]]; then
  engine=${2:-}
  shift 2 || true
fi
which=${1:-all}
seconds=${2:-60}
if [[ "$which" == -h || "$which" == --help ]]; then
  usage
  exit 0
fi
if [[ "$engine" != libfuzzer && "$engine" != afl ]]; then
  echo "fuzz.sh: unknown engine \"$engine\" (libfuzzer or afl)" >&2
  exit 2
fi
if [[ "$which" != all && " ${targets[*]} " != *" $which "* ]]; then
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

suffix=$([[ "$engine" == afl ]] && echo -afl || true)
sanitized=$builds/build-fuzz$suffix
campaign_build=$builds/build-fuzz$suffix-image

# build <folder> <sanitize ON|OFF> <targets...>
build() {
  local folder=$1 sanitize=$2
  shift 2
  local compilers=()
  # AFL++'s compilers wrap clang; -fsanitize=fuzzer then links AFL++'s driver in place of
  # libFuzzer, so every target keeps its one entry point.
  [[ "$engine" == afl ]] && compilers=(-DCMAKE_C_COMPILER=afl-clang-fast -DCMAKE_CXX_COMPILER=afl-clang-fast++)
  ORVALISK_BUILD="$folder" \
    ORVALISK_CONFIGURE_ARGS="$(fuzz_args "$sanitize" "${compilers[@]}")" \
    "$root/scripts/setup.sh" --for fuzz
  AFL_QUIET=1 flock "$folder/.build.lock" cmake --build "$folder" --target "$@" image
}
folder_of() { [[ "$1" == image_load ]] && echo "$campaign_build" || echo "$sanitized"; }

host_targets=()
for target in "${targets[@]}"; do [[ "$target" == image_load ]] || host_targets+=("fuzz-$target"); done
# The firmware tool's target also starts from slices of the installed firmware images.
[[ " ${targets[*]} " =~ " firmware_volume " ]] && host_targets+=(fuzz-firmware-seeds)
[[ ${#host_targets[@]} -eq 0 ]] || build "$sanitized" ON "${host_targets[@]}"
# image-input-scenario writes what the image target found as a scenario file.
[[ " ${targets[*]} " =~ " image_load " ]] && build "$campaign_build" OFF fuzz-image_load image-input-scenario

# One libFuzzer campaign; leaves its log in $work/log.
libfuzzer_campaign() {
  local target=$1 work=$2 exe=$3
  mkdir -p "$work/corpus" "$work/artifacts"
  local extra=()
  # The emulator maps guest pages as a load goes, so nearly every input allocates more than
  # it frees and would start a full leak scan; the replay under ctest checks leaks at exit.
  [[ "$target" == image_load ]] && extra+=(-detect_leaks=0)
  # Fork mode's parent goes on past a crash, an OOM or a timeout and counts them; one job
  # runs in-process, without a parent passing the corpus through files.
  [[ "$jobs" -gt 1 ]] && extra+=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  local max_len=8192 seeds=()
  # Firmware volumes are larger; the target also starts from slices of the installed images.
  if [[ "$target" == firmware_volume ]]; then
    max_len=65536
    seeds=("$(firmware_slices)")
  fi
  "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "${extra[@]}" "$work/corpus" "$root/Fuzz/corpus/$target" "${seeds[@]}" \
    >"$work/log" 2>&1 || true
}

# Slices of Debian's firmware images, made afresh for the firmware tool's target; prints their folder.
firmware_slices() {
  local slices=$sanitized/Fuzz/firmware-slices
  "$sanitized/Fuzz/fuzz-firmware-seeds" "$slices" /usr/share/OVMF/OVMF_CODE_4M.fd /usr/share/AAVMF/AAVMF_CODE.fd >&2
  echo "$slices"
}

# One AFL++ campaign: a main instance (-M) and secondaries (-S) on one sync folder.
afl_campaign() {
  local target=$1 work=$2 exe=$3 pids=() i
  mkdir -p "$work/sync"
  local seed_dir=$work/seeds
  rm -rf "$seed_dir" && mkdir -p "$seed_dir"
  # AFL++ takes seeds from one folder: the shipped ones and what earlier campaigns kept.
  cp "$root/Fuzz/corpus/$target"/* "$seed_dir/"
  [[ "$target" == firmware_volume ]] && cp "$(firmware_slices)"/* "$seed_dir/"
  for queue in "$work"/sync/*/queue; do [[ -d "$queue" ]] && find "$queue" -maxdepth 1 -type f -name 'id:*' -exec cp {} "$seed_dir/" \;; done
  for ((i = 0; i < jobs; i++)); do
    local role=(-S "secondary$i")
    [[ $i -eq 0 ]] && role=(-M main)
    AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_IMPORT_FIRST=1 \
      ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:symbolize=0 \
      timeout --signal=INT $((seconds + 5)) afl-fuzz -V "$seconds" -m none -t 25000 -i "$seed_dir" -o "$work/sync" \
      "${role[@]}" -- "$exe" >"$work/log.$i" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
}

# "#12649560: cov: 87 ft: 75 corp: 13 exec/s 462754 oom/timeout/crash: 0/0/1 time: 11s ..." (fork)
# "#17962	DONE   cov: 1882 ft: 4092 corp: 364/117Kb lim: 1150 exec/s: 579 rss: 360Mb" (in-process)
libfuzzer_summary() {
  local target=$1 work=$2 line found
  line=$(grep -E '^#[0-9]+:?[[:space:]]+(cov: |DONE|pulse|NEW|REDUCE)' "$work/log" | tail -n 1 || true)
  if [[ -z "$line" ]]; then
    printf '%-12s %s\n' "$target" "no statistics (see $work/log)"
    return
  fi
  found=$(find "$work/artifacts" -type f -newer "$work/started" | wc -l)
  local seconds_run
  seconds_run=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" | tail -n 1)
  # libFuzzer's own rate over the whole run where it gives one (in-process).
  local rate
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
  awk -v t="$target" -v found="$found" -v secs="${seconds_run:-0}" -v rate="${rate:-}" '{
      execs = substr($1, 2); sub(/:$/, "", execs); execs += 0
      fails = "-"
      for (i = 1; i <= NF; i++) {
        if ($i == "cov:") cov = $(i + 1)
        if ($i == "ft:") ft = $(i + 1)
        if ($i == "oom/timeout/crash:") fails = $(i + 1)
        if ($i == "time:") { secs = $(i + 1); sub(/s$/, "", secs) }
      }
      if (fails == "-") fails = found
      if (rate == "") rate = secs > 0 ? execs / secs : 0
      printf "%-12s %14d %10d %8d %9d  %s (%d inputs kept)\n", t, execs, rate, cov, ft, fails, found
    }' <<<"$line"
}

# AFL++'s fuzzer_stats of every instance, summed: executions, their rate, edges found (the
# main's bitmap), corpus and crashes.
afl_summary() {
  local target=$1 work=$2
  local stats=("$work"/sync/*/fuzzer_stats)
  if [[ ! -f "${stats[0]}" ]]; then
    printf '%-12s %s\n' "$target" "no statistics (see $work/log.*)"
    return
  fi
  awk -v t="$target" -F' *: *' '
      $1 == "execs_done" { execs += $2 }
      $1 == "execs_per_sec" { rate += $2 }
      $1 == "edges_found" && $2 > edges { edges = $2 }
      $1 == "corpus_count" && $2 > corpus { corpus = $2 }
      $1 == "saved_crashes" { crashes += $2 }
      $1 == "saved_hangs" { hangs += $2 }
      END { printf "%-12s %14d %10d %8d %9d  0/%d/%d (%d instances)\n", t, execs, rate, edges, corpus, hangs, crashes, ARGC - 1 }
    ' "${stats[@]}"
}

# The image target's corpus replayed for the driver's own coverage (Fuzz/Support/GuestFeedback.h):
# "guest coverage: E edges, B blocks, L/N lines" of the image, its lcov tracefile beside the log.
guest_coverage() {
  local exe=$1 work=$2 line
  line=$(ORVALISK_COVERAGE="$work/guest.info" "$exe" -runs=0 -detect_leaks=0 "$work/corpus" \
    "$root/Fuzz/corpus/image_load" 2>&1 | grep -o 'guest coverage: .*' || true)
  echo "image_load ${line:-guest coverage: none (see $work/log)}"
}

# The real-image target on its typical seed alone, in-process: what one load costs it.
typical_seed_rate() {
  local exe=$1 runs=20000 start end
  start=$(date +%s%N)
  "$exe" -runs=$runs "$root/Fuzz/corpus/image_load/typical-load" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "image_load on its typical seed alone: $((runs * 1000000000 / (end - start))) exec/s (one process, $runs runs)"
}

# Wall nanoseconds of one run of a command, its output and status left aside (a finding
# in a corpus is the findings report's to tell).
wall_ns() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  echo $(($(date +%s%N) - start))
}

# The real-image target on what its campaign kept, replayed in one process: the campaign's
# own rate without the mutations' share. Measured by the clock over whole replays, once
# with one run of each input and once with 1 + runs: the difference is `runs` runs of every
# input, without the process's start, the engine's first load or libFuzzer's per-input
# times (whole milliseconds rounded down, which add up to far too little).
corpus_rate() {
  local exe=$1 work=$2 runs=5 files once all
  files=("$work"/corpus/*)
  [[ -e "${files[0]}" ]] || return 0
  once=$(wall_ns "$exe" -runs=1 "${files[@]}")
  all=$(wall_ns "$exe" -runs=$((runs + 1)) "${files[@]}")
  ((all > once)) || return 0
  echo "image_load on its campaign corpus: $((${#files[@]} * runs * 1000000000 / (all - once))) exec/s" \
    "(${#files[@]} inputs, $runs runs each by replay, one process)"
}

for target in "${targets[@]}"; do
  work=$(folder_of "$target")/campaigns/$target
  exe=$(folder_of "$target")/Fuzz/fuzz-$target
  echo "fuzzing $target with $engine for ${seconds}s on $jobs process(es) ..." >&2
  mkdir -p "$work"
  # What the campaign finds is what appears after this.
  touch "$work/started"
  "${engine}_campaign" "$target" "$work" "$exe"
done
if [[ "$engine" == afl ]]; then
  printf '%-12s %14s %10s %8s %9s  %s\n' target executions exec/s edges corpus "oom/hang/crash"
else
  printf '%-12s %14s %10s %8s %9s  %s\n' target executions exec/s edges features "oom/timeout/crash"
fi
for target in "${targets[@]}"; do "${engine}_summary" "$target" "$(folder_of "$target")/campaigns/$target"; done
# AFL++'s driver runs a file given to it once per process; libFuzzer's repeats it in one.
if [[ " ${targets[*]} " =~ " image_load " && "$engine" == libfuzzer ]]; then
  typical_seed_rate "$campaign_build/Fuzz/fuzz-image_load"
  corpus_rate "$campaign_build/Fuzz/fuzz-image_load" "$campaign_build/campaigns/image_load"
  guest_coverage "$campaign_build/Fuzz/fuzz-image_load" "$campaign_build/campaigns/image_load"
fi
echo "campaigns: $sanitized/campaigns/<target>/, image_load: $campaign_build/campaigns/image_load/"

# Every crash, leak, time-out or broken invariant a campaign found: why, where, and how to
# replay, minimise and file it. Any finding, or a campaign that left no statistics, fails.
status=0
for target in "${targets[@]}"; do
  work=$(folder_of "$target")/campaigns/$target
  exe=$(folder_of "$target")/Fuzz/fuzz-$target
  if [[ "$engine" == afl ]]; then
    folders=("$work"/sync/*/crashes "$work"/sync/*/hangs)
    stats=("$work"/sync/*/fuzzer_stats)
    [[ -f "${stats[0]}" ]] || status=1
  else
    folders=("$work/artifacts")
    grep -qE '^#[0-9]+' "$work/log" 2>/dev/null || status=1
  fi
  "$root/scripts/fuzz-findings.sh" "$target" "$exe" "$work/started" "${folders[@]}" || status=1
done
[[ $status -eq 0 ]] && echo "no findings" || echo "fuzz.sh: the campaigns found faults or did not run (above)" >&2
exit $status
