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
import { publishedStreams } from './voiceMedia.js';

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
