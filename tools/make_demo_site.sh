#!/usr/bin/env bash
# Lays out the demonstration site in SITE (created when missing): the
# catalogue CAT of a few hundred records (make_catalogue), its formats and
# sort descriptions, its parameter file, the page templates, the message
# template, error page and messages of the gateway's folder, and the server
# ini. The build folder is $TOLMA_BUILD_DIR, default build/ of the source tree.
# Serve SITE/cgi with tools/serve.sh (tools/demo.sh does): the web server's
# document root holds nothing of the site, and TOLMA_SERVE_HOME leads its
# address to the search form.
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
