// The embedded start-up page, served from the real asset table with the real headers, in
// Chromium under the local asset host (Chromium resolves *.localhost to the loopback address).
import assert from 'node:assert/strict';
import { after, before, describe, test } from './harness.js';
import {
  composeScript,
  launchBrowser,
  routeServiceHosts,
  scriptHashSource,
  startAssetServer,
  tryInlineScript,
} from './harness.js';

const CONNECTING = (host) => `Подключаемся к ${host}…`;
const GENERAL = 'Подключаемся к серверу…';
const FAILED = 'Не удалось определить адрес сервера.';

let browser;
let server;
let startPage;

before(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startAssetServer()]);
  startPage = `http://zelvara.localhost:${server.port}/index.html`;
});
after(async () => {
  await browser?.close();
  server?.close();
});

// Stands in for the integration script: defines only the global that the page reads (left out
// when `hasTarget` is false) and records the delays the page asks timers for; with `runTimers`
// false the timers are recorded but never run, so the page stays to be examined. Once the
// page's deferred script has run, the status line is reported to the test.
function standIn({ target, hasTarget, runTimers }) {
  if (hasTarget) {
    Object.defineProperty(window, '__ZELVARA_TARGET_URL__', { value: target, configurable: false });
  }
  const delays = [];
  const setTimeoutOriginal = window.setTimeout;
  window.setTimeout = function (callback, delay, ...rest) {
    delays.push(delay);
    return runTimers ? setTimeoutOriginal.call(this, callback, delay, ...rest) : 0;
  };
  Object.defineProperty(window, '__timerDelays', { value: delays });
  if (window.location.pathname === '/index.html') {
    document.addEventListener('DOMContentLoaded', () => {
      window.reportStartup({
        status: document.getElementById('startupStatus')?.textContent ?? null,
        delays: [...delays],
        historyLength: history.length,
      });
    });
  }
}

// Opens the start-up page and resolves once its script has run, with the reported state.
async function openStartPage({ script, standInOptions, options = {} }) {
  const context = await browser.newContext(options);
  if (script) await context.addInitScript({ content: script });
  await context.addInitScript(standIn, {
    hasTarget: false,
    runTimers: true,
    ...standInOptions,
  });
  let reported;
  const report = new Promise((resolve) => (reported = resolve));
  await context.exposeBinding('reportStartup', (_source, state) => reported(state));
  const requests = await routeServiceHosts(context, { assetPort: server.port });
  const page = await context.newPage();
  // The forward replaces the page that reports its state, and a report still on its way is
  // dropped with its page: requests beyond the page's own origin wait until the report is in.
  const pageOrigin = new URL(startPage).origin;
  await page.route(
    (url) => url.origin !== pageOrigin,
    async (route) => {
      await report;
      await route.fallback();
    },
  );
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  const response = await page.goto(startPage, { waitUntil: 'commit' });
  return { context, page, requests, errors, response, report: await report };
}

describe('status line and forward', () => {
  // forward: the address the page replaces itself with, null when it must stay.
  const cases = [
    { target: 'https://app.zelvara.test/', status: CONNECTING('app.zelvara.test'), forward: 'https://app.zelvara.test/' },
    { target: 'HTTPS://APP.ZELVARA.TEST/', status: CONNECTING('app.zelvara.test'), forward: 'https://app.zelvara.test/' },
    { target: '  https://app.zelvara.test/path  ', status: CONNECTING('app.zelvara.test'), forward: 'https://app.zelvara.test/path' },
    { target: '\n\thttps://app.zelvara.test/\u00a0', status: CONNECTING('app.zelvara.test'), forward: 'https://app.zelvara.test/' },
    { target: 'https://app.zelvara.test:8443/', status: CONNECTING('app.zelvara.test:8443'), forward: 'https://app.zelvara.test:8443/' },
    { target: 'https://app.zelvara.test:443/', status: CONNECTING('app.zelvara.test'), forward: 'https://app.zelvara.test/' },
    { target: 'http://localhost', status: CONNECTING('localhost'), forward: 'http://localhost/' },
    { target: 'http://localhost:3000/', status: CONNECTING('localhost:3000'), forward: 'http://localhost:3000/' },
    { target: 'http://LOCALHOST:3000/app', status: CONNECTING('localhost:3000'), forward: 'http://localhost:3000/app' },
    { target: 'http://localhost:80/', status: CONNECTING('localhost'), forward: 'http://localhost/' },
    { target: 'http://127.0.0.1', status: CONNECTING('127.0.0.1'), forward: 'http://127.0.0.1/' },
    { target: 'http://127.0.0.1:8080/app?x=1', status: CONNECTING('127.0.0.1:8080'), forward: 'http://127.0.0.1:8080/app?x=1' },
    { target: 'http://app.zelvara.test/', status: FAILED, forward: null },
    { target: 'http://localhostx/', status: FAILED, forward: null },
    { target: 'http://localhost.zelvara.test/', status: FAILED, forward: null },
    { target: 'http://127.0.0.1.zelvara.test/', status: FAILED, forward: null },
    { target: 'http://localhost:/', status: FAILED, forward: null },
    { target: 'http://[::1]/', status: FAILED, forward: null },
    { target: 'https:/app.zelvara.test/', status: FAILED, forward: null },
    { target: 'ftp://app.zelvara.test/', status: FAILED, forward: null },
    { target: 'javascript:alert(1)', status: FAILED, forward: null },
    { target: ' ', status: FAILED, forward: null },
    { target: '', status: FAILED, forward: null },
    { target: false, status: FAILED, forward: null },
    { target: undefined, status: FAILED, forward: null },
  ];
  for (const c of cases) {
    test(`${JSON.stringify(c.target) ?? 'missing global'}`, async () => {
      const { context, page, requests, errors, report } = await openStartPage({
        standInOptions: { target: c.target, hasTarget: c.target !== undefined },
      });
      const { historyLength, ...shown } = report;
      assert.deepEqual(shown, { status: c.status, delays: c.forward ? [120] : [] });
      if (c.forward) {
        await page.waitForURL(c.forward);
        // A replacement adds no history entry.
        assert.equal(await page.evaluate(() => history.length), historyLength);
      } else {
        // No timer at all means that no forward can follow.
        assert.deepEqual(await page.evaluate(() => window.__timerDelays), []);
        assert.equal(page.url(), startPage);
      }
      assert.deepEqual(requests.map((r) => r.url), c.forward ? [c.forward] : []);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('a target that the URL constructor rejects shows the general text and stays', async () => {
    const { context, page, requests, errors, report } = await openStartPage({
      standInOptions: { target: 'https://app.zelvara.test:99999/', hasTarget: true },
    });
    assert.deepEqual(report.delays, [120]);
    assert.equal(report.status, GENERAL);
    // Let the timer run: replacing the location fails and the page stays without an error.
    await page.waitForTimeout(400);
    assert.equal(page.url(), startPage);
    assert.deepEqual(requests, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

// The test server's origin stands in for the local asset origin that the shell serves.
const localOrigin = () => `http://zelvara.localhost:${server.port}`;

describe('with the composed integration script', () => {
  test('forwards to the target by replacing the start-up page', async () => {
    const target = 'https://app.zelvara.test:8443/';
    const { context, page, errors, report } = await openStartPage({ script: composeScript(target, 'windows', localOrigin()) });
    assert.equal(report.status, CONNECTING('app.zelvara.test:8443'));
    assert.deepEqual(report.delays, [120]);
    await page.waitForURL(target);
    // The start-up page's entry was replaced, so going back never returns to it.
    assert.equal(await page.evaluate(() => history.length), report.historyLength);
    await page.goBack();
    assert.notEqual(page.url(), startPage);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('is served under the policy header of the asset table, which refuses inline code', async () => {
    const target = 'https://app.zelvara.test:8443/';
    const { context, page, response, report } = await openStartPage({
      script: composeScript(target, 'windows', localOrigin()),
      standInOptions: { runTimers: false },
    });
    assert.equal(report.status, CONNECTING('app.zelvara.test:8443'));

    const headers = response.headers();
    assert.equal(headers['content-type'], 'text/html');
    assert.equal(
      headers['content-security-policy'],
      `default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self' ${scriptHashSource()}`,
    );

    const refusal = await tryInlineScript(page);
    const state = await page.evaluate(() => {
      const root = document.documentElement;
      return {
        desktop: root.dataset.zelvaraDesktop,
        platform: root.dataset.zelvaraDesktopPlatform,
        cursorStyle: document.querySelectorAll('#zelvara-desktop-cursor-style').length,
        bodyCursor: getComputedStyle(document.body).cursor,
        cardRadius: getComputedStyle(document.querySelector('.startup-card')).borderRadius,
      };
    });
    assert.deepEqual({ ...state, ...refusal }, {
      desktop: '1',
      platform: 'windows',
      cursorStyle: 1,
      bodyCursor: 'auto', // the inserted style element is refused by style-src 'self'
      cardRadius: '22px', // the page's own style sheet is admitted
      inlineScriptRan: false,
      violations: ['script-src-elem'],
    });
    await context.close();
  });

  test('without a status paragraph the forward still happens', async () => {
    const target = 'https://app.zelvara.test/';
    const context = await browser.newContext();
    await context.addInitScript({ content: composeScript(target, 'windows', localOrigin()) });
    await routeServiceHosts(context, { assetPort: server.port });
    await context.route(startPage, async (route) => {
      // Node does not resolve *.localhost, so fetch the real page over the loopback address.
      const real = await route.fetch({ url: `http://127.0.0.1:${server.port}/index.html` });
      const body = (await real.text()).replace(/<p id="startupStatus">[^<]*<\/p>/, '');
      assert.ok(!body.includes('startupStatus'));
      await route.fulfill({ response: real, body });
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await page.goto(startPage, { waitUntil: 'commit' });
    await page.waitForURL(target);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('layout', () => {
  const spinnerOf = (page) =>
    page.$eval('.startup-spinner', (spinner) => {
      const style = getComputedStyle(spinner);
      return {
        animation: style.animationName,
        top: style.borderTopColor,
        right: style.borderRightColor,
        bottom: style.borderBottomColor,
        left: style.borderLeftColor,
      };
    });
  const ring = 'rgb(217, 222, 230)';

  for (const [motion, expected] of [
    ['no-preference', { animation: 'spin', top: 'rgb(43, 48, 56)', right: ring, bottom: ring, left: ring }],
    ['reduce', { animation: 'none', top: ring, right: ring, bottom: ring, left: ring }],
  ]) {
    test(`spinner with reduced motion ${motion}`, async () => {
      const { context, page } = await openStartPage({
        standInOptions: { target: 'https://app.zelvara.test/', hasTarget: true, runTimers: false },
        options: { reducedMotion: motion },
      });
      assert.deepEqual(await spinnerOf(page), expected);
      await context.close();
    });
  }

  test('card width follows the viewport, side columns keep their size', async () => {
    const { context, page } = await openStartPage({
      standInOptions: { target: 'https://app.zelvara.test/', hasTarget: true, runTimers: false },
    });
    for (const [viewport, card] of [[1024, 520], [568, 520], [560, 512], [400, 352], [320, 272]]) {
      await page.setViewportSize({ width: viewport, height: 600 });
      const measured = await page.evaluate(() => {
        const width = (selector) => document.querySelector(selector).getBoundingClientRect().width;
        const columns = getComputedStyle(document.querySelector('.startup-card'))
          .gridTemplateColumns.split(' ');
        return {
          card: width('.startup-card'),
          columns: [columns[0], columns[2]],
          copy: width('.startup-copy'),
          mark: width('.brand-mark'),
        };
      });
      // 2 × 24 px padding, 2 × 1 px border, 2 × 16 px gaps and the side columns.
      assert.deepEqual(
        measured,
        { card, columns: ['54px', '28px'], copy: card - 48 - 2 - 32 - 54 - 28, mark: 54 },
        `viewport ${viewport}`,
      );
    }
    await context.close();
  });

  test('with scripts disabled the notice takes a second row of the card', async () => {
    const context = await browser.newContext({ javaScriptEnabled: false });
    const page = await context.newPage();
    await page.goto(startPage);
    const layout = await page.evaluate(() => {
      const box = (selector) => document.querySelector(selector).getBoundingClientRect();
      const notice = [...document.querySelector('.startup-card').childNodes].find(
        (node) => node.nodeName === 'NOSCRIPT',
      );
      return {
        text: notice.textContent,
        noticeBelowMark: box('noscript').top >= box('.brand-mark').bottom,
        status: document.getElementById('startupStatus').textContent,
      };
    });
    assert.deepEqual(layout, {
      text: 'Для запуска приложения требуется JavaScript.',
      noticeBelowMark: true,
      status: GENERAL,
    });
    await context.close();
  });
});
