# Host builds of the module: the same sources with the host backend of the lowest layer,
# under the sanitizers. Variants differ only in build settings (-D_PCD_VALUE_...) and in
# which components they take; each component is compiled once with the image's settings
# and again only for a variant whose settings it reads.
add_library(orvalisk_host_flags INTERFACE)
target_compile_options(orvalisk_host_flags INTERFACE -g -Wall -Wextra)
if(ORVALISK_SANITIZE)
  target_compile_options(orvalisk_host_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(orvalisk_host_flags INTERFACE -fsanitize=address,undefined)
endif()

# How module code is compiled for the host: freestanding, as in the image, with the
# module-relative source names its assertion texts carry. Private to the module's objects;
# what links a variant gets only the include folders and the host flags.
add_library(orvalisk_host_module_includes INTERFACE)
target_include_directories(orvalisk_host_module_includes INTERFACE ${ORVALISK_INCLUDE_DIRS} ${ORVALISK_MODULE_ROOT}/Sdk)
target_link_libraries(orvalisk_host_module_includes INTERFACE orvalisk_host_flags)
add_library(orvalisk_host_module_flags INTERFACE)
target_compile_options(orvalisk_host_module_flags INTERFACE -ffreestanding -fno-exceptions -fno-rtti
  "-fmacro-prefix-map=${ORVALISK_MODULE_ROOT}/=" "-fmacro-prefix-map=${ORVALISK_ROOT}/=")
target_link_libraries(orvalisk_host_module_flags INTERFACE orvalisk_host_module_includes)

# The object library of one component with one set of settings.
function(orvalisk_host_objects target component)
  orvalisk_component_sources(sources ${component} HOST)
  add_library(${target} OBJECT ${sources})
  target_compile_definitions(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE orvalisk_host_module_flags)
endfunction()

# Whether a component's own files name one of the settings <defines> overrides.
function(orvalisk_component_reads out component defines)
  orvalisk_component_sources(sources ${component} HOST)
  get_property(headers GLOBAL PROPERTY ORVALISK_COMPONENT_${component}_HEADERS)
  foreach(define ${defines})
    string(REGEX REPLACE "^_PCD_VALUE_([A-Za-z0-9_]+)=.*" "\\1" setting "${define}")
    foreach(file ${sources} ${headers})
      file(STRINGS ${file} uses REGEX "${setting}" LIMIT_COUNT 1)
      if(uses)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The objects of <component> for variant <variant> with settings <defines>: the shared ones
# (the image's settings) unless the component reads one of the settings.
function(orvalisk_component_objects out component variant defines)
  orvalisk_component_reads(reads ${component} "${defines}")
  if(reads)
    set(target ${variant}.${component})
    orvalisk_host_objects(${target} ${component} ${defines})
  else()
    set(target orvalisk_host.${component})
    if(NOT TARGET ${target})
      orvalisk_host_objects(${target} ${component})
    endif()
  endif()
  set(${out} $<TARGET_OBJECTS:${target}> PARENT_SCOPE)
endfunction()

# A setting a variant overrides must be read somewhere, or the variant silently tests the
# image's settings (a misspelt name, a setting since removed).
function(orvalisk_check_settings target defines)
  foreach(define ${defines})
    if(NOT define MATCHES "^_PCD_VALUE_([A-Za-z0-9_]+)=")
      message(FATAL_ERROR "${target}: ${define} is not a build setting (_PCD_VALUE_<name>=<value>)")
    endif()
    file(STRINGS ${ORVALISK_SETTINGS_HEADER} known REGEX "define _PCD_VALUE_${CMAKE_MATCH_1} ")
    if(NOT known)
      message(FATAL_ERROR "${target}: no build setting ${CMAKE_MATCH_1} in ${ORVALISK_SETTINGS_HEADER}")
    endif()
  endforeach()
endfunction()

# orvalisk_add_host_module(<target>
#   [DEFINES _PCD_VALUE_X=... ...]   settings that differ from the image
#   [DEBUGLIB <component>|<sources>] a debug library other than the module's own: a host
#                                    component, or sources compiled into this variant alone
#   [WITHOUT <component> ...]        leave components out (a test supplies their functions)
#   [NO_ENTRY]                       leave out the entry routine (WITHOUT Entry)
#   [NO_AUTOGEN])                    leave out AutoGen (WITHOUT AutoGen)
function(orvalisk_add_host_module target)
  cmake_parse_arguments(ARG "NO_ENTRY;NO_AUTOGEN" "" "DEFINES;DEBUGLIB;WITHOUT" ${ARGN})
  orvalisk_check_settings(${target} "${ARG_DEFINES}")
  set(components ${ORVALISK_MODULE_COMPONENTS})
  set(own_sources)
  if(ARG_DEBUGLIB)
    list(REMOVE_ITEM components BaseDebugLibSerialPort)
    get_property(is_component GLOBAL PROPERTY ORVALISK_COMPONENT_${ARG_DEBUGLIB}_DIR SET)
    if(is_component)
      list(APPEND components ${ARG_DEBUGLIB})
    else()
      set(own_sources ${ARG_DEBUGLIB})
    endif()
  endif()
  if(ARG_NO_ENTRY)
    list(APPEND ARG_WITHOUT Entry)
  endif()
  if(ARG_NO_AUTOGEN)
    list(APPEND ARG_WITHOUT AutoGen)
  endif()
  if(ARG_WITHOUT)
    list(REMOVE_ITEM components ${ARG_WITHOUT})
  endif()

  set(objects)
  foreach(component ${components})
    orvalisk_component_objects(own ${component} ${target} "${ARG_DEFINES}")
    list(APPEND objects ${own})
  endforeach()
  add_library(${target} STATIC ${own_sources} ${objects})
  target_compile_definitions(${target} PUBLIC ${ARG_DEFINES})
  target_link_libraries(${target} PUBLIC orvalisk_host_module_includes)
  if(own_sources)
    target_link_libraries(${target} PRIVATE orvalisk_host_module_flags)
  endif()
endfunction()
