# Puts the image compiles (IMAGE, written by orvalisk_image_compile_commands) ahead of
# CMake's host compiles in HOST, the build folder's compile_commands.json, once: CMake
# writes HOST anew when it generates, and this step runs again after it.
#   cmake -DHOST=<compile_commands.json> -DIMAGE=<image_compile_commands.json> -DSTAMP=<file> -P MergeCompileCommands.cmake
file(READ ${HOST} host)
file(READ ${IMAGE} image)
string(STRIP "${image}" image)
string(STRIP "${host}" host)
string(LENGTH "${image}" length)
math(EXPR inner "${length} - 2")
string(SUBSTRING "${image}" 1 ${inner} entries)  # between the brackets
string(STRIP "${entries}" entries)
string(FIND "${host}" "${entries}" merged)
if(merged EQUAL -1 AND NOT entries STREQUAL "")
  string(SUBSTRING "${host}" 1 -1 rest)  # after the opening bracket
  string(STRIP "${rest}" rest)
  if(rest STREQUAL "]")
    set(joined "[\n${entries}\n]\n")
  else()
    set(joined "[\n${entries},\n${rest}\n")
  endif()
  # Written beside and renamed over, so a reader never sees half a file.
  file(WRITE ${HOST}.tmp "${joined}")
  file(RENAME ${HOST}.tmp ${HOST})
endif()
file(TOUCH ${STAMP})
