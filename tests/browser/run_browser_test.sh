#!/usr/bin/env bash
# Lays out the demonstration site, serves it on a free loopback port and
# drives it in headless Chromium (catalogue_browser_test.mjs), then loads its
# pages with hostile text (hostile_pages_browser_test.mjs; the site gets one
# more record whose title is written as markup with event handlers). Then
# drives the sites of the README's walkthrough made from a MARC 21 and a
# UNIMARC file: the MARC 21 one's links, words and dictionary
# (walkthrough_browser_test.mjs), and on both what a reader types, how the
# records are shown and every dictionary term clicked
# (shipped_sites_browser_test.mjs). The walkthrough's sites are those that
# readme_site.sh --make left served in TOLMA_README_SITES/FORMAT (as the
# test's set-up makes them for it and for readme_site); without that
# variable they are made here, and removed at the end. TOLMA_BROWSER_PART
# runs one part alone, "catalogue" (the demonstration site), "marc21" or
# "unimarc" (that README site), so that CTest runs them side by side.
#   run_browser_test.sh [SCREENSHOT-PATH]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# Run as root, serve.sh serves as www-data: where root cannot become that
# user (a user namespace that maps no other user), the sites cannot be served.
if [ "$(id -u)" -eq 0 ] && ! said=$(runuser -u "${TOLMA_SERVE_USER:-www-data}" -- true 2>&1); then
  echo "skipped: run as root, the sites are served as ${TOLMA_SERVE_USER:-www-data}, which root cannot become here ($said)"
  exit 77
fi
part=${TOLMA_BROWSER_PART:-all}
case $part in all | catalogue | marc21 | unimarc) ;; *) echo "browser test: TOLMA_BROWSER_PART=$part: not a part" >&2; exit 2 ;; esac
# One installation at a time: the parts may start side by side.
flock "$here/tests/browser/install_playwright.sh" bash "$here/tests/browser/install_playwright.sh" >&2
site=
port=
build=${TOLMA_BUILD_DIR:-$here/build}
# The walkthrough's sites: shared ones, or made here in a folder of their own.
sites=${TOLMA_README_SITES:-}
own_sites=
if [ -z "$sites" ] && [ "$part" != catalogue ]; then
  own_sites=$(mktemp -d "${TMPDIR:-/tmp}/tolma-browser-readme.XXXXXX")
  chmod 0755 "$own_sites"
  sites=$own_sites
fi
cleanup() {
  if [ -n "$site" ]; then
    bash "$here/tools/serve.sh" stop "$port" || true
    rm -rf "$site"
  fi
  if [ -n "$own_sites" ]; then
    local format
    for format in marc21 unimarc; do
      bash "$here/tests/readme_site.sh" "$here" "$build" "$format" --stop "$own_sites/$format" >/dev/null 2>&1 || true
    done
    rm -rf "$own_sites"
  fi
}
trap cleanup EXIT
if [ "$part" = all ] || [ "$part" = catalogue ]; then
  site=$(mktemp -d "${TMPDIR:-/tmp}/tolma-browser.XXXXXX")
  chmod 0755 "$site"  # run as root, the server's own user must reach it
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  hostile_title="x\" autofocus onfocus=\"document.title='XSS'\" <img src=x onerror=\"document.title='XSS'\"> hostile"
  script_title="<script>document.title='XSS'</script> scripted"
  bash "$here/tools/make_demo_site.sh" "$site" 300 "$hostile_title" "$script_title" >/dev/null
  # A reader who may export from every address, and the export right of CAT
  # for every client: the export page shows records as they are stored.
  printf "1 0 'RI=',v30\n" >"$site/db/RDR.fst"
  printf '#30: BROWSER1\r\n#112: *.*.*.*\r\n*****\r\n' >"$site/readers.txt"
  "$build/tools/tolma_load" "$site/db/RDR" "$site/db/RDR" "$site/readers.txt" >/dev/null 2>&1
  cp "$site/data/CAT.par" "$site/data/RDR.par"
  sed -i 's/^\[CAT\]$/[CAT]\n*.*.*.*=1/' "$site/cgi/tolma_server.ini"
  # The text log in a folder of its own, closed to the server's user until
  # serve.sh gives it to the server's group (started as root).
  mkdir -m 0755 "$site/textlog"
  sed -i "s|^LogFolder=.*|&\nLogFileName=$site/textlog/requests.log|" "$site/cgi/tolma_server.ini"
  TOLMA_SERVE_HOME='C21COM=F&I21DBN=CAT' bash "$here/tools/serve.sh" start "$port" "$site/cgi" >/dev/null
  node "$here/tests/browser/catalogue_browser_test.mjs" "http://127.0.0.1:$port" "${1:-}"
  node "$here/tests/browser/hostile_pages_browser_test.mjs" "http://127.0.0.1:$port"
  # The pages the browser asked for left their lines in the text log.
  lines=$(grep -c '^DateTime=' "$site/textlog/requests.log" 2>/dev/null || true)
  if [ "${lines:-0}" -lt 10 ]; then
    echo "browser test: the text log $site/textlog/requests.log holds ${lines:-0} lines" >&2
    exit 1
  fi
fi
# The walkthrough's sites made from a MARC 21 and a UNIMARC file, served.
failed=0
for format in marc21 unimarc; do
  [ "$part" = all ] || [ "$part" = "$format" ] || continue
  if [ -n "$own_sites" ]; then
    bash "$here/tests/readme_site.sh" "$here" "$build" "$format" --make "$own_sites/$format" >&2
  fi
  walkthrough=$(cat "$sites/$format/site.txt" 2>/dev/null || true)
  case $walkthrough in
    "site: "*" port: "*) ;;
    *) echo "browser test: the walkthrough's $format site was not made: $walkthrough" >&2; exit 1 ;;
  esac
  address="http://127.0.0.1:${walkthrough##* port: }"
  [ "$format" = unimarc ] || node "$here/tests/browser/walkthrough_browser_test.mjs" "$address" BOOKS || failed=1
  node "$here/tests/browser/shipped_sites_browser_test.mjs" "$address" BOOKS "$format" || failed=1
done
exit "$failed"
