# The host build of the module as the image is configured, and the binding of its host
# backend to Sim. The tests use both; so does the host_entry fuzz target, which every build
# has, with or without the tests.
add_library(host_binding STATIC ${CMAKE_CURRENT_LIST_DIR}/HostPlatform.cpp ${CMAKE_CURRENT_LIST_DIR}/HostSmm.cpp)
target_include_directories(host_binding PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${ORVALISK_MODULE_ROOT}/Sdk/Host
  ${ORVALISK_INCLUDE_DIRS})
target_link_libraries(host_binding PUBLIC sim orvalisk_host_flags)

orvalisk_add_host_module(orvalisk_host)
