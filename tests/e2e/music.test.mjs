// Music end to end in Debian's Chromium against the development service and its demo library: a
// track plays from the music page (the audio element's position advances), nothing opens audio
// before that, the mini player takes over on another tab, the chosen speaker holds for music, and
// the page works without WebGL.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchChromium, repoRoot, startDevService, waitFor } from './harness.mjs';
import { clickText, openSignedIn, registerUser, selectTab } from './appSession.mjs';

const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const AUTOPLAY = '--autoplay-policy=no-user-gesture-required';

let svc;

before(async () => {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
  svc = await startDevService({ staticDir: distDir });
});

after(async () => {
  await svc?.stop();
});

/** Counts audio contexts the page creates. */
const countAudioContexts = () => {
  const Original = window.AudioContext;
  window.__audioContexts = 0;
  window.AudioContext = class extends Original {
    constructor(...args) {
      super(...args);
      window.__audioContexts++;
    }
  };
};

const audioTime = (page) => page.evaluate(() => window.zorvaneMusicPlayer?.audioElement()?.currentTime ?? -1);

async function openMusic(browser, nickname) {
  const user = await registerUser(svc, nickname);
  const opened = await openSignedIn(browser, svc, user);
  await opened.page.evaluateOnNewDocument(countAudioContexts);
  await opened.page.reload();
  await opened.page.waitForSelector('.nav-rail');
  await selectTab(opened.page, 'music');
  await opened.page.waitForSelector('.mp-row[data-track]', { timeout: 20000 });
  return { ...opened, user };
}

describe('music player', () => {
  test('a track plays from the music page and the mini player shows it on another tab', async () => {
    const browser = await launchChromium({ args: [AUTOPLAY] });
    try {
      const m = await openMusic(browser, 'Melo');
      const { page } = m;
      assert.equal(await page.evaluate(() => window.__audioContexts), 0, 'no audio context before playing');
      assert.equal(await audioTime(page), -1, 'no audio element before playing');
      assert.equal(await page.$('.mp-mini'), null, 'no mini player on the music page');
      await page.waitForSelector('.mp-visualiser[data-webgl="on"] canvas');

      const first = await page.$eval('.mp-row[data-track]', (row) => ({ id: row.dataset.track, title: row.querySelector('.mp-row-title').textContent }));
      await page.click('.mp-row[data-track]');
      await waitFor(async () => (await audioTime(page)) > 0.5, { what: 'audio position', timeout: 20000 });
      const t1 = await audioTime(page);
      await waitFor(async () => (await audioTime(page)) > t1 + 0.3, { what: 'audio position advancing' });
      assert.equal(await page.evaluate(() => window.__audioContexts), 1, 'one audio context, created by playing');
      await page.waitForFunction(() => document.querySelector('.mp-now-label')?.textContent.startsWith('Сейчас играет · 01 /'));

      // Another tab: the mini player shows the same track while it keeps playing.
      await selectTab(page, 'chats');
      await page.waitForSelector(`.mp-mini[data-track="${first.id}"]`);
      assert.equal(await page.$eval('.mp-mini-title', (el) => el.textContent), first.title);
      const t2 = await audioTime(page);
      await waitFor(async () => (await audioTime(page)) > t2 + 0.3, { what: 'audio advancing on another tab' });
      await page.waitForFunction(() => /^0:0[1-9]|^0:[1-5]\d/.test(document.querySelector('.mp-mini-seek span')?.textContent ?? ''));

      // "Следующий" moves on within the list; pause from the mini player stops the element.
      await page.click('.mp-mini [aria-label="Следующий"]');
      await page.waitForFunction((id) => document.querySelector('.mp-mini')?.dataset.track !== id, {}, first.id);
      await page.click('.mp-mini [aria-label="Пауза"]');
      await page.waitForFunction(() => window.zorvaneMusicPlayer.audioElement().paused && !window.zorvaneMusicPlayer.getSnapshot().isPlaying);
      await page.click('.mp-mini [aria-label="Закрыть плеер"]');
      await page.waitForSelector('.mp-mini', { hidden: true });
      assert.deepEqual(m.consoleLines.filter((line) => line.startsWith('pageerror')), []);
      await m.context.close();
    } finally {
      await browser.close();
    }
  });

  test('the chosen speaker holds for music, before and while it plays', async () => {
    const browser = await launchChromium({ args: [AUTOPLAY, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
    try {
      const m = await openMusic(browser, 'Sinky');
      const { page } = m;
      const outputs = await page.evaluate(async () => {
        await navigator.mediaDevices.getUserMedia({ audio: true });
        return (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audiooutput' && d.deviceId !== 'default').map((d) => d.deviceId);
      });
      assert.ok(outputs.length >= 2, 'two fake speakers');
      const chooseSpeaker = async (id) => {
        await selectTab(page, 'settings');
        await page.locator('.settings-menu-item[data-section="devices"]').click();
        await page.waitForFunction((value) => !!document.querySelector(`select[data-kind="audiooutput"] option[value="${value}"]`), {}, id);
        await page.select('select[data-kind="audiooutput"]', id);
      };
      const outputSink = () => page.evaluate(() => window.zorvaneMusicPlayer.outputElement()?.sinkId ?? null);

      await chooseSpeaker(outputs[0]);
      await selectTab(page, 'music');
      await page.waitForSelector('.mp-row[data-track]');
      await page.click('.mp-row[data-track]');
      await waitFor(async () => (await audioTime(page)) > 0.3, { what: 'audio position', timeout: 20000 });
      await waitFor(async () => (await outputSink()) === outputs[0], { what: 'music on the chosen speaker' });
      // The track's own element feeds the graph; the output element plays it.
      assert.equal(await page.evaluate(() => window.zorvaneMusicPlayer.outputElement().paused), false);

      await chooseSpeaker(outputs[1]);
      await waitFor(async () => (await outputSink()) === outputs[1], { what: 'music follows the new speaker' });
      const t = await audioTime(page);
      await waitFor(async () => (await audioTime(page)) > t + 0.3, { what: 'still playing after the switch' });
      await m.context.close();
    } finally {
      await browser.close();
    }
  });

  test('signing out stops the music, and the next account on this machine does not get it back', async () => {
    const browser = await launchChromium({ args: [AUTOPLAY] });
    try {
      const m = await openMusic(browser, 'Leaver');
      const { page } = m;
      await page.click('.mp-row[data-track]');
      await waitFor(async () => (await audioTime(page)) > 0.3, { what: 'audio position', timeout: 20000 });
      await page.evaluate(() => (window.__playedElement = window.zorvaneMusicPlayer.audioElement()));

      await selectTab(page, 'settings');
      await page.locator('.settings-menu-item[data-section="account"]').click();
      await clickText(page, 'Выйти из аккаунта');
      await page.waitForSelector('.signin-splash');
      const after = await page.evaluate(() => ({
        paused: window.__playedElement.paused,
        track: window.zorvaneMusicPlayer.getSnapshot().currentTrack,
        saved: localStorage.getItem('zorvane-player-state'),
      }));
      assert.deepEqual(after, { paused: true, track: null, saved: null });

      // Another account signs in on the same page after a reload (which saves what the player holds).
      const next = await registerUser(svc, 'Comer');
      await page.evaluate((token) => localStorage.setItem('token', token), next.token);
      await page.reload();
      await page.waitForSelector('.nav-rail', { timeout: 20000 });
      await selectTab(page, 'chats');
      await page.waitForSelector('.list-panel, .content-area', { timeout: 10000 });
      assert.equal(await page.evaluate(() => window.zorvaneMusicPlayer?.getSnapshot().currentTrack ?? null), null);
      assert.equal(await page.$('.mp-mini'), null, "no mini player with the last account's track");
      await m.context.close();
    } finally {
      await browser.close();
    }
  });

  test('without WebGL the music page plays without the visualiser', async () => {
    const browser = await launchChromium({ args: [AUTOPLAY, '--disable-3d-apis'] });
    try {
      const m = await openMusic(browser, 'Flat');
      const { page } = m;
      await page.waitForSelector('.mp-visualiser[data-webgl="off"]');
      assert.equal(await page.$('.mp-visualiser canvas'), null);
      await page.click('.mp-row[data-track]');
      await waitFor(async () => (await audioTime(page)) > 0.3, { what: 'audio position', timeout: 20000 });
      assert.deepEqual(m.consoleLines.filter((line) => line.startsWith('pageerror')), []);
      await m.context.close();
    } finally {
      await browser.close();
    }
  });
});
