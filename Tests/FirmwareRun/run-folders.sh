#!/usr/bin/env bash
# The firmware run's names and folders, without booting: run_name keeps a safe alphabet and
# refuses names that cannot be a folder of the run; claim_run_folder keeps the newest folders
# and every folder a live run holds, and removes nothing but old run folders, whatever their
# names (a space in one used to make the clean-up delete a file of that name elsewhere).
#   run-folders.sh CHECKOUT
set -euo pipefail
checkout=$1
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT
me=firmware-run
# shellcheck source=FirmwareRun/run-folders.sh
. "$checkout/FirmwareRun/run-folders.sh"
status=0
fail() { echo "FAIL: $*"; status=1; }

while IFS='|' read -r given expected; do
  got=$(run_name "$given" 2>"$work/error") || got="refused: $(cat "$work/error")"
  case $expected in
    refused) [[ $got == "refused: firmware-run: "*" cannot name a run (empty, or starting with . or -)" ]] ||
               fail "run_name '$given' gives '$got', not a one-line refusal" ;;
    *) [ "$got" = "$expected" ] || fail "run_name '$given' gives '$got', not '$expected'" ;;
  esac
done <<'TABLE'
typical|typical
missing-hob-2|missing-hob-2
a,b%c d|a_b_c_d
a"); com1::Text("INJECTED\n|a____com1__Text__INJECTED_n
../../etc|refused
..|refused
.hidden|refused
-rf|refused
|refused
TABLE
got=$(run_name $'line\nbreak') || got=refused
[ "$got" = line_break ] || fail "a name with a line break gives '$got'"

# Twelve old folders, one named with a space; one old folder held by a live run.
root=$work/build/firmware-runs
mkdir -p "$root" "$work/cwd/victim" "$root/2000 victim"
for i in 01 02 03 04 05 06 07 08 09 10 11; do mkdir "$root/200001$i-000000-abcd"; done
touch "$root/2000 victim/com1.txt"
# The holder is one process (a shell that became sleep), so the trap's kill ends it.
(exec 9>"$root/20000102-000000-abcd/.lock" && flock 9 && exec sleep 600) &
holder=$!
for _ in $(seq 50); do flock -n "$root/20000102-000000-abcd/.lock" true || break; sleep 0.05; done
(cd "$work/cwd" && claim_run_folder "$root" && flock -n "$out/.lock" true) &&
  fail "the new run folder is not locked by the run"
(cd "$work/cwd" && claim_run_folder "$root" && echo "$out" >"$work/out")
out=$(cat "$work/out")
[ -d "$work/cwd/victim" ] || fail "the clean-up removed victim in the caller's folder"
[ -d "$root/20000102-000000-abcd" ] || fail "the clean-up removed a folder a live run holds"
[ -d "$out" ] || fail "the clean-up removed the new run's own folder"
kept=$(find "$root" -mindepth 1 -maxdepth 1 -type d -name '2*' | wc -l)
# The eight newest (this one among them) and the one held.
[ "$kept" -eq 9 ] || { ls "$root"; fail "$kept run folders left, not 9"; }
[ ! -e "$root/2000 victim" ] || fail "the unheld folder '2000 victim' was not removed"
[ $status -eq 0 ] && echo "ok: run names from one alphabet; $kept folders kept, the held one among them"
exit $status
