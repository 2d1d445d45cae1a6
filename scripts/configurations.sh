# The build configurations the commands use, each written once: the cmake settings that
# scripts/setup.sh is given (ORVALISK_CONFIGURE_ARGS). Sourced by the commands; the test
# build_configurations configures and builds each one with every target.
# shellcheck shell=bash

# run.sh's and debug.sh's optimised build without the sanitizers or the tests (build-release/).
# shellcheck disable=SC2034
release_args="-DORVALISK_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release -DORVALISK_TESTS=OFF"

# fuzz_args ON|OFF [cmake settings...]: the fuzz targets' builds (fuzz.sh), the host targets
# under the sanitizers (ON, build-fuzz/) or the real-image target's campaign build (OFF,
# build-fuzz-image/).
fuzz_args() {
  local sanitize=$1
  shift
  echo "-DORVALISK_FUZZ=ON -DORVALISK_SANITIZE=$sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALISK_TESTS=OFF $*"
}
