// Screen sharing in a call, measured (a benchmark, not a test): the host user shares the same X
// screen (an animated window filling it) by each path in turn, and the Chromium user in the same
// voice channel receives it. For each path: start -> first frame decoded by the other user, frames
// decoded per second, and CPU of the sharing host's whole process tree, as ratios against the host's
// own H.264 sender in the same run.
// The engine's display capture cannot open an X screen here ("Could not start video source", the
// same in Debian's Chromium), so the page's own capture runs on the engine's fake capture source
// (its animated test picture): same path and encoder, another picture.
// Runs itself inside `unshare -n` with only loopback up (needs root).
// The start call is the page's own share command up to its return (for the host's sender: its offer,
// with the candidates gathered); the rest of the first frame is negotiation, connection and the picture.
// Usage: node tests/bench/share_call_bench.mjs [rounds=2] [seconds=10]
import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { roomStats } from '../e2e/voiceSession.mjs';
import { cpuTicks, processTree, sleep, waitFor } from '../e2e/harness.mjs';
import { startShareCall, viewerStats } from '../e2e/shareCall.mjs';

const rounds = Number(process.argv[2] || 2);
const seconds = Number(process.argv[3] || 10);
const ticksPerSecond = 100;

if (process.env.ZORVANE_BENCH_NETNS !== '1') {
  const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    env: { ...process.env, ZORVANE_BENCH_NETNS: '1' },
    stdio: 'inherit',
  });
  child.on('exit', (code) => process.exit(code ?? 1));
} else {
  await run();
}

async function run() {
  const call = await startShareCall({ width: 1280, height: 720, screen: '1280x720' });
  const { a, b, host } = call;
  try {
    const sources = await a.page.evaluate(() => window.__ZORVANE_HOST__.invoke('get_screen_sources', {}));
    const screenId = sources.find((s) => s.source_type === 'screen').id;
    const decoded = {
      native: async () => (await viewerStats(b.page))?.framesDecoded ?? 0,
      feed: async () => (await roomStats(b.page))?.framesDecoded ?? 0,
      page: async () => (await roomStats(b.page))?.framesDecoded ?? 0,
    };
    const start = {
      native: () => a.page.evaluate((id) => window.__zorvaneTest.startNativeScreenShare(id), screenId),
      feed: () => a.page.evaluate((id) => window.__zorvaneTest.startScreenShare({ audio: false, sourceId: id }), screenId),
      page: () => a.page.evaluate(() => window.__zorvaneTest.startScreenShare({ audio: false })),
    };
    const stop = {
      native: () => a.page.evaluate(() => window.__zorvaneTest.stopNativeScreenShare()),
      feed: () => a.page.evaluate(() => window.__zorvaneTest.stopScreenShare()),
      page: () => a.page.evaluate(() => window.__zorvaneTest.stopScreenShare()),
    };
    const results = { native: [], feed: [], page: [] };
    for (let round = 0; round < rounds; round++) {
      for (const path of Object.keys(results)) {
        const before = await decoded[path]();
        const t0 = performance.now();
        await start[path]();
        const startedMs = performance.now() - t0;
        await waitFor(async () => (await decoded[path]()) > before, { timeout: 60000, interval: 20, what: `first frame (${path})` });
        const firstMs = performance.now() - t0;
        await sleep(2000);
        const pids = processTree(host.proc.pid);
        const [ticks0, frames0, w0] = [cpuTicks(pids), await decoded[path](), performance.now()];
        await sleep(seconds * 1000);
        const [ticks1, frames1, w1] = [cpuTicks(pids), await decoded[path](), performance.now()];
        const wallS = (w1 - w0) / 1000;
        results[path].push({ firstMs, startedMs, fps: (frames1 - frames0) / wallS, cpu: (ticks1 - ticks0) / ticksPerSecond / wallS });
        await stop[path]();
        await sleep(3000);
      }
    }
    const mean = (list, key) => list.reduce((sum, r) => sum + r[key], 0) / list.length;
    const summary = Object.fromEntries(Object.entries(results).map(([path, list]) => [path, { firstMs: mean(list, 'firstMs'), startedMs: mean(list, 'startedMs'), fps: mean(list, 'fps'), cpu: mean(list, 'cpu') }]));
    const names = { native: "host's own H.264 sender", feed: 'host capture feed (canvas)', page: "page's display capture (fake)" };
    console.log(`screen sharing of one 1280x720 X screen, ${rounds} round(s), ${seconds} s each, load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
    for (const [path, s] of Object.entries(summary)) {
      console.log(
        `${names[path].padEnd(28)} first frame ${s.firstMs.toFixed(0).padStart(5)} ms (start call ${s.startedMs.toFixed(0).padStart(5)} ms)   decoded ${s.fps.toFixed(1).padStart(5)} fps   host CPU ${(s.cpu * 100).toFixed(0).padStart(4)} %` +
          (path === 'native' ? '' : `   vs native: first frame x${(s.firstMs / summary.native.firstMs).toFixed(2)}, CPU x${(s.cpu / summary.native.cpu).toFixed(2)}`) +
          `\n${''.padEnd(29)}first frame by round: ${results[path].map((r) => r.firstMs.toFixed(0)).join(', ')} ms`,
      );
    }
  } finally {
    await call.stop();
  }
}
