# Read by CTest (through a test include file) before it runs anything: lists
# the suites of one test program and adds a test for each. The list is kept
# beside the program.
#   kb_suite_exe, kb_suite_list, kb_suite_timeout, kb_suite_properties,
#   kb_suite_isolated (suites whose every test needs a process of its own),
#   kb_suite_full_unwind (a regular expression for the tests that unwind
#   every allocation's stack in full, or empty):
#   set by the include file that kb_discover_tests writes.
get_filename_component(kb_suite_program "${kb_suite_exe}" NAME)
if(NOT EXISTS "${kb_suite_exe}")
  # Not built: CTest reports the test as not run, which fails the run.
  add_test("${kb_suite_program}.not_built" "${kb_suite_exe}")
  return()
endif()
# Made again when the program or its registration (the include file) changed.
if(NOT EXISTS "${kb_suite_list}" OR "${kb_suite_exe}" IS_NEWER_THAN "${kb_suite_list}"
   OR "${kb_suite_include}" IS_NEWER_THAN "${kb_suite_list}")
  execute_process(COMMAND "${kb_suite_exe}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed TIMEOUT 60)
  if(NOT listed EQUAL 0)
    # A program that cannot list its tests fails the run as one test that
    # cannot start; what the program said is kept beside the list.
    file(WRITE "${kb_suite_list}.failed" "${listed}\n${listing}\n${listing_errors}")
    add_test("${kb_suite_program}.cannot_list_tests" "${kb_suite_list}.failed")
    return()
  endif()
  set(suites)
  set(counts)
  set(isolated_tests)
  set(suite "")
  set(count 0)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "Suite." or "Prefix/Suite.  # TypeParam = ..." starts a suite; an
    # indented line is one of its tests.
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      if(NOT suite STREQUAL "")
        list(APPEND suites "${suite}")
        list(APPEND counts ${count})
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(count 0)
    elseif(line MATCHES "^  ([^ ]+)")
      set(test "${CMAKE_MATCH_1}")
      if(NOT test MATCHES "^DISABLED_")
        math(EXPR count "${count} + 1")
        # (CTest reads this file with the oldest policies: no if(IN_LIST).)
        list(FIND kb_suite_isolated "${suite}" isolated)
        if(NOT isolated EQUAL -1)
          list(APPEND isolated_tests "${suite}.${test}")
        endif()
      endif()
    endif()
  endforeach()
  if(NOT suite STREQUAL "")
    list(APPEND suites "${suite}")
    list(APPEND counts ${count})
  endif()
  file(WRITE "${kb_suite_list}" "set(kb_suites [==[${suites}]==])\nset(kb_suite_counts [==[${counts}]==])\n"
                                "set(kb_isolated_tests [==[${isolated_tests}]==])\n")
endif()
include("${kb_suite_list}")
# Appended to the run's own sanitizer options (a ":"-separated list), so
# that leak checking and the rest stay as the run set them.
macro(kb_suite_unwind name)
  if(NOT kb_suite_full_unwind STREQUAL "" AND "${name}" MATCHES "${kb_suite_full_unwind}")
    set_tests_properties("${name}" PROPERTIES
      ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=path_list_append:fast_unwind_on_malloc=0:malloc_context_size=10")
  endif()
endmacro()
list(LENGTH kb_suites suite_total)
if(suite_total EQUAL 0)
  return()
endif()
math(EXPR last "${suite_total} - 1")
foreach(i RANGE ${last})
  list(GET kb_suites ${i} suite)
  list(GET kb_suite_counts ${i} count)
  if(count EQUAL 0)
    # Only disabled tests: nothing to run.
    continue()
  endif()
  list(FIND kb_suite_isolated "${suite}" isolated)
  if(NOT isolated EQUAL -1)
    foreach(test IN LISTS kb_isolated_tests)
      if(test MATCHES "^${suite}\\.")
        add_test("${test}" "${kb_suite_exe}" "--gtest_filter=${test}")
        set_tests_properties("${test}" PROPERTIES ${kb_suite_properties} TIMEOUT ${kb_suite_timeout})
        kb_suite_unwind("${test}")
      endif()
    endforeach()
    continue()
  endif()
  # A hung test still ends within a bounded time; a long suite is not cut
  # short for its length.
  math(EXPR timeout "${kb_suite_timeout} + 30 * (${count} - 1)")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  add_test("${suite}" "${kb_suite_exe}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES ${kb_suite_properties} TIMEOUT ${timeout})
  kb_suite_unwind("${suite}")
endforeach()
