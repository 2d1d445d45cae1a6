#!/usr/bin/env bash
# EDK II from Debian 12's edk2 source package, for building the module as an EDK II package
# (Module/OrvaliskPkg.dsc) and an OVMF with it (docs/edk2.md). Everything it fetches or
# builds lives in a cache outside the checkout, keyed by the package version and, for each
# build, by a hash of its inputs, so a second run (or a fresh clone) costs nothing.
#
#   scripts/edk2.sh fetch                   fetch and unpack the source, build BaseTools (once)
#   scripts/edk2.sh tree                    print the EDK II tree (after fetch)
#   scripts/edk2.sh module [OUT]            build OrvaliskPkg; copy Orvalisk.efi/.pdb to OUT
#   scripts/edk2.sh module-path             print the folder holding the built Orvalisk.efi
#   scripts/edk2.sh ovmf [--heap-guard]     build OVMF (Ia32X64, SMM, Secure Boot) with the
#                                           driver, the board-data PEIM and the probe driver
#   scripts/edk2.sh ovmf-path [--heap-guard]  print the folder of those firmware images
#                                           (exit 1 if not built yet)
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

# apt's source client on a configuration of our own: a deb-src list for the mirror the
# machine already uses, with its own lists and cache, so the system's apt set-up is untouched.
fetch_source() {
  local apt=$cache/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/download"
  local uri=http://deb.debian.org/debian
  if [ -r /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  cat >"$apt/sources.list.d/edk2-src.sources" <<EOF
Types: deb-src
URIs: ${uri:-http://deb.debian.org/debian}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: ${uri%/debian}/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/sources.list.d"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
              -o Dir::Etc::Parts=/dev/null -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" -qq update
  (cd "$cache/download" && apt-get "${opts[@]}" -qq source --download-only "edk2=$version")
}

cmd_fetch() {
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -f "$tree/.unpacked" ]; then
    local dsc=$cache/download/edk2_$version.dsc
    [ -f "$dsc" ] || fetch_source
    [ -f "$dsc" ] || die "apt-get source did not fetch edk2 $version"
    rm -rf "$tree" "$tree.part"
    # dpkg-source checks the signature and hashes and applies Debian's patches.
    dpkg-source --no-copy -x "$dsc" "$tree.part" >/dev/null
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
module_workspace() { echo "${ORVALISK_BUILD:-$root/build}/edk2"; }
cmd_module() {
  need_tree
  local workspace out=${1:-}
  workspace=$(module_workspace)
  mkdir -p "$workspace"
  exec 8>"$workspace/.lock"
  flock 8
  edk2_env "$workspace" "$root:$tree"
  (cd "$workspace" && build -n "$jobs" -a X64 -t "$toolchain" -b DEBUG -p Module/OrvaliskPkg.dsc \
     >"$workspace/build.log" 2>&1) || { tail -30 "$workspace/build.log" >&2; die "OrvaliskPkg did not build (see $workspace/build.log)"; }
  local dir=$workspace/Build/OrvaliskPkg/DEBUG_$toolchain/X64
  if [ -n "$out" ]; then
    mkdir -p "$out"
    cp "$dir/Orvalisk.efi" "$out/Orvalisk.efi.part" && mv "$out/Orvalisk.efi.part" "$out/Orvalisk.efi"
    cp "$dir/Module/Universal/Smm/Orvalisk/Orvalisk/DEBUG/Orvalisk.pdb" "$out/Orvalisk.pdb.part" &&
      mv "$out/Orvalisk.pdb.part" "$out/Orvalisk.pdb"
  fi
}

case ${1:-} in
  fetch) cmd_fetch ;;
  tree) need_tree; echo "$tree" ;;
  module) shift; cmd_module "$@" ;;
  module-path) echo "$(module_workspace)/Build/OrvaliskPkg/DEBUG_$toolchain/X64" ;;
  -h|--help|'') sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' ;;
  *) die "unknown command $1 (see --help)" ;;
esac
