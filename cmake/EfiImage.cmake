# Compiling and linking an EFI image, written once for every image the tree builds: the
# module, the firmware-run modules and the emulator tests' guard images. The compiler and
# linker are found in Dependencies.cmake.

# orvalisk_efi_compile(<out-var> OBJDIR <dir> SOURCES <file>... CXXFLAGS <flag>...
#                      [ASMFLAGS <flag>...] [DEPENDS <file>...] [COMMENT <text>])
#   One object per source, at <dir>/<source path from the checkout>.obj, listed in <out-var>.
#   Sources are named by absolute path, so the dependency files name headers ninja can find.
#   Through ccache where the host compiles go through it (cmake/CompilerCache.cmake).
function(orvalisk_efi_compile out)
  cmake_parse_arguments(ARG "" "OBJDIR;COMMENT" "SOURCES;CXXFLAGS;ASMFLAGS;DEPENDS" ${ARGN})
  set(objects)
  foreach(src ${ARG_SOURCES})
    file(RELATIVE_PATH rel ${ORVALISK_ROOT} ${src})
    set(obj ${ARG_OBJDIR}/${rel}.obj)
    get_filename_component(objdir ${obj} DIRECTORY)
    if(src MATCHES "\\.S$")
      set(flags ${ARG_ASMFLAGS})
    else()
      set(flags ${ARG_CXXFLAGS})
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${ORVALISK_CCACHE_LAUNCHER} ${ORVALISK_CLANGXX} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} ${ARG_DEPENDS}
      DEPFILE ${obj}.d
      COMMENT "${ARG_COMMENT}: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
    orvalisk_image_compile_command(${src} ${obj} ${ORVALISK_CLANGXX} ${flags})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# The image compiles in the build folder's compile_commands.json, beside CMake's host ones:
# an editor or clang-tidy then reads a module source with the image's own flags (the
# freestanding target), not only as a host test compiles it. Each compile is kept as a
# JSON entry here; orvalisk_image_compile_commands() writes them once everything is declared.
function(orvalisk_image_compile_command src obj)
  set(words)
  foreach(word ${ARGN} -c ${src} -o ${obj})
    string(REPLACE "\\" "\\\\" word "${word}")
    string(REPLACE "\"" "\\\"" word "${word}")
    list(APPEND words "\"${word}\"")
  endforeach()
  list(JOIN words ", " arguments)
  set_property(GLOBAL APPEND PROPERTY ORVALISK_IMAGE_COMPILE_COMMANDS
    "{\"directory\": \"${CMAKE_CURRENT_BINARY_DIR}\", \"file\": \"${src}\", \"output\": \"${obj}\", \"arguments\": [${arguments}]}")
endfunction()

# Writes image_compile_commands.json and adds the step that puts its entries ahead of
# CMake's in compile_commands.json (again whenever CMake writes that file anew).
function(orvalisk_image_compile_commands)
  get_property(entries GLOBAL PROPERTY ORVALISK_IMAGE_COMPILE_COMMANDS)
  list(JOIN entries ",\n" body)
  set(image_db ${CMAKE_BINARY_DIR}/image_compile_commands.json)
  file(CONFIGURE OUTPUT ${image_db} CONTENT "[\n${body}\n]\n" @ONLY)
  set(stamp ${CMAKE_BINARY_DIR}/CMakeFiles/compile_commands_merged.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DHOST=${CMAKE_BINARY_DIR}/compile_commands.json -DIMAGE=${image_db}
            -DSTAMP=${stamp} -P ${ORVALISK_ROOT}/cmake/MergeCompileCommands.cmake
    DEPENDS ${CMAKE_BINARY_DIR}/compile_commands.json ${image_db} ${ORVALISK_ROOT}/cmake/MergeCompileCommands.cmake
    COMMENT "compile_commands.json: the image compiles"
    VERBATIM)
  add_custom_target(compile-commands ALL DEPENDS ${stamp})
endfunction()

# orvalisk_efi_link(<image.efi> OBJECTS <obj>... LDFLAGS <flag>... [MAP <file>] [PDB <file>]
#                   [IMPLIB <file>] [COMMENT <text>])
#   Links <image.efi> with lld-link, writing the map and PDB where asked. /dll always writes
#   an import library; the images export nothing, so IMPLIB keeps it beside the objects.
function(orvalisk_efi_link image)
  cmake_parse_arguments(ARG "" "MAP;PDB;IMPLIB;COMMENT" "OBJECTS;LDFLAGS" ${ARGN})
  # Run in the build folder on paths relative to it: what the linker writes into the PDB
  # (object names, its own command line) then does not name the build folder.
  set(outputs ${image})
  set(flags ${ARG_LDFLAGS})
  foreach(kind MAP PDB IMPLIB)
    if(ARG_${kind})
      file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${ARG_${kind}})
      string(TOLOWER ${kind} option)
      list(APPEND flags /${option}:${rel})
      if(NOT kind STREQUAL "IMPLIB")
        list(APPEND outputs ${ARG_${kind}})
      endif()
    endif()
  endforeach()
  set(objects)
  foreach(obj ${ARG_OBJECTS})
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${obj})
    list(APPEND objects ${rel})
  endforeach()
  file(RELATIVE_PATH out ${CMAKE_BINARY_DIR} ${image})
  get_filename_component(name ${image} NAME)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${ORVALISK_LLD_LINK} ${flags} /out:${out} ${objects}
    DEPENDS ${ARG_OBJECTS}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "${ARG_COMMENT}: link ${name}"
    VERBATIM)
endfunction()
