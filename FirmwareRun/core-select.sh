# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034  # root, build, me come from firmware-run.sh, and the core_* it sets are its
# The firmware a run boots (sourced by firmware-run.sh): a core of FirmwareRun/cores.txt by
# name, or a code image and a variables image given as files. Reads the firmware's phase
# cores with orvalisk-fw: an image without an SMM core is refused (the driver would never
# be dispatched), and the board-data PEIM is made for its PEI core's machine type.
#
# select_core NAME CODE VARS: NAME from the table unless CODE is given (VARS then defaults
# to the table's variables image of the default core). Sets core_name, core_code,
# core_vars, core_about, core_machine, and core_prebuilt (1 when the build's own images,
# made from the same code image for the same machine, serve the fixed runs).
# Returns 3 when the core cannot be had on this machine, 2 on any other error.
select_core() {
  local name=$1 code=$2 vars=$3 resolved cores_listing smm
  if [ -n "$code" ]; then
    [ -f "$code" ] || { echo "$me: --firmware-code $code: no such file" >&2; return 2; }
    if [ -z "$vars" ]; then
      vars=$("$root/FirmwareRun/core.sh" resolve debian12 | sed -n 2p) || return $?
    fi
    core_name=$(basename "$code" .fd) core_about="the code image $code"
  else
    resolved=$("$root/FirmwareRun/core.sh" resolve "$name") || return $?
    code=$(sed -n 1p <<<"$resolved")
    [ -n "$vars" ] || vars=$(sed -n 2p <<<"$resolved")
    core_name=$name core_about=$(sed -n 3p <<<"$resolved")
  fi
  [ -f "$vars" ] || { echo "$me: --firmware-vars $vars: no such file" >&2; return 2; }
  core_code=$(realpath "$code") core_vars=$(realpath "$vars")
  cores_listing=$("$build/Host/FirmwareVolume/orvalisk-fw" cores "$core_code") || return 2
  smm=$(awk '$1 == "smm-core" { print $2; exit }' <<<"$cores_listing")
  core_machine=$(awk '$1 == "pei-core" { print $2; exit }' <<<"$cores_listing")
  if [ -z "$smm" ]; then
    echo "$me: $core_code has no SMM core (no smm-core file in its volumes): an SMM driver is never dispatched there; use a build with SMM (e.g. OVMF_CODE_4M.secboot.fd)" >&2
    return 2
  fi
  case $core_machine in
    IA32|X64) ;;
    '') echo "$me: $core_code has no PEI core to build the board-data PEIM for" >&2; return 2 ;;
    *) echo "$me: $core_code: its PEI core is built for $core_machine; the board-data PEIM is built for IA32 or X64" >&2; return 2 ;;
  esac
  local configured
  configured=$(sed -n 's/^ORVALISK_OVMF_CODE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  core_prebuilt=0
  if [ -n "$configured" ] && [ "$(realpath -m "$configured")" = "$core_code" ] && [ "$core_machine" = IA32 ]; then
    core_prebuilt=1
  fi
}
