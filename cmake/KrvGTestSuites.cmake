# Run by ctest (included from a test program's include file written by
# krv_add_test): registers one CTest test per GoogleTest suite of the program.
#
# The suites are read from `<program> --gtest_list_tests` whenever the program
# is newer than the list kept in the build tree. Each test runs `--gtest_filter=Suite.*`,
# so every case still runs and a failure is reported by its case name in the
# test's output. Inputs, set by the include file:
#   KRV_SUITES_PROGRAM   the test program
#   KRV_SUITES_TARGET    its target name (for the stand-in test when unbuilt)
#   KRV_SUITES_LIST      the suites and their case counts, as last listed
#   KRV_SUITES_WORKDIR   working directory of the program
#   KRV_SUITES_LABELS    labels of every test
#   KRV_SUITES_CASE_TIMEOUT  seconds allowed per case
#   KRV_SUITES_MAX_TIMEOUT   seconds allowed for a whole suite at most

if(NOT EXISTS "${KRV_SUITES_PROGRAM}")
  # Fails the run rather than silently dropping the program's cases.
  add_test("${KRV_SUITES_TARGET}_NOT_BUILT" "${KRV_SUITES_TARGET}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${KRV_SUITES_LIST}" OR "${KRV_SUITES_PROGRAM}" IS_NEWER_THAN "${KRV_SUITES_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${KRV_SUITES_LIST}")
  execute_process(
    COMMAND "${KRV_SUITES_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${KRV_SUITES_WORKDIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE krv_listing
    ERROR_VARIABLE krv_listing_err
    RESULT_VARIABLE krv_listing_rc)
  if(NOT krv_listing_rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${KRV_SUITES_PROGRAM} failed (${krv_listing_rc}):\n"
      "${krv_listing}\n${krv_listing_err}")
  endif()

  # Only the names matter: characters that CMake lists treat specially, which
  # may appear in the comments after parameterised cases, are blanked first.
  string(REGEX REPLACE "[][;\\\\]" " " krv_listing "${krv_listing}")
  string(REPLACE "\n" ";" krv_listing "${krv_listing}")

  # Lines "Suite." (or "Prefix/Suite.  # TypeParam = ...") open a suite; the
  # indented lines below name its cases.
  set(krv_suites "")
  set(krv_suite "")
  foreach(krv_line IN LISTS krv_listing)
    if(krv_line MATCHES "^  ([^ ]+)")
      if(krv_suite STREQUAL "")
        continue()
      endif()
      math(EXPR krv_cases_${krv_suite} "${krv_cases_${krv_suite}} + 1")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        math(EXPR krv_enabled_${krv_suite} "${krv_enabled_${krv_suite}} + 1")
      endif()
    elseif(krv_line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
      set(krv_suite "${CMAKE_MATCH_1}")
      list(APPEND krv_suites "${krv_suite}")
      set(krv_cases_${krv_suite} 0)
      set(krv_enabled_${krv_suite} 0)
    endif()
  endforeach()

  set(krv_table "set(krv_suites [==[${krv_suites}]==])\n")
  foreach(krv_suite IN LISTS krv_suites)
    string(APPEND krv_table "set([==[krv_cases_${krv_suite}]==] ${krv_cases_${krv_suite}})\n"
      "set([==[krv_enabled_${krv_suite}]==] ${krv_enabled_${krv_suite}})\n")
  endforeach()
  file(WRITE "${KRV_SUITES_LIST}" "${krv_table}")
endif()
include("${KRV_SUITES_LIST}")

# A suite's output is read as skipped only when nothing in it passed and
# its last lines are the list of skipped cases: no failure list, no
# sanitizer report after it.
set(krv_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*(\n *YOU HAVE [0-9]+ DISABLED TESTS?\n*)?$")

foreach(krv_suite IN LISTS krv_suites)
  # A suite name another program already uses is qualified with the program's.
  get_property(krv_taken GLOBAL PROPERTY KRV_SUITE_NAMES)
  set(krv_test "${krv_suite}")
  list(FIND krv_taken "${krv_suite}" krv_at)
  if(krv_at GREATER -1)
    set(krv_test "${KRV_SUITES_TARGET}:${krv_suite}")
  endif()
  set_property(GLOBAL APPEND PROPERTY KRV_SUITE_NAMES "${krv_suite}")

  math(EXPR krv_timeout "${KRV_SUITES_CASE_TIMEOUT} * ${krv_cases_${krv_suite}}")
  if(krv_timeout GREATER KRV_SUITES_MAX_TIMEOUT)
    set(krv_timeout ${KRV_SUITES_MAX_TIMEOUT})
  endif()
  add_test("${krv_test}" "${KRV_SUITES_PROGRAM}" "--gtest_filter=${krv_suite}.*")
  set_tests_properties("${krv_test}" PROPERTIES
    WORKING_DIRECTORY "${KRV_SUITES_WORKDIR}"
    LABELS "${KRV_SUITES_LABELS}"
    TIMEOUT ${krv_timeout}
    SKIP_REGULAR_EXPRESSION "${krv_skipped}")
  if(krv_suite MATCHES "^DISABLED_" OR krv_enabled_${krv_suite} EQUAL 0)
    set_tests_properties("${krv_test}" PROPERTIES DISABLED TRUE)
  endif()
endforeach()
