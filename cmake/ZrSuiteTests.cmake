# Run after a test binary is linked (cmake -P): lists its tests and writes
# CTEST_FILE with one ctest test per GoogleTest suite, named "<suite>.*",
# which runs the whole suite in one process. Used for binaries of pure unit
# tests, where a process per test would cost more than the tests.
#
#   -D TEST_EXECUTABLE=<binary> -D CTEST_FILE=<file> -D TEST_TIMEOUT=<s>
#   -D TEST_COST=<n> -D TEST_WORKING_DIR=<dir>
#
# Death tests run in the threadsafe style: the child is a fresh copy of the
# program that runs only that test, so what a death test checks does not
# depend on what earlier tests of the process left behind (once-only
# initialisations, say), as when each test had a process of its own.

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
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    # A suite of disabled tests only is left to the disabled tests' own
    # switch, as with one test per process.
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    string(APPEND script
      "add_test([=[${suite}.*]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=] --gtest_death_test_style=threadsafe)\n"
      "set_tests_properties([=[${suite}.*]=] PROPERTIES WORKING_DIRECTORY [=[${TEST_WORKING_DIR}]=]"
      " TIMEOUT ${TEST_TIMEOUT} COST ${TEST_COST})\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
