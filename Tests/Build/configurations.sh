#!/usr/bin/env bash
# Every build configuration the commands use (scripts/configurations.sh) configured and built
# with all its targets, each in a folder of its own under <scratch>: the release build
# without the tests, the fuzz build under the sanitizers and the real-image target's
# campaign build. The folders are kept, so a later run rebuilds only what changed.
#   configurations.sh <checkout> <scratch>
set -euo pipefail
checkout=$1
scratch=$2
# shellcheck source=../../scripts/configurations.sh
. "$checkout/scripts/configurations.sh"
declare -A configurations=(
  [release]="$release_args"
  [fuzz]="$(fuzz_args ON)"
  [fuzz-image]="$(fuzz_args OFF)"
)
status=0
for name in release fuzz fuzz-image; do
  folder=$scratch/$name
  mkdir -p "$folder"
  log=$folder/build.log
  # shellcheck disable=SC2086
  if flock "$folder/.build.lock" cmake -S "$checkout" -B "$folder" -G Ninja -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ ${configurations[$name]} >"$log" 2>&1 &&
    flock "$folder/.build.lock" cmake --build "$folder" >>"$log" 2>&1; then
    echo "$name: every target built (${configurations[$name]})"
  else
    grep -E -B2 -A8 'error|FAILED' "$log" | head -n 40
    echo "$name: the build failed (${configurations[$name]}; $log)"
    status=1
  fi
done
exit $status
