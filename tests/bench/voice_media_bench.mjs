// Benchmark (not a test) of voice channels through the media server: for 2, 4, 8 and 16
// participants in one channel, the media server's CPU and memory and one Chromium page's CPU while
// everyone else talks, and the time from that page's click on the channel to the first audio packet
// and to audio from every other participant. The other participants are light synthetic ones: each
// a hub connection of its own that enters the channel through the service like a page does and
// publishes a synthesised Opus tune from the native media process (GStreamer webrtcbin); they only
// send. For comparison, in the same run: today's two-member direct room between two Chromium pages.
// Everything runs in a private network namespace (loopback and a veth pair for the media server's
// ICE); the file re-runs itself inside `unshare -n` (needs root).
//   npx vite build && node tests/bench/voice_media_bench.mjs
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as signalR from '@microsoft/signalr';
import { startJanus } from '../../devservice/media/janusProcess.js';
import { DEMO_TRACKS, demoTrackFile } from '../../devservice/music/demo.js';
import { createMediaSender, DEFAULT_MEDIA_BINARY } from '../../devservice/music/mediaSender.js';
import { callAs, registerUser } from '../e2e/appSession.mjs';
import { repoRoot, sleep, startDevService, treeCpuByPid, waitFor } from '../e2e/harness.mjs';
import { joinVoice, openUser, voiceServer } from '../e2e/voiceSession.mjs';

const staticDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');
const COUNTS = process.env.ZORVANE_BENCH_COUNTS ? process.env.ZORVANE_BENCH_COUNTS.split(',').map(Number) : [2, 4, 8, 16];
const SAMPLE_MS = 10000;
const ADDRESS = '10.77.0.1';

/** Share of one core the process tree of `pid` used over the sample window. */
async function cpuShare(pid) {
  const before = treeCpuByPid(pid);
  await sleep(SAMPLE_MS);
  let ms = 0;
  for (const [child, used] of treeCpuByPid(pid)) ms += used - (before.get(child) ?? 0);
  return ms / SAMPLE_MS;
}
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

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

/** A synthetic participant: enters the channel through the service and publishes a tune. */
async function syntheticParticipant(svc, server, channelId, index, tune) {
  const user = await registerUser(svc, `Synth${channelId}x${index}`);
  await callAs(svc, user, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
  const hub = new signalR.HubConnectionBuilder().withUrl(`${svc.url}/hub`, { accessTokenFactory: () => user.token }).configureLogging(signalR.LogLevel.None).build();
  await hub.start();
  await hub.invoke('JoinVoiceChannel', channelId);
  const placed = await hub.invoke('VoiceMediaJoin', channelId);
  if (!placed.server) throw new Error('the service has no media server');
  // A process of its own per participant, as separate clients would be (the media process keys
  // its processes by binary path).
  const binary = join(tmpdir(), `zorvane-media-bench-${process.pid}-${index}`);
  if (!existsSync(binary)) symlinkSync(realpathSync(DEFAULT_MEDIA_BINARY), binary);
  const sender = await createMediaSender({ address: ADDRESS, binary });
  await sender.load(tune, { quality: 'low', positionSec: 0 });
  const offer = await sender.addListener('media');
  const answer = await hub.invoke('VoiceMediaPublish', channelId, offer);
  await sender.answer('media', answer);
  await sender.play();
  return {
    async stop() {
      await sender.stop().catch(() => {});
      await hub.stop();
      rmSync(binary, { force: true });
    },
  };
}

/** Measures each count in turn and hands each result to `report` at once. */
async function mediaServerRun(janus, tune, report) {
  const svc = await startDevService({ staticDir, args: ['--janus', janus.url, '--media-address', ADDRESS] });
  let listener;
  try {
    const { owner, server } = await voiceServer(svc, 'Benchowner', 'Benchguest');
    listener = await openUser(svc.url, owner);
    await listener.page.waitForSelector(`[data-row="server-${server.id}"]`);
    await listener.page.click(`[data-row="server-${server.id}"]`);
    for (const count of COUNTS) {
      const channel = await callAs(svc, owner, `/api/servers/${server.id}/channels`, { method: 'POST', body: { name: `Голос ${count}`, type: 'voice' } });
      await listener.page.waitForSelector(`[data-channel-id="${channel.id}"]`, { timeout: 30000 });
      const janusIdle = await cpuShare(janus.pid);
      const synthetic = [];
      for (let i = 1; i < count; i++) synthetic.push(await syntheticParticipant(svc, server, channel.id, i, tune));
      const joined = await joinToAudio(listener.page, channel.id, count - 1).catch((error) => {
        throw new Error(`${count} participants: ${error.message}`);
      });
      await sleep(1000);
      const [janusCpu, pageCpu] = await Promise.all([cpuShare(janus.pid), cpuShare(listener.pid)]);
      report({ count, ...joined, janusIdle, janusCpu, janusRss: rssMb(janus.pid), pageCpu });
      await listener.page.click('.call-controls button[title="Отключиться"]');
      for (const s of synthetic) await s.stop();
      await sleep(1000);
    }
  } catch (error) {
    if (process.env.ZORVANE_BENCH_DEBUG) {
      console.error(svc.log().slice(-3000));
      console.error(
        await listener?.page.evaluate(async () => {
          const pc = window.__zorvaneTest.mediaReceiver();
          const out = [JSON.stringify(window.__zorvaneTest.mediaStreams()), pc?.connectionState, ...pc.getTransceivers().map((t) => `${t.mid} ${t.currentDirection} ${t.receiver.track.muted}`)];
          (await pc.getStats()).forEach((s) => s.type === 'inbound-rtp' && out.push(JSON.stringify({ mid: s.mid, p: s.packetsReceived, ssrc: s.ssrc })));
          return out.join('\n');
        }),
      );
    }
    throw error;
  } finally {
    await listener?.browser.close();
    await svc.stop();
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
    return { ...joined, pageCpu: await cpuShare(sides[1].pid) };
  } finally {
    for (const side of sides) await side.browser.close();
    await svc.stop();
  }
}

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
  writeFileSync(tune, demoTrackFile(DEMO_TRACKS[0], 120));
  const janus = await startJanus({ address: ADDRESS });
  try {
    console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    const direct = await directRun();
    const pct = (share) => `${(share * 100).toFixed(1)} %`;
    console.log(`two-member direct room (no media server): join → first audio ${direct.first.toFixed(0)} ms; listening page CPU ${pct(direct.pageCpu)}`);
    await mediaServerRun(janus, tune, (r) => {
      const perParticipant = (r.janusCpu - r.janusIdle) / r.count;
      console.log(
        `media server, ${String(r.count).padStart(2)} participants: join → first audio ${r.first.toFixed(0)} ms (${(r.first / direct.first).toFixed(2)}× direct), ` +
          `→ audio from all ${r.count - 1} ${r.all.toFixed(0)} ms; Janus CPU ${pct(r.janusCpu)} (idle ${pct(r.janusIdle)}, ${pct(perParticipant)} per participant), ` +
          `RSS ${r.janusRss.toFixed(0)} MB; listening page CPU ${pct(r.pageCpu)} (${(r.pageCpu / direct.pageCpu).toFixed(2)}× direct)`,
      );
    });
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
