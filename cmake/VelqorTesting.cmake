# Helpers for tests, benchmarks and fuzz targets.
#
#   velqor_add_gtest(<name> SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2])
#     builds a GoogleTest program into build/tests and registers it with CTest.
#     Label "threads" marks tests that the tsan build runs; label "load"
#     marks load tests, which run alone (RUN_SERIAL) in the normal and
#     asan builds and not in the tsan build. With
#     VELQOR_TEST_LABEL set (the tsan build sets "threads"), a test without
#     that label is not built by default (still registered; run the build's
#     tests with `ctest -L <label>`), so a configuration compiles only the
#     tests it runs.
#   velqor_add_benchmark(<name> SOURCES ... LIBS ...)   (not run by CTest)
#   velqor_add_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir...])
#     (only with VELQOR_FUZZ) its seed folders (default: the corpus*
#     folders beside its CMakeLists.txt) are listed in build/fuzz-seeds/<name>
#     for tools/fuzz-smoke.sh.
find_package(GTest REQUIRED)

set(VELQOR_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(VELQOR_TEST_LABEL "" CACHE STRING
    "Build and register only the tests with this CTest label (empty: every test)")

function(velqor_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(VELQOR_TEST_LABEL AND (NOT VELQOR_TEST_LABEL IN_LIST T_LABELS OR
                            ("load" IN_LIST T_LABELS AND NOT VELQOR_TEST_LABEL STREQUAL "load")))
    # Still defined and registered (other files name it), but not built by
    # default: this configuration runs only `ctest -L ${VELQOR_TEST_LABEL}`.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VELQOR_TEST_DIR}
                        BUILD_RPATH "${VELQOR_OUTPUT_DIR}")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Tests take the re-entrant CRIT_SECTION twice on purpose, which the
    # analysis (it knows no re-entrant locks) reports; the marks are checked
    # on the libraries.
    target_compile_options(${name} PRIVATE -Wno-thread-safety)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VELQOR_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};VELQOR_BIN=${VELQOR_OUTPUT_DIR}"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if("load" IN_LIST T_LABELS)
    # A load test keeps many threads busy for a set time: run alone, so
    # that `ctest -j` neither starves it nor is starved by it.
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

function(velqor_add_benchmark name)
  if(NOT VELQOR_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark QUIET)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Threads::Threads)
  if(benchmark_FOUND)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
                        BUILD_RPATH "${VELQOR_OUTPUT_DIR}")
endfunction()

function(velqor_add_fuzzer name)
  if(NOT VELQOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  # Every target carries the fuzz builds' sanitizer defaults.
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/sanitizer_defaults.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT T_CORPUS)
    file(GLOB T_CORPUS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/corpus*)
  endif()
  set(seeds "")
  foreach(dir IN LISTS T_CORPUS)
    get_filename_component(dir ${dir} ABSOLUTE)
    if(IS_DIRECTORY ${dir})
      string(APPEND seeds "${dir}\n")
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-seeds/${name} "${seeds}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                        BUILD_RPATH "${VELQOR_OUTPUT_DIR}")
  set_property(GLOBAL APPEND PROPERTY VELQOR_FUZZERS ${name})
endfunction()
