#!/usr/bin/env bash
# The test command's fuzz stage: a bounded run of every fuzz target of a fuzz
# build, side by side, as many at a time as there are cores (TOLMA_FUZZ_JOBS
# sets fewer or more).
#   fuzz_stage.sh SOURCE-DIR FUZZ-BUILD-DIR [SECONDS]
# Each target reads its checked-in corpus (SOURCE-DIR/tests/fuzz/corpus/NAME,
# when there is one) without writing to it. Everything a run writes (the new
# inputs, the files and folders the target makes under TMPDIR, the log) lies
# in one temporary folder of the stage, removed when the stage ends, however
# it ends: a target that dies of a sanitizer report skips its own clean-up.
# An input that fails a target (crash-*, timeout-*, oom-*, leak-*) is kept in
# FUZZ-BUILD-DIR/fuzz-findings/NAME/ with the target's whole log, and the
# target's report is printed from its error line. Exit status 1 when a target
# failed or a sanitizer reported. Stopped by INT or TERM, the stage stops its
# running targets first (they run in a process group of their own), then
# removes its folder and leaves no empty findings folder behind; its exit
# status is then 130 (INT) or 143 (TERM).
set -euo pipefail
# A shell cannot trap a signal that was ignored when it started (as INT is for
# a command put in the background of a script): the stage starts itself once
# more with INT at its default, so that its INT trap below takes hold.
if [ "${TOLMA_FUZZ_STAGE_INT:-}" != default ] && env --default-signal=INT true 2>/dev/null; then
  TOLMA_FUZZ_STAGE_INT=default exec env --default-signal=INT bash "$0" "$@"
fi
unset TOLMA_FUZZ_STAGE_INT
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
seconds=${3:-30}
jobs=${TOLMA_FUZZ_JOBS:-$(nproc)}
case $jobs in ''|*[!0-9]*|0) echo "TOLMA_FUZZ_JOBS must be a number of targets at once, 1 or more: $jobs" >&2; exit 2 ;; esac
findings="$build_dir/fuzz-findings"
stage=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-stage.XXXXXX")
runner=
# The targets' process group, when it still runs; then the stage's folder, and
# a findings folder that holds nothing (folders of targets that were stopped).
stop_targets() {
  if [ -n "$runner" ]; then
    kill -TERM -- "-$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
    runner=
  fi
}
clean_up() {
  stop_targets
  rm -rf "$stage"
  if [ -d "$findings" ]; then find "$findings" -depth -type d -empty -delete 2>/dev/null || true; fi
}
trap clean_up EXIT
trap 'clean_up; trap - EXIT; exit 130' INT
trap 'clean_up; trap - EXIT; exit 143' TERM
# Findings of an earlier run are not this run's.
rm -rf "$findings"
export FUZZ_STAGE="$stage" FUZZ_SOURCE="$source_dir" FUZZ_FINDINGS="$findings" FUZZ_SECONDS="$seconds"
# Any sanitizer report fails the stage: undefined behaviour stops the run (the
# targets are built not to recover from it, and told so again here), and a
# report that let the run go on is found in the log.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=halt_on_error=1

# A report's first line: a sanitizer's or libFuzzer's error line, or the
# line of undefined behaviour.
report_start='ERROR: ([A-Za-z]+Sanitizer|libFuzzer)|runtime error:'

# Prints a failed run's report from its error line on (at most 120 lines),
# keeps its log beside its findings and says where they are.
report() {
  local name=$1 log=$2 first
  first=$(grep -n -m 1 -E "$report_start" "$log" | cut -d: -f1 || true)
  if [ -n "$first" ]; then tail -n "+$first" "$log" | head -n 120; else tail -n 60 "$log"; fi
  mkdir -p "$FUZZ_FINDINGS/$name"
  cp "$log" "$FUZZ_FINDINGS/$name/$name.log"
  echo "fuzz target $name: its whole log and the input that failed it (if it wrote one) are in $FUZZ_FINDINGS/$name/"
}

# One target's run; what it says is printed at once when it ends, so that the
# reports of targets running side by side do not mix.
run_fuzz_target() {
  local f=$1 name rc=0
  name=$(basename "$f")
  run_one_target "$f" >"$FUZZ_STAGE/$name.said" 2>&1 || rc=$?
  cat "$FUZZ_STAGE/$name.said"
  return "$rc"
}

run_one_target() {
  local f=$1 name corpus work rc=0
  name=$(basename "$f")
  corpus="$FUZZ_SOURCE/tests/fuzz/corpus/${name#fuzz_}"
  work="$FUZZ_STAGE/$name"
  mkdir -p "$work/new" "$work/tmp" "$FUZZ_FINDINGS/$name"
  # An input may take up to 30 s: a format of a few repeat groups, each
  # bounded at 5000 passes of a record-text selector, runs about 5 s a group
  # under the fuzzer's instrumentation, bounded work all the same.
  local args=(-max_total_time="$FUZZ_SECONDS" -timeout=30 -rss_limit_mb=2048
              -artifact_prefix="$FUZZ_FINDINGS/$name/")
  # New inputs go to the first folder named; the checked-in corpus is only read.
  local folders=("$work/new")
  if [ -d "$corpus" ]; then folders+=("$corpus"); fi
  (cd "$work" && TMPDIR="$work/tmp" "$f" "${args[@]}" "${folders[@]}") >"$work/log" 2>&1 || rc=$?
  rmdir "$FUZZ_FINDINGS/$name" 2>/dev/null || true
  if ((rc)); then
    echo "fuzz target $name failed (exit $rc):"
    report "$name" "$work/log"
    return 1
  fi
  if grep -qE "$report_start|SUMMARY: [A-Za-z]+Sanitizer" "$work/log"; then
    echo "fuzz target $name: a sanitizer reported:"
    report "$name" "$work/log"
    return 1
  fi
  echo "fuzz target $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/log" | tail -n 1)"
}
export report_start
export -f run_fuzz_target run_one_target report

targets=()
for f in "$build_dir"/tests/fuzz/fuzz_*; do
  if [ -f "$f" ] && [ -x "$f" ]; then targets+=("$f"); fi
done
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz target in $build_dir/tests/fuzz" >&2; exit 1; }
status=0
# The targets run in a process group of their own (job control), which a
# signal to the stage stops whole; the stage waits for it in the background
# so that its traps run at once.
printf '%s\n' "${targets[@]}" >"$stage/targets"
set -m
xargs -a "$stage/targets" -P "$jobs" -I{} bash -c 'run_fuzz_target "$1"' _ {} &
runner=$!
set +m
wait "$runner" || status=1
runner=
rmdir "$findings" 2>/dev/null || true
exit "$status"
