// The GTK shell's error page, served from the real asset table with the real headers, in
// Chromium under the local asset host. The window shell writes the page's texts and data into
// its query; these tests write them the same way.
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

function errorPageAddress(params) {
  return `http://zelvara.localhost:${server.port}/error.html?${new URLSearchParams(params)}`;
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

async function openErrorPage(params, { runTimers = false } = {}) {
  const context = await browser.newContext();
  await context.addInitScript(standIn, { runTimers });
  const requests = await routeServiceHosts(context, { assetPort: server.port });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  const response = await page.goto(errorPageAddress(params));
  return { context, page, requests, errors, response };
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

describe('texts', () => {
  test('every value of the address is shown as text, never as markup', async () => {
    const hostile = '<img src=x onerror="window.pwned=1"><b>bold</b>';
    const address = `https://app.zelvara.test/a?b=1&c=<i>#x`;
    const { context, page, errors } = await openErrorPage({
      ...TEXTS,
      title: hostile,
      reason: `${hostile} &amp; %s`,
      address,
      delay: '8',
    });
    const state = await shown(page);
    const { elements, ...rest } = state;
    assert.deepEqual(rest, {
      lang: 'ru',
      title: hostile,
      reason: `${hostile} &amp; %s`,
      address,
      next: 'Следующая попытка через 0:08',
      retry: 'Повторить',
      disabled: false,
      focused: 'retryButton',
      intervals: [250],
    });
    // No element was made from the values: the page has exactly the elements of its file.
    const fresh = await openErrorPage({});
    assert.equal(elements, (await shown(fresh.page)).elements);
    await fresh.context.close();
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without values the page keeps its English defaults', async () => {
    const { context, page, errors } = await openErrorPage({});
    const { elements, ...state } = await shown(page);
    assert.deepEqual(state, {
      lang: 'en',
      title: 'The site cannot be reached',
      reason: 'The site could not be reached.',
      address: '',
      next: null,
      retry: 'Retry',
      disabled: true,
      focused: '', // a disabled button takes no focus
      intervals: [],
    });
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
    const { context, page } = await openErrorPage({ ...TEXTS, address: 'https://app.zelvara.test/', next: waiting });
    const state = await shown(page);
    assert.equal(state.next, waiting);
    assert.deepEqual(state.intervals, []);
    await context.close();
  });
});

describe('tries', () => {
  const target = 'https://app.zelvara.test/path?x=1';

  test('Retry replaces the page with the address tried', async () => {
    const { context, page, requests, errors } = await openErrorPage({ ...TEXTS, address: target });
    const before = await page.evaluate(() => history.length);
    await page.click('#retryButton');
    await page.waitForURL(target);
    assert.equal(await page.evaluate(() => history.length), before);
    assert.deepEqual(requests.map((r) => r.url), [target]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the countdown tries by itself when it ends', async () => {
    const { context, page, requests } = await openErrorPage(
      { ...TEXTS, address: target, delay: '1' },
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
      const { context, page } = await openErrorPage({ ...TEXTS, address: target, delay: c.delay });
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

  // Only a web address is tried again; anything else stays on the page as text.
  for (const address of ['javascript:window.ran=1', 'file:///etc/passwd', 'data:text/html,x', 'not a url', '']) {
    test(`no try of ${JSON.stringify(address)}`, async () => {
      const { context, page, requests } = await openErrorPage(
        { ...TEXTS, address, delay: '0' },
        { runTimers: true },
      );
      const state = await shown(page);
      assert.equal(state.address, address);
      assert.equal(state.disabled, true);
      assert.deepEqual(state.intervals, []);
      await page.click('#retryButton', { force: true });
      assert.equal(page.url(), errorPageAddress({ ...TEXTS, address, delay: '0' }));
      assert.equal(await page.evaluate(() => window.ran ?? null), null);
      assert.deepEqual(requests, []);
      await context.close();
    });
  }
});

describe('policy and look', () => {
  test('served under the policy with its own script hash, which refuses inline code', async () => {
    const { context, page, response } = await openErrorPage({ ...TEXTS, address: 'https://app.zelvara.test/' });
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
