// Voice channels through the media server, end to end: two Janus instances started by the test,
// the development service given both (`--janus URL` twice), and users each in their own Chromium
// process with fake microphones and cameras. Media is checked with getStats on each page's media
// receiver, per participant (the service tells the page whose stream each section carries): three
// users each hear both others, a camera and a shared screen are decoded by everyone else, the
// channel's participant list is who the media server's room holds, one leaves and the others keep
// talking, a late joiner hears everyone, and a second channel lands on the other media server and
// works there too.
// Everything runs in a private network namespace: loopback plus a veth pair for the media
// server's ICE (it leaves the loopback out); nothing leaves the namespace and no ICE server is named.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { connectJanus } from '../../devservice/media/janusClient.js';
import { startJanus } from '../../devservice/media/janusProcess.js';
import { callAs, registerUser } from './appSession.mjs';
import { repoRoot, sleep, startDevService, waitFor } from './harness.mjs';
import { inPrivateNetwork } from './netns.mjs';
import { joinVoice, openUser, voiceServer } from './voiceSession.mjs';

const self = fileURLToPath(import.meta.url);
const distDir = process.env.ZORVANE_DIST_DIR || join(repoRoot, 'dist');

/** Per participant: voice energy and packets, camera and screen frames this page received from them. */
const receivedFrom = (page) =>
  page.evaluate(async () => {
    const hook = window.__zorvaneTest;
    const pc = hook.mediaReceiver();
    if (!pc) return {};
    const streams = hook.mediaStreams();
    const out = {};
    (await pc.getStats()).forEach((s) => {
      if (s.type !== 'inbound-rtp') return;
      const stream = streams.find((f) => f.mid === s.mid);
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

/** The user ids in the media server's room of a channel (its publishers). */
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

if (inPrivateNetwork(self, 'ZORVANE_VOICE_MEDIA_NETNS', 'voice channels through two media servers')) {
  describe('voice channels through the media server', () => {
    const janus = [];
    const users = [];
    let svc;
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
      for (const name of ['Olga', 'Petr']) {
        const user = await registerUser(svc, name);
        await callAs(svc, user, `/api/servers/join/${server.inviteCode}`, { method: 'POST' });
        accounts.push(user);
      }
      second = await callAs(svc, made.owner, `/api/servers/${server.id}/channels`, { method: 'POST', body: { name: 'Второй', type: 'voice' } });
      for (const account of accounts) users.push(await openUser(svc.url, account));
    });

    after(async () => {
      for (const user of users) console.log(`--- ${user.page.url()}\n${(user.consoleLines ?? []).slice(-30).join('\n')}`);
      console.log(svc?.log?.().slice(-3000));
      for (const user of users) await user.browser.close();
      await svc?.stop();
      for (const j of janus) await j.stop();
    });

    test('three hear each other, camera and screen reach all, leave, late joiner, a second channel on the other server', { timeout: 400000 }, async () => {
      const [a, b, c, d] = users;
      const ids = accounts.map((u) => u.id);
      for (const user of [a, b, c]) await joinVoice(user.page, server.id, voice.id, { timeout: 90000 });
      for (const [index, user] of [a, b, c].entries()) {
        await waitReceiving(user.page, ids.slice(0, 3).filter((_, i) => i !== index), `user ${index} hears both others`);
      }
      // The channel's list and the media server's room hold the same three; the room is on the first server.
      assert.deepEqual(await mediaRoomUsers(janus[0].url, voice.id), ids.slice(0, 3).sort((x, y) => x - y));
      assert.deepEqual(await serviceParticipants(svc, accounts[0], server.id, voice.id), ids.slice(0, 3).sort((x, y) => x - y));

      // A camera from one and a screen from another are decoded by everyone else.
      await a.page.click('.call-controls button[title="Включить камеру"]');
      await b.page.evaluate(() => window.__zorvaneTest.startScreenShare({ audio: false }));
      await waitReceiving(b.page, [ids[0]], 'the camera decoded by the second user', 'camera');
      await waitReceiving(c.page, [ids[0]], 'the camera decoded by the third user', 'camera');
      await waitReceiving(a.page, [ids[1]], 'the screen decoded by the first user', 'screen');
      await waitReceiving(c.page, [ids[1]], 'the screen decoded by the third user', 'screen');
      await c.page.waitForFunction((n) => document.querySelectorAll('[data-testid="call-view"] video').length >= n, { timeout: 20000 }, 2);

      // One leaves: the other two keep hearing each other, and the room holds the two.
      await c.page.click('.call-controls button[title="Отключиться"]');
      await waitFor(async () => (await mediaRoomUsers(janus[0].url, voice.id)).length === 2, { timeout: 20000, what: 'the media room without the one who left' });
      await waitReceiving(a.page, [ids[1]], 'the first still hears the second');
      await waitReceiving(b.page, [ids[0]], 'the second still hears the first');

      // A late joiner hears everyone there.
      await joinVoice(d.page, server.id, voice.id, { timeout: 90000 });
      await waitReceiving(d.page, [ids[0], ids[1]], 'the late joiner hears both');
      await waitReceiving(a.page, [ids[3]], 'the first hears the late joiner');

      // A second channel goes to the other media server (fewer participants there) and works.
      await joinVoice(c.page, server.id, second.id, { timeout: 90000 });
      await d.page.click(`[data-channel-id="${second.id}"]`);
      await waitReceiving(c.page, [ids[3]], 'the second channel carries voice one way');
      await waitReceiving(d.page, [ids[2]], 'and the other');
      assert.deepEqual(await mediaRoomUsers(janus[1].url, second.id), [ids[2], ids[3]].sort((x, y) => x - y));
      assert.deepEqual(await mediaRoomUsers(janus[0].url, second.id), []);
      assert.deepEqual(await mediaRoomUsers(janus[0].url, voice.id), [ids[0], ids[1]].sort((x, y) => x - y));
    });
  });
}
