# The only test of a build folder configured with TOLMA_TESTS=OFF: it fails
# and says how to build and run the real ones.
message(FATAL_ERROR
  "This build folder was configured without the tests (TOLMA_TESTS=OFF; tools/demo.sh builds build/ so). "
  "Run every test with: bash tools/test.sh. "
  "Or turn them on here and build them: cmake -S . -B build -DTOLMA_TESTS=ON && ninja -C build && ctest --test-dir build")
