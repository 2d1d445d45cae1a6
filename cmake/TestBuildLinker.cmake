# The test build (the default: Debug, under the sanitizers) links its host programs with lld,
# several times faster than the system linker on these programs (the static LLVM and
# Unicorn archives): once the compiles come from the cache, a fresh clone's build is mostly
# links. The release and fuzz builds, which the benchmarks and campaigns measure,
# keep the system linker; the test build_configurations links them as their commands do.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND ORVALISK_SANITIZE)
  find_program(ORVALISK_LD_LLD ld.lld)
  if(ORVALISK_LD_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
