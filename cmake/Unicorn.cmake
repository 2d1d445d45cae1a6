# Unicorn, linked from Debian's static archive (the package is found in Dependencies.cmake):
# loading and relocating the shared library cost a typical emulator run about as much as
# running the guest. The emulator and the bare-Unicorn baseline link it the same way, so
# their times compare.
find_library(ORVALISK_UNICORN_ARCHIVE NAMES libunicorn.a HINTS ${UNICORN_LIBRARY_DIRS})
orvalisk_require(ORVALISK_UNICORN_ARCHIVE "Unicorn's static archive (libunicorn.a)" libunicorn-dev)
find_package(Threads REQUIRED)
add_library(orvalisk_unicorn INTERFACE)
target_include_directories(orvalisk_unicorn SYSTEM INTERFACE ${UNICORN_INCLUDE_DIRS})
target_link_libraries(orvalisk_unicorn INTERFACE ${ORVALISK_UNICORN_ARCHIVE} Threads::Threads m)

# A program whose whole-process time is measured: a position-dependent executable, so
# the dynamic loader has no relocations to apply to the engine's tables at start-up, and
# the C++ runtime linked in, which spares it most of its symbol look-ups.
function(orvalisk_measured_program target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_options(${target} PRIVATE -no-pie -static-libstdc++ -static-libgcc)
endfunction()
