// Shared fixtures of the browser tests: one Chromium, the asset server, the composed script
// and stand-ins for the service's hosts.
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import * as nodeTest from 'node:test';
import { chromium } from 'playwright-core';

const serverPath = process.env.ZELVARA_ASSET_SERVER;
const frontendDir = process.env.ZELVARA_FRONTEND_DIR;
if (!serverPath || !frontendDir) {
  throw new Error('ZELVARA_ASSET_SERVER and ZELVARA_FRONTEND_DIR must be set (run through CTest)');
}

// node:test's functions with a time limit on every test, so that a hang ends before CTest's own
// timeout and the report names the test that was still running. The runner's --test-timeout
// option is newer than the Node.js that Debian 12 ships.
const TEST_TIMEOUT_MS = 240000;
const limited =
  (run) =>
  (name, options, fn) =>
    typeof options === 'function'
      ? run(name, { timeout: TEST_TIMEOUT_MS }, options)
      : run(name, { timeout: TEST_TIMEOUT_MS, ...options }, fn);
export const test = limited(nodeTest.test);
export const describe = limited(nodeTest.describe);
export const { before, after } = nodeTest;

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Starts the asset server and resolves to { port, close }.
export function startAssetServer() {
  const child = spawn(serverPath, ['serve'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`asset server exited with ${code}`)));
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const match = /^port (\d+)$/.exec(line);
      if (!match) {
        reject(new Error(`unexpected asset server output: ${line}`));
        return;
      }
      resolve({
        port: Number(match[1]),
        close: () => {
          child.removeAllListeners('exit');
          child.stdin.end();
          child.kill();
        },
      });
    });
  });
}

// The script as a platform's shell composes it; `localOrigin` stands in for the local asset
// origin that the shell serves (a test server has a port of its own).
export function composeScript(target, platform = 'windows', localOrigin = undefined) {
  const args = ['script', target, platform];
  if (localOrigin !== undefined) args.push(localOrigin);
  return execFileSync(serverPath, args, { encoding: 'utf8' });
}

export function frontendFile(name) {
  return readFileSync(path.join(frontendDir, name));
}

export function scriptHashSource() {
  return `'sha256-${createHash('sha256').update(frontendFile('bootstrap.js')).digest('base64')}'`;
}

// Appends an inline script to the page and waits for its policy to refuse it; returns whether
// the script ran anyway and the directives that reported the refusal.
export function tryInlineScript(page) {
  return page.evaluate(async () => {
    const violations = [];
    const violated = new Promise((resolve) =>
      document.addEventListener('securitypolicyviolation', (event) => {
        violations.push(event.effectiveDirective);
        resolve();
      }),
    );
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineScriptRan = true;';
    document.head.append(inline);
    await violated;
    return { inlineScriptRan: window.inlineScriptRan ?? false, violations };
  });
}

// Answers requests to the stand-in service hosts (*.test, localhost, 127.0.0.1 on ports other
// than the asset server's) from `pages`, a map of URL to HTML; any other such URL gets a small
// page naming itself. Each request is recorded with its Referer header, if any. A page is HTML text or { body, contentType }.
export async function routeServiceHosts(context, { pages = {}, assetPort } = {}) {
  const requests = [];
  await context.route(
    (url) =>
      url.hostname.endsWith('.test') ||
      ((url.hostname === 'localhost' || url.hostname === '127.0.0.1') &&
        url.port !== String(assetPort)),
    async (route) => {
      const request = route.request();
      const url = request.url();
      requests.push({ url, navigation: request.isNavigationRequest(), referer: request.headers().referer ?? null });
      const page = pages[url] ?? `<!doctype html><title>${url}</title><p>${url}</p>`;
      await route.fulfill({
        status: 200,
        contentType: page.contentType ?? 'text/html; charset=utf-8',
        body: page.body ?? page,
      });
    },
  );
  return requests;
}
