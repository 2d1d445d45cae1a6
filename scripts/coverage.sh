#!/usr/bin/env bash
# Guest coverage of the shipped image: which of the module's source lines, functions and
# branches ran in the shipped scenarios (--all), the typical load's fault matrix and the
# image fuzz target's corpus replay, measured on the image as it ships. Writes one lcov
# tracefile and an HTML report (genhtml), then prints per file the lines and functions hit.
#
#   scripts/coverage.sh [OUT_DIR]     default: <checkout>/build-release/coverage
#
# OUT_DIR/orvalisk.info is the tracefile, OUT_DIR/html/index.html the report.
# docs/coverage.md says how lines are counted and why each line left unrun is not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ "${1:-}" == -h || "${1:-}" == --help ]]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
build=${ORVALISK_RELEASE_BUILD:-$root/build-release}
out=${1:-$build/coverage}
ORVALISK_BUILD="$build" ORVALISK_CONFIGURE_ARGS="-DORVALISK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release" \
  "$root/scripts/setup.sh"
if ! cmake --build "$build" --target image orvalisk-emu fuzz-image_load >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi
mkdir -p "$out"
parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
emu=("$build/Host/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi")
# A failing scenario is still measured; its verdict is the suite's business.
"${emu[@]}" --all --coverage "$parts/all.info" >"$parts/all.log" || echo "coverage.sh: some scenarios failed (see below)" >&2
"${emu[@]}" --fault-matrix --coverage "$parts/fault-matrix.info" >/dev/null
"$build/Fuzz/fuzz-image_load" --coverage "$parts/corpus.info" "$root/Fuzz/corpus/image_load" >/dev/null 2>&1
grep -E '^FAIL' "$parts/all.log" >&2 || true

lcov --quiet --rc lcov_branch_coverage=1 -a "$parts/all.info" -a "$parts/fault-matrix.info" -a "$parts/corpus.info" \
  -o "$parts/orvalisk.info"
mv "$parts/orvalisk.info" "$out/orvalisk.info"
rm -rf "$out/html.partial"
genhtml --quiet --branch-coverage --legend --title "Orvalisk image (as shipped)" --prefix "$root" \
  -o "$out/html.partial" "$out/orvalisk.info" >/dev/null
rm -rf "$out/html"
mv "$out/html.partial" "$out/html"

# One row per source file, then the totals; a file's records of several tests count once.
awk -v root="$root/" '
  function seen(kind, key, hit) { if (!((kind, key) in all)) { all[kind, key] = 0; found[file, kind]++ }
                                  if (hit && !all[kind, key]) { all[kind, key] = 1; got[file, kind]++ } }
  /^SF:/ { file = substr($0, 4); sub("^" root, "", file); if (!(file in known)) { known[file]; order[++n] = file } }
  /^DA:/ { split(substr($0, 4), f, ","); seen("l", file SUBSEP f[1], f[2] > 0) }
  /^FNDA:/ { split(substr($0, 6), f, ","); seen("f", file SUBSEP f[2], f[1] > 0) }
  /^BRDA:/ { split(substr($0, 6), f, ","); seen("b", file SUBSEP f[2] SUBSEP f[3], f[4] != "-" && f[4] > 0) }
  END {
    printf "%-72s %11s %11s %11s\n", "file", "lines", "functions", "branches"
    for (i = 1; i <= n; i++) {
      name = order[i]
      printf "%-72s %5d/%-5d %5d/%-5d %5d/%-5d\n", name, got[name, "l"], found[name, "l"], got[name, "f"],
        found[name, "f"], got[name, "b"], found[name, "b"]
      for (k = 1; k <= 3; k++) { kind = substr("lfb", k, 1); tf[kind] += found[name, kind]; tg[kind] += got[name, kind] }
    }
    printf "%-72s %5d/%-5d %5d/%-5d %5d/%-5d\n", "total", tg["l"], tf["l"], tg["f"], tf["f"], tg["b"], tf["b"]
  }' "$out/orvalisk.info"
echo "tracefile $out/orvalisk.info"
echo "report    $out/html/index.html"
