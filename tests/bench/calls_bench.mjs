// Benchmark (not a test) of personal calls between two Chromium users: from the callee's click on
// "Принять" to the first remote audio packet at the callee and at the caller. The reference is the
// same room connection without the call's signalling: from the second member's click on a voice
// channel to its first remote audio packet. Runs itself inside a private network namespace.
//   npx vite build && node tests/bench/calls_bench.mjs
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { callAs, registerUser } from '../e2e/appSession.mjs';
import { repoRoot, startDevService, waitFor } from '../e2e/harness.mjs';
import { openUser, roomStats } from '../e2e/voiceSession.mjs';

const ROUNDS = 5;
const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

if (process.env.ZORVANE_CALLS_BENCH_NETNS !== '1') {
  const run = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, fileURLToPath(import.meta.url)], {
    env: { ...process.env, ZORVANE_CALLS_BENCH_NETNS: '1' },
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];

/** Resolves in the page to the wall-clock time of its first inbound audio packet after now. */
const armFirstPacket = (page) =>
  page.evaluate(() => {
    window.__firstAudio = new Promise((resolve) => {
      const poll = async () => {
        const pc = window.__zorvaneTest?.roomPeer();
        let packets = 0;
        if (pc) (await pc.getStats()).forEach((s) => s.type === 'inbound-rtp' && s.kind === 'audio' && (packets += s.packetsReceived ?? 0));
        if (packets > 0) resolve(Date.now());
        else setTimeout(poll, 5);
      };
      void poll();
    });
  });
const firstPacketAt = (page) => page.evaluate(() => window.__firstAudio);
/** Clicks in the page and returns the wall-clock time of the click. */
const clickAt = (page, selector) => page.evaluate((s) => (document.querySelector(s).click(), Date.now()), selector);

const svc = await startDevService({ staticDir });
const [anna, boris] = [await registerUser(svc, 'Anna'), await registerUser(svc, 'Boris')];
await callAs(svc, anna, '/api/messages', { method: 'POST', body: { receiverId: boris.id, text: 'bench' } });
const created = await callAs(svc, anna, '/api/servers', { method: 'POST', body: { name: 'Bench' } });
const server = await callAs(svc, anna, `/api/servers/${created.id}`);
await callAs(svc, boris, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
const voice = server.channels.find((c) => c.type === 'voice');
const a = await openUser(svc.url, anna);
const b = await openUser(svc.url, boris);

try {
  await a.page.waitForSelector(`[data-row="conversation-${boris.id}"]`);
  await a.page.click(`[data-row="conversation-${boris.id}"]`);
  const callee = [];
  const caller = [];
  for (let round = 0; round < ROUNDS; round++) {
    await a.page.waitForSelector('[data-testid="chat"] button[title="Позвонить"]');
    await a.page.click('button[title="Позвонить"]');
    await b.page.waitForSelector('[data-testid="incoming-call"] .call-card-button.accept');
    await Promise.all([armFirstPacket(a.page), armFirstPacket(b.page)]);
    const clicked = await clickAt(b.page, '[data-testid="incoming-call"] .call-card-button.accept');
    callee.push((await firstPacketAt(b.page)) - clicked);
    caller.push((await firstPacketAt(a.page)) - clicked);
    await a.page.evaluate(() => [...document.querySelectorAll('[data-testid="call-panel"] button')].find((el) => el.textContent === 'Завершить').click());
    await waitFor(async () => (await roomStats(a.page)) === null && (await roomStats(b.page)) === null, { what: 'call over' });
    await a.page.click(`[data-row="conversation-${boris.id}"]`).catch(() => {});
  }

  const joins = [];
  for (const side of [a, b]) {
    await side.page.click(`[data-row="server-${server.id}"]`);
    await side.page.waitForSelector(`[data-channel-id="${voice.id}"]`);
  }
  for (let round = 0; round < ROUNDS; round++) {
    await a.page.click(`[data-channel-id="${voice.id}"]`);
    await a.page.waitForSelector('[data-testid="call-view"]');
    await armFirstPacket(b.page);
    const clicked = await clickAt(b.page, `[data-channel-id="${voice.id}"]`);
    joins.push((await firstPacketAt(b.page)) - clicked);
    for (const side of [a, b]) await side.page.click('.call-controls button[title="Отключиться"]');
    await waitFor(async () => (await roomStats(a.page)) === null && (await roomStats(b.page)) === null, { what: 'channel left' });
    for (const side of [a, b]) {
      await side.page.click(`[data-row="server-${server.id}"]`);
      await side.page.waitForSelector(`[data-channel-id="${voice.id}"]`);
    }
  }

  const ref = median(joins);
  console.log(`accept → first remote audio packet, median of ${ROUNDS}: callee ${median(callee)} ms, caller ${median(caller)} ms`);
  console.log(`voice-channel join → first remote audio packet (reference): ${ref} ms`);
  console.log(`ratio to the reference: callee ${(median(callee) / ref).toFixed(2)}, caller ${(median(caller) / ref).toFixed(2)}`);
  console.log(`all: callee ${callee.join(', ')}; caller ${caller.join(', ')}; reference ${joins.join(', ')}`);
} finally {
  await a.browser.close();
  await b.browser.close();
  await svc.stop();
}
