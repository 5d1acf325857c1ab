option(KRV_TEST_PCH "Share one precompiled header (GoogleTest, GoogleMock, std) among the tests" ON)
# Each GoogleTest suite runs as one CTest test (one process for all its cases);
# OFF gives one CTest test, and one process, per case.
option(KRV_TEST_PER_SUITE "One CTest test per GoogleTest suite rather than per case" ON)

# The compile settings every test executable shares. In the sanitizer trees the
# tests' own code is built without optimisation: a test body is mostly
# expanded assertion macros, whose optimised and instrumented build costs
# twice as much. (The library code follows KRV_SANITIZE_OPTIMIZE, -O0 by
# default, so that setting it empty brings the libraries' -O back alone.)
function(krv_test_compile_settings target)
  if(KRV_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
    # A test program starts once per suite: linked at a fixed address, its
    # own pointers need no relocating when it loads.
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  if(KRV_TEST_PCH)
    if(target STREQUAL "krv_test_pch")
      target_precompile_headers(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/testsupport/test_pch.h>")
    else()
      target_precompile_headers(${target} REUSE_FROM krv_test_pch)
    endif()
  endif()
endfunction()

# The tests run the system's Python (Debian's python3, which the test command
# installs), not one that a home folder puts first in PATH (pyenv, a virtual
# environment): the tests see root's home empty, as on a fresh machine.
if(KRV_BUILD_TESTS AND NOT DEFINED Python3_EXECUTABLE)
  find_program(KRV_SYSTEM_PYTHON3 python3 PATHS /usr/bin /bin NO_DEFAULT_PATH)
  if(KRV_SYSTEM_PYTHON3)
    set(Python3_EXECUTABLE "${KRV_SYSTEM_PYTHON3}")
  endif()
endif()

if(KRV_BUILD_TESTS)
  # Owns the shared precompiled header; it is built only as the tests need it.
  add_executable(krv_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/testsupport/test_pch_holder.cpp)
  target_link_libraries(krv_test_pch PRIVATE GTest::gmock_main Threads::Threads)
  krv_test_compile_settings(krv_test_pch)
endif()

# krv_links_shared_devicecore(<out> <lib>...): TRUE in <out> when one of the
# libraries links libKRVDeviceCore.so, directly or through the link interfaces
# declared so far.
function(krv_links_shared_devicecore out)
  set(todo ${ARGN})
  set(seen "")
  while(todo)
    list(POP_FRONT todo item)
    # $<LINK_ONLY:x> (a static library's private link) and $<LINK_LIBRARY:F,x>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Za-z_]+,(.*)>$" "\\1" item "${item}")
    if(item STREQUAL "KRVDeviceCore")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(links "${item}" INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Every test of the ThreadSanitizer tree: `cmake --build <tree> --target
# krv_threaded_tests` builds them and what they link, and nothing else.
add_custom_target(krv_threaded_tests)

# krv_add_test(<name> LABELS <label>... SOURCES <file>... [LIBS <lib>...] [TSAN])
#
# One GoogleTest executable whose tests are registered with CTest carrying the
# labels: one CTest test per suite (KRV_TEST_PER_SUITE, the default) or per
# case. In the ThreadSanitizer tree (KRV_SANITIZE=thread) only the tests
# marked TSAN are built, and they also carry the label "tsan".
function(krv_add_test name)
  cmake_parse_arguments(T "TSAN" "" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT KRV_BUILD_TESTS)
    return()
  endif()
  set(labels ${T_LABELS})
  if(KRV_SANITIZE STREQUAL "thread")
    if(NOT T_TSAN)
      return()
    endif()
    list(APPEND labels tsan)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(KRV_SANITIZE STREQUAL "thread")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/tsan_suppressions.cpp)
  endif()
  # One copy of the device core per program: the test support library adds
  # the static one only where the program does not link the shared one.
  krv_links_shared_devicecore(shared_core ${T_LIBS})
  set_target_properties(${name} PROPERTIES KRV_SHARED_DEVICECORE ${shared_core})
  target_link_libraries(${name} PRIVATE ${T_LIBS} krv_testsupport krv_test_main Threads::Threads)
  krv_test_compile_settings(${name})
  if(KRV_SANITIZE STREQUAL "thread")
    add_dependencies(krv_threaded_tests ${name})
  endif()
  if(KRV_TEST_PER_SUITE)
    krv_register_suites(${name} "${labels}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Labels are set once the cases are known: a list given through
  # gtest_discover_tests' PROPERTIES is split, and every label after the first
  # would be read as a property name.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# Registers the suites of test program <name> when ctest starts (see
# KrvGTestSuites.cmake), so a program's suites are listed only after it is
# built. A suite is allowed 600 seconds per case, at most 1500 in all: bounds
# that only end a hang, which a suite of long cases on a loaded machine (four
# busy loops per core beside another suite) must not reach (the bus daemon's
# two memory cases, a thousand updates and two hundred killed clients, took
# 592 s there).
function(krv_register_suites name labels)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KRV_SUITES_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(KRV_SUITES_TARGET [==[${name}]==])
set(KRV_SUITES_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(KRV_SUITES_WORKDIR [==[${CMAKE_CURRENT_SOURCE_DIR}]==])
set(KRV_SUITES_LABELS [==[${labels}]==])
set(KRV_SUITES_CASE_TIMEOUT 600)
set(KRV_SUITES_MAX_TIMEOUT 1500)
include([==[${PROJECT_SOURCE_DIR}/cmake/KrvGTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# krv_add_fuzzer(<name> SOURCE <file> [SOURCES <file>...] CORPUS <dir> LABELS <label>... [LIBS <lib>...])
#
# With KRV_FUZZ (clang) this is a libFuzzer binary. Otherwise the same entry
# point is linked with a replay driver that runs every file of the checked-in
# corpus, registered as an ordinary test under the sanitizers. Both are built
# from the same sources (the entry point and SOURCES) and link the same LIBS,
# so a fuzz target that would not link fails the test build as well.
function(krv_add_fuzzer name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "SOURCES;LABELS;LIBS" ${ARGN})
  if(KRV_FUZZ)
    set(target ${name})
    add_executable(${target} ${F_SOURCE} ${F_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    # The seed corpus of each target, for scripts/fuzz-all.sh.
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-corpora/${name} "${F_CORPUS}\n")
  elseif(KRV_BUILD_TESTS AND NOT KRV_SANITIZE STREQUAL "thread")
    set(target ${name}_replay)
    add_executable(${target} ${F_SOURCE} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name}_corpus COMMAND ${target} ${F_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS "${F_LABELS};fuzz" TIMEOUT 300)
  else()
    return()
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
endfunction()

# krv_add_bench(<name> SOURCES <file>... LIBS <lib>...)
function(krv_add_bench name)
  cmake_parse_arguments(B "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KRV_BUILD_BENCH OR KRV_SANITIZE)
    return()
  endif()
  # One way to run them: a benchmark that reports an error fails the program.
  # OWN_MAIN: the sources hold a main that calls krvbench::runBenchmarks.
  set(main ${PROJECT_SOURCE_DIR}/bench/bench_main.cpp)
  if(B_OWN_MAIN)
    set(main)
  endif()
  add_executable(${name} ${B_SOURCES} ${main} ${PROJECT_SOURCE_DIR}/bench/run_benchmarks.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
