// Voice channels through a media server: the service's side against a real Janus (started the way
// `--janus local` starts it): who is brokered, the channel size, leaving, the fallback answer
// without a media server, what an offer publishes, and the child process's start and stop.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { connectJanus } from '../media/janusClient.js';
import { startJanus } from '../media/janusProcess.js';
import { processAlive, settled, useService } from '../test/helpers.mjs';
import { publishedStreams, screenFeedId } from './voiceMedia.js';

let janus;
afterAll(() => janus?.stop());
const svc = useService({
  limits: { voiceChannelSize: 2, roomGraceMs: 100 },
  before: async () => {
    janus = await startJanus();
    return { mediaServers: [janus.url] };
  },
});
const plain = useService();

/** A server with three members, each connected to the hub. */
async function community(service) {
  const users = [await service.newUser(), await service.newUser(), await service.newUser()];
  const created = (await service.call('POST', '/api/servers', { token: users[0].token, body: { name: 'Клуб' } })).json;
  const server = (await service.call('GET', `/api/servers/${created.id}`, { token: users[0].token })).json;
  for (const u of users.slice(1)) await service.call('POST', `/api/servers/join/${server.inviteCode}`, { token: u.token });
  for (const u of users) u.hub = await service.connect(u.token, 'VoiceMediaOffer');
  return { users, voice: server.channels.find((c) => c.type === 'voice') };
}

/** An offer as the host's screen sender makes it: one send-only H.264 section, candidates inside. */
const nativeOffer = {
  type: 'offer',
  sdp: [
    'v=0', 'o=- 1 0 IN IP4 0.0.0.0', 's=-', 't=0 0', 'a=group:BUNDLE video0',
    'm=video 9 UDP/TLS/RTP/SAVPF 102', 'c=IN IP4 0.0.0.0', 'a=ice-ufrag:Abcdefghijklmnop', 'a=ice-pwd:abcdefghijklmnopqrstuvwxyz012345',
    'a=fingerprint:sha-256 ' + Array.from({ length: 32 }, (_, i) => (i * 7 + 16).toString(16).padStart(2, '0').toUpperCase()).join(':'),
    'a=setup:actpass', 'a=mid:video0', 'a=sendonly', 'a=rtcp-mux', 'a=rtpmap:102 H264/90000', 'a=rtcp-fb:102 nack', 'a=rtcp-fb:102 nack pli',
    'a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e033', 'a=ssrc:1234 cname:screen', 'a=candidate:1 1 UDP 2015363327 10.77.0.1 40000 typ host',
    'a=end-of-candidates', '',
  ].join('\r\n'),
};

async function mediaRoomUsers(channelId) {
  const client = await connectJanus(janus.url);
  const handle = await client.attach();
  const answer = await handle.request({ request: 'listparticipants', room: channelId }).catch(() => ({ participants: [] }));
  client.close();
  return answer.participants.map((p) => p.id).sort((a, b) => a - b);
}

describe('brokering a voice channel with the media server', () => {
  it('only a participant of the channel enters; the room follows the channel; a full channel says so', async () => {
    const { users, voice } = await community(svc);
    const [a, b, c] = users;
    await expect(a.hub.invoke('VoiceMediaJoin', voice.id)).rejects.toThrow('Вы не в этом голосовом канале');
    await expect(a.hub.invoke('VoiceMediaPublish', voice.id, { type: 'offer', sdp: 'v=0\r\n' })).rejects.toThrow('Вы не подключены к медиасерверу этого канала');

    for (const u of [a, b]) {
      await u.hub.invoke('JoinVoiceChannel', voice.id);
      expect(await u.hub.invoke('VoiceMediaJoin', voice.id)).toEqual({ server: true });
    }
    expect(await mediaRoomUsers(voice.id)).toEqual([a.id, b.id].sort((x, y) => x - y));
    expect(svc.service.services.voiceMedia.rooms()).toEqual([{ channelId: voice.id, server: janus.url, userIds: [a.id, b.id] }]);

    await expect(c.hub.invoke('JoinVoiceChannel', voice.id)).rejects.toThrow('Голосовой канал заполнен: в нём уже 2 участников');
    await expect(c.hub.invoke('VoiceMediaJoin', voice.id)).rejects.toThrow('Вы не в этом голосовом канале');

    // Leaving the channel, or losing the connection past the grace period, ends the media too.
    await a.hub.invoke('LeaveVoiceChannel', voice.id);
    await b.hub.stop();
    await new Promise((resolve) => setTimeout(resolve, 600));
    await settled(c.hub);
    expect(await mediaRoomUsers(voice.id)).toEqual([]);
    expect(svc.service.services.voiceMedia.rooms()).toEqual([]);
    await Promise.all(users.map((u) => u.hub.stop()));
  }, 30000);

  it("the host's screen sender is a feed of its own: H.264 of its profile taken, gone when stopped or when its member leaves", async () => {
    const { users, voice } = await community(svc);
    const [a, b, c] = users;
    for (const u of [a, b]) {
      await u.hub.invoke('JoinVoiceChannel', voice.id);
      await u.hub.invoke('VoiceMediaJoin', voice.id);
    }
    await expect(c.hub.invoke('VoiceMediaScreenPublish', voice.id, nativeOffer)).rejects.toThrow('Вы не подключены к медиасерверу этого канала');
    await expect(a.hub.invoke('VoiceMediaScreenPublish', voice.id, { type: 'answer', sdp: nativeOffer.sdp })).rejects.toThrow();

    const answer = await a.hub.invoke('VoiceMediaScreenPublish', voice.id, nativeOffer);
    expect(answer.type).toBe('answer');
    // The video section is taken (not refused with port 0) with the sender's own H.264 profile.
    expect(answer.sdp).toMatch(/^m=video [1-9]\d* /m);
    expect(answer.sdp).toMatch(/^a=rtpmap:102 H264\/90000/m);
    expect(answer.sdp).toMatch(/^a=recvonly/m);
    const withScreen = [a.id, b.id, screenFeedId(a.id)].sort((x, y) => x - y);
    expect(await mediaRoomUsers(voice.id)).toEqual(withScreen);

    await a.hub.invoke('VoiceMediaScreenStop', voice.id);
    expect(await mediaRoomUsers(voice.id)).toEqual([a.id, b.id].sort((x, y) => x - y));

    // A new share replaces the old one; leaving the channel takes it along.
    await a.hub.invoke('VoiceMediaScreenPublish', voice.id, nativeOffer);
    await a.hub.invoke('VoiceMediaScreenPublish', voice.id, nativeOffer);
    expect(await mediaRoomUsers(voice.id)).toEqual(withScreen);
    await a.hub.invoke('LeaveVoiceChannel', voice.id);
    await settled(a.hub);
    expect(await mediaRoomUsers(voice.id)).toEqual([b.id]);
    await b.hub.invoke('LeaveVoiceChannel', voice.id);
    await Promise.all(users.map((u) => u.hub.stop()));
  }, 30000);

  it('without a media server the page is told to keep the two-member room', async () => {
    const { users, voice } = await community(plain);
    await users[0].hub.invoke('JoinVoiceChannel', voice.id);
    expect(await users[0].hub.invoke('VoiceMediaJoin', voice.id)).toEqual({ server: false });
    await Promise.all(users.map((u) => u.hub.stop()));
  });
});

describe('what an offer publishes', () => {
  const section = (kind, mid, direction, port = 9) => `m=${kind} ${port} UDP/TLS/RTP/SAVPF 111\r\na=mid:${mid}\r\na=${direction}\r\n`;
  it.each([
    ['microphone only, camera section receiving', [section('audio', '0', 'sendrecv'), section('video', '1', 'recvonly')], [{ mid: '0', kind: 'voice' }]],
    ['microphone, camera and a screen with sound', [section('audio', '0', 'sendrecv'), section('video', '1', 'sendrecv'), section('video', '2', 'sendonly'), section('audio', '3', 'sendonly')], [
      { mid: '0', kind: 'voice' }, { mid: '1', kind: 'camera' }, { mid: '2', kind: 'screen' }, { mid: '3', kind: 'screen-audio' },
    ]],
    ['a stopped screen section', [section('audio', '0', 'sendrecv'), section('video', '1', 'inactive'), section('video', '2', 'sendonly', 0)], [{ mid: '0', kind: 'voice' }]],
  ])('%s', (_name, sections, expected) => {
    expect(publishedStreams(`v=0\r\ns=-\r\n${sections.join('')}`)).toEqual(expected);
  });
});

describe('the media server as a child of the service', () => {
  const server = join(dirname(fileURLToPath(import.meta.url)), '../server.js');
  const run = (env) => {
    const data = mkdtempSync(join(tmpdir(), 'zorvane-svc-janus-'));
    const child = spawn(process.execPath, [server, '--port', '0', '--data', data, '--janus', 'local'], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    return { child, output: () => output, exited, cleanup: () => rmSync(data, { recursive: true, force: true }) };
  };

  it('starts with the service and ends with it', async () => {
    const service = run({});
    await expect.poll(() => service.output(), { timeout: 30000 }).toMatch(/listening on/);
    const pid = Number(/media server: Janus [\d.]+ on http:\/\/127\.0\.0\.1:\d+\/janus \(pid (\d+)\)/.exec(service.output())?.[1]);
    expect(processAlive(pid)).toBe(true);
    service.child.kill('SIGTERM');
    expect(await service.exited).toBe(0);
    expect(processAlive(pid)).toBe(false);
    service.cleanup();
  }, 60000);

  it('fails clearly where Janus is not installed', async () => {
    const service = run({ PATH: '/nonexistent' });
    expect(await service.exited).toBe(1);
    expect(service.output()).toContain('media server: "janus" with its VideoRoom plugin is not installed (Debian package janus)');
    service.cleanup();
  }, 30000);
});
