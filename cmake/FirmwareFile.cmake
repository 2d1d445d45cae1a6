# Firmware files built from PE32 images by orvalisk-fw, the module's own first:
# build/Orvalisk.ffs, an SMM driver file ready to go into a firmware volume.

# orvalisk_add_firmware_file(<target> OUTPUT <file.ffs> GUID <file GUID> TYPE <smm|peim|...>
#   PE32 <image> [UI <name>] [VERSION <text>] [DEPEX <expression>] [PE32_ALIGN <n>])
function(orvalisk_add_firmware_file target)
  cmake_parse_arguments(ARG "" "OUTPUT;GUID;TYPE;PE32;UI;VERSION;DEPEX;PE32_ALIGN" "" ${ARGN})
  set(args make-ffs --type ${ARG_TYPE} --guid ${ARG_GUID} --pe32 ${ARG_PE32} -o ${ARG_OUTPUT})
  if(ARG_DEPEX)
    list(APPEND args --depex ${ARG_DEPEX})
  endif()
  if(ARG_UI)
    list(APPEND args --ui ${ARG_UI})
  endif()
  if(ARG_VERSION)
    list(APPEND args --version ${ARG_VERSION})
  endif()
  if(ARG_PE32_ALIGN)
    list(APPEND args --pe32-align ${ARG_PE32_ALIGN})
  endif()
  # What makes the file besides its image and output, for a rebuild that must match it.
  set(content_args ${args})
  list(REMOVE_AT content_args 5 6 7 8)  # --pe32 <image> -o <file>
  set_property(GLOBAL PROPERTY ${target}_CONTENT_ARGS ${content_args})
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND orvalisk-fw ${args}
    DEPENDS orvalisk-fw ${ARG_PE32}
    COMMENT "firmware file: ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()

# The module's file: its name in every firmware image, and what the SMM core must have
# installed before it dispatches the driver (the entry point needs both protocols).
set(ORVALISK_FILE_GUID F87596FE-B4D0-47E3-A5FF-4DCBDBD34E74 CACHE INTERNAL "the module's firmware file name")
set(ORVALISK_FILE_VERSION 1.0 CACHE INTERNAL "the module's version section")
set(ORVALISK_FFS ${CMAKE_BINARY_DIR}/Orvalisk.ffs CACHE INTERNAL "the module's firmware file")
orvalisk_add_firmware_file(firmware-file
  OUTPUT ${ORVALISK_FFS}
  GUID ${ORVALISK_FILE_GUID}
  TYPE smm
  PE32 ${ORVALISK_IMAGE}
  UI Orvalisk
  VERSION ${ORVALISK_FILE_VERSION}
  DEPEX "gEfiSmmBase2ProtocolGuid AND gEfiSmmAccess2ProtocolGuid")

# The debug build's file: the same name, version and dependency, so the SMM core treats it
# as the driver it replaces (firmware-run.sh --debug-image).
set(ORVALISK_DEBUG_FFS ${ORVALISK_DEBUG_IMAGE_DIR}/Orvalisk.ffs CACHE INTERNAL "the debug build's firmware file")
orvalisk_add_firmware_file(debug-firmware-file
  OUTPUT ${ORVALISK_DEBUG_FFS}
  GUID ${ORVALISK_FILE_GUID}
  TYPE smm
  PE32 ${ORVALISK_DEBUG_IMAGE}
  UI Orvalisk
  VERSION ${ORVALISK_FILE_VERSION}
  DEPEX "gEfiSmmBase2ProtocolGuid AND gEfiSmmAccess2ProtocolGuid")
