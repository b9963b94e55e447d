#!/usr/bin/env bash
# The system's main job: install what is needed, build, lay out the
# demonstration catalogue (a few hundred Latin and Cyrillic records, page
# templates, formats, server ini) and serve it through lighttpd at
# http://127.0.0.1:$TOLMA_DEMO_PORT/ (default 8080) until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build cgitolma_64 tolma64 make_catalogue
port=${TOLMA_DEMO_PORT:-8080}
site=$(mktemp -d "${TMPDIR:-/tmp}/tolma-demo.XXXXXX")
cleanup() { bash tools/serve.sh stop "$port" || true; rm -rf "$site"; }
trap cleanup EXIT
trap 'exit 0' INT TERM
bash tools/make_demo_site.sh "$site"
# The address / leads to the search form; nothing else but the gateway is served.
TOLMA_SERVE_HOME='C21COM=F&I21DBN=CAT' bash tools/serve.sh start "$port" "$site/cgi" >/dev/null
echo "The catalogue is served at http://127.0.0.1:$port/ (Ctrl-C stops it)"
while true; do sleep 1; done
