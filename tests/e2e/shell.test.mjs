// The signed-in main page against the development service: the list panel with real data, search,
// typing, notifications, navigation; and inside the real host the title bar and overlay mirroring.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import * as signalR from '@microsoft/signalr';
import { hostBinary, launchChromium, repoRoot, sleep, startDevService, startHost, startXvfb, waitFor } from './harness.mjs';

// Pages built into a folder of one's own can be served instead of <repo>/dist.
const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

async function call(svc, method, path, token, body) {
  const response = await fetch(svc.url + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const json = text ? JSON.parse(text) : {};
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return json;
}

async function register(svc, login, nickname) {
  const { token } = await call(svc, 'POST', '/api/register', null, { login: `${login}@test.local`, nickname, password: 'secret-1' });
  return { token, ...(await call(svc, 'GET', '/api/me', token)) };
}

async function hubOf(svc, user) {
  const connection = new signalR.HubConnectionBuilder()
    .withUrl(`${svc.url}/hub`, { accessTokenFactory: () => user.token })
    .configureLogging(signalR.LogLevel.None)
    .build();
  await connection.start();
  return connection;
}

/** The world of these tests: the user, three people with conversations, a group, a channel, a server. */
async function seed(svc) {
  const me = await register(svc, 'me', 'Максим');
  const anna = await register(svc, 'anna', 'Анна');
  const boris = await register(svc, 'boris', 'Борис');
  const vera = await register(svc, 'vera', 'Вера');
  const stranger = await register(svc, 'andrey', 'Андрей');
  const offline = await register(svc, 'olga', 'Ольга');
  await call(svc, 'POST', '/api/contacts', me.token, { userId: offline.id, displayName: '' });
  await call(svc, 'POST', '/api/contacts', me.token, { userId: anna.id, displayName: 'Аня' });
  await call(svc, 'POST', '/api/messages', vera.token, { receiverId: me.id, text: 'старое сообщение' });
  const group = await call(svc, 'POST', '/api/groups', me.token, { name: 'Команда', memberIds: [anna.id, boris.id] });
  const channel = await call(svc, 'POST', '/api/channels', boris.token, { name: 'Новости', slug: 'novosti', description: 'Главное' });
  await call(svc, 'POST', `/api/channels/${channel.id}/subscribe`, me.token);
  await call(svc, 'POST', '/api/messages', boris.token, { receiverId: me.id, text: 'как дела?' });
  await call(svc, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'привет' });
  const server = await call(svc, 'POST', '/api/servers', me.token, { name: 'Клуб' });
  return { me, anna, boris, vera, stranger, offline, group, channel, server };
}

/** The rendered rows top to bottom: a heading's text, or "name|time|preview|unread" of a row. */
const rowTexts = (page) =>
  page.$$eval('.list-slot', (slots) =>
    slots
      .map((slot) => {
        const top = Number(/translateY\(([\d.]+)px\)/.exec(slot.style.transform)?.[1] ?? 0);
        const row = slot.querySelector('.list-row');
        const part = (selector) => row?.querySelector(selector)?.textContent ?? '';
        const text = row
          ? [part('.list-row-name'), part('.list-row-time'), part('.list-row-preview'), part('.list-row-unread')].join('|')
          : slot.textContent;
        return { top, text };
      })
      .sort((a, b) => a.top - b.top)
      .map((s) => s.text),
  );
const contentKey = (page) => page.$eval('[data-content-key]', (el) => el.dataset.contentKey);
const cards = (page) =>
  page.$$eval('.notification-card', (els) =>
    els.map((el) => `${el.querySelector('.notification-title').textContent}|${el.querySelector('.notification-body').textContent}`),
  );

describe('application shell in Chromium', { skip: !existsSync(join(staticDir, 'index.html')) && 'pages not built' }, () => {
  let svc;
  let world;
  let browser;
  let page;
  const hubs = [];

  before(async () => {
    svc = await startDevService({ staticDir });
    world = await seed(svc);
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 900 });
    await page.goto(svc.url);
    await page.evaluate((token) => localStorage.setItem('token', token), world.me.token);
    await page.reload();
    await page.waitForSelector('.list-panel');
    hubs.push(await hubOf(svc, world.anna), await hubOf(svc, world.boris));
  });

  after(async () => {
    await Promise.all(hubs.map((h) => h.stop().catch(() => {})));
    await browser?.close();
    await svc?.stop();
  });

  test('the list panel shows the service data: servers, the merged list newest first, contacts without a conversation', async () => {
    const { anna, boris, vera, offline } = world;
    await waitFor(async () => (await rowTexts(page)).some((t) => t.startsWith('Не в сети')), { what: 'lists loaded' });
    const rows = await rowTexts(page);
    const time = /^\d\d:\d\d$/;
    const fields = rows.map((r) => r.split('|'));
    assert.deepEqual(
      fields.map((f) => f[0]),
      ['Серверы', 'Клуб', 'Аня', 'Борис', 'Новости', 'Команда', 'Вера', 'Не в сети — 1', 'Ольга'],
    );
    assert.deepEqual(fields[1], ['Клуб', '', 'Владелец', '']);
    assert.deepEqual([fields[2][2], fields[2][3]], ['привет', '1'], 'contact display name, preview and unread badge');
    assert.match(fields[2][1], time);
    assert.deepEqual([fields[4][2], fields[5][2]], ['Главное', '3 участников']);
    assert.deepEqual([fields[6][0], fields[6][2]], ['Вера', 'старое сообщение']);
    assert.ok(await page.$(`[data-row="offline-${offline.id}"].dimmed [data-online="false"]`));
    assert.ok(await page.$(`[data-row="conversation-${anna.id}"]`) && (await page.$(`[data-row="conversation-${boris.id}"]`)));
    assert.ok(await page.$(`[data-row="conversation-${vera.id}"]`));
  });

  test('a one-character search lists local matches at once and asks the service 300 ms after the last key', async () => {
    const held = [];
    const searchTimes = [];
    await page.setRequestInterception(true);
    const onRequest = (request) => {
      if (/\/api\/(users\/search|groups\/search|channels\?q=)/.test(request.url())) {
        searchTimes.push({ url: request.url(), at: Date.now() });
        held.push(request);
      } else request.continue();
    };
    page.on('request', onRequest);
    const input = await page.$('.list-search input');
    try {
      // Key times by the page's own clock (the same clock as the request times here).
      await page.$eval('.list-search input', (el) => el.addEventListener('input', () => (window.lastKeyAt = Date.now())));
      await input.type('Ан');
      await input.press('Backspace'); // one character left: "А"
      const lastKey = await page.evaluate(() => window.lastKeyAt);
      // Local matches while the service has not answered anything.
      await waitFor(async () => (await rowTexts(page)).includes('Чаты'), { what: 'local section' });
      const local = await rowTexts(page);
      assert.ok(!local.includes('Пользователи'));
      assert.ok(local.some((t) => t.startsWith('Аня|')));
      assert.ok(!local.some((t) => t.startsWith('Борис')), 'non-matching conversation hidden');
      await waitFor(() => held.length === 3, { what: 'three service searches' });
      await sleep(400);
      assert.equal(held.length, 3, 'one search per service list for the whole burst of keys');
      for (const { url, at } of searchTimes) {
        assert.match(decodeURIComponent(url), /q=А$/);
        assert.ok(at - lastKey >= 299, `searched ${at - lastKey} ms after the last key`);
      }
      held.splice(0).forEach((request) => request.continue());
      await waitFor(async () => (await rowTexts(page)).includes('Пользователи'), { what: 'service section' });
      const all = await rowTexts(page);
      const order = ['Серверы', 'Чаты', 'Мои группы', 'Контакты', 'Пользователи'].map((title) => all.indexOf(title));
      assert.deepEqual(order, [...order].sort((a, b) => a - b));
      assert.ok(order.every((i) => i >= 0), JSON.stringify(all));
      assert.ok(all.includes('Андрей||Начать диалог|'));
      assert.ok(!all.some((t) => t.startsWith('Анна|')), 'a conversation partner is not repeated among found users');
      await input.click({ clickCount: 3 });
      await input.type('нет такого');
      await waitFor(async () => (await rowTexts(page)).includes('Ничего не найдено'), { what: 'nothing found' });
    } finally {
      page.off('request', onRequest);
      for (const request of held.splice(0)) await request.continue().catch(() => {});
      await page.setRequestInterception(false);
      await input.click({ clickCount: 3 });
      await input.press('Backspace');
    }
  });

  test('typing by two users shows both nicknames and vanishes 4 s after the last event', async () => {
    const [annaHub, borisHub] = hubs;
    await page.click(`[data-row="group-${world.group.id}"]`);
    await waitFor(async () => (await contentKey(page)) === `group-${world.group.id}`, { what: 'group open' });
    const typingText = () => page.$eval('.typing-text', (el) => el.textContent).catch(() => '');
    // The page's hub may still be connecting: repeat until the first notice shows.
    await waitFor(
      async () => {
        await annaHub.invoke('Typing', 'group', world.group.id);
        return (await typingText()) === 'Анна печатает...';
      },
      { what: 'first typing notice', interval: 300 },
    );
    await annaHub.invoke('Typing', 'group', world.group.id);
    await borisHub.invoke('Typing', 'group', world.group.id);
    const last = Date.now();
    await waitFor(async () => (await typingText()) === 'Анна и Борис печатают...', { what: 'two typing', timeout: 3000 });
    await waitFor(async () => (await typingText()) === '', { what: 'typing gone', timeout: 8000, interval: 50 });
    const gone = Date.now() - last;
    assert.ok(gone >= 3800 && gone <= 6000, `vanished ${gone} ms after the last event`);
  });

  test('a direct message gives no in-page notification while its chat is open, one while another view is open', async () => {
    const { anna, boris, me } = world;
    await page.click(`[data-row="conversation-${anna.id}"]`);
    await waitFor(async () => (await contentKey(page)) === `chat-${anna.id}`, { what: 'chat open' });
    const asked = [];
    const listen = (request) => asked.push(new URL(request.url()).pathname);
    page.on('request', listen);
    await call(svc, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'в открытый чат' });
    await waitFor(async () => (await rowTexts(page)).some((t) => t.includes('в открытый чат')), { what: 'list refreshed' });
    await sleep(300);
    page.off('request', listen);
    assert.deepEqual(await cards(page), []);
    // The refresh reloads the lists; the contacts come from the page's address book, not asked again.
    assert.ok(asked.includes('/api/conversations'), asked.join(' '));
    assert.ok(!asked.includes('/api/contacts'), asked.join(' '));

    await page.click(`[data-row="conversation-${boris.id}"]`);
    await waitFor(async () => (await contentKey(page)) === `chat-${boris.id}`, { what: 'other chat open' });
    await call(svc, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'пока другой чат' });
    await waitFor(async () => (await cards(page)).length > 0, { what: 'notification' });
    await sleep(300);
    assert.deepEqual(await cards(page), ['Анна|пока другой чат']);
    // A click on the card opens the chat with the sender.
    await page.click('.notification-card');
    await waitFor(async () => (await contentKey(page)) === `chat-${anna.id}`, { what: 'chat opened from the card' });
  });

  test('choosing contacts while a server is open closes the server', async () => {
    const { server } = world;
    await page.click(`[data-row="server-${server.id}"]`);
    await waitFor(async () => (await contentKey(page)) === `server-${server.id}`, { what: 'server open' });
    assert.ok(await page.$(`[data-row="server-${server.id}"].active`));
    // Once shown, the view keeps nothing of its entrance: a filter left on it (even a zero blur) made
    // the compositor redraw the whole area for every change inside it.
    const leftOver = () => page.$eval('[data-content-key]', (el) => ({ filter: getComputedStyle(el).filter, transform: getComputedStyle(el).transform }));
    await waitFor(async () => JSON.stringify(await leftOver()) === JSON.stringify({ filter: 'none', transform: 'none' }), { timeout: 5000, what: 'no filter or transform after the entrance' });
    await page.click('[data-tab="contacts"]');
    await waitFor(async () => (await contentKey(page)) === 'contacts', { what: 'contacts' });
    assert.equal(await page.$(`[data-row="server-${server.id}"].active`), null);
    assert.ok(await page.$('[data-tab="contacts"][aria-current="page"]'));
  });

  test('action rows: "Новый чат" picks a contact, "Создать сервер" opens the new server; the rail avatar shows the own card', async () => {
    const { offline } = world;
    await page.locator('::-p-text(Новый чат)').click();
    await page.waitForSelector('[role="dialog"][aria-label="Новый диалог"] .modal-pick');
    const picks = await page.$$eval('.modal-pick', (els) => els.map((el) => el.textContent));
    assert.deepEqual(picks.map((t) => t.slice(1)), ['Ольга', 'Аня']);
    await page.locator('.modal-pick ::-p-text(Ольга)').click();
    await waitFor(async () => (await contentKey(page)) === `chat-${offline.id}`, { what: 'chat with the picked contact' });

    await page.locator('::-p-text(Создать сервер)').click();
    await page.type('[role="dialog"] input', 'Новый сервер');
    await page.click('[role="dialog"] .modal-submit');
    await waitFor(async () => (await rowTexts(page)).includes('Новый сервер||Владелец|'), { what: 'server row' });
    const created = (await call(svc, 'GET', '/api/servers', world.me.token)).find((s) => s.name === 'Новый сервер');
    await waitFor(async () => (await contentKey(page)) === `server-${created.id}`, { what: 'new server open' });

    await page.click('.rail-avatar');
    await page.waitForSelector(`[role="dialog"][data-profile="${world.me.id}"] ::-p-text(Это ваш профиль)`);
    await page.mouse.click(5, 300);
    await waitFor(async () => (await page.$('[role="dialog"]')) === null, { what: 'the card closed by a click outside' });
  });

  test('a long list keeps only the visible rows in the document', async () => {
    const { me } = world;
    await page.click('[data-tab="chats"]');
    for (let i = 0; i < 300; i++) await call(svc, 'POST', '/api/groups', me.token, { name: `Группа ${i}`, memberIds: [] });
    const scroll = await page.$('.list-scroll');
    await waitFor(() => scroll.evaluate((el) => el.scrollHeight > 300 * 64), { what: 'all rows counted' });
    const rendered = await page.$$eval('.list-row', (rows) => rows.length);
    assert.ok(rendered > 5 && rendered < 40, `${rendered} rows in the document`);
    // The newest group is on top of the merged list, the contact without a conversation at the bottom.
    assert.ok((await rowTexts(page)).some((t) => t.startsWith('Группа 299|')));
    await scroll.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await waitFor(async () => (await rowTexts(page)).at(-1)?.startsWith('Ольга|'), { what: 'last row after scrolling' });
  });

  test('no title bar outside the host', async () => {
    assert.equal(await page.$('.title-bar'), null);
  });
});

describe('application shell inside the host', { skip: !existsSync(hostBinary) && 'host not built' }, () => {
  let x;
  let svc;
  let world;
  let host;
  let page;

  const invoke = (command, args = {}) =>
    page.evaluate((c, a) => window.__ZORVANE_HOST__.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: String(e) })), command, args);

  before(async () => {
    x = await startXvfb();
    svc = await startDevService({ staticDir });
    world = await seed(svc);
    host = await startHost({ display: x.display, serviceUrl: svc.url });
    page = await host.page();
    await page.evaluate((token) => localStorage.setItem('token', token), world.me.token);
    await page.reload();
    await page.waitForSelector('.list-panel');
  });

  after(async () => {
    await host?.stop();
    await svc?.stop();
    await x?.stop();
  });

  test('a notification is mirrored to the overlay exactly once, also for a message to the open chat', async () => {
    const { anna, me } = world;
    await waitFor(async () => !!(await page.$(`[data-row="conversation-${anna.id}"]`)), { what: 'rows' });
    // Wait for the page's hub: a typing notice from Anna reaches it only once it is connected.
    const annaHub = await hubOf(svc, anna);
    try {
      await page.click(`[data-row="conversation-${anna.id}"]`);
      await waitFor(
        async () => {
          await annaHub.invoke('Typing', 'dm', me.id);
          return (await page.$eval('.typing-text', (el) => el.textContent).catch(() => '')) === 'Анна печатает...';
        },
        { what: 'hub connected', interval: 300 },
      );
    } finally {
      await annaHub.stop();
    }

    // The overlay window is created by the first card; from then on its page records every card the
    // host shows in it.
    await page.click('[data-tab="contacts"]');
    await call(svc, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'первое' });
    const overlay = await host.page('zorvane://app/overlay.html');
    await overlay.waitForFunction(() => typeof window.showNotification === 'function');
    await overlay.evaluate(() => {
      window.shown = [];
      const show = window.showNotification;
      window.showNotification = (...args) => {
        window.shown.push(args.slice(0, 2).join('|'));
        return show(...args);
      };
    });

    await page.click(`[data-row="conversation-${anna.id}"]`);
    await waitFor(async () => (await page.$eval('[data-content-key]', (el) => el.dataset.contentKey)) === `chat-${anna.id}`, { what: 'chat' });
    await call(svc, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'в открытый чат' });
    const shown = () => overlay.evaluate(() => window.shown.filter((card) => card !== 'Анна|первое'));
    await waitFor(async () => (await shown()).length === 1, { what: 'overlay card' });

    await page.click('[data-tab="contacts"]');
    await call(svc, 'POST', '/api/messages', anna.token, { receiverId: me.id, text: 'второе' });
    await waitFor(async () => (await cards(page)).some((c) => c.endsWith('|второе')), { what: 'second in-page card' });
    await sleep(1000);
    assert.deepEqual(await shown(), ['Анна|в открытый чат', 'Анна|второе']);
    assert.ok(!(await cards(page)).includes('Анна|в открытый чат'), 'no in-page card for the open chat');
  });

  test('title bar: the word mark and the window buttons act on the main window; close only hides it', async () => {
    const word = await page.$eval('.title-bar-word', (el) => el.textContent);
    assert.equal(word, 'zorvane.');
    await page.click('button[title="Развернуть"]');
    await waitFor(async () => (await invoke('window|is_maximized')).ok === true, { what: 'maximised' });
    await page.click('button[title="Развернуть"]');
    await waitFor(async () => (await invoke('window|is_maximized')).ok === false, { what: 'restored' });
    // A double click on the bar's empty space toggles too.
    const bar = await page.$eval('.title-bar-mark', (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.right + 40, y: r.top + r.height / 2 };
    });
    await page.mouse.click(bar.x, bar.y, { clickCount: 2 });
    await waitFor(async () => (await invoke('window|is_maximized')).ok === true, { what: 'maximised by double click' });
    await invoke('window|unmaximize');
    await page.click('button[title="Свернуть"]');
    await waitFor(async () => (await invoke('window|is_minimized')).ok === true, { what: 'minimised' });
    await invoke('window|show');
    await invoke('window|set_focus');
    await page.click('button[title="Закрыть"]');
    await waitFor(async () => (await invoke('window|is_visible')).ok === false, { what: 'hidden' });
    assert.equal(host.proc.exitCode, null, 'the process keeps running');
  });
});
