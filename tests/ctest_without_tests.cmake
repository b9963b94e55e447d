# A build folder configured without the tests, as tools/demo.sh makes build/:
# CTest there must fail and say how to get the tests, not pass on nothing.
#   cmake -DSOURCE=<source tree> -DSCRATCH=<empty folder to use> -P ctest_without_tests.cmake
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${SCRATCH}" -G Ninja -DTOLMA_TESTS=OFF -DTOLMA_BENCH=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET ERROR_VARIABLE configureErrors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring without tests failed: ${configureErrors}")
endif()
execute_process(
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${SCRATCH}" --output-on-failure
  RESULT_VARIABLE ran OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${SCRATCH}")
if(ran EQUAL 0)
  message(FATAL_ERROR "ctest passed in a folder without tests:\n${output}${errors}")
endif()
if(NOT output MATCHES "TOLMA_TESTS=ON" OR NOT output MATCHES "tools/test.sh")
  message(FATAL_ERROR "ctest failed without saying how to build the tests:\n${output}${errors}")
endif()
