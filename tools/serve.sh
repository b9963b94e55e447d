#!/usr/bin/env bash
# Serves the gateway through lighttpd on the loopback interface.
#   serve.sh start PORT CGI-FOLDER [STATIC-FOLDER]
#       copies cgitolma_64 and libtolma64.so into CGI-FOLDER (which holds the
#       server ini and what it names), writes a lighttpd configuration,
#       starts the server in the background and prints its process id
#   serve.sh stop PORT   stops the server started for PORT
# Only the address /cgitolma_64 reaches CGI-FOLDER, and there only the
# program: the settings, their backups, templates and logs beside it are
# never served. The document root is an empty folder of the server's own, or
# STATIC-FOLDER, a folder of static pages apart from CGI-FOLDER.
# TOLMA_SERVE_HOME=QUERY sends the address / on to /cgitolma_64?QUERY.
# The build folder is $TOLMA_BUILD_DIR, default build/ of the source tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLMA_BUILD_DIR:-$here/build}
usage() { echo "usage: $0 start PORT CGI-FOLDER [STATIC-FOLDER] | stop PORT" >&2; exit 2; }
[ $# -ge 2 ] || usage
port=$2
[[ $port =~ ^[0-9]+$ ]] || usage
state=${TMPDIR:-/tmp}/tolma-serve-$port

case $1 in
start)
  [ $# -eq 3 ] || [ $# -eq 4 ] || usage
  folder=$(cd "$3" && pwd -P)
  root=$state/www
  if [ $# -eq 4 ]; then
    root=$(cd "$4" && pwd -P)
    case "$root/" in "$folder/"*) echo "$0: the static folder lies in the CGI folder" >&2; exit 2 ;; esac
    case "$folder/" in "$root/"*) echo "$0: the CGI folder lies in the static folder" >&2; exit 2 ;; esac
  fi
  home=${TOLMA_SERVE_HOME:-}
  plain='^[A-Za-z0-9_=&.-]*$'
  [[ $home =~ $plain ]] || { echo "$0: TOLMA_SERVE_HOME holds other characters" >&2; exit 2; }
  mkdir -p "$state"
  if [ $# -eq 3 ]; then
    rm -rf "$root"
    mkdir -m 0755 "$root"
  fi
  install -m 0755 "$build/gateway/cgitolma_64" "$folder/cgitolma_64"
  install -m 0644 "$build/engine/libtolma64.so" "$folder/libtolma64.so"
  cat >"$state/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_redirect", "mod_cgi")
server.document-root = "$root"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$state/lighttpd.pid"
server.errorlog = "$state/error.log"
server.max-request-size = 32768
mimetype.assign = (".html" => "text/html", ".htm" => "text/html", ".txt" => "text/plain", "" => "application/octet-stream")
# The gateway's address, with or without a path after it, is the program and
# nothing else of its folder.
\$HTTP["url"] =~ "^/cgitolma_64(/|\$)" {
  alias.url = ("/cgitolma_64" => "$folder/cgitolma_64")
  cgi.assign = ("/cgitolma_64" => "")
}
# Programs ending in .cgi in the static folder (the benchmarks' trivial page) run too.
\$HTTP["url"] =~ "\\.cgi\$" {
  cgi.assign = (".cgi" => "")
}
CONF
  if [ -n "$home" ]; then
    printf 'url.redirect = ("^/$" => "/cgitolma_64?%s")\nurl.redirect-code = 302\n' "$home" >>"$state/lighttpd.conf"
  fi
  rm -f "$state/lighttpd.pid"
  lighttpd -f "$state/lighttpd.conf"
  for _ in $(seq 1 100); do
    [ -s "$state/lighttpd.pid" ] && break
    sleep 0.05
  done
  [ -s "$state/lighttpd.pid" ] || { cat "$state/error.log" >&2 || true; exit 1; }
  cat "$state/lighttpd.pid"
  ;;
stop)
  [ -s "$state/lighttpd.pid" ] || exit 0
  pid=$(cat "$state/lighttpd.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -rf "$state"
  ;;
*) usage ;;
esac
