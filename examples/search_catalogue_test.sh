#!/usr/bin/env bash
# Runs the example program over a fresh sample catalogue and compares what it
# prints with the records the sample holds.
#   search_catalogue_test.sh EXAMPLE MAKE-SAMPLE-DB SOURCE-FOLDER
set -euo pipefail
example=$1
source_dir=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$2" "$scratch/sample" "$source_dir/tools/sample/sample" >/dev/null
brief=$source_dir/tools/sample/brief
status=0
expect() {
  local expression=$1 wanted=$2 got
  got=$("$example" "$scratch/sample" "$brief" "$expression" 2>&1) || got+=$'\n'"(exit $?)"
  if [ "$got" != "$wanted" ]; then
    printf 'FAIL: %s\n--- expected\n%s\n--- got\n%s\n' "$expression" "$wanted" "$got"
    status=1
  fi
}
expect "A=ТОЛСТОЙ" "3  Толстой Л. Н. Война и мир : роман-эпопея. Т. 1-2. - Москва : Эксмо, 2014. - 1280 p. [Р1 Т53]
4  Толстой Л. Н. Анна Каренина. - Москва : Эксмо, 2021. - 864 p. [Р1 Т53]
2 found"
expect 'K=РОМАН$ * G=2016' "9  Пастернак Б. Л. Доктор Живаго : роман. - Санкт-Петербург : Азбука, 2016. - 704 p. [Р2 П19]
1 found"
expect "K=NOSUCHWORD" "0 found"
got=$("$example" "$scratch/missing" "$brief" "K=A" 2>&1) && { echo "FAIL: a missing database is not reported"; status=1; }
grep -q "cannot open" <<<"$got" || { echo "FAIL: no message for a missing database: $got"; status=1; }
exit $status
