// Links that open something, end to end. A public group's or broadcast channel's address on the
// service answers with a page that opens the program or the pages, and the pages open the group or
// channel (Chromium). The real host, running, is given links by a later start, as the desktop does:
// an invitation shows its dialog at once, signed in or right after signing in, and a group's address
// opens the group.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { clickText, registerUser, expectOk, waitText } from './appSession.mjs';
import { launchChromium, repoRoot, startDevService, startHost, startXvfb, waitFor } from './harness.mjs';
import { signIn } from './voiceSession.mjs';

const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const T = { timeout: 20000, polling: 100 };

let svc;
let counter = 0;
const newUser = (name) => registerUser(svc, `${name}${++counter}`);

before(async () => {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
  svc = await startDevService({ staticDir: distDir });
});
after(() => svc?.stop());

/** A public group of a new owner and a broadcast channel, each with its own slug. */
async function publicPlaces() {
  const owner = await newUser('Olga');
  const n = ++counter;
  const group = await expectOk(svc, owner, 'POST', '/api/groups', { name: 'Клуб садоводов', memberIds: [], isPublic: true, slug: `garden-${n}`, openJoin: true });
  const channel = await expectOk(svc, owner, 'POST', '/api/channels', { name: 'Сад и огород', slug: `garden-news-${n}`, description: '' });
  return { owner, group, groupSlug: `garden-${n}`, channelSlug: `garden-news-${n}`, channelId: channel.id };
}

describe('a group or channel address in the browser', () => {
  let browser;
  before(async () => {
    browser = await launchChromium();
  });
  after(() => browser?.close());

  test('the address offers the program and the pages; the pages open the group, or the channel', async () => {
    const places = await publicPlaces();
    const reader = await newUser('Rita');
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(m.text()));
    try {
      await page.goto(`${svc.url}/`);
      await page.evaluate((token) => localStorage.setItem('token', token), reader.token);
      // Each row: the slug, and what the pages show once it is opened.
      const cases = [
        [places.groupSlug, '[data-testid="group-chat"] .kit-header-title', 'Клуб садоводов'],
        [places.channelSlug, '[data-testid="channel-page"] .kit-header-title', 'Сад и огород'],
      ];
      for (const [slug, shown, name] of cases) {
        await page.goto(`${svc.url}/${slug}`);
        assert.equal(await page.$eval('h1', (el) => el.textContent), name);
        assert.equal(await page.$eval('a.primary', (el) => el.getAttribute('href')), `zorvane://open/${slug}`);
        await clickText(page, 'Открыть в браузере', 'a');
        await waitText(page, shown, name, 20000);
        // The address is taken: a reload does not open it again.
        assert.equal(new URL(page.url()).search, '');
      }
    } finally {
      await context.close();
    }
  });
});

describe('links given to the running program', () => {
  let x;
  before(async () => {
    x = await startXvfb();
  });
  after(() => x?.stop());

  /** A later start with `link`, as the desktop's link handler does; it hands over and leaves. */
  async function handOver(host, link) {
    const later = await startHost({ display: x.display, serviceUrl: svc.url, profileDir: host.profileDir, args: [link], connect: false });
    assert.equal(await later.waitExit(30000), 0);
  }

  test('an invitation shows its dialog at once, and a group address opens the group', async () => {
    const places = await publicPlaces();
    const created = await expectOk(svc, places.owner, 'POST', '/api/servers', { name: 'Дача' });
    const server = await expectOk(svc, places.owner, 'GET', `/api/servers/${created.id}`);
    const guest = await newUser('Gleb');
    const host = await startHost({ display: x.display, serviceUrl: svc.url });
    try {
      const page = await host.page();
      await signIn(page, guest);
      await page.waitForSelector('.nav-rail', T);

      await handOver(host, `zorvane://invite/${server.inviteCode}`);
      await page.waitForSelector('[data-testid="invite-dialog"]', T);
      await waitText(page, '[data-testid="invite-dialog"] .srv-voice-name', 'Дача');
      await clickText(page, 'Подключиться', '[data-testid="invite-dialog"] button');
      await page.waitForSelector('[data-testid="server-view"]', T);

      await handOver(host, `${svc.url}/${places.groupSlug}`);
      await waitText(page, '[data-testid="group-chat"] .kit-header-title', 'Клуб садоводов', 20000);
    } finally {
      await host.stop();
    }
  });

  test('an invitation given while signed out shows its dialog right after signing in', async () => {
    const owner = await newUser('Olga');
    const created = await expectOk(svc, owner, 'POST', '/api/servers', { name: 'Баня' });
    const server = await expectOk(svc, owner, 'GET', `/api/servers/${created.id}`);
    const guest = await newUser('Gleb');
    const host = await startHost({ display: x.display, serviceUrl: svc.url });
    try {
      const page = await host.page();
      await page.waitForSelector('.signin-splash, .signin', T);
      await handOver(host, `${svc.url}/?invite=${server.inviteCode}`);
      await waitFor(async () => (await page.evaluate(() => location.search)).includes(server.inviteCode), { what: 'the invitation kept for the sign-in' });
      await page.evaluate(() => document.querySelector('.signin-splash')?.click());
      await clickText(page, 'ВХОД', '.signin-card-title');
      await page.waitForSelector('input[placeholder="Введите логин"]', T);
      await page.type('input[placeholder="Введите логин"]', guest.email ?? `${guest.nickname.toLowerCase()}@e2e.local`);
      await page.type('input[placeholder="Введите пароль"]', 'secret12');
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid="invite-dialog"]', T);
      await waitText(page, '[data-testid="invite-dialog"] .srv-voice-name', 'Баня');
    } finally {
      await host.stop();
    }
  });
});
