# Registers a GoogleTest program with CTest one suite at a time: each suite
# runs as one process (`--gtest_filter=Suite.*`) instead of one process a
# test. Starting a test program costs about half a second of CPU (loading the
# Qt libraries, the sanitizer's set-up, relocating a large executable), which
# over some 1,700 tests was most of the test run's CPU on a two-core machine;
# a suite's tests share a fixture class and were always able to share a
# process (running a program whole does just that).
#
# KB_TEST_PER_SUITE=OFF registers every test on its own, as before, for a
# developer who wants `ctest -R` on one test.
include(GoogleTest)
option(KB_TEST_PER_SUITE "Run each GoogleTest suite as one CTest test" ON)
set(KB_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KbTestSuitesAdd.cmake)

# kb_discover_tests(<target> TIMEOUT <seconds a test> [PROCESS_PER_TEST <suite>...]
#                   [SHARDS <suite>=<count>...] [FULL_UNWIND <regex>]
#                   PROPERTIES <name value>...)
# The properties apply to every registered test. TIMEOUT is a single test's
# limit; a suite gets that plus a share for each further test. The suites
# named after PROCESS_PER_TEST still run each test in a process of its own:
# they start the application's composition, which (as in the application)
# settles process-wide things once, such as the data folder.
# The registered tests whose name ("Suite" or "Suite.Test") matches
# FULL_UNWIND record every allocation's stack in full: a library built
# without frame pointers (libgit2) ends the fast unwinder's stacks, so a leak
# of ours reached through it would show no frame of ours above the library.
# It is slow (and takes a lock the threads share), so it runs only there and
# keeps ten frames, enough to reach past the library's entry points.
# A suite named after SHARDS runs as that many CTest tests ("Suite.shard1of4"
# and so on), each a process over every count-th of its tests in listed
# order: a suite that alone would outlast the rest of a core's queue is
# spread over the cores, while each shard still shares the suite's set-up
# (its server, its fixture repository) among its own tests.
function(kb_discover_tests target)
  cmake_parse_arguments(D "" "TIMEOUT;FULL_UNWIND" "PROPERTIES;PROCESS_PER_TEST;SHARDS" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 120)
  endif()
  # Test programs start faster without position-independent relocation: a
  # sanitized program carries about a million relative relocations.
  target_link_options(${target} PRIVATE -no-pie)
  if(NOT KB_TEST_PER_SUITE)
    # One test a process: the whole program unwinds in full when any of it must.
    if(D_FULL_UNWIND)
      list(APPEND D_PROPERTIES ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=path_list_append:fast_unwind_on_malloc=0:malloc_context_size=10")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${D_TIMEOUT} ${D_PROPERTIES})
    return()
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(kb_suite_exe [==[$<TARGET_FILE:${target}>]==])
set(kb_suite_list [==[${list_file}]==])
set(kb_suite_timeout ${D_TIMEOUT})
set(kb_suite_properties [==[${D_PROPERTIES}]==])
set(kb_suite_isolated [==[${D_PROCESS_PER_TEST}]==])
set(kb_suite_shards [==[${D_SHARDS}]==])
set(kb_suite_full_unwind [==[${D_FULL_UNWIND}]==])
set(kb_suite_include [==[${include_file}]==])
include([==[${KB_TEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
