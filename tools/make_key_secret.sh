#!/usr/bin/env bash
# Installation step: writes a fresh random secret for the gateway's
# time-limited reader keys into the server ini, as [Reader] KeySecret
# (replacing one that is there). The secret is never printed. The ini is
# left readable by its owner alone (mode 0600); run as root, by the group of
# the web server's user as well ($TOLMA_SERVE_USER, default www-data, as
# tools/serve.sh serves): owner root, that group, mode 0640.
#   make_key_secret.sh SERVER-INI
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SERVER-INI" >&2; exit 2; }
ini=$1
touch "$ini"
secret=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
tmp=$(mktemp "$(dirname "$ini")/.secret.XXXXXX")
trap 'rm -f "$tmp"' EXIT
awk -v secret="$secret" '
  function flush() { if (inReader && !done) { print "KeySecret=" secret; done = 1 } }
  /^[ \t]*\[/ {
    flush()
    name = $0; gsub(/^[ \t]*\[[ \t]*|[ \t]*\][ \t\r]*$/, "", name)
    inReader = (tolower(name) == "reader")
    print; next
  }
  inReader && tolower($0) ~ /^[ \t]*keysecret[ \t]*=/ { next }
  { print }
  END { flush(); if (!done) { print "[Reader]"; print "KeySecret=" secret } }
' "$ini" >"$tmp"
group=""
if [ "$(id -u)" -eq 0 ]; then
  group=$(id -gn "${TOLMA_SERVE_USER:-www-data}" 2>/dev/null) || group=""
fi
if [ -n "$group" ]; then
  chgrp "$group" "$tmp"
  chmod 0640 "$tmp"
else
  chmod 0600 "$tmp"
fi
mv "$tmp" "$ini"
trap - EXIT
echo "key secret written to $ini"
