# Rights of a served site, sourced by tools/serve.sh when it runs as root: what
# the server's user ($user, group $group) may read and write of the site that
# the server ini names, and nothing more.
#
# - A folder the gateway writes is given to the group (owner kept, group
#   $group, owner and group rwx, others nothing, set-group-ID so that new
#   files are the group's) only when it holds nothing but what the gateway
#   keeps there. A database folder is also sticky: the server may add files
#   and replace its own, never remove or replace one it did not make (a
#   format, an index definition, a parameter file).
# - In such a folder the files the gateway writes (database files and
#   journals, logs) become the group's, readable and writable; the files it
#   only reads there (formats, index definitions, stop words, sort
#   descriptions, parameter files, templates, documents) the group's,
#   read-only. Other files, links and sub-folders are never changed, and
#   nothing below the folder is.
# - A folder that holds anything else (/var/log, a home folder) is not given:
#   only the files the gateway writes in it become the group's.
# - The folders it only reads (the program's folder, the frames folders, the
#   data folder, the format folders) are not given; where the group may write
#   them or their sources (as an earlier start made them), that is taken away.
# - The lock folder, configured or default, is made usable by the group
#   (set-group-ID and sticky, as /run/lock is) when it is not already; the
#   page cache root is the server user's own folder, closed to everyone else.
# - Before a folder's entries are looked at, its group and others lose write
#   on it, so that no one but root swaps an entry for a link meanwhile; its
#   mode is set last. Links are never followed.

# Letter-case-blind name patterns (find -iname) of the files the gateway
# writes in a database folder: master, cross-reference and inverted files
# (also in parts), the journal, the update sessions' clean marker, the batch
# record, the term cache and the temporary files of replacements.
db_written_kinds=('*.mst' '*.xrf' '*.ifp' '*.l01' '*.n01' '*.inv' '*.jnl' '*.clean' '*.ifp_[0-9]*' '*.l01_[0-9]*'
                  '*.n01_[0-9]*' '*.applied' '*.tmp' '*.tmp[0-9]*' 'cash.bin')
# ... and of the files it only reads: formats, index definitions, stop words,
# sort descriptions, menus, tables, dictionaries, folding files, parameter
# files, templates, language files, word lists, settings, and the loader's
# record of the files it loaded.
source_kinds=('*.pft' '*.fst' '*.stw' '*.srw' '*.fold' '*.mnu' '*.tlx' '*.tab' '*.dct' '*.ifs' '*.clf' '*.par'
              '*.frm' '*.lng' '*.ini' '*.txt' '*.htm' '*.html' '*.loaded')
# The tools' lock folder beside a database, when they could not use the
# configured one.
tools_lock_folder=tolma_locks
# Documents the gateway serves beside a database (its default download kinds).
document_kinds=(pdf djvu djv jpg jpeg gif png tif tiff bmp txt htm html rtf doc docx xls xlsx ppt pptx odt ods odp
                zip rar)
# Files the library keeps in a lock folder (a database's own locks and
# markers lie beside its files).
lock_kinds=('TOLMA*' 'WRITE_NOT_CONNECTED_LIST' '.truncations')
# ... and those of them that every user of the folder opens.
lock_shared=(TOLMA_MUTEX_LOG .truncations WRITE_NOT_CONNECTED_LIST)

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

# Every value of KEY in any section of an ini file (blanks and CR trimmed).
ini_values() {
  awk -v key="$2" '
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { next }
    index($0, "=") {
      k = substr($0, 1, index($0, "=") - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == tolower(key)) { v = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v); if (v != "") print v }
    }' "$1"
}

# The folder of a setting as a Linux path ("\" separates folders too); empty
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

declare -A roles=()   # folder -> its roles: db log lock cache read file
declare -A named=()   # folder -> the log files named in it by the settings, one a line
documents=()          # name patterns of the documents served
add_role() {  # FOLDER ROLE [FILE-NAME]
  [ -n "$1" ] || return 0
  roles[$1]="${roles[$1]:-} $2"
  [ -z "${3:-}" ] || named[$1]+="$3"$'\n'
}
# The log files named in a folder, and their dated copies.
named_kinds() {
  local name
  while IFS= read -r name; do
    [ -z "$name" ] || printf '%s\n' "$name" 'tolmalog_copy_*.log'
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

# Takes write from the folder's group and others while its entries are changed.
lock_down() { chmod go-w -- "$1"; }

# Gives the regular files of folder whose names match the patterns: group
# $group, and the mode change (g+rw, or g+r,g-w).
give_files() {  # FOLDER MODE PATTERN...
  local folder=$1 mode=$2
  shift 2
  [ $# -gt 0 ] || return 0
  local -a test
  mapfile -t test < <(name_test -iname "$@")
  find "$folder" -mindepth 1 -maxdepth 1 -type f "${test[@]}" -exec chgrp -h -- "$group" {} + \
       -exec chmod "$mode" -- {} +
}

# A folder that holds nothing else: given to the group (sticky where sources
# lie beside what the server writes).
give_folder() {  # FOLDER
  local folder=$1 name
  lock_down "$folder"
  if has_role "$folder" db; then
    give_files "$folder" g+rw,o-rwx "${db_written_kinds[@]}"
    give_files "$folder" g+r,g-w "${source_kinds[@]}" "${documents[@]}"
  fi
  if has_role "$folder" log; then give_files "$folder" g+rw,o-rwx '*.log'; fi
  if has_role "$folder" file; then
    local -a files
    mapfile -t files < <(named_kinds "$folder")
    give_files "$folder" g+rw,o-rwx "${files[@]}"
  fi
  chgrp -- "$group" "$folder"
  if has_role "$folder" db; then chmod u+rwx,g+rwxs,o-rwx,+t -- "$folder"
  else chmod u+rwx,g+rwxs,o-rwx -- "$folder"; fi
}

# A folder that holds other files: only what the gateway writes in it; a log
# file named in it is made when missing (and then appended to, never moved
# aside: its dated copies would need the folder).
give_files_alone() {  # FOLDER OTHER-ENTRY
  local folder=$1 other=$2 name
  echo "$0: $folder holds other files (such as ${other##*/}): the folder is not given to the server's group, only the files the gateway writes in it" >&2
  has_role "$folder" db && give_files "$folder" g+rw "${db_written_kinds[@]}"
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    if [ ! -e "$folder/$name" ] && [ ! -L "$folder/$name" ]; then
      install -m 0660 -g "$group" /dev/null "$folder/$name"
    else
      give_files "$folder" g+rw "$name"
    fi
  done <<<"${named[$folder]:-}"
}

# The paths, of those given, that the server's user may read and write (one
# look as that user).
usable_by_user() {
  runuser -u "$user" -- bash -c 'for path; do [ -r "$path" ] && [ -w "$path" ] && { [ ! -d "$path" ] || [ -x "$path" ]; } && printf "%s\n" "$path"; done; true' _ "$@"
}

# The lock folder (made when missing, as the library makes it): usable by the
# server's user, with the files every user of the folder opens. A folder or
# file that root made (group root) becomes the group's; one of another group
# is left as it stands, and said.
give_lock_folder() {  # FOLDER
  local folder=$1 other name usable gid
  local -a shared=()
  if [ ! -e "$folder" ] && [ ! -L "$folder" ] && [ -d "$(dirname -- "$folder")" ]; then
    mkdir -m 0770 -- "$folder"
  fi
  folder=$(site_folder "$folder")
  [ -n "$folder" ] || return 0
  add_role "$folder" lock
  other=$(first_other_entry "$folder")
  if [ -n "$other" ]; then
    echo "$0: the lock folder $folder holds other files (such as ${other##*/}): not given to the server's group" >&2
    return 0
  fi
  for name in "${lock_shared[@]}"; do
    [ -f "$folder/$name" ] && [ ! -L "$folder/$name" ] && shared+=("$folder/$name")
  done
  usable=$(usable_by_user "$folder" "${shared[@]}")
  for name in "$folder" "${shared[@]}"; do
    grep -qxF -- "$name" <<<"$usable" && continue
    gid=$(stat -c %g -- "$name")
    if [ "$gid" != 0 ] && [ "$gid" != "$server_gid" ]; then
      echo "$0: $name belongs to the group $(stat -c %G -- "$name"), which $user is not in: the server cannot use it" >&2
      [ "$name" != "$folder" ] || return 0
      continue
    fi
    chgrp -h -- "$group" "$name"
    if [ "$name" = "$folder" ]; then chmod u+rwx,g+rwxs,+t -- "$name"; else chmod g+rw -- "$name"; fi
  done
}

# A page cache root: the server user's own folder, closed to everyone else
# (the gateway uses no other). One that an earlier start opened to the group
# is closed again, as that user, so that no link is followed with root's
# rights; a missing one is made where nothing but root writes the folder
# above it, else left to the gateway.
give_cache_root() {  # PATH
  local path=${1//\\//} parent owner
  [[ $path == /*/* ]] || return 0
  path=${path%/}
  parent=$(dirname -- "$path")
  if [ ! -e "$path" ] && [ ! -L "$path" ]; then
    [ -d "$parent" ] && [ "$(stat -c %u -- "$parent")" = 0 ] && ! (( 8#$(stat -c %a -- "$parent") & 022 )) || return 0
    mkdir -m 0700 -- "$path"
    chown -h -- "$user:$group" "$path"
    return 0
  fi
  if [ -L "$path" ] || [ ! -d "$path" ]; then
    echo "$0: the page cache $path is not a folder: pages of PDF and DjVu documents are not cached there" >&2
    return 0
  fi
  owner=$(stat -c %U -- "$path")
  if [ "$owner" = "$user" ]; then
    runuser -u "$user" -- chmod 0700 -- "$path"
  elif [ "$(stat -c %u -- "$path")" = 0 ] && [ -z "$(find "$path" -mindepth 1 -maxdepth 1 -print -quit)" ]; then
    chown -h -- "$user:$group" "$path"
    chmod 0700 -- "$path"
  else
    echo "$0: the page cache $path belongs to $owner, not $user: pages of PDF and DjVu documents are not cached there" >&2
  fi
}

# A folder the server only reads: where an earlier start let the group write
# it or its sources, that is taken away.
keep_read_only() {  # FOLDER
  local folder=$1
  [ "$(stat -c %g -- "$folder")" = "$server_gid" ] && chmod g-w -- "$folder"
  local -a test
  mapfile -t test < <(name_test -iname "${source_kinds[@]}")
  find "$folder" -mindepth 1 -maxdepth 1 -type f -group "$server_gid" -perm -g+w "${test[@]}" -exec chmod g-w -- {} +
}

# The roles of the site's folders, as the server ini names them.
collect_roles() {  # INI
  local ini=$1 value par key
  log=$(ini_value "$ini" MAIN LogFolder)
  log=$(site_folder "${log:-/var/log/tolma/}")
  add_role "$log" log
  # The text log (by default in the log folder) and the daily report of the
  # log database (in the log folder when named without a folder).
  local text report
  text=$(ini_value "$ini" MAIN LogFileName)
  text=${text:-${log:+$log/cgitolma_64.log}}
  report=$(ini_value "$ini" MAIN EveryDayEmtyLogDB_Report)
  [ -z "$report" ] || [[ $report == *[/\\]* ]] || report=${log:+$log/$report}
  for value in "$text" "$report"; do
    value=${value//\\//}
    [[ $value == */* ]] && add_role "$(site_folder "${value%/*}")" file "${value##*/}"
  done
  for value in "${document_kinds[@]}" $(ini_value "$ini" MAIN DownloadExtensions | tr ',;' '  '); do
    documents+=("*.${value#.}")
  done
  # The databases' folders (master and inverted files, lines 2 and 3 of each
  # parameter file) are written; the format folders (line 10) only read.
  data=$(ini_value "$ini" MAIN DATAPATH)
  data=$(site_folder "${data:-$cgi}")
  if [ -n "$data" ]; then
    add_role "$data" read
    for par in "$data"/*.par "$data"/*.PAR; do
      [ -f "$par" ] || continue
      while IFS='=' read -r key value; do
        key=${key//[[:space:]]/}
        case $key in
          2 | 3) add_role "$(site_folder "${value%$'\r'}")" db ;;
          10) add_role "$(site_folder "${value%$'\r'}")" read ;;
        esac
      done <"$par"
    done
  fi
  while IFS= read -r value; do add_role "$(site_folder "$value")" read; done \
    < <(ini_values "$ini" FRAMES; ini_values "$ini" DEFAULT_FRAMES)
  lock=$(ini_value "$ini" MAIN LockFolder)
  lock=${lock:-/run/lock/tolma}
  lock=${lock//\\//}
  [ ! -d "$lock" ] || add_role "$(site_folder "$lock")" lock
  caches=()
  value=$(ini_value "$ini" MAIN CacheFolder)
  [ -n "$value" ] || { [ -z "$log" ] || value=$log/cache; }
  [ -z "$value" ] || caches+=("$value")
  value=$(ini_value "$ini" FullText TextCacheRootPath)
  [ -z "$value" ] || caches+=("$value")
  for value in "${caches[@]}"; do add_role "$(site_folder "$value")" cache; done
}

# Gives the site of the CGI folder to the serving user's group: the server
# ini readable by it alone, the folders the gateway writes writable by it.
give_site() {
  local cgi=$1 ini="" name folder other log="" data="" lock="" caches=()
  server_gid=$(id -g "$user")
  for name in tolma_server.ini webtolma_server.ini; do
    [ -f "$cgi/$name" ] && [ ! -L "$cgi/$name" ] || continue
    chgrp -h -- "$group" "$cgi/$name"
    chmod 0640 -- "$cgi/$name"
    [ -n "$ini" ] || ini="$cgi/$name"
  done
  add_role "$cgi" read
  [ -z "$ini" ] || collect_roles "$ini"
  for folder in "${!roles[@]}"; do
    if has_role "$folder" db || has_role "$folder" log || has_role "$folder" file; then
      # The program, its ini and its templates are never the server's to change.
      case "$cgi/" in "$folder/"*)
        echo "$0: $folder is not given to the server's group (it holds the program's folder)" >&2
        continue ;;
      esac
      other=$(first_other_entry "$folder")
      if [ -z "$other" ]; then give_folder "$folder"; else give_files_alone "$folder" "$other"; fi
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
}
