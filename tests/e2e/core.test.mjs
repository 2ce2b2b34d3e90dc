// Client core end to end: the built pages served by the development service, driven in Debian's
// Chromium (headed, on a private X server, so window focus is real).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { hostBinary, launchChromium, repoRoot, sleep, startDevService, startHost, startXvfb, tempDir, waitFor } from './harness.mjs';

const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

let x;
let browser;

before(async () => {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
  x = await startXvfb(process.env.ZORVANE_E2E_DISPLAY ? { display: process.env.ZORVANE_E2E_DISPLAY } : {});
  process.env.DISPLAY = x.display;
  // Headed, so that focus moves between real windows; background windows keep running at full speed.
  browser = await launchChromium({
    headless: false,
    args: ['--disable-backgrounding-occluded-windows', '--disable-renderer-backgrounding', '--disable-background-timer-throttling'],
  });
});

after(async () => {
  await browser?.close();
  await x?.stop();
});

async function withService(fn, options = {}) {
  const svc = await startDevService({ staticDir: distDir, ...options });
  try {
    return await fn(svc);
  } finally {
    await svc.stop();
  }
}

async function registerByApi(svc, nickname) {
  const response = await fetch(`${svc.url}/api/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ login: `${nickname.toLowerCase()}@e2e.local`, nickname, password: 'secret12' }),
  });
  const { token } = await response.json();
  const me = await (await fetch(`${svc.url}/api/me`, { headers: { Authorization: `Bearer ${token}` } })).json();
  return { token, ...me, password: 'secret12' };
}

/** A page in its own browser context (own storage), with its console collected. */
async function openPage(url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  // The activity checks read the hub's invocation lines, which are debug lines.
  await page.evaluateOnNewDocument(() => localStorage.setItem('zorvane-log-level', 'debug'));
  await page.goto(url);
  return { context, page, consoleLines };
}

const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const waitText = (page, selector, expected, timeout = 15000) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((el) => el.textContent === t), { timeout, polling: 100 }, selector, expected);
const click = (page, label) => page.locator(`::-p-text(${label})`).click();
/** The splash moves on by itself after a moment: clicked only while it is still shown, never raced. */
async function passSplash(page) {
  await page.waitForSelector('.signin-splash');
  await page.evaluate(() => document.querySelector('.signin-splash')?.click());
  await page.waitForFunction(() => !document.querySelector('.signin-splash'), { polling: 100, timeout: 15000 });
}
const token = (page) => page.evaluate(() => localStorage.getItem('token'));

async function sendMessage(svc, from, to, textValue) {
  const response = await fetch(`${svc.url}/api/messages`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${from.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ receiverId: to.id, text: textValue }),
  });
  assert.equal(response.status < 300, true, await response.text());
}

const connected = (opened) =>
  waitFor(() => opened.consoleLines.includes('[SignalR] Connected successfully'), { what: 'hub connection' });
const presenceDot = (userId, online) => `[data-row="conversation-${userId}"] [data-online="${online}"]`;

async function signInWithToken(page, value) {
  await page.evaluate((t) => localStorage.setItem('token', t), value);
  await page.reload();
}

describe('sign-in and session', () => {
  test('registration lands signed in; a restart keeps the session; sign-out returns to sign-in', async () => {
    const dataDir = tempDir('zorvane-core-e2e-');
    let port;
    let appUrl;
    const { context, page } = await withService(async (svc) => {
      port = svc.port;
      appUrl = svc.url;
      const opened = await openPage(svc.url);
      const { page } = opened;
      await passSplash(page);
      await click(page, 'РЕГИСТРАЦИЯ');
      await waitText(page, '.signin-title', 'Регистрация — шаг 1 из 3');
      await page.keyboard.press('Enter'); // empty step 1: stays
      await sleep(300);
      assert.equal(await text(page, '.signin-title'), 'Регистрация — шаг 1 из 3');
      await page.type('input[placeholder="Введите email"]', 'kira@e2e.local');
      await page.keyboard.press('Enter');
      await page.type('input[placeholder="Как вас будут видеть другие"]', 'Кира');
      await click(page, 'Далее');
      await waitText(page, '.signin-title', 'Регистрация — шаг 3 из 3');
      await page.type('input[placeholder="Минимум 6 символов"]', 'secret12');
      await click(page, 'Создать аккаунт');
      await waitText(page, '.list-footer-nickname', 'Кира');
      await waitText(page, '.toast-message', 'Аккаунт создан');
      assert.ok(await token(page));
      return opened;
    }, { dataDir });

    try {
      // The service restarts on the same data; the page restarts with the stored token.
      await withService(async () => {
        const again = await context.newPage();
        await page.close();
        await again.goto(appUrl);
        await waitText(again, '.list-footer-nickname', 'Кира');

        await again.locator('button[data-tab="settings"]').click();
        await again.locator('.settings-menu-item[data-section="account"]').click();
        await waitText(again, '.account-email', 'kira@e2e.local');
        await click(again, 'Выйти из аккаунта');
        await again.waitForSelector('.signin');
        assert.equal(await token(again), null);

        // A token the service no longer knows is dropped at start-up, without a message.
        await signInWithToken(again, 'stale-token');
        await again.waitForSelector('.signin-splash');
        assert.equal(await token(again), null);
        assert.equal(await again.$('.toast'), null);
      }, { dataDir, port });
    } finally {
      await context.close();
    }
  });

  test('a wrong password shows the service error in a toast and inline; empty fields send nothing', async () => {
    await withService(async (svc) => {
      const user = await registerByApi(svc, 'Lev');
      const { context, page } = await openPage(svc.url);
      try {
        const loginRequests = [];
        page.on('request', (request) => {
          if (request.url().endsWith('/api/login')) loginRequests.push(request.method());
        });
        await passSplash(page);
        await click(page, 'ВХОД');
        await waitText(page, '.signin-title', 'Авторизация');
        await click(page, 'Войти');
        await page.type('input[placeholder="Введите логин"]', user.email);
        await click(page, 'Войти');
        await sleep(300);
        assert.deepEqual(loginRequests, []);

        await page.type('input[placeholder="Введите пароль"]', 'wrong-password');
        await page.keyboard.press('Enter');
        await waitText(page, '.signin-error', 'Неверный логин или пароль');
        await waitText(page, '.toast-error .toast-message', 'Неверный логин или пароль');
        assert.equal(await token(page), null);
        assert.equal(await text(page, '.signin-primary'), 'Войти');

        await page.locator('input[placeholder="Введите пароль"]').fill(user.password);
        await click(page, 'Войти');
        await waitText(page, '.list-footer-nickname', 'Lev');
        await waitText(page, '.toast-success .toast-message', 'Вход выполнен');
      } finally {
        await context.close();
      }
    });
  });
});

describe('hub', () => {
  test('two signed-in users see each other\'s presence; focus leaving sends SetIdle once', async () => {
    await withService(async (svc) => {
      const alice = await registerByApi(svc, 'Alice');
      const bob = await registerByApi(svc, 'Bob');
      await sendMessage(svc, alice, bob, 'привет');
      const b = await openPage(svc.url);
      const a = await openPage(svc.url);
      let other;
      try {
        await signInWithToken(b.page, bob.token);
        await connected(b);
        await signInWithToken(a.page, alice.token);
        await connected(a);

        await a.page.bringToFront();
        await b.page.waitForSelector(presenceDot(alice.id, true));
        await a.page.waitForFunction(() => document.hasFocus(), { polling: 100 });

        // Another window takes the focus: Alice's page reports idle once, Bob sees her go offline.
        const idleBefore = a.consoleLines.filter((l) => l.startsWith('[SignalR] invoke: SetIdle')).length;
        other = await browser.createBrowserContext();
        await other.newPage();
        await b.page.waitForSelector(presenceDot(alice.id, false));
        await sleep(1000);
        const idleAfter = a.consoleLines.filter((l) => l.startsWith('[SignalR] invoke: SetIdle')).length;
        assert.equal(idleAfter - idleBefore, 1);

        // Coming back reports activity again.
        await a.page.bringToFront();
        await b.page.waitForSelector(presenceDot(alice.id, true));
        assert.ok(a.consoleLines.some((l) => l.startsWith('[SignalR] invoke: SetActive')));

        // And Alice sees Bob: his window takes the focus.
        await b.page.bringToFront();
        await a.page.waitForSelector(presenceDot(bob.id, true));
      } finally {
        await other?.close();
        await a.context.close();
        await b.context.close();
      }
    });
  });

  test('the hub reconnects after the service restarts and reports activity again', async () => {
    const dataDir = tempDir('zorvane-core-e2e-');
    let port;
    let opened;
    let user;
    await withService(async (svc) => {
      port = svc.port;
      user = await registerByApi(svc, 'Mira');
      opened = await openPage(svc.url);
      await signInWithToken(opened.page, user.token);
      await connected(opened);
    }, { dataDir });
    try {
      const signals = () => opened.consoleLines.filter((l) => /^\[SignalR\] invoke: Set(Active|Idle)/.test(l)).length;
      const before = signals();
      await withService(async (svc) => {
        await waitFor(() => opened.consoleLines.includes('[SignalR] Reconnected'), { timeout: 30000, what: 'reconnect' });
        await waitFor(() => signals() > before, { what: 'activity after reconnect' });
        const profile = await (await fetch(`${svc.url}/api/users/${user.id}`, { headers: { Authorization: `Bearer ${user.token}` } })).json();
        assert.equal(profile.nickname, 'Mira');
      }, { dataDir, port });
    } finally {
      await opened.context.close();
    }
  });
});

describe('chat appearance', () => {
  test('a large wallpaper photo is shrunk to 1920 pixels as JPEG; a non-image is refused', async () => {
    await withService(async (svc) => {
      const user = await registerByApi(svc, 'Nika');
      const { context, page } = await openPage(svc.url);
      try {
        await signInWithToken(page, user.token);
        await page.locator('button[data-tab="settings"]').click();
        await page.locator('.settings-menu-item[data-section="chatStyle"]').click();
        await page.waitForSelector('[data-testid="wallpaper-file"]');

        const chooseFile = (kind) =>
          page.evaluate(async (k) => {
            let file;
            if (k === 'text') {
              file = new File(['hello'], 'notes.txt', { type: 'text/plain' });
            } else {
              // A 2600 × 2000 picture with fine grain: about 5 MB as PNG, a few hundred KB as JPEG.
              const canvas = document.createElement('canvas');
              canvas.width = 2600;
              canvas.height = 2000;
              const ctx = canvas.getContext('2d');
              const image = ctx.createImageData(2600, 2000);
              let seed = 7;
              for (let i = 0; i < image.data.length; i += 4) {
                seed = (seed * 1103515245 + 12345) & 0x7fffffff;
                const pixel = i / 4;
                const grain = (seed >> 16) % 12;
                image.data[i] = ((pixel % 2600) / 2600) * 200 + grain;
                image.data[i + 1] = (pixel / 2600 / 2000) * 200 + grain;
                image.data[i + 2] = 90 + grain;
                image.data[i + 3] = 255;
              }
              ctx.putImageData(image, 0, 0);
              const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
              file = new File([blob], 'photo.png', { type: 'image/png' });
            }
            const input = document.querySelector('[data-testid="wallpaper-file"]');
            const transfer = new DataTransfer();
            transfer.items.add(file);
            input.files = transfer.files;
            input.dispatchEvent(new Event('change', { bubbles: true }));
            return file.size;
          }, kind);

        await chooseFile('text');
        await waitText(page, '.toast-error .toast-message', 'Нужно изображение');

        const pngSize = await chooseFile('photo');
        assert.ok(pngSize > 4 * 1024 * 1024, `test picture is ${pngSize} bytes`);
        const wallpaper = await page.waitForFunction(
          () => {
            const value = document.documentElement.style.getPropertyValue('--chat-wallpaper');
            return value.startsWith('url("data:image/jpeg') ? value : null;
          },
          { polling: 100, timeout: 20000 },
        );
        const value = await wallpaper.jsonValue();
        const dataUrl = JSON.parse(value.slice(4, -1));
        assert.ok(dataUrl.length <= 1122304, `JPEG data URL of ${dataUrl.length} characters`);
        const size = await page.evaluate(
          (src) => new Promise((r) => { const img = new Image(); img.onload = () => r([img.naturalWidth, img.naturalHeight]); img.src = src; }),
          dataUrl,
        );
        assert.deepEqual(size, [1920, 1477]);
        // Stored 300 ms after the change.
        await waitFor(() => page.evaluate(() => (JSON.parse(localStorage.getItem('zorvane-appearance') || '{}').wallpaper || '').startsWith('data:image/jpeg')), { what: 'stored appearance' });
      } finally {
        await context.close();
      }
    });
  });
});

describe('inside the host', { skip: !existsSync(hostBinary) && 'host not built' }, () => {
  test('the pages reach the service given by --service-url: sign-in and the hub', async () => {
    await withService(async (svc) => {
      const user = await registerByApi(svc, 'Host');
      const host = await startHost({ display: x.display, serviceUrl: svc.url });
      try {
        const page = await host.page();
        const lines = [];
        page.on('console', (message) => lines.push(message.text()));
        await passSplash(page);
        await click(page, 'ВХОД');
        await page.type('input[placeholder="Введите логин"]', user.email);
        await page.type('input[placeholder="Введите пароль"]', user.password);
        await page.keyboard.press('Enter');
        await waitText(page, '.list-footer-nickname', 'Host');
        await waitFor(() => lines.includes('[SignalR] Connected successfully'), { what: 'hub in the host' });
      } finally {
        await host.stop();
      }
    });
  });
});
