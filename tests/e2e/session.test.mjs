// The session against a service that goes away and comes back: start-up while it is down, a long
// outage after which the hub has given up its own reconnecting, hostile and malformed records, and
// repeated sign-out/sign-in leaving nothing behind. In Chromium, and one start-up case in the real host.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { hostBinary, launchChromium, startHost, startXvfb, waitFor } from './harness.mjs';
import { call, distDir, PASSWORD, register, restartableService, startFront } from './outage.mjs';

const text = (page, selector) => page.$eval(selector, (el) => el.textContent).catch(() => null);
/**
 * Until an element matches. No element handle is kept: a handle holds its node, and a test that
 * counts the nodes left behind must not hold any itself.
 */
const shown = (page, selector, timeout = 30000) =>
  page.waitForFunction((s) => document.querySelector(s) !== null, { timeout, polling: 100 }, selector).then((handle) => handle.dispose());
const signedIn = (page) => shown(page, '.list-panel', 60000);
/** Clicks the element matching `selector`, or the innermost one showing exactly `label`, once it is there. */
const clickOn = (page, { selector, label }) =>
  page
    .waitForFunction(
      (s, l) => {
        const el = s ? document.querySelector(s) : [...document.querySelectorAll('body *')].reverse().find((e) => e.textContent.trim() === l);
        el?.click();
        return Boolean(el);
      },
      { timeout: 30000, polling: 100 },
      selector ?? null,
      label ?? null,
    )
    .then((handle) => handle.dispose());
/** Types into the field matching `selector` with the keyboard. */
async function typeInto(page, selector, value) {
  await shown(page, selector);
  await page.$eval(selector, (el) => el.focus());
  await page.keyboard.type(value);
}

/** A page of its own (own storage) whose console lines are collected. */
async function openPage(browser, url, token) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  await page.goto(url);
  if (token) await page.evaluate((t) => localStorage.setItem('token', t), token);
  return { context, page, consoleLines };
}

/** Until the hub has said it is connected (after `from` lines of the console). */
const hubConnected = (consoleLines, from = 0) =>
  waitFor(() => consoleLines.slice(from).some((line) => /^\[SignalR\] (Connected successfully|Reconnected on retry|Reconnected)$/.test(line)), {
    timeout: 60000,
    what: 'hub connected',
  });

describe('session in Chromium', { skip: !existsSync(join(distDir, 'index.html')) && 'pages not built' }, () => {
  let svc;
  let front;
  let browser;
  let me;
  let anna;

  before(async () => {
    svc = await restartableService();
    front = await startFront(svc.port);
    me = await register(svc.url, 'me@session.test', 'Максим');
    anna = await register(svc.url, 'anna@session.test', 'Анна');
    await call(svc.url, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'привет' });
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await front?.stop();
    await svc?.dispose();
  });

  test('started while the service is down: the token stays, "Нет связи с сервером" shows, and the page comes up when the service does', async () => {
    const { context, page, consoleLines } = await openPage(browser, front.url, me.token);
    let failedLoads = 0;
    page.on('response', (response) => {
      if (new URL(response.url()).pathname === '/api/me' && response.status() === 502) failedLoads++;
    });
    try {
      await svc.stop();
      await page.reload();
      await shown(page, '.start-offline [data-connection="lost"]');
      assert.equal(await text(page, '.connection-notice-title'), 'Нет связи с сервером');
      await waitFor(async () => /^Повторная попытка через \d+ с$/.test(await text(page, '.connection-notice-detail')), { what: 'retry time' });
      // Several attempts go by; none of them signs the user out.
      await waitFor(() => failedLoads >= 2, { what: 'two failed attempts', timeout: 20000 });
      assert.equal(await page.evaluate(() => localStorage.getItem('token')), me.token);
      assert.equal(await page.$('.signin'), null);

      await svc.start();
      await signedIn(page);
      await shown(page, `[data-row="conversation-${anna.id}"]`);
      await hubConnected(consoleLines);
      assert.equal(await page.$('[data-connection="lost"]'), null);
    } finally {
      await svc.start();
      await context.close();
    }
  });

  test('a long outage: after the hub client gives up reconnecting the page keeps trying, says so, and is live again when the service is back', async () => {
    const { context, page, consoleLines } = await openPage(browser, front.url, me.token);
    try {
      await page.reload();
      await signedIn(page);
      await hubConnected(consoleLines);
      const stoppedAt = Date.now();
      const from = consoleLines.length;
      await svc.stop();
      await shown(page, '.connection-banner[data-connection="lost"]');
      assert.equal(await text(page, '.connection-banner .connection-notice-title'), 'Нет связи с сервером');
      // The client's own reconnect delays (0, 2, 5, 10 and 30 s) run out and the connection closes.
      await waitFor(() => consoleLines.slice(from).some((l) => l.startsWith('[SignalR] Connection closed')), { timeout: 120000, what: 'connection closed' });
      assert.ok(Date.now() - stoppedAt >= 40000, `closed ${Date.now() - stoppedAt} ms after the outage began`);
      await waitFor(async () => /^Повторная попытка через \d+ с$/.test(await text(page, '.connection-banner .connection-notice-detail')), {
        what: 'next attempt shown',
      });

      await svc.start();
      await waitFor(() => consoleLines.slice(from).includes('[SignalR] Reconnected on retry'), { timeout: 60000, what: 'hub back' });
      await waitFor(async () => (await page.$('.connection-banner')) === null, { what: 'banner gone' });
      // Live again: a message sent now arrives over the hub as a card.
      await call(svc.url, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'снова на связи' });
      await waitFor(async () => (await text(page, '.notification-body')) === 'снова на связи', { what: 'message over the hub' });
    } finally {
      await svc.start();
      await context.close();
    }
  });

  test('hostile image paths load nothing from another host, and malformed records leave the page usable', async () => {
    const { context, page } = await openPage(browser, front.url, me.token);
    const hostile = ['.attacker.example/x.png', '//attacker.example/x', '@attacker.example/a.png', 'https://attacker.example/y.png', '/uploads/../api/me'];
    const conversations = [
      ...hostile.map((avatar, i) => ({ id: 900 + i, nickname: `Злоумышленник ${i}`, avatar, last_message: 'смотри', last_message_at: new Date().toISOString(), unread: 0 })),
      { id: 950, last_message: 'без имени' },
      { id: 951, nickname: { first: 'объект' }, last_message: 7, unread: 'много' },
      { nickname: 'без id' },
      null,
      { id: anna.id, nickname: 'Анна', avatar: null, last_message: 'привет', last_message_at: new Date().toISOString(), unread: 1 },
    ];
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/conversations') {
        request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(conversations) });
      } else request.continue();
    });
    try {
      await page.reload();
      await signedIn(page);
      await shown(page, '[data-row="conversation-904"]');
      await shown(page, '[data-row="conversation-951"]');
      // Every hostile row shows the letter placeholder.
      for (let i = 0; i < hostile.length; i++) {
        assert.equal(await page.$(`[data-row="conversation-${900 + i}"] img`), null, hostile[i]);
        assert.equal(await text(page, `[data-row="conversation-${900 + i}"] .avatar-letter`), 'З');
      }
      assert.equal(await text(page, '[data-row="conversation-951"] .list-row-preview'), '7');
      // Still usable: a row opens its chat, the search works over the odd records.
      await page.click(`[data-row="conversation-${anna.id}"]`);
      await waitFor(async () => (await page.$eval('[data-content-key]', (el) => el.dataset.contentKey)) === `chat-${anna.id}`, { what: 'chat open' });
      await page.type('.list-search input', 'з');
      await waitFor(async () => (await text(page, '.list-heading')) === 'Чаты', { what: 'search' });
      assert.equal(await page.$('[role="alert"]'), null);
      const elsewhere = requests.filter((url) => !url.startsWith(front.url) && !url.startsWith('data:'));
      assert.deepEqual(elsewhere, []);
    } finally {
      await context.close();
    }
  });

  test('signing out and in again leaves no views behind: flat DOM node count and heap over the cycles', async () => {
    const { context, page, consoleLines } = await openPage(browser, front.url, me.token);
    let linesBefore = 0;
    const cdp = await page.createCDPSession();
    await cdp.send('Performance.enable');
    const measure = async () => {
      // Toasts and notification cards of the cycle have gone; then what is left after a full collection.
      await waitFor(async () => (await page.$$eval('.toast, .notification-card', (els) => els.length)) === 0, { what: 'toasts gone', timeout: 15000 });
      for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
      const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
      return { nodes, jsEventListeners, heapMb: Math.round((heap / 1048576) * 10) / 10 };
    };
    // Driven without element handles, which would hold the nodes they name.
    const cycle = async () => {
      await clickOn(page, { selector: '[data-tab="settings"]' });
      await clickOn(page, { selector: '[data-section="account"]' });
      await clickOn(page, { label: 'Выйти из аккаунта' });
      await clickOn(page, { selector: '.signin-splash' });
      await clickOn(page, { label: 'ВХОД' });
      await typeInto(page, 'input[placeholder="Введите логин"]', me.login);
      await typeInto(page, 'input[placeholder="Введите пароль"]', PASSWORD);
      await page.keyboard.press('Enter');
      await signedIn(page);
      await shown(page, `[data-row="conversation-${anna.id}"]`);
      // A card over the hub, still showing at the next sign-out.
      await hubConnected(consoleLines, linesBefore);
      linesBefore = consoleLines.length;
      await call(svc.url, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'цикл' });
      await shown(page, '.notification-card');
    };
    try {
      await page.reload();
      await signedIn(page);
      const counts = [];
      for (let i = 1; i <= 10; i++) {
        await cycle();
        if (i === 2 || i === 10) counts.push(await measure());
      }
      const [second, tenth] = counts;
      console.log(`# DOM nodes after 2 cycles ${second.nodes}, after 10 ${tenth.nodes}; listeners ${second.jsEventListeners} → ${tenth.jsEventListeners}; heap ${second.heapMb} → ${tenth.heapMb} MB`);
      assert.ok(tenth.nodes <= second.nodes + 100, `DOM nodes grew from ${second.nodes} to ${tenth.nodes}`);
      assert.ok(tenth.jsEventListeners <= second.jsEventListeners + 20, `listeners grew from ${second.jsEventListeners} to ${tenth.jsEventListeners}`);
      assert.ok(tenth.heapMb <= second.heapMb + 2, `heap grew from ${second.heapMb} to ${tenth.heapMb} MB`);
    } finally {
      await context.close();
    }
  });
});

describe('session inside the host', { skip: (!existsSync(hostBinary) && 'host not built') || (!existsSync(join(distDir, 'index.html')) && 'pages not built') }, () => {
  test('started while the service refuses connections: the user stays signed in and the shell comes up once it is back', async () => {
    const x = await startXvfb();
    const svc = await restartableService();
    let host;
    try {
      const me = await register(svc.url, 'host@session.test', 'Хост');
      host = await startHost({ display: x.display, serviceUrl: svc.url });
      const page = await host.page();
      await page.evaluate((token) => localStorage.setItem('token', token), me.token);
      await svc.stop();
      await page.reload();
      await shown(page, '.start-offline [data-connection="lost"]');
      // The title bar stays above it: the frameless window can still be moved and closed.
      assert.equal(await text(page, '.title-bar-word'), 'zorvane.');
      assert.equal(await text(page, '.connection-notice-title'), 'Нет связи с сервером');
      assert.equal(await page.evaluate(() => localStorage.getItem('token')), me.token);

      await svc.start();
      await shown(page, '.list-panel', 60000);
      assert.equal(await page.evaluate(() => localStorage.getItem('token')), me.token);
    } finally {
      await host?.stop();
      await svc.dispose();
      await x.stop();
    }
  });
});
