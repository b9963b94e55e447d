#!/usr/bin/env bash
# Serves the gateway through lighttpd on the loopback interface.
#   serve.sh start PORT CGI-FOLDER [STATIC-FOLDER]
#       copies cgitolma_64 and libtolma64.so into CGI-FOLDER (which holds the
#       server ini and what it names), writes a lighttpd configuration,
#       starts the server in the background and says its address and process
#   serve.sh stop PORT   stops the server started for PORT
# Only the address /cgitolma_64 reaches CGI-FOLDER, and there only the
# program: the settings, their backups, templates and logs beside it are
# never served. The document root is an empty folder of the server's own, or
# STATIC-FOLDER, a folder of static pages apart from CGI-FOLDER.
# TOLMA_SERVE_HOME=QUERY sends the address / on to /cgitolma_64?QUERY.
# The build folder is $TOLMA_BUILD_DIR, default build/ of the source tree.
#
# The server's state (its configuration, process id, document root and error
# logs) lies in a folder that only the user who runs this script may change:
# /run/tolma-serve-PORT for root; for another user tolma-serve-PORT in
# $XDG_RUNTIME_DIR when that is the user's own folder, else in ${TMPDIR:-/tmp}.
# An existing folder of that name that is a link, belongs to another user or
# that others may write is refused: its owner could change the configuration
# before the server reads it, or the process that stop ends.
# The gateway's standard error (a log line that could not be written, a key
# secret missing, a request that failed, a format file's warning) goes to
# cgi-error.log there, beside the server's own error.log; both are kept when
# the server stops, and appended to by the next start.
#
# A start on a port where a server runs (this script's or another program's)
# changes nothing and fails; stop fails when something still listens on the
# port after it.
#
# Started as root, lighttpd and the gateway never run as root, and no site's
# program or settings run with rights that reach another site. A site of
# another user (the one user other than root who owns CGI-FOLDER, the server
# ini, STATIC-FOLDER or a folder above one of them, each as it stands, never
# what a link leads to; a site of several such users is refused) is served
# as that user, who may put any program or settings there: this script then
# reads the settings and writes as that user too. A site that root owns is
# served as the unprivileged user $TOLMA_SERVE_USER (default www-data), and
# its folders are given to that user's group. Both as
# tools/serve_site_rights.sh describes: the folders the gateway writes
# writable by the server when they hold nothing else, the folders it only
# reads read-only, the site's data closed to other users; only folders of
# the site's owner (any folder when root owns the site), never through a
# link, with the settings read as the gateway reads them. No file this script
# did not make changes owner, group or mode, and nothing it writes goes
# through a link: the files the site needs that the user cannot read or
# write are said, with the commands that give them, and so is a server ini
# holding a secret that other users may read, with the command that closes
# it. The user must be able to reach CGI-FOLDER: every folder above it
# searchable.
#
# The server ini must be a regular file (a FIFO would hold every reader). The
# web server refuses a request body longer than the gateway takes, as the
# gateway's settings bound it (tolma_setting body), before storing any of it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLMA_BUILD_DIR:-$here/build}
settings_tool=$build/tools/tolma_setting
rights_tool=$build/tools/tolma_site_rights
usage() { echo "usage: $0 start PORT CGI-FOLDER [STATIC-FOLDER] | stop PORT" >&2; exit 2; }
[ $# -ge 2 ] || usage
[[ $2 =~ ^[0-9]{1,5}$ ]] && ((10#$2 >= 1 && 10#$2 <= 65535)) || usage
port=$((10#$2))
me=$(id -u)

# The folder in which the state folders lie.
state_parent() {
  if [ "$me" -eq 0 ]; then echo /run; return; fi
  local runtime=${XDG_RUNTIME_DIR:-}
  if [[ $runtime == /* ]] && [ -d "$runtime" ] && [ ! -L "$runtime" ] && [ "$(stat -c %u -- "$runtime")" = "$me" ]; then
    echo "$runtime"
  elif [[ ${TMPDIR:-} == /* ]]; then
    echo "$TMPDIR"
  else
    echo /tmp
  fi
}
state=$(state_parent)/tolma-serve-$port

refuse_state() { echo "$0: $state $1: not used (remove it, or start as its owner)" >&2; exit 2; }

# Answers whether the state folder is there (made first when $1 is "make"),
# after checking that it, and the folder that holds it, are this user's
# alone: no link, this user's, writable by no one else (the folder above may
# be written by others only when sticky, as /tmp is).
state_ready() {
  local parent=${state%/*} uid mode kind
  read -r uid mode < <(stat -c '%u %a' -- "$parent") || { echo "$0: there is no folder $parent" >&2; exit 2; }
  if { [ "$uid" != 0 ] && [ "$uid" != "$me" ]; } || { ((8#$mode & 022)) && ! ((8#$mode & 01000)); }; then
    echo "$0: $parent, the folder of the server's state, may be changed by other users" >&2
    exit 2
  fi
  [ "${1:-}" != make ] || mkdir -m 0755 -- "$state" 2>/dev/null || true
  [ -e "$state" ] || [ -L "$state" ] || return 1
  IFS='|' read -r uid mode kind < <(stat -c '%u|%a|%F' -- "$state")
  [ "$kind" = directory ] || refuse_state "is not a folder ($kind)"
  [ "$uid" = "$me" ] || refuse_state "belongs to the user $(stat -c %U -- "$state")"
  ! ((8#$mode & 022)) || refuse_state "may be written by other users (mode $mode)"
  # One start or stop of the port at a time.
  exec 9<"$state"
  flock -w 60 9 || { echo "$0: another start or stop of port $port is under way" >&2; exit 1; }
}

# Whether process PID runs (and is not only waiting to be reaped).
alive() {
  local stat
  stat=$(cat 2>/dev/null "/proc/$1/stat") || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# Whether process PID is the lighttpd that this state's configuration runs.
is_our_server() {
  local args
  args=$(tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline") || return 1
  [[ $(head -n 1 <<<"$args") == *lighttpd ]] && grep -qxF -- "$state/lighttpd.conf" <<<"$args"
}

# The processes that listen on TCP port $port (any address); with none of
# them visible (another user's), the word "unknown" for each socket.
listeners() {
  local hex inodes=() inode tests=() found
  printf -v hex '%04X' "$port"
  mapfile -t inodes < <(awk -v port="$hex" '$4 == "0A" { n = split($2, a, ":"); if (a[n] == port) print $10 }' \
                          /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  [ ${#inodes[@]} -gt 0 ] || return 0
  for inode in "${inodes[@]}"; do tests+=(-o -lname "socket:\[$inode\]"); done
  found=$(find /proc/[0-9]*/fd -maxdepth 1 \( "${tests[@]:1}" \) -printf '%h\n' 2>/dev/null |
          cut -d/ -f3 | sort -un)
  if [ -n "$found" ]; then printf '%s\n' "$found"; else printf 'unknown\n'; fi
}

# The process id of the server this script runs for the port: the one of the
# pid file, else a listener on the port that runs this state's configuration.
our_server() {
  local pid=""
  if [ -f "$state/lighttpd.pid" ] && [ ! -L "$state/lighttpd.pid" ]; then
    pid=$(head -c 32 "$state/lighttpd.pid" | tr -dc 0-9)
    if [ -n "$pid" ] && is_our_server "$pid"; then echo "$pid"; return 0; fi
  fi
  for pid in $(listeners); do
    [ "$pid" != unknown ] && is_our_server "$pid" && { echo "$pid"; return 0; }
  done
  return 1
}

# "PROGRAM (process PID)" for each listener on the port, or "another user's program".
describe_listeners() {
  local pid names=()
  for pid in $(listeners); do
    if [ "$pid" = unknown ]; then names+=("another user's program")
    else names+=("$(tr -d '\n' 2>/dev/null <"/proc/$pid/comm" || echo a program) (process $pid)"); fi
  done
  local i
  for i in "${!names[@]}"; do
    if ((i == 0)); then printf '%s' "${names[i]}"; else printf ', %s' "${names[i]}"; fi
  done
  [ ${#names[@]} -eq 0 ] || echo
}

# A log of the state folder kept from earlier starts, or made: a plain file
# the server's user (root: $user) may write.
prepare_log() {
  local file=$state/$1
  if [ -L "$file" ] || { [ -e "$file" ] && [ ! -f "$file" ]; }; then rm -rf -- "$file"; fi
  if [ -n "$account" ]; then
    [ -e "$file" ] || install -m 0640 -o "$user" -g "$group" /dev/null "$file"
    chown -- "$user:$group" "$file"
    chmod 0640 -- "$file"
  else
    [ -e "$file" ] || (umask 077 && : >"$file")
  fi
}

case $1 in
start)
  [ $# -eq 3 ] || [ $# -eq 4 ] || usage
  folder=$(cd "$3" && pwd -P)
  root=$state/www
  static=""
  if [ $# -eq 4 ]; then
    root=$(cd "$4" && pwd -P)
    static=$root
    case "$root/" in "$folder/"*) echo "$0: the static folder lies in the CGI folder" >&2; exit 2 ;; esac
    case "$folder/" in "$root/"*) echo "$0: the CGI folder lies in the static folder" >&2; exit 2 ;; esac
  fi
  home=${TOLMA_SERVE_HOME:-}
  plain='^[A-Za-z0-9_=&.-]*$'
  [[ $home =~ $plain ]] || { echo "$0: TOLMA_SERVE_HOME holds other characters" >&2; exit 2; }
  [ -x "$settings_tool" ] && { [ "$me" -ne 0 ] || [ -x "$rights_tool" ]; } || {
    echo "$0: build $settings_tool and $rights_tool first: ninja -C $build tolma_setting tolma_site_rights" >&2
    exit 2
  }
  [ -f "$build/gateway/cgitolma_64" ] && [ -f "$build/engine/libtolma64.so" ] || {
    echo "$0: build the gateway and its library first: ninja -C $build cgitolma_64 tolma64" >&2
    exit 2
  }
  # The server ini the gateway will read: a file, never a FIFO or a device
  # that would hold every reader (this script's and the gateway's).
  ini=$("$settings_tool" ini "$folder") || ini=""
  if [ -n "$ini" ] && [ ! -f "$ini" ]; then
    echo "$0: the server ini $ini is not a regular file ($(stat -L -c %F -- "$ini" 2>/dev/null || echo missing)): the gateway reads its settings only from a file; nothing changed" >&2
    exit 2
  fi
  account=""
  as_site=()  # runs a command as the site's owner when root serves another user's site
  if [ "$me" -eq 0 ]; then
    # shellcheck source=serve_site_rights.sh
    source "$here/tools/serve_site_rights.sh"
    site_uid=$(site_owner "$folder" "$ini" "$static") || exit 2
    if [ -z "$site_uid" ]; then
      user=${TOLMA_SERVE_USER:-www-data}
      uid=$(id -u "$user" 2>/dev/null) || { echo "$0: there is no user $user to serve as" >&2; exit 2; }
      [ "$uid" -ne 0 ] || { echo "$0: the server never runs as root; TOLMA_SERVE_USER names another user" >&2; exit 2; }
    else
      serve_as_owner
    fi
    group=$(id -gn "$user")
    printf -v account 'server.username = "%s"\nserver.groupname = "%s"\n' "$user" "$group"
  fi
  state_ready make || { echo "$0: cannot make the folder $state" >&2; exit 2; }
  # Nothing changes while the port is taken.
  if pid=$(our_server); then
    echo "$0: the server of port $port already runs (lighttpd, process $pid): nothing changed; stop it first: $0 stop $port" >&2
    exit 1
  fi
  taken=$(describe_listeners)
  [ -z "$taken" ] || { echo "$0: port $port is taken by $taken: nothing changed" >&2; exit 1; }

  # Each written as a new file in place of whatever stood under its name
  # (install -T removes a link and makes the file, never following it), as
  # the site's owner for another user's site.
  for name in gateway/cgitolma_64:0755 engine/libtolma64.so:0644; do
    file=${name%:*}
    "${as_site[@]}" install -m "${name##*:}" -T /dev/stdin "$folder/${file##*/}" <"$build/$file" || {
      echo "$0: ${user:-$(id -un)} cannot write ${file##*/} into $folder: nothing served" >&2
      exit 2
    }
  done
  if [ -n "$account" ]; then
    give_site "$folder" "$ini"
  fi
  # The web server refuses a body larger than the gateway takes before it
  # stores any of it (lighttpd counts in KiB; 0 would mean no bound).
  body=$("${as_site[@]}" "$settings_tool" body "$folder") || exit 2
  body_kib=$(( (body + 1023) / 1024 ))
  ((body_kib > 0)) || body_kib=1
  if [ $# -eq 3 ]; then
    rm -rf -- "$root"
    mkdir -m 0755 -- "$root"
  fi
  # Written beside and renamed into place: whatever stood under the name is
  # replaced, never written through.
  conf=$(mktemp "$state/.lighttpd.conf.XXXXXX")
  cat >"$conf" <<CONF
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
server.max-request-size = $body_kib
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
    printf 'url.redirect = ("^/$" => "/cgitolma_64?%s")\nurl.redirect-code = 302\n' "$home" >>"$conf"
  fi
  chmod 0644 -- "$conf"
  mv -fT -- "$conf" "$state/lighttpd.conf"
  rm -f -- "$state/lighttpd.pid"
  # The server opens its error logs as its own user; the rest of its folder stays root's.
  prepare_log error.log
  prepare_log cgi-error.log
  logged=$(stat -c %s -- "$state/error.log")
  # The server keeps none of this script's descriptors (the lock above).
  lighttpd -f "$state/lighttpd.conf" 9<&- || { tail -c +$((logged + 1)) -- "$state/error.log" >&2 || true; exit 1; }
  for _ in $(seq 1 100); do
    [ -s "$state/lighttpd.pid" ] && break
    sleep 0.05
  done
  pid=$(our_server) || { tail -c +$((logged + 1)) -- "$state/error.log" >&2 || true; exit 1; }
  echo "Serving $folder at http://127.0.0.1:$port/ (lighttpd, process $pid${account:+, as $user})"
  echo "Logs: $state/error.log (the web server's), $state/cgi-error.log (the gateway's standard error); kept after stop"
  echo "Stop it with: $0 stop $port"
  ;;
stop)
  [ $# -eq 2 ] || usage
  if ! state_ready; then
    taken=$(describe_listeners)
    [ -z "$taken" ] || { echo "$0: port $port is taken by $taken, which this script did not start: not stopped" >&2; exit 1; }
    echo "No server of this script runs on port $port"
    exit 0
  fi
  stopped=""
  if pid=$(our_server); then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      alive "$pid" || break
      sleep 0.05
    done
    if alive "$pid"; then
      echo "$0: the server of port $port (lighttpd, process $pid) did not stop" >&2
      exit 1
    fi
    stopped=$pid
  fi
  taken=$(describe_listeners)
  [ -z "$taken" ] || { echo "$0: port $port is still taken by $taken, which this script did not start: not stopped" >&2; exit 1; }
  rm -rf -- "$state/lighttpd.pid" "$state/lighttpd.conf" "$state/www"
  if [ -n "$stopped" ]; then echo "Stopped the server of port $port (lighttpd, process $stopped); its logs stay in $state"
  else echo "No server of this script runs on port $port"; fi
  ;;
*) usage ;;
esac
