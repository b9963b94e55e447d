#!/usr/bin/env bash
# tools/fuzz_stage.sh on a fuzz build of stand-in targets that behave as
# libFuzzer targets do: one dies of a finding (a sanitizer report of more
# than 60 lines, the failing input written to the artifact prefix, its
# scratch folder left behind as a sanitizer death leaves it), one reports
# undefined behaviour and goes on, one runs clean over its checked-in corpus.
# The stage must fail, print each report from its error line, keep the
# failing input and the log in the build's findings folder, and leave nothing
# in the folder it was started from, in the source tree or in the temporary
# folder.
#   fuzz_stage_test.sh SOURCE-DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-fuzz-stage-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A source tree of the stage's layout, with a corpus for the clean target.
mkdir -p "$scratch/src/tests/fuzz/corpus/clean" "$scratch/build/tests/fuzz" "$scratch/tmp" "$scratch/started"
echo "seed" >"$scratch/src/tests/fuzz/corpus/clean/seed"
cat >"$scratch/target" <<'EOF'
#!/usr/bin/env bash
# A stand-in libFuzzer target: options "-name=value", then folders.
name=$(basename "$0")
prefix=./
folders=()
for a in "$@"; do
  case $a in
    -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;;
    -*) ;;
    *) folders+=("$a") ;;
  esac
done
printf '%s\n' "${folders[@]}" >"$RECORD/$name.folders"
# The scratch folder, as the targets' own code makes it.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/$name.$$.XXXXXX")
echo 7 >"$scratch/db.mst"
echo "INFO: Seed: 1234"
for i in 1 2 3; do echo "#$i NEW cov: 10 ft: 12 corp: 1/1b"; done
case $name in
  fuzz_crash)
    echo "==$$==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011"
    echo "READ of size 1 at 0x602000000011 thread T0"
    for i in $(seq 0 69); do echo "    #$i 0x4f00$i in frame$i /src/unit.cpp:$i:1"; done
    echo "SUMMARY: AddressSanitizer: heap-buffer-overflow /src/unit.cpp:1:1 in frame0"
    printf 'the failing input' >"${prefix}crash-0123abcd"
    echo "artifact_prefix='$prefix'; Test unit written to ${prefix}crash-0123abcd"
    exit 1 ;;
  fuzz_reported)
    echo "/src/unit.cpp:3:5: runtime error: signed integer overflow: 2147483647 + 1"
    echo "    #0 0x4f0000 in frame0 /src/unit.cpp:3:5"
    echo "Done 10 runs in 1 second(s)"
    rm -rf "$scratch"
    exit 0 ;;
  *)
    echo "Done 42 runs in 1 second(s)"
    rm -rf "$scratch"
    exit 0 ;;
esac
EOF
for name in fuzz_crash fuzz_reported fuzz_clean; do
  cp "$scratch/target" "$scratch/build/tests/fuzz/$name"
  chmod +x "$scratch/build/tests/fuzz/$name"
done
export RECORD="$scratch/record"
mkdir -p "$RECORD"

status=0
out=$(cd "$scratch/started" && TMPDIR="$scratch/tmp" bash "$source_dir/tools/fuzz_stage.sh" "$scratch/src" "$scratch/build" 1 2>&1) ||
  status=$?
[ "$status" = 1 ] || { printf '%s\n' "$out"; fail "the stage's exit status is $status, not 1"; }

# Each report from its error line: the line after the stage's own is the
# error line, and the whole report follows it.
grep -A 1 -F 'fuzz target fuzz_crash failed (exit 1):' <<<"$out" | tail -n 1 |
  grep -q 'ERROR: AddressSanitizer: heap-buffer-overflow' || { printf '%s\n' "$out"; fail "the crash report's error line"; }
for line in '#69 0x4f0069 in frame69' 'SUMMARY: AddressSanitizer: heap-buffer-overflow' "Test unit written to $scratch/build/fuzz-findings/fuzz_crash/crash-0123abcd"; do
  grep -qF -- "$line" <<<"$out" || { printf '%s\n' "$out"; fail "the crash report: no '$line'"; }
done
grep -A 1 -F 'fuzz target fuzz_reported: a sanitizer reported:' <<<"$out" | tail -n 1 |
  grep -q 'runtime error: signed integer overflow' || { printf '%s\n' "$out"; fail "the undefined behaviour's report"; }
grep -qF 'INFO: Seed' <<<"$out" && { printf '%s\n' "$out"; fail "a report printed from before its error line"; }
grep -qF 'fuzz target fuzz_clean: Done 42 runs in 1 second(s)' <<<"$out" || { printf '%s\n' "$out"; fail "the clean run"; }

# The failing input and the logs kept in the build's findings folder, named.
[ "$(cat "$scratch/build/fuzz-findings/fuzz_crash/crash-0123abcd" 2>/dev/null)" = 'the failing input' ] ||
  fail "the failing input is not in the findings folder"
grep -qF "fuzz target fuzz_crash: its whole log and the input that failed it (if it wrote one) are in $scratch/build/fuzz-findings/fuzz_crash/" <<<"$out" ||
  { printf '%s\n' "$out"; fail "where the findings are"; }
for name in fuzz_crash fuzz_reported; do
  grep -q 'INFO: Seed' "$scratch/build/fuzz-findings/$name/$name.log" || fail "$name's whole log is not kept"
done
[ ! -e "$scratch/build/fuzz-findings/fuzz_clean" ] || fail "a findings folder for the clean run"

# The checked-in corpus read, never written: new inputs go elsewhere.
[ "$(sed -n 2p "$RECORD/fuzz_clean.folders")" = "$scratch/src/tests/fuzz/corpus/clean" ] || fail "the corpus is not read"
case $(sed -n 1p "$RECORD/fuzz_clean.folders") in "$scratch/src"/*) fail "new inputs go into the source tree" ;; esac
[ "$(wc -l <"$RECORD/fuzz_crash.folders")" = 1 ] || fail "a target without a corpus is given one"

# Nothing left where the stage started, in the source tree or in TMPDIR.
leftover=$(find "$scratch/started" "$scratch/src" "$scratch/tmp" -mindepth 1 ! -path "$scratch/src/tests*")
[ -z "$leftover" ] || fail "left behind: $leftover"
[ "$(find "$scratch/src" -type f | wc -l)" = 1 ] || fail "files written into the source tree"

# A second run starts without the first one's findings.
(cd "$scratch/started" && TMPDIR="$scratch/tmp" bash "$source_dir/tools/fuzz_stage.sh" "$scratch/src" "$scratch/build" 1 >/dev/null 2>&1) || true
[ "$(ls "$scratch/build/fuzz-findings/fuzz_crash" | wc -l)" = 2 ] || fail "findings of two runs mixed"

# Slow stand-in targets that note when they run, for the stage's stop and its
# number of targets at once.
mkdir -p "$scratch/slow/tests/fuzz" "$scratch/running" "$scratch/seen"
cat >"$scratch/slow_target" <<'EOF2'
#!/usr/bin/env bash
name=$(basename "$0")
echo $$ >"$RECORD/$name.pid"
touch "$RUNNING/$name"
ls "$RUNNING" | wc -l >>"$SEEN/$name"
sleep "$SLOW_SECONDS"
rm -f "$RUNNING/$name"
echo "Done 1 runs in 1 second(s)"
EOF2
for name in fuzz_slow_a fuzz_slow_b fuzz_slow_c; do
  cp "$scratch/slow_target" "$scratch/slow/tests/fuzz/$name"
  chmod +x "$scratch/slow/tests/fuzz/$name"
done
export RUNNING="$scratch/running" SEEN="$scratch/seen"

# TOLMA_FUZZ_JOBS=1 runs one target at a time; a setting that is no number is refused.
rm -f "$RECORD"/*
(cd "$scratch/started" && SLOW_SECONDS=0.3 TOLMA_FUZZ_JOBS=1 TMPDIR="$scratch/tmp" \
   bash "$source_dir/tools/fuzz_stage.sh" "$scratch/src" "$scratch/slow" 1 >/dev/null 2>&1) || fail "the slow targets' stage failed"
[ "$(cat "$scratch/seen"/* | sort -u)" = 1 ] || fail "TOLMA_FUZZ_JOBS=1 ran targets side by side: $(cat "$scratch/seen"/*)"
status=0
(cd "$scratch/started" && TOLMA_FUZZ_JOBS=two bash "$source_dir/tools/fuzz_stage.sh" "$scratch/src" "$scratch/slow" 1 >/dev/null 2>&1) ||
  status=$?
[ "$status" = 2 ] || fail "TOLMA_FUZZ_JOBS=two: exit status $status, not 2"

# TERM and INT stop the running targets at once, and leave no stage folder and
# no findings folder behind; INT does so too when the stage starts with INT
# ignored (as a command put in the background of a script does).
for case in TERM INT INT-ignored-at-start; do
  signal=${case%%-*}
  ignore=()
  [ "$case" = INT-ignored-at-start ] && ignore=(env --ignore-signal=INT)
  rm -f "$RECORD"/* "$scratch/running"/*
  rm -rf "$scratch/slow/fuzz-findings"
  (cd "$scratch/started" && SLOW_SECONDS=60 TOLMA_FUZZ_JOBS=3 TMPDIR="$scratch/tmp" \
     exec "${ignore[@]}" bash "$source_dir/tools/fuzz_stage.sh" "$scratch/src" "$scratch/slow" 1 >/dev/null 2>&1) &
  stage_pid=$!
  for _ in $(seq 100); do [ "$(ls "$scratch/running" | wc -l)" = 3 ] && break; sleep 0.1; done
  [ "$(ls "$scratch/running" | wc -l)" = 3 ] || fail "the slow targets did not start"
  pids=$(cat "$RECORD"/*.pid)
  kill "-$signal" "$stage_pid"
  status=0
  wait "$stage_pid" || status=$?
  case $signal in TERM) want=143 ;; INT) want=130 ;; esac
  [ "$status" = "$want" ] || fail "the stage stopped by $case: exit status $status, not $want"
  for pid in $pids; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "a target (process $pid) still runs after the stage was stopped by $case"
  done
  [ ! -e "$scratch/slow/fuzz-findings" ] || fail "an empty findings folder left after $case: $(find "$scratch/slow/fuzz-findings")"
  leftover=$(find "$scratch/tmp" -mindepth 1)
  [ -z "$leftover" ] || fail "left behind after $case: $leftover"
done
echo "fuzz stage: 1 passed, 0 failed"
