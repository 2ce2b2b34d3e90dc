// Benchmark (not a test) of voice channels between real peers: the time from clicking a voice
// channel that another user is in to the first remote audio packet, and the CPU each side spends on
// a two-person call, audio only and with both cameras on, against the same processes signed in and
// idle in the server view. Two Chromium processes, then (when built) the host against Chromium.
// The peers run in a private network namespace with only loopback up; the file re-runs itself
// inside `unshare -n` (needs root).
// "audio": only the CPU of a two-person audio-only call between two Chromium processes, against the
// same browser running a minimal page with one peer connection and the same fake devices, in turns.
//   npx vite build && node tests/bench/rooms_bench.mjs [audio [rounds=3]]
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostBinary, launchChromium, repoRoot, sleep, startDevService, startXvfb, treeCpuByPid, waitFor } from '../e2e/harness.mjs';
import { joinToFirstPacketMs, joinVoice, mediaFlags, openHostUser, openUser, roomStats, voiceServer, waitGrowth } from '../e2e/voiceSession.mjs';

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

/** The app's audio-only call: both users in the voice channel; CPU of each side. */
async function appAudioCall(svc) {
  const { owner, guest, server, voice } = await voiceServer(svc, `Owner${Date.now()}`, `Guest${Date.now()}`);
  const sides = [await openUser(svc.url, owner), await openUser(svc.url, guest)];
  try {
    for (const side of sides) await joinVoice(side.page, server.id, voice.id);
    for (const side of sides) await waitGrowth(side.page, 'audioPackets', 100, 'audio both ways');
    await sleep(2000);
    return await cpuShares(sides.map((side) => ({ pid: side.pid })));
  } finally {
    for (const side of sides) await side.browser.close();
  }
}

/** One peer connection between two pages with the fake microphone, the remote audio played. */
async function minimalAudioCall(url) {
  const browsers = [await launchChromium({ args: mediaFlags }), await launchChromium({ args: mediaFlags })];
  try {
    const pages = [];
    for (const browser of browsers) {
      const [page] = await browser.pages();
      await page.setViewport({ width: 1400, height: 860 });
      // A secure context of its own origin, with an empty document.
      await page.goto(`${url}/api/nothing-here`).catch(() => {});
      await page.evaluate(async () => {
        document.documentElement.innerHTML = '<body></body>';
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const pc = new RTCPeerConnection({ iceServers: [] });
        stream.getTracks().forEach((track) => pc.addTrack(track, stream));
        const player = new Audio();
        player.autoplay = true;
        pc.ontrack = ({ track }) => {
          player.srcObject = new MediaStream([track]);
          void player.play().catch(() => {});
        };
        window.__pc = pc;
        window.__candidates = [];
        pc.onicecandidate = ({ candidate }) => candidate && window.__candidates.push(candidate.toJSON());
      });
      pages.push(page);
    }
    const [a, b] = pages;
    const offer = await a.evaluate(async () => (await window.__pc.setLocalDescription(), window.__pc.localDescription.toJSON()));
    const answer = await b.evaluate(async (o) => {
      await window.__pc.setRemoteDescription(o);
      await window.__pc.setLocalDescription();
      return window.__pc.localDescription.toJSON();
    }, offer);
    await a.evaluate((d) => window.__pc.setRemoteDescription(d), answer);
    await sleep(1000);
    for (const [from, to] of [[a, b], [b, a]]) {
      const candidates = await from.evaluate(() => window.__candidates);
      await to.evaluate(async (list) => { for (const c of list) await window.__pc.addIceCandidate(c); }, candidates);
    }
    const received = (page) =>
      page.evaluate(async () => {
        let packets = 0;
        (await window.__pc.getStats()).forEach((s) => s.type === 'inbound-rtp' && s.kind === 'audio' && (packets += s.packetsReceived ?? 0));
        return packets;
      });
    for (const page of pages) await waitFor(async () => (await received(page)) > 100, { what: 'minimal page audio' });
    await sleep(2000);
    return await cpuShares(browsers.map((browser) => ({ pid: browser.process().pid })));
  } finally {
    for (const browser of browsers) await browser.close();
  }
}

/** The app's audio call and the minimal page, in turns; per side and round. */
async function audioAgainstMinimal(rounds) {
  const svc = await startDevService({ staticDir });
  const app = [];
  const minimal = [];
  try {
    for (let round = 0; round < rounds; round++) {
      app.push(...(await appAudioCall(svc)));
      minimal.push(...(await minimalAudioCall(svc.url)));
    }
  } finally {
    await svc.stop();
  }
  const pct = (share) => `${(share * 100).toFixed(1)} %`;
  console.log(`two-person audio-only call, CPU of one side (Chromium) over ${SAMPLE_MS / 1000} s, ${rounds} round(s), load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  console.log(`  the app:          median ${pct(median(app))} (${app.map(pct).join(', ')})`);
  console.log(`  the minimal page: median ${pct(median(minimal))} (${minimal.map(pct).join(', ')})`);
  console.log(`  ratio app / minimal page: ${(median(app) / median(minimal)).toFixed(2)}`);
}

if (process.env.ZORVANE_ROOMS_BENCH_NETNS !== '1') {
  const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    env: { ...process.env, ZORVANE_ROOMS_BENCH_NETNS: '1' },
    stdio: 'inherit',
  });
  process.exitCode = await new Promise((r) => child.on('exit', (c) => r(c ?? 1)));
} else {
  if (!existsSync(join(staticDir, 'index.html'))) throw new Error(`built pages missing in ${staticDir}: run npx vite build`);
  if (process.argv[2] === 'audio') {
    await audioAgainstMinimal(Number(process.argv[3] || 3));
    process.exit(0);
  }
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
