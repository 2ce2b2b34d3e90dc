// The native screen share end to end: the real host under a private X server shares an animated
// window to a Debian Chromium viewer, and every rejection text goes through the real bridge.
// Host, X server and viewer run in a private network namespace with only loopback up, and the
// host uses no STUN/TURN server (ZORVANE_ICE_SERVERS=none), so no packet leaves this machine.
// The file re-runs itself inside `unshare -n` (needs root, as the test machines run).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { answerOffer, invoke, startViewerBrowser, videoStats } from '../../src/screen_share/bench/viewer.mjs';
import { hostBinary, sleep, startHost, startTray, startXvfb, waitFor } from './harness.mjs';
import { inPrivateNetwork } from './netns.mjs';

const self = fileURLToPath(import.meta.url);

if (inPrivateNetwork(self, 'ZORVANE_SHARE_NETNS', 'native screen share', 300000)) runShareTests();

function runShareTests() {
  const WIDTH = 640;
  const HEIGHT = 360;
  const testWindowBinary = process.env.ZORVANE_SHARE_TEST_WINDOW || join(dirname(hostBinary), 'share_test_window');

  const ended = (log) => [...log.matchAll(/\[screen_share\] encoder loop ended after (\d+) samples/g)].map((m) => Number(m[1]));
  const encodersMade = (log) => log.split('[screen_share] encoder (re)init at').length - 1;

  describe('native screen share', () => {
    let x;
    let sourceWindow;
    let windowId;
    let host;
    let page;
    let viewerBrowser;

    before(async () => {
      assert.ok(existsSync(testWindowBinary), `test window helper missing: ${testWindowBinary}`);
      for (let n = 130; n <= 139 && !x; n++) {
        try {
          x = await startXvfb({ display: `:${n}` });
        } catch {
          // taken: try the next one of this test's range
        }
      }
      assert.ok(x, 'no free display in :130-:139');
      sourceWindow = spawn(testWindowBinary, [String(WIDTH), String(HEIGHT), 'share-e2e-source'], {
        env: { ...process.env, DISPLAY: x.display },
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      windowId = await new Promise((resolve, reject) => {
        sourceWindow.stdout.once('data', (d) => resolve(String(d).trim()));
        sourceWindow.once('exit', () => reject(new Error('test window exited')));
      });
      host = await startHost({ display: x.display, env: { ZORVANE_ICE_SERVERS: 'none', ZORVANE_LOG: 'info' } });
      page = await host.page();
      viewerBrowser = await startViewerBrowser();
    });

    after(async () => {
      await viewerBrowser?.close();
      await host?.stop();
      sourceWindow?.kill('SIGKILL');
      await x?.stop();
    });

    test('a Chromium viewer decodes the shared window at its size', { timeout: 120000 }, async () => {
      const offerText = (await invoke(page, 'native_screen_share_start', { sourceId: `window:${windowId}` })).ok;
      assert.equal(typeof offerText, 'string');
      assert.match(offerText, /^\{"type":"offer","sdp":"v=0/);

      // The viewer takes the offer text exactly as the host returned it and answers.
      const { page: viewer, answer, candidates } = await answerOffer(viewerBrowser, offerText);
      assert.ok(candidates.length > 1, 'the viewer gathered loopback candidates');

      const answeredAt = Date.now();
      assert.deepEqual(await invoke(page, 'native_screen_share_answer', { answerSdp: answer }), { ok: null });
      for (const c of candidates) {
        assert.deepEqual(await invoke(page, 'native_screen_share_ice', { candidateJson: JSON.stringify(c) }), { ok: null });
      }

      const first = await waitFor(async () => {
        const s = await videoStats(viewer);
        // The frame size can come a report after the first decoded frame.
        return s && s.framesDecoded > 0 && s.frameWidth ? s : null;
      }, { timeout: 30000, interval: 10, what: 'the first decoded frame' });
      const firstFrameMs = Date.now() - answeredAt;

      assert.equal(first.mimeType, 'video/H264');
      assert.equal(first.payloadType, 102);
      assert.equal(first.frameWidth, WIDTH);
      assert.equal(first.frameHeight, HEIGHT);

      await sleep(3000);
      const later = await videoStats(viewer);
      assert.ok(later.framesDecoded > first.framesDecoded + 30, `frames keep arriving: ${JSON.stringify(later)}`);
      console.log(`# measured: answer -> first decoded frame ${firstFrameMs} ms; after ~3 s: ${JSON.stringify(later)}`);

      assert.match(host.log(), /\[screen_share\] encoder \(re\)init at 640x360 @ 8 Mbps, ScreenContentRealTime/);
      assert.match(host.log(), /\[screen_share\] wrote sample #30\b/);

      assert.deepEqual(await invoke(page, 'native_screen_share_stop', {}), { ok: null });
      await waitFor(() => ended(host.log()).length === 1, { what: 'the ended line' });
      // The viewer sees the end of the share once the connection goes away.
      await viewer.close();
    });

    test('a window that never changes reaches a viewer that connects after its only picture', { timeout: 120000 }, async () => {
      const still = spawn(join(dirname(hostBinary), 'capture_test_window'), ['--width', '320', '--height', '240', '--color', '3366CC'], {
        env: { ...process.env, DISPLAY: x.display },
        stdio: ['pipe', 'pipe', 'inherit'],
      });
      try {
        const stillId = await new Promise((resolve, reject) => {
          still.stdout.once('data', (d) => resolve(String(d).trim()));
          still.once('exit', () => reject(new Error('still window exited')));
        });
        const offerText = (await invoke(page, 'native_screen_share_start', { sourceId: `window:${stillId}` })).ok;
        const { page: viewer, answer, candidates } = await answerOffer(viewerBrowser, offerText);
        // The capture has taken the window's one picture by now; nothing new comes after it.
        await sleep(500);
        assert.deepEqual(await invoke(page, 'native_screen_share_answer', { answerSdp: answer }), { ok: null });
        for (const c of candidates) await invoke(page, 'native_screen_share_ice', { candidateJson: JSON.stringify(c) });
        const first = await waitFor(async () => {
          const s = await videoStats(viewer);
          return s && s.framesDecoded > 0 && s.frameWidth ? s : null;
        }, { timeout: 30000, what: 'the still window decoded' });
        assert.equal(first.frameWidth, 320);
        assert.equal(first.frameHeight, 240);
        assert.deepEqual(await invoke(page, 'native_screen_share_stop', {}), { ok: null });
        await viewer.close();
      } finally {
        still.kill('SIGKILL');
      }
    });

    test('rejections and the slot through the real bridge', { timeout: 120000 }, async () => {
      await invoke(page, 'native_screen_share_stop', {});  // whatever an earlier test left
      const encodersBefore = encodersMade(host.log());
      // No session.
      assert.deepEqual(await invoke(page, 'native_screen_share_answer', { answerSdp: '{"type":"answer","sdp":"v=0"}' }), {
        err: 'No active session',
      });
      assert.deepEqual(
        await invoke(page, 'native_screen_share_ice', { candidateJson: '{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"}' }),
        { err: 'No active session' },
      );

      // A malformed id: rejected, the slot stays empty and no encoder is made.
      assert.deepEqual(await invoke(page, 'native_screen_share_start', { sourceId: 'nonsense' }), {
        err: 'start_capture: bad_source_id',
      });
      assert.deepEqual(await invoke(page, 'native_screen_share_start', { sourceId: 'tab:5' }), { err: 'start_capture: bad_kind' });
      assert.deepEqual(await invoke(page, 'native_screen_share_ice', { candidateJson: '{"candidate":""}' }), {
        err: 'No active session',
      });
      await sleep(300);
      assert.equal(encodersMade(host.log()), encodersBefore);

      // A session: bare SDP, a candidate before the answer.
      const offer = await invoke(page, 'native_screen_share_start', { sourceId: `window:${windowId}` });
      assert.equal(typeof offer.ok, 'string');
      const bare = await invoke(page, 'native_screen_share_answer', { answerSdp: JSON.parse(offer.ok).sdp });
      assert.match(bare.err, /^Invalid SDP: ./);
      const early = await invoke(page, 'native_screen_share_ice', {
        candidateJson: JSON.stringify({ candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host', sdpMid: '0', sdpMLineIndex: 0 }),
      });
      assert.match(early.err, /^Failed to add ICE: ./);
      const notJson = await invoke(page, 'native_screen_share_ice', { candidateJson: 'candidate:1' });
      assert.match(notJson.err, /^Invalid candidate: ./);

      // A second start stops the first: its loop writes its ended line. No viewer ever connected,
      // so it encoded and wrote nothing.
      const endedMid = ended(host.log()).length;
      await sleep(500);
      const second = await invoke(page, 'native_screen_share_start', { sourceId: `window:${windowId}` });
      assert.equal(typeof second.ok, 'string');
      await waitFor(() => ended(host.log()).length === endedMid + 1, { what: 'the first session ending' });
      assert.equal(ended(host.log()).at(-1), 0);

      // Two starts at once: both resolve, one session stays (one more loop ends: the second
      // start's own predecessor, and one of the pair).
      const [a, b] = await Promise.all([
        invoke(page, 'native_screen_share_start', { sourceId: `window:${windowId}` }),
        invoke(page, 'native_screen_share_start', { sourceId: `window:${windowId}` }),
      ]);
      assert.equal(typeof a.ok, 'string');
      assert.equal(typeof b.ok, 'string');
      await waitFor(() => ended(host.log()).length === endedMid + 3, { what: 'the replaced sessions ending' });
      await sleep(300);
      assert.equal(ended(host.log()).length, endedMid + 3, 'exactly one session is still running');
      // The one in the slot still takes commands.
      const stillThere = await invoke(page, 'native_screen_share_answer', { answerSdp: 'v=0' });
      assert.match(stillThere.err, /^Invalid SDP: /);

      // Stop twice resolves null twice; the last loop ends.
      assert.deepEqual(await invoke(page, 'native_screen_share_stop', {}), { ok: null });
      assert.deepEqual(await invoke(page, 'native_screen_share_stop', {}), { ok: null });
      await waitFor(() => ended(host.log()).length === endedMid + 4, { what: 'the last session ending' });
      assert.deepEqual(await invoke(page, 'native_screen_share_answer', { answerSdp: '{"type":"answer","sdp":"v=0"}' }), {
        err: 'No active session',
      });
    });

    // Runs last: it ends the host.
    test('Выход while a frame stream, a share and overlay commands run ends the process with 0', { timeout: 120000 }, async () => {
      const tray = startTray(x.display);
      try {
        await tray.icon();
        const streaming = await page.evaluate(async (id) => {
          window.framesSeen = 0;
          const channel = new window.__ZORVANE_HOST__.Channel();
          channel.onmessage = () => window.framesSeen++;
          return window.__ZORVANE_HOST__.invoke('start_screen_capture', { sourceId: id, onFrame: channel });
        }, `window:${windowId}`);
        assert.equal(streaming, `OK:window:${windowId}`);
        await waitFor(() => page.evaluate(() => window.framesSeen > 2), { what: 'frames on the channel' });

        const offerText = (await invoke(page, 'native_screen_share_start', { sourceId: `window:${windowId}` })).ok;
        const { page: viewer, answer, candidates } = await answerOffer(viewerBrowser, offerText);
        assert.deepEqual(await invoke(page, 'native_screen_share_answer', { answerSdp: answer }), { ok: null });
        for (const c of candidates) await invoke(page, 'native_screen_share_ice', { candidateJson: JSON.stringify(c) });
        await waitFor(async () => (await videoStats(viewer))?.framesDecoded > 0, { timeout: 30000, what: 'the share decoding' });

        // Overlay commands keep arriving, so some always wait on the main thread when the exit begins.
        await page.evaluate(() => {
          window.overlayCalls = 0;
          const next = () =>
            window.__ZORVANE_HOST__.invoke('show_overlay_notification', { title: 't', body: 'b', avatar: '' })
              .catch(() => {})
              .then(() => {
                window.overlayCalls++;
                next();
              });
          for (let i = 0; i < 16; i++) next();
        });
        await waitFor(() => page.evaluate(() => window.overlayCalls > 16), { what: 'overlay commands running' });

        await tray.chooseLast();
        assert.equal(await host.waitExit(20000), 0);
        const log = host.log();
        assert.doesNotMatch(log, /terminate called|Aborted|Segmentation fault|AddressSanitizer|pure virtual|double free|corrupted/);
        assert.match(log, /\[app\] exiting: stopping the frame stream and the share/);
        assert.doesNotMatch(log, /commands still running after|exiting without tearing the windows down/);
        await viewer.close();
      } finally {
        tray.stop();
      }
    });
  });
}
