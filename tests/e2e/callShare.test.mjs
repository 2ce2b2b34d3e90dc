// Screen sharing in a voice channel end to end, by all three paths: one user inside the real host
// under a private X server, the other in Debian's Chromium. The Chromium user shares with the
// page's own display capture; the host user shares a real X window through the picker and the
// host capture feed (a canvas stream), then through the host's own H.264 sender, whose offer goes
// through the service to the other user's viewer connection. Media is checked with getStats on the
// receiving side; stopping must take the picture away there.
// Everything runs in a private network namespace with only loopback up and no ICE servers.
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { clickText } from './appSession.mjs';
import { inPrivateNetwork } from './netns.mjs';
import { waitGrowth } from './voiceSession.mjs';
import { waitFor } from './harness.mjs';
import { chooseWindowsTab, firstViewerFrame, startShareCall, viewerStats } from './shareCall.mjs';

const self = fileURLToPath(import.meta.url);
const WIDTH = 640;
const HEIGHT = 360;

/** Runs a step; on failure the pages' call logs go with the error, to show which side stalled. */
async function reporting(t, sides, step) {
  try {
    await step();
  } catch (error) {
    for (const [name, side] of Object.entries(sides)) {
      const lines = side.consoleLines.filter((l) => /^\[(WebRTC|NativeScreen|APP|SignalR|HostScreenFeed)|pageerror/.test(l));
      t.diagnostic(`${name}: ${lines.slice(-40).join('\n  ')}`);
      const picker = await side.page.evaluate(() => document.querySelector('[data-testid="screen-source-picker"]')?.outerHTML.slice(0, 1500)).catch(() => '');
      if (picker) t.diagnostic(`${name} picker: ${picker}`);
    }
    throw error;
  }
}

const tiles = (page) => page.$$eval('[data-tile]', (els) => els.map((el) => `${el.dataset.tile}|${el.querySelector('.call-label')?.textContent}`));
const hasTile = async (page, pattern) => (await tiles(page)).some((t) => pattern.test(t));

if (inPrivateNetwork(self, 'ZORVANE_CALL_SHARE_NETNS', 'screen sharing in a voice channel', 500000)) {
  describe('screen sharing between the host and a Chromium user', () => {
    let call;
    let a;
    let b;
    let windowId;

    before(async () => {
      call = await startShareCall({ width: WIDTH, height: HEIGHT });
      ({ a, b, windowId } = call);
    });

    after(() => call?.stop());

    test("the page's own display capture in Chromium reaches the host user", { timeout: 240000 }, async (t) => reporting(t, { host: a, chromium: b }, async () => {
      await b.page.click('.call-controls button[title="Демонстрация экрана"]');
      await b.page.waitForSelector('[data-testid="screen-source-picker"]');
      await clickText(b.page, 'Начать');
      await b.page.waitForSelector('.call-controls button[title="Остановить демонстрацию"]', { timeout: 15000 });
      assert.ok(b.consoleLines.some((l) => l.startsWith('[WebRTC] Screen share acquired. video tracks: 1')), 'the share was acquired');
      await waitGrowth(a.page, 'framesDecoded', 30, 'screen frames decoded by the host user', 60000);
      await waitFor(() => hasTile(a.page, /^remote-.*\|Ivan \(демонстрация\)$/), { what: 'the screen tile at the host user' });

      await b.page.click('.call-controls button[title="Остановить демонстрацию"]');
      await waitFor(async () => !(await hasTile(a.page, /демонстрация/)), { timeout: 30000, what: 'the screen tile gone at the host user' });
    }));

    test('the host capture feed of a chosen window reaches the Chromium user', { timeout: 240000 }, async (t) => reporting(t, { host: a, chromium: b }, async () => {
      await a.page.click('.call-controls button[title="Демонстрация экрана"]');
      await a.page.waitForSelector('[data-testid="screen-source-picker"] .ssp-tabs');
      await chooseWindowsTab(a.page);
      const card = `.ssp-card[data-source-id="window:${windowId}"]`;
      await a.page.waitForSelector(card, { timeout: 15000 });
      await a.page.waitForSelector(`${card} img`, { timeout: 15000 });
      await a.page.click(card);
      await clickText(a.page, 'Начать трансляцию');
      await a.page.waitForSelector('.call-controls button[title="Остановить демонстрацию"]', { timeout: 15000 });
      await waitFor(() => a.consoleLines.some((l) => /painted 1 src=640×360/.test(l)), { what: 'the first painted frame' });
      // A window gives no audio, whatever the switch said.
      assert.ok(a.consoleLines.some((l) => l.startsWith('[WebRTC] User asked for screen audio but no audio track was returned')));
      await waitGrowth(b.page, 'framesDecoded', 30, 'canvas frames decoded by the Chromium user', 60000);
      await waitFor(() => hasTile(b.page, /^remote-.*\|Vera \(демонстрация\)$/), { what: 'the screen tile at the Chromium user' });

      await a.page.click('.call-controls button[title="Остановить демонстрацию"]');
      await waitFor(async () => !(await hasTile(b.page, /демонстрация/)), { timeout: 30000, what: 'the screen tile gone at the Chromium user' });
      assert.ok(!(await a.page.$('canvas[style*="opacity: 0.01"]')), 'the feed canvas is removed');
    }));

    test("the host's own sender: H.264 at the window's size in the viewer connection, gone when stopped", { timeout: 240000 }, async (t) => reporting(t, { host: a, chromium: b }, async () => {
      await a.page.evaluate((id) => window.__zorvaneTest.startNativeScreenShare(id), `window:${windowId}`);
      await waitFor(() => a.consoleLines.includes('[NativeScreen] applied remote answer'), { what: 'the answer applied by the host' });
      const first = await firstViewerFrame(b.page, 'the first decoded native frame');
      assert.equal(first.mimeType, 'video/H264');
      assert.equal(first.width, WIDTH);
      assert.equal(first.height, HEIGHT);
      await waitFor(async () => (await viewerStats(b.page)).framesDecoded > first.framesDecoded + 30, { timeout: 30000, what: 'native frames keep coming' });
      await waitFor(() => hasTile(b.page, /^native-screen-.*\|Vera · экран$/), { what: 'the native screen tile' });
      assert.ok(b.consoleLines.includes('[APP] ReceiveScreenOffer'));

      await a.page.evaluate(() => window.__zorvaneTest.stopNativeScreenShare());
      await waitFor(async () => !(await hasTile(b.page, /^native-screen-/)), { timeout: 15000, what: 'the native screen tile gone' });
      assert.equal(await viewerStats(b.page), null, 'the viewer connection is let go');
      const errors = [...a.consoleLines, ...b.consoleLines].filter((l) => l.startsWith('pageerror'));
      assert.deepEqual(errors, []);
    }));
  });
}
