#!/usr/bin/env bash
# Installs the Debian packages a command needs (Debian 12, as root), only those missing,
# then configures the build folder. Each command asks for what it adds:
#
#   scripts/setup.sh [--for main|test|firmware|bench|fuzz|pictures|edk2]...    default: --for test
#   --packages: print the packages the --for sets name, and stop
#
#   main      building the image and the emulator (./scripts/run.sh)
#   test      everything the test command builds and runs (includes firmware)
#   firmware  booting the image in QEMU (./scripts/run.sh --firmware)
#   bench     the benchmarks (scripts/bench.sh)
#   fuzz      the fuzz campaigns (scripts/fuzz.sh)
#   pictures  the docs' pictures (waveform-screenshot.sh, coverage-screenshot.sh): viewers, X, a browser
#   edk2      the module built by EDK II's own build, and an OVMF from source (docs/edk2.md): its
#             tools, and EDK II's source fetched and BaseTools built once, in a cache (scripts/edk2.sh)
#
# ORVALISK_BUILD: the build folder (default <checkout>/build); ORVALISK_CONFIGURE_ARGS:
# further cmake settings for it (run.sh's release build); ORVALISK_SETUP_SETS: further sets.
set -euo pipefail

# A package belongs to the first set that needs it; every set but main builds on main.
main_packages=(cmake ninja-build clang lld pkg-config libunicorn-dev nlohmann-json3-dev liblzma-dev
               libcli11-dev libfmt-dev llvm-14-dev dpkg-dev libz3-dev libcapstone-dev)
# gtkwave: its vcd2fst reads the waveform tests' dumps as a second, independent reader.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev sigrok-cli gtkwave
               uefitool-cli python3 lldb-15 gdb-multiarch llvm lcov jq python3-jsonschema
               ovmf ovmf-ia32 qemu-efi-aarch64 qemu-efi-arm)  # the firmware tool against UEFIExtract
# scripts/lint.sh, which CI runs after the tests.
test_packages+=(clang-format clang-tidy shellcheck)
# ccache: the test command's builds (and the other configurations it builds) compile only
# what no earlier build compiled (cmake/CompilerCache.cmake).
test_packages+=(ccache)
firmware_packages=(ovmf qemu-system-x86 python3)
bench_packages=(libbenchmark-dev python3)
fuzz_packages=(libclang-rt-14-dev afl++)
pictures_packages=(gtkwave pulseview xvfb imagemagick chromium)
# EDK II's build: BaseTools (gcc, g++, make, uuid-dev), NASM and iasl for OVMF, dpkg-source to
# unpack Debian's source package, clang/lld/llvm-lib for CLANGPDB, gcc for the GCC5 OVMF.
edk2_packages=(nasm acpica-tools uuid-dev python3 gcc g++ make dpkg-dev clang lld llvm)

sets=() list_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --for) [ $# -ge 2 ] || { echo "setup.sh: --for needs main, test, firmware, bench, fuzz, pictures or edk2" >&2; exit 2; }
           case $2 in main|test|firmware|bench|fuzz|pictures|edk2) sets+=("$2") ;;
             *) echo "setup.sh: --for $2: not one of main test firmware bench fuzz pictures edk2" >&2; exit 2 ;; esac
           shift ;;
    --packages) list_only=1 ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "setup.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
# ORVALISK_SETUP_SETS: further sets by name, as --for gives them.
for set in ${ORVALISK_SETUP_SETS:-}; do
  case $set in main|test|firmware|bench|fuzz|pictures|edk2) sets+=("$set") ;;
    *) echo "setup.sh: ORVALISK_SETUP_SETS: $set is not one of main test firmware bench fuzz pictures edk2" >&2; exit 2 ;; esac
done
[ ${#sets[@]} -gt 0 ] || sets=(test)

packages=("${main_packages[@]}")
for set in "${sets[@]}"; do
  case $set in
    test) packages+=("${test_packages[@]}" "${firmware_packages[@]}" "${edk2_packages[@]}") ;;
    firmware) packages+=("${firmware_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    pictures) packages+=("${pictures_packages[@]}") ;;
    edk2) packages+=("${edk2_packages[@]}") ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if [ $list_only -eq 1 ]; then
  echo "${packages[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: missing Debian packages; as root: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
# EDK II's source and BaseTools, fetched and built once into the cache (a second run costs nothing).
case " ${sets[*]} " in *" test "*|*" edk2 "*) "$root/scripts/edk2.sh" fetch ;; esac
build=${ORVALISK_BUILD:-$root/build}
mkdir -p "$build"
# Host code is built with clang, as the image is: it compiles this tree (nlohmann-json,
# GoogleTest, the sanitizers) in about two thirds of GCC's time, and the fuzz build needs
# it anyway (libFuzzer). Configuring and building one folder are serialised (the lock
# beside its files), so two commands in one checkout never run cmake or ninja on it at once.
# The emulator's engine is Unicorn 2.1 from Debian 13's source, built once into the cache
# (scripts/unicorn.sh): a warm load runs in about three quarters of 2.0.1's time. Where it
# cannot be had, Debian 12's libunicorn-dev (2.0.1) serves, with a note.
unicorn_root=$("$root/scripts/unicorn.sh") ||
  { echo "setup.sh: the emulator is built against Debian 12's Unicorn 2.0.1 instead" >&2; unicorn_root=; }
# A folder already configured with the same settings, and no package installed now, is left
# alone (the build re-runs cmake itself when the project's CMake files change): configuring
# rewrites the test lists while a test run beside it may be reading them, and CMake's
# GoogleTest module briefly leaves each list including itself, which ctest then reports as
# "Maximum recursion depth exceeded".
configure=(-S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  "-DORVALISK_UNICORN_ROOT=$unicorn_root")
# shellcheck disable=SC2206
configure+=(${ORVALISK_CONFIGURE_ARGS:-})
exec {lock}>"$build/.build.lock"
flock "$lock"
if [ ${#missing[@]} -gt 0 ] || ! [ -f "$build/build.ninja" ] || [ "$(cat "$build/.configured-with" 2>/dev/null)" != "${configure[*]}" ]; then
  rm -f "$build/.configured-with"
  cmake "${configure[@]}" >/dev/null
  printf '%s\n' "${configure[*]}" >"$build/.configured-with"
fi
