#!/usr/bin/env bash
# The proof on the shipped image, and on a copy patched one byte short.
#
#   prove-test.sh EMU IMAGE proves RECORDS SERVICES   the proof holds (exit 0)
#   prove-test.sh EMU IMAGE short                     the image with its HOB length test one byte
#                                                      short gives a counterexample (exit 1) whose
#                                                      scenario fails on that image and passes on
#                                                      the shipped one
set -euo pipefail
emu=$1 image=$2 mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $mode in
  proves)
    "$emu" --image "$image" --prove --records "$4" --services "$5" | tee "$work/out"
    grep -q '^proven ' "$work/out"
    ;;
  short)
    # PublishDataBlock's test of the HOB against the block: lea 24(%r13),%rax; cmp %rdi,%rax; jbe.
    # 23 in place of 24 lets a HOB one byte too short through, and the copy reads past it.
    python3 - "$image" "$work/short.efi" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
pattern = bytes.fromhex('498d45184839f876')
at = data.find(pattern)
assert at >= 0 and data.find(pattern, at + 1) < 0, 'the length test is not where this test expects it'
data[at + 3] = 0x17
open(sys.argv[2], 'wb').write(data)
PY
    status=0
    "$emu" --image "$work/short.efi" --prove --records 1 --counterexample "$work/cx.json" | tee "$work/out" || status=$?
    [ "$status" -eq 1 ] || { echo "FAIL: --prove exited $status on the short image, expected 1"; exit 1; }
    grep -q '^BROKEN .*past the record' "$work/out" || { echo "FAIL: no read past a record reported"; exit 1; }
    [ -s "$work/cx.json" ] || { echo "FAIL: no counterexample written"; exit 1; }
    status=0
    "$emu" --image "$work/short.efi" --scenario "$work/cx.json" > "$work/replay-short" || status=$?
    [ "$status" -eq 1 ] || { cat "$work/replay-short"; echo "FAIL: the counterexample passes on the short image"; exit 1; }
    "$emu" --image "$image" --scenario "$work/cx.json" > "$work/replay-shipped" ||
      { cat "$work/cx.json" "$work/replay-shipped"; echo "FAIL: the counterexample fails on the shipped image"; exit 1; }
    echo "counterexample fails on the short image and passes on the shipped one"
    ;;
  *) echo "prove-test.sh: unknown mode $mode" >&2; exit 2 ;;
esac
