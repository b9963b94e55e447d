// Drives, in headless Chromium, the site that the README's walkthrough makes
// from a MARC 21 file (tests/readme_site.sh marc21 --keep): the links of a
// result list and of a record page lead to this catalogue's pages whatever
// the records' fields 001-099 hold; a typed word finds its own forms and is
// marked whole; an author typed as the list shows the name is found in the
// words box as in the author box; the words dictionary shows words and a
// word picked from it is searched; a quoted title finds its words in a row.
//   node walkthrough_browser_test.mjs BASE-URL DATABASE
import {
  checkLinksStayIn, foundCount, launchBrowser, marksInsideWords, newRun, report, typeInForm,
} from './site_checks.mjs';

const [base, database] = process.argv.slice(2);
const run = newRun();
const check = run.check;

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  run.watch(page);
  const found = async () => foundCount(page);
  const typed = async (words, prefix = 'K=') => typeInForm(page, base, words, prefix);
  const marked = async () => page.locator('#results mark.hit').allTextContents();
  const insideWords = async () => marksInsideWords(page);
  const linksStayHere = async (what) => checkLinksStayIn(run, page, database, what);

  // The records' own fields 001-099 break no link: paging, a record's page and the way back.
  await page.goto(base + `/cgitolma_64?C21COM=S&I21DBN=${database}&S21SCAN_FULL=1&S21STN=1&S21CNR=1`);
  await linksStayHere('the first portion');
  await Promise.all([page.waitForNavigation(), page.click('#next')]);
  check((await page.textContent('#count')).includes('shown 2 to 2'), `the next portion: ${await page.textContent('#count')}`);
  const title = await page.locator('#results .rec a.full').first().textContent();
  await Promise.all([page.waitForNavigation(), page.locator('#results .rec a.full').first().click()]);
  check((await page.locator('#record h2').textContent()) === title, `the record page shows the record: ${title}`);
  await linksStayHere('the record page');
  await Promise.all([page.waitForNavigation(), page.click('#back')]);
  check((await page.textContent('#count')).includes('shown 2 to 2'), `back to the portion: ${page.url()}`);

  // A typed word finds its own forms, marked whole: garden, not Gardens.
  check((await typed('garden')) === 1, 'garden finds its record');
  const gardens = await marked();
  check(gardens.length > 0 && gardens.every((t) => t.toLowerCase() === 'garden'), `garden marked: ${gardens}`);
  check((await insideWords()).length === 0, `garden marked as a whole word only: ${await insideWords()}`);
  check((await typed('gardens')) === 1 && (await typed('gard$')) === 1, 'gardens and gard$ find the record');
  check((await typed('gardening')) === 0, 'a word the catalogue never holds finds nothing');

  // An author typed as the list shows the name: the words box finds what the author box finds.
  const listed = (await page.goto(base + `/cgitolma_64?C21COM=S&I21DBN=${database}&S21SCAN_FULL=1&S21CNR=10`),
    (await page.locator('#results .rec').first().textContent()).match(/^\d+\. ([^<]+?)\. The silent garden/)?.[1]);
  check(listed === 'Dickens, Charles', `the name as listed: ${listed}`);
  for (const name of [listed, 'Cox, Jerome R.', 'Larson, Kenneth B.']) {
    const byAuthor = await typed(name, 'A=');
    check(byAuthor === 1 && (await typed(name)) === byAuthor, `${name} in the words box finds as the author box (${byAuthor})`);
  }

  // The words dictionary shows words; a word picked from it is searched, in the box and marked.
  await page.goto(base + `/cgitolma_64?C21COM=T&I21DBN=${database}&T21PRF=K%3D&T21TRM=GARDEN&T21CNR=3`);
  const words = await page.locator('#terms a.term').allTextContents();
  check(words.join(' ') === 'GARDEN GARDENS GEORGES', `the dictionary shows words: ${words}`);
  if (words.length) {
    await Promise.all([page.waitForNavigation(), page.locator('#terms a.term').first().click()]);
    check((await page.inputValue('#words')) === 'GARDEN' && (await found()) === 1, `the picked word: ${page.url()}`);
    check((await marked()).every((t) => t.toLowerCase() === 'garden') && (await insideWords()).length === 0,
      `the picked word marked whole: ${await marked()}`);
  }

  // A quoted title finds its words in a row.
  for (const quoted of ['"silent garden"', '|silent garden|', '"the silent garden"']) {
    check((await typed(quoted)) === 1, `${quoted} finds its record`);
  }
  check((await typed('"garden report"')) === 0, 'words of two records in a row find nothing');
} finally {
  await browser.close();
}
report(run, 'walkthrough browser test');
