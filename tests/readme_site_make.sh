#!/usr/bin/env bash
# Makes the site of the README's section "From an ISO 2709 file to a
# catalogue on the web" as written: its commands, taken from the README
# itself, run in a scratch copy of the source tree's layout (tools/ and build/
# as links) on a small file of real-shaped records made here (control and
# coded fields 001-102 before the bibliographic ones, indicators before the
# first subfield, byte 31 before each subfield code), UNIMARC or MARC 21.
# The site is left served on PORT; what the commands said is in
# SCRATCH/steps.log, which readme_site.sh checks.
#   readme_site_make.sh SOURCE-DIR BUILD-DIR unimarc|marc21 SCRATCH PORT
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
format=$3
scratch=$4
port=$5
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
