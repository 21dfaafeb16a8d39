// What every browser test stands on: morvek on its fixed port (in a network of its own when
// started through tests/support/in-private-network), a fake Ollama on a port of its own,
// headless Chromium with no way out of the machine (every request beyond loopback is refused
// and fails the test), and failures that say what the page showed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const buildDir = path.resolve(process.env.MORVEK_BUILD ?? path.join(here, '../../../build'));
export const artifactsDir = path.join(buildDir, 'test-artifacts');
export const MORVEK_URL = 'http://127.0.0.1:4568';
export const MORVEK_PORT = 4568;

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// Everything this process started or made, so that even an interrupted run leaves
// nothing behind.
const children = new Set();
const tempDirs = new Set();
process.on('exit', () => {
  for (const child of children) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});

function makeTempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

function removeTempDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  tempDirs.delete(dir);
}
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls cond() until it holds; false when the time runs out first.
export async function eventually(cond, timeoutMs = 5000, stepMs = 25) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await cond()) return true;
    if (Date.now() > deadline) return false;
    await sleep(stepMs);
  }
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A port nothing listens on right now (the kernel's pick for a moment's bind).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function track(name, child) {
  const proc = { name, child, stdout: '', stderr: '' };
  children.add(child);
  child.stdout.on('data', (d) => { proc.stdout += d; });
  child.stderr.on('data', (d) => { proc.stderr += d; });
  proc.exited = new Promise((resolve) => child.once('exit', (code, signal) => {
    children.delete(child);
    resolve(code ?? signal);
  }));
  proc.running = () => child.exitCode === null && child.signalCode === null;
  proc.describe = () => `${name} (pid ${child.pid}) stdout: ${JSON.stringify(proc.stdout)} ` +
                        `stderr: ${JSON.stringify(proc.stderr)}`;
  proc.stop = async () => {
    if (!proc.running()) return;
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    await proc.exited;
    clearTimeout(timer);
  };
  return proc;
}

// Resolves once the process has printed a line matching pattern; rejects if it ends first.
async function readyLine(proc, pattern, timeoutMs = 10000) {
  const ok = await eventually(() => pattern.test(proc.stdout) || !proc.running(), timeoutMs);
  if (ok && pattern.test(proc.stdout)) return;
  const why = proc.running() ? `printed no ${pattern} within ${timeoutMs} ms` : 'ended at start';
  await proc.stop();
  throw new Error(`${proc.name} ${why}: ${proc.describe()}`);
}

// morvek from the build, with a PATH holding only a stub xdg-open that notes the
// address it was asked to open, so no real browser starts.
export async function startMorvek() {
  if (await canConnect(MORVEK_PORT)) {
    const where = process.env.MORVEK_PRIVATE_NETWORK === '1' ? 'in this network of its own'
      : 'on the machine\'s network (run the tests through tests/support/in-private-network, ' +
        'as make test-browser does, to give them a network of their own)';
    throw new Error(`port ${MORVEK_PORT} is taken ${where} before the test started morvek`);
  }
  const stubDir = makeTempDir('morvek-browser-');
  const opened = path.join(stubDir, 'opened.txt');
  fs.writeFileSync(path.join(stubDir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`,
                   { mode: 0o755 });
  // MORVEK_BINARY names another binary to test (a release file); the fake stays the build's.
  const bin = process.env.MORVEK_BINARY ?? path.join(buildDir, 'morvek');
  const proc = track('morvek', spawn(bin, [], { env: { PATH: stubDir }, stdio: ['ignore', 'pipe', 'pipe'] }));
  proc.child.once('error', (e) => { proc.stderr += `spawn ${bin}: ${e.message}`; });
  await readyLine(proc, /^Listening on :4568$/m);
  // The line goes out just before the listener opens.
  if (!await eventually(async () => !proc.running() || await canConnect(MORVEK_PORT))
      || !proc.running()) {
    await proc.stop();
    throw new Error(`morvek does not accept on :${MORVEK_PORT}: ${proc.describe()}`);
  }
  proc.openedAddresses = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '')
    .split('\n').filter(Boolean);
  const stop = proc.stop;
  proc.stop = async () => {
    await stop();
    removeTempDir(stubDir);
  };
  return proc;
}

// The fake Ollama on a free port; script (models, pieces, counts, replies by path) is
// handed over as a JSON file.
export async function startFake(script) {
  const bin = path.join(buildDir, 'tools/fake-ollama/fake-ollama');
  let scriptFile;
  if (script) {
    scriptFile = path.join(makeTempDir('morvek-fake-'), 'script.json');
    fs.writeFileSync(scriptFile, JSON.stringify(script));
  }
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const args = [String(port), ...(scriptFile ? ['--script', scriptFile] : [])];
    const proc = track('fake-ollama', spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] }));
    proc.child.once('error', (e) => { proc.stderr += `spawn ${bin}: ${e.message}`; });
    try {
      await readyLine(proc, /^fake-ollama listening on /m);
    } catch (e) {
      // Someone took the port between our look and the fake's bind: take another.
      if (attempt < 5 && /cannot listen/.test(proc.stderr)) continue;
      if (scriptFile) removeTempDir(path.dirname(scriptFile));
      throw e;
    }
    proc.port = port;
    proc.url = `http://127.0.0.1:${port}`;
    const stop = proc.stop;
    proc.stop = async () => {
      await stop();
      if (scriptFile) removeTempDir(path.dirname(scriptFile));
    };
    return proc;
  }
}

// GET from node, as a script would: no Sec-Fetch-Site, so the cross-site guard lets it by.
export function plainGet(pathAndQuery) {
  return new Promise((resolve, reject) => {
    http.get(MORVEK_URL + pathAndQuery, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

// Makes the server at host, with model, the active endpoint, as the picker would.
export async function selectEndpoint(host, model) {
  const query = new URLSearchParams();
  if (host !== undefined) query.set('host', host);
  if (model !== undefined) query.set('model', model);
  const res = await plainGet(`/api/llm/select?${query}`);
  assert.equal(res.status, 303, `select ${query}: ${res.status} ${res.body}`);
}

// Every address that is not this machine's. A pattern rather than a function, so that
// the browser hands over only these requests and the page's own ones go straight through.
const NOT_LOOPBACK = /^(?!https?:\/\/(localhost|127\.\d+\.\d+\.\d+|\[::1\])(:\d+)?\/)/;

// A proxy that drops every connection once it has read where it was to go. Chromium sends
// everything but loopback through it (loopback bypasses a proxy unless told otherwise), so
// nothing leaves the machine, whatever asks: a page, or the browser's own services (update
// checks, sign-in), which are not the page's doing and so are turned away but not counted.
// targets lists the host:port of every try.
async function startRefusingProxy() {
  const proxy = { targets: [] };
  const server = net.createServer((socket) => {
    let head = '';
    const refuse = () => {
      if (socket.destroyed) return;
      const [method, target = ''] = head.split(' ', 2);
      proxy.targets.push(method === 'CONNECT' ? target : target.replace(/^[a-z]+:\/\/([^/]*).*$/s, '$1'));
      socket.destroy();
    };
    socket.setTimeout(2000, refuse);
    socket.on('error', () => {});
    socket.on('data', (d) => {
      head += d;
      if (head.includes('\r\n')) refuse();
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  proxy.address = `127.0.0.1:${server.address().port}`;
  proxy.close = () => new Promise((resolve) => server.close(() => resolve()));
  return proxy;
}

// What the page shows, for failure messages.
export async function pageState(page) {
  if (!page || page.isClosed()) return '(no page)';
  try {
    const s = await page.evaluate(() => ({
      url: location.href,
      title: document.title,
      badge: document.querySelector('#model-badge')?.innerText ?? null,
      content: document.querySelector('#content')?.innerHTML ?? null,
    }));
    return `url: ${s.url}\ntitle: ${s.title}\nbadge: ${JSON.stringify(s.badge)}\n` +
           `#content: ${s.content}`;
  } catch (e) {
    return `(page unreadable: ${e.message})`;
  }
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// The element's text or markup; null while it is missing or the page is between documents.
function readElement(page, selector, how) {
  return page.evaluate(([sel, mode]) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    if (mode === 'html') return el.innerHTML;
    return mode === 'squash' ? el.textContent.replace(/\s+/g, ' ').trim() : el.textContent;
  }, [selector, how]).catch((e) => {
    if (/context was destroyed|navigation/i.test(e.message)) return null;
    throw e;
  });
}

// Waits until the element's text is want (squash: white space runs, nbsp included,
// read as one blank); fails naming what the element held.
export async function expectText(page, selector, want, { squash = false, timeout = 5000 } = {}) {
  let got;
  const how = squash ? 'squash' : 'text';
  if (await eventually(async () => (got = await readElement(page, selector, how)) === want, timeout)) return;
  assert.fail(`${selector}: want text ${JSON.stringify(want)}, got ${JSON.stringify(got)}`);
}

// Waits until the element's markup, as the browser reads it back, is want.
export async function expectHtml(page, selector, want, { timeout = 5000 } = {}) {
  let got;
  if (await eventually(async () => (got = await readElement(page, selector, 'html')) === want, timeout)) return;
  assert.fail(`${selector}: want markup ${JSON.stringify(want)}, got ${JSON.stringify(got)}`);
}

// Waits until the element exists and its text matches re; returns that text.
export async function expectTextMatch(page, selector, re, { timeout = 5000 } = {}) {
  let got;
  if (await eventually(async () => (got = await readElement(page, selector, 'text')) !== null && re.test(got),
                       timeout)) {
    return got;
  }
  assert.fail(`${selector}: want text matching ${re}, got ${JSON.stringify(got)}`);
}

// The texts of every element the selector finds, in document order.
export function textsOf(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].map((el) => el.textContent), selector);
}

export async function colorOf(page, selector) {
  return page.evaluate((sel) => getComputedStyle(document.querySelector(sel)).color, selector);
}

export const RED = 'rgb(255, 0, 0)';

// One morvek, one Chromium and optionally one fake Ollama for a group of tests.
export class Session {
  static async start({ fake = false, script } = {}) {
    const s = new Session();
    try {
      s.morvek = await startMorvek();
      if (fake) s.fake = await startFake(script);
      s.proxy = await startRefusingProxy();
      s.browser = await chromium.launch({
        executablePath: CHROMIUM, headless: true, timeout: 30_000,
        args: [...CHROMIUM_ARGS, `--proxy-server=http://${s.proxy.address}`],
      });
    } catch (e) {
      await s.close();
      throw e;
    }
    return s;
  }

  // Runs body(page) on a fresh page. The page may ask the machine for anything, and
  // the wider world for nothing: every request of the page (its frames and workers too)
  // beyond loopback fails the test, and is turned away by the page's router and by the
  // proxy. With intercept false only the proxy stands in the way, as a network that is not
  // there would. A failure carries the page's state and leaves a screenshot.
  async run(name, body, { intercept = true } = {}) {
    const context = await this.browser.newContext({ viewport: { width: 1000, height: 560 } });
    const guard = { foreign: [], pageErrors: [] };
    context.on('request', (req) => {
      if (NOT_LOOPBACK.test(req.url())) guard.foreign.push(req.url());
    });
    if (intercept) await context.route(NOT_LOOPBACK, (route) => route.abort('blockedbyclient'));
    const page = await context.newPage();
    page.on('pageerror', (e) => guard.pageErrors.push(e.message));
    try {
      await body(page);
      assert.deepEqual(guard.foreign, [], 'the page asked for addresses outside the machine');
      assert.deepEqual(guard.pageErrors, [], 'the page threw');
    } catch (e) {
      const shot = await screenshot(page, `FAILED-${name}`).catch(() => '(no screenshot)');
      e.message += `\n--- the page showed ---\n${await pageState(page)}\nscreenshot: ${shot}`;
      throw e;
    } finally {
      await context.close().catch(() => {});
    }
  }

  async close() {
    await this.browser?.close().catch(() => {});
    await this.proxy?.close();
    await this.fake?.stop();
    await this.morvek?.stop();
  }
}

// Opens the start page and waits until htmx has taken it over.
export async function openStartPage(page) {
  await page.goto(`${MORVEK_URL}/`);
  assert.ok(await eventually(() => page.evaluate(() => window.htmx?.version === '1.9.10')),
            'htmx 1.9.10 did not load');
}

// Clicks a top-bar section button and waits for its fragment's heading.
export async function openSection(page, label, heading) {
  await page.locator('#top-bar').getByRole('button', { name: label, exact: true }).click();
  await expectText(page, '#content h2', heading);
}
