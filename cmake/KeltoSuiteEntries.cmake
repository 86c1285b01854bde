# Read by CTest (a test include file that kelto_add_test writes): one CTest entry per GoogleTest
# suite of a test program, so that the tests of a suite share one start of the program. A
# sanitized program with Qt takes about as long to start and end as a short test takes to run.
#
# Input variables, set by the include file:
#   KELTO_SUITE_PROGRAM   the test program
#   KELTO_SUITE_LIST      the file of add_test() lines written here, read by CTest
#   KELTO_SUITE_ALONE     tests (Suite.Test) that run in a process of their own
#   KELTO_SUITE_ENV       the ENVIRONMENT property of every entry (a list)
#   KELTO_SUITE_LOCK      the RESOURCE_LOCK property of every entry (may be empty)
#
#   KELTO_SUITE_INCLUDE   the include file itself
#
# The list is made again whenever the program, the include file or this script is newer than it.

if(NOT EXISTS "${KELTO_SUITE_PROGRAM}")
  # Not built: one entry that fails and says so.
  add_test("${KELTO_SUITE_PROGRAM}_NOT_BUILT" "${KELTO_SUITE_PROGRAM}")
  return()
endif()

if(NOT EXISTS "${KELTO_SUITE_LIST}" OR "${KELTO_SUITE_PROGRAM}" IS_NEWER_THAN "${KELTO_SUITE_LIST}" OR
   "${KELTO_SUITE_INCLUDE}" IS_NEWER_THAN "${KELTO_SUITE_LIST}" OR
   "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${KELTO_SUITE_LIST}")
  execute_process(
    COMMAND "${KELTO_SUITE_PROGRAM}" --gtest_list_tests
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # One entry that fails and shows what the program printed: a program whose tests cannot be
    # listed must not pass for one without tests.
    add_test("${KELTO_SUITE_PROGRAM}_NOT_LISTED" "${KELTO_SUITE_PROGRAM}" --gtest_list_tests)
    set_tests_properties("${KELTO_SUITE_PROGRAM}_NOT_LISTED" PROPERTIES
                         PASS_REGULAR_EXPRESSION "^listing-failed-at-configure-time$")
    message(WARNING "${KELTO_SUITE_PROGRAM} could not list its tests (${result}): ${listing_errors}")
    return()
  endif()

  # "Suite." lines, each followed by indented "Test" lines; comments after '#' (parameters).
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.[ ]*$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("count_${suite}" 0)
    elseif(suite AND line MATCHES "^  ([^ ]+)")
      math(EXPR "count_${suite}" "${count_${suite}} + 1")
    endif()
  endforeach()

  # A suite's time-out grows with its tests, from the single test's 300 s up to 25 minutes; the
  # suites with more tests start first (COST), so that no long one is left to run alone at the end.
  set(properties "")
  if(KELTO_SUITE_ENV)
    string(APPEND properties " ENVIRONMENT [==[${KELTO_SUITE_ENV}]==]")
  endif()
  if(KELTO_SUITE_LOCK)
    string(APPEND properties " RESOURCE_LOCK [==[${KELTO_SUITE_LOCK}]==]")
  endif()
  set(content "")
  foreach(suite IN LISTS suites)
    set(excluded "")
    foreach(test IN LISTS KELTO_SUITE_ALONE)
      if(test MATCHES "^(.+)\\.[^.]+$" AND CMAKE_MATCH_1 STREQUAL suite)
        string(APPEND content
               "add_test([==[${test}]==] [==[${KELTO_SUITE_PROGRAM}]==] [==[--gtest_filter=${test}]==])\n"
               "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT 300${properties})\n")
        string(APPEND excluded ":${test}")
        math(EXPR "count_${suite}" "${count_${suite}} - 1")
      endif()
    endforeach()
    if(count_${suite} LESS_EQUAL 0)
      continue()
    endif()
    set(filter "${suite}.*")
    if(excluded)
      string(SUBSTRING "${excluded}" 1 -1 excluded)
      string(APPEND filter "-${excluded}")
    endif()
    math(EXPR timeout "300 * ${count_${suite}}")
    if(timeout GREATER 1500)
      set(timeout 1500)
    endif()
    string(APPEND content
           "add_test([==[${suite}]==] [==[${KELTO_SUITE_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${timeout} COST ${count_${suite}}${properties})\n")
  endforeach()
  file(WRITE "${KELTO_SUITE_LIST}" "${content}")
endif()

include("${KELTO_SUITE_LIST}")
