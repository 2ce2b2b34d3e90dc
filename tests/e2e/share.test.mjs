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
import { hostBinary, sleep, startHost, startXvfb, waitFor } from './harness.mjs';

const self = fileURLToPath(import.meta.url);
const inNamespace = process.env.ZORVANE_SHARE_NETNS === '1';

if (!inNamespace) {
  test('native screen share (inside a private network namespace)', { timeout: 300000 }, async () => {
    const env = { ...process.env, ZORVANE_SHARE_NETNS: '1' };
    delete env.NODE_TEST_CONTEXT;  // the inner run reports on its own, in TAP
    const child = spawn(
      'unshare',
      ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" --test-reporter=tap "$1"', process.execPath, self],
      { env, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const code = await new Promise((r) => child.on('exit', (c, s) => r(c ?? s)));
    process.stdout.write(output.split('\n').map((l) => `# ${l}`).join('\n') + '\n');
    assert.equal(code, 0, 'the namespaced run failed (output above)');
    assert.match(output, /^# pass [1-9]/m, 'the namespaced run ran its tests');
    assert.match(output, /^# fail 0$/m);
  });
} else {
  runShareTests();
}

function runShareTests() {
  const WIDTH = 640;
  const HEIGHT = 360;
  const testWindowBinary = process.env.ZORVANE_SHARE_TEST_WINDOW || join(dirname(hostBinary), 'share_test_window');

  const ended = (log) => [...log.matchAll(/\[screen_share\] encoder loop ended after (\d+) samples/g)].map((m) => Number(m[1]));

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
        return s && s.framesDecoded > 0 ? s : null;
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

    test('rejections and the slot through the real bridge', { timeout: 120000 }, async () => {
      await invoke(page, 'native_screen_share_stop', {});  // whatever an earlier test left
      const endedBefore = ended(host.log()).length;
      // No session.
      assert.deepEqual(await invoke(page, 'native_screen_share_answer', { answerSdp: '{"type":"answer","sdp":"v=0"}' }), {
        err: 'No active session',
      });
      assert.deepEqual(
        await invoke(page, 'native_screen_share_ice', { candidateJson: '{"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host"}' }),
        { err: 'No active session' },
      );

      // A malformed id: rejected, the slot stays empty and its loop ends with 0 samples.
      assert.deepEqual(await invoke(page, 'native_screen_share_start', { sourceId: 'nonsense' }), {
        err: 'start_capture: bad_source_id',
      });
      assert.deepEqual(await invoke(page, 'native_screen_share_start', { sourceId: 'tab:5' }), { err: 'start_capture: bad_kind' });
      assert.deepEqual(await invoke(page, 'native_screen_share_ice', { candidateJson: '{"candidate":""}' }), {
        err: 'No active session',
      });
      await waitFor(() => ended(host.log()).slice(endedBefore).filter((n) => n === 0).length === 2, {
        what: 'two loops ending with 0 samples',
      });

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

      // A second start stops the first: its loop writes its ended line (with samples written).
      const endedMid = ended(host.log()).length;
      await sleep(500);
      const second = await invoke(page, 'native_screen_share_start', { sourceId: `window:${windowId}` });
      assert.equal(typeof second.ok, 'string');
      await waitFor(() => ended(host.log()).length === endedMid + 1, { what: 'the first session ending' });
      assert.ok(ended(host.log()).at(-1) > 0);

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
  });
}
