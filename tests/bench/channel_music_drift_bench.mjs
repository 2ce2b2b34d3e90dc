// Benchmark (not a test): how the two listeners of one channel's music drift apart over a minute.
// Two users in a voice channel, each in its own Chromium process, hear a track the service plays;
// each page's music connection counts the samples it has received. Read on both pages at about the
// same moment (corrected by the time between the two reads), the difference is fixed by when each
// connection started; how it changes over 60 s is how far one listener's stream drifts from the
// other's. Runs in a private network namespace (root).
//   node tests/bench/channel_music_drift_bench.mjs
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { DEMO_TRACKS, demoTrackFile } from '../../devservice/music/demo.js';
import { callAs, registerUser } from '../e2e/appSession.mjs';
import { repoRoot, sleep, startDevService, tempDir, waitFor } from '../e2e/harness.mjs';
import { joinVoice, openUser } from '../e2e/voiceSession.mjs';

const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const SPAN_MS = 60_000;
const SAMPLES = 5;

if (process.env.ZORVANE_MUSIC_NETNS !== '1') {
  const self = fileURLToPath(import.meta.url);
  const run = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"', process.execPath, self], {
    env: { ...process.env, ZORVANE_MUSIC_NETNS: '1' },
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}

/** Seconds of music the page's connection has received and decoded, and when that was read (ms). */
const received = (page) =>
  page.evaluate(async () => {
    const pc = window.__zorvaneTest?.musicPeer();
    if (!pc) return null;
    let samples = 0;
    const rate = 48000;
    (await pc.getStats()).forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'audio') samples = s.totalSamplesReceived ?? 0;
    });
    return samples > 0 ? { seconds: samples / rate, at: performance.timeOrigin + performance.now() } : null;
  });

/** The gap (ms) by which listener b plays ahead of listener a, as the median of a few paired samples. */
async function gap(a, b) {
  const gaps = [];
  for (let i = 0; i < SAMPLES; i++) {
    const [x, y] = await Promise.all([received(a), received(b)]);
    if (x && y) gaps.push((y.seconds - x.seconds) * 1000 - (y.at - x.at));
    await sleep(200);
  }
  gaps.sort((p, q) => p - q);
  return gaps[Math.floor(gaps.length / 2)];
}

const musicDir = join(tempDir('zorvane-music-'), 'library');
mkdirSync(musicDir);
writeFileSync(join(musicDir, `${DEMO_TRACKS[0].title}.wav`), demoTrackFile(DEMO_TRACKS[0], 90));
if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}`);
const svc = await startDevService({ staticDir: distDir, args: ['--music', musicDir, '--media-address', '127.0.0.1'] });
const pages = [];
try {
  const [lena, oleg] = [await registerUser(svc, 'Lena'), await registerUser(svc, 'Oleg')];
  const created = await callAs(svc, lena, '/api/servers', { method: 'POST', body: { name: 'Музыка' } });
  const server = await callAs(svc, lena, `/api/servers/${created.id}`);
  await callAs(svc, oleg, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
  const voice = server.channels.find((c) => c.type === 'voice');
  for (const user of [lena, oleg]) {
    const side = await openUser(svc.url, user);
    pages.push(side);
    await joinVoice(side.page, server.id, voice.id);
  }
  const track = (await callAs(svc, lena, '/api/music/home'))[0].tracks[0];
  const { page: a } = pages[0];
  await a.click('.call-controls button[title="Музыка"]');
  await a.waitForSelector('[data-testid="channel-music-picker"]');
  await a.type('.cm-search input', track.title.slice(0, 5));
  await a.click('.cm-search button[type="submit"]');
  await a.waitForSelector(`.cm-track[data-track-id="${track.id}"]`);
  await a.click(`.cm-track[data-track-id="${track.id}"]`);
  for (const side of pages) await waitFor(async () => (await received(side.page)) !== null, { timeout: 30000, what: 'received music' });
  await sleep(3000);
  const first = await gap(pages[0].page, pages[1].page);
  await sleep(SPAN_MS);
  const last = await gap(pages[0].page, pages[1].page);
  console.log(`received-audio offset between the two listeners: ${first.toFixed(1)} ms at the start, ${last.toFixed(1)} ms after ${SPAN_MS / 1000} s`);
  console.log(`drift over ${SPAN_MS / 1000} s: ${(last - first).toFixed(1)} ms (${((Math.abs(last - first) / SPAN_MS) * 1e6).toFixed(0)} ppm)`);
} finally {
  for (const side of pages) await side.browser.close();
  await svc.stop();
}
