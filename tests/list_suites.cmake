# Writes one CTest entry per test suite of a GoogleTest program, so that CTest
# runs the suites side by side and a time-out names the suite that ran out.
# Run after the program is built:
#   cmake -DBINARY=prog -DNAME=area -DOUTPUT=file -DTIMEOUT=s [-DENVIRONMENT=a=b;c=d]
#         [-DCASE_SUITES=suite|suite...] [-DLONG=pattern] -P list_suites.cmake
# A suite's tests stay in one process, in their order, so that a suite's
# shared set-up (a served site, a large catalogue) is made once; the suites
# named in CASE_SUITES (long sweeps) give one entry per test instead. The
# entries whose whole name matches the regular expression LONG get the label
# "long" (ctest -LE long leaves them out).
cmake_policy(VERSION 3.20)
execute_process(COMMAND "${BINARY}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${result}): ${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "|" ";" case_suites "${CASE_SUITES}")
set(script "")
# Appends one CTest entry that runs the tests FILTER selects.
macro(add_entry test filter)
  string(APPEND script "add_test([==[${test}]==] [==[${BINARY}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT}")
  if(ENVIRONMENT)
    string(APPEND script " ENVIRONMENT [==[${ENVIRONMENT}]==]")
  endif()
  if(LONG AND "${test}" MATCHES "^(${LONG})$")
    string(APPEND script " LABELS long")
  endif()
  string(APPEND script ")\n")
endmacro()
set(suite "")
set(by_case FALSE)
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with "." (a typed or
  # parameterized suite may carry a comment after it).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(by_case FALSE)
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      set(suite "")
    elseif(suite IN_LIST case_suites)
      set(by_case TRUE)
    else()
      add_entry("${NAME}.${suite}" "${suite}.*")
    endif()
  elseif(by_case AND line MATCHES "^  ([^ #]+)")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      add_entry("${NAME}.${suite}.${case}" "${suite}.${case}")
    endif()
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${BINARY} lists no test suite")
endif()
file(WRITE "${OUTPUT}" "${script}")
