#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: a release
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, the
# two-thread test under ThreadSanitizer, and a short bounded run of each fuzz
# target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh all
jobs=$(nproc)
# The compiler cache serves every checkout of the project, wherever it lies:
# paths are hashed relative to the checkout, and the build folder is left out.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

echo "== release build"
# The tests and benchmarks on, also where the demo configured build/ without them.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLMA_TESTS=ON -DTOLMA_BENCH=ON >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DTOLMA_SANITIZE=ON -DTOLMA_BENCH=OFF >/dev/null
ninja -C build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer (two contexts on two threads)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DTOLMA_TSAN=ON -DTOLMA_BENCH=OFF >/dev/null
ninja -C build-tsan test_api
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_api --gtest_filter='TwoThreads.*'

if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (bounded)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTOLMA_FUZZ=ON -DTOLMA_TESTS=OFF -DTOLMA_BENCH=OFF >/dev/null
  targets=$(for f in tests/fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
  ninja -C build-fuzz $targets
  # The targets run side by side, as many at a time as there are cores; each
  # writes its report to a file, printed when it fails. Any sanitizer report
  # fails the stage: undefined behaviour stops the run (the targets are built
  # not to recover from it, and told so again here), and a report that let
  # the run go on is found in the log.
  export FUZZ_LOGS=$(mktemp -d)
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=halt_on_error=1
  run_fuzz_target() {
    local f=$1 name corpus scratch rc=0
    name=$(basename "$f")
    corpus="tests/fuzz/corpus/${name#fuzz_}"
    # An input may take up to 30 s: a format of a few repeat groups, each
    # bounded at 5000 passes of a record-text selector, runs about 5 s a
    # group under the fuzzer's instrumentation, bounded work all the same.
    local args=(-max_total_time=30 -timeout=30 -rss_limit_mb=2048)
    # New inputs go to a scratch folder (the first one named); the checked-in
    # corpus is only read.
    scratch=$(mktemp -d)
    if [ -d "$corpus" ]; then "$f" "${args[@]}" "$scratch" "$corpus" >"$FUZZ_LOGS/$name.log" 2>&1 || rc=$?
    else "$f" "${args[@]}" "$scratch" >"$FUZZ_LOGS/$name.log" 2>&1 || rc=$?; fi
    rm -rf "$scratch"
    if ((rc)); then echo "fuzz target $name failed (exit $rc):"; tail -n 60 "$FUZZ_LOGS/$name.log"; return 1; fi
    if grep -qE 'runtime error:|ERROR: [A-Za-z]+Sanitizer|SUMMARY: [A-Za-z]+Sanitizer' "$FUZZ_LOGS/$name.log"; then
      echo "fuzz target $name: a sanitizer reported:"
      grep -m 20 -E -A 12 'runtime error:|ERROR: [A-Za-z]+Sanitizer' "$FUZZ_LOGS/$name.log"
      return 1
    fi
    echo "fuzz target $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$FUZZ_LOGS/$name.log" | tail -n 1)"
  }
  export -f run_fuzz_target
  printf '%s\n' build-fuzz/tests/fuzz/fuzz_* | while read -r f; do if [ -x "$f" ]; then echo "$f"; fi; done |
    xargs -P "$jobs" -I{} bash -c 'run_fuzz_target "$1"' _ {}
  rm -rf "$FUZZ_LOGS"
fi
echo "== all tests passed"
