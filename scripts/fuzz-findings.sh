#!/usr/bin/env bash
# What a fuzz campaign found, one entry per input: its kind (crash, leak, timeout, out of
# memory; a broken invariant is a crash), the line that says why (the invariant, or the
# sanitizer's or libFuzzer's summary, from one replay of the input), its path, and the
# commands that replay it, minimise it and file it as a reproducer. Exit status 1 when the
# campaign found anything, 0 when not. scripts/fuzz.sh runs it after each campaign.
#
#   scripts/fuzz-findings.sh TARGET EXE SINCE FOLDER...
#
# TARGET names the corpus folder (Fuzz/corpus/TARGET), EXE is the target as the campaign
# ran it, SINCE a file made when the campaign started (inputs from earlier campaigns in the
# same folders are not this one's), FOLDER libFuzzer's artifact folder or AFL++'s crashes/
# and hangs/ folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 4 ] || { sed -n '9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
target=$1 exe=$2 since=$3
shift 3

# The kind of finding, from the file's name or its folder; nothing for what is no finding.
kind_of() {
  case $(basename "$(dirname "$1")")/$(basename "$1") in
    crashes/id:*) echo crash ;;
    hangs/id:*) echo timeout ;;
    */crash-*) echo crash ;;
    */leak-*) echo leak ;;
    */timeout-*) echo timeout ;;
    */oom-*) echo "out of memory" ;;
  esac
}

# Why the input fails, from one replay: the invariant the target names, else the first
# sanitizer or libFuzzer summary. A time-out or an out-of-memory input is not replayed here.
why_of() {
  local input=$1 kind=$2 output
  if [[ "$kind" == timeout || "$kind" == "out of memory" ]]; then
    echo "$kind (the campaign's limit; replaying it takes as long)"
    return
  fi
  output=$(ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} timeout 60 "$exe" "$input" 2>&1 || true)
  grep -m1 -o 'fuzz invariant broken: .*' <<<"$output" ||
    grep -m1 -E '^SUMMARY: ' <<<"$output" ||
    grep -m1 -o 'ERROR: .*' <<<"$output" ||
    echo "$kind (the replay printed no reason; run it by hand)"
}

afl=0
[[ "$(basename "$exe")" == *afl* || "$*" == */sync/* ]] && afl=1
found=0
for folder in "$@"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' input; do
    kind=$(kind_of "$input")
    [ -n "$kind" ] || continue
    found=$((found + 1))
    name=$(basename "$input" | tr -c 'A-Za-z0-9._-' '_' | cut -c1-40)
    echo "FOUND $target: $(why_of "$input" "$kind" | tr -d '\r')"
    echo "  input:    $input"
    echo "  replay:   $exe $input"
    if [ $afl -eq 1 ]; then
      echo "  minimise: afl-tmin -i $input -o $input.min -- $exe"
    else
      echo "  minimise: $exe -minimize_crash=1 -runs=20000 -exact_artifact_path=$input.min $input"
    fi
    echo "  file it:  cp $input.min $root/Fuzz/corpus/$target/$name  (the test run replays it: ctest -R fuzz_replay_$target)"
    if [[ "$target" == image_load ]]; then
      echo "  scenario: $(dirname "$exe")/image-input-scenario --out $root/Host/Emulator/scenarios/<name>.json $input.min"
    fi
  done < <(find "$folder" -maxdepth 1 -type f -newer "$since" -print0 | sort -z)
done
[ $found -eq 0 ] || { echo "$target: $found finding(s); docs/fuzzing.md, \"A finding\", takes one to a fix"; exit 1; }
