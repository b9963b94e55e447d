#!/usr/bin/env bash
# Installs what building and testing the system needs on Debian 12.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang ccache libgtest-dev libgmock-dev libbenchmark-dev
      libicu-dev libssl-dev libjpeg-dev python3
      lighttpd libcurl4-openssl-dev)
pkgs+=(openssl)  # the HTTPS fetch tests make certificates and run s_server
pkgs+=(libsqlite3-dev)  # the benchmarks compare with SQLite
pkgs+=(chromium)  # the browser test of the demonstration catalogue, with Node and npm
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
pkgs+=(qpdf poppler-utils djvulibre-bin libgif-dev libarchive-dev)  # gateway document pages and archives
pkgs+=(yaz)  # ISO 2709 exchange tests read and write records with yaz-marcdump
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
# The browser test drives Chromium through playwright-core from npm.
here=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$here/tests/browser/node_modules/playwright-core" ] || npm install --silent --prefix "$here/tests/browser" >/dev/null
