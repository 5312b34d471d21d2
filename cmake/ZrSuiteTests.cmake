# Run after a test binary is linked (cmake -P): lists its tests and writes
# CTEST_FILE with one ctest test per GoogleTest suite, named "<suite>.*",
# which runs the whole suite in one process. Used for binaries of pure unit
# tests, where a process per test would cost more than the tests. The
# suites named in FRESH_SUITES (a ;-list) keep a process per test, as
# gtest_discover_tests makes them: their tests rely on a fresh process.
#
#   -D TEST_EXECUTABLE=<binary> -D CTEST_FILE=<file> -D TEST_TIMEOUT=<s>
#   -D TEST_COST=<n> -D TEST_WORKING_DIR=<dir> -D FRESH_SUITES=<suites>
#   -D FRESH_TIMEOUT=<s>

cmake_policy(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list the tests of ${TEST_EXECUTABLE} (${result}):\n${listing}")
endif()

# Suite lines start in the first column and end with "." (a type parameter
# may follow as a comment); test lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
# Appends a test that runs the tests matching filter, named as the filter.
macro(add_filtered filter timeout)
  string(APPEND script
    "add_test([=[${filter}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${filter}]=] PROPERTIES WORKING_DIRECTORY [=[${TEST_WORKING_DIR}]=]"
    " TIMEOUT ${timeout} COST ${TEST_COST})\n")
endmacro()
set(fresh OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(fresh OFF)
    if(suite IN_LIST FRESH_SUITES)
      set(fresh ON)
    elseif(NOT suite MATCHES "^DISABLED_")
      # (A suite of disabled tests only is left to the disabled tests' own
      # switch, as with one test per process.)
      add_filtered("${suite}.*" ${TEST_TIMEOUT})
    endif()
  elseif(fresh AND line MATCHES "^  ([^ #]+)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      add_filtered("${suite}.${test}" ${FRESH_TIMEOUT})
    endif()
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
