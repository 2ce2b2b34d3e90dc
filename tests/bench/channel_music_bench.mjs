// Benchmark (not a test) of the channel-music media process: its CPU time and memory while one
// channel plays to 1, 2 and 8 Chromium listeners (ratios against one listener), how long an offer
// to a listener takes, and the time from play to the first audio packet at a listener. Runs in a
// private network namespace with only loopback up (needs root).
//   node tests/bench/channel_music_bench.mjs
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEMO_TRACKS, demoTrackFile } from '../../devservice/music/demo.js';
import { createMediaSender } from '../../devservice/music/mediaSender.js';
import { sleep, tempDir, waitFor } from '../e2e/harness.mjs';
import { audioStats, listen, startListenerBrowser } from '../e2e/musicListener.mjs';

if (process.env.ZORVANE_MUSIC_BENCH_NETNS !== '1') {
  const self = fileURLToPath(import.meta.url);
  const run = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, self], {
    env: { ...process.env, ZORVANE_MUSIC_BENCH_NETNS: '1' },
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}

const LISTENER_COUNTS = [1, 2, 8];
const SAMPLE_MS = 10000;
const TICK_MS = 10; // USER_HZ = 100
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** CPU time (ms) and resident memory (KiB) of one process. */
function usage(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return { cpuMs: (Number(fields[11]) + Number(fields[12])) * TICK_MS, rssKb: rss };
}

const dir = tempDir('zorvane-music-bench-');
const file = join(dir, 'tune.wav');
writeFileSync(file, demoTrackFile(DEMO_TRACKS[2], 60));
const browser = await startListenerBrowser();
const rows = [];
const offerMs = [];
try {
  for (const count of LISTENER_COUNTS) {
    const sender = await createMediaSender({ address: '127.0.0.1' });
    const pid = sender.process.child.pid;
    await sender.load(file, { quality: 'high' });
    const idle = usage(pid).rssKb;
    const addListener = sender.addListener.bind(sender);
    sender.addListener = async (key) => {
      const started = performance.now();
      const offer = await addListener(key);
      offerMs.push(performance.now() - started);
      return offer;
    };
    const pages = [];
    for (let i = 0; i < count; i++) pages.push(await listen(browser, sender, `l${i}`));
    // Connected before the clock starts: the first packet then measures the source, not ICE.
    await sleep(1500);
    const played = performance.now();
    await sender.play();
    await waitFor(async () => (await audioStats(pages[0])).packets > 0, { interval: 10, what: 'the first packet' });
    const firstPacketMs = performance.now() - played;
    await waitFor(async () => (await Promise.all(pages.map(audioStats))).every((s) => s.energy > 0), { what: 'audio at every listener' });

    const before = usage(pid);
    const t0 = performance.now();
    await sleep(SAMPLE_MS);
    const after = usage(pid);
    const cpuPercent = ((after.cpuMs - before.cpuMs) / (performance.now() - t0)) * 100;
    rows.push({ count, cpuPercent, rssMb: after.rssKb / 1024, perListenerMb: (after.rssKb - idle) / 1024 / count, firstPacketMs });
    await sender.stop();
    await Promise.all(pages.map((page) => page.close()));
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}

const base = rows[0];
console.log('channel music media process, one channel, Opus 256 kbit/s stereo');
console.log('listeners  CPU %   ×1 listener   RSS MB   MB per listener   play→first packet ms');
for (const r of rows) {
  console.log(
    `${String(r.count).padStart(9)}  ${r.cpuPercent.toFixed(1).padStart(5)}   ${(r.cpuPercent / base.cpuPercent).toFixed(2).padStart(11)}` +
      `   ${r.rssMb.toFixed(1).padStart(6)}   ${r.perListenerMb.toFixed(1).padStart(15)}   ${r.firstPacketMs.toFixed(0).padStart(20)}`,
  );
}
console.log(`offer to a listener (addListener, offer with candidates): median ${median(offerMs).toFixed(0)} ms, max ${Math.max(...offerMs).toFixed(0)} ms`);
