#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test: a release
# build, the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, every
# suite that starts threads (the journal, snapshots and readers beside writers) under
# ThreadSanitizer, and a short bounded run of each fuzz target.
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
asan_log=build-asan/ctest-output.log
if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --test-dir build-asan --output-on-failure -j "$jobs" 2>&1 | tee "$asan_log"; then
  # LeakSanitizer stops every thread at a test program's exit through a
  # tracer of its own, which can crash ("Tracer caught signal 11") after every
  # test passed: a fault of the tool, not of the code. Only when each failed
  # program failed so, and nothing else was reported, are those programs run
  # once more; any other failure ends the run.
  failed=$(grep -cE '\*\*\*(Failed|Timeout|Exception)' "$asan_log" || true)
  tracer=$(grep -c 'LeakSanitizer has encountered a fatal error' "$asan_log" || true)
  if [ "$failed" -gt 0 ] && [ "$failed" = "$tracer" ] && grep -q 'Tracer caught signal' "$asan_log" &&
     ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:|\[  FAILED  \]' "$asan_log"; then
    echo "== LeakSanitizer's tracer crashed at the exit of $failed test program(s) whose tests passed: run again"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure --rerun-failed
  else
    exit 1
  fi
fi

echo "== thread sanitizer (every suite that starts threads: the journal, actualization's part workers,"
echo "   programs run by formats, snapshots and readers beside writers)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
      -DTOLMA_TSAN=ON -DTOLMA_BENCH=OFF >/dev/null
ninja -C build-tsan test_api test_journal test_search test_storage test_actualize test_format
export TSAN_OPTIONS=halt_on_error=1
build-tsan/tests/test_api
build-tsan/tests/test_journal
# LongWriter writes 3,000 records in one thread: minutes under the sanitizer, and no thread to watch.
build-tsan/tests/test_actualize --gtest_filter='-LongWriter.*'
build-tsan/tests/test_search --gtest_filter='SearchAtOneCommit.*'
storage_threads=TReaderCacheTest.*:ReadersBesideWriter.*:StalledWriter.*:MultiProcess.*:LockOwners.*
storage_threads+=:CommitAnswers.*:OneNameTwoFolders.*:JournalOpen.*:ForkedChildLocks.*:ExportedInsertTest.*
storage_threads+=:InvertedBatch.*:InvertedLongKeys.TenPartsThroughUpdateBatches
build-tsan/tests/test_storage --gtest_filter="$storage_threads"
build-tsan/tests/test_format --gtest_filter='RemoteGet.*:ProgramRunner*:UniforPrograms.*'
unset TSAN_OPTIONS

if ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "== fuzz targets (bounded)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DTOLMA_FUZZ=ON -DTOLMA_TESTS=OFF -DTOLMA_BENCH=OFF >/dev/null
  targets=$(for f in tests/fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
  ninja -C build-fuzz $targets
  bash tools/fuzz_stage.sh . build-fuzz 30
fi
echo "== all tests passed"
