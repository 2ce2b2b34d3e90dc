// Contacts end to end: two users in Debian's Chromium against the development service. A friend
// request reaches the other user as a notification, is answered from the profile card it opens,
// and both address books then hold each other; blocking asks first and is undone from the privacy
// settings; the avatar crop delivers a 512 × 512 JPEG.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchChromium, repoRoot, startDevService, waitFor } from './harness.mjs';
import { callAs, clickText, openSignedIn, registerUser, selectTab, waitText } from './appSession.mjs';

const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

let svc;
let browser;

before(async () => {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
  svc = await startDevService({ staticDir: distDir });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await svc?.stop();
});

const contactNames = (page) => page.$$eval('.contacts-row[data-contact] .contacts-row-name', (els) => els.map((el) => el.textContent));

describe('friend requests and contacts', () => {
  test('a request is notified, accepted from the profile card, and both contact lists show each other', async () => {
    const vera = await registerUser(svc, 'Vera');
    const oleg = await registerUser(svc, 'Oleg');
    const a = await openSignedIn(browser, svc, vera);
    const b = await openSignedIn(browser, svc, oleg);
    try {
      // Vera finds Oleg on the service (no contact matches) and asks him from his profile card.
      await selectTab(a.page, 'contacts');
      await waitText(a.page, '.contacts-empty-title', 'У вас ещё нет контактов');
      await a.page.locator('.contacts-search').fill('Ol');
      await a.page.waitForSelector(`.contacts-row[data-found="${oleg.id}"]`);
      await a.page.click(`.contacts-row[data-found="${oleg.id}"] .contacts-row-name`);
      await waitText(a.page, '.profile-card-id', `ID: ${oleg.id}`);
      await clickText(a.page, 'Добавить в друзья');
      await waitText(a.page, '.profile-card-result', 'Заявка отправлена');

      // Oleg is notified; the notification opens Vera's card, where asking back accepts.
      await waitText(b.page, '.notification-body', 'Vera хочет добавить вас в друзья');
      await b.page.click('.notification-card');
      await waitText(b.page, '.profile-card-id', `ID: ${vera.id}`);
      await clickText(b.page, 'Добавить в друзья');
      await waitText(b.page, '.profile-card-result', 'Добавлен в друзья');
      // A friend is not offered the request again.
      await b.page.waitForFunction(() => ![...document.querySelectorAll('.profile-card-box button')].some((el) => el.textContent === 'Добавить в друзья'));

      // Vera hears of it and her open contacts screen reloads; Oleg's shows her.
      await waitText(a.page, '.toast-message', 'Oleg принял вашу заявку');
      await a.page.keyboard.press('Escape');
      await a.page.click('.contacts-search', { clickCount: 3 });
      await a.page.keyboard.press('Backspace');
      await a.page.waitForFunction(() => [...document.querySelectorAll('.contacts-row[data-contact] .contacts-row-name')].some((el) => el.textContent === 'Oleg'));
      // The heading counts him, online.
      await a.page.waitForFunction(() => document.querySelector('.contacts-count')?.textContent === '1 контакт1 в сети');
      await b.page.mouse.click(5, 5); // a click outside closes the card
      await b.page.waitForSelector('.profile-card-layer', { hidden: true });
      await selectTab(b.page, 'contacts');
      await b.page.waitForSelector(`.contacts-row[data-contact="${vera.id}"]`);
      assert.deepEqual(await contactNames(b.page), ['Vera', 'Vera']); // online: in "В сети" and in "Все контакты"

      // Renaming shows the private name and the nickname beneath it.
      await b.page.click(`.contacts-row[data-contact="${vera.id}"] [aria-label="Ещё"]`);
      await clickText(b.page, 'Переименовать');
      await b.page.locator('.msg-dialog input').fill('Вера Петровна');
      await clickText(b.page, 'Сохранить');
      await waitText(b.page, '.contacts-row-name', 'Вера Петровна');
      await waitText(b.page, '.contacts-row-sub', '@Vera');
    } finally {
      await a.context.close();
      await b.context.close();
    }
  });

  test('incoming requests are accepted or declined from the contacts screen', async () => {
    const ada = await registerUser(svc, 'Ada');
    const bo = await registerUser(svc, 'Bo');
    const cy = await registerUser(svc, 'Cy');
    const page = await openSignedIn(browser, svc, ada);
    try {
      await callAs(svc, bo, '/api/friend-requests', { method: 'POST', body: { nickname: 'Ada' } });
      await selectTab(page.page, 'contacts');
      await page.page.waitForSelector('.contacts-row[data-request]');
      // A request arriving while the screen is open joins the list.
      await callAs(svc, cy, '/api/friend-requests', { method: 'POST', body: { nickname: 'Ada' } });
      await page.page.waitForFunction(() => document.querySelectorAll('.contacts-row[data-request]').length === 2);
      const byAsker = new Map((await callAs(svc, ada, '/api/friend-requests/incoming')).map((r) => [r.user.id, r.id]));
      await clickText(page.page, 'Принять', `.contacts-row[data-request="${byAsker.get(bo.id)}"] button`);
      await page.page.waitForSelector(`.contacts-row[data-contact="${bo.id}"]`);
      await clickText(page.page, 'Отклонить', `.contacts-row[data-request="${byAsker.get(cy.id)}"] button`);
      await page.page.waitForSelector('.contacts-row[data-request]', { hidden: true });
      assert.deepEqual((await callAs(svc, bo, '/api/contacts')).map((c) => c.id), [ada.id]);
      assert.deepEqual((await callAs(svc, ada, '/api/contacts')).map((c) => c.id), [bo.id]);
      assert.deepEqual(await callAs(svc, cy, '/api/contacts'), []);
    } finally {
      await page.context.close();
    }
  });

  test('blocking asks first; the privacy section lists the blocked user and unblocks him', async () => {
    const kira = await registerUser(svc, 'Kira');
    const spam = await registerUser(svc, 'Spammer');
    const k = await openSignedIn(browser, svc, kira);
    try {
      await selectTab(k.page, 'contacts');
      await k.page.locator('.contacts-search').fill('Spam');
      await k.page.locator(`.contacts-row[data-found="${spam.id}"] .contacts-row-name`).click();
      await clickText(k.page, 'Заблокировать');
      // The first click only asks.
      await k.page.waitForSelector('.profile-card-confirm');
      assert.deepEqual(await callAs(svc, kira, '/api/blocked'), []);
      await clickText(k.page, 'Отмена');
      await k.page.waitForSelector('.profile-card-confirm', { hidden: true });
      assert.deepEqual(await callAs(svc, kira, '/api/blocked'), []);
      await clickText(k.page, 'Заблокировать');
      await clickText(k.page, 'Заблокировать', '.profile-card-confirm button');
      await waitText(k.page, '.profile-card-result', 'Пользователь заблокирован');
      assert.deepEqual((await callAs(svc, kira, '/api/blocked')).map((u) => u.id), [spam.id]);
      await k.page.keyboard.press('Escape');
      await k.page.mouse.click(5, 5);

      await selectTab(k.page, 'settings');
      await k.page.locator('.settings-menu-item[data-section="privacy"]').click();
      await k.page.waitForSelector(`.privacy-blocked[data-blocked="${spam.id}"]`);
      // A privacy choice is sent alone and the answer replaces the settings.
      await k.page.click('[data-setting="whoCanMessage"] .privacy-choice:not(.active)');
      await waitFor(async () => (await callAs(svc, kira, '/api/privacy')).whoCanMessage === 'contacts', { what: 'privacy change' });
      await k.page.waitForSelector('[data-setting="whoCanMessage"] .privacy-choice.active:nth-child(2)');

      await clickText(k.page, 'Разблокировать');
      await k.page.waitForSelector(`.privacy-blocked[data-blocked="${spam.id}"]`, { hidden: true });
      assert.deepEqual(await callAs(svc, kira, '/api/blocked'), []);
    } finally {
      await k.context.close();
    }
  });
});

describe('avatar crop', () => {
  test('the cropped avatar is a 512 × 512 JPEG', async () => {
    const mira = await registerUser(svc, 'Mira');
    const m = await openSignedIn(browser, svc, mira);
    try {
      await selectTab(m.page, 'settings');
      await m.page.locator('.settings-menu-item[data-section="profile"]').click();
      await m.page.waitForSelector('input[data-role="avatar-file"]');
      // A wide picture, chosen in the page as if from the file dialog.
      await m.page.evaluate(async () => {
        const canvas = document.createElement('canvas');
        canvas.width = 900;
        canvas.height = 500;
        const g = canvas.getContext('2d');
        g.fillStyle = '#2255ee';
        g.fillRect(0, 0, 900, 500);
        g.fillStyle = '#ffcc00';
        g.fillRect(400, 200, 100, 100);
        const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
        const input = document.querySelector('input[data-role="avatar-file"]');
        const transfer = new DataTransfer();
        transfer.items.add(new File([blob], 'wide.png', { type: 'image/png' }));
        input.files = transfer.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await m.page.waitForSelector('.crop-square');
      const square = await m.page.$eval('.crop-square', (el) => ({ w: el.offsetWidth, h: el.offsetHeight }));
      assert.equal(square.w, 140); // 70 % of the fitted height (360 × 500 / 900 = 200)
      // Drag the south-east corner outwards: the square grows about its centre.
      const handle = await m.page.$('.crop-handle.se');
      const box = await handle.boundingBox();
      await m.page.mouse.move(box.x + 7, box.y + 7);
      await m.page.mouse.down();
      await m.page.mouse.move(box.x + 27, box.y + 27, { steps: 4 });
      await m.page.mouse.up();
      // The moves update the square at input priority and may still be rendering once the button is up.
      const squareWidth = () => m.page.$eval('.crop-square', (el) => el.offsetWidth);
      await waitFor(async () => (await squareWidth()) === 180, { timeout: 5000, what: 'the grown square' }).catch(() => {});
      assert.equal(await squareWidth(), 180);
      await clickText(m.page, 'Сохранить', '.crop-dialog button');
      await waitText(m.page, '.toast-message', 'Аватар обновлён');
      const me = await callAs(svc, mira, '/api/me');
      assert.match(me.avatar, /^\/uploads\//);
      const decoded = await m.page.evaluate(async (url) => {
        const blob = await (await fetch(url)).blob();
        const head = new Uint8Array(await blob.slice(0, 3).arrayBuffer());
        const bitmap = await createImageBitmap(blob);
        const canvas = new OffscreenCanvas(1, 1);
        const g = canvas.getContext('2d');
        g.drawImage(bitmap, 256, 256, 1, 1, 0, 0, 1, 1); // the centre of the crop: the yellow square
        return { head: [...head], width: bitmap.width, height: bitmap.height, centre: [...g.getImageData(0, 0, 1, 1).data] };
      }, svc.url + me.avatar);
      assert.deepEqual(decoded.head, [0xff, 0xd8, 0xff]);
      assert.deepEqual([decoded.width, decoded.height], [512, 512]);
      assert.ok(decoded.centre[0] > 200 && decoded.centre[2] < 80, `centre pixel ${decoded.centre}`);
      // The own avatar in the rail follows.
      await m.page.waitForFunction((path) => document.querySelector('.rail-avatar img')?.src.endsWith(path), {}, me.avatar);
    } finally {
      await m.context.close();
    }
  });
});
