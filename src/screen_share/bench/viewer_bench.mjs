// Viewer-side measurements of the native share into Debian Chromium, per source size: time from
// native_screen_share_answer to the first decoded frame, and packets lost at the viewer in the
// first seconds, both right after connecting and after a resize re-inits the encoder while the
// viewer watches (the first picture after a (re)init is a key frame).
//   ZORVANE_HOST_BINARY=build-<you>/zorvane node src/screen_share/bench/viewer_bench.mjs
// Runs itself inside a private network namespace (root), like the end-to-end test.
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostBinary, sleep, startHost, startXvfb, waitFor } from '../../../tests/e2e/harness.mjs';
import { answerOffer, invoke, startViewerBrowser, videoStats } from './viewer.mjs';

const self = fileURLToPath(import.meta.url);
if (process.env.ZORVANE_SHARE_NETNS !== '1') {
  const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, self], {
    env: { ...process.env, ZORVANE_SHARE_NETNS: '1' },
    stdio: 'inherit',
  });
  child.on('exit', (code) => process.exit(code ?? 1));
} else {
  await main();
}

async function main() {
  const sizes = (process.env.SHARE_BENCH_SIZES || '1280x720,1920x1080,2560x1440').split(',').map((s) => s.split('x').map(Number));
  const testWindow = process.env.ZORVANE_SHARE_TEST_WINDOW || join(dirname(hostBinary), 'share_test_window');
  let x;
  for (let n = 130; n <= 139 && !x; n++) x = await startXvfb({ display: `:${n}`, width: 2600, height: 1500 }).catch(() => null);
  const host = await startHost({ display: x.display, env: { ZORVANE_ICE_SERVERS: 'none', ZORVANE_LOG: 'info' } });
  const viewers = await startViewerBrowser();
  const rows = [];
  try {
    const page = await host.page();
    for (const [w, h] of sizes) {
      const source = spawn(testWindow, [String(w), String(h), 'share-bench', 'text'], {
        env: { ...process.env, DISPLAY: x.display },
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      const id = await new Promise((r) => source.stdout.once('data', (d) => r(String(d).trim())));
      try {
        const offer = await invoke(page, 'native_screen_share_start', { sourceId: `window:${id}` });
        const { page: viewer, answer, candidates } = await answerOffer(viewers, offer.ok);
        const answeredAt = Date.now();
        await invoke(page, 'native_screen_share_answer', { answerSdp: answer });
        for (const c of candidates) await invoke(page, 'native_screen_share_ice', { candidateJson: JSON.stringify(c) });
        await waitFor(async () => (await videoStats(viewer))?.framesDecoded > 0, { timeout: 30000, interval: 5 });
        const firstFrameMs = Date.now() - answeredAt;
        await sleep(3000);
        const connected = await videoStats(viewer);

        source.kill('SIGUSR1');  // resize: the encoder re-inits and starts again with a key frame
        await sleep(3000);
        const resized = await videoStats(viewer);
        rows.push({
          size: `${w}x${h}`,
          answer_to_first_frame_ms: firstFrameMs,
          first_3s: { ...connected, Mbit_per_s: +(connected.bytesReceived * 8 / 3e6).toFixed(1) },
          resize_3s: {
            packetsLost: resized.packetsLost - connected.packetsLost,
            packetsReceived: resized.packetsReceived - connected.packetsReceived,
            framesDecoded: resized.framesDecoded - connected.framesDecoded,
            keyFramesDecoded: resized.keyFramesDecoded - connected.keyFramesDecoded,
            nackCount: resized.nackCount - connected.nackCount,
            pliCount: resized.pliCount - connected.pliCount,
            Mbit_per_s: +((resized.bytesReceived - connected.bytesReceived) * 8 / 3e6).toFixed(1),
            frame: `${resized.frameWidth}x${resized.frameHeight}`,
          },
        });
        await invoke(page, 'native_screen_share_stop', {});
        await viewer.close();
      } finally {
        source.kill('SIGKILL');
      }
    }
  } finally {
    await viewers.close();
    await host.stop();
    await x.stop();
  }
  console.log(JSON.stringify(rows, null, 2));
}
