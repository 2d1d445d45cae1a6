#!/usr/bin/env bash
# scripts/fuzz-findings.sh on what real libFuzzer campaigns of a canary target leave: a
# clean one passes, one that breaks the canary's invariant fails with the invariant's line,
# the input's path and the commands to replay, minimise and file it, and an input an
# earlier campaign left is not this one's.
#   findings.sh <checkout> <canary executable>
set -euo pipefail
checkout=$1 canary=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=$checkout/scripts/fuzz-findings.sh
fail() { echo "FAIL: $*"; exit 1; }

campaign() {  # campaign <seed text>: one short campaign from that seed into $scratch/artifacts
  mkdir -p "$scratch/seeds" "$scratch/artifacts"
  rm -f "$scratch/seeds"/*
  printf '%s' "$1" >"$scratch/seeds/seed"
  touch "$scratch/started"
  "$canary" -runs=200 -seed=1 -artifact_prefix="$scratch/artifacts/" "$scratch/seeds" >"$scratch/log" 2>&1 || true
}

campaign "quiet"
out=$("$findings" canary "$canary" "$scratch/started" "$scratch/artifacts") || fail "a clean campaign failed: $out"
[ -z "$out" ] || fail "a clean campaign printed: $out"

campaign "BOOM!"
status=0
out=$("$findings" canary "$canary" "$scratch/started" "$scratch/artifacts") || status=$?
echo "$out"
[ $status -eq 1 ] || fail "a finding exited $status"
input=$(find "$scratch/artifacts" -type f -name 'crash-*' | head -n 1)
[ -n "$input" ] || fail "libFuzzer wrote no crash file"
for expected in "FOUND canary: fuzz invariant broken: the canary's input starts with BOOM" \
    "  input:    $input" "  replay:   $canary $input" \
    "  minimise: $canary -minimize_crash=1 -runs=20000 -exact_artifact_path=$input.min $input" \
    "  file it:  cp $input.min $checkout/Fuzz/corpus/canary/" "canary: 1 finding(s)"; do
  grep -qF -- "$expected" <<<"$out" || fail "missing: $expected"
done
# The replay command given is one: it fails on the input as the campaign did.
if "$canary" "$input" >/dev/null 2>&1; then fail "the replay command passes"; fi

# A later clean campaign in the same folder does not report the earlier finding.
sleep 0.01
campaign "quiet"
out=$("$findings" canary "$canary" "$scratch/started" "$scratch/artifacts") || fail "the old finding counted again: $out"
echo "PASS"
