#!/usr/bin/env bash
# The manuals' and the README's example commands write their files under a build folder,
# never into the checkout itself: each file an example names after --dump-log, --vcd,
# --junit, --coverage or --out is one git ignores.
#   examples.sh CHECKOUT
set -euo pipefail
checkout=$1
cd "$checkout"
status=0 count=0
while IFS=: read -r file line match; do
  path=${match#* }
  case $path in FILE* | *'<'*) continue ;; esac  # a placeholder, not an example
  count=$((count + 1))
  # Under Host/Emulator/scenarios/ a finding is meant to land in the tree (docs/fuzzing.md).
  case $path in Host/Emulator/scenarios/*) continue ;; esac
  if ! git check-ignore -q --no-index "$path"; then
    echo "FAIL $file:$line: $match writes $path into the checkout"
    status=1
  fi
done < <(grep -noE -- '--(dump-log|vcd|junit|coverage|out) [^ )`]+' README.md docs/*.md)
[ $count -gt 0 ] || { echo "FAIL no example found"; exit 1; }
[ $status -ne 0 ] || echo "ok: $count example outputs, all under a build folder"
exit $status
