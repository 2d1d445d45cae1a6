#!/usr/bin/env bash
# Takes the waveform pictures of the manuals: runs a scenario with --vcd and photographs the
# dump under a virtual X server, in GTKWave (both transmit lines and the post codes) and in
# PulseView with sigrok's UART decoder on each line (the console text over the waveform).
#
#   scripts/waveform-screenshot.sh [--update-docs] [SCENARIO]
#
# The pictures go to <build>/pictures/ (waveform.png, pulseview.png); only --update-docs
# replaces the tracked ones in docs/. SCENARIO defaults to missing-hob-2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
out=$build/pictures
scenario=$root/Host/Emulator/scenarios/missing-hob-2.json
for arg in "$@"; do
  case $arg in
    --update-docs) out=$root/docs ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "waveform-screenshot: unknown option $arg (see --help)" >&2; exit 2 ;;
    *) scenario=$arg ;;
  esac
done
[ -f "$scenario" ] || { echo "waveform-screenshot: no scenario file $scenario" >&2; exit 2; }

# What the pictures need beyond the build (the viewers, a virtual X server, a screen grabber)
# comes with the pictures set.
"$root/scripts/setup.sh" --for test --for pictures
cmake --build "$build" --target orvalisk-emu image >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work  # the viewers keep their settings and last session here, not in the user's
name=$(basename "$scenario" .json)
"$build/Host/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi" --scenario "$scenario" --vcd "$work/$name.vcd" >/dev/null || true

# Photographs what `command` shows in a virtual screen of `size` once it has drawn.
shoot() {
  local size=$1 picture=$2 command=$3
  (cd "$work" && xvfb-run -a -s "-screen 0 ${size}x24" sh -c "$command >/dev/null 2>&1 & sleep 10; import -window root shot.png")
  mkdir -p "$out"
  mv "$work/shot.png" "$out/$picture"
  echo "wrote $out/$picture"
}

# GTKWave's save file: both transmit lines, then each bit-blasted port put back together.
bits() { local name=$1 high=$2 list=""; for ((i = high; i >= 0; i--)); do list+=" board.${name}[$i]"; done; echo "$list"; }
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
shoot 1600x250 waveform.png "gtkwave -a view.gtkw -S zoom.tcl '$name.vcd'"

# PulseView: the two transmit lines alone (it shows every bit of the ports as a row of its
# own), a UART decoder on each showing ASCII, and the whole run at about 5 us a pixel. The
# decoder rows' names cover their first 0.45 ms and the view cannot start before 0, so the
# picture's dump starts 0.45 ms of idle line later than the run's.
lead=450000
awk -v lead=$lead '/^\$var/ { keep = ($5 ~ /^uart_/); if (keep) { ids[$4] = 1; print }; next }
     /^#/ { t = substr($0, 2) + 0; print "#" (t > 0 ? t + lead : 0); next }
     /^\$/ { print; next }
     substr($0, 2) in ids { print }' "$work/$name.vcd" >"$work/uart.vcd"
last=$(awk '/^#/ { t = substr($0, 2) } END { print t + 0 }' "$work/uart.vcd")
decoder() {
  cat <<PVS
[decode_signal$1]
name=UART $2
decoders=1
decoder0\\id=uart
decoder0\\options=1
decoder0\\option0\\name=format
decoder0\\option0\\type=s
decoder0\\option0\\value=@ByteArray(ascii\\0)
channels=1
channel0\\name=RX
channel0\\assigned_signal_name=$3
channel0\\initial_pin_state=2

PVS
}
{
  printf '[General]\ndecode_signals=2\nviews=1\n\n'
  decoder 0 0x3F8 uart_3f8_tx
  decoder 1 0x2F8 uart_2f8_tx
  # Seconds per pixel: the trace area is about 1650 of the 1800, with a margin at its end.
  awk -v last="$last" 'BEGIN { printf "[view0]\nscale=%.9f\noffset=0\n", last * 1e-9 / 1560 }'
} >"$work/view.pvs"
shoot 1800x420 pulseview.png "pulseview -geometry 1800x420+0+0 -c -i uart.vcd -I vcd -s view.pvs"
