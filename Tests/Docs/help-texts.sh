#!/usr/bin/env bash
# Each command's --help is the whole comment block at the top of its script (none stops
# mid-sentence), exits 0, and every manual or README section it points to exists.
#   help-texts.sh CHECKOUT
set -euo pipefail
checkout=$1
status=0
for script in scripts/run.sh scripts/test.sh scripts/setup.sh scripts/bench.sh scripts/fuzz.sh scripts/debug.sh \
    scripts/coverage.sh scripts/waveform-screenshot.sh FirmwareRun/firmware-run.sh; do
  expected=$(awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$checkout/$script")
  rc=0
  help=$(cd "$checkout" && ORVALISK_RELEASE_BUILD=/nonexistent "./$script" --help 2>&1) || rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL $script --help: exit status $rc"
    status=1
  elif [ "${help:0:${#expected}}" != "$expected" ]; then
    echo "FAIL $script --help is not its whole comment block; it prints:"
    echo "$help" | sed 's/^/    /'
    status=1
  fi
  for manual in $(grep -o 'docs/[A-Za-z0-9_.-]*\.md' <<<"$help" || true); do
    [ -f "$checkout/$manual" ] || { echo "FAIL $script --help points to $manual, which does not exist"; status=1; }
  done
  while IFS= read -r section; do
    [ -n "$section" ] || continue
    grep -qx "#* $section" "$checkout/README.md" ||
      { echo "FAIL $script --help points to the README's \"$section\", which it does not have"; status=1; }
  done < <(grep -o 'README, "[^"]*"' <<<"$help" | sed 's/README, "\(.*\)"/\1/' || true)
  [ $status -ne 0 ] || echo "ok $script"
done
exit $status
