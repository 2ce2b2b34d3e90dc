// Benchmark (not a test) of voice channels through the media server: for 2, 4, 8 and 16
// participants in one channel, the media server's CPU and memory per participant, one Chromium
// page's CPU while everyone else talks (also with 2 and 8 others: 3 and 9 participants), and the
// time from that page's click on the channel to the first audio packet and to audio from every other
// participant. The other participants are light synthetic ones: each a hub connection of its own
// that enters the channel through the service like a page does and publishes a synthesised Opus
// tune over a peer connection of its own (GStreamer webrtcbin, all in one native media process,
// whose DTLS certificate is made once: one per participant would take a core for a moment each on
// a loaded machine); they only send. For comparison, in the
// same run: today's two-member direct room between two Chromium pages. Each count runs
// ZORVANE_BENCH_REPEATS times (default 2) and every figure is printed with the machine's load at
// that moment; a summary gives the median and the range of each. Everything runs in a private
// network namespace (loopback and a veth pair for the media server's ICE); the file re-runs itself
// inside `unshare -n` (needs root).
//   npx vite build && node tests/bench/voice_media_bench.mjs
//   ZORVANE_BENCH_COUNTS=2,16 ZORVANE_BENCH_REPEATS=3 node tests/bench/voice_media_bench.mjs
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createSocket } from 'node:dgram';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as signalR from '@microsoft/signalr';
import { connectJanus } from '../../devservice/media/janusClient.js';
import { startJanus } from '../../devservice/media/janusProcess.js';
import { DEMO_TRACKS, demoTrackFile } from '../../devservice/music/demo.js';
import { createMediaSender, DEFAULT_MEDIA_BINARY } from '../../devservice/music/mediaSender.js';
import { callAs, registerUser } from '../e2e/appSession.mjs';
import { repoRoot, sleep, startDevService, treeCpuByPid, waitFor } from '../e2e/harness.mjs';
import { joinVoice, openUser, voiceServer } from '../e2e/voiceSession.mjs';

const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
/** A list of counts from the environment ('' for none), else the default. */
const countsFrom = (value, fallback) => (value === undefined ? fallback : value.split(',').filter(Boolean).map(Number));
const COUNTS = countsFrom(process.env.ZORVANE_BENCH_COUNTS, [2, 3, 4, 8, 9, 16]);
const MIXING_COUNTS = countsFrom(process.env.ZORVANE_BENCH_MIXING_COUNTS, [4, 8, 16]);
const REPEATS = Number(process.env.ZORVANE_BENCH_REPEATS || 2);
const SAMPLE_MS = 10000;
const ADDRESS = '10.77.0.1';
// Long enough that no tune ends before its count is measured, even on a loaded machine.
const TUNE_SEC = 300;

/** Share of one core the process tree of `pid` used over the sample window. */
async function cpuShare(pid) {
  const before = treeCpuByPid(pid);
  await sleep(SAMPLE_MS);
  let ms = 0;
  for (const [child, used] of treeCpuByPid(pid)) ms += used - (before.get(child) ?? 0);
  return ms / SAMPLE_MS;
}
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const load = () => loadavg()[0];

/**
 * Clicks the channel and waits for inbound audio: ms to the first packet and to packets from
 * `others` distinct senders (the media receiver, or in a direct room its one connection).
 */
const joinToAudio = (page, channelId, others) =>
  page.evaluate(
    (id, count) =>
      new Promise((resolve, reject) => {
        const start = performance.now();
        let first = null;
        document.querySelector(`[data-channel-id="${id}"]`).click();
        const poll = async () => {
          const hook = window.__zorvaneTest;
          const pc = hook.mediaReceiver() ?? hook.roomPeer();
          let heard = 0;
          if (pc) (await pc.getStats()).forEach((s) => s.type === 'inbound-rtp' && s.kind === 'audio' && s.packetsReceived > 0 && heard++);
          if (heard > 0 && first === null) first = performance.now() - start;
          if (heard >= count) resolve({ first, all: performance.now() - start });
          else if (performance.now() - start > 90000) reject(new Error(`audio from ${heard} of ${count} within 90 s`));
          else setTimeout(poll, 10);
        };
        void poll();
      }),
    channelId,
    others,
  );

/** Audio packets the page has received so far on its receiving connection. */
const packetsReceived = (page) =>
  page.evaluate(async () => {
    const pc = window.__zorvaneTest.mediaReceiver() ?? window.__zorvaneTest.roomPeer();
    let packets = 0;
    (await pc.getStats()).forEach((s) => s.type === 'inbound-rtp' && s.kind === 'audio' && (packets += s.packetsReceived));
    return packets;
  });

/**
 * The share of a core `pid` used and the audio packets a second `page` received over one sample,
 * the load halfway.
 */
async function pageSample(page, pid) {
  const [packetsBefore, loadBefore] = [await packetsReceived(page), load()];
  const started = Date.now();
  const cpu = await cpuShare(pid);
  const packetsPerSecond = ((await packetsReceived(page)) - packetsBefore) / ((Date.now() - started) / 1000);
  return { cpu, packetsPerSecond, load: (loadBefore + load()) / 2 };
}

/**
 * A synthetic participant: enters the channel through the service as `user` and publishes a tune.
 * On failure it leaves what it started and rejects.
 */
async function syntheticParticipant(svc, user, channelId, tune) {
  const hub = new signalR.HubConnectionBuilder().withUrl(`${svc.url}/hub`, { accessTokenFactory: () => user.token }).configureLogging(signalR.LogLevel.None).build();
  let sender = null;
  const stop = async () => {
    await sender?.stop().catch(() => {});
    await hub.stop();
  };
  try {
    await hub.start();
    await hub.invoke('JoinVoiceChannel', channelId);
    const placed = await hub.invoke('VoiceMediaJoin', channelId);
    if (!placed.server) throw new Error('the service has no media server');
    sender = await createMediaSender({ address: ADDRESS });
    await sender.load(tune, { quality: 'low', positionSec: 0 });
    const offer = await sender.addListener('media');
    const answer = await hub.invoke('VoiceMediaPublish', channelId, offer);
    await sender.answer('media', answer);
    await sender.play();
  } catch (error) {
    await stop();
    throw error;
  }
  return { stop };
}

/** Measures each count `REPEATS` times and hands each result to `report` at once. */
async function mediaServerRun(janus, tune, report) {
  const svc = await startDevService({ staticDir, args: ['--janus', janus.url, '--media-address', ADDRESS] });
  let listener;
  try {
    const { owner, server } = await voiceServer(svc, 'Benchowner', 'Benchguest');
    // Accounts for the largest count, made once: registrations per address are limited.
    const users = [];
    for (let i = 1; i < Math.max(...COUNTS); i++) {
      const user = await registerUser(svc, `Synth${i}`);
      await callAs(svc, user, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
      users.push(user);
    }
    listener = await openUser(svc.url, owner);
    await listener.page.waitForSelector(`[data-row="server-${server.id}"]`);
    await listener.page.click(`[data-row="server-${server.id}"]`);
    for (let round = 1; round <= REPEATS; round++) {
      for (const count of COUNTS) {
        const channel = await callAs(svc, owner, `/api/servers/${server.id}/channels`, { method: 'POST', body: { name: `Голос ${count}.${round}`, type: 'voice' } });
        await listener.page.waitForSelector(`[data-channel-id="${channel.id}"]`, { timeout: 30000 });
        const janusIdle = await cpuShare(janus.pid);
        const janusIdleRss = rssMb(janus.pid);
        const synthetic = [];
        try {
          for (const user of users.slice(0, count - 1)) {
            synthetic.push(
              await syntheticParticipant(svc, user, channel.id, tune).catch((error) => {
                throw new Error(`synthetic participant ${synthetic.length + 1} could not join: ${error.message}`);
              }),
            );
          }
          const joined = await joinToAudio(listener.page, channel.id, count - 1);
          await sleep(1000);
          const [janusCpu, sample] = await Promise.all([cpuShare(janus.pid), pageSample(listener.page, listener.pid)]);
          report({ round, count, ...joined, janusIdle, janusCpu, janusIdleRss, janusRss: rssMb(janus.pid), pageCpu: sample.cpu, packetsPerSecond: sample.packetsPerSecond, load: sample.load });
          await listener.page.click('.call-controls button[title="Отключиться"]');
        } catch (error) {
          report({ round, count, error: error.message, load: load() });
          if (process.env.ZORVANE_BENCH_DEBUG) console.error(svc.log().slice(-3000));
          await listener.page.click('.call-controls button[title="Отключиться"]').catch(() => {});
        }
        await Promise.all(synthetic.map((participant) => participant.stop()));
        await sleep(1000);
      }
    }
  } finally {
    await listener?.browser.close();
    await svc.stop();
  }
}

/**
 * The media server's CPU for the same N Opus streams mixed and forwarded, straight on Janus (the
 * service has no mixing): AudioBridge mixes every participant's stream and encodes for each the
 * mix of the others; VideoRoom forwards each stream to the N − 1 others, as SRTP copies like a
 * subscriber's (to UDP sockets here, which count what arrives).
 */
async function mixingVersusForwarding(tune, report) {
  const janus = await startJanus({ address: ADDRESS, extraPlugins: ['janus.plugin.audiobridge'] });
  const client = await connectJanus(janus.url);
  const sockets = [];
  let room = 1000;
  try {
    const received = new Array(Math.max(...MIXING_COUNTS)).fill(0);
    for (let i = 0; i < received.length; i++) {
      const socket = createSocket('udp4');
      await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
      socket.on('message', () => received[i]++);
      sockets.push(socket);
    }
    for (let round = 1; round <= REPEATS; round++) {
      for (const count of MIXING_COUNTS) {
        for (const plugin of ['janus.plugin.videoroom', 'janus.plugin.audiobridge']) {
          room++;
          const mixing = plugin === 'janus.plugin.audiobridge';
          const admin = await client.attach(() => {}, plugin);
          await admin.request(mixing ? { request: 'create', room, sampling_rate: 48000, audiolevel_event: false } : { request: 'create', room, publishers: 100, audiocodec: 'opus' });
          const idle = await cpuShare(janus.pid);
          const participants = [];
          try {
            for (let i = 0; i < count; i++) {
              let heard;
              const flowing = new Promise((resolve) => (heard = resolve));
              const handle = await client.attach((event) => event.janus === 'media' && event.receiving && heard(), plugin);
              const sender = await createMediaSender({ address: ADDRESS });
              participants.push({ handle, sender });
              await sender.load(tune, { quality: 'low', positionSec: 0 });
              const offer = await sender.addListener('media');
              const joined = mixing
                ? await handle.message({ request: 'join', room, id: i + 1, display: `p${i}` }, offer)
                : (await handle.message({ request: 'join', ptype: 'publisher', room, id: i + 1 }), await handle.message({ request: 'publish', audio: true }, offer));
              await sender.answer('media', joined.jsep);
              await sender.play();
              const silent = sleep(30000).then(() => Promise.reject(new Error(`participant ${i + 1}: the media server received nothing`)));
              silent.catch(() => {});
              await Promise.race([flowing, silent]);
              if (!mixing) {
                const mid = /^a=mid:(\S+)/m.exec(offer.sdp)[1];
                const key = randomBytes(30).toString('base64');
                for (let j = 0; j < count - 1; j++) {
                  await admin.request({ request: 'rtp_forward', room, publisher_id: i + 1, host: '127.0.0.1', streams: [{ mid, port: sockets[j].address().port }], srtp_suite: 80, srtp_crypto: key });
                }
              }
            }
            received.fill(0);
            await sleep(1000);
            const loadBefore = load();
            const cpu = await cpuShare(janus.pid);
            const perSecond = received.slice(0, count - 1).reduce((sum, n) => sum + n, 0) / (SAMPLE_MS / 1000 + 1);
            report({ round, count, mixing, idle, cpu, forwardedPerSecond: perSecond, load: (loadBefore + load()) / 2 });
          } catch (error) {
            report({ round, count, mixing, error: error.message, load: load() });
          } finally {
            for (const { handle, sender } of participants) {
              await sender.stop().catch(() => {});
              await handle.detach();
            }
            await admin.request({ request: 'destroy', room }).catch(() => {});
            await admin.detach();
            await sleep(1000);
          }
        }
      }
    }
  } finally {
    for (const socket of sockets) socket.close();
    client.close();
    await janus.stop();
  }
}

async function directRun() {
  const svc = await startDevService({ staticDir });
  const sides = [];
  try {
    const { owner, guest, server, voice } = await voiceServer(svc, 'Directowner', 'Directguest');
    sides.push(await openUser(svc.url, owner), await openUser(svc.url, guest));
    await joinVoice(sides[0].page, server.id, voice.id, { timeout: 60000 });
    await sides[1].page.waitForSelector(`[data-row="server-${server.id}"]`);
    await sides[1].page.click(`[data-row="server-${server.id}"]`);
    await sides[1].page.waitForSelector(`[data-channel-id="${voice.id}"]`);
    const joined = await joinToAudio(sides[1].page, voice.id, 1);
    await sleep(1000);
    const sample = await pageSample(sides[1].page, sides[1].pid);
    return { ...joined, pageCpu: sample.cpu, packetsPerSecond: sample.packetsPerSecond, load: sample.load };
  } finally {
    for (const side of sides) await side.browser.close();
    await svc.stop();
  }
}

const pct = (share) => `${(share * 100).toFixed(1)} %`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
/** "median (min–max)" of the figures, each shown by `show`. */
const spread = (values, show) => (values.length === 1 ? show(values[0]) : `${show(median(values))} (${show(Math.min(...values))}–${show(Math.max(...values))})`);
const ms = (value) => `${value.toFixed(0)} ms`;
const mb = (value) => `${value.toFixed(1)} MB`;

if (process.env.ZORVANE_VOICE_MEDIA_BENCH_NETNS !== '1') {
  const setup = `ip link set lo up && ip link add zm0 type veth peer name zm1 && ip addr add ${ADDRESS}/24 dev zm0 && ip link set zm0 up && ip link set zm1 up && exec "$0" "$1"`;
  const child = spawn('unshare', ['-n', 'sh', '-c', setup, process.execPath, fileURLToPath(import.meta.url)], {
    env: { ...process.env, ZORVANE_VOICE_MEDIA_BENCH_NETNS: '1' },
    stdio: 'inherit',
  });
  process.exitCode = await new Promise((r) => child.on('exit', (c) => r(c ?? 1)));
} else {
  if (!existsSync(join(staticDir, 'index.html'))) throw new Error(`built pages missing in ${staticDir}: run npx vite build`);
  if (!existsSync(DEFAULT_MEDIA_BINARY)) throw new Error(`${DEFAULT_MEDIA_BINARY} missing: build the host with scripts/build.sh`);
  const folder = mkdtempSync(join(tmpdir(), 'zorvane-voice-bench-'));
  const tune = join(folder, 'tune.wav');
  writeFileSync(tune, demoTrackFile(DEMO_TRACKS[0], TUNE_SEC));
  const janus = await startJanus({ address: ADDRESS });
  try {
    console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}; ${REPEATS} rounds of ${COUNTS.join(', ')} participants`);
    const results = [];
    if (COUNTS.length > 0) {
      const directs = [];
      for (let round = 1; round <= REPEATS; round++) {
        const direct = await directRun();
        directs.push(direct);
        console.log(`round ${round}, two-member direct room (no media server): join → first audio ${ms(direct.first)}; listening page CPU ${pct(direct.pageCpu)}, ${direct.packetsPerSecond.toFixed(0)} of 50 audio packets/s arrive; load ${direct.load.toFixed(1)}`);
      }
      const directFirst = median(directs.map((d) => d.first));
      const directCpu = median(directs.map((d) => d.pageCpu));
      await mediaServerRun(janus, tune, (r) => {
        results.push(r);
        const head = `round ${r.round}, media server, ${String(r.count).padStart(2)} participants:`;
        if (r.error) return console.log(`${head} FAILED: ${r.error}; load ${r.load.toFixed(1)}`);
        const cpuPerParticipant = (r.janusCpu - r.janusIdle) / r.count;
        const rssPerParticipant = (r.janusRss - r.janusIdleRss) / r.count;
        console.log(
          `${head} join → first audio ${ms(r.first)} (${(r.first / directFirst).toFixed(2)}× direct), → audio from all ${r.count - 1} ${ms(r.all)}; ` +
            `Janus CPU ${pct(r.janusCpu)} (idle ${pct(r.janusIdle)}, ${pct(cpuPerParticipant)} per participant), RSS ${mb(r.janusRss)} (${mb(rssPerParticipant)} per participant); ` +
            `listening page CPU ${pct(r.pageCpu)} (${(r.pageCpu / directCpu).toFixed(2)}× direct), ${r.packetsPerSecond.toFixed(0)} of ${(r.count - 1) * 50} audio packets/s arrive; load ${r.load.toFixed(1)}`,
        );
      });
      console.log('\nsummary: median (min–max) over the rounds; CPU in % of one core');
      console.log(`direct room: first audio ${spread(directs.map((d) => d.first), ms)}; page CPU ${spread(directs.map((d) => d.pageCpu), pct)}; load ${spread(directs.map((d) => d.load), (l) => l.toFixed(1))}`);
      for (const count of COUNTS) {
        const done = results.filter((r) => r.count === count && !r.error);
        const failed = results.filter((r) => r.count === count && r.error).length;
        if (done.length === 0) {
          console.log(`${String(count).padStart(2)} participants: every round failed`);
          continue;
        }
        const figure = (pick, show) => spread(done.map(pick), show);
        console.log(
          `${String(count).padStart(2)} participants: first audio ${figure((r) => r.first, ms)}, all ${figure((r) => r.all, ms)}; ` +
            `Janus CPU per participant ${figure((r) => (r.janusCpu - r.janusIdle) / r.count, pct)}, RSS per participant ${figure((r) => (r.janusRss - r.janusIdleRss) / r.count, mb)}; ` +
            `page CPU ${figure((r) => r.pageCpu, pct)}, audio packets/s at the page ${figure((r) => r.packetsPerSecond, (n) => n.toFixed(0))} of ${(count - 1) * 50}; load ${figure((r) => r.load, (l) => l.toFixed(1))}${failed ? `; ${failed} round(s) failed` : ''}`,
        );
      }
    }
    if (MIXING_COUNTS.length > 0) {
      console.log('\nmixing (AudioBridge) against forwarding (VideoRoom) the same Opus streams, Janus alone:');
      const mixes = [];
      await mixingVersusForwarding(tune, (r) => {
        mixes.push(r);
        results.push(r);
        const head = `round ${r.round}, ${String(r.count).padStart(2)} streams ${r.mixing ? 'mixed    ' : 'forwarded'}:`;
        if (r.error) return console.log(`${head} FAILED: ${r.error}; load ${r.load.toFixed(1)}`);
        const copies = r.mixing ? `${r.count} mixes encoded` : `${r.count * (r.count - 1)} copies, ${r.forwardedPerSecond.toFixed(0)} of ${r.count * (r.count - 1) * 50} packets/s arrive`;
        console.log(`${head} Janus CPU ${pct(r.cpu)} (idle ${pct(r.idle)}, ${pct((r.cpu - r.idle) / r.count)} per participant; ${copies}); load ${r.load.toFixed(1)}`);
      });
      for (const count of MIXING_COUNTS) {
        const perParticipant = (mixing) => mixes.filter((r) => r.count === count && r.mixing === mixing && !r.error).map((r) => (r.cpu - r.idle) / r.count);
        const [forwarded, mixed] = [perParticipant(false), perParticipant(true)];
        if (forwarded.length === 0 || mixed.length === 0) continue;
        console.log(`${String(count).padStart(2)} streams: Janus CPU per participant forwarded ${spread(forwarded, pct)}, mixed ${spread(mixed, pct)} (${(median(mixed) / median(forwarded)).toFixed(1)}×)`);
      }
    }
    if (results.some((r) => r.error)) process.exitCode = 1;
    console.log(`load average after: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  } catch (error) {
    console.error(error);
    process.exitCode = 1;
  } finally {
    await janus.stop();
    rmSync(folder, { recursive: true, force: true });
    process.exit(process.exitCode ?? 0);
  }
}
