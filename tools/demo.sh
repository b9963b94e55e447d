#!/usr/bin/env bash
# The system's main job: install what it needs (compiler, build tools, the
# libraries the engine and the gateway link, lighttpd), build, lay out the
# demonstration catalogue (a few hundred Latin and Cyrillic records, page
# templates, formats, server ini) and serve it through lighttpd at
# http://127.0.0.1:$TOLMA_DEMO_PORT/ (default 8080) until interrupted.
# The site is laid out in a new folder, which it names; TOLMA_DEMO_KEEP=1
# keeps that folder when it stops.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh demo
# The tests and benchmarks are the test command's (tools/test.sh): a new build
# folder leaves them out, since their libraries are not installed here; one
# the test command configured keeps them.
options=()
[ -f build/CMakeCache.txt ] || options=(-DTOLMA_TESTS=OFF -DTOLMA_BENCH=OFF)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
ninja -C build cgitolma_64 tolma64 make_catalogue tolma_load tolma_setting tolma_site_rights
port=${TOLMA_DEMO_PORT:-8080}
keep=${TOLMA_DEMO_KEEP:-0}
site=$(mktemp -d "${TMPDIR:-/tmp}/tolma-demo.XXXXXX")
chmod 0755 "$site"  # run as root, the server's own user must reach it
# Only a server this run started is stopped: a start that failed (the port
# taken, by another site's server too) leaves whatever runs there alone.
started=0
cleanup() {
  [ "$started" = 0 ] || bash tools/serve.sh stop "$port" || true
  if [ "$keep" = 1 ]; then echo "The site stays in $site"; else rm -rf "$site"; fi
}
trap cleanup EXIT
# A stop asked for while the site is made or the server starts is taken
# once the start has ended, so that a server started meanwhile is known as
# this run's and stopped.
stop_asked=0
trap 'stop_asked=1' INT TERM
bash tools/make_demo_site.sh "$site"
[ "$stop_asked" = 0 ] || exit 0
# The address / leads to the search form; nothing else but the gateway is served.
TOLMA_SERVE_HOME='C21COM=F&I21DBN=CAT' bash tools/serve.sh start "$port" "$site/cgi" >/dev/null
started=1
trap 'exit 0' INT TERM
[ "$stop_asked" = 0 ] || exit 0
echo "The site is built in $site (server ini and messages in cgi/, page templates in frames/, the catalogue in db/, logs in logs/)"
if [ "$keep" = 1 ]; then echo "It is kept when the server stops (TOLMA_DEMO_KEEP=1)"
else echo "It is removed when the server stops; TOLMA_DEMO_KEEP=1 keeps it"; fi
echo "The catalogue is served at http://127.0.0.1:$port/ (Ctrl-C stops it)"
while true; do sleep 1; done
