#!/usr/bin/env bash
# Serves the gateway through lighttpd on the loopback interface.
#   serve.sh start PORT CGI-FOLDER   copies cgitolma_64 and libtolma64.so into
#                                    CGI-FOLDER (which holds the server ini and
#                                    what it names), writes a lighttpd
#                                    configuration, starts the server in the
#                                    background and prints its process id
#   serve.sh stop PORT               stops the server started for PORT
# The build folder is $TOLMA_BUILD_DIR, default build/ of the source tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLMA_BUILD_DIR:-$here/build}
usage() { echo "usage: $0 start PORT CGI-FOLDER | stop PORT" >&2; exit 2; }
[ $# -ge 2 ] || usage
port=$2
[[ $port =~ ^[0-9]+$ ]] || usage
state=${TMPDIR:-/tmp}/tolma-serve-$port

case $1 in
start)
  [ $# -eq 3 ] || usage
  folder=$(cd "$3" && pwd)
  install -m 0755 "$build/gateway/cgitolma_64" "$folder/cgitolma_64"
  install -m 0644 "$build/engine/libtolma64.so" "$folder/libtolma64.so"
  mkdir -p "$state"
  cat >"$state/lighttpd.conf" <<CONF
server.modules = ("mod_access", "mod_cgi")
server.document-root = "$folder"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$state/lighttpd.pid"
server.errorlog = "$state/error.log"
server.max-request-size = 32768
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html", ".htm" => "text/html", ".txt" => "text/plain", "" => "application/octet-stream")
# Programs ending in .cgi placed in the folder (the benchmarks' trivial page) run too.
cgi.assign = ("/cgitolma_64" => "", ".cgi" => "")
# Settings, logs, parameter files and the library are never served.
url.access-deny = (".ini", ".INI", ".log", ".LOG", ".par", ".PAR", ".so", ".mst", ".MST", ".xrf", ".XRF",
                   ".ifp", ".IFP", ".l01", ".L01", ".n01", ".N01", ".pft", ".PFT", "WebMsg.txt")
CONF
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
