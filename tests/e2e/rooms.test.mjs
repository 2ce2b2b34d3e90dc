// Voice channels end to end: the development service and two users, each in its own Chromium process
// with a fake microphone and camera, join the same voice channel by clicking it. Media is checked with
// getStats through the page's test hook: audio both ways over a succeeded candidate pair, both
// participants' speaking rings come and go with the fake microphones' beeps, no offers while nothing
// changes, the footer's and the call view's microphone buttons silence what the other
// side hears, the camera reaches the other side as decoded frames, a reload rejoins within the grace
// period without the other side ever seeing the user leave, a dropped hub connection takes the room
// place back once the hub client has reconnected (and both sides connect anew), and leaving updates
// the other side's participant list.
// Everything runs in a private network namespace with only loopback up and no ICE servers; the file
// re-runs itself inside `unshare -n` (needs root, as the test machines run).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { hostBinary, repoRoot, sleep, startDevService, startXvfb, waitFor } from './harness.mjs';
import { inPrivateNetwork } from './netns.mjs';
import { callAs } from './appSession.mjs';
import { energyOver, joinVoice, openHostUser, openUser, recordRings, roomStats, voiceServer, waitGrowth, waitRingsComeAndGo } from './voiceSession.mjs';

const self = fileURLToPath(import.meta.url);
// A reload on a loaded test machine can take longer than the usual grace period.
const ROOM_GRACE_MS = 30000;
const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

/** Counts the signalling state changes of the page's current room connection from now on. */
const countSignalling = (page) =>
  page.evaluate(() => {
    const pc = window.__zorvaneTest.roomPeer();
    window.__signalling = 0;
    pc.addEventListener('signalingstatechange', () => window.__signalling++);
  });

/** Records every participant list the call view shows from now on (ids, in order). */
const recordParticipants = (page) =>
  page.evaluate(() => {
    const ids = () => [...document.querySelectorAll('[data-testid="call-participants"] [data-user-id]')].map((el) => Number(el.dataset.userId));
    window.__participantLists = [ids()];
    new MutationObserver(() => {
      const now = ids();
      if (JSON.stringify(now) !== JSON.stringify(window.__participantLists.at(-1))) window.__participantLists.push(now);
    }).observe(document.body, { childList: true, subtree: true });
  });

/** Keeps the page's web sockets (the hub's among them) from its next load on, so a test can drop them. */
const keepSockets = (page) =>
  page.evaluateOnNewDocument(() => {
    const Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__sockets.push(this);
      }
    };
  });

/** Marks the page's current room connection, to tell a later one from it. */
const markRoomPeer = (page) => page.evaluate(() => (window.__markedPeer = window.__zorvaneTest.roomPeer()));
const hasNewRoomPeer = (page) => page.evaluate(() => ![null, window.__markedPeer].includes(window.__zorvaneTest.roomPeer()));

const participantIds = (page) => page.$$eval('[data-testid="call-participants"] [data-user-id]', (els) => els.map((el) => Number(el.dataset.userId)));

if (inPrivateNetwork(self, 'ZORVANE_ROOMS_NETNS', 'voice channels', 600000)) {
  describe('voice channel between two Chromium processes', () => {
    let svc;
    let a;
    let b;
    let server;
    let voice;
    let owner;
    let guest;

    before(async () => {
      if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
      svc = await startDevService({ staticDir: distDir, args: ['--room-grace-ms', String(ROOM_GRACE_MS)] });
      ({ owner, guest, server, voice } = await voiceServer(svc, 'Vera', 'Ivan'));
      a = await openUser(svc.url, owner);
      b = await openUser(svc.url, guest);
    });

    after(async () => {
      await a?.browser.close();
      await b?.browser.close();
      await svc?.stop();
    });

    test('audio both ways, speaking rings, mute, camera, reload within the grace period, a dropped hub connection, leave', { timeout: 300000 }, async () => {
      await joinVoice(a.page, server.id, voice.id);
      await joinVoice(b.page, server.id, voice.id);

      for (const side of [a, b]) {
        await waitFor(async () => (await roomStats(side.page))?.paired === true, { timeout: 30000, what: 'a succeeded candidate pair' });
        await waitGrowth(side.page, 'audioPackets', 50, 'inbound audio packets');
      }
      assert.deepEqual((await participantIds(a.page)).sort(), [owner.id, guest.id].sort());
      // Each side's ring and the partner's light up while the fake microphone beeps and go out between beeps.
      for (const side of [a, b]) await recordRings(side.page);
      for (const side of [a, b]) await waitRingsComeAndGo(side.page, [owner.id, guest.id]);
      // Once connected, nobody offers again until something changes.
      for (const side of [a, b]) await countSignalling(side.page);

      // The footer's microphone button silences what the other side hears (the track keeps being
      // sent) and the call view's button shows it; the call view's button speaks again.
      const footerMic = (title) => `.list-footer button[title="${title}"]`;
      const viewMic = (title) => `.call-controls button[title="${title}"]`;
      const heard = await energyOver(b.page, 2000);
      assert.ok(heard > 0, `the other side hears the fake microphone (energy ${heard})`);
      await a.page.click(footerMic('Выключить микрофон'));
      await a.page.waitForSelector(viewMic('Включить микрофон'));
      await sleep(500);
      const outBefore = (await roomStats(a.page)).outAudioPackets;
      const muted = await energyOver(b.page, 2000);
      assert.ok(muted < heard / 20, `muted energy ${muted} against ${heard}`);
      assert.ok((await roomStats(a.page)).outAudioPackets > outBefore, 'the muted track is still sent');
      await a.page.click(viewMic('Включить микрофон'));
      await a.page.waitForSelector(footerMic('Выключить микрофон'));
      await sleep(500);
      const again = await energyOver(b.page, 2000);
      assert.ok(again > heard / 5, `unmuted energy ${again} against ${heard}`);
      for (const side of [a, b]) assert.equal(await side.page.evaluate(() => window.__signalling), 0, 'no offers while nothing changed');

      // The camera reaches the other side as decoded frames, shown as the partner's camera tile.
      await a.page.click('.call-controls button[title="Включить камеру"]');
      await waitGrowth(b.page, 'framesDecoded', 30, 'decoded camera frames at the other side');
      await b.page.waitForSelector('[data-tile^="remote-0-"]');
      assert.equal(await b.page.$eval('[data-tile^="remote-0-"] .call-label', (el) => el.textContent), owner.nickname);

      // A reload rejoins the channel and its room within the grace period; the other side's list
      // keeps the user all along.
      await recordParticipants(a.page);
      await keepSockets(b.page);
      await b.page.reload();
      await b.page.waitForSelector('[data-testid="call-view"]', { timeout: 30000 });
      await waitFor(() => b.consoleLines.includes(`[APP] Rejoining voice channel: ${voice.id}`), { what: 'rejoin log' });
      for (const side of [a, b]) await waitGrowth(side.page, 'audioPackets', 50, 'audio after the reload');
      const lists = await a.page.evaluate(() => window.__participantLists);
      assert.ok(lists.every((ids) => ids.includes(guest.id)), `the other side's lists during the reload: ${JSON.stringify(lists)}`);

      // The hub connection drops: once its client has reconnected, the page takes its room place back
      // and the partner connects to it anew; audio flows both ways on the new connections.
      for (const side of [a, b]) await markRoomPeer(side.page);
      await recordParticipants(a.page);
      const droppedAt = Date.now();
      const linesBefore = b.consoleLines.length;
      await b.page.evaluate(() => window.__sockets.forEach((socket) => socket.close()));
      await waitFor(() => b.consoleLines.slice(linesBefore).includes('[SignalR] Reconnected'), { what: 'hub reconnected' });
      for (const side of [a, b]) {
        await waitFor(() => hasNewRoomPeer(side.page), { what: 'a new room connection after the hub came back' });
        await waitGrowth(side.page, 'audioPackets', 50, 'audio on the new room connection');
      }
      // The voice place is taken back too: past the old connection's grace period the other side
      // still lists the user.
      await sleep(Math.max(0, droppedAt + ROOM_GRACE_MS + 1500 - Date.now()));
      const listsAfterDrop = await a.page.evaluate(() => window.__participantLists);
      assert.ok(listsAfterDrop.every((ids) => ids.includes(guest.id)), `the other side's lists after the drop: ${JSON.stringify(listsAfterDrop)}`);

      // Leaving: the other side's participant list loses the user.
      await b.page.click('.call-controls button[title="Отключиться"]');
      await waitFor(async () => JSON.stringify(await participantIds(a.page)) === JSON.stringify([owner.id]), { what: 'participant list after leave' });
      await waitFor(async () => (await roomStats(a.page)) === null, { what: 'room connection closed after the other left' });
      const errors = [...a.consoleLines, ...b.consoleLines].filter((l) => l.startsWith('pageerror'));
      assert.deepEqual(errors, []);
    });

    test('the same user joining from a second browser takes the place: the first page leaves, the partner talks to the second', { timeout: 180000 }, async () => {
      await joinVoice(b.page, server.id, voice.id);
      await waitGrowth(b.page, 'audioPackets', 20, 'audio on the first page');
      const second = await openUser(svc.url, guest);
      try {
        await joinVoice(second.page, server.id, voice.id);
        await b.page.waitForSelector('.toast ::-p-text(Голосовой канал открыт на другом устройстве)', { timeout: 15000 });
        await b.page.waitForFunction(() => !document.querySelector('[data-testid="footer-call"]'), { timeout: 15000 });
        await waitFor(async () => (await roomStats(b.page)) === null, { what: "the first page's room connection closed" });
        for (const side of [a, second]) await waitGrowth(side.page, 'audioPackets', 50, 'audio between the partner and the second page');
        await second.page.click('.call-controls button[title="Отключиться"]');
        await waitFor(async () => (await roomStats(a.page)) === null, { what: "the partner's room connection closed after the second page left" });
      } finally {
        await second.browser.close();
      }
    });

    test('the owner deletes the voice channel while both are in it: both pages leave it and say so', { timeout: 120000 }, async () => {
      await joinVoice(b.page, server.id, voice.id);
      for (const side of [a, b]) await waitGrowth(side.page, 'audioPackets', 20, 'audio before the deletion');
      await callAs(svc, owner, `/api/servers/${server.id}/channels/${voice.id}`, { method: 'DELETE' });
      // Both at once: a toast lives for seconds, less than one page's checks take on a loaded machine.
      await Promise.all([a, b].map((side) => side.page.waitForSelector('.toast ::-p-text(Голосовой канал удалён)', { timeout: 15000 })));
      for (const side of [a, b]) {
        await side.page.waitForFunction(() => !document.querySelector('[data-testid="footer-call"]'), { timeout: 15000 });
        await waitFor(async () => (await roomStats(side.page)) === null, { what: 'room connection closed' });
        await side.page.waitForFunction((id) => !document.querySelector(`[data-channel-id="${id}"]`), { timeout: 15000 }, voice.id);
      }
      const server2 = await callAs(svc, owner, `/api/servers/${server.id}`);
      assert.deepEqual(server2.voiceParticipants, {});
    });
  });

  // The real host as one of the two users: its engine with a fake microphone, its window on a
  // private X server started inside this namespace (X's abstract sockets belong to it).
  describe('voice channel between the host and a Chromium process', { skip: !existsSync(hostBinary) && 'host not built' }, () => {
    let svc;
    let x;
    let hosted;
    let browsed;
    let setup;

    before(async () => {
      svc = await startDevService({ staticDir: distDir });
      setup = await voiceServer(svc, 'Hostuser', 'Webuser');
      x = await startXvfb();
      hosted = await openHostUser(svc.url, setup.owner, x.display);
      browsed = await openUser(svc.url, setup.guest);
    });

    after(async () => {
      await browsed?.browser.close();
      await hosted?.host.stop();
      await x?.stop();
      await svc?.stop();
    });

    test('audio arrives both ways', { timeout: 180000 }, async () => {
      const { server, voice } = setup;
      await joinVoice(hosted.page, server.id, voice.id);
      await joinVoice(browsed.page, server.id, voice.id);
      for (const side of [hosted, browsed]) {
        await waitFor(async () => (await roomStats(side.page))?.paired === true, { timeout: 30000, what: 'a succeeded candidate pair' });
        await waitGrowth(side.page, 'audioPackets', 50, 'inbound audio packets');
        const heard = await energyOver(side.page, 1500);
        assert.ok(heard > 0, `inbound audio energy rises (${heard})`);
      }
      const errors = [...hosted.consoleLines, ...browsed.consoleLines].filter((l) => l.startsWith('pageerror'));
      assert.deepEqual(errors, []);
    });
  });
}
