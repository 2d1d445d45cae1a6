# Every tool and library the build needs, found once here. A missing one stops the configure
# step and says which Debian package brings it (scripts/setup.sh installs them all), rather
# than leaving out the tests that need it.
function(orvalisk_require found what package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install Debian's ${package} "
      "(scripts/setup.sh installs every package the build needs)")
  endif()
endfunction()

# The image's compiler and linker.
find_program(ORVALISK_CLANGXX NAMES clang++ clang++-14)
orvalisk_require(ORVALISK_CLANGXX "clang++ (the image's compiler)" clang)
find_program(ORVALISK_LLD_LINK NAMES lld-link lld-link-14)
orvalisk_require(ORVALISK_LLD_LINK "lld-link (the image's linker)" lld)
# A clang++ without the x86 back end or the Windows target would fail on every image file.
set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/image-probe.cpp)
file(WRITE ${probe} "extern \"C\" int ImageProbe(void) { return 0; }\n")
execute_process(
  COMMAND ${ORVALISK_CLANGXX} --target=x86_64-unknown-windows -ffreestanding -c ${probe} -o ${probe}.obj
  RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR "${ORVALISK_CLANGXX} cannot compile for x86_64-unknown-windows: ${why}")
endif()

# Host tests and the emulator.
if(ORVALISK_TESTS)
  find_package(GTest)
  orvalisk_require(GTest_FOUND "GoogleTest" "libgtest-dev libgmock-dev")
endif()
find_package(PkgConfig)
orvalisk_require(PKG_CONFIG_FOUND pkg-config pkg-config)
pkg_check_modules(UNICORN IMPORTED_TARGET GLOBAL unicorn)
orvalisk_require(UNICORN_FOUND "Unicorn (the emulator's CPU)" libunicorn-dev)
find_package(nlohmann_json 3)
orvalisk_require(nlohmann_json_FOUND "nlohmann-json (scenarios, --json)" nlohmann-json3-dev)
pkg_check_modules(LZMA IMPORTED_TARGET GLOBAL liblzma)
orvalisk_require(LZMA_FOUND "liblzma (compressed firmware volumes)" liblzma-dev)
find_package(CLI11)
orvalisk_require(CLI11_FOUND "CLI11 (command lines)" libcli11-dev)
find_package(fmt)
orvalisk_require(fmt_FOUND "{fmt} (the emulator's reports)" libfmt-dev)
if(ORVALISK_BENCH)
  find_package(benchmark)
  orvalisk_require(benchmark_FOUND "Google Benchmark (Bench/)" libbenchmark-dev)
endif()
