# How tests are declared: labels, and what a test needs built before it runs.
include(GoogleTest)

# Every test carries one of these; `ctest -L <label>` runs one kind.
#   unit      host tests of the module's code, Sim, the tools
#   image     checks of the built image file
#   e2e       the real image run on the emulator
#   fuzz      fuzz targets replaying their corpora
#   firmware  the image inside real firmware
#   debugger  lldb and a raw client against the emulator's GDB remote stub
#   edk2      the package built by EDK II's own build, and its image
#   build     the commands' other build configurations, built whole
set(ORVALISK_TEST_LABELS unit image e2e fuzz firmware debugger edk2 build)

function(orvalisk_check_label name label)
  if(NOT label IN_LIST ORVALISK_TEST_LABELS)
    message(FATAL_ERROR "${name}: label '${label}' is none of ${ORVALISK_TEST_LABELS}")
  endif()
endfunction()

# A test that runs or reads a built file (the image, a program) does not make its own build
# wait for it: ctest brings those targets up to date first, in one setup test that every
# such test requires. After a full build that is a no-op.
set(ORVALISK_TEST_PROGRAMS_FIXTURE orvalisk_test_programs)
function(orvalisk_register_test_programs)
  set_property(GLOBAL APPEND PROPERTY ORVALISK_TEST_PROGRAMS ${ARGN})
endfunction()

# orvalisk_test_needs(<test> <target>...): for a test declared with add_test.
function(orvalisk_test_needs test)
  orvalisk_register_test_programs(${ARGN})
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${ORVALISK_TEST_PROGRAMS_FIXTURE})
endfunction()

# orvalisk_add_test(<name> SOURCES ... [LIBS ...] [LABEL <label>] [NEEDS <target> ...]):
# one GoogleTest executable against the host binding (Tests/Support); its cases carry LABEL (default
# unit) and NEEDS is what they run or read.
function(orvalisk_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;NEEDS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  orvalisk_check_label(${name} ${ARG_LABEL})
  set(properties LABELS ${ARG_LABEL})
  if(ARG_NEEDS)
    orvalisk_register_test_programs(${ARG_NEEDS})
    list(APPEND properties FIXTURES_REQUIRED ${ORVALISK_TEST_PROGRAMS_FIXTURE})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_precompile_headers(${name} REUSE_FROM test_sanitizer_options)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} host_binding test_sanitizer_options
    GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# Called once every test is declared: the setup test that builds what they need. It carries
# every label so that a run of one label still gets it.
function(orvalisk_add_test_programs_fixture)
  get_property(programs GLOBAL PROPERTY ORVALISK_TEST_PROGRAMS)
  if(NOT programs)
    return()
  endif()
  list(REMOVE_DUPLICATES programs)
  # Under the build folder's lock, as the scripts build it (scripts/setup.sh).
  add_test(NAME test_programs_built COMMAND flock ${CMAKE_BINARY_DIR}/.build.lock
    ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${programs})
  set_tests_properties(test_programs_built PROPERTIES
    FIXTURES_SETUP ${ORVALISK_TEST_PROGRAMS_FIXTURE} LABELS "${ORVALISK_TEST_LABELS}")
endfunction()
