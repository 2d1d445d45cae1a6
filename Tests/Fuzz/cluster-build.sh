#!/usr/bin/env bash
# The cluster fuzzer's build script as its builder runs it, outside Docker: the builder's
# variables only, an empty OUT and WORK. Then every target it put in OUT replays its
# seed corpus from the zip beside it.
#   cluster-build.sh <checkout> <c compiler> <c++ compiler> <scratch> [<ccache folder>]
# <scratch> is emptied first and left for a look after a failure. Its path is the same from
# run to run, so where the test build compiles through ccache (the folder given), the
# builder's compiles are found there too: the same command lines on the same sources.
set -euo pipefail
checkout=$1
scratch=$4
case $scratch in /*) ;; *) echo "cluster-build.sh: the scratch folder must be an absolute path, not \"$scratch\"" >&2; exit 2 ;; esac
rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/work" "$scratch/src"
cache=()
[ -z "${5:-}" ] || cache=(ORVALISK_CCACHE_DIR="$5")
flags="-O1 -gline-tables-only -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
# An empty OUT or WORK is refused before anything is built or written (it would mean /).
for empty in OUT WORK; do
  rc=0
  env -i PATH="$PATH" HOME="$scratch" "${cache[@]}" CC="$2" CXX="$3" CFLAGS="$flags" CXXFLAGS="$flags" \
    LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT="$scratch/out" WORK="$scratch/work" SRC="$scratch/src" "$empty=" \
    "$checkout/.clusterfuzzlite/build.sh" >"$scratch/refused.txt" 2>&1 || rc=$?
  if [ $rc -ne 2 ] || ! grep -q "^build.sh: $empty must name an existing folder" "$scratch/refused.txt" ||
     [ "$(wc -l <"$scratch/refused.txt")" -ne 1 ] || [ -n "$(find "$scratch/out" "$scratch/work" -mindepth 1 | head -n 1)" ]; then
    cat "$scratch/refused.txt"
    echo "FAIL: build.sh with $empty empty should be refused in one line (exit $rc)"
    exit 1
  fi
done
if ! env -i PATH="$PATH" HOME="$scratch" "${cache[@]}" CC="$2" CXX="$3" CFLAGS="$flags" CXXFLAGS="$flags" \
    LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT="$scratch/out" WORK="$scratch/work" SRC="$scratch/src" \
    "$checkout/.clusterfuzzlite/build.sh" >"$scratch/build.log" 2>&1; then
  tail -n 40 "$scratch/build.log"
  echo "build.sh failed"
  exit 1
fi

status=0 count=0
for zip in "$scratch"/out/*_seed_corpus.zip; do
  target=$(basename "$zip" _seed_corpus.zip)
  seeds=$scratch/seeds/$target
  mkdir -p "$seeds"
  python3 -m zipfile -e "$zip" "$seeds"
  # Run from elsewhere: the image target must find the image beside itself in OUT.
  if (cd "$scratch" && ASAN_OPTIONS=detect_leaks=0 "$scratch/out/$target" -runs=0 "$seeds" >"$scratch/$target.log" 2>&1); then
    echo "$target: $(find "$seeds" -type f | wc -l) seeds replayed"
  else
    tail -n 20 "$scratch/$target.log"
    echo "$target: replay failed"
    status=1
  fi
  count=$((count + 1))
done
expected=$(find "$checkout/Fuzz/corpus" -mindepth 1 -maxdepth 1 -type d | wc -l)
if [ "$count" -ne "$expected" ]; then
  echo "build.sh put $count targets with seeds in OUT, expected $expected"
  status=1
fi
exit $status
