# The debug variant of the image, beside the shipped one: the same sources, settings and
# link rules, built to be stepped through. -O0 keeps every local in a stack slot for its
# whole scope and every call a call (no inlining, so `next` steps over a call and `finish`
# returns to a real caller); frame pointers let a backtrace walk frames the unwind data of
# a leaf does not describe. No LTO and no identical-code folding, so each function keeps its
# own address and name. The debug variant is never signed or shipped.
#   build/debug/Orvalisk.efi  with its .pdb (lldb-15) and .map
#   build/debug/Orvalisk.dwarf.efi  the same code with DWARF sections, for gdb
set(ORVALISK_DEBUG_IMAGE_DIR ${CMAKE_BINARY_DIR}/debug)
set(ORVALISK_DEBUG_IMAGE ${ORVALISK_DEBUG_IMAGE_DIR}/Orvalisk.efi)
set(ORVALISK_DEBUG_IMAGE_PDB ${ORVALISK_DEBUG_IMAGE_DIR}/Orvalisk.pdb)
set(ORVALISK_DEBUG_IMAGE_MAP ${ORVALISK_DEBUG_IMAGE_DIR}/Orvalisk.map)
set(ORVALISK_DEBUG_DWARF_IMAGE ${ORVALISK_DEBUG_IMAGE_DIR}/Orvalisk.dwarf.efi)

set(ORVALISK_DEBUG_IMAGE_CXXFLAGS ${ORVALISK_IMAGE_CXXFLAGS})
list(REMOVE_ITEM ORVALISK_DEBUG_IMAGE_CXXFLAGS -Oz -flto)
list(APPEND ORVALISK_DEBUG_IMAGE_CXXFLAGS -O0 -fno-omit-frame-pointer)
set(ORVALISK_DEBUG_IMAGE_LDFLAGS ${ORVALISK_IMAGE_LDFLAGS})
list(REMOVE_ITEM ORVALISK_DEBUG_IMAGE_LDFLAGS /opt:icf)

# gdb reads no PDB: the same objects once more with DWARF in place of CodeView, linked
# with the DWARF sections kept in the image (the loader ignores them; gdb reads them from
# the file through add-symbol-file).
set(ORVALISK_DEBUG_DWARF_CXXFLAGS ${ORVALISK_DEBUG_IMAGE_CXXFLAGS})
list(REMOVE_ITEM ORVALISK_DEBUG_DWARF_CXXFLAGS -gcodeview)
list(APPEND ORVALISK_DEBUG_DWARF_CXXFLAGS -gdwarf-4)
set(ORVALISK_DEBUG_DWARF_LDFLAGS ${ORVALISK_DEBUG_IMAGE_LDFLAGS})
list(FILTER ORVALISK_DEBUG_DWARF_LDFLAGS EXCLUDE REGEX "^/(debug|pdbaltpath:|pdbsourcepath:)")
list(APPEND ORVALISK_DEBUG_DWARF_LDFLAGS /debug:dwarf)

function(orvalisk_add_debug_image)
  orvalisk_image_inputs(sources includes)
  set(obj ${CMAKE_BINARY_DIR}/debug-image-obj)
  orvalisk_efi_compile(objects OBJDIR ${obj}/pdb SOURCES ${sources}
    CXXFLAGS ${ORVALISK_DEBUG_IMAGE_CXXFLAGS} ${includes} ASMFLAGS ${ORVALISK_IMAGE_ASMFLAGS} COMMENT debug image)
  orvalisk_efi_link(${ORVALISK_DEBUG_IMAGE} OBJECTS ${objects} LDFLAGS ${ORVALISK_DEBUG_IMAGE_LDFLAGS}
    MAP ${ORVALISK_DEBUG_IMAGE_MAP} PDB ${ORVALISK_DEBUG_IMAGE_PDB} IMPLIB ${obj}/Orvalisk.lib COMMENT debug image)
  orvalisk_efi_compile(dwarf_objects OBJDIR ${obj}/dwarf SOURCES ${sources}
    CXXFLAGS ${ORVALISK_DEBUG_DWARF_CXXFLAGS} ${includes} ASMFLAGS ${ORVALISK_IMAGE_ASMFLAGS} COMMENT debug image)
  orvalisk_efi_link(${ORVALISK_DEBUG_DWARF_IMAGE} OBJECTS ${dwarf_objects} LDFLAGS ${ORVALISK_DEBUG_DWARF_LDFLAGS}
    IMPLIB ${obj}/Orvalisk.dwarf.lib COMMENT debug image)
  add_custom_target(debug-image ALL DEPENDS ${ORVALISK_DEBUG_IMAGE} ${ORVALISK_DEBUG_DWARF_IMAGE})
endfunction()

orvalisk_add_debug_image()
