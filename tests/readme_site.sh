#!/usr/bin/env bash
# Follows the README's section "From an ISO 2709 file to a catalogue on the
# web" as written (readme_site_make.sh runs its commands on a small UNIMARC
# or MARC 21 file); the served site must show titles linked to their
# records, authors, separated repeats, a dictionary of the records' own
# words and sorted groups, and every link of a result page and a record page
# must lead where it should.
#   readme_site.sh SOURCE-DIR BUILD-DIR [unimarc|marc21] [--keep | --make FOLDER | --check FOLDER | --stop FOLDER]
# Alone it makes the site in a scratch folder, checks it and removes it.
# --keep leaves the site served and its scratch folder in place, and prints
# "site: SCRATCH/site port: PORT" last (stop it with tools/serve.sh stop
# PORT, then remove SCRATCH). The other three let several tests share one
# site: --make makes it in FOLDER (emptied first) and leaves it served,
# FOLDER/site.txt holding that same line; --check checks the site made so;
# --stop stops its server and removes FOLDER.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
format=${3:-unimarc}
mode=${4:-}
folder=${5:-}
usage() { echo "usage: $0 SOURCE-DIR BUILD-DIR [unimarc|marc21] [--keep | --make FOLDER | --check FOLDER | --stop FOLDER]" >&2; exit 2; }
case $format in unimarc | marc21) ;; *) usage ;; esac
case $mode in
  "" | --keep) [ -z "$folder" ] || usage ;;
  --make | --check | --stop) [ -n "$folder" ] || usage ;;
  *) usage ;;
esac
fail() { echo "FAIL ($format): $*"; exit 1; }
# The site of a shared folder: its scratch folder and port.
shared_site() {
  [ -f "$folder/site.txt" ] || fail "no site was made in $folder"
  scratch=$(cd "$folder" && pwd)
  port=$(sed -n 's/^site: .* port: \([0-9]*\)$/\1/p' "$folder/site.txt")
  [ -n "$port" ] || fail "$folder/site.txt names no port"
}
# Stops the server of a shared folder's site, if one was made there, and
# removes the folder.
remove_shared() {
  if [ -f "$folder/site.txt" ]; then
    shared_site
    bash "$source_dir/tools/serve.sh" stop "$port" >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
}
if [ "$mode" = --stop ]; then
  remove_shared
  exit 0
fi
# Run as root, serve.sh serves as www-data: where root cannot become that
# user (a user namespace that maps no other user), the site cannot be served.
if [ "$(id -u)" -eq 0 ] && ! said=$(runuser -u "${TOLMA_SERVE_USER:-www-data}" -- true 2>&1); then
  echo "skipped: run as root, the site is served as ${TOLMA_SERVE_USER:-www-data}, which root cannot become here ($said)"
  exit 77
fi
if [ "$mode" = --check ]; then
  shared_site
else
  if [ "$mode" = --make ]; then
    remove_shared  # a site left by a run that was cut short
    mkdir -p "$folder"
    scratch=$(cd "$folder" && pwd)
  else
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-readme-site.XXXXXX")
  fi
  chmod 0755 "$scratch"  # run as root, the server's own user must reach the site
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cleanup() { bash "$source_dir/tools/serve.sh" stop "$port" >/dev/null 2>&1 || true; rm -rf "$scratch"; }
  trap cleanup EXIT
  bash "$source_dir/tests/readme_site_make.sh" "$source_dir" "$build_dir" "$format" "$scratch" "$port"
  if [ "$mode" = --make ]; then
    trap - EXIT
    echo "site: $scratch/site port: $port" | tee "$scratch/site.txt"
    exit 0
  fi
fi
grep -qx "$format" "$scratch/steps.log" || { cat "$scratch/steps.log"; fail "the loader did not tell the file's format"; }
# The records the file holds, as the whole catalogue counts them.
count=$([ "$format" = unimarc ] && echo 10 || echo 13)
grep -q "$count records read, $count written" "$scratch/steps.log" || { cat "$scratch/steps.log"; fail "the load"; }
# The site the steps made needs nothing more: the start names no file or
# folder the server cannot use.
! grep -E 'cannot (read|write) these files|cannot enter these folders|may change these files' "$scratch/steps.log" ||
  fail "the start says the site lacks rights"

# The server ini as the walkthrough writes it: the site's folder and the
# catalogue's name put in, its comments as the template has them.
while IFS= read -r comment; do
  grep -qxF -- "$comment" "$scratch/site/cgi/tolma_server.ini" || fail "the server ini's comment changed: $comment"
done < <(grep '^;' "$source_dir/tools/site/tolma_server.ini")
grep -q "^DATAPATH=$scratch/site/data/" "$scratch/site/cgi/tolma_server.ini" || fail "the server ini's folders"

get() { curl -sSL --max-time 60 "http://127.0.0.1:$port$1"; }
expect() {  # PAGE TEXT WHAT
  grep -qF -- "$2" <<<"$1" || { printf '%s\n' "$1" | head -c 4000; fail "$3: no '$2'"; }
}
refuse() {  # PAGE TEXT WHAT
  grep -qF -- "$2" <<<"$1" && { printf '%s\n' "$1" | head -c 4000; fail "$3: '$2'"; }
  return 0
}
q='/cgitolma_64?I21DBN=BOOKS&'

home=$(get /)
expect "$home" 'id="search"' "the site's address leads to the search form"
refuse "$home" 'FILE NOT EXISTS' "every template found"
whole=$(get "${q}C21COM=S&S21SCAN_FULL=1&S21STN=1&S21CNR=20")
expect "$whole" "id=\"count\">Found $count;" "the whole catalogue"
refuse "$whole" '. - .' "the formats read the records' fields"
[ "$(grep -o '<a class="full" href="[^"]*"><b>[^<]' <<<"$whole" | wc -l)" = "$count" ] ||
  { printf '%s\n' "$whole"; fail "every record's title is a link"; }

if [ "$format" = unimarc ]; then
  page=$(get "${q}C21COM=S&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=The+White+House")
  expect "$page" 'id="count">Found 1;' "the typed title finds its record"
  expect "$page" '<b>The <mark class="hit">White</mark> <mark class="hit">House</mark></b>' "the title in the list"
  expect "$page" 'Woolf, V. <a class="full"' "the author in the list"
  expect "$page" '- 320 p.' "an English book's extent"
  expect "$(get "${q}C21COM=S&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=How+to+program+a+computer")" \
    'id="count">Found 1;' "a title with two stop words"
  for text in 'Лесная сторона' 'Достоевский, Ф. М.' 'How to program a computer' \
              '- 1300 с. - <i>Природа; Исторический роман</i>'; do
    expect "$whole" "$text" "the whole catalogue shows it"
  done
  record=$(get "${q}C21COM=S&Z21MFN=1&S21FMT=fullrec")
  for text in '<h2>Лесная сторона</h2>' '<th>Author</th><td>Достоевский, Ф. М.</td>' '<th>Publisher</th><td>Наука</td>' \
              '<th>Extent</th><td>1300 с.</td>' '<th>Subject</th><td>Природа</td></tr><tr><th>Subject</th><td>Исторический роман</td>' \
              '<th>Keyword</th><td>лесник</td>' '<th>ISSN</th><td>0134-5678</td>' '<th>Language</th><td>Russian</td>' \
              '<th>Record number</th><td>1</td>'; do
    expect "$record" "$text" "the record page"
  done
  author='%D0%94%D0%BE%D1%81%D1%82%D0%BE%D0%B5%D0%B2%D1%81%D0%BA%D0%B8%D0%B9%2C+%D0%A4.+%D0%9C.'  # Достоевский, Ф. М.
  authors='>WOOLF, V.</a> (1)'
  groups=('<h3>No author</h3>' '<h3>Woolf</h3>' '<h3>Достоевский</h3>' '<h3>Goethe</h3>')
  stuck=('0' 'AЛЕСНИК' 'АЛЕСНИК')
else
  page=$(get "${q}C21COM=S&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=The+silent+garden")
  expect "$page" 'id="count">Found 1;' "the typed title finds its record"
  expect "$page" '<b>The <mark class="hit">silent</mark> <mark class="hit">garden</mark></b></a> : a novel. - London : Penguin, 1999. - 320 p.' \
    "the title, imprint and extent in the list"
  expect "$page" 'Dickens, Charles. <a class="full"' "the author in the list"
  for text in '<i>Gardens -- Fiction; England -- Social life and customs</i>' '<b>FEDLINK annual report</b></a>. - Washington : Library of Congress, 2020. - 48 pages. - <i>Libraries -- United States</i>' \
              '<b>How to program a computer</b></a>. - New York : Vintage, 2021</div>'; do
    expect "$whole" "$text" "the whole catalogue shows it"
  done
  refuse "$whole" '©' "a copyright date is no imprint"
  record=$(get "${q}C21COM=S&Z21MFN=1&S21FMT=fullrec")
  for text in '<h2>The silent garden</h2>' '<th>Author</th><td>Dickens, Charles, 1812-1870</td>' \
              '<th>Other author</th><td>Cox, Jerome R.</td></tr><tr><th>Other author</th><td>Larson, Kenneth B.</td>' \
              '<th>Other title information</th><td>a novel</td>' '<th>Statement of responsibility</th><td>Charles Dickens</td>' \
              '<th>Place of publication</th><td>London</td>' '<th>Publisher</th><td>Penguin</td>' '<th>Year</th><td>1999</td>' \
              '<th>Extent</th><td>320 p. ; 20 cm</td>' '<th>Subject</th><td>Gardens -- Fiction</td></tr><tr><th>Subject</th><td>England -- Social life and customs</td>' \
              '<th>ISBN</th><td>0140439447 (pbk.)</td>' '<th>Language</th><td>English</td>' '<th>Record number</th><td>1</td>'; do
    expect "$record" "$text" "the record page"
  done
  expect "$(get "${q}C21COM=S&Z21MFN=2&S21FMT=fullrec")" '<th>Keyword</th><td>consortia</td>' "a keyword"
  author='Dickens+C.'
  authors='>DICKENS, CHARLES</a> (1)'
  groups=('<h3>No author</h3>' '<h3>Dickens, Charles</h3>' '<h3>FEDLINK</h3>' '<h3>Helsinki-instituutti</h3>')
  stuck=('AFEDLINK' 'AUNITED' 'BNATIONAL' 'AGARDENS' 'ASILENT' 'ACONSORTIA' '0AGARDENS' 'PENGUIN,' 'GARDEN:')
  years=$(get "${q}C21COM=S&S21SCAN_FULL=1&S21STN=1&S21CNR=20&S21SRW=year")
  for text in '<h3>1999</h3>' '<h3>2020</h3>' '<h3>2021</h3>'; do expect "$years" "$text" "the groups by year"; done
fi

# Authors are found by the name as listed; the authors dictionary lists them.
expect "$(get "${q}C21COM=G&S21P03=A%3D&S21P01=3&S21LOG=1&S21STR=$author")" 'RESULT=1' "the author as listed"
expect "$(get "${q}C21COM=T&T21PRF=AH%3D&T21TRM=&T21CNR=100")" "$authors" "the author dictionary"
# Groups by author: a record without an author is grouped as such, never
# under a field it does not show.
sorted=$(get "${q}C21COM=S&S21SCAN_FULL=1&S21STN=1&S21CNR=20&S21SRW=author")
for text in "${groups[@]}"; do expect "$sorted" "$text" "the groups by author"; done
refuse "$sorted" '4055693' "the groups by author"

# The dictionary of words holds the records' own words as the pages show
# them, never a word with a subfield code or an indicator stuck to it.
dictionary=$(get "${q}C21COM=T&T21PRF=K%3D&T21TRM=&T21CNR=200")
pages="$whole"
for mfn in $(seq "$count"); do pages+=$(get "${q}C21COM=S&Z21MFN=$mfn&S21FMT=fullrec"); done
python3 - "$dictionary" "$pages" "${stuck[@]}" <<'EOF' || fail "the dictionary of words"
import html, re, sys, unicodedata
dictionary, pages, stuck = sys.argv[1], sys.argv[2], set(sys.argv[3:])
terms = [html.unescape(t) for t in re.findall(r'class="term"[^>]*>([^<]*)</a>', dictionary)]
# The words as the catalogue's folding file reads them: Ё as Е, Latin and
# Greek letters without their accents, the Latin letters that are no
# accented letter as typed without them; an ISBN or ISSN also without hyphens.
LETTERS = str.maketrans({'Ø': 'O', 'Æ': 'AE', 'Œ': 'OE', 'Ð': 'D', 'Þ': 'TH', 'Ł': 'L', 'Đ': 'D', 'Ħ': 'H',
                         'Ŧ': 'T', 'ẞ': 'SS'})
def fold(word):
    out, base = '', ''
    for c in unicodedata.normalize('NFD', word).translate(LETTERS):
        if unicodedata.category(c) == 'Mn' and base and base < '\u0400':
            continue
        base = c if c.isalpha() else ''
        out += c
    return unicodedata.normalize('NFC', out).replace('Ё', 'Е')
text = html.unescape(re.sub(r'<[^>]*>', ' ', pages)).upper()
shown = {fold(w) for w in re.findall(r'\w+', text)} | set(re.findall(r'\d+', re.sub(r'(?<=\d)-(?=\d)', '', text)))
wrong = [t for t in terms if t in stuck or t not in shown]
if len(terms) < 10 or wrong:
    print('terms:', terms, '\nnot shown on the pages:', wrong)
    sys.exit(1)
EOF
refuse "$(get "${q}C21COM=S&Z21MFN=20&S21FMT=fullrec")" 'id="back"' "a record page without a search"
expect "$(get "${q}C21COM=S&Z21MFN=20&S21FMT=fullrec")" 'There is no record with the number 20.' \
  "a record page of a number never given"

# Every link of a result page and of a record page leads to a page of this
# catalogue, a record link to that record, whatever the records' own fields
# 001-099 hold.
for start in "${q}C21COM=S&S21SCAN_FULL=1&S21STN=2&S21CNR=1" "${q}C21COM=S&S21P03=K%3D&S21P01=3&S21LOG=1&S21STR=computer" \
             "${q}C21COM=S&S21SCAN_FULL=1&S21CNR=1&S21STN=2&Z21MFN=2&S21FMT=fullrec"; do
  body=$(get "$start")
  links=$(grep -o 'href="/\?cgitolma_64?[^"]*"' <<<"$body" | sed 's/^href="\/\?cgitolma_64?//; s/"$//; s/&amp;/\&/g')
  [ "$(wc -l <<<"$links")" -ge 4 ] || { printf '%s\n' "$body"; fail "the links of $start"; }
  while read -r link; do
    awk -v link="$link" 'BEGIN { n = split(link, pairs, "&"); ok = 0
      for (i = 1; i <= n; i++) { name = substr(pairs[i], 1, index(pairs[i] "=", "=") - 1)
        if (seen[name]++) exit 1; if (pairs[i] == "I21DBN=BOOKS") ok = 1 }
      exit !ok }' || fail "link $link of $start: a parameter twice, or another catalogue"
    target=$(get "/cgitolma_64?$link")
    expect "$target" '<h1>' "link $link of $start"
    refuse "$target" 'There is no such catalogue' "link $link of $start"
    refuse "$target" 'Нет такого каталога' "link $link of $start"
    mfn=$(sed -n 's/.*Z21MFN=\([0-9]*\).*/\1/p' <<<"$link")
    [ -z "$mfn" ] || expect "$target" "<th>Record number</th><td>$mfn</td>" "record link $link of $start"
  done <<<"$links"
done

# What a reader types finds its records: a name as the record page shows
# it (with its dates), corporate and meeting names, geographic subjects and
# subdivisions, contents notes, an ISBN or ISSN with or without hyphens, a
# span of years, and words without their accents. Each line: the box (the
# search form's prefix), the text typed, the records it must find.
found() {  # PREFIX TEXT: the record numbers found, in order, blank-separated
  local words
  words=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote_plus(sys.argv[1]))' "$2")
  get "${q}C21COM=S&S21P03=${1/=/%3D}&S21P01=3&S21LOG=1&S21CNR=50&S21STR=$words" |
    { grep -o 'Z21MFN=[0-9]*' || true; } | cut -d= -f2 | sort -nu | tr '\n' ' ' | sed 's/ $//'
}
if [ "$format" = unimarc ]; then
  finds=('A=|Толстой, Лев Николаевич, 1828-1910|4' 'K=|Толстой, Лев Николаевич, 1828-1910|4'
         'K=|Helsinki-instituutti|6' 'A=|Helsinki-instituutti|6' 'K=|Kanada|6' 'K=|Русская литература -- 19 в.|4'
         'K=|978-5-699-12014-7|4' 'K=|9785699120147|4' 'K=|0355-3183|6' 'K=|03553183|6'
         'K=|1950-1955|6' 'G=|1950-1955|6' 'G=|1952|6' 'K=|Aida|5 6' 'K=|Aída|5 6' 'K=|AÍDA|5 6'
         'K=|Furtwangler|6' 'A=|Furtwangler|6' 'K=|Muller|6' 'K=|Müller|6' 'K=|Leiden|5')
else
  finds=('A=|Mäkinen, Ahti, 1935-|4' 'K=|Mäkinen, Ahti, 1935-|4' 'A=|Saarikoski, Pentti, 1937-1983|4'
         'K=|Saarikoski, Pentti, 1937-1983|4' 'K=|Helsinki-instituutti|4 6' 'A=|Helsinki-instituutti|4 6'
         'A=|Helsinki-instituutti. Kirjasto|6' 'K=|Nordic Conference on Slavic Studies (3rd : 1995 : Helsinki)|4'
         'A=|Nordic Conference on Slavic Studies|4' 'K=|Kanada|4' 'K=|Kanada -- historia|4' 'K=|Wozzeck|6'
         'K=|Carmen|6' 'K=|951-45-6724-2|4' 'K=|9514567242|4' 'K=|0355-3183|6' 'K=|03553183|6'
         'K=|1950-1955|4' 'G=|1950-1955|4' 'G=|1952|4' 'K=|Aida|5 6' 'K=|Aída|5 6' 'K=|Furtwangler|5'
         'A=|Furtwangler|5' 'K=|Lonnrot|6' 'A=|Lonnrot, Elias|6' 'K=|Muller|6' 'K=|Müller, Hans|6'
         'K=|Gardens -- Fiction|1')
fi
# Names of two words or parts, whole or by either part; every subdivision and
# keyword; the year of a date that has one; an ISBN with or without hyphens;
# letters without their strokes; series, uniform and variant titles; a field
# in another script.
if [ "$format" = unimarc ]; then
  finds+=('A=|Салтыков-Щедрин|7' 'A=|Щедрин|7' 'A=|Салтыков|7' 'A=|Салтыков-Щедрин, Михаил Евграфович|7'
          'A=|Vainio-Korhonen|8' 'A=|Korhonen, Kirsi|8' 'K=|Венеция|7' 'K=|Италия Венеция|7' 'K=|гротеск|7'
          'K=|Правда|7' 'G=|1974|8' 'K=|978-5-17-012345-2|7' 'K=|9785170123452|7' 'K=|Kobenhavns universitet|8'
          'A=|Kobenhavns universitet|8' 'K=|Библиотека классики|7' 'K=|Глупов|7' 'K=|Романы|1 7')
else
  finds+=('A=|Vainio-Korhonen|7' 'A=|Vainio|7' 'A=|Korhonen|7' 'A=|Vainio-Korhonen, Kirsi|7' 'A=|García Naranjo|7'
          'A=|Garcia Naranjo, Francisco|7' 'A=|Naranjo|7' 'A=|Ter-Pogossian|7' 'A=|Pogossian|7' 'A=|De Bosio|8'
          'A=|Bosio|8' 'A=|Jack Collins|8' 'A=|Collins|8' 'K=|Venice|7' 'K=|Opera -- Italy -- Venice|7'
          'K=|kerronta|7' 'K=|romaani|7' 'G=|1974|9' 'G=|1999|1 6 10' 'G=|1735|11' 'K=|978-0-8147-2735-5|7'
          'K=|9780814727355|7' 'K=|Kobenhavns universitet|9' 'A=|Kobenhavns universitet|9' 'K=|Kobenhavns|9'
          'K=|Engstrom|9' 'K=|Historiallisia tutkimuksia|7' 'K=|Collana di musica|8' 'K=|Zauberflote|10'
          'K=|Orgelmusik|9' 'K=|Turussa|7' 'K=|Operas|5 6 8' 'K=|1700-luku|7' 'K=|Tietokirjallisuus|7'
          'K=|Traviata|8' 'K=|Indes galantes|11' 'K=|Путь музыки|8')
fi
for line in "${finds[@]}"; do
  IFS='|' read -r prefix typed want <<<"$line"
  got=$(found "$prefix" "$typed")
  [ "$got" = "$want" ] || fail "$typed typed in the box $prefix finds the records '$got', not '$want'"
done

# The records shown cleanly: no mark doubled where the areas of the
# description meet ("?. - ", ".. - "), a name parted from its title and
# written with its comma, no period after a name, subjects with their
# subdivisions, languages by name, at most five subjects in the list.
whole=$(get "${q}C21COM=S&S21SCAN_FULL=1&S21STN=1&S21CNR=20")
for text in '?. - ' '.. - ' '. . - ' '</b></a>.. - '; do refuse "$whole" "$text" "a doubled mark in the list"; done
record() { get "${q}C21COM=S&Z21MFN=$1&S21FMT=fullrec${2:-}"; }
if [ "$format" = unimarc ]; then
  for text in 'Ti sumbainei, alētheia?</b></a> - Athēna : Kedros, 1950-1955. - <i>Ajoitus (historia); Kanada -- historia</i>' 'Goethe, J. W. von. <a class="full"' \
              'Толстой, Лев Николаевич. <a class="full"' 'Leipzig : Reclam, 1999. - <i>Deutsche Literatur</i>' \
              'Müller, Jean. <a class="full"'; do
    expect "$whole" "$text" "the list shows it cleanly"
  done
  for check in '4||<th>Author</th><td>Толстой, Лев Николаевич, 1828-1910</td>' \
               '4||<th>Subject</th><td>Русская литература -- 19 в.</td>' '4||<th>Language</th><td>Russian</td>' \
               '5||<th>Author</th><td>Goethe, J. W. von</td>' '5||<th>Language</th><td>German</td>' \
               '6||<th>Author</th><td>Helsinki-instituutti</td>' '6||<th>Subject</th><td>Kanada -- historia</td>' \
               '6||<th>Language</th><td>French, Greek</td>' '6|&LNG=ru|<th>Язык</th><td>французский, греческий</td>'; do
    IFS='|' read -r mfn lng text <<<"$check"
    expect "$(record "$mfn" "$lng")" "$text" "record $mfn$lng shows it cleanly"
  done
else
  for text in 'Ti sumbainei, alētheia?</b></a> - Athēna : Kedros, 1950-1955. - 2 v. - <i>Kanada -- historia</i>' \
              ' : opera in four acts. - [New York? : Ricordi, 1960?]. - 1 score (320 p.). - ' \
              'Verdi, Giuseppe. <a class="full"' 'Mäkinen, Ahti. <a class="full"' 'Helsinki-instituutti. <a class="full"' \
              '<i>Operas; Opera; Music; Vocal music; Italian music; …</i>'; do
    expect "$whole" "$text" "the list shows it cleanly"
  done
  refuse "$whole" 'Sacred music' "the list shows the first five subjects only"
  for check in '4||<th>Author</th><td>Mäkinen, Ahti, 1935-</td>' \
               '4||<th>Other author</th><td>Nordic Conference on Slavic Studies (3rd : 1995 : Helsinki)</td>' \
               '4||<th>Subject</th><td>Kanada -- historia</td>' '4||<th>Language</th><td>Greek, Finnish</td>' \
               '5||<th>Subject</th><td>Concertos (Violin)</td>' '5||<th>Language</th><td>Italian</td>' \
               '6||<th>Author</th><td>Helsinki-instituutti. Kirjasto</td>' '6||<th>Other author</th><td>Pichette, Jean-Pierre</td>' \
               '6||<th>Other author</th><td>Müller, Hans</td>' '6||<th>Language</th><td>French, German</td>' \
               '6|&LNG=ru|<th>Язык</th><td>французский, немецкий</td>' \
               '6||<th>Contents</th><td>Wozzeck / Alban Berg -- Carmen / Georges Bizet -- Aida / Giuseppe Verdi</td>'; do
    IFS='|' read -r mfn lng text <<<"$check"
    expect "$(record "$mfn" "$lng")" "$text" "record $mfn$lng shows it cleanly"
  done
  refuse "$(record 6)" 'Jean-Pierre.' "a name without the period that closes its field"
  [ "$(grep -o '<th>Subject</th>' <<<"$(record 5)" | wc -l)" = 22 ] || fail "the record page shows every subject"
fi

# The same records shown whole: every subdivision, keyword and publisher,
# names with their titles, series, notes, uniform, variant and related titles,
# genres and fields in another script; titles without their nonfiling
# characters in the titles dictionary and without a closing period; years of
# four digits only.
titles=$(get "${q}C21COM=T&T21PRF=T%3D&T21TRM=&T21CNR=100")
subjects=$(get "${q}C21COM=T&T21PRF=S%3D&T21TRM=&T21CNR=100")
dates=$(get "${q}C21COM=T&T21PRF=G%3D&T21TRM=&T21CNR=100")
if [ "$format" = unimarc ]; then
  checks=('7||<th>Subject</th><td>Опера -- Италия -- Венеция</td>'
          '7||<th>Keyword</th><td>сатира</td></tr><tr><th>Keyword</th><td>гротеск</td>'
          '7||<th>Publisher</th><td>Художественная литература</td></tr><tr><th>Publisher</th><td>Правда</td>'
          '7||<th>Series</th><td>Библиотека классики ; 12</td>' '7||<th>Note</th><td>Примечания в конце книги</td>'
          '7||<th>Summary</th><td>Сатирическая хроника города Глупова</td>'
          '7||<th>Uniform title</th><td>История одного города. Русский</td>' '7||<th>Variant title</th><td>Глупов</td>'
          '7||<th>Genre/form</th><td>Романы</td>' '7||<th>Subject</th><td>Глупов, Иван</td>'
          '7|&LNG=ru|<th>Серия</th><td>Библиотека классики ; 12</td>' '8||<h2>The organ music of Denmark</h2>'
          '8||<th>Parallel title</th><td>Die Orgelmusik der Dänen</td>')
  for text in '>ORGAN MUSIC OF DENMARK</a>' '>ORGELMUSIK DER DANEN</a>' '>БИБЛИОТЕКА КЛАССИКИ</a>' '>ГЛУПОВ</a>'; do
    expect "$titles" "$text" "the titles dictionary"
  done
  refuse "$titles" '>THE ORGAN' "a title's nonsorting part in the titles dictionary"
  expect "$subjects" '>РОМАНЫ</a>' "a genre in the subjects dictionary"
  expect "$whole" '<b>The organ music of Denmark</b>' "a title without its nonsorting marks in the list"
else
  checks=('7||<th>Author</th><td>Vainio-Korhonen, Kirsi, professor, 1963-</td>'
          '7||<th>Subject</th><td>Opera -- Italy -- Venice</td>' '7||<th>Subject</th><td>Naiset -- työelämä</td>'
          '7||<th>Keyword</th><td>romaani</td></tr><tr><th>Keyword</th><td>kerronta</td>'
          '7||<th>Subject</th><td>1700-luku</td>' '7||<th>Genre/form</th><td>Tietokirjallisuus</td>'
          '7||<th>Series</th><td>Historiallisia tutkimuksia, 0073-2559 ; 123</td>'
          '7||<th>Series</th><td>Historiallisia tutkimuksia (Suomen historiallinen seura) ; 123</td>'
          '7||<th>Note</th><td>Includes index</td>' '7||<th>Bibliography note</th><td>Bibliography: p. 180-195</td>'
          '7||<th>Summary</th><td>A study of working women in eighteenth-century Turku</td>'
          '7||<th>Variant title</th><td>Ammatti ja arki Turussa</td>' '7||<th>ISBN</th><td>9780814727355 (cloth)</td>'
          '8||<th>Uniform title</th><td>Operas. Selections</td>' '8||<th>Series</th><td>Collana di musica ; 5</td>'
          '8||<th>Dissertation note</th><td>Tesi di laurea--Università di Padova, 1950</td>'
          '8||<th>Subject</th><td>Verdi, Giuseppe, 1813-1901. Traviata</td>' '8||<th>Other author</th><td>Jack Collins</td>'
          '8||<th>Alternate script</th><td>Путь музыки / Джанфранко Де Бозио</td>'
          '8|&LNG=ru|<th>Унифицированное заглавие</th><td>Operas. Selections</td>'
          '9||<th>Related title</th><td>Orgelmusik i Danmark</td>' '9||<th>Publisher</th><td>Engstrøm &amp; Sødring</td>'
          '10||<th>Uniform title</th><td>Zauberflöte. Libretto. German</td>' '11||<h2>Les Indes galantes</h2>')
  for text in '>AMMATTI JA ARKI</a>' '>AMMATTI JA ARKI TURUSSA</a>' '>CAMMINO DELLA MUSICA</a>' \
              '>ORGAN MUSIC OF DENMARK</a>' '>KONIGIN DER NACHT</a>' '>INDES GALANTES</a>' '>ZAUBERFLOTE</a>' \
              '>OPERAS</a>' '>ORGELMUSIK I DANMARK</a>' '>HISTORIALLISIA TUTKIMUKSIA</a>' '>COLLANA DI MUSICA</a>' \
              '>SILENT GARDEN</a>'; do
    expect "$titles" "$text" "the titles dictionary"
  done
  for text in '>IL CAMMINO' '>THE ORGAN' '>DIE KONIGIN' '>LES INDES' '>THE SILENT' 'GALANTES.<'; do
    refuse "$titles" "$text" "nonfiling characters or a closing period in the titles dictionary"
  done
  for text in '>1700-LUKU</a>' '>TIETOKIRJALLISUUS</a>'; do expect "$subjects" "$text" "the subjects dictionary"; done
  refuse "$(record 7)" 'ysa' "a subject's source is no part of it"
  expect "$whole" '<b>Les Indes galantes</b></a>. - Paris : Ballard, 1735' "a title that ends in a period and a blank"
  years=$(get "${q}C21COM=S&S21SCAN_FULL=1&S21STN=1&S21CNR=20&S21SRW=year")
  for text in '<h3>1974</h3>' '<h3>1999</h3>' '<h3>No year</h3>'; do expect "$years" "$text" "the groups by year"; done
fi
for check in "${checks[@]}"; do
  IFS='|' read -r mfn lng text <<<"$check"
  expect "$(record "$mfn" "$lng")" "$text" "record $mfn$lng shows it whole"
done
for text in '[N.D' '49 I' '19--' '[19'; do refuse "$dates" "$text" "a year that is no year"; done
expect "$dates" '>1974</a>' "the years dictionary"

# The forms of real records: an ISBN or ISSN after a blank or "ISBN:" is
# found by its number (with or without hyphens) and indexed under it; every
# occurrence of a repeated field is searched apart; names ending in blanks
# and subjects with subdivisions are shown cleanly; the record page shows
# every field the record holds (those it names no row for under the field's
# tag); the authors dictionary lists headings, "Surname, Forenames"; keys
# leave leading blanks and quotes out.
if [ "$format" = unimarc ]; then
  real=9 quoted=10
  finds=('K=|WD16X1015|9' 'K=|Garden|9' 'K=|Jones|10')
  checks=('9||<th>ISBN</th><td>978-1-4673-9094-1</td>' '9||<th>ISBN</th><td>978-1-942590-07-1</td>'
          '9||<th>ISSN</th><td>0317-8471</td>' '9||<th>Edition</th><td>2nd ed.</td>'
          '9||<th>Extent</th><td>274 p. : ill. ; 22 cm</td>' '9||<th>Field 675</th><td>821.111-93</td>'
          '9||<th>Issued with</th><td>The high king. Alexander, L.</td>' '9||<th>Author</th><td>Alexander, Lloyd</td>'
          '9||<th>Title</th><td>Garden</td></tr><tr><th>Title</th><td>WD16X1015</td>'
          '9|&LNG=ru|<th>Поле 675</th><td>821.111-93</td>' '9|&LNG=ru|<th>Издание</th><td>2nd ed.</td>')
  listed=('Alexander, Lloyd. <a class="full"' '<b>Garden</b></a>. - New York'
          '<i>United States -- History -- Civil War; United States -- Politics and government -- 1861-1865</i>'
          'Smith, Mary. <a class="full"')
  headings=('>ALEXANDER, LLOYD</a>' '>ТОЛСТОЙ, ЛЕВ НИКОЛАЕВИЧ</a>' '>SMITH, MARY</a>'
            '>JONES, ANN</a>' '>JOHN WILEY &amp; SONS</a>')
  sorted_as=('<h3>Alexander</h3>')
  keys=('T=|>GRANDPA, ARE YOU THERE?</a>' 'A=|>JOHN WILEY &amp; SONS</a>' 'I=|>E1 127</a>' 'I=|>E2 5</a>'
        'B=|>978-1-4673-9094-1</a>' 'B=|>978-1-942590-07-1</a>')
else
  real=12 quoted=13
  finds=('K=|978-1-4673-9094-1|12' 'K=|9781467390941|12' 'K=|978-1-942590-07-1|12' 'K=|9781942590071|12'
         'K=|0317-8471|12' 'K=|03178471|12' 'K=|2049-3630|12' 'K=|WD16X1015|13'
         'K=|Orchard|13' 'A=|Jones|13' 'K=|Jones|13' 'A=|Jones, Ann|13')
  checks=('12||<th>ISBN</th><td>978-1-4673-9094-1</td>' '12||<th>ISBN</th><td>978-1-942590-07-1</td>'
          '12||<th>ISBN</th><td>0385291426 (pbk.)</td>' '12||<th>ISSN</th><td>0317-8471</td>'
          '12||<th>ISSN</th><td>2049-3630</td>' '12||<th>Author</th><td>Alexander, Lloyd</td>'
          '12||<th>Edition</th><td>2nd ed.</td>' '12||<th>Extent</th><td>274 p. : ill. ; 22 cm</td>'
          '12||<th>Other author</th><td>Tolkien, J. R. R. (John Ronald Reuel), 1892-1973</td>'
          '12||<th>Other author</th><td>John Wiley &amp; Sons, Inc</td>'
          '12||<th>Field 010</th><td>99012346</td>' '12||<th>Field 050</th><td>PZ7.A3774 Bl 2000</td>'
          '12||<th>Field 082</th><td>[Fic] 21</td>' '12||<th>Field 090</th><td>PZ7 .A37 2000</td>'
          '12||<th>Field 242</th><td>Le chaudron noir. fre</td>' '12||<th>Field 243</th><td>Novels. Selections</td>'
          '12||<th>Field 263</th><td>200012</td>' '12||<th>Field 310</th><td>Annual</td>'
          '12||<th>Field 521</th><td>Ages 10 and up.</td>'
          '12||<th>Field 852</th><td>DLC Main Reading Room PZ7.A3774 Bl</td>'
          '12|&LNG=ru|<th>Поле 263</th><td>200012</td>' '12|&LNG=ru|<th>Издание</th><td>2nd ed.</td>'
          '1||<th>Field 035</th><td>(OCoLC)12345678</td>' '1||<th>Field 040</th><td>DLC eng DLC OCoLC</td>'
          '13||<th>Title</th><td>&quot;Grandpa, are you there?&quot;</td></tr><tr><th>Title</th><td>Orchard</td>'
          '13||<th>Author</th><td>Smith, Mary</td></tr><tr><th>Author</th><td>Jones, Ann</td>')
  listed=('Alexander, Lloyd. <a class="full"' '<b>&quot;Grandpa, are you there?&quot;</b></a>. - Boston'
          '<i>United States -- History -- Civil War, 1861-1865 -- Fiction; United States -- Politics and government -- 1861-1865</i>'
          'Smith, Mary. <a class="full"')
  headings=('>ALEXANDER, LLOYD</a>' '>VAINIO-KORHONEN, KIRSI</a>' '>JACK COLLINS</a>'
            '>SMITH, MARY</a>' '>JONES, ANN</a>' '>JOHN WILEY &amp; SONS, INC</a>' '>HELSINKI-INSTITUUTTI. KIRJASTO</a>')
  sorted_as=('<h3>Alexander, Lloyd</h3>')
  keys=('T=|>GRANDPA, ARE YOU THERE?</a>' 'A=|>JOHN WILEY &amp; SONS, INC</a>' 'B=|>978-1-4673-9094-1</a>'
        'B=|>978-1-942590-07-1</a>')
fi
for line in "${finds[@]}"; do
  IFS='|' read -r prefix typed want <<<"$line"
  got=$(found "$prefix" "$typed")
  [ "$got" = "$want" ] || fail "$typed typed in the box $prefix finds the records '$got', not '$want'"
done
for check in "${checks[@]}"; do
  IFS='|' read -r mfn lng text <<<"$check"
  expect "$(record "$mfn" "$lng")" "$text" "record $mfn$lng shows every field"
done
for text in "${listed[@]}"; do expect "$whole" "$text" "the list shows the records' forms cleanly"; done
refuse "$whole" 'WD16X1015' "a title's second occurrence in the list"
for text in '  . <a' ' . <a' 'MaryJones'; do refuse "$whole" "$text" "a name ending in blanks, or two names joined"; done
for text in "${sorted_as[@]}"; do expect "$sorted" "$text" "a name's group without its blanks"; done
refuse "$sorted" '  </h3>' "a name's group with its blanks"
authors=$(get "${q}C21COM=T&T21PRF=AH%3D&T21TRM=&T21CNR=50")
for text in "${headings[@]}"; do expect "$authors" "$text" "the authors dictionary lists headings"; done
python3 - "$authors" <<'EOF2' || fail "the authors dictionary lists forenames or years as authors"
import html, re, sys
terms = [html.unescape(t) for t in re.findall(r'class="term"[^>]*>([^<]*)</a>', sys.argv[1])]
wrong = [t for t in terms if re.fullmatch(r'[\d\W]+', t) or t in ('CHARLES', 'KIRSI', 'LLOYD', 'ЛЕВ', 'НИКОЛАЕВИЧ', 'V')]
if len(terms) < 8 or wrong:
    print('authors:', terms, '\nnot headings:', wrong)
    sys.exit(1)
EOF2
expect "$(get "${q}C21COM=T&T21PRF=AH%3D")" '<option value="AH=" selected>Authors</option>' "the dictionary's authors box"
for line in "${keys[@]}"; do
  IFS='|' read -r prefix text <<<"$line"
  terms=$(get "${q}C21COM=T&T21PRF=${prefix/=/%3D}&T21TRM=&T21CNR=50")
  expect "$terms" "$text" "the key $text"
  python3 - "$terms" <<'EOF2' || fail "a $prefix key that starts with a blank, a quote or its label"
import html, re, sys
terms = [html.unescape(t) for t in re.findall(r'class="term"[^>]*>([^<]*)</a>', sys.argv[1])]
wrong = [t for t in terms if t[:1] in (' ', '"', '«', '“') or t.startswith(('ISBN', 'ISSN'))]
if not terms or wrong:
    print('terms:', terms, '\nwrong:', wrong)
    sys.exit(1)
EOF2
done
expect "$(get "${q}C21COM=G&S21All=%22B%3D978-1-4673-9094-1%22")" 'RESULT=1' "an ISBN after a blank under B="

if [ "$mode" = --keep ]; then
  trap - EXIT
  echo "site: $scratch/site port: $port"
else
  echo "readme site ($format): 1 passed, 0 failed"
fi
