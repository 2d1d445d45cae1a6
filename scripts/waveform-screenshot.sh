#!/usr/bin/env bash
# Takes the README's waveform picture: runs a scenario with --vcd and photographs the dump in
# the waveform viewer under a virtual X server. Usage: waveform-screenshot.sh [SCENARIO] [PNG]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
scenario=${1:-$root/Host/Emulator/scenarios/missing-hob-2.json}
picture=${2:-$root/docs/waveform.png}
for tool in gtkwave xvfb-run import; do
  command -v "$tool" >/dev/null || { echo "waveform-screenshot: needs $tool (Debian: gtkwave xvfb imagemagick)" >&2; exit 1; }
done
"$root/scripts/setup.sh"
cmake --build "$build" --target orvalisk-emu image >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$scenario" .json)
"$build/Host/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi" --scenario "$scenario" --vcd "$work/$name.vcd" >/dev/null || true

# The viewer's save file: both transmit lines, then each bit-blasted port put back together.
bits() { local name=$1 high=$2 out=""; for ((i = high; i >= 0; i--)); do out+=" board.$name[$i]"; done; echo "$out"; }
cat >"$work/view.gtkw" <<GTKW
[timestart] 0
[size] 1600 250
[pos] 0 0
[treeopen] board.
[sst_width] 160
[signals_width] 210
[sst_expanded] 1
[sst_vpaned_height] 80
@28
board.uart_3f8_tx
board.uart_2f8_tx
@22
#{board.post_code_cb0[7:0]}$(bits post_code_cb0 7)
#{board.marker_e8[31:0]}$(bits marker_e8 31)
GTKW
echo 'gtkwave::/Time/Zoom/Zoom_Full' >"$work/zoom.tcl"

(cd "$work" && xvfb-run -a -s "-screen 0 1600x250x24" sh -c \
  "gtkwave -a view.gtkw -S zoom.tcl '$name.vcd' >/dev/null 2>&1 & sleep 6; import -window root shot.png")
mkdir -p "$(dirname "$picture")"
mv "$work/shot.png" "$picture"
echo "wrote $picture"
