# Unicorn, linked from Debian's static archive (the package is found in Dependencies.cmake):
# loading and relocating the shared library cost a typical emulator run about as much as
# running the guest. The emulator and the bare-Unicorn baseline link it the same way, so
# their times compare.
# ORVALISK_UNICORN_ROOT: another Unicorn to measure against Debian 12's 2.0.1, installed under
# that prefix (include/, lib/libunicorn.a): scripts/unicorn.sh builds Debian 13's 2.1.1 there.
set(ORVALISK_UNICORN_ROOT "" CACHE PATH "A Unicorn installed under this prefix in place of Debian's libunicorn-dev")
# Not a cached search: the archive must follow the root when a folder is configured again.
if(ORVALISK_UNICORN_ROOT)
  set(ORVALISK_UNICORN_ARCHIVE ${ORVALISK_UNICORN_ROOT}/lib/libunicorn.a)
  if(NOT EXISTS ${ORVALISK_UNICORN_ARCHIVE} OR NOT EXISTS ${ORVALISK_UNICORN_ROOT}/include/unicorn/unicorn.h)
    message(FATAL_ERROR "ORVALISK_UNICORN_ROOT=${ORVALISK_UNICORN_ROOT} holds no Unicorn (lib/libunicorn.a, include/unicorn)")
  endif()
  set(unicorn_includes ${ORVALISK_UNICORN_ROOT}/include)
else()
  find_library(ORVALISK_SYSTEM_UNICORN_ARCHIVE NAMES libunicorn.a HINTS ${UNICORN_LIBRARY_DIRS})
  orvalisk_require(ORVALISK_SYSTEM_UNICORN_ARCHIVE "Unicorn's static archive (libunicorn.a)" libunicorn-dev)
  set(ORVALISK_UNICORN_ARCHIVE ${ORVALISK_SYSTEM_UNICORN_ARCHIVE})
  set(unicorn_includes ${UNICORN_INCLUDE_DIRS})
endif()
message(STATUS "Unicorn: ${ORVALISK_UNICORN_ARCHIVE}")
find_package(Threads REQUIRED)
add_library(orvalisk_unicorn INTERFACE)
target_include_directories(orvalisk_unicorn SYSTEM INTERFACE ${unicorn_includes})
target_link_libraries(orvalisk_unicorn INTERFACE ${ORVALISK_UNICORN_ARCHIVE} Threads::Threads m)

# A program whose whole-process time is measured: a position-dependent executable, so
# the dynamic loader has no relocations to apply to the engine's tables at start-up, and
# the C++ runtime linked in, which spares it most of its symbol look-ups. Unreferenced
# sections are dropped: LLVM's archives are built a function to a section, and the code
# of theirs the emulator never calls was half of its .text, spread among the pages a run
# faults in.
function(orvalisk_measured_program target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_options(${target} PRIVATE -no-pie -static-libstdc++ -static-libgcc -Wl,--gc-sections)
endfunction()
