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
# Started as root, lighttpd and the gateway run as the unprivileged user
# $TOLMA_SERVE_USER (default www-data), never as root: the server ini becomes
# readable by that user's group only (mode 0640), and the folders the gateway
# writes, as the server ini names them ([MAIN] LogFolder, the folders of
# [MAIN] LogFileName and EveryDayEmtyLogDB_Report unless they hold other
# files, when the named file alone is given, LockFolder, CacheFolder,
# [FullText] TextCacheRootPath and the database folders of the parameter files
# in DATAPATH), are given to that group (group-writable, set-group-ID so that
# new files stay the group's), except a folder that holds CGI-FOLDER, which
# stays read-only to it. The user must be able to reach CGI-FOLDER: every
# folder above it searchable.
# The gateway's standard error (a log line that could not be written, a key
# secret missing, a format file's warning) goes to cgi-error.log in the
# server's state folder, ${TMPDIR:-/tmp}/tolma-serve-PORT, beside the server's
# own error.log; stop removes that folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLMA_BUILD_DIR:-$here/build}
usage() { echo "usage: $0 start PORT CGI-FOLDER [STATIC-FOLDER] | stop PORT" >&2; exit 2; }
[ $# -ge 2 ] || usage
port=$2
[[ $port =~ ^[0-9]+$ ]] || usage
state=${TMPDIR:-/tmp}/tolma-serve-$port

# The value of KEY in [SECTION] of an ini file (letter case ignored, the first
# occurrence, blanks and CR trimmed); empty when absent.
ini_value() {
  awk -v section="$2" -v key="$3" '
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { name = $0; gsub(/^[ \t]*\[[ \t]*|[ \t]*\][ \t]*$/, "", name); inside = (tolower(name) == tolower(section)); next }
    inside && index($0, "=") {
      k = substr($0, 1, index($0, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == tolower(key)) { v = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v); print v; exit }
    }' "$1"
}

# A folder of the settings as a Linux path ("\" separates folders too); empty
# unless it is an absolute path of an existing folder below a top-level one
# (a setting that names / or /var is never given away whole).
site_folder() {
  local path=${1//\\//}
  [[ $path == /* ]] || return 0
  path=$(realpath -q -- "$path") || return 0
  if [[ $path == /*/* && -d $path ]]; then
    printf '%s\n' "$path"
  elif [ -d "$path" ]; then
    echo "$0: $path is not given to the server's group (a top-level folder)" >&2
  fi
  return 0
}

# The folder of a file named in the settings, as site_folder gives it, when it
# holds nothing but that file and the text log's dated copies; empty for a bare
# file name. A folder that holds other files (/var/log, a home folder) is never
# given away for one file: the file alone becomes the group's (made when
# missing), and the log is then not moved aside but appended to.
file_folder() {
  local path=${1//\\//} folder name entry
  [[ $path == */* ]] || return 0
  folder=$(site_folder "${path%/*}")
  [ -n "$folder" ] || return 0
  name=${path##*/}
  for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case ${entry##*/} in
      "$name" | tolmalog_copy_*) ;;
      *)
        echo "$0: $folder holds other files: only $folder/$name is given to the server's group" >&2
        if [ ! -e "$folder/$name" ] && [ ! -L "$folder/$name" ]; then
          install -m 0660 -g "$group" /dev/null "$folder/$name"
        elif [ -f "$folder/$name" ] && [ ! -L "$folder/$name" ]; then
          chgrp "$group" "$folder/$name"
          chmod g+rw "$folder/$name"
        fi
        return 0 ;;
    esac
  done
  printf '%s\n' "$folder"
}

# Gives the site of the CGI folder to the serving user's group: the server
# ini readable by it alone, the folders the gateway writes writable by it.
give_site() {
  local folder=$1 user=$2 group=$3 ini="" name data log
  chgrp -R "$group" "$folder"
  chmod -R g+rX "$folder"
  for name in tolma_server.ini webtolma_server.ini; do
    [ -f "$folder/$name" ] || continue
    chgrp "$group" "$folder/$name"
    chmod 0640 "$folder/$name"
    [ -n "$ini" ] || ini="$folder/$name"
  done
  if [ -n "$ini" ]; then
    local writable=() value par
    log=$(ini_value "$ini" MAIN LogFolder); log=${log:-/var/log/tolma/}
    for value in "$log" "$(ini_value "$ini" MAIN LockFolder)" "$(ini_value "$ini" MAIN CacheFolder)" \
                 "$(ini_value "$ini" FullText TextCacheRootPath)"; do
      [ -n "$value" ] && writable+=("$(site_folder "$value")")
    done
    # Files the gateway writes where the settings name them.
    for value in "$(ini_value "$ini" MAIN LogFileName)" "$(ini_value "$ini" MAIN EveryDayEmtyLogDB_Report)"; do
      [ -n "$value" ] && writable+=("$(file_folder "$value")")
    done
    data=$(ini_value "$ini" MAIN DATAPATH); data=$(site_folder "${data:-$folder}")
    if [ -n "$data" ]; then
      writable+=("$data")
      for par in "$data"/*.par "$data"/*.PAR; do
        [ -f "$par" ] || continue
        while IFS='=' read -r _ value; do
          writable+=("$(site_folder "${value%$'\r'}")")
        done <"$par"
      done
    fi
    for value in "${writable[@]}"; do
      [ -n "$value" ] || continue
      # The program, its ini and its templates are never the server's to change.
      case "$folder/" in "$value/"*)
        echo "$0: $value is not given to the server's group (it holds the program's folder)" >&2
        continue ;;
      esac
      chgrp -R "$group" "$value"
      chmod -R g+rwX "$value"
      find "$value" -type d -exec chmod g+s {} +
    done
  fi
  runuser -u "$user" -- test -x "$folder/cgitolma_64" || {
    echo "$0: the user $user cannot reach $folder: make the folders above it searchable (chmod o+x or g+x)" >&2
    exit 2
  }
}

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
  account=""
  if [ "$(id -u)" -eq 0 ]; then
    user=${TOLMA_SERVE_USER:-www-data}
    uid=$(id -u "$user" 2>/dev/null) || { echo "$0: there is no user $user to serve as" >&2; exit 2; }
    [ "$uid" -ne 0 ] || { echo "$0: the server never runs as root; TOLMA_SERVE_USER names another user" >&2; exit 2; }
    group=$(id -gn "$user")
    give_site "$folder" "$user" "$group"
    printf -v account 'server.username = "%s"\nserver.groupname = "%s"\n' "$user" "$group"
  fi
  cat >"$state/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_redirect", "mod_cgi")
server.document-root = "$root"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$state/lighttpd.pid"
server.errorlog = "$state/error.log"
# What the gateway writes to its standard error (an import that had to change
# bytes, a library it could not load) goes to a log of its own: lighttpd
# drops it otherwise, and takes no file for both.
server.breakagelog = "$state/cgi-error.log"
server.max-request-size = 32768
mimetype.assign = (".html" => "text/html", ".htm" => "text/html", ".txt" => "text/plain", "" => "application/octet-stream")
$account# The gateway's address, with or without a path after it, is the program and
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
  if [ -n "$account" ]; then
    # The server opens its error logs as its own user; the rest of its folder stays root's.
    install -m 0640 -o "$user" -g "$group" /dev/null "$state/error.log"
    install -m 0640 -o "$user" -g "$group" /dev/null "$state/cgi-error.log"
  fi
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
