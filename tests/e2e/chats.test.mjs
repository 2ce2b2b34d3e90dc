// Chats and servers end to end: two users in Chromium against the development service, with a fake
// microphone for voice messages.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pagesSuite } from './appSession.mjs';
import { waitFor } from './harness.mjs';

const { newUser, api, signedIn } = pagesSuite();

const messagesWith = (page, text) =>
  page.$$eval('[data-testid="message"]', (els, t) => els.filter((el) => el.textContent.includes(t)).length, text);
const waitMessage = (page, text, timeout = 15000) =>
  page.waitForFunction((t) => [...document.querySelectorAll('[data-testid="message"]')].some((el) => el.textContent.includes(t)), { timeout, polling: 100 }, text);
const click = (page, label) => page.locator(`::-p-aria(${label})`).click();

async function openChat(opened, partner) {
  await opened.page.waitForSelector(`[data-row="conversation-${partner.id}"]`);
  await opened.page.click(`[data-row="conversation-${partner.id}"]`);
  await opened.page.waitForSelector('[data-testid="chat"] .kit-input');
}

/** Pauses the page's responses from URLs matching `pattern` until `release()`; later ones pass. */
async function holdResponses(page, pattern) {
  const cdp = await page.createCDPSession();
  const paused = [];
  cdp.on('Fetch.requestPaused', (event) => paused.push(event.requestId));
  await cdp.send('Fetch.enable', { patterns: [{ urlPattern: pattern, requestStage: 'Response' }] });
  return {
    async release() {
      await waitFor(() => paused.length > 0, { what: 'the held response' });
      for (const requestId of paused) await cdp.send('Fetch.continueRequest', { requestId });
      await cdp.send('Fetch.disable');
      await cdp.detach();
    },
  };
}

async function type(page, text) {
  await page.type('.kit-input', text);
  await page.keyboard.press('Enter');
}

describe('direct chat', () => {
  test('a typed message appears live in the partner\'s open chat and the sender\'s receipt turns to read; delete for everyone removes it on both sides', async () => {
    const [alice, bob] = [await newUser('Alice'), await newUser('Bob')];
    await api(bob, 'POST', '/api/messages', { receiverId: alice.id, text: 'начало' });
    const a = await signedIn(alice);
    const b = await signedIn(bob);
    try {
      await openChat(a, bob);
      await openChat(b, alice);
      // Alice's answer to her own send is held until Bob has read the message, so his read mark
      // reaches her page before the message it names: the tick must still turn blue.
      const held = await holdResponses(a.page, '*/api/messages');
      await type(a.page, 'привет, Боб');
      await waitMessage(b.page, 'привет, Боб');
      await waitFor(async () => (await api(alice, 'GET', `/api/messages/${bob.id}`)).some((m) => m.text === 'привет, Боб' && m.read), { what: 'read on the service' });
      await held.release();
      // Bob has the chat open: the message is read at once and Alice's tick turns blue.
      await a.page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="message"]')].some((el) => el.textContent.includes('привет, Боб') && el.querySelector('[data-receipt="read"]')),
        { timeout: 15000, polling: 100 },
      );
      // The live copy carries its stored id: Bob answers it and the reply pill quotes it.
      const live = await b.page.$$eval('[data-testid="message"]', (els) => els.find((el) => el.textContent.includes('привет, Боб')).dataset.messageId);
      assert.ok(Number(live) > 0);

      const row = `[data-testid="message"][data-message-id]`;
      const mine = await a.page.$$eval(row, (els) => els.find((el) => el.textContent.includes('привет, Боб')).dataset.messageId);
      await a.page.hover(`[data-message-id="${mine}"]`);
      await a.page.click(`[data-message-id="${mine}"] [aria-label="Выбрать"]`);
      await a.page.locator('::-p-text(1 выбрано)').wait();
      await a.page.locator('.kit-selection-bar ::-p-text(Удалить)').click();
      await a.page.locator('::-p-text(Удалить у всех)').click();
      await a.page.waitForFunction((id) => !document.querySelector(`[data-message-id="${id}"]`), { timeout: 15000 }, mine);
      await b.page.waitForFunction((id) => !document.querySelector(`[data-message-id="${id}"]`), { timeout: 15000 }, mine);
      assert.equal(await messagesWith(b.page, 'начало'), 1);
    } finally {
      await a.context.close();
      await b.context.close();
    }
  });

  test('a refused send leaves the outbox: the text stays on screen marked unsent, and the reason shows', async () => {
    const [alice, bob] = [await newUser('Alice'), await newUser('Bob')];
    await api(bob, 'POST', '/api/messages', { receiverId: alice.id, text: 'начало' });
    await api(bob, 'POST', '/api/block', { user_id: alice.id });
    const a = await signedIn(alice);
    try {
      await openChat(a, bob);
      await type(a.page, 'не дойдёт');
      await a.page.locator('::-p-text(Нельзя отправить сообщение этому пользователю)').wait();
      await a.page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="message"]')].some((el) => el.textContent.includes('не дойдёт') && el.querySelector('[data-receipt="failed"]')),
        { timeout: 15000 },
      );
      assert.equal(await a.page.evaluate((id) => localStorage.getItem(`zorvane-outbox-${id}`), alice.id), null);
    } finally {
      await a.context.close();
    }
  });

  test('a recorded voice message uploads with progress and its listened receipt reaches the sender', async () => {
    const [alice, bob] = [await newUser('Alice'), await newUser('Bob')];
    await api(bob, 'POST', '/api/messages', { receiverId: alice.id, text: 'начало' });
    const a = await signedIn(alice);
    const b = await signedIn(bob);
    try {
      await openChat(a, bob);
      await openChat(b, alice);
      // Remember every upload card and progress value the page shows.
      await a.page.evaluate(() => {
        window.seenProgress = [];
        new MutationObserver(() => {
          const shown = document.querySelector('[data-testid="upload-progress"]');
          if (shown) window.seenProgress.push(shown.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await click(a.page, 'Голосовое сообщение');
      await a.page.locator('::-p-text(Запись... 0:02)').wait();
      await a.page.locator('::-p-text(Готово)').click();
      await a.page.locator('.kit-recording ::-p-text(Отправить)').click();
      await b.page.waitForSelector('[data-testid="voice-player"]', { timeout: 20000 });
      await a.page.waitForSelector('[data-testid="voice-player"]');
      const progress = await a.page.evaluate(() => window.seenProgress);
      assert.ok(progress.length > 0 && progress.every((p) => /^\d+%$/.test(p)), JSON.stringify(progress));

      // The waveform and the length come from the decoded recording (its container has no length).
      await b.page.waitForFunction(() => !document.querySelector('[data-testid="voice-player"] .kit-voice-time').textContent.endsWith('/ 0:00'), { timeout: 15000 });
      await b.page.click('[data-testid="voice-player"] .kit-voice-play');
      await waitFor(async () => (await api(alice, 'GET', `/api/messages/${bob.id}`)).some((m) => m.attachmentType === 'audio' && m.listenedAt), { what: 'listened on the service' });
      const voice = await a.page.$eval('[data-testid="voice-player"]', (el) => el.closest('[data-testid="message"]').dataset.messageId);
      await a.page.click(`[data-message-id="${voice}"] [data-testid="voice-player"]`, { button: 'right' });
      await a.page.locator('::-p-text(Прослушано:)').wait();
    } finally {
      await a.context.close();
      await b.context.close();
    }
  });
});

describe('servers', () => {
  test('an invite link joins the server with the welcome line; a channel message reaches the other member once', async () => {
    const [owner, guest] = [await newUser('Olga'), await newUser('Gleb')];
    const created = await api(owner, 'POST', '/api/servers', { name: 'Клуб' });
    const server = await api(owner, 'GET', `/api/servers/${created.id}`);
    const o = await signedIn(owner);
    const g = await signedIn(guest, `/?invite=${server.inviteCode}`);
    try {
      await g.page.waitForSelector('[data-testid="invite-dialog"]');
      await g.page.locator('::-p-text(1 участник)').wait();
      assert.equal(new URL(g.page.url()).search, '');
      await g.page.locator('::-p-text(Подключиться)').click();
      await g.page.waitForSelector('[data-testid="server-view"]');
      await g.page.locator(`::-p-text(${guest.nickname} присоединился(ась) к серверу)`).wait();

      await o.page.click(`[data-row="server-${server.id}"]`);
      await o.page.waitForSelector('[data-testid="server-view"] .kit-input');
      await type(g.page, 'всем привет');
      await waitMessage(o.page, 'всем привет');
      await waitMessage(g.page, 'всем привет');
      // The echo of the sender's own message and any late delivery leave one copy on each side.
      await type(o.page, 'и тебе');
      await waitMessage(g.page, 'и тебе');
      assert.equal(await messagesWith(o.page, 'всем привет'), 1);
      assert.equal(await messagesWith(g.page, 'всем привет'), 1);
      assert.equal(await messagesWith(o.page, 'и тебе'), 1);
    } finally {
      await o.context.close();
      await g.context.close();
    }
  });

  test('a reply in a server channel reaches the service and the other member, and the reply bar goes; a channel offers no selection', async () => {
    const [owner, member] = [await newUser('Olga'), await newUser('Misha')];
    const created = await api(owner, 'POST', '/api/servers', { name: 'Клуб' });
    const server = await api(owner, 'GET', `/api/servers/${created.id}`);
    await api(member, 'POST', `/api/servers/join/${server.inviteCode}`);
    const channel = server.channels.find((c) => c.type === 'text');
    const [o, m] = [await signedIn(owner), await signedIn(member)];
    try {
      for (const side of [o, m]) {
        await side.page.click(`[data-row="server-${server.id}"]`);
        await side.page.waitForSelector('[data-testid="server-view"] .kit-input');
      }
      await type(o.page, 'кто придёт вечером?');
      await waitMessage(m.page, 'кто придёт вечером?');
      const questionId = await m.page.$$eval('[data-testid="message"]', (els) => els.find((el) => el.textContent.includes('кто придёт вечером?')).dataset.messageId);
      const question = `[data-testid="message"][data-message-id="${questionId}"]`;
      await m.page.hover(question);
      // Only the action a server channel has is offered.
      assert.equal(await m.page.$(`${question} button[title="Выбрать"]`), null);
      await m.page.click(`${question} button[title="Ответить"]`);
      await m.page.waitForSelector('.kit-reply-bar');
      await type(m.page, 'я приду');
      await m.page.waitForFunction(() => !document.querySelector('.kit-reply-bar'), { timeout: 15000 });
      // The owner sees the answer with the question quoted; the service keeps what it answers.
      await o.page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="message"]')].some((el) => el.textContent.includes('я приду') && el.querySelector('.kit-reply-pill')?.textContent.includes('кто придёт вечером?')),
        { timeout: 15000, polling: 100 },
      );
      const history = await api(owner, 'GET', `/api/servers/${server.id}/channels/${channel.id}/messages`);
      assert.equal(history.find((x) => x.text === 'я приду')?.replyToId, Number(questionId));
    } finally {
      await o.context.close();
      await m.context.close();
    }
  });

  test("the owner's changes reach a member's open server view and list: a new name, a new channel, a deleted one, the server's deletion", async () => {
    const [owner, member] = [await newUser('Olga'), await newUser('Misha')];
    const created = await api(owner, 'POST', '/api/servers', { name: 'Клуб' });
    const server = await api(owner, 'GET', `/api/servers/${created.id}`);
    await api(member, 'POST', `/api/servers/join/${server.inviteCode}`);
    const m = await signedIn(member);
    try {
      await m.page.click(`[data-row="server-${server.id}"]`);
      await m.page.waitForSelector('[data-testid="server-view"] .kit-input');
      const path = `/api/servers/${server.id}`;
      await api(owner, 'PUT', path, { name: 'Клуб любителей' });
      const added = await api(owner, 'POST', `${path}/channels`, { name: 'объявления', type: 'text', categoryId: null });
      await m.page.waitForSelector(`[data-channel-id="${added.id}"]`, { timeout: 15000 });
      await m.page.locator('.srv-name ::-p-text(КЛУБ ЛЮБИТЕЛЕЙ)').wait();
      await m.page.locator(`[data-row="server-${server.id}"] ::-p-text(Клуб любителей)`).wait();
      // The member reads the new channel; the owner deletes it: the view goes back to the first one.
      await m.page.click(`[data-channel-id="${added.id}"]`);
      await m.page.locator('.kit-header-title ::-p-text(# объявления)').wait();
      await api(owner, 'DELETE', `${path}/channels/${added.id}`);
      await m.page.waitForFunction((id) => !document.querySelector(`[data-channel-id="${id}"]`), { timeout: 15000 }, added.id);
      const first = server.channels.find((c) => c.type === 'text');
      await m.page.waitForSelector(`.srv-channel.active[data-channel-id="${first.id}"]`, { timeout: 15000 });
      // Away from the server, its deletion still takes it off the member's list.
      await m.page.click('.rail-entry[data-tab="contacts"]');
      await m.page.click('.rail-entry[data-tab="chats"]');
      await m.page.waitForFunction(() => !document.querySelector('[data-testid="server-view"]'), { timeout: 15000 });
      await api(owner, 'DELETE', path);
      await m.page.waitForFunction((id) => !document.querySelector(`[data-row="server-${id}"]`), { timeout: 15000 }, server.id);
    } finally {
      await m.context.close();
    }
  });

  test('a malicious invite code makes no request and leaves the address', async () => {
    const user = await newUser('Mal');
    const opened = await signedIn(user, '/?invite=..%2F..%2Fgroups%2F7%2Fjoin');
    try {
      await opened.page.waitForFunction(() => window.location.search === '', { timeout: 15000 });
      await waitFor(() => opened.consoleLines.some((l) => l.includes('invite code ignored')), { what: 'the refusal' });
      // Unchecked, the code would have become /api/servers/preview/../../groups/7/join = /api/groups/7/join.
      const suspicious = opened.requests.filter((url) => /\/api\/(servers\/(preview|join)|groups\/7)/.test(url));
      assert.deepEqual(suspicious, []);
      assert.equal(await opened.page.$('[data-testid="invite-dialog"]'), null);
    } finally {
      await opened.context.close();
    }
  });
});
