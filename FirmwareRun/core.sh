#!/usr/bin/env bash
# The firmware cores of FirmwareRun/cores.txt: where each one's code and variables images
# are on this machine, fetched first where the table says so.
#
#   FirmwareRun/core.sh names           the cores' names, one a line
#   FirmwareRun/core.sh resolve NAME    three lines: the code image, the variables image, what it is
#   FirmwareRun/core.sh list            every core with its files, or why it cannot be had
#
# Exit status: 0; 2 an unknown core or a usage error; 3 the core cannot be had on this
# machine (no package, not built, no network), with the reason in one line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
me="firmware core"
table=$root/FirmwareRun/cores.txt

names() { awk '!/^#/ && NF { print $1 }' "$table"; }

# resolve NAME: the three lines, or the reason on stderr and exit 3.
resolve() {
  local name=$1 from code vars about folder version
  read -r _ from code vars about < <(awk -v n="$name" '!/^#/ && $1 == n' "$table") || true
  [ -n "${from:-}" ] || { echo "$me: unknown core $name ($(names | paste -sd' '))" >&2; return 2; }
  case $from in
    system)
      version=$(dpkg-query -W -f='${Version}' ovmf 2>/dev/null || true)
      [ -e "$code" ] || { echo "$me $name: $code is missing (install ovmf: scripts/setup.sh --for firmware)" >&2; return 3; }
      about="$about (ovmf ${version:-not from a package})" ;;
    trixie)
      folder=$("$root/scripts/debian-archive.sh" binary trixie ovmf) || return 3
      [ -e "$folder/usr/share/OVMF" ] || { echo "$me $name: Debian 13's ovmf package holds no usr/share/OVMF" >&2; return 3; }
      code=$folder/$code vars=$folder/$vars
      about="$about (ovmf $(basename "$folder"))" ;;
    edk2|edk2-heapguard)
      # The EDK II package's OVMF build names its output folder; until a checkout has it,
      # the core cannot be had.
      local tool=$root/scripts/edk2.sh guard=()
      [ "$from" = edk2 ] || guard=(--heap-guard)
      [ -x "$tool" ] || { echo "$me $name: no OVMF built from source in this checkout (scripts/edk2.sh is missing)" >&2; return 3; }
      if ! folder=$("$tool" ovmf-path "${guard[@]}" 2>&1); then
        echo "$me $name: not built here: ${folder##*edk2.sh: }" >&2
        return 3
      fi
      code=$folder/$code vars=$folder/$vars ;;
    *) echo "$me: $table: core $name comes from '$from', which is none of system, trixie, edk2, edk2-heapguard" >&2; return 2 ;;
  esac
  for file in "$code" "$vars"; do
    [ -f "$file" ] || { echo "$me $name: $file is missing" >&2; return 3; }
  done
  printf '%s\n%s\n%s\n' "$code" "$vars" "$about"
}

case ${1:-} in
  names) names ;;
  resolve) [ $# -eq 2 ] || { echo "$me: usage: core.sh resolve NAME" >&2; exit 2; }; resolve "$2" ;;
  list)
    for name in $(names); do
      if out=$(resolve "$name" 2>&1); then
        printf '%-22s %s\n%-22s   code %s\n%-22s   vars %s\n' "$name" "$(sed -n 3p <<<"$out")" "" "$(sed -n 1p <<<"$out")" "" "$(sed -n 2p <<<"$out")"
      else
        printf '%-22s unavailable: %s\n' "$name" "${out#"$me $name: "}"
      fi
    done ;;
  *) echo "$me: usage: core.sh names | resolve NAME | list" >&2; exit 2 ;;
esac
