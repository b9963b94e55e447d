#!/usr/bin/env bash
# Follows the README's section "From an ISO 2709 file to a catalogue on the
# web" as written: its commands, taken from the README itself, run in a
# scratch copy of the source tree's layout (tools/ and build/ as links) on a
# small file of real-shaped records made here (control and coded fields
# 001-102 before the bibliographic ones, indicators before the first
# subfield, byte 31 before each subfield code), UNIMARC or MARC 21; the
# served site must show titles linked to their records, authors, separated
# repeats, a dictionary of the records' own words and sorted groups, and
# every link of a result page and a record page must lead where it should.
#   readme_site.sh SOURCE-DIR BUILD-DIR [unimarc|marc21] [--keep]
# --keep leaves the site served and its scratch folder in place, and prints
# "site: SCRATCH/site port: PORT" last (stop it with tools/serve.sh stop
# PORT, then remove SCRATCH).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
format=${3:-unimarc}
keep=${4:-}
case $format in unimarc | marc21) ;; *) echo "usage: $0 SOURCE-DIR BUILD-DIR [unimarc|marc21] [--keep]" >&2; exit 2 ;; esac
[ -z "$keep" ] || [ "$keep" = --keep ] || { echo "usage: $0 SOURCE-DIR BUILD-DIR [unimarc|marc21] [--keep]" >&2; exit 2; }
# Run as root, serve.sh serves as www-data: where root cannot become that
# user (a user namespace that maps no other user), the site cannot be served.
if [ "$(id -u)" -eq 0 ] && ! said=$(runuser -u "${TOLMA_SERVE_USER:-www-data}" -- true 2>&1); then
  echo "skipped: run as root, the site is served as ${TOLMA_SERVE_USER:-www-data}, which root cannot become here ($said)"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolma-readme-site.XXXXXX")
chmod 0755 "$scratch"  # run as root, the server's own user must reach the site
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cleanup() { bash "$source_dir/tools/serve.sh" stop "$port" >/dev/null 2>&1 || true; rm -rf "$scratch"; }
trap cleanup EXIT
fail() { echo "FAIL ($format): $*"; exit 1; }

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

# The records, as a catalogue exports them, in two files (one with a blank in
# its name): the walkthrough's commands take every file of ISO.
python3 - "$format" "$scratch/books-1.iso" "$scratch/books 2.iso" <<'EOF'
import sys

def record(fields, leader):
    directory, data = b'', b''
    for tag, text in fields:
        body = text.encode('utf-8').replace(b'^', b'\x1f') + b'\x1e'
        directory += tag.encode() + b'%04d%05d' % (len(body), len(data))
        data += body
    base = 24 + len(directory) + 1
    length = base + len(data) + 1
    return (b'%05d' % length + leader[0].encode() + b'22%05d' % base + leader[1].encode() + directory + b'\x1e' +
            data + b'\x1d')

# UNIMARC: one Russian book with two subjects and a keyword, one English book
# with a stop word in its title and an ISSN, one record without an author;
# then what readers type and what must be shown cleanly: a name with its
# forenames and dates, an ISBN, a subject subdivision, a German book with
# initials ending in a particle, a title ending in "?" published over a span
# of years, a corporate name, accented names and words (Aída beside Aida),
# an ISSN, language codes, a geographic subject, and headings with brackets.
unimarc = [
    [('001', 'RU/1001'), ('005', '20190314120000.0'), ('010', '  ^a5-02-012345-6^d300 р.'),
     ('011', '  ^a0134-5678'), ('100', '  ^a20190314d1985    k  y0rusy50      ca'), ('101', '0 ^arus'),
     ('102', '  ^aRU'), ('200', '1 ^aЛесная сторона^eповесть'), ('210', '  ^aМосква^cНаука^d1985'),
     ('215', '  ^a1300 с.'), ('606', '0 ^aПрирода'), ('606', '0 ^aИсторический роман'), ('610', '0 ^aлесник'),
     ('700', ' 1^aДостоевский^bФ. М.')],
    [('001', 'GB/2002'), ('005', '20201231235959.0'), ('011', '  ^a1234-5679'),
     ('100', '  ^a20201231d1999    k  y0engy50      ba'), ('101', '0 ^aeng'), ('200', '1 ^aThe White House'),
     ('210', '  ^aLondon^cFaber^d1999'), ('215', '  ^a320'), ('700', ' 1^aWoolf^gV.')],
    [('001', '4055693'), ('005', '20210101000000.0'), ('100', '  ^a20210101d2001    k  y0engy50      ba'),
     ('101', '0 ^aeng'), ('200', '1 ^aHow to program a computer'), ('210', '  ^aOxford^cMacmillan^d2001')],
    [('001', 'RU/0004'), ('010', '  ^a978-5-699-12014-7^d300 р.'), ('100', '  ^a20060101d2006    k  y0rusy50      ca'),
     ('101', '0 ^arus'), ('200', '1 ^aВойна и мир [Звукозапись]'), ('210', '  ^aМосква^cЭксмо^d2006'), ('215', '  ^a1300 с.'),
     ('606', '0 ^aРусская литература^x19 в.'), ('700', ' 1^aТолстой^bЛ. Н.^gЛев Николаевич^f1828-1910')],
    [('001', 'DE/0005'), ('100', '  ^a19990101d1999    k  y0gery50      ba'), ('101', '0 ^ager'),
     ('200', '1 ^aDie Leiden des jungen Werthers'), ('210', '  ^aLeipzig^cReclam^d1999'),
     ('606', '0 ^aDeutsche Literatur'), ('610', '0 ^aAída'), ('700', ' 1^aGoethe^bJ. W. von')],
    [('001', 'GR/0006'), ('011', '  ^a0355-3183'), ('100', '  ^a19500101g19501955k  y0grey50      ba'),
     ('101', '0 ^afre^agre'), ('200', '1 ^aTi sumbainei, alētheia?'), ('210', '  ^aAthēna^cKedros^d1950-1955'),
     ('606', '0 ^aAjoitus (historia)'), ('607', ' 0^aKanada^xhistoria'), ('610', '0 ^aAida'), ('700', ' 1^aMüller^gJean'),
     ('701', ' 1^aFurtwängler^gWilhelm^f1886-1954'), ('710', '02^aHelsinki-instituutti')],
]
# MARC 21: a novel with two added authors and two subjects, a corporate
# report with a 264 imprint and a copyright date, a book without an author;
# then a title ending in "?" published over a span of years, with an author
# with dates, corporate and meeting names, a geographic subject, an ISBN and
# two languages; an opera whose subtitle ends in an abbreviation, with an
# accented title, an accented conductor and 22 subjects; a corporate work
# with a contents note, an ISSN, accented names and a name ending in a
# period; and headings with brackets.
marc21 = [
    [('001', 'ocm12345678'), ('003', 'OCoLC'), ('005', '20190314120000.0'),
     ('008', '990101s1999    enk           000 1 eng d'), ('010', '  ^a   99012345 '), ('020', '  ^a0140439447 (pbk.)'),
     ('035', '  ^a(OCoLC)12345678'), ('040', '  ^aDLC^beng^cDLC^dOCoLC'), ('050', '00^aPR4558^b.S5 1999'),
     ('082', '00^a823.8^222'), ('100', '1 ^aDickens, Charles,^d1812-1870.'),
     ('245', '14^aThe silent garden :^ba novel /^cCharles Dickens.'), ('250', '  ^a2nd ed.'),
     ('260', '  ^aLondon :^bPenguin,^c1999.'), ('300', '  ^a320 p. ;^c20 cm.'), ('650', ' 0^aGardens^vFiction.'),
     ('650', ' 0^aEngland^xSocial life and customs.'), ('700', '1 ^aCox, Jerome R.'),
     ('700', '1 ^aLarson, Kenneth B.')],
    [('001', 'ocm87654321'), ('005', '20200101093000.0'), ('008', '200101s2020    dcu     o     f000 0 eng  '),
     ('020', '  ^a9780000000002'), ('040', '  ^aDLC^beng^erda^cDLC'), ('110', '2 ^aFEDLINK.'),
     ('245', '10^aFEDLINK annual report.'), ('264', ' 1^aWashington :^bLibrary of Congress,^c2020.'),
     ('264', ' 4^c©2020'), ('300', '  ^a48 pages ;^c28 cm'), ('610', '20^aUnited States.^bNational Park Service.'),
     ('650', ' 0^aLibraries^zUnited States.'), ('653', '  ^aconsortia')],
    [('001', 'ocm55555555'), ('005', '20210101000000.0'), ('008', '210101s2021    nyu           000 0 eng d'),
     ('245', '00^aHow to program a computer.'), ('260', '  ^aNew York :^bVintage,^c2021.')],
    [('001', 'fi0004'), ('008', '950101m19501955gr            000 0 gre d'), ('020', '  ^a951-45-6724-2 (nid.)'),
     ('041', '0 ^agre^afin'), ('100', '1 ^aMäkinen, Ahti,^d1935-'),
     ('245', '10^aTi sumbainei, alētheia? /^cAhti Mäkinen.'), ('260', '  ^aAthēna :^bKedros,^c1950-1955.'),
     ('300', '  ^a2 v. ;^c21 cm.'), ('651', ' 7^aKanada^xhistoria.^2ysa'),
     ('700', '1 ^aSaarikoski, Pentti,^d1937-1983.'), ('710', '2 ^aHelsinki-instituutti.'),
     ('711', '2 ^aNordic Conference on Slavic Studies^n(3rd :^d1995 :^cHelsinki)')],
    [('001', 'us0005'), ('008', '600101s1960    nyu           000 0 ita d'),
     ('041', '1 ^aita^beng'), ('100', '1 ^aVerdi, Giuseppe,^d1813-1901.'),
     ('245', '10^aAída :^bopera in four acts. /^cGiuseppe Verdi.'), ('260', '  ^a[New York? :^bRicordi,^c1960?]'),
     ('300', '  ^a1 score (320 p.) ;^c27 cm.')] +
    [('650', ' 0^a%s.' % s) for s in (
        'Operas', 'Opera', 'Music', 'Vocal music', 'Italian music', 'Sacred music', 'Choral music', 'Arias',
        'Duets', 'Librettos', 'Singers', 'Sopranos', 'Tenors', 'Baritones', 'Conductors', 'Orchestras',
        'Theaters', 'Stage design', 'Costume', 'Egypt', 'Ancient history', 'Concertos (Violin)')] +
    [('700', '1 ^aFurtwängler, Wilhelm,^d1886-1954,^econductor.')],
    [('001', 'de0006'), ('008', '990101s1999    gw            000 0 ger d'), ('020', '  ^a3-15-000001-2'),
     ('022', '0 ^a0355-3183'), ('041', '1 ^afre^ager'), ('110', '2 ^aHelsinki-instituutti.^bKirjasto.'),
     ('245', '10^aOpernführer (1880-1944).'), ('260', '  ^aLeipzig :^bReclam,^c1999.'),
     ('505', '0 ^aWozzeck / Alban Berg -- Carmen / Georges Bizet -- Aida / Giuseppe Verdi.'),
     ('650', ' 0^aOperas^xStories, plots, etc.'), ('650', ' 0^aElectra (Greek mythology).'),
     ('700', '1 ^aLönnrot, Elias,^d1802-1884.'),
     ('700', '1 ^aMüller, Hans.'), ('700', '1 ^aPichette, Jean-Pierre.')],
]
# Then what real records hold and readers type: compound and uninverted
# names, repeated subfields (subdivisions, keywords, publishers), dates that
# are no year ("[n.d.]", "[19--]", "[49 i.e. 1974]"), an ISBN held without
# hyphens with a qualifier, titles with nonfiling characters (MARC 21's
# indicator, UNIMARC's nonsorting marks) or a closing period and a blank,
# letters without a decomposition (ø), series, notes, uniform and variant
# titles, chronological subjects, genres, a field in another script.
NSB, NSE = '\u0088', '\u0089'
unimarc += [
    [('001', 'RU/0007'), ('010', '  ^a9785170123452'), ('100', '  ^a20200101d19--    k  y0rusy50      ca'),
     ('101', '0 ^arus'), ('200', '1 ^aИстория одного города'),
     ('210', '  ^aМосква^cХудожественная литература^cПравда^d[19--]'), ('225', '1 ^aБиблиотека классики^v12'),
     ('300', '  ^aПримечания в конце книги'), ('330', '  ^aСатирическая хроника города Глупова'),
     ('500', '10^aИстория одного города^mРусский'), ('517', '1 ^aГлупов'), ('600', ' 1^aГлупов^bИ.^gИван'),
     ('606', '0 ^aОпера^zИталия^zВенеция'), ('608', ' 0^aРоманы'), ('610', '0 ^aсатира^aгротеск'),
     ('700', ' 1^aСалтыков-Щедрин^bМ. Е.^gМихаил Евграфович^f1826-1889')],
    [('001', 'DK/0008'), ('100', '  ^a19740101d1974    k  y0dany50      ba'), ('101', '0 ^adan'),
     ('200', '1 ^a' + NSB + 'The ' + NSE + 'organ music of Denmark'),
     ('510', '1 ^a' + NSB + 'Die ' + NSE + 'Orgelmusik ' + NSB + 'der' + NSE + ' Dänen'),
     ('210', '  ^aKøbenhavn^cEngstrøm^d[49 i.e. 1974]'), ('701', ' 1^aVainio-Korhonen^gKirsi'),
     ('710', '02^aKøbenhavns universitet')],
]
def coded(date1, place, lang, kind='s', date2='    '):
    text = '020101' + kind + date1 + date2 + place.ljust(3) + ' ' * 17 + lang + ' d'
    assert len(text) == 40
    return text
marc21 += [
    [('001', 'fi0007'), ('008', coded('uuuu', 'fi', 'fin', 'n', 'uuuu')), ('020', '  ^a9780814727355 (cloth)'),
     ('100', '1 ^aVainio-Korhonen, Kirsi,^cprofessor,^d1963-'),
     ('245', '10^aAmmatti ja arki :^bkirjoituksia /^cKirsi Vainio-Korhonen.'), ('246', '30^aAmmatti ja arki Turussa'),
     ('260', '  ^aHelsinki :^bSuomalaisen Kirjallisuuden Seura,^c[n.d.]'), ('300', '  ^a200 s.'),
     ('490', '1 ^aHistoriallisia tutkimuksia,^x0073-2559 ;^v123'), ('500', '  ^aIncludes index.'),
     ('504', '  ^aBibliography: p. 180-195.'), ('520', '  ^aA study of working women in eighteenth-century Turku.'),
     ('648', ' 7^a1700-luku^2yso'), ('650', ' 0^aOpera^zItaly^zVenice.'), ('650', ' 7^aNaiset^xtyöelämä^2ysa'),
     ('653', '  ^aromaani^akerronta'), ('655', ' 7^aTietokirjallisuus^2slm/fin'),
     ('700', '1 ^aGarcía Naranjo, Francisco,^eeditor.'), ('700', '1 ^aTer-Pogossian, Michel M.'),
     ('830', ' 0^aHistoriallisia tutkimuksia (Suomen historiallinen seura) ;^v123.')],
    [('001', 'it0008'), ('008', coded('19uu', 'it', 'ita', 'q', '19uu')), ('100', '1 ^aDe Bosio, Gianfranco.'),
     ('240', '10^aOperas.^kSelections'), ('245', '13^aIl cammino della musica /^cGianfranco De Bosio.'),
     ('260', '  ^aMilano :^bRicordi,^c[19--]'), ('440', ' 0^aCollana di musica ;^v5'),
     ('502', '  ^aTesi di laurea--Università di Padova, 1950.'),
     ('600', '10^aVerdi, Giuseppe,^d1813-1901.^tTraviata.'), ('700', '0 ^aJack Collins'),
     ('880', '10^6245-01/(N^aПуть музыки /^cДжанфранко Де Бозио.')],
    [('001', 'dk0009'), ('008', coded('    ', 'dk', 'dan')),
     ('110', '2 ^aKøbenhavns universitet.^bMusikvidenskabeligt institut.'), ('245', '14^aThe organ music of Denmark.'),
     ('260', '  ^aKøbenhavn :^bEngstrøm & Sødring,^c[49 i.e. 1974]'), ('740', '02^aOrgelmusik i Danmark.')],
    [('001', 'de0010'), ('008', coded('    ', 'gw', 'ger')), ('130', '0 ^aZauberflöte.^sLibretto.^lGerman.'),
     ('245', '14^aDie Königin der Nacht :^bArien.'), ('264', ' 1^aLeipzig :^bPeters,^c[1999?]')],
    [('001', 'fr0011'), ('008', coded('1735', 'fr', 'fre')), ('100', '1 ^aRameau, Jean-Philippe,^d1683-1764.'),
     ('245', '14^aLes Indes galantes. '), ('260', '  ^aParis :^bBallard,^c1735.')],
]
# Then the forms a newcomer's real records held: an ISBN or ISSN after a
# blank or after "ISBN:", an ISBN closed by the punctuation that joins it to
# a price, a name that ends in blanks, a corporate name after a blank and a
# title in quotes, subjects with subdivisions, fields the record page has no
# row of its own for (edition, dimensions, numbers, notes, holdings, a
# fuller form of a name, linked titles), and repeated fields that are mostly
# written once (two titles, as an update adds one, two main names, two shelf
# marks).
unimarc += [
    [('001', 'US/0009'), ('010', '  ^a 978-1-4673-9094-1'), ('010', '  ^aISBN: 978-1-942590-07-1'),
     ('011', '  ^a 0317-8471'), ('100', '  ^a20200101d1999    k  y0engy50      ba'), ('101', '0 ^aeng'),
     ('200', '1 ^aGarden^fLloyd Alexander'), ('200', '1 ^aWD16X1015'), ('205', '  ^a2nd ed.'),
     ('210', '  ^aNew York^cHolt^d1999'), ('215', '  ^a274 p.^cill.^d22 cm'),
     ('423', ' 1^12001 ^aThe high king^1700 1^aAlexander^bL.'), ('606', '0 ^aUnited States^xHistory^zCivil War'),
     ('607', ' 0^aUnited States^xPolitics and government^z1861-1865'), ('675', '  ^a821.111-93'),
     ('700', ' 1^aAlexander  ^gLloyd'), ('710', '02^a John Wiley & Sons'), ('903', 'E1 127'), ('903', 'E2 5')],
    [('001', 'US/0010'), ('100', '  ^a20200101d2005    k  y0engy50      ba'), ('101', '0 ^aeng'),
     ('200', '1 ^a"Grandpa, are you there?"'), ('210', '  ^aBoston^cLittle^d2005'), ('700', ' 1^aSmith^gMary'),
     ('700', ' 1^aJones^gAnn')],
]
marc21 += [
    [('001', 'us0012'), ('008', coded('2000', 'nyu', 'eng')), ('010', '  ^a   99012346 '),
     ('020', '  ^a 978-1-4673-9094-1'), ('020', '  ^aISBN: 978-1-942590-07-1'), ('020', '  ^a0385291426 (pbk.) :^c$10.95'),
     ('022', '0 ^a 0317-8471'), ('022', '  ^aISSN: 2049-3630'), ('050', '00^aPZ7.A3774^bBl 2000'),
     ('082', '00^a[Fic]^221'), ('090', '  ^aPZ7^b.A37 2000'), ('100', '1 ^aAlexander, Lloyd.  '),
     ('242', '10^aLe chaudron noir.^yfre'), ('243', '10^aNovels.^kSelections'),
     ('245', '14^aThe black cauldron /^cLloyd Alexander.'), ('250', '  ^a2nd ed.'),
     ('260', '  ^aNew York :^bHolt,^c2000.'), ('263', '  ^a200012'), ('300', '  ^a274 p. :^bill. ;^c22 cm.'),
     ('310', '  ^aAnnual'), ('521', '  ^aAges 10 and up.'),
     ('651', ' 0^aUnited States^xHistory^yCivil War, 1861-1865^vFiction.'),
     ('651', ' 0^aUnited States^xPolitics and government^y1861-1865.'),
     ('700', '1 ^aTolkien, J. R. R.^q(John Ronald Reuel),^d1892-1973.'), ('710', '2 ^a John Wiley & Sons, Inc.'),
     ('852', '  ^aDLC^bMain Reading Room^hPZ7.A3774^iBl')],
    [('001', 'us0013'), ('008', coded('2005', 'mau', 'eng')), ('100', '1 ^aSmith, Mary'), ('100', '1 ^aJones, Ann'),
     ('245', '10^a"Grandpa, are you there?" /^cMary Smith.'), ('245', '10^aOrchard'), ('245', '10^aWD16X1015'),
     ('260', '  ^aBoston :^bLittle,^c2005.')],
]
records, leader = (unimarc, ('nam0 ', '   450 ')) if sys.argv[1] == 'unimarc' else (marc21, ('cam a', ' a 4500'))
with open(sys.argv[2], 'wb') as out:
    out.write(record(records[0], leader))
with open(sys.argv[3], 'wb') as out:
    for fields in records[1:]:
        out.write(record(fields, leader))
EOF

mkdir -p "$scratch/tree"
ln -s "$source_dir/tools" "$scratch/tree/tools"
ln -s "$build_dir" "$scratch/tree/build"
(
  cd "$scratch/tree"
  export SITE=$scratch/site DB=BOOKS PORT=$port ISO_1=$scratch/books-1.iso ISO_2="$scratch/books 2.iso"
  bash -euo pipefail -c 'ISO=("$ISO_1" "$ISO_2")'$'\n'"$commands"
) >"$scratch/steps.log" 2>&1 || { cat "$scratch/steps.log"; fail "the section's commands"; }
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

if [ "$keep" = --keep ]; then
  trap - EXIT
  echo "site: $scratch/site port: $port"
else
  echo "readme site ($format): 1 passed, 0 failed"
fi
