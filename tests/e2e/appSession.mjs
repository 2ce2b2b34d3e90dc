// Helpers for end-to-end tests of the signed-in pages: users registered through the service,
// pages signed in with their token in their own browser context, and small waits on the page.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { launchChromium, repoRoot, startDevService, waitFor } from './harness.mjs';

const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

export async function registerUser(svc, nickname) {
  const response = await fetch(`${svc.url}/api/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ login: `${nickname.toLowerCase()}@e2e.local`, nickname, password: 'secret12' }),
  });
  const { token, error } = await response.json();
  if (!token) throw new Error(`registration of ${nickname} failed: ${error}`);
  const me = await (await fetch(`${svc.url}/api/me`, { headers: { Authorization: `Bearer ${token}` } })).json();
  return { token, ...me };
}

/** A REST call of the service as the given user; resolves to the parsed answer. */
export async function callAs(svc, user, path, { method = 'GET', body } = {}) {
  const response = await fetch(`${svc.url}${path}`, {
    method,
    headers: { Authorization: `Bearer ${user.token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await response.text();
  return text ? JSON.parse(text) : null;
}

/** A REST call as `user` that must succeed; resolves to the parsed answer. */
export async function expectOk(svc, user, method, path, body) {
  const response = await fetch(svc.url + path, {
    method,
    headers: { Authorization: `Bearer ${user.token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json().catch(() => null);
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(json)}`);
  return json;
}

/** The app signed in as `user`, in its own browser context, with its console collected. */
export async function openSignedIn(browser, svc, user) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1400, height: 860 });
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.goto(svc.url);
  await page.evaluate((token) => localStorage.setItem('token', token), user.token);
  await page.reload();
  await page.waitForSelector('.nav-rail', { timeout: 20000 });
  await waitFor(() => consoleLines.includes('[SignalR] Connected successfully'), { what: 'hub connection' });
  return { context, page, consoleLines };
}

/** Waits until an element matching `selector` has exactly this text. */
export const waitText = (page, selector, expected, timeout = 15000) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((el) => el.textContent.trim() === t), { timeout, polling: 100 }, selector, expected);

/** Clicks the button (or other element) under `scope` whose text is exactly `label`. */
export async function clickText(page, label, scope = 'button') {
  await waitText(page, scope, label);
  await page.evaluate(
    (s, t) => [...document.querySelectorAll(s)].find((el) => el.textContent.trim() === t && !el.disabled).click(),
    scope,
    label,
  );
}

export const selectTab = (page, tab) => page.click(`.rail-entry[data-tab="${tab}"]`);

/**
 * One test file's development service (serving the built pages) and Chromium with a fake microphone,
 * started in the file's `before` and stopped in its `after`: fresh users, checked service calls and
 * signed-in pages, each in its own browser context with its console and requests recorded.
 */
export function pagesSuite() {
  let svc;
  let browser;
  let counter = 0;
  before(async () => {
    if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
    svc = await startDevService({ staticDir: distDir });
    browser = await launchChromium({
      args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'],
    });
  });
  after(async () => {
    await browser?.close();
    await svc?.stop();
  });
  return {
    /** The service's base address (known once the suite has started). */
    serviceUrl: () => svc.url,
    newUser: (name) => registerUser(svc, `${name}${++counter}`),
    api: (user, method, path, body) => expectOk(svc, user, method, path, body),
    async signedIn(user, path = '/') {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.setViewport({ width: 1280, height: 800 });
      const consoleLines = [];
      const requests = [];
      page.on('console', (m) => consoleLines.push(m.text()));
      page.on('request', (r) => requests.push(r.url()));
      await page.goto(svc.url + '/');
      await page.evaluate((t) => localStorage.setItem('token', t), user.token);
      await page.goto(svc.url + path);
      await waitFor(() => consoleLines.includes('[SignalR] Connected successfully'), { what: 'hub connection' });
      return { context, page, consoleLines, requests };
    },
  };
}
