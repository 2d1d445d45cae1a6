#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (Debian 12, as root), only
# those missing, then configures the build tree.
set -euo pipefail

packages=(cmake ninja-build g++ clang lld libgtest-dev libgmock-dev libbenchmark-dev
          libunicorn-dev nlohmann-json3-dev pkg-config sigrok-cli gtkwave libclang-rt-14-dev
          liblzma-dev libcli11-dev ovmf uefitool-cli python3 qemu-system-x86 socat
          libfmt-dev llvm-14-dev llvm lldb-15 gdb-multiarch lcov)
# Further sets, asked for by name in ORVALISK_SETUP_SETS (scripts/fuzz.sh asks for "fuzz").
fuzz_packages=(afl++)
for set in ${ORVALISK_SETUP_SETS:-}; do
  case "$set" in
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    *) echo "setup.sh: unknown package set \"$set\"" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages and not root: install ${missing[*]} first" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
# Host code is built with clang, as the image is: it compiles this tree (nlohmann-json,
# GoogleTest, the sanitizers) in about two thirds of GCC's time, and the fuzz build needs
# it anyway (libFuzzer).
# ORVALISK_CONFIGURE_ARGS: further cmake settings for this build folder (run.sh's release build).
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  ${ORVALISK_CONFIGURE_ARGS:-} >/dev/null
