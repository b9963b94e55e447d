#!/usr/bin/env bash
# Installs the browser test's playwright-core from npm into tests/browser, at
# the version package-lock.json pins (a release that runs on Debian 12's
# Node.js 18), unless that version is there already. Says what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for program in node npm; do
  command -v "$program" >/dev/null || { echo "browser test: $program is missing (Debian package: nodejs, npm)" >&2; exit 1; }
done
node_major=$(node -p 'process.versions.node.split(".")[0]')
if ((node_major < 18)); then
  echo "browser test: needs Node.js 18 or later, found $(node --version)" >&2
  exit 1
fi
wanted=$(node -p "require('$here/package-lock.json').packages['node_modules/playwright-core'].version")
have=$(node -p "try { require('$here/node_modules/playwright-core/package.json').version } catch { '' }")
[ "$have" = "$wanted" ] && exit 0
echo "browser test: installing playwright-core $wanted from npm into $here/node_modules (about 13 MB on disk)"
npm ci --no-audit --no-fund --prefix "$here" || {
  rc=$?
  echo "browser test: this command failed (exit $rc): npm ci --prefix $here" >&2
  exit "$rc"
}
