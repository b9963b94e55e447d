#!/usr/bin/env bash
# Lays out the demonstration site in SITE (created when missing): the
# catalogue CAT of a few hundred records (make_catalogue), its formats and
# sort descriptions, its parameter file, the page templates, the message
# template, error page and messages of the gateway's folder, and the server
# ini. The build folder is $TOLMA_BUILD_DIR, default build/ of the source tree.
# Serve SITE/cgi with tools/serve.sh (tools/demo.sh does): the web server's
# document root holds nothing of the site, and TOLMA_SERVE_HOME leads its
# address to the search form. Run as root, the files made here that the
# server's user ($TOLMA_SERVE_USER, default www-data, as serve.sh serves)
# needs beyond what every user may are given to its group here, since
# serve.sh changes no file it did not make: the server ini readable by that
# group only (mode 0640, as make_key_secret.sh leaves it), the catalogue's
# database files readable and writable by it.
#   make_demo_site.sh SITE [RECORDS [TITLE...]]   (each TITLE: one more record with that title)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLMA_BUILD_DIR:-$here/build}
[ $# -ge 1 ] || { echo "usage: $0 SITE [RECORDS]" >&2; exit 2; }
mkdir -p "$1"
site=$(cd "$1" && pwd)
records=${2:-300}
shift $(( $# >= 2 ? 2 : 1 ))
mkdir -p "$site"/{cgi,frames,data,db,logs,locks}
# The catalogue's index definition (the words of titles, subjects, authors,
# publishers and years behind K=, as the search form promises) and stop words
# lie beside it, where the gateway looks for them; its folding file turns on
# the folding of Ё to Е and of the accents of Latin and Greek letters, so that
# a reader who types ЛЁС finds the records written with ЛЕС, and Muller those
# written with Müller.
cp "$here/tools/site/catalogue.fst" "$site/db/CAT.fst"
cp "$here/tools/sample/sample.stw" "$site/db/CAT.stw"
cp "$here/tools/site/catalogue.fold" "$site/db/CAT.fold"
"$build/tools/make_catalogue" "$site/db/CAT" "$site/db/CAT" "$records" "$@"
cp "$here"/tools/site/formats/* "$site/db/"
: >"$site/data/CAT.par"
for line in $(seq 1 10); do printf '%s=%s/db/\r\n' "$line" "$site" >>"$site/data/CAT.par"; done
sed "s|@SITE@|$site|g" "$here/tools/site/tolma_server.ini" >"$site/cgi/tolma_server.ini"
cp "$here"/tools/site/frames/* "$site/frames/"
cp "$here"/tools/site/cgi/* "$site/cgi/"
# Run as root: the server ini and the catalogue's files become the server's group's.
group=""
if [ "$(id -u)" -eq 0 ]; then group=$(id -gn "${TOLMA_SERVE_USER:-www-data}" 2>/dev/null) || group=""; fi
if [ -n "$group" ]; then
  chgrp "$group" "$site/cgi/tolma_server.ini"
  chmod 0640 "$site/cgi/tolma_server.ini"
  written=()
  for extension in mst xrf ifp l01 n01 jnl lck clean; do
    [ ! -f "$site/db/CAT.$extension" ] || written+=("$site/db/CAT.$extension")
  done
  chgrp "$group" "${written[@]}"
  chmod g+rw "${written[@]}"
fi
