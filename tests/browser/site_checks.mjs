// What the browser tests of a served catalogue share: the browser, the
// failures and console errors of a run, checks of a page's links and marks,
// and the report at the end.
import { chromium } from 'playwright-core';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
  });
}

// The failures of one run; check records a message when its condition fails.
export function newRun() {
  const run = { failures: [], consoleErrors: [] };
  run.check = (condition, message) => { if (!condition) run.failures.push(message); };
  run.watch = (page) => {
    page.on('console', (m) => { if (m.type() === 'error') run.consoleErrors.push(`${page.url()}: ${m.text()}`); });
    page.on('pageerror', (e) => run.consoleErrors.push(`${page.url()}: ${e.message}`));
  };
  return run;
}

// Every link to the gateway on the page names the database, and each
// parameter once, whatever the records' own fields hold.
export async function checkLinksStayIn(run, page, database, what) {
  for (const href of await page.locator('a[href*="cgitolma_64?"]').evaluateAll((as) => as.map((a) => a.href))) {
    const names = [...new URL(href).searchParams.keys()];
    run.check(new URL(href).searchParams.get('I21DBN') === database && names.length === new Set(names).size,
      `${what}: link ${href}`);
  }
}

// The number of records a result page says it found (0 without a count line).
export async function foundCount(page) {
  return (await page.locator('#count').count()) ? Number(/Found (\d+)/.exec(await page.textContent('#count'))?.[1]) : 0;
}

// Types words in the search form of the site at base, in the box of the
// prefix, and searches them; the number of records found.
export async function typeInForm(page, base, words, prefix = 'K=') {
  await page.goto(base + '/');
  await page.selectOption('#prefix', prefix);
  await page.fill('#words', words);
  await Promise.all([page.waitForNavigation(), page.click('#go')]);
  return foundCount(page);
}

// The marks of the result list that start or end inside a word.
export async function marksInsideWords(page) {
  return (await page.innerHTML('#results')).match(/\p{L}<mark[^>]*>|<\/mark>\p{L}/gu) ?? [];
}

// Prints the run's failures (console errors among them) and ends the process
// with 1 when there are any.
export function report(run, name) {
  run.check(run.consoleErrors.length === 0, `console errors: ${run.consoleErrors.join(' | ')}`);
  if (run.failures.length) {
    console.log(`${name} FAILED:\n  ` + run.failures.join('\n  '));
    process.exit(1);
  }
  console.log(`${name} passed`);
}
