# Host compiles go through ccache when it is installed (scripts/setup.sh installs it for the
# tests): a fresh clone, and each of the other build configurations the tests build, then
# compile only what no earlier build compiled. ccache keys an object by the compiler, its
# whole command line, the source and every header it read (their contents, not their
# times), so a cached object is only ever one the same compile would make again. The
# cache lives outside the checkout, ${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk/ccache, or
# ORVALISK_CCACHE_DIR; -DORVALISK_CCACHE=OFF compiles everything afresh.
option(ORVALISK_CCACHE "Compile host code through ccache, keyed by content, cached outside the checkout" ON)
if(NOT ORVALISK_CCACHE OR CMAKE_CXX_COMPILER_LAUNCHER)
  return()
endif()
find_program(ORVALISK_CCACHE_PROGRAM ccache)
if(NOT ORVALISK_CCACHE_PROGRAM)
  return()
endif()
if(DEFINED ENV{ORVALISK_CCACHE_DIR})
  set(ORVALISK_CCACHE_DIR $ENV{ORVALISK_CCACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(ORVALISK_CCACHE_DIR $ENV{XDG_CACHE_HOME}/orvalisk/ccache)
else()
  set(ORVALISK_CCACHE_DIR $ENV{HOME}/.cache/orvalisk/ccache)
endif()
# Precompiled headers (GoogleTest's, the emulator's JSON and {fmt}): ccache hashes the
# PCH file's contents, so clang writes it without a time stamp. "time_macros" lets it cache
# files that include a PCH; no source of ours expands __DATE__, __TIME__ or __TIMESTAMP__
# (nothing in a build comes from the clock).
add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
set(ORVALISK_CCACHE_LAUNCHER env CCACHE_DIR=${ORVALISK_CCACHE_DIR}
  CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_MAXSIZE=5G ${ORVALISK_CCACHE_PROGRAM})
set(CMAKE_C_COMPILER_LAUNCHER ${ORVALISK_CCACHE_LAUNCHER})
set(CMAKE_CXX_COMPILER_LAUNCHER ${ORVALISK_CCACHE_LAUNCHER})
