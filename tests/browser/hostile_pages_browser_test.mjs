// Loads the demonstration catalogue's dictionary and result pages in headless
// Chromium with hostile text: a record title written as markup with event
// handlers, a dictionary start term that closes its attribute, a portion size
// holding markup, and the export page of a record whose title is a script.
// Every page must show the text as text: no element the text would have
// made, no handler attribute, no script error, no changed title.
//   node hostile_pages_browser_test.mjs BASE-URL
import { chromium } from 'playwright-core';

const [base] = process.argv.slice(2);
const failures = [];
const pageErrors = [];

function check(condition, message) {
  if (!condition) failures.push(message);
}

// What the hostile texts would create if they reached a page unescaped.
async function injected(page) {
  return page.evaluate(() => ({
    handlers: document.querySelectorAll('[onfocus],[onerror],[autofocus],[onmouseover]').length,
    images: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('script').length,
    bold: document.querySelectorAll('nav b, nav.portions b').length,
    title: document.title,
  }));
}

async function visit(page, what, query) {
  await page.goto(`${base}/cgitolma_64?${query}`);
  await page.waitForTimeout(200);  // autofocus and image errors fire after load
  const found = await injected(page);
  check(found.handlers === 0, `${what}: handler attributes ${found.handlers}`);
  check(found.images === 0, `${what}: images ${found.images}`);
  check(found.scripts === 0, `${what}: scripts ${found.scripts}`);
  check(found.bold === 0, `${what}: markup from the request ${found.bold}`);
  check(!found.title.includes('XSS'), `${what}: title changed to ${found.title}`);
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => pageErrors.push(`${page.url()}: ${e.message}`));
  // A plain-text page has no icon of its own: the browser's look-up of
  // /favicon.ico (which the server does not have) is no error of the page.
  page.on('console', (m) => {
    if (m.type() === 'error' && !(m.location().url || '').endsWith('/favicon.ico'))
      pageErrors.push(`${page.url()}: ${m.text()} ${m.location().url || ''}`);
  });

  // The result page of the hostile record: its title is shown as text.
  await visit(page, 'result page', 'C21COM=S&I21DBN=CAT&S21All=K=HOSTILE&S21CNR=10');
  const shown = await page.textContent('#results');
  check(shown.includes('onerror="document.title'), `result page shows the title as text: ${shown}`);

  // The dictionary of whole titles: the term in a link, its text and the next-page input.
  await visit(page, 'title dictionary', 'C21COM=T&I21DBN=CAT&T21PRF=T%3D&T21CNR=20&T21TRM=X');
  const terms = await page.locator('#terms a.term').allTextContents();
  check(terms.some((t) => t.includes('AUTOFOCUS ONFOCUS=')), `title dictionary lists the term: ${terms.slice(0, 3)}`);

  // A start term that would close the "From" box's attribute: the page
  // shows it back in the box, as text.
  const start = `zzzz" autofocus onfocus="document.title='XSS'`;
  await visit(page, 'dictionary start', `C21COM=T&I21DBN=CAT&T21PRF=K%3D&T21CNR=0&T21TRM=${encodeURIComponent(start)}`);
  const kept = await page.locator('#dictstart').getAttribute('value');
  check(kept.includes(start), `the start term stays inside its attribute: ${kept}`);
  check((await page.locator('[autofocus]').count()) === 0, 'no attribute of the start term reaches the page');

  // A portion size holding markup: the portion buttons count the records the
  // page shows, no markup of it reaches the page, and the sort form hands it
  // on as text.
  await visit(page, 'portion size', 'C21COM=S&I21DBN=CAT&S21All=K=GARDEN&S21STN=11&S21CNR=3%3Cb%3EX%3C%2Fb%3E');
  const buttons = await page.locator('nav.portions').textContent();
  check(/Previous 3\b/.test(buttons) && /Next 3\b/.test(buttons), `the portion buttons count the records shown: ${buttons}`);
  check((await page.locator('nav.portions b').count()) === 0, `no markup of the portion size: ${buttons}`);
  const handedOn = await page.locator('#sort input[name=S21CNR]').getAttribute('value');
  check(handedOn.includes('<b>X'), `the portion size is kept as text: ${handedOn}`);

  // The export page of a record whose title holds a script: plain text, the
  // script shown and never run, for the text dump and for ISO 2709 alike.
  for (const form of ['TEXT', 'ISO']) {
    const what = `export ${form}`;
    const response = await page.goto(
      `${base}/cgitolma_64?C21COM=4&I21DBN=CAT&Z21ID=BROWSER1&S21All=K%3DSCRIPTED&EXP21FMT=${form}`);
    await page.waitForTimeout(200);
    const headers = response.headers();
    check((headers['content-type'] || '').startsWith('text/plain'), `${what}: type ${headers['content-type']}`);
    check(headers['x-content-type-options'] === 'nosniff', `${what}: nosniff ${headers['x-content-type-options']}`);
    const found = await injected(page);
    check(found.scripts === 0, `${what}: scripts ${found.scripts}`);
    check(!found.title.includes('XSS'), `${what}: title changed to ${found.title}`);
    const text = await page.evaluate(() => document.body.textContent);
    check(text.includes("<script>document.title='XSS'</script>"), `${what}: the title shown as text: ${text.slice(0, 200)}`);
  }
} finally {
  await browser.close();
}
check(pageErrors.length === 0, `script errors: ${pageErrors.join(' | ')}`);
if (failures.length) {
  console.log('hostile pages browser test FAILED:\n  ' + failures.join('\n  '));
  process.exit(1);
}
console.log('hostile pages browser test passed');
