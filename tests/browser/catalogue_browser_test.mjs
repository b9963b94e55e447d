// Drives the demonstration catalogue in headless Chromium: the main page,
// a search for a word, the next portion, sorting, the dictionary, its next
// page and a term picked from it, a word typed after a dictionary click,
// titles typed as shown (stop words in them), authors as listed, publishers
// and years in the words box, a typed word's own forms marked whole, authors
// as listed in the words box, the words dictionary and a word picked from it,
// quoted titles, a typographic apostrophe, the whole catalogue's second page, a
// record's own page and the way back, a Cyrillic word typed with an ending,
// a Russian page, a search that cannot be read, a search that finds nothing,
// and the gateway's address without parameters. Every page is checked for its
// records, for highlighted terms where a search asked for them, and for
// console errors.
//   node catalogue_browser_test.mjs BASE-URL SCREENSHOT-PATH
import { checkLinksStayIn, launchBrowser, marksInsideWords, newRun, report } from './site_checks.mjs';

const [base, screenshot] = process.argv.slice(2);
const run = newRun();
const check = run.check;

async function records(page) {
  return page.locator('#results .rec').count();
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  run.watch(page);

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

  // The result page shows the query in its search box.
  check((await page.inputValue('#words')) === 'garden', `the query stays in the box: ${await page.inputValue('#words')}`);

  // Next portion.
  await Promise.all([page.waitForNavigation(), page.click('#next')]);
  check(new URL(page.url()).searchParams.getAll('S21STN').length === 1, `one start in the paging URL: ${page.url()}`);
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
  check((await page.inputValue('#sortkey')) === 'author', 'the sort menu shows the sort of the page');
  await page.selectOption('#sortkey', 'year');
  await Promise.all([page.waitForNavigation(), page.click('#sortgo')]);
  check((await page.inputValue('#sortkey')) === 'year', `the sort menu shows the sort by year: ${page.url()}`);

  // Dictionary, and its next page: it starts after the last term shown.
  await Promise.all([page.waitForNavigation(), page.click('#dictionary')]);
  check((await page.locator('#terms li').count()) === 20, 'dictionary shows twenty terms');
  const firstPage = await page.locator('#terms a.term').allTextContents();
  await Promise.all([page.waitForNavigation(), page.click('#moreterms')]);
  const nextPage = await page.locator('#terms a.term').allTextContents();
  check(nextPage.length > 0 && !firstPage.includes(nextPage[0]), `next words start after ${firstPage.at(-1)}: ${nextPage[0]}`);
  check(nextPage.length > 0 && nextPage[0] > firstPage.at(-1), `next words follow in order: ${nextPage.slice(0, 2)}`);

  // Dictionary: pick a Cyrillic term, search it.
  await page.fill('#dictstart', 'сад');
  await Promise.all([page.waitForNavigation(), page.click('#dictfrom button')]);
  const first = page.locator('#terms a.term').first();
  const term = await first.textContent();
  check(term === 'САД', `dictionary starts at the word typed: ${term}`);
  await Promise.all([page.waitForNavigation(), first.click()]);
  check((await records(page)) > 0, 'the picked term finds records');
  const cyrillicHits = await page.locator('#results mark.hit').allTextContents();
  check(cyrillicHits.length > 0 && cyrillicHits.every((t) => t.toUpperCase() === 'САД'), `Cyrillic highlight: ${cyrillicHits.slice(0, 3)}`);
  // An English page: English labels only, Cyrillic records with their own extent.
  check((await page.textContent('#count')).startsWith('Found '), `English count line: ${await page.textContent('#count')}`);
  check(!/[А-Яа-я]/.test(await page.textContent('#count')), 'no Russian in the English count line');
  const cyrillicRecord = await page.locator('#results .rec').first().textContent();
  check(/[А-Яа-яЁё]/.test(cyrillicRecord), 'a Cyrillic record');
  check(!/\d p\./.test(cyrillicRecord), `a Russian record's extent in Russian: ${cyrillicRecord}`);
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });

  // Dictionary links keep the prefix: authors from D on, and a click searches the author.
  await page.goto(base + '/cgitolma_64?C21COM=T&I21DBN=CAT&T21PRF=A%3D&T21TRM=DICKENS&T21CNR=5');
  const author = page.locator('#terms a.term').first();
  check((await author.textContent()) === 'DICKENS', `author dictionary starts at DICKENS: ${await author.textContent()}`);
  await Promise.all([page.waitForNavigation(), author.click()]);
  const authorUrl = new URL(page.url());
  check(authorUrl.searchParams.get('S21All') === '"A=DICKENS"' && authorUrl.searchParams.get('I21DBN') === 'CAT',
    `the author's link searches A= in CAT: ${page.url()}`);
  check((await records(page)) === 10, 'the author has ten records');

  // The box shows the reader's words after a dictionary click, not the query
  // language, and a word typed there next is searched as words.
  check((await page.inputValue('#words')) === 'DICKENS', `the picked term in the box: ${await page.inputValue('#words')}`);
  check((await page.inputValue('#prefix')) === 'K=', 'words are searched next');
  await page.fill('#words', 'garden');
  await Promise.all([page.waitForNavigation(), page.click('#go')]);
  check(Number(/Found (\d+)/.exec(await page.textContent('#count'))?.[1]) === total,
    `a word typed after a dictionary click finds as a word search does: ${await page.textContent('#count')}`);

  // Titles typed as shown: their "and" and "the" are left out as the index leaves them out.
  const typedSearch = async (words, prefix = 'K=') => {
    await page.goto(base + '/');
    await page.selectOption('#prefix', prefix);
    await page.fill('#words', words);
    await Promise.all([page.waitForNavigation(), page.click('#go')]);
    return (await page.locator('#count').count()) ? Number(/Found (\d+)/.exec(await page.textContent('#count'))?.[1]) : 0;
  };
  for (const title of ['Hidden Garden and journey', 'Забытый лес и колокол']) {
    check((await typedSearch(title)) > 0, `the title "${title}" finds its record`);
    const shown = await page.locator('#results .rec a.full').allTextContents();
    check(shown.some((t) => t.toLowerCase() === title.toLowerCase()), `the title found: ${shown}`);
  }
  check((await typedSearch('the garden')) === total, 'the garden finds what garden finds');
  check((await typedSearch('a novel')) > 0, 'a novel finds the novels');
  check((await typedSearch('the and')) === 0, 'stop words alone find nothing');
  check((await page.locator('#common').count()) === 1 && (await page.locator('#empty').count()) === 0,
    'a search of stop words alone says so');

  // The words box finds authors, publishers and years, as its hint says;
  // an author is found as the list shows the name.
  const listed = (await page.goto(base + '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=A%3DSTEVENSON&S21CNR=1'),
    (await page.locator('#results .rec').first().textContent()).match(/^\d+\. (Stevenson, [A-Z. ]+\.) /)?.[1]);
  check(listed === 'Stevenson, R. L.', `the name as listed: ${listed}`);
  check((await typedSearch(listed, 'A=')) === 10, `the author as listed (${listed}) finds the author's records`);
  check((await typedSearch('Dickens')) === 10, 'the words box finds an author');
  check((await typedSearch('Penguin')) > 0, 'the words box finds a publisher');
  check((await page.locator('#results .rec').first().textContent()).includes('Penguin'), 'the publisher in the record');
  const year = /, (\d{4})\. /.exec(await page.locator('#results .rec').first().textContent())?.[1];
  check((await typedSearch(year)) === (await typedSearch(year, 'G=')) && (await typedSearch(year)) > 0,
    `the words box finds the year ${year} as the year search does`);
  await page.goto(base + '/');
  check(/Russian words are found with any ending; other words as they are typed/.test(await page.textContent('.hint')),
    `the hint says which words are found with their endings: ${await page.textContent('.hint')}`);
  check(/Words between quotes are found next to each other/.test(await page.textContent('.hint')),
    `the hint says what quotes do: ${await page.textContent('.hint')}`);

  // The number of records a written search finds (the gateway's count command).
  const counted = async (expression) => {
    const answer = await page.request.get(base + '/cgitolma_64?C21COM=G&I21DBN=CAT&S21All=' + encodeURIComponent(expression));
    return Number(/RESULT=(\d+)/.exec(await answer.text())?.[1] ?? -1);
  };
  const markedWords = async () => page.locator('#results mark.hit').allTextContents();
  const insideWords = async () => marksInsideWords(page);

  // A typed word finds its own forms, not the longer words that share its
  // stem (Лесков for лес, Путешествия for путь), and they are marked whole.
  for (const [typed, expression, word] of [['лес', 'K=ЛЕС', 'ЛЕС'], ['лесу', 'K=ЛЕС', 'ЛЕС'], ['путь', 'K=ПУТЬ', 'ПУТЬ']]) {
    const expected = await counted(expression);
    check(expected > 0 && (await typedSearch(typed)) === expected, `${typed} finds as ${expression} finds (${expected})`);
    const marked = await markedWords();
    check(marked.length > 0 && marked.every((t) => t.toUpperCase() === word) && (await insideWords()).length === 0,
      `${typed} marks whole words: ${marked.slice(0, 4)} ${await insideWords()}`);
  }
  check((await counted('K=ЛЕС$')) > (await counted('K=ЛЕС')), 'the truncated stem would find more');

  // An author typed as the list shows the name, in the words box, finds what
  // the author box finds, also after a click in the authors' dictionary.
  for (const name of ['Wilde O.', 'Dickens C.', 'Twain M.']) {
    const byAuthor = await typedSearch(name, 'A=');
    check(byAuthor === 10 && (await typedSearch(name)) === byAuthor, `${name} in the words box finds as the author box (${byAuthor})`);
  }
  await page.goto(base + '/cgitolma_64?C21COM=T&I21DBN=CAT&T21PRF=A%3D&T21TRM=WILDE&T21CNR=1');
  await Promise.all([page.waitForNavigation(), page.locator('#terms a.term').first().click()]);
  await page.fill('#words', 'Wilde O.');
  await Promise.all([page.waitForNavigation(), page.click('#go')]);
  const afterClick = (await page.locator('#count').count()) ? await page.textContent('#count') : 'nothing found';
  check(Number(/Found (\d+)/.exec(afterClick)?.[1]) === 10, `Wilde O. typed after a click among the authors: ${afterClick}`);

  // The words dictionary shows words; a click searches the word's forms with
  // the word in the box, and marks it whole.
  await page.goto(base + '/cgitolma_64?C21COM=T&I21DBN=CAT&T21PRF=K%3D&T21CNR=20&T21TRM=' + encodeURIComponent('ЛЕТ'));
  const words = await page.locator('#terms a.term').allTextContents();
  check(words.includes('ЛЕТНИЙ') && !words.includes('ЛЕТН'), `the dictionary shows words: ${words.slice(0, 5)}`);
  const summerLink = page.locator('#terms a.term', { hasText: /^ЛЕТНИЙ$/ });
  if (await summerLink.count()) {
    await Promise.all([page.waitForNavigation(), summerLink.click()]);
    check((await page.inputValue('#words')) === 'ЛЕТНИЙ', `the clicked word in the box: ${await page.inputValue('#words')}`);
    const summer = await markedWords();
    check(summer.length > 0 && summer.every((t) => t.toUpperCase() === 'ЛЕТНИЙ') && (await insideWords()).length === 0,
      `the word marked whole: ${summer.slice(0, 3)}`);
  }

  // A quoted title finds the records that hold its words in a row.
  for (const quoted of ['"silent garden"', '|silent garden|']) {
    check((await typedSearch(quoted)) > 0, `${quoted} finds its records`);
    const titles = await page.locator('#results .rec a.full').allTextContents();
    check(titles.length > 0 && titles.every((t) => /silent garden/i.test(t)), `${quoted} finds the title: ${titles.slice(0, 3)}`);
  }

  // A typographic apostrophe parts words as the straight one does.
  const straight = await typedSearch("Children's literature");
  check(straight > 0 && (await typedSearch('Children\u2019s literature')) === straight,
    `Children\u2019s literature finds as Children's literature (${straight})`);

  // The whole catalogue, page 2, a record's own page, and back.
  await page.goto(base + '/');
  await Promise.all([page.waitForNavigation(), page.click('#whole')]);
  // 300 demonstration records and the two records of hostile titles.
  check((await page.textContent('#count')).includes('Found 302'), `whole catalogue: ${await page.textContent('#count')}`);
  await Promise.all([page.waitForNavigation(), page.click('#next')]);
  check((await page.textContent('#count')).includes('shown 11 to 20'), `whole catalogue, page 2: ${await page.textContent('#count')}`);
  check((await records(page)) === 10, 'page 2 of the whole catalogue has ten records');
  const pageTwo = page.url();
  // The records hold fields 001-099 of their own: every link still names
  // this catalogue, and each parameter once.
  const linksStayHere = async (what) => checkLinksStayIn(run, page, 'CAT', what);
  await linksStayHere('page 2 of the whole catalogue');
  const title = await page.locator('#results .rec a.full').first().textContent();
  await Promise.all([page.waitForNavigation(), page.locator('#results .rec a.full').first().click()]);
  check((await page.locator('#record h2').textContent()) === title, `the record page shows the record: ${title}`);
  const labels = await page.locator('#record th').allTextContents();
  for (const label of ['Author', 'Title', 'Publisher', 'Year', 'Extent', 'Subject', 'Shelf mark'])
    check(labels.includes(label), `the record page labels ${label}: ${labels}`);
  await linksStayHere('a record page');
  await Promise.all([page.waitForNavigation(), page.click('#back')]);
  check(page.url() === pageTwo || (await page.textContent('#count')).includes('shown 11 to 20'),
    `back leads to page 2: ${page.url()}`);
  check((await records(page)) === 10, 'back on page 2 of the whole catalogue');

  // A Cyrillic word typed with an ending finds the records of its stem.
  await page.goto(base + '/');
  await page.fill('#words', 'литературы');
  await Promise.all([page.waitForNavigation(), page.click('#go')]);
  check((await records(page)) > 0, 'a typed Cyrillic word with an ending finds records');
  check(/литератур/i.test(await page.locator('#results .rec').first().textContent()), 'the records hold the word');
  // Ё typed where the records have Е (the catalogue folds Ё), and "$" typed at a word's end.
  for (const [typed, word] of [['лёс', /лес/i], ['gard$', /garden/i]]) {
    await page.goto(base + '/');
    await page.fill('#words', typed);
    await Promise.all([page.waitForNavigation(), page.click('#go')]);
    check((await records(page)) > 0 && word.test(await page.locator('#results .rec').first().textContent()),
      `${typed} finds its records`);
  }

  // A Russian page: Russian labels only.
  await page.goto(base + '/');
  await Promise.all([page.waitForNavigation(), page.click('#language')]);
  check((await page.textContent('h1')) === 'Библиотечный каталог', `Russian heading: ${await page.textContent('h1')}`);
  await page.fill('#words', 'сад');
  await Promise.all([page.waitForNavigation(), page.click('#go')]);
  const russianCount = await page.textContent('#count');
  check(russianCount.startsWith('Найдено') && !/Found|shown/.test(russianCount), `Russian count line: ${russianCount}`);
  const russianNav = (await page.textContent('#home')) + ' ' + (await page.textContent('#dictionary'));
  check(!/[A-Za-z]/.test(russianNav), `Russian navigation: ${russianNav}`);

  // A search that cannot be read says so.
  await page.goto(base + '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=' + encodeURIComponent('K=GARDEN ('));
  check((await page.locator('#unreadable').count()) === 1, 'an unreadable search says so');
  check((await page.locator('#empty').count()) === 0, 'not "nothing found"');

  // Nothing found: the site's words, no marker line, no counts, no portion forms.
  await page.goto(base + '/cgitolma_64?C21COM=S&I21DBN=CAT&S21All=K=ZZZNOTHING');
  const body = await page.textContent('body');
  check((await page.textContent('#empty')) === 'Nothing found.', 'nothing found says so');
  check(!body.includes('Пустой ответ'), 'no marker line on the empty page');
  check((await page.locator('#count').count()) === 0, 'no count line when nothing was found');
  check(!(await page.locator('nav.portions').isVisible()), 'no portion or sort forms when nothing was found');
  check((await page.locator('#home').count()) === 1, 'the empty page keeps the header');

  // The gateway's address alone: the site's error page, with its way back.
  await page.goto(base + '/cgitolma_64');
  check((await page.locator('#error').count()) === 1, 'the error page of the site');
  check(!(await page.textContent('body')).includes('ERROR FILE NOT FOUND'), 'no missing-file text');
  await Promise.all([page.waitForNavigation(), page.click('#home')]);
  check((await page.locator('#search').count()) === 1, 'the error page leads to the search form');
} finally {
  await browser.close();
}
report(run, 'browser test');
