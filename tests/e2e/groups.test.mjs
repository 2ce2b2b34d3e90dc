// Groups and broadcast channels end to end: three users in Chromium against the development
// service, with a fake microphone for voice posts.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { pagesSuite } from './appSession.mjs';
import { waitFor } from './harness.mjs';

const { newUser, api, signedIn } = pagesSuite();

const T = { timeout: 20000, polling: 100 };
const waitText = (page, selector, text) =>
  page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((el) => el.textContent.includes(t)), T, selector, text);
const messageId = (page, text) =>
  page.$$eval('[data-testid="message"]', (els, t) => els.find((el) => el.textContent.includes(t))?.dataset.messageId, text);

async function openGroup(opened, group) {
  await opened.page.waitForSelector(`[data-row="group-${group.id}"]`, { timeout: 20000 });
  await opened.page.click(`[data-row="group-${group.id}"]`);
  // The composer shows once the group has loaded and membership is known.
  await opened.page.waitForSelector('[data-testid="group-chat"] .kit-input', T);
}

/** The "Прочитано:" line of the status panel of the sender's message. */
async function readLine(page, text) {
  const id = await messageId(page, text);
  await page.click(`[data-message-id="${id}"] .kit-text`, { button: 'right' });
  const line = await page.$eval('.kit-status', (el) => el.textContent);
  await page.keyboard.press('Escape');
  return line;
}
const tickOf = (page, text) =>
  page.$$eval('[data-testid="message"]', (els, t) => els.find((el) => el.textContent.includes(t))?.querySelector('[data-receipt]')?.dataset.receipt, text);

describe('groups', () => {
  test('a message reaches both members live; the tick turns read only when both have read; a kicked member\'s chat closes', async () => {
    const [ann, ben, cat] = [await newUser('Ann'), await newUser('Ben'), await newUser('Cat')];
    const group = await api(ann, 'POST', '/api/groups', { name: 'Трое', memberIds: [ben.id, cat.id] });
    const [a, b, c] = await Promise.all([signedIn(ann), signedIn(ben), signedIn(cat)]);
    try {
      await Promise.all([openGroup(a, group), openGroup(b, group), openGroup(c, group)]);
      await a.page.type('.kit-input', 'всем привет');
      await a.page.keyboard.press('Enter');
      await Promise.all([waitText(b.page, '[data-testid="message"]', 'всем привет'), waitText(c.page, '[data-testid="message"]', 'всем привет')]);
      // Both have it open, so both read it: the tick turns read and the panel counts two of two.
      await a.page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="message"]')].some((el) => el.textContent.includes('всем привет') && el.querySelector('[data-receipt="read"]')),
        T,
      );
      assert.match(await readLine(a.page, 'всем привет'), /Прочитано:\s*2 из 2/);
      // Authors are named on others' messages.
      await waitText(b.page, '.kit-author', ann.nickname);

      // Cat leaves the chat; the next message is read by Ben alone and stays a single tick.
      await c.page.click('[data-testid="group-chat"] [aria-label="Закрыть"]');
      await c.page.waitForFunction(() => !document.querySelector('[data-testid="group-chat"]'), T);
      await a.page.type('.kit-input', 'второе');
      await a.page.keyboard.press('Enter');
      await waitText(b.page, '[data-testid="message"]', 'второе');
      await waitFor(async () => /1 из 2/.test(await readLine(a.page, 'второе')), { what: 'one reader of two' });
      assert.equal(await tickOf(a.page, 'второе'), 'sent');
      await openGroup(c, group);
      await a.page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="message"]')].some((el) => el.textContent.includes('второе') && el.querySelector('[data-receipt="read"]')),
        T,
      );

      // The owner removes Cat from the settings: Cat's open chat closes.
      await a.page.click('[aria-label="Настройки группы"]');
      await a.page.waitForSelector(`[data-testid="group-member"][data-user-id="${cat.id}"]`);
      await a.page.click(`[data-testid="group-member"][data-user-id="${cat.id}"] [aria-label="Действия"]`);
      await a.page.locator('[role="menuitem"] ::-p-text(Удалить)').click();
      await c.page.waitForFunction(() => !document.querySelector('[data-testid="group-chat"]'), T);
      await waitText(b.page, '.kit-system', 'был(а) удалён(а) из группы');
    } finally {
      await Promise.all([a, b, c].map((x) => x.context.close()));
    }
  });

  test('a file sent to the group shows its upload card with progress and reaches the other member', async () => {
    const [ann, ben] = [await newUser('Ann'), await newUser('Ben')];
    const group = await api(ann, 'POST', '/api/groups', { name: 'Файлы', memberIds: [ben.id] });
    const folder = mkdtempSync(join(tmpdir(), 'zorvane-group-upload-'));
    const file = join(folder, 'смета.bin');
    writeFileSync(file, randomBytes(4 << 20));
    const [a, b] = await Promise.all([signedIn(ann), signedIn(ben)]);
    try {
      await Promise.all([openGroup(a, group), openGroup(b, group)]);
      await a.page.evaluate(() => {
        window.seenProgress = [];
        new MutationObserver(() => {
          const shown = document.querySelector('[data-testid="group-chat"] [data-testid="upload-card"]');
          if (shown) window.seenProgress.push(shown.querySelector('[data-testid="upload-progress"]').textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      const input = await a.page.$('[data-testid="group-chat"] [data-testid="composer-file"]');
      await input.uploadFile(file);
      await waitText(b.page, '[data-testid="group-chat"] .kit-file', 'смета.bin');
      await waitText(a.page, '[data-testid="group-chat"] .kit-file', 'смета.bin');
      await a.page.waitForFunction(() => !document.querySelector('[data-testid="upload-card"]'), T);
      const progress = await a.page.evaluate(() => window.seenProgress);
      assert.ok(progress.length > 0 && progress.every((p) => /^\d+%$/.test(p)), JSON.stringify(progress));
      const stored = await api(ben, 'GET', `/api/groups/${group.id}/messages`);
      assert.equal(stored.filter((m) => m.attachmentName === 'смета.bin' && m.attachmentSize === 4 << 20).length, 1);
    } finally {
      await Promise.all([a, b].map((x) => x.context.close()));
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('a public group found by search shows its preview and joins; an invitation-only one cannot be joined', async () => {
    const [owner, guest] = [await newUser('Owner'), await newUser('Guest')];
    const open = await api(owner, 'POST', '/api/groups', { name: 'Клуб садоводов', memberIds: [], isPublic: true, slug: `garden-${owner.id}`, openJoin: true });
    await api(owner, 'POST', `/api/groups/${open.id}/messages`, { text: 'секретная грядка' });
    await api(owner, 'POST', '/api/groups', { name: 'Клуб закрытый', memberIds: [], isPublic: true, slug: `closed-${owner.id}`, openJoin: false });
    const g = await signedIn(guest);
    try {
      await g.page.type('input[placeholder="Поиск сообщений..."]', 'Клуб');
      await g.page.locator('::-p-text(Клуб закрытый)').click();
      await g.page.locator('::-p-text(Только по приглашению администратора)').wait();
      await g.page.locator('::-p-text(Клуб садоводов)').click();
      await g.page.locator('::-p-text(Вступить в группу)').wait();
      assert.equal(await g.page.$$eval('[data-testid="message"]', (els) => els.length), 0);
      assert.equal(await g.page.$('.kit-input'), null);
      await g.page.locator('::-p-text(Вступить в группу)').click();
      await g.page.waitForSelector('[data-testid="group-chat"] .kit-input', T);
      await waitText(g.page, '[data-testid="message"]', 'секретная грядка');
      await waitText(g.page, '.kit-system', `${guest.nickname} вступил(а) в группу`);
    } finally {
      await g.context.close();
    }
  });
});

describe('broadcast channels', () => {
  test('the wizard makes the slug from a Cyrillic name; posts reach a subscriber live with a notification only while the channel is closed; voice posts play; comments, replies and new settings reach open pages live', async () => {
    const [owner, reader] = [await newUser('Editor'), await newUser('Reader')];
    const o = await signedIn(owner);
    const r = await signedIn(reader);
    try {
      await o.page.locator('::-p-text(Создать канал)').click();
      await o.page.type('input[placeholder="напр. Новости технологий"]', 'Вести Щукино');
      await o.page.locator('::-p-text(Далее)').click();
      const slug = await o.page.$eval('input[aria-label="Уникальная ссылка"]', (el) => el.value);
      assert.equal(slug, 'vesti-schukino');
      await o.page.locator('::-p-text(Далее)').click();
      await o.page.locator('.msg-dialog .msg-button.primary ::-p-text(Создать канал)').click();
      await o.page.waitForSelector('[data-testid="channel-page"] .kit-input', T);
      // The wizard has closed: nothing covers the page.
      await o.page.waitForFunction(() => !document.querySelector('.msg-dialog-backdrop'), T);

      const { channel } = await api(reader, 'GET', `/api/channels/${slug}`);
      await api(reader, 'POST', `/api/channels/${channel.id}/subscribe`);
      // Reader on the main view: the post comes with an in-page notification.
      await o.page.type('.kit-input', 'первая новость');
      await o.page.keyboard.press('Enter');
      await waitText(r.page, '.notification-body', 'первая новость');
      await r.page.waitForSelector(`[data-row="channel-${channel.id}"]`, T);
      await r.page.click(`[data-row="channel-${channel.id}"]`);
      await waitText(r.page, '[data-testid="post"]', 'первая новость');
      const notificationsBefore = await r.page.$$eval('.notification-body', (els) => els.length);

      // With the page open: live, and no new notification.
      await o.page.locator('.ch-as ::-p-text(Профиль)').click();
      await o.page.type('.kit-input', 'вторая от автора');
      await o.page.keyboard.press('Enter');
      await waitText(r.page, '[data-testid="post"]', 'вторая от автора');
      await waitText(r.page, '.ch-post-name', owner.nickname);
      assert.ok((await r.page.$$eval('.notification-body', (els) => els.filter((el) => el.textContent.includes('вторая')).length)) === 0);
      assert.ok((await r.page.$$eval('.notification-body', (els) => els.length)) <= notificationsBefore);

      // A voice post from the fake microphone plays on the reader's page.
      await o.page.click('[aria-label="Голосовое сообщение"]');
      await o.page.locator('::-p-text(Запись... 0:02)').wait();
      await o.page.locator('::-p-text(Готово)').click();
      await o.page.locator('.kit-recording ::-p-text(Отправить)').click();
      await r.page.waitForSelector('[data-testid="post"] [data-testid="voice-player"]', T);
      await r.page.click('[data-testid="voice-player"] .kit-voice-play');
      await r.page.waitForFunction(() => [...document.querySelectorAll('audio')].some((a) => a.currentTime > 0), T);

      // A comment and the owner's reply to it.
      const firstPost = await r.page.$$eval('[data-testid="post"]', (els) => els.find((el) => el.textContent.includes('первая новость')).dataset.postId);
      await r.page.click(`[data-post-id="${firstPost}"] [data-testid="comment-button"]`);
      await r.page.type(`[data-post-id="${firstPost}"] input[placeholder="Комментарий..."]`, 'отличная новость');
      await r.page.keyboard.press('Enter');
      await waitText(r.page, '[data-testid="comment"]', 'отличная новость');
      await o.page.click(`[data-post-id="${firstPost}"] [data-testid="comment-button"]`);
      await waitText(o.page, '[data-testid="comment"]', 'отличная новость');
      await o.page.click(`[data-post-id="${firstPost}"] [data-testid="comment"] [aria-label="Ответить"]`);
      await o.page.type(`[data-post-id="${firstPost}"] input[placeholder="@${reader.nickname}..."]`, 'спасибо!');
      await o.page.keyboard.press('Enter');
      await waitText(o.page, '.ch-comment-quote', `@${reader.nickname} отличная новость`);
      const comments = await api(reader, 'GET', `/api/posts/${firstPost}/comments`);
      assert.deepEqual(comments.map((c) => [c.text, c.replyToNickname ?? null]), [['отличная новость', null], ['спасибо!', reader.nickname]]);
      // The reply reaches the reader's open comments live; each page shows every comment once.
      await waitText(r.page, '[data-testid="comment"]', 'спасибо!');
      const shownComments = (page) => page.$$eval(`[data-post-id="${firstPost}"] [data-testid="comment"]`, (els) => els.length);
      assert.deepEqual([await shownComments(r.page), await shownComments(o.page)], [2, 2]);
      // The owner deletes the reader's comment: it leaves the reader's page, and the count follows.
      await o.page.click(`[data-post-id="${firstPost}"] [data-testid="comment"] [aria-label="Удалить комментарий"]`);
      await r.page.waitForFunction((id) => document.querySelectorAll(`[data-post-id="${id}"] [data-testid="comment"]`).length === 1, T, firstPost);
      assert.match(await r.page.$eval(`[data-post-id="${firstPost}"] [data-testid="comment"]`, (el) => el.textContent), /спасибо!/);
      await r.page.click(`[data-post-id="${firstPost}"] [data-testid="comment-button"]`);
      await waitText(r.page, `[data-post-id="${firstPost}"] [data-testid="comment-button"]`, '💬 1');

      // The owner renames the channel and turns comments off: the reader's open page follows.
      await api(owner, 'PUT', `/api/channels/${channel.id}`, { name: 'Вести района', allowComments: false });
      await waitText(r.page, '[data-testid="channel-page"] .kit-header-title', 'Вести района');
      await r.page.waitForFunction(() => !document.querySelector('[data-testid="comment-button"]'), T);
      await waitText(r.page, `[data-row="channel-${channel.id}"]`, 'Вести района');
    } finally {
      await o.context.close();
      await r.context.close();
    }
  });
});
