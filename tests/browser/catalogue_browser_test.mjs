// Drives the demonstration catalogue in headless Chromium: the main page,
// a search for a word, the next portion, sorting, the dictionary and a term
// picked from it. Every page is checked for its records, for highlighted
// terms where a search asked for them, and for console errors.
//   node catalogue_browser_test.mjs BASE-URL SCREENSHOT-PATH
import { chromium } from 'playwright-core';

const [base, screenshot] = process.argv.slice(2);
const failures = [];
const consoleErrors = [];

function check(condition, message) {
  if (!condition) failures.push(message);
}

async function records(page) {
  return page.locator('#results .rec').count();
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(`${page.url()}: ${m.text()}`); });
  page.on('pageerror', (e) => consoleErrors.push(`${page.url()}: ${e.message}`));

  // Main page: the search form behind the site's address.
  await page.goto(base + '/');
  await page.waitForSelector('#search');
  check((await page.title()).includes('Catalogue CAT'), 'main page title');

  // A word search: ten records, the word highlighted in each.
  await page.fill('#words', 'garden');
  await page.selectOption('select[name=S21CNR]', '10');
  await Promise.all([page.waitForNavigation(), page.click('#go')]);
  const count = await page.textContent('#count');
  const total = Number(/Found (\d+)/.exec(count)?.[1] ?? 0);
  check(total > 10, `search finds more than one portion: ${count}`);
  check((await records(page)) === 10, 'first portion has ten records');
  const hits = await page.locator('#results mark.hit').allTextContents();
  check(hits.length >= 10 && hits.every((t) => t.toUpperCase() === 'GARDEN'), `highlighted terms: ${hits.slice(0, 3)}`);
  check(count.includes('shown 1 to 10'), `first portion: ${count}`);

  // Next portion.
  await Promise.all([page.waitForNavigation(), page.click('#next button')]);
  check((await page.textContent('#count')).includes('shown 11 to'), 'next portion starts at 11');
  check((await records(page)) > 0, 'next portion has records');
  check((await page.locator('#results .rec .n').first().textContent()).startsWith('11.'), 'numbering goes on');
  check((await page.locator('#results mark.hit').count()) > 0, 'next portion highlighted');

  // Sort by author: group headers in author order.
  await page.selectOption('#sortkey', 'author');
  await Promise.all([page.waitForNavigation(), page.click('#sortgo')]);
  const headers = await page.locator('#results h3').allTextContents();
  check(headers.length > 0, 'sorted page has group headers');
  check(headers.every((h, i) => i === 0 || headers[i - 1].toUpperCase() <= h.toUpperCase()), `headers in order: ${headers}`);
  check((await page.locator('#results mark.hit').count()) > 0, 'sorted page highlighted');

  // Dictionary: pick a Cyrillic term, search it.
  await Promise.all([page.waitForNavigation(), page.click('#dictionary')]);
  check((await page.locator('#terms li').count()) === 20, 'dictionary shows twenty terms');
  await page.fill('#dictstart', 'сад');
  await Promise.all([page.waitForNavigation(), page.click('#dictfrom button')]);
  const first = page.locator('#terms a.term').first();
  const term = await first.textContent();
  check(term === 'САД', `dictionary starts at the word typed: ${term}`);
  await Promise.all([page.waitForNavigation(), first.click()]);
  check((await records(page)) > 0, 'the picked term finds records');
  const cyrillicHits = await page.locator('#results mark.hit').allTextContents();
  check(cyrillicHits.length > 0 && cyrillicHits.every((t) => t.toUpperCase() === 'САД'), `Cyrillic highlight: ${cyrillicHits.slice(0, 3)}`);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
} finally {
  await browser.close();
}
check(consoleErrors.length === 0, `console errors: ${consoleErrors.join(' | ')}`);
if (failures.length) {
  console.log('browser test FAILED:\n  ' + failures.join('\n  '));
  process.exit(1);
}
console.log('browser test passed');
