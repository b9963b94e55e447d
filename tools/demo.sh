#!/usr/bin/env bash
# The system's main job on a small sample database: build, create a sample
# catalogue in a scratch folder through the library's calls, dump it, and
# show it formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
./build/gateway/cgitolma_64
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-demo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
./build/tools/make_sample_db "$scratch/sample"
./build/tools/tolma_dump -a -f "$scratch/sample"
# The catalogue as a reader sees it: every record in the brief format, with
# the sample's index definition and stop words loaded into the context.
./build/tools/tolma_show "$scratch/sample" tools/sample/brief tools/sample/sample tools/sample/sample
