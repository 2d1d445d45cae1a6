#!/usr/bin/env bash
# Paired campaigns on the image target from one seed, with and without the guest's
# transitions as feedback, for equal time, one process each: every STEP seconds each
# campaign's corpus is kept, and afterwards replayed for the guest coverage it reached
# (scripts/coverage.sh's measure), set against what the shipped scenarios and the fault
# matrix reach: lines, and branch directions (each way of each conditional jump).
#
#   scripts/fuzz-guest-steering.sh FUZZER SECONDS [STEP]
#
# FUZZER is a libFuzzer build of fuzz-image_load (scripts/fuzz.sh builds one); the replay
# and the suite run on the release build (build-release, as scripts/coverage.sh makes it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzzer=${1:?FUZZER}; seconds=${2:?SECONDS}; step=${3:-60}
build=${ORVALISK_RELEASE_BUILD:-$root/build-release}
work=$(mktemp -d /tmp/orvalisk-steering-XXXXXX)
echo "work: $work" >&2
mkdir -p "$work/seed"
cp "$root/Fuzz/corpus/image_load/typical-load" "$work/seed/"
for arm in guest host; do
  mkdir -p "$work/$arm/corpus"
  feedback=1; [[ $arm == host ]] && feedback=0
  ORVALISK_GUEST_FEEDBACK=$feedback "$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=25 \
    -rss_limit_mb=2048 -detect_leaks=0 -seed=1 "$work/$arm/corpus" "$work/seed" >"$work/$arm/log" 2>&1 &
done
for ((t = step; t <= seconds; t += step)); do
  sleep "$step"
  # libFuzzer replaces inputs as it shortens them: a file gone by the time it is copied is skipped.
  for arm in guest host; do cp -r "$work/$arm/corpus" "$work/$arm/at-$t" 2>/dev/null || true; done
done
wait

emu=("$build/Host/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi")
"${emu[@]}" --all --coverage "$work/all.info" >/dev/null || true
"${emu[@]}" --fault-matrix --coverage "$work/fm.info" >/dev/null
# "lines B/S branches B/S": of what the suite reaches (S), what the tracefile reaches too.
compare() {
  awk 'FNR == 1 { part++ }
       /^SF:/ { f = substr($0, 4) }
       /^DA:/ { split(substr($0, 4), x, ","); if (x[2] > 0) { if (part <= 2) suiteL[f, x[1]] = 1; else runL[f, x[1]] = 1 } }
       /^BRDA:/ { split(substr($0, 6), x, ","); if (x[4] != "-" && x[4] > 0) {
                    if (part <= 2) suiteB[f, x[2], x[3]] = 1; else runB[f, x[2], x[3]] = 1 } }
       END { for (k in suiteL) { sl++; if (k in runL) rl++ }
             for (k in suiteB) { sb++; if (k in runB) rb++ }
             printf "lines %d/%d  branch directions %d/%d", rl, sl, rb, sb }' "$work/all.info" "$work/fm.info" "$1"
}
printf '%-6s %6s %10s  %s\n' arm time corpus "of the suite's guest coverage"
for ((t = step; t <= seconds; t += step)); do
  for arm in guest host; do
    "$build/Fuzz/fuzz-image_load" --coverage "$work/$arm/at-$t.info" "$work/$arm/at-$t" >/dev/null 2>"$work/$arm/at-$t.err" || true
    printf '%-6s %5ds %10s  %s  (%s)\n' "$arm" "$t" "$(ls "$work/$arm/at-$t" | wc -l) in" "$(compare "$work/$arm/at-$t.info")" \
      "$(grep -o 'guest coverage: .*' "$work/$arm/at-$t.err" | sed 's/guest coverage: //')"
  done
done
for arm in guest host; do
  printf '%-6s libFuzzer: %s\n' "$arm" "$(grep -E '^#[0-9]+' "$work/$arm/log" | tail -n 1)"
done
