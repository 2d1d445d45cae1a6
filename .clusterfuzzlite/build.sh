#!/bin/bash -eu
# Builds every fuzz target for a cluster fuzzer (ClusterFuzzLite, OSS-Fuzz) with the
# environment its builder gives: CC, CXX, CFLAGS, CXXFLAGS (sanitizer and coverage flags),
# LIB_FUZZING_ENGINE (the engine to link), OUT (where the targets go), WORK (scratch) and
# SRC. Each target lands in $OUT as fuzz-<name> with <name>'s seeds beside it as
# fuzz-<name>_seed_corpus.zip; the real-image target finds the image beside itself.
# It runs unchanged outside Docker with those variables set (Tests/Fuzz/cluster-build.sh).
# The checkout this script lives in, or (the builder copies it to $SRC) $SRC/orvalisk.
# OUT and WORK must name existing folders: an empty one would put the build and the targets
# in / (set -u lets an empty variable through).
for var in OUT WORK; do
  [ -n "${!var}" ] && [ -d "${!var}" ] || { echo "build.sh: $var must name an existing folder, not \"${!var}\"" >&2; exit 2; }
done
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ -f "$checkout/.clusterfuzzlite/build.sh" ] || checkout=$SRC/orvalisk
build=$WORK/orvalisk-build

# The builder's flags carry the sanitizer, so the project adds none of its own.
cmake -S "$checkout" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_BUILD_TYPE=Release \
  -DORVALISK_SANITIZE=OFF -DORVALISK_FUZZ=ON -DORVALISK_FUZZ_ENGINE="$LIB_FUZZING_ENGINE"
cmake --build "$build" --target fuzz

cp "$build/Orvalisk.efi" "$build/Orvalisk.map" "$OUT/"
for corpus in "$checkout"/Fuzz/corpus/*/; do
  name=$(basename "$corpus")
  [ -x "$build/Fuzz/fuzz-$name" ] || continue
  cp "$build/Fuzz/fuzz-$name" "$OUT/"
  rm -f "$OUT/fuzz-${name}_seed_corpus.zip"
  python3 -m zipfile -c "$OUT/fuzz-${name}_seed_corpus.zip" "$corpus"*
done
