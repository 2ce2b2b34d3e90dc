// Voice channels through the media server, end to end: two Janus instances started by the test,
// the development service given both (`--janus URL` twice), users each in their own Chromium
// process with fake microphones and cameras, and one user in the real host under a private X
// server. Media is checked with getStats on each page's media receiver, per participant (the
// service tells the page whose stream each section carries): three Chromium users and the host each
// hear all others, a camera, a page's shared screen and the host's own H.264 sender are decoded by
// everyone else, the host's share goes for all when stopped, the channel's participant list is who
// the media server's room holds (also after a page was reloaded and came back), one leaves and the
// others keep talking, a late joiner hears everyone, and a second channel lands on the other media
// server and works there too.
// Everything runs in a private network namespace: loopback plus a veth pair for the media
// server's ICE (it leaves the loopback out); nothing leaves the namespace and no ICE server is named.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { screenFeedId } from '../../devservice/features/voiceMedia.js';
import { connectJanus } from '../../devservice/media/janusClient.js';
import { startJanus } from '../../devservice/media/janusProcess.js';
import { callAs, registerUser } from './appSession.mjs';
import { repoRoot, sleep, startDevService, startXvfb, waitFor } from './harness.mjs';
import { inPrivateNetwork } from './netns.mjs';
import { openTestWindow } from './shareCall.mjs';
import { joinVoice, openHostUser, openUser, recordRings, voiceServer, waitRingsComeAndGo } from './voiceSession.mjs';

const self = fileURLToPath(import.meta.url);
const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

/** Per participant: voice energy and packets, camera and screen frames this page received from them. */
const receivedFrom = (page) =>
  page.evaluate(async () => {
    const hook = window.__zorvaneTest;
    const pc = hook.mediaReceiver();
    if (!pc) return {};
    const streams = hook.mediaStreams();
    // The host's engine (Chrome 102) names no mid in its inbound statistics: find it by the track.
    const midOfTrack = new Map(pc.getTransceivers().map((t) => [t.receiver.track.id, t.mid]));
    const out = {};
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type !== 'inbound-rtp') return;
      const mid = s.mid ?? midOfTrack.get(s.trackIdentifier ?? report.get(s.trackId)?.trackIdentifier);
      const stream = streams.find((f) => f.mid === mid);
      if (!stream) return;
      const entry = (out[stream.userId] ??= { energy: 0, packets: 0, camera: 0, screen: 0 });
      if (s.kind === 'audio' && stream.kind === 'voice') {
        entry.energy += s.totalAudioEnergy ?? 0;
        entry.packets += s.packetsReceived ?? 0;
      }
      if (s.kind === 'video' && (stream.kind === 'camera' || stream.kind === 'screen')) entry[stream.kind] += s.framesDecoded ?? 0;
    });
    return out;
  });

/** Waits until `page` receives growing `key` from each of `userIds` (voice energy by default). */
async function waitReceiving(page, userIds, what, key = 'energy') {
  await waitFor(
    async () => {
      const before = await receivedFrom(page);
      await sleep(1500);
      const now = await receivedFrom(page);
      return userIds.every((id) => (now[id]?.[key] ?? 0) > (before[id]?.[key] ?? 0));
    },
    { timeout: 60000, what },
  );
}

/** Whether the page receives a screen stream of `userId` from the media server. */
const receivesScreenOf = (page, userId) => page.evaluate((id) => window.__zorvaneTest.mediaStreams().some((s) => s.userId === id && s.kind === 'screen'), userId);

/** The feed ids in the media server's room of a channel (its publishers: users, and hosts' screen senders). */
async function mediaRoomUsers(janusUrl, channelId) {
  const janus = await connectJanus(janusUrl);
  try {
    const handle = await janus.attach();
    const answer = await handle.request({ request: 'listparticipants', room: channelId }).catch(() => ({ participants: [] }));
    await handle.detach();
    return answer.participants.map((p) => p.id).sort((x, y) => x - y);
  } finally {
    janus.close();
  }
}

/** The channel's participants as the service lists them in its server. */
async function serviceParticipants(svc, user, serverId, channelId) {
  const server = await callAs(svc, user, `/api/servers/${serverId}`);
  return (server.voiceParticipants?.[String(channelId)] ?? []).map((p) => p.userId).sort((x, y) => x - y);
}

if (inPrivateNetwork(self, 'ZORVANE_VOICE_MEDIA_NETNS', 'voice channels through two media servers', 600000)) {
  describe('voice channels through the media server', () => {
    const janus = [];
    const users = [];
    let svc;
    let x;
    let testWindow;
    let host;
    let server;
    let voice;
    let second;
    let accounts;

    before(async () => {
      if (!existsSync(join(distDir, 'index.html'))) throw new Error(`built pages missing in ${distDir}: run npx vite build`);
      execFileSync('sh', ['-c', 'ip link add zmedia0 type veth peer name zmedia1 && ip addr add 10.77.0.1/24 dev zmedia0 && ip link set zmedia0 up && ip link set zmedia1 up']);
      for (let i = 0; i < 2; i++) janus.push(await startJanus());
      svc = await startDevService({ staticDir: distDir, args: janus.flatMap((j) => ['--janus', j.url]) });
      const made = await voiceServer(svc, 'Vera', 'Ivan');
      ({ server, voice } = made);
      accounts = [made.owner, made.guest];
      for (const name of ['Olga', 'Petr', 'Gleb']) {
        const user = await registerUser(svc, name);
        await callAs(svc, user, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
        accounts.push(user);
      }
      second = await callAs(svc, made.owner, `/api/servers/${server.id}/channels`, { method: 'POST', body: { name: 'Второй', type: 'voice' } });
      for (const account of accounts.slice(0, 4)) users.push(await openUser(svc.url, account));
      // The fifth user is in the host, with a window of its display to share.
      x = await startXvfb({ width: 1280, height: 720 });
      testWindow = await openTestWindow(x.display, 640, 360, 'voice-media-share');
      host = await openHostUser(svc.url, accounts[4], x.display, { ZORVANE_LOG: 'info' });
    });

    after(async () => {
      for (const user of [...users, host].filter(Boolean)) console.log(`--- ${user.page.url()}\n${(user.consoleLines ?? []).slice(-30).join('\n')}`);
      console.log(svc?.log?.().slice(-3000));
      console.log(host?.host.log().slice(-2000));
      for (const user of users) await user.browser.close();
      await host?.host.stop();
      testWindow?.proc.kill('SIGKILL');
      await x?.stop();
      await svc?.stop();
      for (const j of janus) await j.stop();
    });

    test('three and the host hear each other, cameras and screens (the host\'s own sender too) reach all, a reload, leave, late joiner, a second channel on the other server', { timeout: 480000 }, async () => {
      const [a, b, c, d] = users;
      const ids = accounts.map((u) => u.id);
      const hostId = ids[4];
      const sorted = (list) => [...list].sort((x, y) => x - y);
      const present = [a, b, c, host];
      const presentIds = [ids[0], ids[1], ids[2], hostId];
      for (const user of present) await joinVoice(user.page, server.id, voice.id, { timeout: 90000 });
      for (const [index, user] of present.entries()) {
        await waitReceiving(user.page, presentIds.filter((_, i) => i !== index), `participant ${index} hears all others`);
      }
      // Every voice's speaking ring comes and goes with its fake microphone's beeps, the page's own too.
      await recordRings(c.page);
      await waitRingsComeAndGo(c.page, presentIds);
      // The channel's list and the media server's room hold the same four; the room is on the first server.
      assert.deepEqual(await mediaRoomUsers(janus[0].url, voice.id), sorted(presentIds));
      assert.deepEqual(await serviceParticipants(svc, accounts[0], server.id, voice.id), sorted(presentIds));

      // A camera from one and a screen from another are decoded by everyone else.
      await a.page.click('.call-controls button[title="Включить камеру"]');
      await b.page.evaluate(() => window.__zorvaneTest.startScreenShare({ audio: false }));
      for (const [user, name] of [[b, 'second user'], [c, 'third user'], [host, 'host']]) await waitReceiving(user.page, [ids[0]], `the camera decoded by the ${name}`, 'camera');
      await waitReceiving(a.page, [ids[1]], 'the screen decoded by the first user', 'screen');
      await waitReceiving(c.page, [ids[1]], 'the screen decoded by the third user', 'screen');
      await c.page.waitForFunction((n) => document.querySelectorAll('[data-testid="call-view"] video').length >= n, { timeout: 20000 }, 2);

      // The host's own H.264 sender publishes to the media room as a feed of its own, decoded by all
      // others; stopping it takes it away from all of them and from the room.
      await host.page.evaluate((id) => window.__zorvaneTest.startNativeScreenShare(id), `window:${testWindow.windowId}`);
      for (const [user, name] of [[a, 'first'], [b, 'second'], [c, 'third']]) await waitReceiving(user.page, [hostId], `the host's native screen decoded by the ${name} user`, 'screen');
      assert.deepEqual(await mediaRoomUsers(janus[0].url, voice.id), sorted([...presentIds, screenFeedId(hostId)]));
      await host.page.evaluate(() => window.__zorvaneTest.stopNativeScreenShare());
      await waitFor(async () => !(await mediaRoomUsers(janus[0].url, voice.id)).includes(screenFeedId(hostId)), { timeout: 20000, what: "the host's screen feed gone from the room" });
      for (const user of [a, b, c]) await waitFor(async () => !(await receivesScreenOf(user.page, hostId)), { timeout: 20000, what: "the host's screen gone at every page" });

      // A reloaded page comes back into the channel: it hears and is heard, and no ghost publisher stays.
      await b.page.reload();
      await waitReceiving(b.page, [ids[0], ids[2], hostId], 'the reloaded page hears the others');
      await waitReceiving(a.page, [ids[1]], 'the reloaded page is heard');
      await waitReceiving(host.page, [ids[1]], 'the reloaded page is heard in the host');
      assert.deepEqual(await mediaRoomUsers(janus[0].url, voice.id), sorted(presentIds));
      assert.deepEqual(await serviceParticipants(svc, accounts[0], server.id, voice.id), sorted(presentIds));

      // One leaves: the others keep hearing each other, and the room holds the three.
      await c.page.click('.call-controls button[title="Отключиться"]');
      await waitFor(async () => (await mediaRoomUsers(janus[0].url, voice.id)).length === 3, { timeout: 20000, what: 'the media room without the one who left' });
      await waitReceiving(a.page, [ids[1]], 'the first still hears the second');
      await waitReceiving(b.page, [ids[0]], 'the second still hears the first');

      // A late joiner hears everyone there.
      await joinVoice(d.page, server.id, voice.id, { timeout: 90000 });
      await waitReceiving(d.page, [ids[0], ids[1], hostId], 'the late joiner hears all three');
      await waitReceiving(a.page, [ids[3]], 'the first hears the late joiner');

      // A second channel goes to the other media server (fewer participants there) and works.
      await joinVoice(c.page, server.id, second.id, { timeout: 90000 });
      await d.page.click(`[data-channel-id="${second.id}"]`);
      await waitReceiving(c.page, [ids[3]], 'the second channel carries voice one way');
      await waitReceiving(d.page, [ids[2]], 'and the other');
      assert.deepEqual(await mediaRoomUsers(janus[1].url, second.id), sorted([ids[2], ids[3]]));
      assert.deepEqual(await mediaRoomUsers(janus[0].url, second.id), []);
      assert.deepEqual(await mediaRoomUsers(janus[0].url, voice.id), sorted([ids[0], ids[1], hostId]));
    });
  });
}
