#!/usr/bin/env bash
# The main job end to end: create the sample catalogue, dump and check it,
# and list it in the brief format with its index definition loaded.
set -euo pipefail
tools=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$tools/make_sample_db" "$scratch/sample" "$source_dir/tools/sample/sample" | grep -q "34 records written and actualized" \
  || fail "sample not created"
dump=$("$tools/tolma_dump" -a -i -x "$source_dir/tools/sample/sample" --stem "$scratch/sample")
grep -q "^records: 34$" <<<"$dump" || fail "dump does not count 34 records"
grep -q "invariants hold" <<<"$dump" || fail "inverted file check"
grep -q "^records' postings: 34 records compared: they agree$" <<<"$dump" || fail "records against their postings"
grep -q "^master file: 34 records, .* versions: clean$" <<<"$dump" || fail "master file check"
grep -q "versions 3" <<<"$dump" || fail "no record with three versions"
grep -q "flags 0x01 \[deleted\]" <<<"$dump" || fail "deleted record not shown"
grep -q "flags 0x[0-9a-f][89]" <<<"$dump" && fail "a record is left not actualized"
# The inverted file comes from actualization: authors, title words, subjects.
terms=$("$tools/tolma_terms" "$scratch/sample" "A=" 1000)
grep -q "^ *1  A=БУЛГАКОВ$" <<<"$terms" || fail "author term of record 1"
subjects=$("$tools/tolma_terms" "$scratch/sample" "S=" 1000)
grep -q "^ *[0-9]*  S=" <<<"$subjects" || fail "no subject terms"

show=$("$tools/tolma_show" "$scratch/sample" "$source_dir/tools/sample/brief" \
       "$source_dir/tools/sample/sample" "$source_dir/tools/sample/sample")
grep -q "index definition .*: 11 lines; stop words .*: 30" <<<"$show" || fail "index definition not loaded"
grep -q "^    1  Булгаков М. А. Мастер и Маргарита : роман. - Москва : АСТ, 2015. - 480 p. \[Р2 Б90\]$" <<<"$show" \
  || fail "brief format of record 1"
grep -q "^   34  (deleted)$" <<<"$show" || fail "deleted record listed"
echo "sample catalogue: 1 passed, 0 failed"
