// Channel music end to end: the development service with its native media process and real pages in
// Chromium. Two users sit in a voice channel; one starts a track from the picker; both pages get the
// service's offer, answer, and hear Opus audio with energy (getStats of the music connection through
// the page's test hook). Pause stops the packets and resume restarts them at the mirrored position;
// a third user joining while it plays hears it too; the track's end, reached by a seek, closes every
// listener's connection; and the media process stops with the service. Everything runs in a private
// network namespace with only loopback up; the media process gathers on 127.0.0.1 only. A second
// run puts the real host in the channel as a listener next to a Chromium page.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { DEMO_TRACKS, demoTrackFile } from '../../devservice/music/demo.js';
import { callAs, registerUser } from './appSession.mjs';
import { hostBinary, processTree, repoRoot, sleep, startDevService, startXvfb, tempDir, waitFor } from './harness.mjs';
import { runInPrivateNetwork } from './netns.mjs';
import { joinVoice, openHostUser, openUser } from './voiceSession.mjs';

const self = fileURLToPath(import.meta.url);
const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const mediaBinary = join(repoRoot, 'build/zorvane-media');
const TRACK_SECONDS = 180;

/** Statistics of the page's channel-music connection (null while it has none). */
const musicStats = (page) =>
  page.evaluate(async () => {
    const pc = window.__zorvaneTest?.musicPeer();
    if (!pc) return null;
    const out = { packets: 0, energy: 0, codec: '', paired: false, sending: 0 };
    const stats = await pc.getStats();
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') {
        out.packets += s.packetsReceived ?? 0;
        out.energy += s.totalAudioEnergy ?? 0;
        out.codec = stats.get(s.codecId)?.mimeType ?? '';
      }
      if (s.type === 'outbound-rtp') out.sending += s.packetsSent ?? 0;
      if (s.type === 'candidate-pair' && s.state === 'succeeded') out.paired = true;
    });
    return out;
  });

async function waitMusicGrowth(page, key, by, what, timeout = 30000) {
  const start = (await musicStats(page))?.[key] ?? 0;
  await waitFor(async () => ((await musicStats(page))?.[key] ?? 0) >= start + by, { timeout, what });
}

/** Waits until the page hears the channel's music: Opus packets with energy over a succeeded pair. */
async function hearsMusic(page, who) {
  await waitFor(async () => (await musicStats(page))?.paired === true, { timeout: 30000, what: `${who}: a music connection with a succeeded pair` });
  await waitMusicGrowth(page, 'packets', 50, `${who}: inbound music packets`);
  await waitMusicGrowth(page, 'energy', 0.001, `${who}: music audio energy`);
  const stats = await musicStats(page);
  assert.equal(stats.codec.toLowerCase(), 'audio/opus', `${who} receives Opus`);
  assert.equal(stats.sending, 0, `${who} sends nothing on the music connection`);
}

/** The elapsed position the widget shows, in seconds. */
async function shownElapsed(page) {
  const text = await page.$eval('[data-testid="channel-music-widget"]', (el) => el.dataset.elapsed);
  return Number(text);
}

/** A music library with the first demo track, `seconds` long. */
function musicLibrary(seconds) {
  const musicDir = join(tempDir('zorvane-music-'), 'library');
  mkdirSync(musicDir);
  writeFileSync(join(musicDir, `${DEMO_TRACKS[0].title}.wav`), demoTrackFile(DEMO_TRACKS[0], seconds));
  return musicDir;
}

/** Finds the track in the channel-music picker and plays it for the channel. */
async function pickTrack(page) {
  await page.click('.call-controls button[title="Музыка"]');
  await page.waitForSelector('[data-testid="channel-music-picker"]');
  await page.type('.cm-search input', 'Север');
  await page.click('.cm-search button[type="submit"]');
  await page.waitForSelector('.cm-track[data-track-id]');
  await page.click('.cm-track[data-track-id]');
  await page.click('.cm-close');
  await page.waitForSelector('[data-testid="channel-music-picker"]', { hidden: true });
}

/** Process ids of the service's media process. */
const mediaProcesses = (svc) =>
  processTree(svc.proc.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'zorvane-media';
    } catch {
      return false;
    }
  });

/** The widget shows now minus the service's start time (it ticks every 500 ms). */
async function showsServicePosition(page, startedAtMs) {
  const before = Date.now();
  const shown = await shownElapsed(page);
  const after = Date.now();
  assert.ok(shown >= (before - startedAtMs) / 1000 - 0.7 && shown <= (after - startedAtMs) / 1000 + 0.1, `shown ${shown} s, service ${(before - startedAtMs) / 1000} s`);
}

async function expandWidget(page) {
  await page.hover('[data-testid="channel-music-widget"]');
  await page.waitForSelector('[data-testid="channel-music-widget"].expanded');
}

if (process.env.ZORVANE_MUSIC_NETNS !== '1') {
  test('channel music (inside a private network namespace)', { timeout: 600000, skip: existsSync(mediaBinary) ? false : `${mediaBinary} is not built` }, async () => {
    await runInPrivateNetwork(self, 'ZORVANE_MUSIC_NETNS');
  });
} else {
  describe('music in a voice channel between Chromium pages', () => {
    let svc;
    let server;
    let voice;
    const users = {};
    const pages = {};

    before(async () => {
      if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
      svc = await startDevService({ staticDir: distDir, args: ['--music', musicLibrary(TRACK_SECONDS), '--media-address', '127.0.0.1'] });
      for (const name of ['Lena', 'Oleg', 'Nina']) users[name] = await registerUser(svc, name);
      const created = await callAs(svc, users.Lena, '/api/servers', { method: 'POST', body: { name: 'Музыка' } });
      server = await callAs(svc, users.Lena, `/api/servers/${created.id}`);
      for (const name of ['Oleg', 'Nina']) await callAs(svc, users[name], `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
      voice = server.channels.find((c) => c.type === 'voice');
      pages.Lena = await openUser(svc.url, users.Lena);
      pages.Oleg = await openUser(svc.url, users.Oleg);
    });

    after(async () => {
      for (const side of Object.values(pages)) await side.browser.close().catch(() => {});
      await svc?.stop();
    });

    test('play, pause, resume, a newcomer, and the end of the track', { timeout: 300000 }, async (t) => {
      try {
        await playThrough();
      } catch (error) {
        for (const [who, side] of Object.entries(pages)) t.diagnostic(`${who}: ${side.consoleLines.filter((l) => /ServerMusic|WebRTC|error/i.test(l)).join(' | ')}`);
        t.diagnostic(`service: ${svc.log().slice(-3000)}`);
        throw error;
      }
    });

    async function playThrough() {
      const { Lena: a, Oleg: b } = pages;
      await joinVoice(a.page, server.id, voice.id);
      await joinVoice(b.page, server.id, voice.id);

      await pickTrack(a.page);

      for (const [who, side] of [['Lena', a], ['Oleg', b]]) {
        await waitFor(() => side.consoleLines.some((l) => l.startsWith('[ServerMusic] Received offer from server for channel')), { what: `${who}: the offer` });
        await waitFor(() => side.consoleLines.includes('[ServerMusic] Sent answer to server'), { what: `${who}: the answer` });
        await hearsMusic(side.page, who);
        await side.page.waitForSelector('[data-testid="channel-music-widget"]');
      }

      // Pause: the packets stop on both sides.
      await expandWidget(b.page);
      await b.page.click('[data-testid="channel-music-widget"] button[aria-label="Пауза"]');
      for (const side of [a, b]) await side.page.waitForSelector('[data-testid="channel-music-widget"][data-paused="1"]');
      await sleep(700);
      const pausedAt = await shownElapsed(a.page);
      const frozen = [(await musicStats(a.page)).packets, (await musicStats(b.page)).packets];
      await sleep(2000);
      assert.deepEqual([(await musicStats(a.page)).packets, (await musicStats(b.page)).packets], frozen, 'no packets while paused');
      assert.equal(await shownElapsed(a.page), pausedAt, 'the position stands still while paused');
      assert.ok(Math.abs((await shownElapsed(b.page)) - pausedAt) < 0.01, 'both pages show the same paused position');

      // Resume: the service goes on from the paused position, packets flow again, and every page
      // shows the position on the service's clock.
      const clickedAt = Date.now();
      await b.page.click('[data-testid="channel-music-widget"] button[aria-label="Продолжить"]');
      for (const side of [a, b]) await side.page.waitForSelector('[data-testid="channel-music-widget"][data-paused="0"]');
      const resumedBy = Date.now();
      const state = (await callAs(svc, users.Lena, `/api/servers/${server.id}`)).channelMusic[String(voice.id)];
      assert.equal(state.paused, false);
      assert.ok(Math.abs(state.pausedAtSec - pausedAt) < 0.01, 'the pages showed the position the service paused at');
      const resumedFrom = state.startedAtMs + pausedAt * 1000;
      assert.ok(resumedFrom >= clickedAt - 50 && resumedFrom <= resumedBy + 50, 'position 0 of the resumed track lies the paused seconds before the resume');
      for (const side of [a, b]) await waitMusicGrowth(side.page, 'packets', 50, 'packets after resume');
      for (const side of [a, b]) await showsServicePosition(side.page, state.startedAtMs);
      // Oleg leaves (his music connection closes); Nina joins while it plays and hears it.
      await b.page.click('.call-controls button[title="Отключиться"]');
      await waitFor(async () => (await musicStats(b.page)) === null, { what: "Oleg's music connection closed on leaving" });
      await b.browser.close();
      delete pages.Oleg;
      const c = (pages.Nina = await openUser(svc.url, users.Nina));
      await joinVoice(c.page, server.id, voice.id);
      await hearsMusic(c.page, 'Nina');
      await c.page.waitForSelector('[data-testid="channel-music-widget"]');
      await showsServicePosition(c.page, state.startedAtMs);

      // A seek to the last second: the track ends and the service closes every listener's connection.
      await expandWidget(a.page);
      await a.page.$eval('[data-testid="channel-music-widget"] .cm-bar', (bar) => {
        const box = bar.getBoundingClientRect();
        bar.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: box.left + box.width * 0.985, clientY: box.top + 1 }));
      });
      for (const [who, side] of [['Lena', a], ['Nina', c]]) {
        await waitFor(async () => (await musicStats(side.page)) === null, { timeout: 20000, what: `${who}: the music connection closed at the end` });
        await side.page.waitForSelector('[data-testid="channel-music-widget"]', { hidden: true });
      }
      assert.deepEqual((await callAs(svc, users.Lena, `/api/servers/${server.id}`)).channelMusic, {});

      // Music again, then the service stops: its media process ends with it.
      await pickTrack(a.page);
      await waitMusicGrowth(c.page, 'packets', 50, 'Nina: packets of the second play');
      const [media] = mediaProcesses(svc);
      assert.ok(media, 'the service runs a media process while music plays');
      await svc.stop();
      await waitFor(() => !existsSync(`/proc/${media}`), { timeout: 10000, what: 'the media process gone with the service' });
      const errors = [...a.consoleLines, ...c.consoleLines].filter((l) => l.startsWith('pageerror') || l.startsWith('[ServerMusic] Error'));
      assert.deepEqual(errors, []);
    }
  });

  // The real host as a listener: its window on a private X server started inside this namespace, its
  // engine's music connection read through the page's test hook like the Chromium page's.
  describe('music in a voice channel with the host as a listener', { skip: !existsSync(hostBinary) && 'host not built' }, () => {
    let svc;
    let x;
    let hosted;
    let browsed;
    let server;
    let voice;

    before(async () => {
      svc = await startDevService({ staticDir: distDir, args: ['--music', musicLibrary(60), '--media-address', '127.0.0.1'] });
      const [hostUser, webUser] = [await registerUser(svc, 'Hostuser'), await registerUser(svc, 'Webuser')];
      const created = await callAs(svc, webUser, '/api/servers', { method: 'POST', body: { name: 'Музыка' } });
      server = await callAs(svc, webUser, `/api/servers/${created.id}`);
      await callAs(svc, hostUser, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
      voice = server.channels.find((c) => c.type === 'voice');
      x = await startXvfb();
      hosted = await openHostUser(svc.url, hostUser, x.display);
      browsed = await openUser(svc.url, webUser);
    });

    after(async () => {
      await browsed?.browser.close();
      await hosted?.host.stop();
      await x?.stop();
      await svc?.stop();
    });

    test('the host hears the track the Chromium user starts', { timeout: 180000 }, async (t) => {
      try {
        await joinVoice(hosted.page, server.id, voice.id);
        await joinVoice(browsed.page, server.id, voice.id);
        await pickTrack(browsed.page);
        await hearsMusic(hosted.page, 'the host');
        await hearsMusic(browsed.page, 'the Chromium user');
        await hosted.page.waitForSelector('[data-testid="channel-music-widget"]');
        t.diagnostic(`host's music connection: ${JSON.stringify(await musicStats(hosted.page))}`);
      } catch (error) {
        for (const [who, side] of [['host', hosted], ['Chromium', browsed]]) t.diagnostic(`${who}: ${side.consoleLines.filter((l) => /ServerMusic|WebRTC|error/i.test(l)).join(' | ')}`);
        t.diagnostic(`service: ${svc.log().slice(-3000)}`);
        throw error;
      }
      const errors = [...hosted.consoleLines, ...browsed.consoleLines].filter((l) => l.startsWith('pageerror') || l.startsWith('[ServerMusic] Error'));
      assert.deepEqual(errors, []);
    });
  });
}
