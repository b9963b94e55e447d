#!/usr/bin/env bash
# The system's main job on a small sample database.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
./build/gateway/cgitolma_64
