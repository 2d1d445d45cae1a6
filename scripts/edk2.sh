#!/usr/bin/env bash
# EDK II from Debian 12's edk2 source package, for building the module as an EDK II package
# (Module/OrvaliskPkg.dsc) and an OVMF with it (docs/edk2.md). Everything it fetches or
# builds lives in a cache outside the checkout, keyed by the package version and, for each
# build, by a hash of its inputs, so a second run (or a fresh clone) costs nothing.
#
#   scripts/edk2.sh fetch                   fetch and unpack the source, build BaseTools (once)
#   scripts/edk2.sh tree                    print the EDK II tree (after fetch)
#   scripts/edk2.sh module [OUT]            build OrvaliskPkg; copy Orvalisk.efi/.pdb to OUT
#   scripts/edk2.sh module-path             print the folder holding the built Orvalisk.efi and
#                                           its PDB; exit 1 if not built yet for these inputs
#   scripts/edk2.sh ovmf [--heap-guard]     build OVMF (Ia32X64, SMM, Secure Boot) alone, and
#                                           with the driver, the board-data PEIM and the probe
#   scripts/edk2.sh ovmf-path [--heap-guard] [--modules]
#                                           print the folder of the OVMF alone (OVMF_CODE.fd,
#                                           OVMF_VARS.fd), or with the modules (OVMF-<variant>.fd);
#                                           exit 1 if not built yet for these inputs
#
# ORVALISK_EDK2_CACHE: the cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk);
# ORVALISK_EDK2_JOBS: build threads (default 5).
set -euo pipefail

version=2022.11-6+deb12u2
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${ORVALISK_EDK2_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk}/edk2-$version
jobs=${ORVALISK_EDK2_JOBS:-5}
tree=$cache/src
toolchain=CLANGPDB

die() { echo "edk2.sh: $*" >&2; exit 1; }

cmd_fetch() {
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -f "$tree/.unpacked" ]; then
    # Through the project's one private apt configuration (apt's source client, the
    # machine's mirrors), unpacked with Debian's patches; the build's own copy of it here,
    # since BaseTools and every build write into their tree.
    local unpacked
    unpacked=$("$root/scripts/debian-archive.sh" source bookworm "edk2=$version") ||
      die "the edk2 $version source package cannot be had"
    rm -rf "$tree" "$tree.part"
    cp -a "$unpacked" "$tree.part"
    mv "$tree.part" "$tree"
    touch "$tree/.unpacked"
  fi
  if [ ! -f "$tree/.basetools" ]; then
    # As Debian's rules build them: the C tools once, for the host.
    (cd "$tree" && make -s -C BaseTools -j "$jobs" ARCH=X64 >"$cache/basetools.log" 2>&1) ||
      die "BaseTools did not build (see $cache/basetools.log)"
    touch "$tree/.basetools"
  fi
}

# prune FOLDER PATTERN: of the builds kept in FOLDER under keys, the least recently used go
# beyond the newest 16 (each use touches its folder). Clones and worktrees on one machine
# share the cache, each with its own keys while their sources differ.
prune() {
  find "$1" -mindepth 1 -maxdepth 1 -type d -name "$2" -printf '%T@ %p\n' | sort -rn | tail -n +17 |
    cut -d' ' -f2- | xargs -r rm -rf
}

# Copies FILE to DEST whole or not at all.
publish() { cp "$1" "$2.part" && mv "$2.part" "$2"; }

need_tree() { [ -f "$tree/.basetools" ] || cmd_fetch; }

# The EDK II build's environment: a workspace of its own (its Conf/ and Build/), the
# checkout (for Module/OrvaliskPkg.dec) and the source tree on PACKAGES_PATH.
edk2_env() {
  local workspace=$1 packages=$2
  mkdir -p "$workspace/Conf"
  export WORKSPACE=$workspace PACKAGES_PATH=$packages EDK_TOOLS_PATH=$tree/BaseTools
  export CONF_PATH=$workspace/Conf PYTHON_COMMAND=${PYTHON_COMMAND:-python3}
  # CLANGPDB: clang, lld-link, llvm-lib and llvm-rc from PATH, make as the host has it.
  export CLANG_BIN=${CLANG_BIN:-/usr/bin/} CLANG_HOST_BIN=${CLANG_HOST_BIN:-/usr/bin/}
  unset ECP_SOURCE EDK_SOURCE EFI_SOURCE
  # edksetup.sh is written for an interactive shell: no -e, -u or pipefail while it runs.
  local here=$PWD
  cd "$tree"
  set +eu +o pipefail
  set --
  # shellcheck disable=SC1091
  . ./edksetup.sh >/dev/null
  local status=$?
  set -eu -o pipefail
  cd "$here"
  [ $status -eq 0 ] || die "edksetup.sh failed"
}

# The package's own build: Module/OrvaliskPkg.dsc, DEBUG (the target that keeps the PDB).
# Its image and PDB are kept in the cache under a key of the package's inputs and of the
# checkout's and workspace's paths (the PDB names both, and the debuggers find the sources
# through it), so a fresh clone at a path built before costs nothing.
module_workspace() { echo "${ORVALISK_BUILD:-$root/build}/edk2"; }
module_dir() {
  local key
  key=$({ package_inputs clang lld-link llvm-lib; echo "$root"; module_workspace; } | sha256sum | cut -c1-16)
  echo "$cache/module/$key"
}
cmd_module() {
  need_tree
  local workspace out=${1:-} kept
  workspace=$(module_workspace)
  kept=$(module_dir)
  mkdir -p "$workspace"
  exec 8>"$workspace/.lock"
  flock 8
  if [ ! -f "$kept/.complete" ]; then
    edk2_env "$workspace" "$root:$tree"
    (cd "$workspace" && build -n "$jobs" -a X64 -t "$toolchain" -b DEBUG -p Module/OrvaliskPkg.dsc \
       >"$workspace/build.log" 2>&1) || { tail -30 "$workspace/build.log" >&2; die "OrvaliskPkg did not build (see $workspace/build.log)"; }
    local dir=$workspace/Build/OrvaliskPkg/DEBUG_$toolchain/X64
    rm -rf "$kept" && mkdir -p "$kept"
    cp "$dir/Orvalisk.efi" "$dir/Module/Universal/Smm/Orvalisk/Orvalisk/DEBUG/Orvalisk.pdb" "$kept/"
    touch "$kept/.complete"
    prune "$cache/module" '*'
  fi
  touch "$kept"
  if [ -n "$out" ]; then
    mkdir -p "$out"
    publish "$kept/Orvalisk.efi" "$out/Orvalisk.efi"
    publish "$kept/Orvalisk.pdb" "$out/Orvalisk.pdb"
  fi
}

# OVMF from the same tree, configured as Debian's debian/rules builds its 4 MiB Secure Boot
# SMM firmware (OVMF_CODE_4M.secboot.fd), with GCC5 as Debian builds it.
ovmf_defines=(-DNETWORK_HTTP_BOOT_ENABLE=TRUE -DNETWORK_IP6_ENABLE=TRUE -DNETWORK_TLS_ENABLE
              -DSECURE_BOOT_ENABLE=TRUE -DTPM2_ENABLE=TRUE -DFD_SIZE_4MB -DSMM_REQUIRE=TRUE)
# The SMM heap guard: guard pages around SMM page (BIT2) and pool (BIT3) allocations of the
# two memory types SMRAM allocations carry (EfiRuntimeServicesCode and -Data); no
# non-stop mode, so a touch of a guard page faults in SMM.
heap_guard_pcds=(--pcd gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPropertyMask=0x0C
                 --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPageType=0x60
                 --pcd gEfiMdeModulePkgTokenSpaceGuid.PcdHeapGuardPoolType=0x60)
# The board-data PEIM variants the firmware run boots (FirmwareRun/Modules/CMakeLists.txt).
ovmf_variants=(typical omit-1 omit-2 omit-3)
board_data_peim_guid=2B9E4F17-6C30-4D85-B1A9-E47D05C3F812
probe_guid=7D3A1C52-9E64-4B8F-A2D7-31C5E0F94B68

flavor_of() {
  case ${1:-} in
    '') echo smm ;;
    --heap-guard) echo smm-heapguard ;;
    *) die "unknown option $1" ;;
  esac
}
firmware_dir() { echo "${ORVALISK_BUILD:-$root/build}/Firmware"; }

# What every build here compiles from: this script (the EDK II version, the options), every
# file of the package, by content and name, and the tools' versions.
package_inputs() {
  cat "$0"
  (cd "$root" && find Module -type f -print0 | sort -z | xargs -0 sha256sum)
  local tool
  for tool in "$@"; do
    case $tool in
      iasl) printf '%s\n' "$(iasl -v 2>&1 | grep -m1 -i version)" ;;
      *) printf '%s\n' "$("$tool" --version 2>&1 | head -n 1)" ;;
    esac
  done
}

# The key of an OVMF build with the modules: the package's inputs and the two firmware-run
# modules it adds as binaries (in FOLDER, default the build's Firmware/). Our build makes
# those the same from a checkout at any path, so a fresh clone finds the OVMF an earlier
# checkout built. (The driver's assertion texts name the checkout that built it: GCC's
# __FILE__, whatever the path.)
modules_key() {
  local fw=${1:-$(firmware_dir)}
  {
    package_inputs gcc nasm iasl
    for v in "${ovmf_variants[@]}"; do sha256sum <"$fw/BoardDataPei-$v.efi"; done
    sha256sum <"$fw/DataBlockProbeSmm.efi"
  } | sha256sum | cut -c1-16
}

# A dependency expression: each GUID pushed, ANDed with the ones before it, then END.
write_depex() {
  python3 - "$@" <<'PY'
import sys, uuid
out, guids = sys.argv[1], sys.argv[2:]
code = b""
for i, g in enumerate(guids):
    code += b"\x02" + uuid.UUID(g).bytes_le + (b"\x03" if i else b"")
open(out, "wb").write(code + b"\x08")
PY
}

# file_aligned IN OUT: the same PE image with its sections laid out in the file on their
# section alignment. GenFv rebases a PEIM in place and takes only such images; our build
# links the PEIM with 32-byte file alignment.
file_aligned() {
  python3 - "$@" <<'PY'
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
d = open(src, "rb").read()
pe = struct.unpack_from("<I", d, 0x3C)[0]
count, optional_size = struct.unpack_from("<H", d, pe + 6)[0], struct.unpack_from("<H", d, pe + 20)[0]
opt = pe + 24
align = struct.unpack_from("<I", d, opt + 32)[0]
up = lambda n: (n + align - 1) // align * align
table = opt + optional_size
out = bytearray(d[:table + 40 * count])
out += bytes(up(len(out)) - len(out))
moved = []  # (old offset, size, new offset)
for i in range(count):
    entry = table + 40 * i
    size, offset = struct.unpack_from("<II", d, entry + 16)
    if size:
        moved.append((offset, size, len(out)))
        struct.pack_into("<II", out, entry + 16, up(size), len(out))
        out += d[offset:offset + size] + bytes(up(size) - size)
struct.pack_into("<I", out, opt + 36, align)
struct.pack_into("<I", out, opt + 60, up(table + 40 * count))
# The debug directory's entries name their data by file offset too.
directories = opt + (112 if struct.unpack_from("<H", d, opt)[0] == 0x20B else 96)
rva, length = struct.unpack_from("<II", d, directories + 6 * 8)
def file_offset(rva):
    for i in range(count):
        entry = table + 40 * i
        vsize, va, size, offset = struct.unpack_from("<IIII", d, entry + 8)
        if va <= rva < va + max(vsize, size):
            return offset + rva - va
for at in range(file_offset(rva) if length else 0, (file_offset(rva) or 0) + length, 28):
    old = struct.unpack_from("<I", d, at + 24)[0]
    for offset, size, new in moved:
        if offset <= old < offset + size:
            for o2, s2, n2 in moved:
                if o2 <= at < o2 + s2:
                    struct.pack_into("<I", out, n2 + at - o2 + 24, new + old - offset)
open(dst, "wb").write(out)
PY
}

# The platform: OvmfPkgIa32X64's DSC and FDF, copied into PLATFORM/OrvaliskOvmf/ with their
# own output folder; with "modules", the driver from source and the board-data PEIM and the
# probe (from FOLDER) as binary modules, added through DSC components and FDF volumes.
#   write_platform DIR FLAVOR plain|modules [FOLDER]
write_platform() {
  local dir=$1 flavor=$2 modules=$3 ovmf=$tree/OvmfPkg
  rm -rf "$dir" && mkdir -p "$dir"
  sed -e "s|^\(  OUTPUT_DIRECTORY *=\).*|\1 Build/OrvaliskOvmf-$flavor|" \
      -e "s|^\(  FLASH_DEFINITION *=\).*|\1 OrvaliskOvmf/OrvaliskOvmf.fdf|" \
      "$ovmf/OvmfPkgIa32X64.dsc" >"$dir/OrvaliskOvmf.dsc"
  # The FDF's own !includes name files beside it: from the copy they are OvmfPkg's.
  sed -e 's|^!include \([A-Za-z]*\.fdf\.inc\)|!include OvmfPkg/\1|' "$ovmf/OvmfPkgIa32X64.fdf" >"$dir/OrvaliskOvmf.fdf"
  [ "$modules" = modules ] || return 0
  cat >>"$dir/OrvaliskOvmf.dsc" <<'DSC'

[Components.IA32]
  OrvaliskOvmf/BoardDataPei/BoardDataPei.inf

[Components.X64]
  Module/Universal/Smm/Orvalisk/Orvalisk.inf {
    <BuildOptions>
      # The platform's RELEASE build compiles assertions out (MDEPKG_NDEBUG); the driver's
      # are part of what it does.
      GCC:*_*_*_CC_FLAGS = -UMDEPKG_NDEBUG
    <LibraryClasses>
      DebugLib|Module/Library/BaseDebugLibSerialPort/BaseDebugLibSerialPort.inf
      SerialPortLib|Module/Library/SerialPortLib/SerialPortLib.inf
      MemoryLogLib|Module/Library/MemoryLogLib/MemoryLogLib.inf
      PlatformHookLib|Module/Library/PlatformHookLib/PlatformHookLib.inf
      PciLib|MdePkg/Library/BasePciLibPciExpress/BasePciLibPciExpress.inf
      PciExpressLib|MdePkg/Library/BasePciExpressLib/BasePciExpressLib.inf
      PcdLib|MdePkg/Library/BasePcdLibNull/BasePcdLibNull.inf
      DevicePathLib|MdePkg/Library/UefiDevicePathLib/UefiDevicePathLib.inf
    <PcdsFixedAtBuild>
      gEfiMdePkgTokenSpaceGuid.PcdDebugPropertyMask|0x1F
      gEfiMdePkgTokenSpaceGuid.PcdFixedDebugPrintErrorLevel|0xFFFFFFFF
      gEfiMdePkgTokenSpaceGuid.PcdPciExpressBaseAddress|0x80000000
      gEfiMdeModulePkgTokenSpaceGuid.PcdSerialRegisterBase|0x3F8
      gEfiMdeModulePkgTokenSpaceGuid.PcdSerialBaudRate|115200
      gEfiMdeModulePkgTokenSpaceGuid.PcdSerialLineControl|0x03
      gEfiMdeModulePkgTokenSpaceGuid.PcdSerialFifoControl|0x07
      gEfiMdeModulePkgTokenSpaceGuid.PcdSerialClockRate|1843200
      gEfiMdeModulePkgTokenSpaceGuid.PcdSerialExtendedTxFifoSize|64
      gEfiMdeModulePkgTokenSpaceGuid.PcdSerialPciDeviceInfo|{0xFF}
  }
  OrvaliskOvmf/DataBlockProbeSmm/DataBlockProbeSmm.inf
DSC
  # (EDK II's files end their lines in CR LF.)
  sed -i -e 's|^INF  UefiCpuPkg/CpuMpPei/CpuMpPei.inf\r\?$|&\nINF  OrvaliskOvmf/BoardDataPei/BoardDataPei.inf|' \
         -e 's|^INF  UefiCpuPkg/PiSmmCpuDxeSmm/PiSmmCpuDxeSmm.inf\r\?$|&\nINF  Module/Universal/Smm/Orvalisk/Orvalisk.inf\nINF  OrvaliskOvmf/DataBlockProbeSmm/DataBlockProbeSmm.inf|' \
         "$dir/OrvaliskOvmf.fdf"
  # Binary modules take their sections from the INF's [Binaries], by file extension.
  cat >>"$dir/OrvaliskOvmf.fdf" <<'FDF'

[Rule.Common.PEIM.BINARY]
  FILE PEIM = $(NAMED_GUID) {
    PEI_DEPEX PEI_DEPEX Optional |.depex
    PE32      PE32      Align=Auto |.efi
    UI        STRING="$(MODULE_NAME)" Optional
    VERSION   STRING="$(INF_VERSION)" Optional BUILD_NUM=$(BUILD_NUMBER)
  }

[Rule.Common.DXE_SMM_DRIVER.BINARY]
  FILE SMM = $(NAMED_GUID) {
    SMM_DEPEX SMM_DEPEX Optional |.depex
    PE32      PE32      |.efi
    UI        STRING="$(MODULE_NAME)" Optional
    VERSION   STRING="$(INF_VERSION)" Optional BUILD_NUM=$(BUILD_NUMBER)
  }
FDF
  if ! grep -q 'OrvaliskOvmf/BoardDataPei' "$dir/OrvaliskOvmf.fdf" || ! grep -q 'Orvalisk/Orvalisk.inf' "$dir/OrvaliskOvmf.fdf"; then
    die "OvmfPkgIa32X64.fdf has no line to add the modules after"
  fi
  local fw=$4
  mkdir -p "$dir/BoardDataPei" "$dir/DataBlockProbeSmm"
  cat >"$dir/BoardDataPei/BoardDataPei.inf" <<INF
## The firmware run's board-data PEIM (FirmwareRun/Modules/BoardDataPei), built by our own build.
[Defines]
  INF_VERSION    = 0x00010005
  BASE_NAME      = BoardDataPei
  FILE_GUID      = $board_data_peim_guid
  MODULE_TYPE    = PEIM
  VERSION_STRING = 1.0

[Packages]
  MdePkg/MdePkg.dec

[Binaries.IA32]
  PE32|BoardDataPei.efi|*
  PEI_DEPEX|BoardDataPei.depex|*
INF
  write_depex "$dir/BoardDataPei/BoardDataPei.depex" F894643D-C449-42D1-8EA8-85BDD8C65BDE  # memory discovered
  cat >"$dir/DataBlockProbeSmm/DataBlockProbeSmm.inf" <<INF
## The firmware run's probe driver (FirmwareRun/Modules/DataBlockProbeSmm), built by our own build.
[Defines]
  INF_VERSION              = 0x00010005
  BASE_NAME                = DataBlockProbeSmm
  FILE_GUID                = $probe_guid
  MODULE_TYPE              = DXE_SMM_DRIVER
  VERSION_STRING           = 1.0
  PI_SPECIFICATION_VERSION = 0x0001000A

[Packages]
  MdePkg/MdePkg.dec

[Binaries.X64]
  PE32|DataBlockProbeSmm.efi|*
  SMM_DEPEX|DataBlockProbeSmm.depex|*
INF
  # The three data-block protocols (OrvaliskFacts.h).
  write_depex "$dir/DataBlockProbeSmm/DataBlockProbeSmm.depex" E7039336-70A9-42F6-8D58-CB5F23AB02D0 \
    CEC51DF0-8233-4CDA-ADF6-B37DD5EB44E1 93E49CE5-789E-4FFE-B93A-A809BBDD89F4
  cp "$fw/DataBlockProbeSmm.efi" "$dir/DataBlockProbeSmm/"
}

# build_platform PLATFORM-PARENT FLAVOR LOG [fds]: one OVMF build of the platform in
# PLATFORM-PARENT; with "fds", only its flash image made again (EDK II's build -u fds: no
# AutoGen, no module rebuilt) after a build of the same platform in which only a binary
# module's file has changed since.
build_platform() {
  local parent=$1 flavor=$2 log=$3 extra=()
  [ "$flavor" = smm ] || extra=("${heap_guard_pcds[@]}")
  [ "${4:-}" != fds ] || extra+=(-u fds)
  (cd "$WORKSPACE" && PACKAGES_PATH=$parent:$root:$tree build -n "$jobs" -a IA32 -a X64 -t GCC5 -b RELEASE \
     -p OrvaliskOvmf/OrvaliskOvmf.dsc "${ovmf_defines[@]}" "${extra[@]}" >"$log" 2>&1) ||
    { tail -30 "$log" >&2; die "OVMF did not build (see $log)"; }
}

cmd_ovmf() {
  need_tree
  local flavor out
  flavor=$(flavor_of "${1:-}")
  out=$cache/ovmf/$flavor
  mkdir -p "$out" "$cache/ovmf-work"
  exec 7>"$cache/ovmf/.lock"
  flock 7
  edk2_env "$cache/ovmf-work" "$root:$tree"
  local platform=$cache/ovmf-platform/$flavor fv=$cache/ovmf-work/Build/OrvaliskOvmf-$flavor/RELEASE_GCC5/FV
  # The platform alone: the firmware other cores' runs insert the modules into.
  if [ ! -f "$out/OVMF_CODE.fd" ]; then
    write_platform "$platform/OrvaliskOvmf" "$flavor" plain
    build_platform "$platform" "$flavor" "$out/build.log"
    publish "$fv/OVMF_VARS.fd" "$out/OVMF_VARS.fd"
    publish "$fv/OVMF_CODE.fd" "$out/OVMF_CODE.fd"
  fi
  # With the driver, the probe and each board-data PEIM, through the DSC and the FDF: built
  # from copies taken first, so the key names the very bytes built in.
  local fw key inputs=$cache/ovmf-work/inputs-$flavor
  fw=$(firmware_dir)
  rm -rf "$inputs" && mkdir -p "$inputs"
  for f in "${ovmf_variants[@]/#/BoardDataPei-}" DataBlockProbeSmm; do
    [ -f "$fw/$f.efi" ] || die "$fw/$f.efi is missing: build the firmware modules first (cmake --build BUILD --target firmware-images)"
    cp "$fw/$f.efi" "$inputs/"
  done
  key=$(modules_key "$inputs")
  local modules=$out/modules-$key
  if [ ! -f "$modules/.complete" ]; then
    rm -rf "$modules" && mkdir -p "$modules"
    write_platform "$platform/OrvaliskOvmf" "$flavor" modules "$inputs"
    # The first variant builds the platform with the driver; the others differ from it only
    # in the PEIM's file, so only the flash image is made again for each.
    local again=
    for v in "${ovmf_variants[@]}"; do
      file_aligned "$inputs/BoardDataPei-$v.efi" "$platform/OrvaliskOvmf/BoardDataPei/BoardDataPei.efi"
      build_platform "$platform" "$flavor" "$modules/build-$v.log" $again
      publish "$fv/OVMF_CODE.fd" "$modules/OVMF-$v.fd"
      again=fds
    done
    publish "$fv/OVMF_VARS.fd" "$modules/OVMF_VARS.fd"
    local efi
    efi=$(find "$cache/ovmf-work/Build/OrvaliskOvmf-$flavor/RELEASE_GCC5/X64/Module/Universal/Smm/Orvalisk" -name Orvalisk.efi -path '*OUTPUT*' | head -1)
    publish "$efi" "$modules/Orvalisk.efi"
    touch "$modules/.complete"
    prune "$out" 'modules-*'
  fi
  touch "$modules"
}

cmd_ovmf_path() {
  local flavor=smm want=plain
  while [ $# -gt 0 ]; do
    case $1 in
      --heap-guard) flavor=smm-heapguard ;;
      --modules) want=modules ;;
      *) die "ovmf-path: unknown option $1" ;;
    esac
    shift
  done
  local dir=$cache/ovmf/$flavor done=OVMF_CODE.fd
  if [ $want = modules ]; then dir=$dir/modules-$(modules_key) done=.complete; fi
  if [ ! -f "$dir/$done" ]; then
    local again=ovmf
    [ $flavor = smm ] || again="ovmf --heap-guard"
    echo "edk2.sh: no OVMF built for these inputs in $dir (scripts/edk2.sh $again)" >&2
    exit 1
  fi
  echo "$dir"
}

case ${1:-} in
  fetch) cmd_fetch ;;
  tree) need_tree; echo "$tree" ;;
  module) shift; cmd_module "$@" ;;
  module-path) dir=$(module_dir); [ -f "$dir/.complete" ] || die "no package built for these inputs (scripts/edk2.sh module)"; echo "$dir" ;;
  ovmf) shift; cmd_ovmf "$@" ;;
  ovmf-path) shift; cmd_ovmf_path "$@" ;;
  -h|--help|'') sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' ;;
  *) die "unknown command $1 (see --help)" ;;
esac
