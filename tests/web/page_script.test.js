// The desktop integration script as composed by the program, injected into real Chromium pages
// on stand-ins for the service's hosts and on the real start-up page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from './harness.js';
import { composeScript, launchBrowser, routeServiceHosts, startAssetServer } from './harness.js';

const APP = 'https://app.zelvara.test/';
const GLOBALS = [
  '__ZELVARA_DESKTOP__',
  '__ZELVARA_TARGET_URL__',
  '__ZELVARA_DESKTOP_VERSION__',
  '__ZELVARA_DESKTOP_PLATFORM__',
];

let browser;
let server;
const scripts = new Map();

before(async () => {
  [browser, server] = await Promise.all([launchBrowser(), startAssetServer()]);
});
after(async () => {
  await browser?.close();
  server?.close();
});

async function newContext(target, routes = {}, options = {}, localOrigin = undefined) {
  const key = `${target} ${localOrigin}`;
  if (!scripts.has(key)) scripts.set(key, composeScript(target, 'windows', localOrigin));
  const context = await browser.newContext(options);
  await context.addInitScript({ content: scripts.get(key) });
  const requests = await routeServiceHosts(context, { ...routes, assetPort: server.port });
  return { context, requests };
}

describe('page globals', () => {
  test('are in place for the first page script and cannot be changed', async () => {
    const page_html = `<!doctype html><html><head><script>
      window.firstScriptSaw = {
        desktop: window.__ZELVARA_DESKTOP__,
        target: window.__ZELVARA_TARGET_URL__,
        version: window.__ZELVARA_DESKTOP_VERSION__,
        platform: window.__ZELVARA_DESKTOP_PLATFORM__,
      };
    </script></head><body></body></html>`;
    const { context } = await newContext('https://App.Zelvara.TEST:8443', {
      pages: { 'https://app.zelvara.test:8443/first': page_html },
    });
    const page = await context.newPage();
    await page.goto('https://app.zelvara.test:8443/first');
    assert.deepEqual(await page.evaluate(() => window.firstScriptSaw), {
      desktop: true,
      target: 'https://app.zelvara.test:8443/',
      version: '0.2.4',
      platform: 'windows',
    });

    const attempts = await page.evaluate((names) => {
      const errorName = (action) => {
        try {
          action();
          return 'no error';
        } catch (error) {
          return error.constructor.name;
        }
      };
      return names.map((name) => {
        const before = window[name];
        const descriptor = Object.getOwnPropertyDescriptor(window, name);
        // Function bodies without a directive are sloppy code, with one strict code.
        new Function(`${name} = 'changed'`)();
        return {
          name,
          descriptor: { ...descriptor, value: typeof descriptor.value },
          sloppyAssignment: window[name] === before,
          strictAssignment: errorName(new Function(`'use strict'; ${name} = 'changed'`)),
          redefine: errorName(() => Object.defineProperty(window, name, { value: 'changed' })),
          reconfigure: errorName(() => Object.defineProperty(window, name, { get: () => 1 })),
          sloppyDelete: new Function(`return delete window.${name}`)(),
          strictDelete: errorName(new Function(`'use strict'; delete window.${name}`)),
          enumerated: Object.keys(window).includes(name),
          after: window[name] === before,
        };
      });
    }, GLOBALS);
    for (const attempt of attempts) {
      assert.deepEqual(
        attempt,
        {
          name: attempt.name,
          descriptor: {
            value: attempt.name === '__ZELVARA_DESKTOP__' ? 'boolean' : 'string',
            writable: false,
            enumerable: false,
            configurable: false,
          },
          sloppyAssignment: true,
          strictAssignment: 'TypeError',
          redefine: 'TypeError',
          reconfigure: 'TypeError',
          sloppyDelete: false,
          strictDelete: 'TypeError',
          enumerated: false,
          after: true,
        },
        attempt.name,
      );
    }
    await context.close();
  });
});

// Reads what the ready handler left in the document.
function readMarks(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    const styles = document.querySelectorAll('#zelvara-desktop-cursor-style');
    return {
      desktop: root.getAttribute('data-zelvara-desktop'),
      platform: root.getAttribute('data-zelvara-desktop-platform'),
      styles: styles.length,
      styleParent: styles[0]?.parentNode?.nodeName?.toLowerCase() ?? null,
      globals: typeof window.__ZELVARA_DESKTOP__,
    };
  });
}

describe('root marks and cursor style', () => {
  const marked = (styleParent = 'head') => ({
    desktop: '1',
    platform: 'windows',
    styles: 1,
    styleParent,
    globals: 'boolean',
  });
  const unmarked = { desktop: null, platform: null, styles: 0, styleParent: null, globals: 'boolean' };
  const svg = {
    contentType: 'image/svg+xml',
    body: '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>',
  };

  const cases = [
    { name: 'app host', target: APP, url: 'https://app.zelvara.test/page', expected: marked() },
    { name: 'www form of the app host', target: APP, url: 'https://www.app.zelvara.test/', expected: marked() },
    { name: 'app host given with www', target: 'https://www.app.zelvara.test/', url: 'https://app.zelvara.test/', expected: marked() },
    { name: 'www on both sides', target: 'https://www.app.zelvara.test/', url: 'https://www.app.zelvara.test/', expected: marked() },
    { name: 'http on the app host', target: APP, url: 'http://app.zelvara.test/', expected: marked() },
    { name: 'another port of the app host', target: APP, url: 'https://app.zelvara.test:8443/', expected: marked() },
    { name: 'SVG document on the app host', target: APP, url: 'https://app.zelvara.test/image.svg', pages: { 'https://app.zelvara.test/image.svg': svg }, expected: marked('svg') },
    { name: 'another sub-domain', target: APP, url: 'https://eu.app.zelvara.test/', expected: unmarked },
    { name: 'parent domain', target: APP, url: 'https://zelvara.test/', expected: unmarked },
    { name: 'www only removed once', target: APP, url: 'https://www.www.app.zelvara.test/', expected: unmarked },
    { name: 'app host as a prefix', target: APP, url: 'https://app.zelvara.test.evil.test/', expected: unmarked },
    { name: 'another host', target: APP, url: 'https://elsewhere.test/', expected: unmarked },
    { name: 'about:blank', target: APP, url: 'about:blank', expected: marked() },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { context } = await newContext(c.target, { pages: c.pages ?? {} });
      const page = await context.newPage();
      await page.goto(c.url);
      assert.deepEqual(await readMarks(page), c.expected);
      await context.close();
    });
  }

  // The start-up page forwards to the target after 120 ms. Its timers are stopped here, so the
  // page stays in the window for as long as the test looks at it (a pending cross-site forward
  // can otherwise hold up the test's own evaluation).
  // The shell's local origin is exactly one scheme, host and port: the same host on another
  // port or under another name is some other local service.
  const local = [
    { name: 'start-up page on the local asset origin', host: 'zelvara.localhost', expected: marked() },
    { name: 'same page on a plain loopback address', host: '127.0.0.1', expected: unmarked },
    { name: 'same page under the www form of the local asset host', host: 'www.zelvara.localhost', expected: unmarked },
    { name: 'same page on another port of the local asset host', host: 'zelvara.localhost', origin: 'http://zelvara.localhost:1', expected: unmarked },
    { name: 'same page where the shell serves only its own scheme', host: 'zelvara.localhost', origin: 'zelvara:', expected: unmarked },
  ];
  for (const c of local) {
    test(c.name, async () => {
      const origin = c.origin ?? `http://zelvara.localhost:${server.port}`;
      const { context, requests } = await newContext(APP, {}, {}, origin);
      await context.addInitScript(() => {
        window.setTimeout = () => 0;
      });
      const page = await context.newPage();
      await page.goto(`http://${c.host}:${server.port}/index.html`);
      assert.deepEqual(await readMarks(page), c.expected);
      assert.deepEqual(requests, []);
      await context.close();
    });
  }

  // The origins the Windows shell answers itself, as it composes the script: the local asset
  // host over http and over https, each on its default port only.
  test("pages at the Windows shell's local origins and beside them", async () => {
    const { context, requests } = await newContext(APP);
    await context.route(
      (url) => url.hostname === 'zelvara.localhost',
      (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>local</title>' }),
    );
    const page = await context.newPage();
    for (const [url, expected] of [
      ['http://zelvara.localhost/page', marked()],
      ['https://zelvara.localhost/page', marked()],
      ['https://zelvara.localhost:8443/page', unmarked],
      ['http://zelvara.localhost:443/page', unmarked],
    ]) {
      await page.goto(url);
      assert.deepEqual(await readMarks(page), expected, url);
    }
    assert.deepEqual(requests, []);
    await context.close();
  });

  test('a page that has the style element keeps its own', async () => {
    const url = 'https://app.zelvara.test/own-style';
    const { context } = await newContext(APP, {
      pages: { [url]: '<!doctype html><style id="zelvara-desktop-cursor-style">/* page */</style>' },
    });
    const page = await context.newPage();
    await page.goto(url);
    assert.deepEqual(await readMarks(page), marked());
    assert.equal(await page.textContent('#zelvara-desktop-cursor-style'), '/* page */');
    await context.close();
  });
  // Documents without what the script uses must see no error of ours: an XML root has no
  // dataset, and a page may replace the HTML root or break the DOM functions the script calls.
  const unsupported = [
    {
      // The style-sheet instruction keeps the browser from showing its own XML tree view.
      name: 'XML document',
      page: {
        contentType: 'application/xml',
        body: '<?xml version="1.0"?><?xml-stylesheet type="text/css" href="data:text/css,"?><root xmlns="urn:x"><item/></root>',
      },
      marks: { desktop: null, styles: 1 },
    },
    {
      name: 'HTML document whose root the page replaced with an XML element',
      page: `<!doctype html><script>
        addEventListener('error', (e) => (window.seen = window.seen || []).push(e.message));
        document.replaceChild(document.createElementNS('urn:x', 'root'), document.documentElement);
      </script>`,
      marks: { desktop: null, styles: 1 },
    },
    {
      name: 'page that broke createElement and closest',
      page: `<!doctype html><body><a id="away" href="https://elsewhere.test/" target="_blank">away</a><script>
        document.createElement = () => { throw new Error('page broke createElement'); };
        Element.prototype.closest = () => { throw new Error('page broke closest'); };
      </script>`,
      marks: { desktop: '1', styles: 0 },
      click: '#away',
    },
  ];
  for (const c of unsupported) {
    test(`no error thrown into the page: ${c.name}`, async () => {
      const url = 'https://app.zelvara.test/unsupported';
      const { context } = await newContext(APP, { pages: { [url]: c.page } });
      await context.addInitScript(() => {
        window.seen = [];
        addEventListener('error', (e) => window.seen.push(e.message));
      });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(url);
      if (c.click) await page.click(c.click);
      const seen = await page.evaluate(() => ({
        listener: window.seen,
        desktop: document.documentElement.getAttribute('data-zelvara-desktop'),
        styles: document.querySelectorAll('#zelvara-desktop-cursor-style').length,
      }));
      assert.deepEqual(errors, []);
      assert.deepEqual(seen.listener, []);
      assert.deepEqual({ desktop: seen.desktop, styles: seen.styles }, c.marks);
      await context.close();
    });
  }
});

describe('cursor rules', () => {
  test('later rules win over the hand, images carry their hot spots', async () => {
    const url = 'https://app.zelvara.test/cursors';
    const html = `<!doctype html><body>
      <a id="link" href="/x">link</a>
      <button id="button">button</button>
      <button id="disabled" disabled>disabled</button>
      <span id="aria-disabled" role="button" aria-disabled="true">aria</span>
      <div id="handle" class="drag-handle" style="width:120px;height:40px">handle</div>
      <button id="draggable-button" draggable="true">drag</button>
      <input id="text" type="text"><input id="checkbox" type="checkbox">
      <textarea id="area"></textarea>
      <p id="plain">plain</p>`;
    const { context } = await newContext(APP, { pages: { [url]: html } });
    const page = await context.newPage();
    await page.goto(url);
    const cursor = (selector) =>
      page.$eval(selector, (element) => getComputedStyle(element).cursor);

    const image = /^url\("data:image\/svg\+xml;base64,([A-Za-z0-9+/=]+)"\) (\d+ \d+), (\w+)$/;
    const svgOf = (value) => Buffer.from(image.exec(value)[1], 'base64').toString('utf8');
    const arrow = await cursor('#plain');
    assert.match(arrow, image);
    assert.equal(image.exec(arrow).slice(2).join(' '), '3 2 default');
    assert.match(svgOf(arrow), /transform="translate\(\.5 \.55\)"/);
    assert.equal(await cursor('body'), arrow);
    // A draggable button keeps the hand: the grab rule is less specific than the hand rule.
    for (const selector of ['#link', '#button', '#checkbox', '#draggable-button']) {
      const hand = await cursor(selector);
      assert.equal(image.exec(hand)?.slice(2).join(' '), '9 2 pointer', selector);
      assert.match(svgOf(hand), /transform="translate\(\.45 \.5\)"/, selector);
    }

    const table = [
      ['#disabled', 'not-allowed'],
      ['#aria-disabled', 'not-allowed'],
      ['#handle', 'grab'],
      ['#text', 'text'],
      ['#area', 'text'],
    ];
    for (const [selector, expected] of table) {
      assert.equal(await cursor(selector), expected, selector);
    }

    await page.hover('#handle');
    await page.mouse.down();
    assert.equal(await cursor('#handle'), 'grabbing');
    await page.mouse.up();
    assert.equal(await cursor('#handle'), 'grab');
    await context.close();
  });
});

describe('links that open elsewhere', () => {
  const links = `<!doctype html><body>
    <a id="mail" href="mailto:someone@zelvara.test" target="_blank"><span id="mail-span">mail</span></a>
    <a id="off" href="https://elsewhere.test/away" target="_blank">off host</a>
    <a id="off-http" href="http://elsewhere.test/plain" target="_blank">off host, http</a>
    <a id="sub" href="https://eu.app.zelvara.test/sub" target="_blank">sub-domain</a>
    <a id="app" href="https://www.app.zelvara.test/same" target="_blank">app host</a>
    <a id="relative" href="/relative" target="_blank">relative</a>
    <a id="upper" href="https://elsewhere.test/upper" target="_BLANK">upper case</a>
    <a id="plain" href="https://elsewhere.test/plain-nav">no target</a>
    <script>
      window.addEventListener('click', (event) =>
        report({ id: event.target.id, prevented: event.defaultPrevented }));
      // What a page with unsaved work does: any of these means the page was about to leave.
      for (const type of ['beforeunload', 'pagehide', 'unload'])
        window.addEventListener(type, () => report({ left: type }));
    </script>`;
  const APP_LINKS = 'https://app.zelvara.test/links';
  const OTHER_LINKS = 'https://other.test/links';

  // A link with a target of its own becomes a new-window request, which the window shell refuses
  // and hands off; the page stays and never starts to leave. popup: the new window's address;
  // navigates: where the window itself goes.
  const cases = [
    { name: 'other host', click: '#off', popup: 'https://elsewhere.test/away' },
    { name: 'other host over http', click: '#off-http', popup: 'http://elsewhere.test/plain' },
    { name: 'sub-domain of the app host', click: '#sub', popup: 'https://eu.app.zelvara.test/sub' },
    { name: 'app host, www form', click: '#app', popup: 'https://www.app.zelvara.test/same' },
    { name: 'relative link on the app host', click: '#relative', popup: 'https://app.zelvara.test/relative' },
    { name: '_BLANK in capitals', click: '#upper', popup: 'https://elsewhere.test/upper' },
    { name: 'other host from a page of another host', page: OTHER_LINKS, click: '#off', popup: 'https://elsewhere.test/away' },
    { name: 'span in a mailto link', click: '#mail-span' },
    { name: 'link without target', click: '#plain', navigates: 'https://elsewhere.test/plain-nav' },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const start = c.page ?? APP_LINKS;
      const { context, requests } = await newContext(APP, { pages: { [start]: links } });
      const reports = [];
      let clicked;
      const clickReported = new Promise((resolve) => (clicked = resolve));
      let page = null;
      // Only the page with the links reports; a new window's page is no part of it.
      await context.exposeBinding('report', (source, report) => {
        if (source.page !== page) return;
        reports.push(report);
        if (report.id !== undefined) clicked();
      });
      page = await context.newPage();
      await page.goto(start);
      const popups = [];
      page.on('popup', (popup) => popups.push(popup));

      await page.click(c.click);
      await clickReported;
      if (c.popup) {
        const popup = popups[0] ?? (await page.waitForEvent('popup'));
        await popup.waitForURL(c.popup);
        // The page is asked for its report once more: anything it said on the way out is in.
        await page.evaluate(() => report({ id: 'after' }));
        assert.equal(page.url(), start, 'the window stays on its page');
        assert.deepEqual(reports, [
          { id: c.click.slice(1), prevented: false },
          { id: 'after' },
        ]);
      } else if (c.navigates) {
        await page.waitForURL(c.navigates);
        assert.ok(reports.some((r) => r.left === 'beforeunload'), 'a plain link leaves as ever');
      } else {
        // A mail link opens no window in the browser: give a wrongly started navigation time to
        // show.
        await page.waitForTimeout(300);
        await page.evaluate(() => report({ id: 'after' }));
        assert.equal(page.url(), start);
        assert.deepEqual(reports, [
          { id: c.click.slice(1), prevented: false },
          { id: 'after' },
        ]);
      }
      const mainNavigations = requests
        .filter((r) => r.navigation && r.url !== start && r.url !== c.popup)
        .map((r) => r.url);
      assert.deepEqual(mainNavigations, [c.navigates].filter(Boolean));
      await context.close();
    });
  }
});

