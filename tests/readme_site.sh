#!/usr/bin/env bash
# Follows the README's section "From an ISO 2709 file to a catalogue on the
# web" as written: its commands, taken from the README itself, run in a
# scratch copy of the source tree's layout (tools/ and build/ as links) on a
# small UNIMARC file made here, and the served site must show titles,
# authors, a record's page, the dictionary and sorted groups.
#   readme_site.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-readme-site.XXXXXX")
chmod 0755 "$scratch"  # run as root, the server's own user must reach the site
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cleanup() { bash "$source_dir/tools/serve.sh" stop "$port" >/dev/null 2>&1 || true; rm -rf "$scratch"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The section's commands: its indented lines, without the lines that set the
# four names (set here) and without the build (done by the test's build).
section=$(awk '/^## From an ISO 2709 file to a catalogue on the web$/ { on = 1; next } /^## / { on = 0 } on' \
  "$source_dir/README.md")
[ -n "$section" ] || fail "the README has no such section"
lines=$(sed -n 's/^ \{4,\}//p' <<<"$section")
commands=$(grep -Ev '^(SITE|DB|ISO|PORT)=|^(cmake|ninja) ' <<<"$lines")
grep -q 'tolma_load' <<<"$commands" || fail "no load command in the section"
grep -q 'serve.sh start' <<<"$commands" || fail "no serve command in the section"
for name in SITE DB ISO PORT; do
  grep -q "^$name=" <<<"$lines" || fail "the section does not set $name"
done

# A UNIMARC file as a catalogue exports it: indicators before the first
# subfield, byte 31 before each subfield code, field 001 the record's
# identifier; one Russian book, one English book with a stop word in its
# title, and one record without an author.
python3 - "$scratch/books.iso" <<'EOF'
import sys

def record(fields):
    directory, data = b'', b''
    for tag, text in fields:
        body = text.encode('utf-8').replace(b'^', b'\x1f') + b'\x1e'
        directory += tag.encode() + b'%04d%05d' % (len(body), len(data))
        data += body
    base = 24 + len(directory) + 1
    length = base + len(data) + 1
    leader = b'%05dnam0 22%05d   450 ' % (length, base)
    return leader + directory + b'\x1e' + data + b'\x1d'

records = [
    [('001', 'RU/1001'), ('101', '0 ^arus'), ('200', '1 ^aЛесная сторона^eповесть'),
     ('210', '  ^aМосква^cНаука^d1985'), ('215', '  ^a1300 с.'), ('606', '0 ^aПрирода'),
     ('700', ' 1^aДостоевский^bФ. М.')],
    [('001', 'GB/2002'), ('101', '0 ^aeng'), ('200', '1 ^aThe White House'),
     ('210', '  ^aLondon^cFaber^d1999'), ('215', '  ^a320'), ('700', ' 1^aWoolf^gV.')],
    [('001', '4055693'), ('101', '0 ^aeng'), ('200', '1 ^aHow to program a computer'),
     ('210', '  ^aOxford^cMacmillan^d2001')],
]
with open(sys.argv[1], 'wb') as out:
    for fields in records:
        out.write(record(fields))
EOF

mkdir -p "$scratch/tree"
ln -s "$source_dir/tools" "$scratch/tree/tools"
ln -s "$build_dir" "$scratch/tree/build"
(
  cd "$scratch/tree"
  export SITE=$scratch/site DB=BOOKS ISO=$scratch/books.iso PORT=$port
  bash -euo pipefail -c "$commands"
) >"$scratch/steps.log" 2>&1 || { cat "$scratch/steps.log"; fail "the section's commands"; }

get() { curl -sSL --max-time 60 "http://127.0.0.1:$port$1"; }
expect() {  # PAGE TEXT WHAT
  grep -qF -- "$2" <<<"$1" || { printf '%s\n' "$1" | head -c 4000; fail "$3: no '$2'"; }
}
refuse() {  # PAGE TEXT WHAT
  grep -qF -- "$2" <<<"$1" && { printf '%s\n' "$1" | head -c 4000; fail "$3: '$2'"; }
  return 0
}

home=$(get /)
expect "$home" 'id="search"' "the site's address leads to the search form"
refuse "$home" 'FILE NOT EXISTS' "every template found"

# A title typed as printed, its stop word left out, shows the title and the author.
page=$(get '/cgitolma_64?C21COM=S&I21DBN=BOOKS&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=The+White+House')
expect "$page" 'id="count">Found 1;' "the typed title finds its record"
expect "$page" '<b>The <mark class="hit">White</mark> <mark class="hit">House</mark></b>' "the title in the list"
expect "$page" 'Woolf V.' "the author in the list"
expect "$page" '- 320 p.' "an English book's extent"
expect "$(get '/cgitolma_64?C21COM=S&I21DBN=BOOKS&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=How+to+program+a+computer')" \
  'id="count">Found 1;' "a title with two stop words"

# The whole catalogue: every title and author, each title linked to its record page.
whole=$(get '/cgitolma_64?C21COM=S&I21DBN=BOOKS&S21SCAN_FULL=1&S21STN=1&S21CNR=10')
expect "$whole" 'id="count">Found 3;' "the whole catalogue"
for text in 'Лесная сторона' 'Достоевский Ф. М.' 'How to program a computer' '- 1300 с. <i>Природа</i>'; do
  expect "$whole" "$text" "the whole catalogue shows it"
done
refuse "$whole" '. - .' "UNIMARC fields read"
link=$(grep -o 'class="full" href="[^"]*Z21MFN=1&amp;[^"]*"' <<<"$whole" | head -1 | sed 's/^class="full" href="//; s/"$//; s/&amp;/\&/g')
[ -n "$link" ] || fail "no link to the record page of record 1"

# The record's page, through the list's own link: its fields, labelled.
record=$(get "/$link")
for text in '<h2>Лесная сторона</h2>' '<th>Author</th><td>Достоевский Ф. М.</td>' '<th>Publisher</th><td>Наука</td>' \
            '<th>Extent</th><td>1300 с.</td>' '<th>Language</th><td>Russian</td>' '<th>Record number</th><td>1</td>'; do
  expect "$record" "$text" "the record page"
done
expect "$(get '/cgitolma_64?C21COM=S&I21DBN=BOOKS&Z21MFN=9&S21FMT=fullrec')" 'There is no record with the number 9.' \
  "a record page of a number never given"

# Authors are found by the name as listed; the dictionary lists them.
expect "$(get '/cgitolma_64?C21COM=G&I21DBN=BOOKS&S21P03=A%3D&S21P01=3&S21LOG=1&S21STR=%D0%94%D0%BE%D1%81%D1%82%D0%BE%D0%B5%D0%B2%D1%81%D0%BA%D0%B8%D0%B9+%D0%A4.+%D0%9C.')" \
  'RESULT=1' "the author as listed"
dictionary=$(get '/cgitolma_64?C21COM=T&I21DBN=BOOKS&T21PRF=A%3D&T21TRM=W&T21CNR=5')
expect "$dictionary" '>WOOLF</a> (1)' "the author dictionary"

# Groups by author: the record without an author is grouped as such, never
# under its field 001.
sorted=$(get '/cgitolma_64?C21COM=S&I21DBN=BOOKS&S21SCAN_FULL=1&S21STN=1&S21CNR=10&S21SRW=author')
for text in '<h3>No author</h3>' '<h3>Woolf</h3>' '<h3>Достоевский</h3>'; do
  expect "$sorted" "$text" "the groups by author"
done
refuse "$sorted" '4055693' "the groups by author"
echo "readme site: 1 passed, 0 failed"
