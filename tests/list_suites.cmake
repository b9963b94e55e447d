# Writes one CTest entry per test suite of a GoogleTest program, so that CTest
# runs the suites side by side and a time-out names the suite that ran out.
# Run after the program is built:
#   cmake -DBINARY=prog -DNAME=area -DOUTPUT=file -DTIMEOUT=s [-DENVIRONMENT=a=b;c=d] -P list_suites.cmake
# A suite's tests stay in one process, in their order, so that a suite's
# shared set-up (a served site, a large catalogue) is made once.
execute_process(COMMAND "${BINARY}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${result}): ${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with "." (a typed or
  # parameterized suite may carry a comment after it).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      continue()
    endif()
    set(test "${NAME}.${suite}")
    string(APPEND script "add_test([==[${test}]==] [==[${BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n")
    string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT}")
    if(ENVIRONMENT)
      string(APPEND script " ENVIRONMENT [==[${ENVIRONMENT}]==]")
    endif()
    string(APPEND script ")\n")
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${BINARY} lists no test suite")
endif()
file(WRITE "${OUTPUT}" "${script}")
