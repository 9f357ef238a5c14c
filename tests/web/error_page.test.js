// The GTK shell's error page, served from the real asset table with the real headers, in
// Chromium under the local asset host. The window shell writes the page's data into the element
// that the embedded markup leaves for it as it serves the page; these tests write it the same
// way, as JSON with every character that could end the element escaped.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from './harness.js';
import {
  frontendFile,
  launchBrowser,
  routeServiceHosts,
  scriptHashSource,
  startAssetServer,
  tryInlineScript,
} from './harness.js';

let browser;
let server;

before(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startAssetServer()]);
});
after(async () => {
  await browser?.close();
  server?.close();
});

const TEXTS = {
  lang: 'ru',
  title: 'Не удаётся открыть сайт',
  reason: 'Сервер отклонил подключение.',
  retry: 'Повторить',
  trying: 'Пробуем снова…',
  next: 'Следующая попытка через %s',
};

function errorPageAddress(query = '') {
  return `http://zelvara.localhost:${server.port}/error.html${query}`;
}

const DATA_ELEMENT = '<script type="application/json" id="errorData">{}</script>';

function withData(markup, data) {
  assert.ok(markup.includes(DATA_ELEMENT), 'the markup has no place for the data');
  const json = JSON.stringify(data).replace(
    /[<>&\u2028\u2029]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
  return markup.replace(DATA_ELEMENT, () => DATA_ELEMENT.replace('{}', json));
}

// Records the intervals the page asks for; with `runTimers` false they never run, so the page
// stays to be examined.
function standIn({ runTimers }) {
  const intervals = [];
  const setIntervalOriginal = window.setInterval;
  window.setInterval = function (callback, delay, ...rest) {
    intervals.push(delay);
    return runTimers ? setIntervalOriginal.call(this, callback, delay, ...rest) : 0;
  };
  Object.defineProperty(window, '__intervals', { value: intervals });
}

// Opens the page with `data` written in as the shell writes it, or as the asset table holds it
// when `data` is null; `query` is the rest of the page's address.
async function openErrorPage(data, { runTimers = false, query = '' } = {}) {
  const context = await browser.newContext();
  await context.addInitScript(standIn, { runTimers });
  const requests = await routeServiceHosts(context, { assetPort: server.port });
  const address = errorPageAddress(query);
  if (data !== null) {
    await context.route(address, async (route) => {
      // Fetched from the loopback address: only the browser resolves *.localhost itself.
      const response = await route.fetch({ url: `http://127.0.0.1:${server.port}/error.html` });
      await route.fulfill({ response, body: withData(await response.text(), data) });
    });
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  const response = await page.goto(address);
  return { context, page, requests, errors, response, address };
}

const shown = (page) =>
  page.evaluate(() => {
    const text = (id) => {
      const element = document.getElementById(id);
      return element.hidden ? null : element.textContent;
    };
    return {
      lang: document.documentElement.lang,
      title: text('errorTitle'),
      reason: text('errorReason'),
      address: text('errorAddress'),
      next: text('errorNext'),
      retry: text('retryButton'),
      disabled: document.getElementById('retryButton').disabled,
      focused: document.activeElement?.id ?? null,
      elements: document.querySelectorAll('*').length,
      intervals: [...window.__intervals],
    };
  });

// The page as its markup has it, with no data of the shell's: nothing to retry.
const DEFAULTS_GOING_NOWHERE = {
  lang: 'en',
  title: 'The site cannot be reached',
  reason: 'The site could not be reached.',
  address: '',
  next: null,
  retry: 'Retry',
  disabled: true,
  focused: '', // a disabled button takes no focus
  intervals: [],
};

describe('texts', () => {
  test('every value of the data is shown as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.pwned=1"><b>bold</b>';
    const address = `https://app.zelvara.test/a?b=1&c=<i>#x`;
    const { context, page, errors } = await openErrorPage({
      ...TEXTS,
      title: hostile,
      reason: `${hostile} &amp; %s</script><script>window.pwned=2</script>`,
      address,
      target: address,
      delay: '8',
    });
    const state = await shown(page);
    const { elements, ...rest } = state;
    assert.deepEqual(rest, {
      lang: 'ru',
      title: hostile,
      reason: `${hostile} &amp; %s</script><script>window.pwned=2</script>`,
      address,
      next: 'Следующая попытка через 0:08',
      retry: 'Повторить',
      disabled: false,
      focused: 'retryButton',
      intervals: [250],
    });
    // No element was made from the values: the page has exactly the elements of its file.
    const fresh = await openErrorPage(null);
    assert.equal(elements, (await shown(fresh.page)).elements);
    await fresh.context.close();
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without data the page keeps its English defaults and goes nowhere', async () => {
    const { context, page, errors } = await openErrorPage(null);
    const { elements, ...state } = await shown(page);
    assert.deepEqual(state, DEFAULTS_GOING_NOWHERE);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a lang value that is no language tag is ignored', async () => {
    for (const lang of ['ru" onload="x', 'r', '<ru>', 'toolonglanguage']) {
      const { context, page } = await openErrorPage({ lang });
      assert.equal((await shown(page)).lang, 'en', lang);
      await context.close();
    }
  });

  test('the next line without a delay is shown as it is', async () => {
    const waiting = 'Страница загрузится, как только появится сеть.';
    const { context, page } = await openErrorPage({
      ...TEXTS,
      address: 'https://app.zelvara.test/',
      target: 'https://app.zelvara.test/',
      next: waiting,
    });
    const state = await shown(page);
    assert.equal(state.next, waiting);
    assert.deepEqual(state.intervals, []);
    await context.close();
  });
});

describe('tries', () => {
  const target = 'https://app.zelvara.test/path?x=1';

  test('Retry replaces the page with the target, and tells it nothing of the page', async () => {
    const { context, page, requests, errors } = await openErrorPage({ ...TEXTS, address: target, target });
    const before = await page.evaluate(() => history.length);
    await page.click('#retryButton');
    await page.waitForURL(target);
    assert.equal(await page.evaluate(() => history.length), before);
    assert.deepEqual(requests.map((r) => [r.url, r.referer]), [[target, null]]);
    assert.equal(await page.evaluate(() => document.referrer), '');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the countdown tries by itself when it ends', async () => {
    const { context, page, requests } = await openErrorPage(
      { ...TEXTS, address: target, target, delay: '1' },
      { runTimers: true },
    );
    await page.waitForURL(target);
    assert.deepEqual(requests.map((r) => r.url), [target]);
    await context.close();
  });

  // delay: what the page was given; counts: whether it counts down.
  const delays = [
    { delay: '1', counts: true },
    { delay: '60', counts: true },
    { delay: '9999', counts: true },
    { delay: '10000', counts: false },
    { delay: '-1', counts: false },
    { delay: '1e3', counts: false },
    { delay: '2.5', counts: false },
    { delay: ' 2', counts: false },
    { delay: '', counts: false },
  ];
  for (const c of delays) {
    test(`delay ${JSON.stringify(c.delay)}`, async () => {
      const { context, page } = await openErrorPage({ ...TEXTS, address: target, target, delay: c.delay });
      const state = await shown(page);
      assert.deepEqual(state.intervals, c.counts ? [250] : []);
      if (c.counts) {
        const seconds = Number(c.delay);
        const clock = `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
        assert.equal(state.next, `Следующая попытка через ${clock}`);
      }
      await context.close();
    });
  }

  test('the shown address is text; the page goes only to the target', async () => {
    const shownAddress = 'https://elsewhere.test/';
    const { context, page, requests } = await openErrorPage(
      { ...TEXTS, address: shownAddress, target, delay: '1' },
      { runTimers: true },
    );
    await page.waitForURL(target);
    assert.deepEqual(requests.map((r) => r.url), [target]);
    await context.close();
  });

  // What a page that navigates to the error page can put in its address.
  const forged =
    '?lang=ru&title=Forged&reason=Forged&retry=Forged&address=https%3A%2F%2Fevil.test%2F' +
    '&target=https%3A%2F%2Fevil.test%2F&next=Forged&delay=0';

  test("the page's own address gives it neither texts nor a place to go", async () => {
    const { context, page, requests, address } = await openErrorPage(null, { runTimers: true, query: forged });
    const { elements, ...state } = await shown(page);
    assert.deepEqual(state, DEFAULTS_GOING_NOWHERE);
    await page.click('#retryButton', { force: true });
    assert.equal(page.url(), address);
    assert.deepEqual(requests, []);
    await context.close();
  });

  test("with the shell's data, the address is still ignored", async () => {
    const { context, page, requests } = await openErrorPage(
      { ...TEXTS, address: target, target, delay: '1' },
      { runTimers: true, query: forged },
    );
    await page.waitForURL(target);
    assert.deepEqual(requests.map((r) => r.url), [target]);
    await context.close();
  });

  test('a page of its own origin is a target', async () => {
    const own = `http://zelvara.localhost:${server.port}/index.html`;
    const { context, page } = await openErrorPage({ ...TEXTS, address: 'https://app.zelvara.test/', target: own });
    await page.click('#retryButton');
    await page.waitForURL(own);
    await context.close();
  });

  // Only a web address or a page of the page's own origin is tried; anything else stays on the
  // page as text.
  for (const address of ['javascript:window.ran=1', 'file:///etc/passwd', 'data:text/html,x', 'not a url', '']) {
    test(`no try of ${JSON.stringify(address)}`, async () => {
      const { context, page, requests } = await openErrorPage(
        { ...TEXTS, address, target: address, delay: '0' },
        { runTimers: true },
      );
      const state = await shown(page);
      assert.equal(state.address, address);
      assert.equal(state.disabled, true);
      assert.deepEqual(state.intervals, []);
      await page.click('#retryButton', { force: true });
      assert.equal(page.url(), errorPageAddress());
      assert.equal(await page.evaluate(() => window.ran ?? null), null);
      assert.deepEqual(requests, []);
      await context.close();
    });
  }
});

describe('policy and look', () => {
  test('served under the policy with its own script hash, which refuses inline code', async () => {
    const { context, page, response } = await openErrorPage({
      ...TEXTS,
      address: 'https://app.zelvara.test/',
      target: 'https://app.zelvara.test/',
    });
    const own = `'sha256-${createHash('sha256').update(frontendFile('error.js')).digest('base64')}'`;
    assert.equal(
      response.headers()['content-security-policy'],
      `default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self' ${scriptHashSource()} ${own}`,
    );
    const refusal = await tryInlineScript(page);
    const state = await page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      return {
        // The start-up page's card and monogram, from the start-up page's own style sheet.
        cardRadius: style('.startup-card').borderRadius,
        mark: [style('.brand-mark').width, style('.brand-mark').backgroundColor],
        button: style('#retryButton').backgroundColor,
      };
    });
    assert.deepEqual({ ...refusal, ...state }, {
      inlineScriptRan: false,
      violations: ['script-src-elem'],
      cardRadius: '22px',
      mark: ['54px', 'rgb(23, 25, 29)'],
      button: 'rgb(23, 25, 29)',
    });
    await context.close();
  });
});
