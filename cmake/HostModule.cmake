# Host builds of the module: the same sources with the host backend of the lowest layer,
# under the sanitizers. Variants differ only in build settings (-D_PCD_VALUE_...).
add_library(orvalisk_host_flags INTERFACE)
target_compile_options(orvalisk_host_flags INTERFACE -g -Wall -Wextra)
if(ORVALISK_SANITIZE)
  target_compile_options(orvalisk_host_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(orvalisk_host_flags INTERFACE -fsanitize=address,undefined)
endif()

# orvalisk_add_host_module(<target>
#   [DEFINES _PCD_VALUE_X=... ...]   settings that differ from the image
#   [DEBUGLIB <sources>]             a debug library other than the module's own
#   [NO_ENTRY]                       leave out the entry routine (a test supplies one)
#   [NO_AUTOGEN])                    leave out AutoGen (a test supplies the lists)
function(orvalisk_add_host_module target)
  cmake_parse_arguments(ARG "NO_ENTRY;NO_AUTOGEN" "" "DEFINES;DEBUGLIB" ${ARGN})
  set(sources ${ORVALISK_LIBRARY_SOURCES} ${ORVALISK_SDK_SOURCES} ${ORVALISK_SDK_HOST_SOURCES})
  if(ARG_DEBUGLIB)
    list(APPEND sources ${ARG_DEBUGLIB})
  else()
    list(APPEND sources ${ORVALISK_DEBUGLIB_SOURCES})
  endif()
  if(NOT ARG_NO_AUTOGEN)
    list(APPEND sources ${ORVALISK_AUTOGEN_SOURCE})
  endif()
  if(NOT ARG_NO_ENTRY)
    list(APPEND sources ${ORVALISK_ENTRY_SOURCE})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${ORVALISK_INCLUDE_DIRS} ${ORVALISK_ROOT}/Sdk)
  target_compile_definitions(${target} PUBLIC ${ARG_DEFINES})
  target_compile_options(${target} PRIVATE -ffreestanding -fno-exceptions -fno-rtti
    "-fmacro-prefix-map=${ORVALISK_ROOT}/=")
  target_link_libraries(${target} PUBLIC orvalisk_host_flags)
endfunction()
