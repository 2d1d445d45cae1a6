#!/usr/bin/env bash
# The pictures of the guest coverage report in docs/: the summary page and a source page
# with lines and branches no run reached, from scripts/coverage.sh's HTML report, taken
# with Debian's headless Chromium (a fresh profile each, no network traffic of its own).
#
#   scripts/coverage-screenshot.sh [HTML_DIR]     default: build-release/coverage/html
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
html=${1:-$root/build-release/coverage/html}
# Chromium and the image tools come with the set-up's pictures set.
missing=()
for tool in chromium convert; do command -v "$tool" >/dev/null || missing+=("$tool"); done
[ ${#missing[@]} -eq 0 ] || { echo "coverage-screenshot.sh: ${missing[*]} not installed (as root: scripts/setup.sh --for pictures)" >&2; exit 2; }
[[ -f "$html/index.html" ]] || { echo "coverage-screenshot.sh: no report in $html (run scripts/coverage.sh)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shot() {  # PAGE OUT WIDTH,HEIGHT
  local flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
               --disable-sync --hide-scrollbars --user-data-dir="$(mktemp -d "$work/profile-XXXXXX")")
  [[ "$(id -u)" -eq 0 ]] && flags+=(--no-sandbox)
  chromium "${flags[@]}" --window-size="$3" --screenshot="$2" "file://$1" >/dev/null 2>&1
}
shot "$html/index.html" "$work/index.png" 1200,700
shot "$html/Module/Sdk/BasePrintLib/PrintNumber.cpp.gcov.html" "$work/page.png" 1200,2400
convert "$work/page.png" -crop 1200x560+0+1500 +repage "$work/source.png"
mv "$work/index.png" "$root/docs/coverage.png"
mv "$work/source.png" "$root/docs/coverage-source.png"
echo "docs/coverage.png docs/coverage-source.png"
