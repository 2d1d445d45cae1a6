# The image: freestanding C++ for x86_64-windows, linked by lld-link into a PE32+ EFI
# boot-service driver (subsystem 11) with relocations, a map and a PDB beside it.
# The compiler and linker are found in Dependencies.cmake.

set(ORVALISK_IMAGE ${CMAKE_BINARY_DIR}/Orvalisk.efi)
set(ORVALISK_IMAGE_MAP ${CMAKE_BINARY_DIR}/Orvalisk.map)
set(ORVALISK_IMAGE_PDB ${CMAKE_BINARY_DIR}/Orvalisk.pdb)

# What every image needs, the module's and the emulator tests' purpose-built guard images
# alike: freestanding x86_64-windows code without red zone, stack probes or SSE.
set(ORVALISK_IMAGE_BASE_CXXFLAGS
  --target=x86_64-unknown-windows -std=c++20
  -ffreestanding -nostdlib -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -mno-red-zone -fno-stack-protector -fshort-wchar -mno-stack-arg-probe -mgeneral-regs-only
  -fno-builtin -Wall -Werror)
set(ORVALISK_IMAGE_ASMFLAGS --target=x86_64-unknown-windows)
set(ORVALISK_IMAGE_BASE_LDFLAGS
  /dll /driver /subsystem:efi_boot_service_driver /nodefaultlib /align:4096 /filealign:32 /machine:x64)

# The module's image is built for size: SMRAM is scarce. Each function and datum in a section
# of its own so the linker drops what nothing references (/opt:ref) and folds identical
# bodies (/opt:icf; nothing in the module compares function addresses); the whole program
# optimised at link time (-flto); switches as compare chains, not jump tables. Assertion
# texts name Library/... as the package does (the macro map). The debug data names the
# sources by paths relative to the checkout in the objects (no compilation directory to
# join them to), which the linker makes absolute under a fixed root of no machine's,
# ORVALISK_PDB_SOURCE_ROOT: a PDB (and so the image, whose /Brepro hash covers it) is the
# same from a checkout at any path. The debuggers map that root to the checkout
# (scripts/debug.sh, the emulator's and the firmware run's printed commands). The image
# itself names only the PDB's file name (/pdbaltpath).
set(ORVALISK_PDB_SOURCE_ROOT /orvalisk CACHE INTERNAL "the root of the source paths in the image's PDB")
set(ORVALISK_IMAGE_CXXFLAGS ${ORVALISK_IMAGE_BASE_CXXFLAGS}
  -Wextra -Oz -flto -ffunction-sections -fdata-sections -fno-jump-tables -g -gcodeview
  "-fmacro-prefix-map=${ORVALISK_MODULE_ROOT}/=" "-fdebug-prefix-map=${ORVALISK_ROOT}/=" -fdebug-compilation-dir=.)
set(ORVALISK_IMAGE_LDFLAGS ${ORVALISK_IMAGE_BASE_LDFLAGS}
  /entry:_ModuleEntryPoint /opt:ref /opt:icf
  /debug /pdbaltpath:%_PDB% /pdbsourcepath:${ORVALISK_PDB_SOURCE_ROOT})
# Two builds of one commit, in any build folder, give the same image (firmware teams sign
# and measure it): /Brepro puts a hash of the image where the link time would go (header
# and debug directory) and a hash of the PDB in its signature, so the PDB must name neither
# the build folder nor the checkout: the objects have no compilation directory, and the
# linker runs in the build folder on relative paths (orvalisk_efi_link), made absolute
# under ORVALISK_PDB_SOURCE_ROOT.
list(APPEND ORVALISK_IMAGE_LDFLAGS /Brepro)

# orvalisk_image_inputs(<sources-var> <includes-var>): what every build of the module's image
# compiles, the shipped one and its debug variant alike: each component's image sources, and
# the include folders as compiler flags.
function(orvalisk_image_inputs sources_var includes_var)
  set(sources)
  foreach(component ${ORVALISK_MODULE_COMPONENTS})
    orvalisk_component_sources(own ${component} IMAGE)
    list(APPEND sources ${own})
  endforeach()
  set(includes)
  foreach(dir ${ORVALISK_INCLUDE_DIRS})
    list(APPEND includes -I${dir})
  endforeach()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${includes_var} ${includes} PARENT_SCOPE)
endfunction()

function(orvalisk_add_image)
  orvalisk_image_inputs(sources includes)
  orvalisk_efi_compile(objects OBJDIR ${CMAKE_BINARY_DIR}/image-obj SOURCES ${sources}
    CXXFLAGS ${ORVALISK_IMAGE_CXXFLAGS} ${includes} ASMFLAGS ${ORVALISK_IMAGE_ASMFLAGS} COMMENT image)
  orvalisk_efi_link(${ORVALISK_IMAGE} OBJECTS ${objects} LDFLAGS ${ORVALISK_IMAGE_LDFLAGS}
    MAP ${ORVALISK_IMAGE_MAP} PDB ${ORVALISK_IMAGE_PDB} IMPLIB ${CMAKE_BINARY_DIR}/image-obj/Orvalisk.lib
    COMMENT image)
  add_custom_target(image ALL DEPENDS ${ORVALISK_IMAGE})
endfunction()

orvalisk_add_image()
