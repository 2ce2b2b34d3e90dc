// Benchmark (not a test) of voice channels between real peers: the time from clicking a voice
// channel that another user is in to the first remote audio packet, and the CPU each side spends on
// a two-person call, audio only and with both cameras on, against the same processes signed in and
// idle in the server view. Two Chromium processes, then (when built) the host against Chromium.
// The peers run in a private network namespace with only loopback up; the file re-runs itself
// inside `unshare -n` (needs root).
//   npx vite build && node tests/bench/rooms_bench.mjs
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostBinary, repoRoot, sleep, startDevService, startXvfb, treeCpuByPid, waitFor } from '../e2e/harness.mjs';
import { joinVoice, openHostUser, openUser, roomStats, voiceServer, waitGrowth } from '../e2e/voiceSession.mjs';

const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const JOINS = 5;
const SAMPLE_MS = 10000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/**
 * Per side, the share of one core its process tree used over the sample window (per process, so a
 * helper process that ends meanwhile does not take its earlier time away).
 */
async function cpuShares(sides) {
  const before = sides.map((s) => treeCpuByPid(s.pid));
  await sleep(SAMPLE_MS);
  return sides.map((s, i) => {
    let ms = 0;
    for (const [pid, used] of treeCpuByPid(s.pid)) ms += used - (before[i].get(pid) ?? 0);
    return ms / SAMPLE_MS;
  });
}

/**
 * Clicks the voice channel in the page and waits there for the first inbound audio packet of the
 * room connection; milliseconds between the two, measured in the page.
 */
const joinToFirstPacketMs = (page, channelId) =>
  page.evaluate(
    (id) =>
      new Promise((resolve, reject) => {
        const start = performance.now();
        document.querySelector(`[data-channel-id="${id}"]`).click();
        const poll = async () => {
          const pc = window.__zorvaneTest.roomPeer();
          let packets = 0;
          if (pc) (await pc.getStats()).forEach((s) => s.type === 'inbound-rtp' && s.kind === 'audio' && (packets += s.packetsReceived ?? 0));
          if (packets > 0) resolve(performance.now() - start);
          else if (performance.now() - start > 60000) reject(new Error('no audio packet within 60 s'));
          else setTimeout(poll, 5);
        };
        void poll();
      }),
    channelId,
  );

async function leave(page, other) {
  await page.click('.call-controls button[title="Отключиться"]');
  await waitFor(async () => (await roomStats(page)) === null && (await roomStats(other)) === null, { what: 'both room connections closed' });
}

async function measure(label, openFirst, openSecond) {
  const svc = await startDevService({ staticDir });
  const sides = [];
  try {
    const { owner, guest, server, voice } = await voiceServer(svc, 'Benchowner', 'Benchguest');
    sides.push(await openFirst(svc.url, owner), await openSecond(svc.url, guest));
    const [a, b] = sides;
    for (const side of sides) {
      await side.page.waitForSelector(`[data-row="server-${server.id}"]`);
      await side.page.click(`[data-row="server-${server.id}"]`);
      await side.page.waitForSelector(`[data-channel-id="${voice.id}"]`);
    }
    await sleep(2000);
    const idle = await cpuShares(sides);

    await joinVoice(a.page, server.id, voice.id);
    const joins = [];
    for (let i = 0; i < JOINS; i++) {
      joins.push(await joinToFirstPacketMs(b.page, voice.id));
      if (i < JOINS - 1) await leave(b.page, a.page);
    }
    for (const side of sides) await waitGrowth(side.page, 'audioPackets', 100, 'audio both ways');
    const audio = await cpuShares(sides);

    for (const side of sides) await side.page.click('.call-controls button[title="Включить камеру"]');
    for (const side of sides) await waitGrowth(side.page, 'framesDecoded', 30, 'camera frames both ways', 60000);
    const camera = await cpuShares(sides);
    return { label, joins, idle, audio, camera, names: sides.map((s) => s.name) };
  } finally {
    for (const side of sides) await side.close();
    await svc.stop();
  }
}

const chromiumUser = async (url, user) => {
  const side = await openUser(url, user);
  return { ...side, name: 'Chromium', close: () => side.browser.close() };
};

function report(r) {
  const pct = (share) => `${(share * 100).toFixed(1)} %`;
  console.log(`${r.label}`);
  console.log(`  join → first remote audio packet: median ${median(r.joins).toFixed(0)} ms of ${r.joins.length} (${r.joins.map((ms) => ms.toFixed(0)).join(', ')})`);
  r.names.forEach((name, i) => {
    const ratio = (share) => (r.idle[i] > 0 ? ` (${(share / r.idle[i]).toFixed(1)}× idle)` : '');
    console.log(
      `  ${i === 0 ? 'first' : 'second'} side (${name}) CPU of a core over ${SAMPLE_MS / 1000} s: idle ${pct(r.idle[i])}, ` +
        `audio call ${pct(r.audio[i])}${ratio(r.audio[i])}, both cameras on ${pct(r.camera[i])}${ratio(r.camera[i])}`,
    );
  });
}

if (process.env.ZORVANE_ROOMS_BENCH_NETNS !== '1') {
  const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, fileURLToPath(import.meta.url)], {
    env: { ...process.env, ZORVANE_ROOMS_BENCH_NETNS: '1' },
    stdio: 'inherit',
  });
  process.exitCode = await new Promise((r) => child.on('exit', (c) => r(c ?? 1)));
} else {
  if (!existsSync(join(staticDir, 'index.html'))) throw new Error(`built pages missing in ${staticDir}: run npx vite build`);
  report(await measure('two Chromium processes', chromiumUser, chromiumUser));
  if (existsSync(hostBinary)) {
    const x = await startXvfb();
    try {
      const hostUser = async (url, user) => {
        const side = await openHostUser(url, user, x.display);
        return { ...side, name: 'host', close: () => side.host.stop() };
      };
      report(await measure('the host and a Chromium process', hostUser, chromiumUser));
    } finally {
      await x.stop();
    }
  }
}
