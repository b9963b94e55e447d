# Rights of a served site, sourced by tools/serve.sh when it runs as root:
# the folders of the site that the server's user ($user, group $group)
# writes are given to it, and no file that serve.sh did not make is changed
# (its owner, group and mode stay). The files the site needs that the
# server's user cannot read or write are named instead, with the command that
# gives them; the site's maker may give them as it makes them (as
# tools/make_demo_site.sh does).
#
# - The site's owner is the one user other than root who owns the program's
#   folder, the server ini or the static folder, or a folder above one of
#   them, each as it stands (a link is its own owner's): each of them decides
#   what the site runs and what its settings name. A site of another user
#   ($site_uid) is served as that user, and everything below is done as that
#   user ($as_site): the settings read, the helpers run, the needs looked
#   at. Its folders are given to no group: those the gateway writes are
#   closed to other users (and to the shared server's group, $shared_gid,
#   where an earlier start gave them it), and the commands said are the
#   owner's, on the owner's own files. A site that root owns is served as
#   the shared server's user.
# - The settings are read as the gateway reads them, by tolma_setting (built
#   from the gateway's own ini reader): the server ini it finds, its sections,
#   keys and values, paths with drive letters or relative to the program's
#   folder, the parameter files' lines.
# - Only what the site's owner could give is given: a folder is changed, and
#   a folder or file made, only where the folder belongs to the site's owner
#   (any folder when root owns the site). Every change is made by
#   tolma_site_rights, on the folder opened without following a link and
#   checked as opened (its owner, and that it is the folder looked at); what
#   is refused is said, with the reason.
# - A folder the gateway writes is given to the group (owner kept, group
#   $group, owner and group rwx, others nothing, set-group-ID so that the
#   files the gateway makes there are the group's) only when it holds nothing
#   but what the gateway keeps there. A database folder is also sticky: the
#   server may add files and replace its own, never remove or replace one it
#   did not make (a format, an index definition, a parameter file).
# - A folder that holds anything else (/var/log, a home folder) is not given;
#   a log file named in it is made when missing (the group's, 0660).
# - The folders it only reads (the program's folder, the frames folders, the
#   data folder, the format folders) are not given; where the group may write
#   them (as an earlier start made them), that is taken away.
# - The lock folder, configured or default, is made when missing and usable
#   by the group (set-group-ID and sticky, as /run/lock is) when it is not
#   already; the page cache root is the server user's own folder, closed to
#   everyone else.
# - Before a folder is given, its group and others lose write on it, so that
#   no one but its owner swaps an entry meanwhile; its mode is set last.
#   Nothing below a folder is changed.
# - Then the files the site needs are looked at as the server's user: the
#   server ini, the parameter files, page templates, formats and sort
#   descriptions, each database's index definition, stop words and folding
#   file (read); each database's files, the lock folder's shared files and
#   the log files named in the settings (read and write). Those it cannot use,
#   the folders on their way it cannot enter, and the files of what it only
#   reads that its group may change are named, with the commands that change
#   them; so is a server ini that holds a secret ([Reader] KeySecret, [MAIN]
#   PDFPassword) when users other than root and the group may read it. No
#   command is said for a link (it would change what the link leads to):
#   replacing it is said instead. Other files (documents, notes, keys) are
#   neither changed nor named.

# Letter-case-blind name patterns (find -iname) of the files the gateway
# writes in a database folder: a database's master, cross-reference and
# inverted files (also in parts), its journal, its lock file, the update
# sessions' clean marker and the batch record (their extensions), the term
# cache and the temporary files of replacements.
database_kinds=(mst xrf ifp l01 n01 inv jnl lck clean 'ifp_[0-9]*' 'l01_[0-9]*' 'n01_[0-9]*' applied)
db_written_kinds=("${database_kinds[@]/#/*.}" '*.tmp' '*.tmp[0-9]*' 'cash.bin')
# ... and of the files it only reads: formats, index definitions, stop words,
# sort descriptions, menus, tables, dictionaries, folding files, parameter
# files, templates, language files, word lists, settings, and the loader's
# record of the files it loaded.
source_kinds=('*.pft' '*.fst' '*.stw' '*.srw' '*.fold' '*.mnu' '*.tlx' '*.tab' '*.dct' '*.ifs' '*.clf' '*.par'
              '*.frm' '*.lng' '*.ini' '*.txt' '*.htm' '*.html' '*.loaded')
# Of them, the files of a database that the gateway reads beside it: its
# index definition, stop words and folding file (their extensions).
database_sources=(fst stw fold)
# The tools' lock folder beside a database, when they could not use the
# configured one.
tools_lock_folder=tolma_locks
# Documents the gateway serves beside a database (its default download kinds).
document_kinds=(pdf djvu djv jpg jpeg gif png tif tiff bmp txt htm html rtf doc docx xls xlsx ppt pptx odt ods odp
                zip rar)
# Files the library keeps in a lock folder (a database's own locks and
# markers lie beside its files).
lock_kinds=('TOLMA*' 'WRITE_NOT_CONNECTED_LIST' '.truncations')
# ... and those of them that every user of the folder opens (the request
# log's lock lies on the log file itself).
lock_shared=(.truncations WRITE_NOT_CONNECTED_LIST)

# find arguments: ( -iname P1 -o -iname P2 ... ) for the given patterns.
name_test() {
  local option=$1 pattern first=1
  shift
  printf '(\n'
  for pattern in "$@"; do
    ((first)) || printf -- '-o\n'
    printf -- '%s\n%s\n' "$option" "$pattern"
    first=0
  done
  printf ')\n'
}

# The value of KEY in [SECTION] of the server ini ($ini, or INI), as the
# gateway reads it; status 1 when the key is absent.
setting() {  # SECTION KEY [INI]
  local rc=0
  "${as_site[@]}" "$settings_tool" get "${3:-$ini}" "$1" "$2" || rc=$?
  ((rc < 2)) || exit 2
  return "$rc"
}
# The same, DEFAULT when the key is absent (as the gateway's default).
setting_or() {  # SECTION KEY DEFAULT
  setting "$1" "$2" || printf '%s\n' "$3"
}
# The file or folder a setting's value names for the gateway in $cgi, as an
# absolute path (drive letter, "\", relative to the program's folder, letter
# case as the gateway finds it).
gateway_path() {
  "${as_site[@]}" "$settings_tool" path "$ini" "$cgi" "$1" || exit 2
}
# folder + name as the gateway joins them (one separator, none for an empty folder).
join_path() {  # FOLDER NAME
  if [ -z "$1" ]; then printf '%s\n' "$2"
  elif [[ $1 == */ || $1 == *\\ ]]; then printf '%s%s\n' "$1" "$2"
  else printf '%s/%s\n' "$1" "$2"; fi
}

# The folder a setting's value names for the gateway (realpath); empty unless
# it is an existing folder below a top-level one (a setting that names / or
# /var is never given away whole).
site_folder() {
  local path
  [ -n "$1" ] || return 0
  path=$(gateway_path "$1")
  path=$(realpath -q -- "$path") || return 0
  if [[ $path == /*/* && -d $path ]]; then
    printf '%s\n' "$path"
  elif [ -d "$path" ]; then
    echo "$0: $path is not given to the server's group (a top-level folder)" >&2
  fi
  return 0
}

# The site's owner (a user id): the one user other than root who owns the
# program's folder, the server ini, the static folder or a folder above one
# of them, each as it stands (a link is its own owner's, never its
# target's); nothing when root owns them all. Each of them decides what the
# site runs and reads, so a site of several such users is refused, said.
site_owner() {  # CGI INI STATIC
  local path uid folder said=""
  local -A ids=()
  local -a chain=("$1")
  if [ -n "$2" ]; then
    folder=$(realpath -q -- "$(dirname -- "$2")") || folder=$(dirname -- "$2")
    chain+=("${folder%/}/${2##*/}")
  fi
  [ -z "$3" ] || chain+=("$3")
  for path in "${chain[@]}"; do
    while [ -n "$path" ]; do
      uid=$(stat -c %u -- "$path" 2>/dev/null) || uid=0
      [ "$uid" = 0 ] || [ -n "${ids[$uid]:-}" ] || ids[$uid]=$path
      [ "$path" != / ] || break
      path=$(dirname -- "$path")
    done
  done
  [ ${#ids[@]} -gt 0 ] || return 0
  if [ ${#ids[@]} -eq 1 ]; then printf '%s\n' "${!ids[@]}"; return 0; fi
  for uid in "${!ids[@]}"; do said+="${said:+, }${ids[$uid]} belongs to $(stat -c %U -- "${ids[$uid]}")"; done
  echo "$0: the site belongs to several users ($said): each decides what its server runs and reads; give the program's folder, the server ini and the folders above them to one user, whose rights the site then runs with" >&2
  return 1
}

# Serves the site as its owner ($site_uid): the web server and the gateway
# run with that user's rights alone, so that what the owner puts in the site
# (another program, settings naming any folder) reaches nothing that the
# owner could not reach anyway; the settings are read, and every change and
# file made, as that user too.
serve_as_owner() {
  user=$(getent passwd "$site_uid" | cut -d: -f1)
  [ -n "$user" ] || { echo "$0: the site belongs to the user id $site_uid, which has no account to serve it as" >&2; exit 2; }
  as_site=(runuser -u "$user" --)
  "${as_site[@]}" test -x "$settings_tool" -a -x "$rights_tool" 2>/dev/null || {
    echo "$0: $user, the site's owner, cannot run $settings_tool and $rights_tool: every folder above them must be searchable by every user" >&2
    exit 2
  }
  if [ -n "$ini" ] && ! "${as_site[@]}" test -r "$ini"; then
    echo "$0: $user, the site's owner, cannot read the server ini $ini, and neither could its gateway: nothing changed" >&2
    exit 2
  fi
}

# The rights helper on PATH for the site's owners: true when done. A refusal
# is said (PATH WHAT: the reason) and answers false; a failure ends the start.
change_rights() {  # WHAT PATH STEP...
  local what=$1 path=$2 said rc=0
  shift 2
  said=$("${as_site[@]}" "$rights_tool" "$site_owners" "$path" "$@") || rc=$?
  case $rc in
    0) return 0 ;;
    3) echo "$0: $path $what: $said" >&2; return 1 ;;
    *) exit 2 ;;
  esac
}

declare -A roles=()   # folder -> its roles: db log lock cache read file
needed=()             # r:PATH (the server's user reads it) or w:PATH (reads and writes it)
declare -A named=()   # folder -> the log files named in it by the settings, one a line
documents=()          # name patterns of the documents served
add_role() {  # FOLDER ROLE [FILE-NAME]
  [ -n "$1" ] || return 0
  roles[$1]="${roles[$1]:-} $2"
  [ -z "${3:-}" ] || named[$1]+="$3"$'\n'
}
# The log files named in a folder, the lock files of their moves, and their
# dated copies.
named_kinds() {
  local name
  while IFS= read -r name; do
    [ -z "$name" ] || printf '%s\n' "$name" "$name.lck" 'tolmalog_copy_*.log'
  done <<<"${named[$1]:-}"
}
has_role() { [[ " ${roles[$1]:-} " == *" $2 "* ]]; }

# The first entry of folder that the gateway does not keep there by the
# folder's roles; empty when it holds nothing else. Sub-folders are other
# entries, except folders that have roles of their own (a cache, a lock
# folder) and the tools' lock folder beside a database.
first_other_entry() {
  local folder=$1 name entry
  local -a kinds=() test
  has_role "$folder" db && kinds+=("${db_written_kinds[@]}" "${source_kinds[@]}" "${documents[@]}")
  has_role "$folder" log && kinds+=('*.log')
  has_role "$folder" lock && kinds+=("${lock_kinds[@]}")
  has_role "$folder" file && mapfile -t -O ${#kinds[@]} kinds < <(named_kinds "$folder")
  [ ${#kinds[@]} -gt 0 ] || kinds=('')
  mapfile -t test < <(name_test -iname "${kinds[@]}")
  while IFS= read -r -d '' entry; do
    if [ -d "$entry" ] && [ ! -L "$entry" ]; then
      [ -n "${roles[$entry]:-}" ] && continue
      has_role "$folder" db && [ "${entry##*/}" = "$tools_lock_folder" ] && continue
    fi
    printf '%s\n' "$entry"
    return 0
  done < <(find "$folder" -mindepth 1 -maxdepth 1 ! \( -type f "${test[@]}" \) -print0)
}

# Adds the regular files of folder whose names match the patterns to the
# needs, as KIND (r or w).
need_files() {  # KIND FOLDER PATTERN...
  local kind=$1 folder=$2 path
  shift 2
  [ -n "$folder" ] && [ $# -gt 0 ] || return 0
  local -a test
  mapfile -t test < <(name_test -iname "$@")
  while IFS= read -r -d '' path; do needed+=("$kind:$path"); done \
    < <(find "$folder" -mindepth 1 -maxdepth 1 -type f "${test[@]}" -print0)
}

# The needs of database NAME in folder: its files read and written, its
# index definition, stop words and folding file read.
need_database() {  # FOLDER NAME
  local name kind
  local -a written=() sources=()
  name=$(sed 's/[][*?\\]/\\&/g' <<<"$2")  # a plain name for find -iname
  for kind in "${database_kinds[@]}"; do written+=("$name.$kind"); done
  for kind in "${database_sources[@]}"; do sources+=("$name.$kind"); done
  need_files w "$1" "${written[@]}"
  need_files r "$1" "${sources[@]}"
}

# A folder that holds nothing else (looked at as the folder ID, its device
# and inode): given to the group (sticky where sources lie beside what the
# server writes), its group's and others' write taken first, so that no one
# but its owner changes its entries meanwhile. Its files keep their owner,
# group and mode. A site served as its owner needs no group: the folder is
# closed to other users, and to the shared server's group that an earlier
# start gave it.
give_folder() {  # FOLDER ID
  local folder=$1 bits=2770
  if [ -n "$site_uid" ]; then
    change_rights "is not closed to other users" "$folder" "same=$2" remove=007 \
      ${shared_gid:+"if-group=$shared_gid" remove=070} || true
    return 0
  fi
  ! has_role "$folder" db || bits=3770
  change_rights "is not given to the server's group" "$folder" "same=$2" remove=022 "group=$server_gid" \
    "add=$bits" remove=007 || true
}

# A folder that holds other files: not given; a log file named in it is made
# when missing (and then appended to, never moved aside: its dated copies
# would need the folder). A site served as its owner leaves it as it stands:
# its gateway makes the log itself.
leave_shared_folder() {  # FOLDER OTHER-ENTRY
  local folder=$1 other=$2 name
  [ -z "$site_uid" ] || return 0
  echo "$0: $folder holds other files (such as ${other##*/}): the folder is not given to the server's group" >&2
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    if [ ! -e "$folder/$name" ] && [ ! -L "$folder/$name" ]; then
      change_rights "is not made" "$folder/$name" make-file=660 "group=$server_gid" || true
    fi
  done <<<"${named[$folder]:-}"
}

# Whether the server's user may read, write and enter folder (one look as
# that user).
usable_by_user() {  # FOLDER
  runuser -u "$user" -- test -r "$1" -a -w "$1" -a -x "$1"
}

# The lock folder (made when missing, as the library makes it): usable by the
# server's user. A folder that root made (group root) becomes the group's;
# one of another group is left as it stands, and said; for a site served as
# its owner, one that the owner cannot use is said. The files every user of
# the folder opens are needs: they keep their owner, group and mode.
give_lock_folder() {  # FOLDER
  local folder=$1 other gid id parent
  if [ ! -e "$folder" ] && [ ! -L "$folder" ]; then
    parent=$(realpath -q -- "$(dirname -- "$folder")") || parent=""
    if [[ $parent == /* && -d $parent ]]; then
      change_rights "is not made" "${parent%/}/${folder##*/}" make-folder=770 || return 0
    fi
  fi
  folder=$(realpath -q -- "$folder") || return 0
  [[ $folder == /*/* && -d $folder ]] || return 0
  add_role "$folder" lock
  need_files w "$folder" "${lock_shared[@]}"
  if [ -n "$site_uid" ]; then
    usable_by_user "$folder" ||
      echo "$0: $user cannot use the lock folder $folder: name a folder of its own in [MAIN] LockFolder" >&2
    return 0
  fi
  id=$(stat -c %d:%i -- "$folder")
  other=$(first_other_entry "$folder")
  if [ -n "$other" ]; then
    echo "$0: the lock folder $folder holds other files (such as ${other##*/}): not given to the server's group" >&2
    return 0
  fi
  ! usable_by_user "$folder" || return 0
  gid=$(stat -c %g -- "$folder")
  if [ "$gid" != 0 ] && [ "$gid" != "$server_gid" ]; then
    echo "$0: the lock folder $folder belongs to the group $(stat -c %G -- "$folder"), which $user is not in: the server cannot use it" >&2
    return 0
  fi
  change_rights "is not given to the server's group" "$folder" "same=$id" "group=$server_gid" add=3770 || true
}

# A page cache root: the server user's own folder, closed to everyone else
# (the gateway uses no other). One that an earlier start opened to the group
# is closed again, as that user, so that no link is followed with root's
# rights; a missing one is made where nothing but root writes the folder
# above it, else left to the gateway.
give_cache_root() {  # PATH
  local path=$1 parent owner id
  [[ $path == /*/* ]] || return 0
  path=${path%/}
  parent=$(realpath -q -- "$(dirname -- "$path")") || return 0
  path=${parent%/}/${path##*/}
  if [ ! -e "$path" ] && [ ! -L "$path" ]; then
    [ -d "$parent" ] && ! (( 8#$(stat -c %a -- "$parent") & 022 )) || return 0
    change_rights "is not made" "$path" make-folder=700 "owner=$(id -u "$user"):$server_gid" || true
    return 0
  fi
  if [ -L "$path" ] || [ ! -d "$path" ]; then
    echo "$0: the page cache $path is not a folder: the gateway keeps no PDF pages there" >&2
    return 0
  fi
  owner=$(stat -c %U -- "$path")
  if [ "$owner" = "$user" ]; then
    runuser -u "$user" -- chmod 0700 -- "$path"
  elif [ "$(stat -c %u -- "$path")" = 0 ] && [ -z "$(find "$path" -mindepth 1 -maxdepth 1 -print -quit)" ]; then
    id=$(stat -c %d:%i -- "$path")
    change_rights "is not given to $user" "$path" "same=$id" empty "owner=$(id -u "$user"):$server_gid" set=700 || true
  else
    echo "$0: the page cache $path belongs to $owner, not $user: the gateway keeps no PDF pages there" >&2
  fi
}

# A folder the server only reads: where an earlier start let the shared
# server's group write it, that is taken away.
keep_read_only() {  # FOLDER
  local id
  [ -n "$shared_gid" ] || return 0
  id=$(stat -c %d:%i -- "$1")
  if [ "$(stat -c %g -- "$1")" = "$shared_gid" ] && (( 8#$(stat -c %a -- "$1") & 020 )); then
    change_rights "keeps its write for the group $(getent group "$shared_gid" | cut -d: -f1)" "$1" "same=$id" \
      "if-group=$shared_gid" remove=020 || true
  fi
}

# A file a setting names: its folder gets ROLE, with the file's name.
add_file_role() {  # VALUE
  local path
  [ -n "$1" ] || return 0
  path=$(gateway_path "$1")
  add_role "$(site_folder "${path%/*}/")" file "${path##*/}"
}

# The roles of the site's folders, as the gateway reads its server ini ($ini)
# with its defaults.
collect_roles() {
  local value par folder name log_setting cgi_setting data_setting text report
  local -a folders
  log_setting=$(setting_or MAIN LogFolder /var/log/tolma/)
  log=$(site_folder "$log_setting")
  add_role "$log" log
  # The text log (by default in the log folder) and the daily report of the
  # log database (in the log folder when named without a folder).
  text=$(setting_or MAIN LogFileName "$(join_path "$log_setting" cgitolma_64.log)")
  report=$(setting_or MAIN EveryDayEmtyLogDB_Report "")
  [ -z "$report" ] || [[ $report == *[/\\:]* ]] || report=$(join_path "$log_setting" "$report")
  add_file_role "$text"
  add_file_role "$report"
  for value in "${document_kinds[@]}" $(setting MAIN DownloadExtensions | tr ',;' '  '); do
    documents+=("*.${value#.}")
  done
  # The databases' folders (master and inverted files, lines 2 and 3 of each
  # parameter file, as the gateway reads them) are written; the format
  # folders (line 10) only read.
  cgi_setting=$(setting_or WEB CGIPATH "")
  [ -n "$cgi_setting" ] || cgi_setting=$cgi/
  data_setting=$(setting_or MAIN DATAPATH "$cgi_setting")
  data=$(site_folder "$data_setting")
  if [ -n "$data" ]; then
    add_role "$data" read
    while IFS= read -r -d '' par; do
      needed+=("r:$par")
      name=${par##*/}
      mapfile -t folders < <("${as_site[@]}" "$settings_tool" par "$ini" "$cgi" "${name%.*}") || true
      [ ${#folders[@]} -ge 3 ] || continue
      for folder in "${folders[0]}" "${folders[1]}"; do
        folder=$(site_folder "$folder")
        add_role "$folder" db
        need_database "$folder" "${name%.*}"
      done
      folder=$(site_folder "${folders[2]}")
      add_role "$folder" read
      need_files r "$folder" '*.pft' '*.srw'
    done < <(find "$data" -mindepth 1 -maxdepth 1 -type f -iname '*.par' -print0)
  fi
  # The frames folders: [WEB] FRAMES (default the CGI folder), and each
  # database's FRAMES and DEFAULT_FRAMES.
  while IFS= read -r value; do
    folder=$(site_folder "$value")
    add_role "$folder" read
    need_files r "$folder" '*.frm'
  done < <("${as_site[@]}" "$settings_tool" each "$ini" FRAMES; "${as_site[@]}" "$settings_tool" each "$ini" DEFAULT_FRAMES)
  lock=$(setting_or MAIN LockFolder "")
  lock=$(gateway_path "${lock:-/run/lock/tolma}")
  [ ! -d "$lock" ] || add_role "$(site_folder "$lock")" lock
  caches=()
  value=$(setting_or MAIN CacheFolder "$(join_path "$log_setting" cache)")
  [ -z "$value" ] || caches+=("$(gateway_path "$value")")
  value=$(setting_or FullText TextCacheRootPath "")
  [ -z "$value" ] || caches+=("$(gateway_path "$value")")
  for value in "${caches[@]}"; do add_role "$(site_folder "$value")" cache; done
}

# The needs that the server's user cannot meet, one look as that user: each
# as given (r:PATH, w:PATH), or x:FOLDER for a file whose folder it cannot
# enter; NUL-separated.
unmet_needs() {
  [ ${#needed[@]} -gt 0 ] || return 0
  runuser -u "$user" -- bash -c '
    for need; do
      path=${need#?:}
      if [ ! -x "${path%/*}/" ]; then printf "x:%s\0" "${path%/*}"
      elif [ ! -r "$path" ] || { [ "${need%%:*}" = w ] && [ ! -w "$path" ]; }; then printf "%s\0" "$need"; fi
    done' _ "${needed[@]}"
}

# The files of what the gateway only reads (formats, templates, parameter
# files, settings) that the shared server's group may change, as an earlier
# start left them; NUL-separated.
changeable_sources() {
  local folder
  local -a test
  [ -n "$shared_gid" ] || return 0
  mapfile -t test < <(name_test -iname "${source_kinds[@]}")
  for folder in "${!roles[@]}"; do
    has_role "$folder" read || has_role "$folder" db || continue
    find "$folder" -mindepth 1 -maxdepth 1 -type f -group "$shared_gid" -perm -g+w "${test[@]}" -print0
  done
}

# The server inis that hold a secret ([Reader] KeySecret, [MAIN] PDFPassword)
# and that users other than root and the server's group may read (others, or
# a group of another name); for a site served as its owner, users other than
# the owner (others, or a group other than the owner's own). NUL-separated;
# an ini that is a link is judged by the file it leads to, which the gateway
# reads.
open_settings() {
  local ini mode gid
  for ini in "${inis[@]}"; do
    "${as_site[@]}" test -r "$ini" || continue
    [ -n "$(setting Reader KeySecret "$ini")$(setting MAIN PDFPassword "$ini")" ] || continue
    read -r mode gid < <(stat -L -c '%a %g' -- "$ini")
    if ((8#$mode & 04)) ||
       { ((8#$mode & 040)) && [ "$gid" != "$server_gid" ] && { [ -n "$site_uid" ] || [ "$gid" != 0 ]; }; }; then
      printf '%s\0' "$ini"
    fi
  done
}

# Says the files (or folders) after the headline, one a line, then how to
# change them: COMMAND with the quoted files put where FILES stands. No
# command is offered for a link (it would change what the link leads to):
# replacing it is said instead. For a site served as its owner the command
# is the owner's, on the owner's own files; files of other users are said to
# be theirs, since serve.sh gives the site nothing of another user's.
say_files() {  # HEADLINE HOW COMMAND FILE...
  local headline=$1 how=$2 command=$3 file quoted=""
  shift 3
  [ $# -gt 0 ] || return 0
  local -a files links=() others=()
  mapfile -t -d '' files < <(printf '%s\0' "$@" | sort -z)
  for file in "${files[@]}"; do
    if [ -L "$file" ]; then links+=("$file")
    elif [ -n "$site_uid" ] && [ "$(stat -c %u -- "$file" 2>/dev/null)" != "$site_uid" ]; then others+=("$file")
    else quoted+=" $(printf '%q' "$file")"; fi
  done
  {
    printf '%s: %s\n' "$0" "$headline"
    printf '  %s\n' "${files[@]}"
    [ -z "$quoted" ] || printf '  %s %s\n' "$how" "${command//FILES/"${quoted# }"}"
    [ ${#links[@]} -eq 0 ] ||
      printf '  %s, which serve.sh changes nothing through: replace each by the file itself%s\n' \
        "$(kind_of_said "${#links[@]}" ${#files[@]} 'These are links' 'Links')" "$(names_of_said "${links[@]}")"
    [ ${#others[@]} -eq 0 ] ||
      printf '  %s, of which serve.sh gives %s nothing: copy what the site needs into it%s\n' \
        "$(kind_of_said "${#others[@]}" ${#files[@]} 'These belong to other users' 'Files of other users')" \
        "$user" "$(names_of_said "${others[@]}")"
  } >&2
}
# The words for some of the files said: ALL when they are all of them.
kind_of_said() {  # COUNT OF ALL SOME
  if [ "$1" = "$2" ]; then printf '%s' "$3"; else printf '%s' "$4"; fi
}
# ": NAME..." of some of the files said, nothing when they are all of them
# (listed above already).
names_of_said() {
  [ $# -eq ${#files[@]} ] || printf ':%s' "$(printf ' %q' "$@")"
}

# Names the needs of the site that the server's user cannot meet, and what
# it may change that it only reads, with the commands that change them: run
# as root, or for a site served as its owner, as that user.
say_needs() {
  local need folder name file g shared runner=root
  local -a folders=() reads=() writes=() changeable=() open=()
  local -A seen=()
  # The log files named and the lock files of their moves.
  for folder in "${!named[@]}"; do
    while IFS= read -r name; do
      [ -n "$name" ] || continue
      for file in "$folder/$name" "$folder/$name.lck"; do
        [ ! -f "$file" ] || [ -L "$file" ] || needed+=("w:$file")
      done
    done <<<"${named[$folder]}"
  done
  while IFS= read -r -d '' need; do
    [ -z "${seen[$need]:-}" ] || continue
    seen[$need]=1
    case $need in
      x:*) folders+=("${need#x:}") ;;
      r:*) reads+=("${need#r:}") ;;
      w:*) writes+=("${need#w:}") ;;
    esac
  done < <(unmet_needs)
  mapfile -t -d '' changeable < <(changeable_sources)
  mapfile -t -d '' open < <(open_settings)
  g=$(printf '%q' "$group")
  local enter="chmod o+x FILES (or chgrp $g and chmod g+x)" reading="chgrp $g FILES && chmod g+r FILES"
  local writing="chgrp $g FILES && chmod g+rw FILES" closing="chgrp $g FILES && chmod 0640 FILES"
  local readers="users other than root and $group"
  shared=$user
  if [ -n "$site_uid" ]; then
    runner=$user
    enter="chmod u+x FILES" reading="chmod u+r FILES" writing="chmod u+rw FILES" closing="chmod 0600 FILES"
    readers="users other than $user"
    shared="the group ${shared_gid:+$(getent group "$shared_gid" | cut -d: -f1)}"
  fi
  say_files "$user cannot enter these folders of the site (serve.sh changes no file it did not make):" \
    "To let it, make each folder on the way searchable by it, as $runner:" "$enter" "${folders[@]}"
  say_files "$user cannot read these files of the site, which the gateway reads (serve.sh changes no file it did not make):" \
    "To let it, run as $runner:" "$reading" "${reads[@]}"
  say_files "$user cannot write these files of the site, which the gateway writes (its record updates, imports, orders, logs and locks there fail; serve.sh changes no file it did not make):" \
    "To let it, run as $runner:" "$writing" "${writes[@]}"
  say_files "$shared may change these files, which the gateway only reads:" \
    "To take that away, run as $runner:" "chmod g-w FILES" "${changeable[@]}"
  say_files "$readers may read these server settings, which hold a secret ([Reader] KeySecret or [MAIN] PDFPassword; serve.sh changes no file it did not make):" \
    "To close them, run as $runner:" "$closing" "${open[@]}"
}

# Gives the site of the CGI folder to the serving user's group: the folders
# the gateway writes writable by it. Files keep their owner, group and mode;
# those it needs and cannot use are said. A site served as its owner
# ($site_uid) needs no group: the folders the gateway writes are closed to
# other users, every change made as the owner.
give_site() {  # CGI INI
  local cgi=$1 ini=$2 name folder other log="" data="" lock="" caches=() inis=() id site_owners given
  local -A checked=()
  server_gid=$(id -g "$user")
  shared_gid=$(id -g "${TOLMA_SERVE_USER:-www-data}" 2>/dev/null) || shared_gid=""
  site_owners=${site_uid:-any}
  given="given to the server's group"
  [ -z "$site_uid" ] || given="closed to other users"
  # The server ini the gateway reads; the secret check looks at the other
  # one of the program's folder too.
  while IFS= read -r -d '' name; do
    [ -z "${checked[$name]:-}" ] || continue
    checked[$name]=1
    needed+=("r:$name")
    inis+=("$name")
  done < <([ -z "$ini" ] || printf '%s\0' "$ini"
           find "$cgi" -mindepth 1 -maxdepth 1 -type f \( -iname tolma_server.ini -o -iname webtolma_server.ini \) -print0)
  add_role "$cgi" read
  [ -z "$ini" ] || collect_roles
  for folder in "${!roles[@]}"; do
    if has_role "$folder" db || has_role "$folder" log || has_role "$folder" file; then
      # The program, its ini and its templates are never the server's to change.
      case "$cgi/" in "$folder/"*)
        echo "$0: $folder is not $given (it holds the program's folder)" >&2
        continue ;;
      esac
      id=$(stat -c %d:%i -- "$folder")
      other=$(first_other_entry "$folder")
      if [ -z "$other" ]; then give_folder "$folder" "$id"; else leave_shared_folder "$folder" "$other"; fi
    elif has_role "$folder" read; then
      keep_read_only "$folder"
    fi
  done
  if [ -n "$ini" ]; then
    give_lock_folder "$lock"
    for folder in "${caches[@]}"; do give_cache_root "$folder"; done
  fi
  runuser -u "$user" -- test -x "$cgi/cgitolma_64" || {
    echo "$0: the user $user cannot reach $cgi: make the folders above it searchable (chmod o+x or g+x)" >&2
    exit 2
  }
  say_needs
}
