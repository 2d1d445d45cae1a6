#!/usr/bin/env bash
# The proof on the shipped image, and on copies patched to misbehave.
#
#   prove-test.sh EMU IMAGE proves RECORDS SERVICES          the proof holds (exit 0); RECORDS a
#                                                            number or any
#   prove-test.sh EMU IMAGE breaks PATCH SERVICES RECORDS    the patched copy gives a counterexample
#                                                            (exit 1) naming the broken property, whose
#                                                            scenario fails on that copy and passes on
#                                                            the shipped image
#   prove-test.sh EMU IMAGE finds PATCH SERVICES RECORDS     the same, for a fault a scenario's checks
#                                                            do not see (a read past a record inside the
#                                                            list): the counterexample passes on both
# Further arguments go to --prove as they stand (--symbolic log-index).
#
# The patches (each a byte pattern found exactly once in the image, and its replacement):
#   short-hob    the HOB length test one byte short (lea 24(%r13) -> lea 23(%r13)): the copy
#                reads one byte past the HOB
#   short-pool   every SMRAM pool request one byte short (mov %rcx,%rdx -> lea -1(%rcx),%rdx,
#                the out-parameter's clearing dropped to make room): the copy writes one byte
#                past its block
#   trust-stale  the allocator's status test dropped (js -> two NOPs): a failed allocation's
#                out-parameter is used, stale or not
#   walk-short-name  the lookup's GUID-HOB length test one byte short (cmp $24 -> cmp $23): the
#                name is compared on a record one byte too short to hold it
#   walk-past-end    the lookup's end-of-list test dropped (je -> two NOPs): the walk goes on
#                past the end record
#   walk-wrong-step  the lookup steps by the record's type, not its length (add %rdi,%rsi ->
#                add %rax,%rsi): the next record is looked for in the wrong place
#   index-bound  the log's full test 8 bytes late (cmp $0x3fffef -> cmp $0x400007): a write index
#                near the end stores past the device's window (only a free write index shows it)
#   no-presence  the log's presence test dropped (je -> two NOPs): where BAR 0 does not place the
#                window the write index is still written back (only a free BAR 0 shows it)
set -euo pipefail
emu=$1 image=$2 mode=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $mode in
  proves)
    "$emu" --image "$image" --prove --records "$4" --services "$5" "${@:6}" | tee "$work/out"
    grep -q '^proven ' "$work/out"
    ;;
  breaks|finds)
    patch=$4 services=$5 records=$6
    python3 - "$image" "$work/patched.efi" "$patch" <<'PY'
import sys
patches = {
    'short-hob': ('498d45184839f876', '498d45174839f876'),
    'short-pool': ('4889ca4c8d44242049832000', '488d51ff4c8d442420909090'),
    'trust-stale': ('ff50504885c07807', 'ff50504885c09090'),
    'walk-short-name': ('6683ff187210', '6683ff177210'),
    'walk-past-end': ('6683f8ff7434', '6683f8ff9090'),
    'walk-wrong-step': ('4801feebc7', '4801c6ebc7'),
    'index-bound': ('4981f9efff3f00', '4981f907004000'),
    'no-presence': ('83f8ff7430', '83f8ff9090'),
}
find, replace = patches[sys.argv[3]]
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(bytes.fromhex(find))
assert at >= 0 and data.find(bytes.fromhex(find), at + 1) < 0, 'the patched code is not where this test expects it'
data[at:at + len(replace) // 2] = bytes.fromhex(replace)
open(sys.argv[2], 'wb').write(data)
PY
    case $patch in
      short-hob) expected='past the record' ;;
      short-pool) expected='SMRAM pool the module does not hold' ;;
      # The stale interface written through or handed back to the core to free.
      trust-stale) expected='into boot-services memory|refused a call: SmmFreePool' ;;
      walk-short-name) expected='up to offset 24, past the record' ;;
      # Walked by its summary, the iteration goes on past the end; in a bounded list the
      # walk then reads the record after the end record's.
      walk-past-end) expected='goes on past a record that ends the list|past the record' ;;
      walk-wrong-step) expected='next record is not where the record.s length says|no offset into one HOB record' ;;
      index-bound) expected="the log's write index decides, outside the log device's window" ;;
      no-presence) expected="where BAR 0 may not place the device" ;;
    esac
    status=0
    "$emu" --image "$work/patched.efi" --prove --records "$records" --services "$services" --counterexample "$work/cx.json" \
      "${@:7}" |
      tee "$work/out" || status=$?
    [ "$status" -eq 1 ] || { echo "FAIL: --prove exited $status on the $patch image, expected 1"; exit 1; }
    grep -Eq "^BROKEN .*($expected)" "$work/out" || { echo "FAIL: not the broken property expected ($expected)"; exit 1; }
    [ -s "$work/cx.json" ] || { echo "FAIL: no counterexample written"; exit 1; }
    if [ "$mode" = breaks ]; then
      status=0
      "$emu" --image "$work/patched.efi" --scenario "$work/cx.json" > "$work/replay-patched" || status=$?
      [ "$status" -eq 1 ] || { cat "$work/replay-patched"; echo "FAIL: the counterexample passes on the $patch image"; exit 1; }
    fi
    "$emu" --image "$image" --scenario "$work/cx.json" > "$work/replay-shipped" ||
      { cat "$work/cx.json" "$work/replay-shipped"; echo "FAIL: the counterexample fails on the shipped image"; exit 1; }
    if [ "$mode" = breaks ]; then
      echo "counterexample fails on the $patch image and passes on the shipped one"
    else
      echo "counterexample found on the $patch image; it passes on the shipped one"
    fi
    ;;
  *) echo "prove-test.sh: unknown mode $mode" >&2; exit 2 ;;
esac
