#!/usr/bin/env bash
# The system's main job on a small sample database: build, create a sample
# catalogue in a scratch folder through the library's calls, dump it, list
# dictionary terms, and show it formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
./build/gateway/cgitolma_64
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Every record is written and actualized through TolmaRecUpdateTime, so the
# inverted file comes from actualization by the sample's index definition.
./build/tools/make_sample_db "$scratch/sample" tools/sample/sample
./build/tools/tolma_dump -a -f -i "$scratch/sample"
# A few dictionary terms with their posting counts: authors, title words, subjects.
for from in "A=" "K=M" "S="; do
  ./build/tools/tolma_terms "$scratch/sample" "$from" 6
done
# The catalogue as a reader sees it: every record in the brief format, with
# the sample's index definition and stop words loaded into the context.
./build/tools/tolma_show "$scratch/sample" tools/sample/brief tools/sample/sample tools/sample/sample
