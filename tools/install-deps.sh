#!/usr/bin/env bash
# Installs from Debian 12's own package sources what a job needs.
#   install-deps.sh demo   the main job: compiler, build tools, the libraries
#                          the engine and the gateway link, lighttpd
#   install-deps.sh [all]  building and testing everything: the above, the
#                          test and benchmark libraries, clang for the fuzz
#                          targets, the outside tools the tests call, and the
#                          browser test's Node.js, npm, Chromium and
#                          playwright-core
# Before installing it says in one line what and how much; a failed step
# prints its own error and the command that failed.
set -euo pipefail
job=${1:-all}
case $job in demo|all) ;; *) echo "usage: $0 [demo|all]" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")/.." && pwd)

# Runs a command; on failure names it and stops with its exit code.
step() {
  local rc=0
  "$@" || rc=$?
  if ((rc)); then
    echo "install-deps: this command failed (exit $rc): $*" >&2
    exit "$rc"
  fi
}

pkgs=(cmake ninja-build g++ libicu-dev libssl-dev libcurl4-openssl-dev libjpeg-dev libgif-dev
      libarchive-dev lighttpd)
pkgs+=(libyaz5)  # tolma_load decodes MARC-8 through libyaz's decoder, loaded when a file needs it
if [ "$job" = all ]; then
  pkgs+=(ccache clang libgtest-dev libgmock-dev python3)
  pkgs+=(libbenchmark-dev libsqlite3-dev liblmdb-dev)  # the benchmarks, which compare with SQLite and LMDB
  pkgs+=(openssl)  # the HTTPS fetch tests make certificates and run s_server
  pkgs+=(qpdf poppler-utils djvulibre-bin)  # document page tests make and read PDF and DjVu files
  pkgs+=(yaz)  # ISO 2709 exchange tests read and write records with yaz-marcdump; the loader's MARC-8 tests
  pkgs+=(chromium ca-certificates)  # the browser test; npm fetches over HTTPS
  # A Node.js from elsewhere is kept (Debian's nodejs would conflict with it).
  command -v node >/dev/null || pkgs+=(nodejs)
  command -v npm >/dev/null || pkgs+=(npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo: apt-get install needs it" >&2; exit 1; }
    SUDO=(sudo)
  fi
  step "${SUDO[@]}" apt-get update -q
  # apt's own summary without installing: packages with their dependencies and sizes.
  plan=$("${SUDO[@]}" env LC_ALL=C apt-get install --assume-no "${missing[@]}" 2>&1 || true)
  count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<<"$plan")
  fetch=$(sed -n 's/^Need to get \([^ ]* [kMG]*B\).*/\1/p' <<<"$plan")
  disk=$(sed -n 's/^After this operation, \([^ ]* [kMG]*B\).*/\1/p' <<<"$plan")
  echo "install-deps ($job): installing ${#missing[@]} Debian packages, ${count:-?} with their dependencies" \
       "(${fetch:-?} to download, ${disk:-?} on disk): ${missing[*]}"
  step "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

[ "$job" = all ] || exit 0
step bash "$here/tests/browser/install_playwright.sh"
