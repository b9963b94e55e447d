// Drives, in headless Chromium, a site that the README's walkthrough makes
// with the shipped index definition and formats (tests/readme_site.sh FORMAT
// --keep), from records with corporate and meeting names, names with dates,
// accented names, ISBN and ISSN, spans of years, contents notes, titles ending
// in "?" or ".", many subjects, language codes and headings with brackets, and
// the forms of real records (names of two parts, repeated subfields, dates that
// are no year, ISBNs held without hyphens, nonfiling titles, ø, series, notes,
// uniform and variant titles, genres, a field in another script, an ISBN
// after a blank or a label or before a price's punctuation, a name ending in
// blanks, fields the record page names no row for):
// - what a reader types in the search form finds its records;
// - the result list and the record pages show the records cleanly, and the
//   record pages every field entered;
// - every term of every dictionary (words, authors' headings, years, titles,
//   subjects), clicked, finds its records, whatever characters it holds.
//   node shipped_sites_browser_test.mjs BASE-URL DATABASE unimarc|marc21
import { foundCount, launchBrowser, newRun, report, typeInForm } from './site_checks.mjs';

const [base, database, format] = process.argv.slice(2);
const run = newRun();
const check = run.check;

// Typed in the search form's box of the prefix: the titles it must find.
const marc21Typed = [
  ['A=', 'Mäkinen, Ahti, 1935-', ['Ti sumbainei, alētheia?']],
  ['K=', 'Saarikoski, Pentti, 1937-1983', ['Ti sumbainei, alētheia?']],
  ['K=', 'Helsinki-instituutti', ['Ti sumbainei, alētheia?', 'Opernführer (1880-1944)']],
  ['A=', 'Nordic Conference on Slavic Studies (3rd : 1995 : Helsinki)', ['Ti sumbainei, alētheia?']],
  ['K=', 'Kanada', ['Ti sumbainei, alētheia?']],
  ['K=', 'Wozzeck', ['Opernführer (1880-1944)']],
  ['K=', '951-45-6724-2', ['Ti sumbainei, alētheia?']],
  ['K=', '9514567242', ['Ti sumbainei, alētheia?']],
  ['K=', '0355-3183', ['Opernführer (1880-1944)']],
  ['K=', '1950-1955', ['Ti sumbainei, alētheia?']],
  ['G=', '1953', ['Ti sumbainei, alētheia?']],
  ['K=', 'Aida', ['Aída', 'Opernführer (1880-1944)']],
  ['K=', 'Aída', ['Aída', 'Opernführer (1880-1944)']],
  ['K=', 'Furtwangler', ['Aída']],
  ['K=', 'Lonnrot', ['Opernführer (1880-1944)']],
  ['A=', 'Muller', ['Opernführer (1880-1944)']],
  // Names of two words or parts, whole or by either part, and uninverted.
  ['A=', 'Vainio-Korhonen', ['Ammatti ja arki']],
  ['A=', 'Korhonen', ['Ammatti ja arki']],
  ['A=', 'García Naranjo', ['Ammatti ja arki']],
  ['A=', 'Ter-Pogossian', ['Ammatti ja arki']],
  ['A=', 'De Bosio', ['Il cammino della musica']],
  ['A=', 'Collins', ['Il cammino della musica']],
  // Every subdivision and keyword; a year out of "[49 i.e. 1974]"; an ISBN held without hyphens; ø typed as o;
  // series, uniform and related titles.
  ['K=', 'Venice', ['Ammatti ja arki']],
  ['K=', 'kerronta', ['Ammatti ja arki']],
  ['G=', '1974', ['The organ music of Denmark']],
  ['K=', '978-0-8147-2735-5', ['Ammatti ja arki']],
  ['K=', 'Kobenhavns universitet', ['The organ music of Denmark']],
  ['K=', 'Historiallisia tutkimuksia', ['Ammatti ja arki']],
  ['K=', 'Collana di musica', ['Il cammino della musica']],
  ['K=', 'Zauberflote', ['Die Königin der Nacht']],
  ['K=', 'Orgelmusik', ['The organ music of Denmark']],
];
const unimarcTyped = [
  ['A=', 'Толстой, Лев Николаевич, 1828-1910', ['Война и мир [Звукозапись]']],
  ['K=', 'Helsinki-instituutti', ['Ti sumbainei, alētheia?']],
  ['K=', 'Русская литература -- 19 в.', ['Война и мир [Звукозапись]']],
  ['K=', '978-5-699-12014-7', ['Война и мир [Звукозапись]']],
  ['K=', '9785699120147', ['Война и мир [Звукозапись]']],
  ['K=', '0355-3183', ['Ti sumbainei, alētheia?']],
  ['K=', '1950-1955', ['Ti sumbainei, alētheia?']],
  ['G=', '1953', ['Ti sumbainei, alētheia?']],
  ['K=', 'Aida', ['Die Leiden des jungen Werthers', 'Ti sumbainei, alētheia?']],
  ['K=', 'Aída', ['Die Leiden des jungen Werthers', 'Ti sumbainei, alētheia?']],
  ['K=', 'Furtwangler', ['Ti sumbainei, alētheia?']],
  ['A=', 'Muller', ['Ti sumbainei, alētheia?']],
  ['A=', 'Салтыков-Щедрин', ['История одного города']],
  ['A=', 'Щедрин', ['История одного города']],
  ['K=', 'Венеция', ['История одного города']],
  ['K=', '978-5-17-012345-2', ['История одного города']],
  ['K=', 'Kobenhavns', ['The organ music of Denmark']],
  ['G=', '1974', ['The organ music of Denmark']],
  ['K=', 'Библиотека классики', ['История одного города']],
];

// Texts of the result list and of record pages.
const marc21Shown = {
  list: ['Mäkinen, Ahti. Ti sumbainei, alētheia? - Athēna : Kedros, 1950-1955. - 2 v. - Kanada',
    'Rameau, Jean-Philippe. Les Indes galantes. - Paris : Ballard, 1735',
    'Verdi, Giuseppe. Aída : opera in four acts. - [New York? : Ricordi, 1960?]. - 1 score (320 p.). - ',
    // A name that ends in blanks, subjects with their subdivisions.
    'Alexander, Lloyd. The black cauldron. - New York : Holt, 2000. - 274 p. - United States -- History -- Civil War, '
      + '1861-1865 -- Fiction; United States -- Politics and government -- 1861-1865',
    'Smith, Mary. "Grandpa, are you there?". - Boston : Little, 2005'],
  pages: [['Ti sumbainei, alētheia?', 'Language', 'Greek, Finnish'],
    ['Ti sumbainei, alētheia?', 'Author', 'Mäkinen, Ahti, 1935-'],
    ['Opernführer (1880-1944)', 'Other author', 'Pichette, Jean-Pierre'],
    ['Opernführer (1880-1944)', 'Contents', 'Wozzeck / Alban Berg -- Carmen / Georges Bizet -- Aida / Giuseppe Verdi'],
    ['Opernführer (1880-1944)', 'Subject', 'Operas -- Stories, plots, etc'],
    ['Ammatti ja arki', 'Author', 'Vainio-Korhonen, Kirsi, professor, 1963-'],
    ['Ammatti ja arki', 'Subject', 'Opera -- Italy -- Venice'],
    ['Ammatti ja arki', 'Keyword', 'kerronta'],
    ['Ammatti ja arki', 'Genre/form', 'Tietokirjallisuus'],
    ['Ammatti ja arki', 'Series', 'Historiallisia tutkimuksia, 0073-2559 ; 123'],
    ['Ammatti ja arki', 'Summary', 'A study of working women in eighteenth-century Turku'],
    ['Ammatti ja arki', 'Variant title', 'Ammatti ja arki Turussa'],
    ['Il cammino della musica', 'Uniform title', 'Operas. Selections'],
    ['Il cammino della musica', 'Subject', 'Verdi, Giuseppe, 1813-1901. Traviata'],
    ['Il cammino della musica', 'Alternate script', 'Путь музыки / Джанфранко Де Бозио'],
    ['The organ music of Denmark', 'Related title', 'Orgelmusik i Danmark'],
    ['Die Königin der Nacht', 'Uniform title', 'Zauberflöte. Libretto. German'],
    // An ISBN without the punctuation that joins it to its price or the label before it; every field entered,
    // those the page names no row for under their tag.
    ['The black cauldron', 'ISBN', '0385291426 (pbk.)'],
    ['The black cauldron', 'ISBN', '978-1-942590-07-1'],
    ['The black cauldron', 'Author', 'Alexander, Lloyd'],
    ['The black cauldron', 'Other author', 'Tolkien, J. R. R. (John Ronald Reuel), 1892-1973'],
    ['The black cauldron', 'Edition', '2nd ed.'],
    ['The black cauldron', 'Extent', '274 p. : ill. ; 22 cm'],
    ['The black cauldron', 'Field 010', '99012346'],
    ['The black cauldron', 'Field 082', '[Fic] 21'],
    ['The black cauldron', 'Field 263', '200012'],
    ['The black cauldron', 'Field 521', 'Ages 10 and up.'],
    ['The black cauldron', 'Field 852', 'DLC Main Reading Room PZ7.A3774 Bl'],
    ['Grandpa, are you there?', 'Title', 'Orchard']],
};
const unimarcShown = {
  list: ['Goethe, J. W. von. Die Leiden des jungen Werthers. - Leipzig : Reclam, 1999. - Deutsche Literatur',
    'Толстой, Лев Николаевич. Война и мир [Звукозапись]. - Москва : Эксмо, 2006. - 1300 с. - Русская литература',
    'Müller, Jean. Ti sumbainei, alētheia? - Athēna : Kedros, 1950-1955. - Ajoitus (historia); Kanada -- historia',
    'Alexander, Lloyd. Garden. - New York : Holt, 1999. - 274 p. - United States -- History -- Civil War; '
      + 'United States -- Politics and government -- 1861-1865'],
  pages: [['Война и мир [Звукозапись]', 'Subject', 'Русская литература -- 19 в.'],
    ['Война и мир [Звукозапись]', 'Author', 'Толстой, Лев Николаевич, 1828-1910'],
    ['Ti sumbainei, alētheia?', 'Language', 'French, Greek'],
    ['Die Leiden des jungen Werthers', 'Language', 'German'],
    ['История одного города', 'Subject', 'Опера -- Италия -- Венеция'],
    ['История одного города', 'Keyword', 'гротеск'],
    ['История одного города', 'Series', 'Библиотека классики ; 12'],
    ['История одного города', 'Uniform title', 'История одного города. Русский'],
    ['История одного города', 'Publisher', 'Правда'],
    ['Garden', 'ISBN', '978-1-942590-07-1'],
    ['Garden', 'Author', 'Alexander, Lloyd'],
    ['Garden', 'Edition', '2nd ed.'],
    ['Garden', 'Extent', '274 p. : ill. ; 22 cm'],
    ['Garden', 'Issued with', 'The high king. Alexander, L.'],
    ['Garden', 'Field 675', '821.111-93']],
};
// The articles that the records mark as nonfiling: MARC 21 by the title's
// indicator; UNIMARC by marks in the text, which only "The organ music of
// Denmark" carries (an unmarked "The White House" files under THE).
const nonfiling = format === 'marc21' ? /^(THE|IL|DIE|LES) / : /^THE ORGAN /;
const typedTable = format === 'marc21' ? marc21Typed : unimarcTyped;
const shown = format === 'marc21' ? marc21Shown : unimarcShown;

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  run.watch(page);
  const titles = async () => (await page.locator('#results .rec a.full').allTextContents()).sort();
  const whole = `/cgitolma_64?C21COM=S&I21DBN=${database}&S21SCAN_FULL=1&S21STN=1&S21CNR=50`;

  // What a reader types finds its records.
  for (const [prefix, words, want] of typedTable) {
    await typeInForm(page, base, words, prefix);
    const got = await titles();
    check(JSON.stringify(got) === JSON.stringify([...want].sort()), `${words} (${prefix}) finds ${got.join(' | ')}`);
  }

  // The result list: no doubled marks where the areas meet, the name parted
  // from its title, at most five subjects.
  await page.goto(base + whole);
  const entries = (await page.locator('#results .rec').allTextContents()).map((t) => t.replace(/^\d+\. /, ''));
  for (const entry of entries) {
    check(!/[.?!]\. - |\. \. - /.test(entry), `a doubled mark: ${entry}`);
    check((entry.split(' - ').at(-1).match(/; /g) ?? []).length <= 5, `at most five subjects: ${entry}`);
  }
  for (const text of shown.list) check(entries.some((e) => e.startsWith(text)), `the list shows ${text}: ${entries.join(' || ')}`);
  // The record pages: every field labelled, subjects with their
  // subdivisions, languages by name, no period closing a name.
  for (const [title, label, value] of shown.pages) {
    await page.goto(base + whole);
    await Promise.all([page.waitForNavigation(), page.locator('#results .rec a.full', { hasText: title }).first().click()]);
    const rows = await page.locator('#record tr').evaluateAll((trs) => trs.map((tr) => [
      tr.querySelector('th')?.textContent, tr.querySelector('td')?.textContent]));
    check(rows.some(([l, v]) => l === label && v === value), `${title}: ${label} ${value} in ${JSON.stringify(rows)}`);
    for (const [l, v] of rows) {
      check(l !== 'Language' || !/\b[a-z]{3}\b/.test(v), `${title}: a language by its code: ${v}`);
      check(!/author/i.test(l) || !/[a-z]{3}\.$/i.test(v), `${title}: a name closed by a period: ${v}`);
    }
  }

  // Every term of every dictionary, clicked, finds its records.
  for (const prefix of ['K=', 'AH=', 'G=', 'T=', 'S=']) {
    let from = `/cgitolma_64?C21COM=T&I21DBN=${database}&T21PRF=${encodeURIComponent(prefix)}&T21CNR=20`;
    let last = '';
    let clicked = 0;
    for (let pages = 0; pages < 50; ++pages) {
      await page.goto(base + from);
      const terms = await page.locator('#terms a.term').allTextContents();
      if (terms.length === 0 || terms[0] <= last) break;
      // Each term clicked, and back to the dictionary.
      for (let i = 0; i < terms.length; ++i) {
        // A year is four digits; a title without its nonfiling article and its closing period.
        check(prefix !== 'G=' || /^\d{4}$/.test(terms[i]), `a year that is no year: ${terms[i]}`);
        check(prefix !== 'T=' || !(nonfiling.test(terms[i]) || /\.$/.test(terms[i])), `a title's nonfiling article or period: ${terms[i]}`);
        await Promise.all([page.waitForNavigation(), page.locator('#terms a.term').nth(i).click()]);
        check((await foundCount(page)) > 0, `the ${prefix} term ${terms[i]} finds no record: ${page.url()}`);
        await page.goBack();
        ++clicked;
      }
      last = terms.at(-1);
      if ((await page.locator('#moreterms').count()) === 0) break;
      await Promise.all([page.waitForNavigation(), page.click('#moreterms')]);
      from = page.url().slice(base.length);
    }
    check(clicked > 0, `the ${prefix} dictionary shows terms`);
  }
} finally {
  await browser.close();
}
report(run, `shipped site browser test (${format})`);
