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
#   server_rights  the server writes only what it writes; others read nothing;
#                  a server ini with a key secret that others may read is said;
#                  what it cannot use is said, with the commands that give it
#   private_files  root's own files in the folders the start gives keep their
#                  owner, group and mode, and are not served
#   twice          a start on a taken port changes nothing; stop fails loudly
#   lock_folder    the default lock folder, made by root's tools first, with
#                  root's lock file of the log, serves the gateway's log lines
#                  (in a mount namespace of its own)
#   start_and_stop start says the address and the process; stop keeps the logs
#   demo_port      tools/demo.sh on a port another site is served on leaves
#                  that server running; its own server it stops, also when
#                  told to stop while that server starts
#   foreign_site   a site of another user naming root's folders, or linking to
#                  one, gets its own folders given and none of root's
#   swapped_folder a folder swapped for a link after it was looked at is not
#                  changed, nor what the link leads to
#   settings_read  each setting serve.sh reads is read as the gateway reads it
#   two_users      sites of two users (made here) each served as its owner:
#                  neither one's program nor its settings reach the other's
#   linked_ini     a server ini that is a link to another user's changes
#                  nothing of theirs, and no command said follows it
#   linked_program links in the program's and the library's places: nothing
#                  is written where they lead
#   fifo_ini       a FIFO as the server ini is refused at once
#   body_bound     a body over the gateway's bound is refused before the web
#                  server takes it
# Exits 77 (skipped) with its reason when not run as root, without lighttpd,
# the users www-data and nobody, a way to run as another user, (for the
# cases of two users) a way to make users, or (for lock_folder) a mount
# namespace.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
case_name=$3
if [ "$(id -u)" -ne 0 ] || ! id www-data >/dev/null 2>&1 || ! id nobody >/dev/null 2>&1 || ! command -v lighttpd >/dev/null; then
  echo "skipped: tools/serve.sh's rights and users need root, the users www-data and nobody, and lighttpd"
  exit 77
fi
# Root that cannot become another user (a user namespace that maps no other
# user) cannot show what the server's user may do.
if ! said=$(runuser -u www-data -- true 2>&1); then
  echo "skipped: root cannot run a program as www-data here ($said)"
  exit 77
fi
# The lock folder case runs in a mount namespace of its own, where the
# machine can make one (a chroot or a container may not).
if [ "$case_name" = lock_folder ] && [ -z "${TOLMA_SERVE_TEST_NAMESPACE:-}" ]; then
  if ! said=$(unshare -m true 2>&1); then
    echo "skipped: the lock folder case needs a mount namespace of its own, which this machine cannot make (unshare -m: $said)"
    exit 77
  fi
  TOLMA_SERVE_TEST_NAMESPACE=1 exec unshare -m bash "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-serve-test.XXXXXX")
chmod 0755 "$scratch"  # the server's own user must reach the site
ports=()
users=()
cleanup() {
  local port name
  for port in "${ports[@]}"; do
    serve stop "$port" >/dev/null 2>&1 || true
    rm -rf "/run/tolma-serve-$port"
  done
  rm -rf "$scratch"
  for name in "${users[@]}"; do userdel "$name" >/dev/null 2>&1 || true; done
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
alive_pid() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
as_user() { local user=$1; shift; runuser -u "$user" -- "$@" 2>/dev/null; }

# Two local users of the case, $user_a and $user_b (each with a group of its
# own), made here and removed at the end; skipped where they cannot be made.
# Their names hold this run's process id, so that runs of the case from two
# checkouts at once neither share nor remove each other's users.
make_users() {
  local name said
  for name in a b; do
    printf -v "user_$name" '%s' "tolma-${case_name//_/-}-$$-$name"
    name=user_$name
    if ! id -u "${!name}" >/dev/null 2>&1; then
      said=$(useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
               "${!name}" 2>&1) || { echo "skipped: cannot make the user ${!name} (useradd: $said)"; exit 77; }
    fi
    users+=("${!name}")
  done
}
# The demonstration site of user, with a key secret and a readers' database
# holding one reader of the given login, made by root and given to the user
# whole (the groups the maker gave kept), as root sets a user's site up.
make_user_site() {  # USER SITE LOGIN
  make_site "$2"
  bash "$source_dir/tools/make_key_secret.sh" "$2/cgi/tolma_server.ini" >/dev/null
  printf "1 0 'RI=',v30\n" >"$2/db/RDR.fst"
  printf '#30: %s\r\n#112: *.*.*.*\r\n*****\r\n' "$3" >"$2/readers.txt"
  "$build_dir/tools/tolma_load" "$2/db/RDR" "$2/db/RDR" "$2/readers.txt" >/dev/null 2>&1
  cp "$2/data/CAT.par" "$2/data/RDR.par"
  chown -R "$1" "$2"
}
# Each file and folder below folder with its owner, group and mode, one a line.
modes_below() { find "$1" -printf '%p %u:%g %m %s\n' | sort; }
# The user a process runs as.
process_user() { stat -c %U "/proc/$1"; }
# The process of the server of port.
server_pid() { cat "/run/tolma-serve-$1/lighttpd.pid"; }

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
  # The database's files, given to the group by the site's maker, stay so.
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

# The commands that the start's words give, run as they stand (as root, also
# those said for the site's owner: they must reach no further as root).
run_said_commands() {  # FILE
  local command
  while IFS= read -r command; do
    eval "$command" || fail "the command said failed: $command"
  done < <(sed -n 's/^  To \(let it\|take that away\|close them\), run as [^ :]*: //p' "$1")
}

case_server_rights() {
  local site=$scratch/site port path said
  local -A before=()
  make_site "$site"
  new_port
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  [ ! -s "$scratch/said" ] || fail "the start warns about the demonstration site: $(cat "$scratch/said")"
  serve stop "$port" >/dev/null
  # A reader who may import from every address, and the import right of CAT;
  # the readers' database made by root's loader, its files root's own.
  printf "1 0 'RI=',v30\n" >"$site/db/RDR.fst"
  printf '#30: R1\r\n#112: *.*.*.*\r\n*****\r\n' >"$scratch/readers.txt"
  "$build_dir/tools/tolma_load" "$site/db/RDR" "$site/db/RDR" "$scratch/readers.txt" >/dev/null 2>&1
  cp "$site/data/CAT.par" "$site/data/RDR.par"
  ini_add "$site" CAT 'IMPORT_ISO_*.*.*.*=1'
  # As an earlier start left it: a parameter file the server's group may
  # write. And the record page's format closed to everyone but root.
  chgrp www-data "$site/data/CAT.par"
  chmod g+w "$site/data/CAT.par"
  chmod 0600 "$site/db/fullrec.pft"
  # The server ini with a key secret, left readable by every user (as a copy
  # or an editor may leave it).
  bash "$source_dir/tools/make_key_secret.sh" "$site/cgi/tolma_server.ini" >/dev/null
  chmod o+r "$site/cgi/tolma_server.ini"
  for path in data/CAT.par db/fullrec.pft db/RDR.mst cgi/tolma_server.ini; do before[$path]=$(mode_of "$site/$path"); done
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  # The start changes none of them, and says each with what gives it.
  said=$(cat "$scratch/said")
  for path in "${!before[@]}"; do
    [ "$(mode_of "$site/$path")" = "${before[$path]}" ] || fail "$path went from ${before[$path]} to $(mode_of "$site/$path")"
  done
  grep -qF "www-data cannot read these files" <<<"$said" && grep -qxF "  $site/db/fullrec.pft" <<<"$said" ||
    fail "no word on the format it cannot read: $said"
  grep -qF "www-data cannot write these files" <<<"$said" && grep -qxF "  $site/db/RDR.mst" <<<"$said" ||
    fail "no word on the database it cannot write: $said"
  grep -qF "www-data may change these files" <<<"$said" && grep -qxF "  $site/data/CAT.par" <<<"$said" ||
    fail "no word on the parameter file it may change: $said"
  grep -qF "users other than root and www-data may read these server settings" <<<"$said" &&
    grep -qxF "  $site/cgi/tolma_server.ini" <<<"$said" || fail "no word on the ini others may read: $said"
  ! grep -q 'Record number' <<<"$(get "$port" "/cgitolma_64?C21COM=S&I21DBN=CAT&Z21MFN=1&S21FMT=fullrec")" ||
    fail "the record page without its format"
  [ "$(grep -c 'run as root: ' <<<"$said")" = 4 ] || fail "not one command each: $said"
  run_said_commands "$scratch/said"
  [ "$(mode_of "$site/cgi/tolma_server.ini")" = "root:www-data 640" ] ||
    fail "the ini after the command said: $(mode_of "$site/cgi/tolma_server.ini")"
  grep -q 'Record number' <<<"$(get "$port" "/cgitolma_64?C21COM=S&I21DBN=CAT&Z21MFN=1&S21FMT=fullrec")" ||
    fail "the record page after the command said"
  serve stop "$port" >/dev/null
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  [ ! -s "$scratch/said" ] || fail "the start still warns after the commands it said: $(cat "$scratch/said")"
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
  # root's loads before the start, given by the site's maker or the commands
  # said), logs.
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

# Root's own files (0600 root:root) in each folder of the site that the start
# gives or looks at: a note, and old settings with a key secret beside the
# database. They keep their owner, group and mode, the server's user reads
# none of them, no request returns them, and the start offers no command
# that would give them; the site still answers.
case_private_files() {
  local site=$scratch/site port path name reply
  local -a private=()
  make_site "$site"
  new_port
  # The page cache root as the gateway makes it: the server user's own folder.
  install -d -m 0700 -o www-data -g www-data "$site/logs/cache"
  for path in db data cgi frames logs logs/cache; do private+=("$site/$path/private.txt"); done
  private+=("$site/db/old_settings.ini")
  for path in "${private[@]}"; do
    printf 'ROOT ONLY NOTE\n[Reader]\nKeySecret=0123456789abcdef0123456789abcdef\n' >"$path"
    chown root:root "$path"
    chmod 0600 "$path"
  done
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  for path in "${private[@]}"; do
    [ "$(mode_of "$path")" = "root:root 600" ] || fail "$path went to $(mode_of "$path")"
    ! as_user www-data cat "$path" >/dev/null || fail "www-data reads $path"
  done
  ! grep -E 'run as root: .*(private\.txt|old_settings)' "$scratch/said" || fail "the start offers to give a private file"
  for name in private.txt old_settings.ini ../data/private.txt ../cgi/private.txt ../logs/private.txt \
              ../logs/cache/private.txt "$site/frames/private.txt"; do
    reply=$(get "$port" "/cgitolma_64?C21COM=2&I21DBN=CAT&IMAGE_FILE_NAME=$name")
    ! grep -qE 'ROOT ONLY|KeySecret' <<<"$reply" || fail "IMAGE_FILE_NAME=$name returned it"
  done
  grep -q 'id="count"' <<<"$(get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=5')" ||
    fail "the site does not answer"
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
# their lock files), in a mount namespace whose /run/lock is its own; root
# also ran the gateway first, so that the lock folder holds a lock file of
# the text log of root's (0600, then 0660): the server still logs every
# request.
case_lock_folder() {
  local site=$scratch/site port log=$scratch/site/logs/cgitolma_64.log request errors said file mode
  local -A before=()
  if ! said=$(mount -t tmpfs -o mode=1777 tmpfs /run/lock 2>&1); then
    echo "skipped: the lock folder case needs a tmpfs of its own on /run/lock (mount: $said)"
    exit 77
  fi
  mkdir -m 0750 /run/lock/tolma
  make_site "$site"  # root's catalogue maker takes its locks there first
  [ -n "$(ls -A /run/lock/tolma)" ] || fail "root's tools left no lock files"
  sed -i '/^LockFolder=/d' "$site/cgi/tolma_server.ini"
  new_port
  for mode in 600 660; do
    install -m "$mode" /dev/null /run/lock/tolma/TOLMA_MUTEX_LOG
    rm -f "$log"
    for file in /run/lock/tolma/* /run/lock/tolma/.[!.]*; do
      [ ! -e "$file" ] || before[$file]=$(mode_of "$file")
    done
    serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
    [ "$(stat -c '%G' /run/lock/tolma)" = www-data ] || fail "the lock folder: $(mode_of /run/lock/tolma)"
    # Root's lock files keep their owner, group and mode; the start says
    # those the server cannot use.
    for file in "${!before[@]}"; do
      [ "$(mode_of "$file")" = "${before[$file]}" ] || fail "$file went from ${before[$file]} to $(mode_of "$file")"
    done
    [ -z "${before[/run/lock/tolma/.truncations]:-}" ] || grep -qxF '  /run/lock/tolma/.truncations' "$scratch/said" ||
      fail "no word on root's lock file: $(cat "$scratch/said")"
    for request in $(seq 1 12); do
      grep -q 'id="count"' <<<"$(get "$port" "/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=$request")" ||
        fail "request $request"
    done
    [ "$(grep -c '^DateTime=' "$log")" = 12 ] ||
      fail "root's TOLMA_MUTEX_LOG $mode: $(grep -c '^DateTime=' "$log" || true) of 12 log lines"
    errors=/run/tolma-serve-$port/cgi-error.log
    ! grep -q 'log line was not written' "$errors" || fail "the error log: $(cat "$errors")"
    serve stop "$port" >/dev/null
  done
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

# tools/demo.sh in a copy of the source tree's layout (its scripts, the
# built programs; installing and building stubbed out, as done already).
case_demo_port() {
  local other=$scratch/other tree=$scratch/tree port pid out rc name demo
  make_site "$other"
  new_port
  serve start "$port" "$other/cgi" >/dev/null
  pid=$(cat "/run/tolma-serve-$port/lighttpd.pid")
  mkdir -p "$tree/tools" "$scratch/bin"
  for name in "$source_dir"/tools/*; do ln -s "$name" "$tree/tools/${name##*/}"; done
  ln -s "$build_dir" "$tree/build"
  rm "$tree/tools/install-deps.sh"
  for name in "$tree/tools/install-deps.sh" "$scratch/bin/cmake" "$scratch/bin/ninja"; do
    printf '#!/bin/sh\nexit 0\n' >"$name"
    chmod 0755 "$name"
  done
  # On the port of another site's server: it fails, says so, and leaves
  # that server running.
  rc=0
  out=$(PATH=$scratch/bin:$PATH TMPDIR=$scratch TOLMA_DEMO_PORT=$port timeout 600 bash "$tree/tools/demo.sh" 2>&1) ||
    rc=$?
  [ "$rc" != 0 ] || fail "demo.sh on a served port answered 0: $out"
  grep -qF "already runs (lighttpd, process $pid)" <<<"$out" || fail "demo.sh does not say the server runs: $out"
  alive_pid "$pid" && [ "$(cat "/run/tolma-serve-$port/lighttpd.pid")" = "$pid" ] ||
    fail "demo.sh stopped the server it did not start: $out"
  grep -q 'id="count"' <<<"$(get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=5')" ||
    fail "the other site does not answer after demo.sh"
  ! compgen -G "$scratch/tolma-demo.*" >/dev/null || fail "demo.sh left its site"
  # On a free port: it serves until stopped, then stops its own server.
  new_port
  PATH=$scratch/bin:$PATH TMPDIR=$scratch TOLMA_DEMO_PORT=$port bash "$tree/tools/demo.sh" >"$scratch/demo.out" 2>&1 &
  demo=$!
  for _ in $(seq 1 600); do
    grep -q 'is served at' "$scratch/demo.out" && break
    alive_pid "$demo" || break
    sleep 0.5
  done
  grep -q 'id="count"' <<<"$(get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=5')" ||
    fail "the demonstration site does not answer: $(cat "$scratch/demo.out")"
  kill -TERM "$demo"
  wait "$demo" || fail "demo.sh stopped with $?: $(cat "$scratch/demo.out")"
  grep -qF "Stopped the server of port $port" "$scratch/demo.out" || fail "demo.sh says: $(cat "$scratch/demo.out")"
  ! listening "$port" || fail "demo.sh left its server running"
  ! compgen -G "$scratch/tolma-demo.*" >/dev/null || fail "demo.sh left its site"
  # Told to stop while its server starts: it stops that server too.
  new_port
  rm "$tree/tools/serve.sh"
  printf '#!/usr/bin/env bash
[ "$1" != start ] || kill -TERM "$PPID"
TOLMA_BUILD_DIR=%q exec bash %q "$@"
' \
    "$build_dir" "$source_dir/tools/serve.sh" >"$tree/tools/serve.sh"
  rc=0
  out=$(PATH=$scratch/bin:$PATH TMPDIR=$scratch TOLMA_DEMO_PORT=$port timeout 600 bash "$tree/tools/demo.sh" 2>&1) ||
    rc=$?
  [ "$rc" = 0 ] || fail "demo.sh stopped during the start answered $rc: $out"
  grep -qF "Stopped the server of port $port" <<<"$out" || fail "demo.sh stopped during the start says: $out"
  ! listening "$port" || fail "demo.sh stopped during the start left its server running"
  ! compgen -G "$scratch/tolma-demo.*" >/dev/null || fail "demo.sh stopped during the start left its site"
}

# A site that another user owns (nobody; the groups its maker gave kept),
# whose server ini names root's empty folders: it is served as that user,
# the site's own folders closed to other users and none of root's changed,
# and the start says why; the same for the site's log folder replaced by a
# link to a folder of root's.
case_foreign_site() {
  local site=$scratch/site port said path
  local -A before=()
  make_site "$site"
  mkdir -m 0755 "$scratch/root-logs" "$scratch/root-cache" "$scratch/root-linked"
  chown -R nobody "$site"
  sed -i "s|^LogFolder=.*|LogFolder=$scratch/root-logs/|" "$site/cgi/tolma_server.ini"
  ini_add "$site" MAIN "CacheFolder=$scratch/root-cache"
  for path in root-logs root-cache root-linked; do before[$path]=$(mode_of "$scratch/$path"); done
  new_port
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  said=$(cat "$scratch/said")
  for path in root-logs root-cache; do
    [ "$(mode_of "$scratch/$path")" = "${before[$path]}" ] || fail "$path went to $(mode_of "$scratch/$path")"
    ! as_user nobody touch "$scratch/$path/planted" || fail "the server's user may add files to $path"
  done
  grep -qF "$scratch/root-logs is not closed to other users: it belongs to root, not to the site's owner (nobody)" \
    <<<"$said" || fail "no word on the log folder of root's: $said"
  grep -qF "$scratch/root-cache is not given to nobody: it belongs to root, not to the site's owner (nobody)" \
    <<<"$said" || fail "no word on the cache folder of root's: $said"
  # The owner's own folders are closed to others; the server runs as the owner.
  [ "$(mode_of "$site/db")" = "nobody:root 750" ] || fail "the site's database folder: $(mode_of "$site/db")"
  [ "$(process_user "$(server_pid "$port")")" = nobody ] || fail "the server runs as $(process_user "$(server_pid "$port")")"
  grep -q 'id="count"' <<<"$(get "$port" '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K%3D%24&S21CNR=5')" ||
    fail "the site does not answer"
  serve stop "$port" >/dev/null
  # The site's log folder is a link to root's folder.
  sed -i -e "s|^LogFolder=.*|LogFolder=$site/logs/|" -e '/^CacheFolder=/d' "$site/cgi/tolma_server.ini"
  rm -rf "$site/logs"
  ln -s "$scratch/root-linked" "$site/logs"
  chown -h nobody "$site/logs"
  serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"
  said=$(cat "$scratch/said")
  [ "$(mode_of "$scratch/root-linked")" = "${before[root-linked]}" ] ||
    fail "the linked folder went to $(mode_of "$scratch/root-linked")"
  [ -z "$(ls -A "$scratch/root-linked")" ] || fail "files were made in the linked folder: $(ls -A "$scratch/root-linked")"
  grep -qF "$scratch/root-linked is not closed to other users: it belongs to root" <<<"$said" ||
    fail "no word on the linked folder: $said"
  serve stop "$port" >/dev/null
}

# A folder swapped for a link to root's folder after serve.sh looked at it
# (a find on the way swaps it, between the look and the change): root's
# folder is not changed, and the start says so. The rights helper alone
# changes nothing reached through a link, nothing swapped since it was looked
# at, and nothing of another owner.
case_swapped_folder() {
  local site=$scratch/site port root=$scratch/root-folder said id rc out kind path
  local helper=$build_dir/tools/tolma_site_rights nobody_id www_gid
  nobody_id=$(id -u nobody)
  www_gid=$(id -g www-data)
  make_site "$site"
  mkdir -m 0755 "$root" "$root/sub" "$scratch/bin"
  printf '#!/bin/bash\nif [ "$1" = %q ] && [ ! -e %q ]; then\n  : >%q\n  mv %q %q && ln -s %q %q\nfi\nexec /usr/bin/find "$@"\n' \
    "$site/logs" "$scratch/swapped" "$scratch/swapped" "$site/logs" "$site/logs.old" "$root" "$site/logs" \
    >"$scratch/bin/find"
  chmod 0755 "$scratch/bin/find"
  new_port
  PATH=$scratch/bin:$PATH serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said" || true
  said=$(cat "$scratch/said")
  [ -e "$scratch/swapped" ] || fail "the folder was not swapped"
  [ "$(mode_of "$root")" = "root:root 755" ] || fail "root's folder went to $(mode_of "$root")"
  grep -qF "$site/logs is not given to the server's group: it is reached through a link or a file (logs), never followed" \
    <<<"$said" || fail "no word on the swapped folder: $said"
  serve stop "$port" >/dev/null
  # The helper alone, for the site's owner nobody.
  mkdir -m 0755 "$scratch/owned" "$scratch/owned/logs"
  chown -R nobody "$scratch/owned"
  id=$(stat -c %d:%i "$scratch/owned/logs")
  for kind in link folder; do
    mv "$scratch/owned/logs" "$scratch/owned/logs.$kind"
    if [ $kind = link ]; then ln -s "$root" "$scratch/owned/logs"; else mkdir "$scratch/owned/logs"; fi
    chown -h nobody "$scratch/owned/logs"
    rc=0
    out=$("$helper" "$nobody_id" "$scratch/owned/logs" "same=$id" "group=$www_gid" add=2770) || rc=$?
    [ "$rc" = 3 ] || fail "a $kind swapped in: the helper answered $rc: $out"
    rm -rf "$scratch/owned/logs"
    mv "$scratch/owned/logs.$kind" "$scratch/owned/logs"
  done
  [ "$(mode_of "$root")" = "root:root 755" ] || fail "root's folder went to $(mode_of "$root")"
  [ "$(mode_of "$scratch/owned/logs")" = "nobody:root 755" ] || fail "the swapped-out folder changed"
  ln -s "$root" "$scratch/owned/way"
  for path in "$scratch/owned/way/sub" "$root/sub"; do
    rc=0
    out=$("$helper" "$nobody_id" "$path" "group=$www_gid" add=2770) || rc=$?
    [ "$rc" = 3 ] || fail "$path: the helper answered $rc: $out"
  done
  [ "$(mode_of "$root/sub")" = "root:root 755" ] || fail "root's folder went to $(mode_of "$root/sub")"
  "$helper" "$nobody_id" "$scratch/owned/logs" "same=$id" "group=$www_gid" add=2770 remove=007 ||
    fail "the owner's own folder was refused"
  [ "$(mode_of "$scratch/owned/logs")" = "nobody:www-data 2770" ] || fail "the owner's folder: $(mode_of "$scratch/owned/logs")"
}

# The settings as the gateway reads them, each setting that serve.sh reads
# written where the gateway finds it and a reading of its own did not: behind
# a byte-order mark, after a line "[ note" without "]", in an ini of CR line
# ends, with a drive letter under [MAIN] DataRoot, relative to the program's
# folder, in a parameter file's line by its place. The key secrets each on a
# site of its own; the folders' settings together on one, each with its own
# check.
case_settings_read() {
  local n=0 row site ini said name text check line folder secret=0123456789abcdef0123456789abcdef
  local -a failures=()
  # name|ini text added (SITE: the site's folder; BOM, CR: the ini's form)
  local inis=(
    "KeySecret after [ note|[Reader]\n[ note\nKeySecret=$secret"
    "KeySecret behind a byte-order mark|BOM[Reader]\nKeySecret=$secret"
    "PDFPassword in an ini of CR line ends|CR[MAIN]\nPDFPassword=secret"
    "folders|[MAIN]\nDataRoot=SITE\n[ note\nLogFolder=C:\\\\logs2\\\\\nLogFileName=..\\\\textlog\\\\requests.log
EveryDayEmtyLogDB_Report=C:\\\\reports\\\\day.txt\nDATAPATH=SITE/data2/\nDownloadExtensions=xyz\nLockFolder=C:\\\\locks2
CacheFolder=C:\\\\cache2\n[WEB]\n[ note\nFRAMES=..\\\\frames2\\\\\n[FullText]\n[ note\nTextCacheRootPath=SITE/cache3"
  )
  # setting|what the start must have done to a folder of the site
  local checks=(
    "LogFolder|given:logs2" "LogFileName|given:textlog" "EveryDayEmtyLogDB_Report|given:reports"
    "DATAPATH|given:db2" "a parameter file's lines by their place|given:db3" "DownloadExtensions|given:db4"
    "FRAMES|read-only:frames2" "LockFolder|lock:locks2" "CacheFolder|cache:cache2" "TextCacheRootPath|cache:cache3"
  )
  for row in "${inis[@]}"; do
    name=${row%%|*}
    text=${row#*|}
    n=$((n + 1))
    site=$scratch/s$n
    make_site "$site"
    ini=$site/cgi/tolma_server.ini
    mkdir -m 0755 "$site/logs2" "$site/textlog" "$site/reports" "$site/data2" "$site/db2" "$site/db3" "$site/db4"
    install -d -m 2775 -g www-data "$site/frames2"
    for line in $(seq 1 10); do
      printf '%s=%s/db2/\r\n' "$line" "$site" >&3
      printf '1=%s/db3/\r\n' "$site" >&4  # each line numbered 1: the gateway reads them by their place
      printf '%s=%s/db4/\r\n' "$line" "$site" >&5
    done 3>"$site/data2/CAT2.par" 4>"$site/data2/CAT3.par" 5>"$site/data2/CAT4.par"
    printf 'scan\n' >"$site/db4/scan.xyz"
    text=${text//SITE/$site}
    # The keys set here replace the demonstration site's.
    while IFS= read -r line; do
      [[ $line != *=* ]] || sed -i "/^${line%%=*}=/d" "$ini"
    done < <(printf '%b\n' "$text")
    case $text in
      BOM*) { printf '\xEF\xBB\xBF%b\n' "${text#BOM}"; cat "$ini"; } >"$ini.new" && mv "$ini.new" "$ini" ;;
      CR*) { cat "$ini"; printf '%b\n' "${text#CR}"; } | tr -d '\r' | tr '\n' '\r' >"$ini.new" && mv "$ini.new" "$ini" ;;
      *) printf '%b\n' "$text" >>"$ini" ;;
    esac
    chmod 0644 "$ini"
    new_port
    if ! serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said"; then
      failures+=("$name: the start failed: $(cat "$scratch/said")")
      continue
    fi
    said=$(cat "$scratch/said")
    serve stop "$port" >/dev/null
    if [ "$name" != folders ]; then
      grep -qF "may read these server settings" <<<"$said" && grep -qxF "  $ini" <<<"$said" ||
        failures+=("$name: nothing said of $ini: $said")
      continue
    fi
    for row in "${checks[@]}"; do
      name=${row%%|*}
      check=${row#*|}
      folder=$site/${check#*:}
      case $check in
        given:db*) [ "$(mode_of "$folder")" = "root:www-data 3770" ] || failures+=("$name: $(mode_of "$folder") $folder") ;;
        given:*) [ "$(mode_of "$folder")" = "root:www-data 2770" ] || failures+=("$name: $(mode_of "$folder") $folder") ;;
        read-only:*) [ "$(mode_of "$folder")" = "root:www-data 2755" ] || failures+=("$name: $(mode_of "$folder") $folder") ;;
        lock:*) [ -d "$folder" ] && [ "$(mode_of "$folder")" = "root:www-data 3770" ] ||
                  failures+=("$name: $folder is not the server group's lock folder") ;;
        cache:*) [ -d "$folder" ] && [ "$(mode_of "$folder")" = "www-data:www-data 700" ] ||
                   failures+=("$name: $folder is not the server's cache root") ;;
      esac
    done
    [ ${#failures[@]} -eq 0 ] || failures+=("(what the start said: $said)")
  done
  [ ${#failures[@]} -eq 0 ] || fail "$(printf '\n  %s' "${failures[@]}")"
}

# Sites of two users, A and B, served by root: each runs as its owner (its
# server and its gateway), so that neither reaches the other's. A's settings
# naming B's readers' database (a parameter file of A's leading to B's
# database folder, the readers' database made public) find none of B's
# readers, where the same settings list A's own; A's program replaced by a
# script reads nothing of B's key secret or readers and writes nothing into
# B's database folder.
case_two_users() {
  local a=$scratch/a b=$scratch/b port_a port_b out line
  local query='/cgitolma_64?C21COM=S&I21DBN=RDR&S21All=RI=$&S21FMT=login'
  local terms='/cgitolma_64?C21COM=T&I21DBN=RDR&T21PRF=RI=&T21TRM=&T21CNR=5'
  make_users
  make_user_site "$user_b" "$b" BREADERLOGIN
  make_user_site "$user_a" "$a" AREADERLOGIN
  # A format of A's own shows a reader's login.
  printf "'LOGIN:',v30,'.'\n" >"$a/db/login.pft"
  for line in $(seq 1 10); do printf '%s=%s/db/\r\n' "$line" "$a"; done >"$a/data/RDR.par"
  sed -i 's|^\[Reader\]$|[Reader]\nRdrName=NONE|' "$a/cgi/tolma_server.ini"
  printf '[RDR]\nFRAMES=%s/frames/\n127.0.0.1=1\n' "$a" >>"$a/cgi/tolma_server.ini"
  new_port
  port_b=$port
  serve start "$port_b" "$b/cgi" >"$scratch/said-b" 2>&1 || fail "B's start: $(cat "$scratch/said-b")"
  new_port
  port_a=$port
  serve start "$port_a" "$a/cgi" >"$scratch/said-a" 2>&1 || fail "A's start: $(cat "$scratch/said-a")"
  # The settings list A's own readers...
  grep -q AREADERLOGIN <<<"$(get "$port_a" "$query")" || fail "A's settings do not list A's readers"
  grep -q AREADERLOGIN <<<"$(get "$port_a" "$terms")" || fail "A's settings do not list A's readers' terms"
  # ... and none of B's when the parameter file leads to B's database (its
  # formats still A's).
  for line in $(seq 1 9); do printf '%s=%s/db/\r\n' "$line" "$b"; done >"$a/data/RDR.par"
  printf '10=%s/db/\r\n' "$a" >>"$a/data/RDR.par"
  out=$(get "$port_a" "$query"; get "$port_a" "$terms")
  ! grep -q BREADERLOGIN <<<"$out" || fail "A's gateway lists B's readers"
  grep -q BREADERLOGIN "$b/db/RDR.mst" || fail "B's readers' database does not hold the login looked for"
  # A's program replaced by a script, as A may: it runs as A and reaches
  # nothing of B's, neither its files nor its server's process.
  rm "$a/cgi/cgitolma_64"
  printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n"\nid -un\ncat %q/cgi/tolma_server.ini %q/db/RDR.mst 2>/dev/null\n: >%q/db/planted 2>/dev/null && echo PLANTED\nkill -0 %q 2>/dev/null && echo SIGNALLED\nexit 0\n' \
    "$b" "$b" "$b" "$(server_pid "$port_b")" >"$a/cgi/cgitolma_64"
  chown "$user_a" "$a/cgi/cgitolma_64"
  chmod 0755 "$a/cgi/cgitolma_64"
  out=$(get "$port_a" '/cgitolma_64')
  [ "$(head -n 1 <<<"$out")" = "$user_a" ] || fail "A's program runs as: $out"
  ! grep -qE 'KeySecret|BREADERLOGIN|PLANTED|SIGNALLED' <<<"$(tr -cd 'A-Za-z=\n' <<<"$out")" ||
    fail "A's program reached B's site: $out"
  [ ! -e "$b/db/planted" ] || fail "A's program made a file in B's database folder"
  # Each server runs as its site's owner, and says so; B's site still answers.
  grep -qF "as $user_a)" "$scratch/said-a" || fail "A's start: $(cat "$scratch/said-a")"
  grep -qF "as $user_b)" "$scratch/said-b" || fail "B's start: $(cat "$scratch/said-b")"
  [ "$(process_user "$(server_pid "$port_a")")" = "$user_a" ] || fail "A's server runs as $(process_user "$(server_pid "$port_a")")"
  [ "$(process_user "$(server_pid "$port_b")")" = "$user_b" ] || fail "B's server runs as $(process_user "$(server_pid "$port_b")")"
  grep -q 'RESULT=' <<<"$(get "$port_b" '/cgitolma_64?C21COM=G&I21DBN=CAT&S21All=K=GARDEN')" || fail "B's site does not answer"
  serve stop "$port_a" >/dev/null
  serve stop "$port_b" >/dev/null
}

# A's server ini is a link to the ini of B's site, which is not served; B's
# settings name a folder of B's closed to everyone as the log folder and a
# file in it as the text log. Whether A may read B's ini or not, A's start
# changes nothing of B's and makes nothing there, counts B as no owner of
# A's site, and offers no command that would, run as it stands (as root).
case_linked_ini() {
  local a=$scratch/a b=$scratch/b mode rc before said
  make_users
  make_user_site "$user_b" "$b" BREADERLOGIN
  make_user_site "$user_a" "$a" AREADERLOGIN
  install -d -m 0700 -o "$user_b" "$b/private"
  sed -i "s|^LogFolder=.*|LogFolder=$b/private/|" "$b/cgi/tolma_server.ini"
  ini_add "$b" MAIN "LogFileName=$b/private/.bash_profile"
  rm "$a/cgi/tolma_server.ini"
  ln -s "$b/cgi/tolma_server.ini" "$a/cgi/tolma_server.ini"
  chown -h "$user_a" "$a/cgi/tolma_server.ini"
  for mode in 644 640; do
    chmod "$mode" "$b/cgi/tolma_server.ini"
    before=$(modes_below "$b")
    new_port
    rc=0
    serve start "$port" "$a/cgi" >/dev/null 2>"$scratch/said" || rc=$?
    said=$(cat "$scratch/said")
    run_said_commands "$scratch/said"
    [ "$(modes_below "$b")" = "$before" ] ||
      fail "B's ini $mode: B's site changed: $(diff <(echo "$before") <(modes_below "$b")) (the start said: $said)"
    ! grep -E "run as [^ :]*: .*($b|$a/cgi/tolma_server\.ini)" <<<"$said" ||
      fail "B's ini $mode: a command for B's files or the link: $said"
    ! grep -F 'several users' <<<"$said" || fail "B's ini $mode: B counted as an owner of A's site: $said"
    if [ "$mode" = 644 ]; then
      [ "$rc" = 0 ] || fail "B's ini $mode: the start answered $rc: $said"
      [ "$(process_user "$(server_pid "$port")")" = "$user_a" ] || fail "A's server does not run as A"
      grep -qxF "  $a/cgi/tolma_server.ini" <<<"$said" &&
        grep -qF "These are links, which serve.sh changes nothing through: replace each by the file itself" <<<"$said" ||
        fail "no word on the linked ini that others may read: $said"
    else
      [ "$rc" = 2 ] && grep -qF "cannot read the server ini $a/cgi/tolma_server.ini" <<<"$said" ||
        fail "B's ini $mode: the start answered $rc: $said"
    fi
    serve stop "$port" >/dev/null 2>&1 || true
  done
}

# The program's and the library's names in the CGI folder are links to a
# folder and a file of root's, in a site of A's and in one of root's: the
# start writes the program and the library in their place (as A in A's
# site), and nothing into root's folder or file.
case_linked_program() {
  local site owner name built
  make_users
  mkdir -m 0755 "$scratch/root-bin"
  printf 'ROOT LIBRARY\n' >"$scratch/root-lib.so"
  chmod 0644 "$scratch/root-lib.so"
  for owner in "$user_a" root; do
    site=$scratch/site-$owner
    if [ "$owner" = root ]; then make_site "$site"; else make_user_site "$owner" "$site" READER; fi
    ln -s "$scratch/root-bin" "$site/cgi/cgitolma_64"
    ln -s "$scratch/root-lib.so" "$site/cgi/libtolma64.so"
    chown -h "$owner" "$site/cgi/cgitolma_64" "$site/cgi/libtolma64.so"
    new_port
    serve start "$port" "$site/cgi" >/dev/null 2>"$scratch/said" || fail "$owner's site: the start: $(cat "$scratch/said")"
    [ -z "$(ls -A "$scratch/root-bin")" ] || fail "$owner's site: written into root's folder: $(ls -A "$scratch/root-bin")"
    [ "$(cat "$scratch/root-lib.so")" = "ROOT LIBRARY" ] || fail "$owner's site: written into root's file"
    [ "$(mode_of "$scratch/root-bin")" = "root:root 755" ] && [ "$(mode_of "$scratch/root-lib.so")" = "root:root 644" ] ||
      fail "$owner's site: root's folder or file changed: $(mode_of "$scratch/root-bin"), $(mode_of "$scratch/root-lib.so")"
    for built in gateway/cgitolma_64 engine/libtolma64.so; do
      name=$site/cgi/${built##*/}
      [ -f "$name" ] && [ ! -L "$name" ] && [ "$(stat -c %U "$name")" = "$owner" ] && cmp -s "$name" "$build_dir/$built" ||
        fail "$owner's site: $(ls -l "$name")"
    done
    grep -q 'RESULT=' <<<"$(get "$port" '/cgitolma_64?C21COM=G&I21DBN=CAT&S21All=K=GARDEN')" ||
      fail "$owner's site does not answer"
    serve stop "$port" >/dev/null
  done
}

# A FIFO as the server ini of A's site: the start answers at once with a
# message naming it, changes nothing and serves nothing; the settings reader
# (the gateway's own) refuses it at once too.
case_fifo_ini() {
  local a=$scratch/a fifo rc out
  make_users
  make_user_site "$user_a" "$a" READER
  fifo=$a/cgi/tolma_server.ini
  rm "$fifo"
  mkfifo -m 0644 "$fifo"
  chown "$user_a" "$fifo"
  new_port
  rc=0
  out=$(timeout 120 env TOLMA_BUILD_DIR="$build_dir" bash "$source_dir/tools/serve.sh" start "$port" "$a/cgi" 2>&1) || rc=$?
  [ "$rc" != 124 ] || { exec 7<>"$fifo"; exec 7>&-; fail "the start still waited on the FIFO after 120 s"; }
  [ "$rc" = 2 ] && grep -qF "the server ini $fifo is not a regular file (fifo)" <<<"$out" || fail "the start answered $rc: $out"
  [ ! -e "$a/cgi/cgitolma_64" ] || fail "the program was installed"
  ! listening "$port" || fail "a server started"
  rc=0
  out=$(timeout 120 runuser -u "$user_a" -- "$build_dir/tools/tolma_setting" get "$fifo" MAIN DATAPATH 2>&1) || rc=$?
  [ "$rc" != 124 ] || { exec 7<>"$fifo"; exec 7>&-; fail "the settings reader still waited on the FIFO after 120 s"; }
  [ "$rc" = 2 ] && grep -qF "not a regular file: $fifo" <<<"$out" || fail "the settings reader answered $rc: $out"
}

# The status of a request to port announcing a body of length bytes, sent
# without its body, and whether the server (process pid) then holds an
# upload file: "413 no-upload" when the server refuses it at once.
announce_body() {  # PORT LENGTH PID
  python3 - "$@" <<'EOF'
import os, socket, sys
port, length, pid = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
connection = socket.create_connection(("127.0.0.1", port))
connection.settimeout(120)
connection.sendall(b"POST /cgitolma_64 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % length)
answer = b""
try:
    while b"\r\n" not in answer:
        chunk = connection.recv(4096)
        if not chunk:
            break
        answer += chunk
except socket.timeout:
    print("no answer within 120 s: the server waits for the body")
    sys.exit(0)
uploads = []
for fd in os.listdir("/proc/%s/fd" % pid):
    try:
        target = os.readlink("/proc/%s/fd/%s" % (pid, fd))
    except OSError:
        continue
    if "upload" in target:
        uploads.append(target)
status = answer.split(b" ")[1].decode() if answer.count(b" ") else "no status (%r)" % answer
print(status, "upload: " + " ".join(uploads) if uploads else "no-upload")
EOF
}

# A form body of exactly length bytes that counts the records of GARDEN.
form_body() {  # LENGTH
  python3 -c '
import sys
length = int(sys.argv[1])
body = b"C21COM=G&I21DBN=CAT&S21All=K%3DGARDEN"
while len(body) < length:
    body += b"&PAD=" + b"x" * min(100000, max(length - len(body) - 5, 0))
sys.stdout.buffer.write(body[:length])' "$1"
}

# The web server refuses a body over the gateway's bound ([MAIN]
# MaxRequestBytes, by default the gateway's own) before it takes any of it:
# a request announcing one byte more is answered 413 without its body being
# sent, and the server holds no upload file; a body of exactly the bound
# passes and the gateway answers it.
case_body_bound() {
  local site=$scratch/site bound out
  make_site "$site"
  new_port
  for bound in 4194304 102400; do
    if [ "$bound" != 4194304 ]; then
      serve stop "$port" >/dev/null
      ini_add "$site" MAIN "MaxRequestBytes=$bound"
    fi
    serve start "$port" "$site/cgi" >/dev/null 2>&1 || fail "the start"
    out=$(announce_body "$port" $((bound + 1)) "$(server_pid "$port")")
    [ "$out" = "413 no-upload" ] || fail "a body of $bound + 1 bytes announced: $out"
    form_body "$bound" >"$scratch/body"
    [ "$(stat -c %s "$scratch/body")" = "$bound" ] || fail "the body made is not $bound bytes"
    out=$(curl -sS --max-time 120 -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @"$scratch/body" \
            -w ' %{http_code}' "http://127.0.0.1:$port/cgitolma_64")
    [[ $out == RESULT=*' 200' ]] || fail "a body of $bound bytes: $out"
  done
  serve stop "$port" >/dev/null
}

declare -F "case_$case_name" >/dev/null || { echo "no case $case_name" >&2; exit 2; }
"case_$case_name"
echo "passed: $case_name"
