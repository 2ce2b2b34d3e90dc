// Benchmark (not a test) of calls through the development service's TURN server: the time from
// clicking a voice channel another user is in to the first remote audio packet when the two users
// can reach each other only through the relay, against two users on one network in the same run,
// and the CPU the TURN server spends per relayed call (audio both ways), with its idle CPU beside it.
// Network namespaces made here: one for the service and its TURN server, one per user side; the
// relayed pair sits in different ones (no forwarding between them), the direct pair in the same one.
// Needs root.
//   npx vite build && node tests/bench/relay_bench.mjs
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { loadavg } from 'node:os';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, processTree, repoRoot, sleep, startDevService, treeCpuMs, waitFor } from '../e2e/harness.mjs';
import { isolatedUsers } from '../e2e/netns.mjs';
import { joinToFirstPacketMs, joinVoice, openUser, roomStats, voiceServer, waitGrowth } from '../e2e/voiceSession.mjs';

const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const JOINS = 5;
const SAMPLE_MS = 15000;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

async function leave(page, other) {
  await page.click('.call-controls button[title="Отключиться"]');
  await waitFor(async () => (await roomStats(page)) === null && (await roomStats(other)) === null, { what: 'both room connections closed' });
}

/** Joins of `second` to the channel `first` is in, each to its first remote audio packet (ms). */
async function joins(first, second, server, voice) {
  for (const side of [first, second]) {
    await side.page.waitForSelector(`[data-row="server-${server.id}"]`);
    await side.page.click(`[data-row="server-${server.id}"]`);
    await side.page.waitForSelector(`[data-channel-id="${voice.id}"]`);
  }
  await joinVoice(first.page, server.id, voice.id);
  const times = [];
  for (let i = 0; i < JOINS; i++) {
    times.push(await joinToFirstPacketMs(second.page, voice.id));
    await leave(second.page, first.page);
  }
  await leave(first.page, second.page).catch(() => {});
  return times;
}

async function inner() {
  const { serviceAddress, users } = JSON.parse(process.env.ZORVANE_TOPOLOGY);
  const svc = await startDevService({
    address: serviceAddress,
    staticDir,
    env: { ZORVANE_TURN_SECRET: randomBytes(16).toString('hex') },
    args: ['--turn-port', String(await freePort())],
  });
  const browsers = [];
  const open = async (user, namespace) => {
    const side = await openUser(svc.url, user, { namespace, args: [`--unsafely-treat-insecure-origin-as-secure=${svc.url}`] });
    browsers.push(side.browser);
    return side;
  };
  try {
    const relay = processTree(svc.proc.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'turnserver');
    const first = await voiceServer(svc, 'Relayone', 'Relaytwo');
    const second = await voiceServer(svc, 'Directone', 'Directtwo');
    const relayed = [await open(first.owner, users.a.namespace), await open(first.guest, users.b.namespace)];
    const direct = [await open(second.owner, users.a.namespace), await open(second.guest, users.a.namespace)];

    console.log(`load average before: ${load()}`);
    const relayTimes = await joins(...relayed, first.server, first.voice);
    const directTimes = await joins(...direct, second.server, second.voice);
    const pairOf = async (sides, { server, voice }) => {
      for (const side of sides) await joinVoice(side.page, server.id, voice.id);
      for (const side of sides) await waitGrowth(side.page, 'audioPackets', 50, 'audio both ways', 60000);
      return (await roomStats(sides[1].page)).pair;
    };

    const idleBefore = treeCpuMs(relay);
    await sleep(SAMPLE_MS);
    const idleMs = treeCpuMs(relay) - idleBefore;
    const pair = await pairOf(relayed, first);
    const callBefore = treeCpuMs(relay);
    await sleep(SAMPLE_MS);
    const callMs = treeCpuMs(relay) - callBefore;

    const ratio = median(relayTimes) / median(directTimes);
    console.log(`join → first remote audio packet (median of ${JOINS}):`);
    console.log(`  through the relay: ${median(relayTimes).toFixed(0)} ms (${relayTimes.map((t) => t.toFixed(0)).join(', ')})`);
    console.log(`  direct:            ${median(directTimes).toFixed(0)} ms (${directTimes.map((t) => t.toFixed(0)).join(', ')})`);
    console.log(`  relay / direct:    ${ratio.toFixed(2)}×`);
    console.log(`TURN server CPU over ${SAMPLE_MS / 1000} s: idle ${(idleMs / SAMPLE_MS * 100).toFixed(2)} % of a core; one relayed call (audio both ways, pair ${JSON.stringify(pair)}) ${(callMs / SAMPLE_MS * 100).toFixed(2)} % of a core (${(callMs / (SAMPLE_MS / 1000)).toFixed(1)} ms of CPU per second of call)`);
    console.log(`load average after: ${load()}`);
  } finally {
    for (const browser of browsers) await browser.close();
    await svc.stop();
  }
}

if (process.env.ZORVANE_RELAY_BENCH_NETNS === '1') {
  await inner();
} else {
  const topology = await isolatedUsers(['a', 'b']);
  try {
    const child = spawn('ip', ['netns', 'exec', topology.service, process.execPath, fileURLToPath(import.meta.url)], {
      env: { ...process.env, ZORVANE_RELAY_BENCH_NETNS: '1', ZORVANE_TOPOLOGY: JSON.stringify(topology) },
      stdio: 'inherit',
    });
    process.exitCode = await new Promise((r) => child.on('exit', (c) => r(c ?? 1)));
  } finally {
    await topology.remove();
  }
}
