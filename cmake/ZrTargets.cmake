# Helpers that every subsystem folder uses to declare itself.
#
#   zr_library(<name> SOURCES <files...> [DEPENDS <libraries...>] [LIBS <system libs...>]
#              [INCLUDES <extra public include dirs...>])
#     One static library per subsystem folder. DEPENDS names libraries of
#     subsystems built earlier; a dependency on a library not yet declared is
#     an error, so dependencies can only point downward.
#     Headers are included by their path below src/ ("common/utils/str.h"),
#     but src/ itself is on no include path: each library sees only the
#     headers of its own folder and of the libraries it depends on (through
#     an include tree of links in the build directory, remade at each
#     configure; a new header is picked up by the next build). An include of
#     a folder that is not declared, or that lies above, fails to compile.
#
#   zr_test_suite(<name> [PROCESS_PER_SUITE [FRESH_SUITES <suites...>]]
#                 SOURCES <files...> DEPENDS <libraries...>)
#     One GoogleTest binary per subsystem; every test runs in its own process
#     (the libraries keep process-wide singletons) with a per-test timeout.
#     PROCESS_PER_SUITE, for binaries of unit tests that need no fresh
#     process: ctest runs each GoogleTest suite in one process instead, as
#     the test "<suite>.*" (timeout ZR_SUITE_TIMEOUT, or TIMEOUT if longer),
#     where starting a sanitized process per test would cost more than the
#     tests; the FRESH_SUITES, whose tests rely on a fresh process (a
#     once-only initialisation, say), keep a process per test.
#     Test code is compiled without optimisation and, when ZR_UNITY_TESTS is
#     on, in batches of files: the libraries under test keep the build's
#     optimisation.
#
#   zr_fuzz_target(<name> [LOOPBACK_ONLY | OWN_PROGRAM]
#                  SOURCES <files...> DEPENDS <libraries...>)
#     A fuzz target: the sources define LLVMFuzzerTestOneInput. With ZR_FUZZ
#     (clang) it becomes the libFuzzer program fuzz_<name>, run by
#     scripts/fuzz. In the normal build its code joins a replay program
#     shared with the other targets (one link for all, not one each), and
#     ctest runs "<program> <name> <corpus>" over its corpus,
#     tests/fuzz/corpus/<name>/ (seed inputs and every input that once found
#     a fault). The target's two entry points are renamed in its objects so
#     that the targets can share a program. LOOPBACK_ONLY: its code looks up
#     names or connects to addresses from its input; kit/loopbackonly.cpp
#     joins it, and in the normal build it shares the program of the other
#     such targets. OWN_PROGRAM: it defines a hook of the whole program (the
#     leak checker's suppressions, say) that must not reach other targets;
#     it gets a replay program of its own. zr_fuzz_replay_programs() makes
#     the programs once every target is declared.
#
#   zr_benchmark(<name> [TIMEOUT <s>] SOURCES <files...> DEPENDS <libraries...>)
#     A Google Benchmark program. When tests are built, ctest runs it once
#     with the smallest iteration count (ZR_BENCH_SMOKE=1 in its
#     environment) so that a broken benchmark fails CI; its figures then mean
#     nothing. TIMEOUT replaces ZR_TEST_TIMEOUT as that run's hang guard.
#     In the sanitizer build its code is compiled with ZR_TEST_CODE_FLAGS.

set(ZR_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)
set(ZR_INCLUDE_TREES ${CMAKE_BINARY_DIR}/include)
set(ZR_TEST_TIMEOUT 60 CACHE STRING "Per-test timeout in seconds")
set(ZR_SUITE_TIMEOUT 180 CACHE STRING "Timeout in seconds of a suite run in one process")
set(ZR_TEST_CODE_FLAGS "-O0" CACHE STRING "Compile options of test code (after the build type's)")
option(ZR_UNITY_TESTS "Compile each test suite in batches of files" ON)
set(ZR_UNITY_BATCH 12 CACHE STRING "Test files per unity batch")

function(zr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LIBS;INCLUDES" ${ARGN})
  foreach(dep IN LISTS ARG_DEPENDS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "${name}: dependency ${dep} is not declared before it")
    endif()
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  # <build>/include/<name>/<folder below src>/<header> -> the header, for
  # the headers of this folder only (a library folder may hold the folders
  # of other libraries).
  file(RELATIVE_PATH rel ${ZR_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  set(tree ${ZR_INCLUDE_TREES}/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/${rel})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(file ${header} NAME)
    file(CREATE_LINK ${header} ${tree}/${rel}/${file} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${tree} ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS})
endfunction()

# Options shared by every target made of test code.
function(zr_test_code target)
  separate_arguments(flags UNIX_COMMAND "${ZR_TEST_CODE_FLAGS}")
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# TIMEOUT (seconds) replaces ZR_TEST_TIMEOUT for a suite whose tests take
# long by design (they start and kill programs). Such tests also get a COST
# of that many seconds: ctest -j starts them first where it has no times of
# its own yet (a fresh build), rather than leaving them for the end.
function(zr_test_suite name)
  cmake_parse_arguments(ARG "PROCESS_PER_SUITE" "TIMEOUT" "SOURCES;DEPENDS;FRESH_SUITES" ${ARGN})
  set(cost 0)
  if(ARG_TIMEOUT)
    set(cost ${ARG_TIMEOUT})
  else()
    set(ARG_TIMEOUT ${ZR_TEST_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  zr_test_code(${name})
  if(ZR_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZR_UNITY_BATCH})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} zr_testkit GTest::gmock GTest::gtest GTest::gtest_main)
  if(ARG_PROCESS_PER_SUITE)
    # As gtest_discover_tests does: the list is made after each link, and
    # ctest reads it through an include file that tolerates its absence.
    set(suite_timeout ${ZR_SUITE_TIMEOUT})
    if(ARG_TIMEOUT GREATER suite_timeout)
      set(suite_timeout ${ARG_TIMEOUT})
    endif()
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
    add_custom_command(TARGET ${name} POST_BUILD
      BYPRODUCTS ${list_file}
      COMMAND ${CMAKE_COMMAND}
        -D TEST_EXECUTABLE=$<TARGET_FILE:${name}>
        -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
        -D TEST_TIMEOUT=${suite_timeout}
        -D TEST_COST=${cost}
        "-D FRESH_SUITES=${ARG_FRESH_SUITES}"
        -D FRESH_TIMEOUT=${ARG_TIMEOUT}
        -D CTEST_FILE=${list_file}
        -P ${CMAKE_SOURCE_DIR}/cmake/ZrSuiteTests.cmake
      VERBATIM)
    file(WRITE ${include_file}
      "if(EXISTS \"${list_file}\")\n"
      "  include(\"${list_file}\")\n"
      "else()\n"
      "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} COST ${cost})
  endif()
endfunction()

function(zr_benchmark name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS" ${ARGN})
  # A smoke run that starts servers may take a longer hang guard; it is then
  # started early, as the long tests are.
  set(timeout ${ZR_TEST_TIMEOUT})
  set(cost 0)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
    set(cost ${ARG_TIMEOUT})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # The sanitizer build only smoke-runs benchmarks, so their own code is
  # compiled as test code is; figures come from a build without sanitizers.
  if(ZR_SANITIZE)
    zr_test_code(${name})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  if(ZR_BUILD_TESTS)
    add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0)
    set_tests_properties(${name}.smoke PROPERTIES
      ENVIRONMENT ZR_BENCH_SMOKE=1
      FAIL_REGULAR_EXPRESSION "ERROR OCCURRED"
      LABELS bench
      TIMEOUT ${timeout}
      COST ${cost})
  endif()
endfunction()

set(ZR_LOOPBACK_ONLY_SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/kit/loopbackonly.cpp)

function(zr_fuzz_target name)
  cmake_parse_arguments(ARG "LOOPBACK_ONLY;OWN_PROGRAM" "" "SOURCES;DEPENDS" ${ARGN})
  set(target fuzz_${name})
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(ZR_FUZZ)
    if(ARG_LOOPBACK_ONLY)
      list(APPEND ARG_SOURCES ${ZR_LOOPBACK_ONLY_SOURCE})
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(scope PRIVATE)
  else()
    set(program fuzz_replay)
    if(ARG_OWN_PROGRAM)
      set(program fuzz_replay_${name})
    elseif(ARG_LOOPBACK_ONLY)
      set(program fuzz_replay_loopback)
    endif()
    add_library(${target} OBJECT ${ARG_SOURCES})
    target_compile_definitions(${target} PRIVATE LLVMFuzzerTestOneInput=zr_fuzz_one_${name}
                                                 LLVMFuzzerInitialize=zr_fuzz_init_${name})
    zr_test_code(${target})
    set_property(GLOBAL APPEND PROPERTY ZR_FUZZ_PROGRAMS ${program})
    set_property(GLOBAL APPEND PROPERTY ZR_FUZZ_TARGETS_${program} ${name})
    if(ARG_LOOPBACK_ONLY)
      set_property(GLOBAL APPEND PROPERTY ZR_FUZZ_LOOPBACK_PROGRAMS ${program})
    endif()
    add_test(NAME fuzz.${name} COMMAND ${program} ${name} ${corpus})
    # A corpus is many cases in one process, as a suite run in one process
    # is: the same hang guard.
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${ZR_SUITE_TIMEOUT})
    # The program that links the objects links their libraries too.
    set(scope PUBLIC)
  endif()
  # tests/fuzz first: "kit/..." finds the fuzz kit, then the shared test kit.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} ${scope} ${ARG_DEPENDS} zr_fuzzkit)
endfunction()

# The replay programs of the normal build: each links the objects of its
# targets, the replay main and a table of the targets' entry points by name.
function(zr_fuzz_replay_programs)
  if(ZR_FUZZ)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY ZR_FUZZ_PROGRAMS)
  list(REMOVE_DUPLICATES programs)
  get_property(loopbackOnly GLOBAL PROPERTY ZR_FUZZ_LOOPBACK_PROGRAMS)
  foreach(program IN LISTS programs)
    get_property(names GLOBAL PROPERTY ZR_FUZZ_TARGETS_${program})
    set(declarations "")
    set(rows "")
    foreach(name IN LISTS names)
      string(APPEND declarations
        "extern \"C\" int zr_fuzz_one_${name}(const uint8_t* data, size_t size);\n"
        "extern \"C\" __attribute__((weak)) int zr_fuzz_init_${name}(int* argc, char*** argv);\n")
      string(APPEND rows "    {\"${name}\", zr_fuzz_one_${name}, zr_fuzz_init_${name}},\n")
    endforeach()
    set(table ${CMAKE_CURRENT_BINARY_DIR}/${program}_targets.cpp)
    string(CONCAT content
      "// Made by cmake: the fuzz targets of ${program}.\n"
      "#include \"kit/replay.h\"\n\n${declarations}\n"
      "const zrfuzz::ReplayTarget zrfuzz::kReplayTargets[] = {\n${rows}    {nullptr, nullptr, nullptr}};\n")
    # Written only when it changes, so that a configure relinks nothing.
    file(CONFIGURE OUTPUT ${table} CONTENT "${content}" @ONLY)
    set(sources ${CMAKE_SOURCE_DIR}/tests/fuzz/kit/replay_main.cpp ${table})
    if(program IN_LIST loopbackOnly)
      list(APPEND sources ${ZR_LOOPBACK_ONLY_SOURCE})
    endif()
    add_executable(${program} ${sources})
    zr_test_code(${program})
    target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_SOURCE_DIR}/tests)
    list(TRANSFORM names PREPEND fuzz_)
    target_link_libraries(${program} PRIVATE ${names} zr_fuzzkit)
  endforeach()
endfunction()
