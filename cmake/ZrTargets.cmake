# Helpers that every subsystem folder uses to declare itself.
#
#   zr_library(<name> SOURCES <files...> [DEPENDS <libraries...>] [LIBS <system libs...>])
#     One static library per subsystem folder. DEPENDS names libraries of
#     subsystems built earlier; a dependency on a library not yet declared is
#     an error, so dependencies can only point downward.
#
#   zr_test_suite(<name> SOURCES <files...> DEPENDS <libraries...>)
#     One GoogleTest binary per subsystem; every test runs in its own process
#     (the libraries keep process-wide singletons) with a per-test timeout.
#
#   zr_benchmark(<name> SOURCES <files...> DEPENDS <libraries...>)
#     A Google Benchmark program; built with the project, never run by ctest.

set(ZR_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)
set(ZR_INSTALLED_INCLUDE ${CMAKE_SOURCE_DIR}/installed/include)
set(ZR_TEST_TIMEOUT 60 CACHE STRING "Per-test timeout in seconds")

function(zr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${name}: dependency ${dep} is not declared before it")
    endif()
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ZR_SOURCE_ROOT} ${ZR_INSTALLED_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS})
endfunction()

function(zr_test_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} zr_testkit GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ZR_TEST_TIMEOUT})
endfunction()

function(zr_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
