#!/usr/bin/env bash
# tools/serve.sh started as root on the demonstration site (a catalogue of
# real-shaped records laid out by tools/make_demo_site.sh), one case a run:
#   serve_test.sh SOURCE-DIR BUILD-DIR CASE
#   state_folder   the server's state lies where only root writes; a folder
#                  or link planted there first is refused, nothing written
#   restart_pages  PDF pages keep working across restarts; a failed request
#                  leaves one line in the error log and no file
#   shared_folders folders that hold other files are not given, and no file
#                  of theirs is changed
#   server_rights  the server writes only what it writes; others read nothing
#   twice          a start on a taken port changes nothing; stop fails loudly
#   lock_folder    the default lock folder, made by root's tools first, serves
#                  the gateway's log lines (in a mount namespace of its own)
#   start_and_stop start says the address and the process; stop keeps the logs
# Exits 77 (skipped) when not run as root, or without lighttpd or www-data.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
case_name=$3
if [ "$(id -u)" -ne 0 ] || ! id www-data >/dev/null 2>&1 || ! command -v lighttpd >/dev/null; then
  echo "skipped: tools/serve.sh's rights and users need root, the user www-data and lighttpd"
  exit 77
fi
# The lock folder case runs in a mount namespace of its own.
if [ "$case_name" = lock_folder ] && [ -z "${TOLMA_SERVE_TEST_NAMESPACE:-}" ]; then
  TOLMA_SERVE_TEST_NAMESPACE=1 exec unshare -m bash "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-serve-test.XXXXXX")
chmod 0755 "$scratch"  # the server's own user must reach the site
ports=()
cleanup() {
  local port
  for port in "${ports[@]}"; do
    serve stop "$port" >/dev/null 2>&1 || true
    rm -rf "/run/tolma-serve-$port"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
serve() { TOLMA_BUILD_DIR=$build_dir bash "$source_dir/tools/serve.sh" "$@"; }
# A free port in $port, stopped and its state removed at the end.
new_port() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  ports+=("$port")
}
# The demonstration site in folder, with a small catalogue.
make_site() {
  TOLMA_BUILD_DIR=$build_dir bash "$source_dir/tools/make_demo_site.sh" "$1" 30 >/dev/null
}
# A line of the site's server ini added to its section.
ini_add() {  # SITE SECTION LINE
  sed -i "s|^\[$2\]\$|[$2]\n$3|" "$1/cgi/tolma_server.ini"
}
get() { curl -sS --max-time 60 "http://127.0.0.1:$1$2"; }
listening() { [ -n "$(awk -v p="$(printf '%04X' "$1")" '$4 == "0A" { n = split($2, a, ":"); if (a[n] == p) print }' /proc/net/tcp)" ]; }
mode_of() { stat -c '%U:%G %a' -- "$1"; }
as_user() { local user=$1; shift; runuser -u "$user" -- "$@" 2>/dev/null; }

# A PDF of two pages (300 x 200 points), each showing its text.
make_pdf() {
  python3 - "$1" <<'EOF'
import sys
pages = ["alpha one", "bravo two"]
objects = ["<< /Type /Catalog /Pages 2 0 R >>",
           "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (4 + 2 * i) for i in range(len(pages))), len(pages)),
           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
for i, text in enumerate(pages):
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (5 + 2 * i))
    stream = "BT /F1 24 Tf 20 100 Td (%s) Tj ET" % text
    objects.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
pdf, offsets = "%PDF-1.4\n", []
for n, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += "%d 0 obj\n%s\nendobj\n" % (n, body)
xref = len(pdf)
pdf += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + "".join("%010d 00000 n \n" % o for o in offsets)
pdf += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "w").write(pdf)
EOF
}

# The content type of a page of the site's report.pdf (image/jpeg when rendered).
page_kind() {  # PORT PAGE
  curl -sS --max-time 60 -o /dev/null -w '%{content_type}' \
    "http://127.0.0.1:$1/cgitolma_64?C21COM=2&I21DBN=CAT&IMAGE_FILE_NAME=report.pdf&FILE_PAGE=$2"
}

case_state_folder() {
  local site=$scratch/site port state secret kind out rc
  make_site "$site"
  new_port
  state=/run/tolma-serve-$port
  secret=$scratch/root-only
  printf 'ROOT ONLY\n' >"$secret"
  chmod 0600 "$secret"
  mkdir -m 0755 "$scratch/elsewhere"
  # Whatever stands at the state folder's place first is refused, and
  # nothing is written through it, nor anything of the site changed.
  for kind in "a folder of www-data" "a folder others may write" "a link to a folder of root's" "a file"; do
    rm -rf "$state"
    case $kind in
      "a folder of www-data")
        mkdir -m 0755 "$state"
        ln -s "$secret" "$state/lighttpd.conf"
        chown -hR www-data:www-data "$state" ;;
      "a folder others may write")
        mkdir "$state"
        chmod 0777 "$state"
        ln -s "$secret" "$state/lighttpd.conf" ;;
      "a link to a folder of root's") ln -s "$scratch/elsewhere" "$state" ;;
      "a file") : >"$state" ;;
    esac
    rc=0
    out=$(serve start "$port" "$site/cgi" 2>&1) || rc=$?
    [ "$rc" = 2 ] || fail "$kind: start answered $rc: $out"
    grep -qF "$state" <<<"$out" || fail "$kind: the refusal does not name $state: $out"
    [ "$(cat "$secret")" = "ROOT ONLY" ] || fail "$kind: written through the planted link"
    [ -z "$(ls -A "$scratch/elsewhere")" ] || fail "$kind: written into the linked folder"
    [ ! -e "$site/cgi/cgitolma_64" ] || fail "$kind: the program was installed"
    [ "$(mode_of "$site/db")" = "root:root 755" ] || fail "$kind: the site was given: $(mode_of "$site/db")"
    ! listening "$port" || fail "$kind: a server started"
  done
  # A state folder of root's own: links in it are replaced, never followed.
  rm -rf "$state"
  mkdir -m 0755 "$state"
  ln -s "$secret" "$state/lighttpd.conf"
  ln -s "$secret" "$state/error.log"
  serve start "$port" "$site/cgi" >/dev/null || fail "the start in root's own state folder"
  [ "$(cat "$secret")" = "ROOT ONLY" ] || fail "written through a link of root's state folder"
  for name in lighttpd.conf error.log cgi-error.log; do
    [ -f "$state/$name" ] && [ ! -L "$state/$name" ] || fail "$state/$name is not a plain file"
  done
  [ "$(mode_of "$state")" = "root:root 755" ] || fail "state folder: $(mode_of "$state")"
  grep -q 'id="count"' <<<"$(get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=5')" ||
    fail "the site does not answer"
  serve stop "$port" >/dev/null
}

case_restart_pages() {
  local site=$scratch/site port cache kind page errors before files
  make_site "$site"
  make_pdf "$site/db/report.pdf"
  new_port
  cache=$site/logs/cache
  serve start "$port" "$site/cgi" >/dev/null
  [ "$(page_kind "$port" 1)" = image/jpeg ] || fail "page 1 before the restart"
  [ "$(mode_of "$cache")" = "www-data:www-data 700" ] || [ "$(mode_of "$cache")" = "www-data:www-data 2700" ] ||
    fail "the cache root: $(mode_of "$cache")"
  # Restarts: the cached page and a new one are served, also after an
  # earlier start gave the cache to the group as the log folder's content.
  for kind in "a restart" "a cache opened to the group"; do
    serve stop "$port" >/dev/null
    if [ "$kind" = "a cache opened to the group" ]; then
      chmod -R g+rwX "$cache"
      find "$cache" -type d -exec chmod g+s {} +
    fi
    serve start "$port" "$site/cgi" >/dev/null
    for page in 1 2; do
      [ "$(page_kind "$port" "$page")" = image/jpeg ] || fail "$kind: page $page: $(page_kind "$port" "$page")"
    done
    (( (8#$(stat -c %a "$cache") & 077) == 0 )) || fail "$kind: the cache root is $(mode_of "$cache")"
  done
  # A request that fails (a cache root that is not the server's) leaves one
  # line each in the web server's error log and no file.
  serve stop "$port" >/dev/null
  chown root:root "$cache"
  serve start "$port" "$site/cgi" >/dev/null 2>&1
  errors=/run/tolma-serve-$port/cgi-error.log
  before=$(grep -c 'could not be answered' "$errors" || true)
  files=$(find "$site/logs" "$site/cgi" -maxdepth 1 | wc -l)
  for page in 1 2 3 4 5 6 7 8 9 10; do
    [ "$(page_kind "$port" 2)" != image/jpeg ] || fail "a page served without its cache"
  done
  [ "$(grep -c 'could not be answered' "$errors")" = $((before + 10)) ] ||
    fail "the error log: $(tail -n 12 "$errors")"
  [ "$(find "$site/logs" "$site/cgi" -maxdepth 1 | wc -l)" = "$files" ] ||
    fail "files were made: $(find "$site/logs" -maxdepth 1 -newer "$errors")"
  serve stop "$port" >/dev/null
}

case_shared_folders() {
  local site=$scratch/site port path logs=$scratch/shared-logs locks=$scratch/shared-locks caches=$scratch/shared-cache
  local -A before=()
  make_site "$site"
  # Folders of the settings that hold other files, as a shared one does:
  # keys, notes, a sub-folder; the database folder holds a key too.
  mkdir -p "$logs/sub" "$locks" "$caches"
  for path in "$logs/sub/key.pem" "$locks/key.pem" "$caches/key.pem" "$site/db/key.pem"; do
    printf 'PRIVATE KEY\n' >"$path"
    chmod 0600 "$path"
  done
  printf 'notes\n' >"$logs/notes.txt"
  sed -i -e "s|^LogFolder=.*|LogFolder=$logs/|" -e "s|^LockFolder=.*|LockFolder=$locks|" \
    "$site/cgi/tolma_server.ini"
  ini_add "$site" MAIN "CacheFolder=$caches"
  local kept=("$logs" "$logs/sub" "$logs/sub/key.pem" "$logs/notes.txt" "$locks" "$locks/key.pem" "$caches"
              "$caches/key.pem" "$site/db" "$site/db/key.pem")
  for path in "${kept[@]}"; do before[$path]=$(mode_of "$path"); done
  new_port
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  for path in "${kept[@]}"; do
    [ "$(mode_of "$path")" = "${before[$path]}" ] || fail "$path went from ${before[$path]} to $(mode_of "$path")"
  done
  for path in "$logs/sub/key.pem" "$locks/key.pem" "$caches/key.pem" "$site/db/key.pem"; do
    ! as_user www-data cat "$path" >/dev/null || fail "www-data reads $path"
  done
  grep -qF "$logs holds other files" "$scratch/said" || fail "no word on the log folder: $(cat "$scratch/said")"
  grep -qF "$site/db holds other files" "$scratch/said" || fail "no word on the database folder: $(cat "$scratch/said")"
  # The files the gateway writes in them are given alone: it still answers
  # and writes the database's files.
  [ "$(mode_of "$site/db/CAT.mst")" = "root:www-data 664" ] || fail "CAT.mst: $(mode_of "$site/db/CAT.mst")"
  grep -q 'id="count"' <<<"$(get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=5')" ||
    fail "the site does not answer"
  serve stop "$port" >/dev/null
}

# An ISO 2709 record of one title (field 200 "^aTITLE" as the gateway stores
# it), its bytes %-escaped for a form field.
iso_field() {
  python3 - "$1" <<'EOF'
import sys
body = ("^a" + sys.argv[1]).encode() + b"\x1e"
directory = b"200" + b"%04d%05d" % (len(body), 0)
base = 24 + len(directory) + 1
length = base + len(body) + 1
record = b"%05dnam0 22%05d   450 " % (length, base) + directory + b"\x1e" + body + b"\x1d"
print("".join("%%%02X" % c for c in record))
EOF
}

case_server_rights() {
  local site=$scratch/site port path
  make_site "$site"
  # A reader who may import from every address, and the import right of CAT.
  printf "1 0 'RI=',v30\n" >"$site/db/RDR.fst"
  printf '#30: R1\r\n#112: *.*.*.*\r\n*****\r\n' >"$scratch/readers.txt"
  "$build_dir/tools/tolma_load" "$site/db/RDR" "$site/db/RDR" "$scratch/readers.txt" >/dev/null 2>&1
  cp "$site/data/CAT.par" "$site/data/RDR.par"
  ini_add "$site" CAT 'IMPORT_ISO_*.*.*.*=1'
  # As an earlier start left it: a parameter file the server's group may write.
  chgrp www-data "$site/data/CAT.par"
  chmod g+w "$site/data/CAT.par"
  new_port
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  [ ! -s "$scratch/said" ] || fail "the start warns about the demonstration site: $(cat "$scratch/said")"
  # What the server runs or reads as settings stays read-only to it, and it
  # can neither remove nor replace a format of the database's folder.
  for path in db/fullwebr.pft db/CAT.fst db/CAT.stw db/author.srw data/CAT.par data/RDR.par frames/header.frm \
              cgi/tolma_server.ini cgi/WebMsg.txt cgi/cgitolma_64 cgi/libtolma64.so; do
    ! as_user www-data test -w "$site/$path" || fail "www-data may write $path: $(mode_of "$site/$path")"
  done
  for path in data frames cgi; do
    ! as_user www-data touch "$site/$path/planted" || fail "www-data may add files to $path"
  done
  ! as_user www-data mv "$site/db/fullwebr.pft" "$site/db/moved.pft" || fail "www-data moved a format"
  ! as_user www-data rm -f "$site/db/CAT.fst" || fail "www-data removed the index definition"
  [ -f "$site/db/fullwebr.pft" ] && [ -f "$site/db/CAT.fst" ] || fail "a source went away"
  # What it writes: the database files, journals and clean markers (made by
  # root's loads before the start), logs.
  for path in db/CAT.mst db/CAT.xrf db/CAT.ifp db/CAT.jnl db/CAT.clean db/RDR.mst; do
    as_user www-data test -w "$site/$path" || fail "www-data may not write $path: $(mode_of "$site/$path")"
  done
  as_user www-data touch "$site/db/new.tmp" "$site/logs/new.log" || fail "www-data cannot make files where it writes"
  # Other users read nothing of the site's data.
  for path in db/RDR.mst db/CAT.mst logs/new.log; do
    ! as_user nobody cat "$site/$path" >/dev/null || fail "nobody reads $path"
  done
  ! as_user nobody ls "$site/db" >/dev/null || fail "nobody lists the database folder"
  # The gateway writes the catalogue: an imported record is there.
  ! grep -q Zebrafinch <<<"$(get "$port" "/cgitolma_64?C21COM=S&I21DBN=CAT&Z21MFN=31&S21FMT=fullrec")" ||
    fail "record 31 before the import"
  [ "$(curl -sS --max-time 60 --data "C21COM=I&I21DBN=CAT&Z21ID=R1&I21ISO=$(iso_field Zebrafinch)" \
        "http://127.0.0.1:$port/cgitolma_64")" = 0 ] || fail "the import was refused"
  grep -q Zebrafinch <<<"$(get "$port" "/cgitolma_64?C21COM=S&I21DBN=CAT&Z21MFN=31&S21FMT=fullrec")" ||
    fail "the imported record is not there"
  serve stop "$port" >/dev/null
}

case_twice() {
  local site=$scratch/site port state out rc conf pid other listener
  make_site "$site"
  new_port
  state=/run/tolma-serve-$port
  serve start "$port" "$site/cgi" >/dev/null
  printf 'EARLIER LINE\n' >>"$state/error.log"
  conf=$(sha256sum <"$state/lighttpd.conf")
  pid=$(cat "$state/lighttpd.pid")
  # A second start on the running port changes nothing and says so.
  rc=0
  out=$(TOLMA_SERVE_HOME='C21COM=F&I21DBN=CAT' serve start "$port" "$site/cgi" 2>&1) || rc=$?
  [ "$rc" = 1 ] || fail "the second start answered $rc"
  grep -qF "already runs (lighttpd, process $pid)" <<<"$out" || fail "the second start says: $out"
  [ "$(sha256sum <"$state/lighttpd.conf")" = "$conf" ] || fail "the configuration was rewritten"
  [ "$(cat "$state/lighttpd.pid")" = "$pid" ] || fail "the pid file changed"
  grep -q 'EARLIER LINE' "$state/error.log" || fail "the log was emptied"
  grep -q 'id="count"' <<<"$(get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=5')" ||
    fail "the first server does not answer"
  # Stop finds the server without its pid file too, and frees the port.
  rm -f "$state/lighttpd.pid"
  serve stop "$port" >/dev/null || fail "stop answered $?"
  ! grep -qs lighttpd "/proc/$pid/cmdline" || fail "the server still runs"
  ! listening "$port" || fail "the port is still taken"
  # Another program on the port: start changes nothing, stop fails.
  other=$scratch/other
  make_site "$other"
  python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(120)' "$port" &
  listener=$!
  for _ in $(seq 1 100); do listening "$port" && break; sleep 0.05; done
  rc=0
  out=$(serve start "$port" "$other/cgi" 2>&1) || rc=$?
  [ "$rc" = 1 ] && grep -qE "port $port is taken by python[0-9.]* \(process $listener\)" <<<"$out" ||
    fail "a start on a taken port answered $rc: $out"
  [ ! -e "$other/cgi/cgitolma_64" ] || fail "the program was installed for a taken port"
  rc=0
  out=$(serve stop "$port" 2>&1) || rc=$?
  [ "$rc" = 1 ] && grep -qF "(process $listener), which this script did not start" <<<"$out" || fail "stop of another's port answered $rc: $out"
  kill "$listener"
  wait "$listener" 2>/dev/null || true
  out=$(serve stop "$port" 2>&1) || fail "stop with nothing on the port: $out"
}

# The default lock folder, made by root's tools first (0750 root:root, with
# their lock files), in a mount namespace whose /run/lock is its own.
case_lock_folder() {
  local site=$scratch/site port log=$scratch/site/logs/cgitolma_64.log request errors
  mount -t tmpfs -o mode=1777 tmpfs /run/lock
  mkdir -m 0750 /run/lock/tolma
  make_site "$site"  # root's catalogue maker takes its locks there first
  [ -n "$(ls -A /run/lock/tolma)" ] || fail "root's tools left no lock files"
  sed -i '/^LockFolder=/d' "$site/cgi/tolma_server.ini"
  new_port
  serve start "$port" "$site/cgi" >/dev/null
  [ "$(stat -c '%G' /run/lock/tolma)" = www-data ] || fail "the lock folder: $(mode_of /run/lock/tolma)"
  for request in $(seq 1 12); do
    grep -q 'id="count"' <<<"$(get "$port" "/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=$request")" ||
      fail "request $request"
  done
  [ "$(grep -c '^DateTime=' "$log")" = 12 ] || fail "$(grep -c '^DateTime=' "$log" || true) of 12 log lines"
  errors=/run/tolma-serve-$port/cgi-error.log
  ! grep -q 'log mutex' "$errors" || fail "the error log: $(cat "$errors")"
  serve stop "$port" >/dev/null
}

case_start_and_stop() {
  local site=$scratch/site port state out
  make_site "$site"
  new_port
  state=/run/tolma-serve-$port
  out=$(serve start "$port" "$site/cgi")
  grep -qE "^Serving $site/cgi at http://127\.0\.0\.1:$port/ \(lighttpd, process [0-9]+, as www-data\)\$" <<<"$out" ||
    fail "start says: $out"
  grep -qF "$state/cgi-error.log" <<<"$out" || fail "start does not name the gateway's error log: $out"
  get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&Z21MFN=1' >/dev/null
  printf 'A LINE OF THE FIRST RUN\n' >>"$state/cgi-error.log"
  out=$(serve stop "$port")
  grep -qF "its logs stay in $state" <<<"$out" || fail "stop says: $out"
  grep -q 'A LINE OF THE FIRST RUN' "$state/cgi-error.log" || fail "the gateway's log went at stop"
  [ -s "$state/error.log" ] || fail "the server's log went at stop"
  serve start "$port" "$site/cgi" >/dev/null
  grep -q 'A LINE OF THE FIRST RUN' "$state/cgi-error.log" || fail "the next start emptied the gateway's log"
  serve stop "$port" >/dev/null
  [ "$(serve stop "$port")" = "No server of this script runs on port $port" ] || fail "a second stop"
}

declare -F "case_$case_name" >/dev/null || { echo "no case $case_name" >&2; exit 2; }
"case_$case_name"
echo "passed: $case_name"
