// Nothing typed is lost, and the program ends cleanly: texts typed while the service is away wait
// in the account's outbox (pending lines), survive a restart of the browser profile or the host,
// and reach the partner once each, in order, when the service is back (a refused one: chats.test);
// the host asked to end by SIGTERM ends as from its tray, keeping what the page stored a moment before.
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import puppeteer from 'puppeteer-core';
import { chromiumFlags, hostBinary, sleep, startHost, startXvfb, tempDir, waitFor } from './harness.mjs';
import { call, distDir, register, restartableService, startFront } from './outage.mjs';

const TEXTS = ['первое', 'второе', 'третье'];
const pagesBuilt = existsSync(join(distDir, 'index.html'));

const shown = (page, selector, timeout = 60000) =>
  page.waitForFunction((s) => document.querySelector(s) !== null, { timeout, polling: 100 }, selector).then((handle) => handle.dispose());
const pendingLines = (page) => page.$$eval('.kit-message.me [data-receipt="pending"]', (list) => list.length);

let accounts = 0;
/** Two new accounts; the partner has written first, so the conversation is in the list. */
async function pair(svc) {
  const n = ++accounts;
  const me = await register(svc.url, `me${n}@outbox.test`, `Автор${n}`);
  const partner = await register(svc.url, `partner${n}@outbox.test`, `Собеседник${n}`);
  await call(svc.url, 'POST', '/api/messages', partner.token, { receiverId: me.id, text: 'привет' });
  return { me, partner };
}

/** A signed-in page opened on the chat with `partner`. */
async function openChat(page, token, partner) {
  await page.evaluate((t) => localStorage.setItem('token', t), token);
  await page.reload();
  await shown(page, `[data-row="conversation-${partner.id}"]`);
  await page.click(`[data-row="conversation-${partner.id}"]`);
  await shown(page, '.kit-input');
}

/** Types each text into the composer and sends it with Enter. */
async function typeTexts(page) {
  for (const text of TEXTS) {
    await page.focus('.kit-input');
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }
}

/** Until the partner's history holds our texts; then they must be there once each, in order. */
async function assertArrivedOnce(svc, me, partner) {
  const ours = async () => (await call(svc.url, 'GET', `/api/messages/${me.id}`, partner.token)).filter((m) => m.sender_id === me.id).map((m) => m.text);
  await waitFor(async () => (await ours()).length >= TEXTS.length, { timeout: 60000, what: 'texts delivered' });
  // Time for a wrongly repeated send to land too.
  await sleep(1500);
  assert.deepEqual(await ours(), TEXTS);
}

describe('outbox in Chromium', { skip: !pagesBuilt && 'pages not built' }, () => {
  let svc;
  let front;
  let profileDir;
  before(async () => {
    svc = await restartableService();
    front = await startFront(svc.port);
    profileDir = tempDir('zorvane-outbox-profile-');
  });
  after(async () => {
    await front?.stop();
    await svc?.dispose();
    rmSync(profileDir, { recursive: true, force: true });
  });

  // The same profile each time, so the page's storage outlives the browser.
  const launch = () =>
    puppeteer.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium', headless: true, userDataDir: profileDir, args: chromiumFlags.filter((f) => f !== '--headless') });
  const pageOf = async (browser) => {
    const page = await browser.newPage();
    await page.goto(front.url);
    return page;
  };

  test('three texts typed with the service stopped show as pending, outlive the browser, and arrive once each, in order', async () => {
    const { me, partner: anna } = await pair(svc);
    let browser = await launch();
    try {
      const page = await pageOf(browser);
      await openChat(page, me.token, anna);
      await svc.stop();
      await typeTexts(page);
      await waitFor(async () => (await pendingLines(page)) === TEXTS.length, { what: 'three pending lines' });
      assert.equal(await page.$eval('.kit-input', (el) => el.value), '', 'the field clears: the outbox holds the text');
      await browser.close();

      await svc.start();
      browser = await launch();
      const again = await pageOf(browser);
      await assertArrivedOnce(svc, me, anna);
      await waitFor(async () => (await again.evaluate((id) => localStorage.getItem(`zorvane-outbox-${id}`), me.id)) === null, { what: 'outbox emptied' });
    } finally {
      await browser.close();
      await svc.start();
    }
  });
});

describe('outbox and clean exit inside the host', { skip: (!existsSync(hostBinary) && 'host not built') || (!pagesBuilt && 'pages not built') }, () => {
  let x;
  let svc;
  let profileDir;
  before(async () => {
    x = await startXvfb();
    svc = await restartableService();
    profileDir = tempDir('zorvane-outbox-host-');
  });
  after(async () => {
    await svc?.dispose();
    await x?.stop();
    rmSync(profileDir, { recursive: true, force: true });
  });

  const start = () => startHost({ display: x.display, serviceUrl: svc.url, profileDir });
  /** SIGTERM; resolves to the exit status (an orderly exit, in bounded time, gives 0). */
  async function terminate(host) {
    host.browser.disconnect();
    host.proc.kill('SIGTERM');
    return host.waitExit(20000);
  }

  test('SIGTERM two seconds after sign-in keeps the session; texts typed offline go out once each, in order, after a restart', async () => {
    const { me, partner: anna } = await pair(svc);

    let host = await start();
    try {
      const page = await host.page();
      await shown(page, '#root');
      await page.evaluate((t) => localStorage.setItem('token', t), me.token);
      await sleep(2000);
      const status = await terminate(host);

      host = await start();
      const next = await host.page();
      await shown(next, '#root');
      assert.equal(await next.evaluate(() => localStorage.getItem('token')), me.token, 'still signed in');
      assert.equal(status, 0, 'ended in order');
      await openChat(next, me.token, anna);
      await svc.stop();
      await typeTexts(next);
      await waitFor(async () => (await pendingLines(next)) === TEXTS.length, { what: 'three pending lines' });
      await sleep(2000);
      assert.equal(await terminate(host), 0);

      await svc.start();
      host = await start();
      await assertArrivedOnce(svc, me, anna);
    } finally {
      await host.stop();
      await svc.start();
    }
  });
});
