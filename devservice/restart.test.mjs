// The service killed outright (SIGKILL) in the middle of traffic and started again on the same data
// folder: every message, upload and setting it acknowledged is there, and nothing of an upload cut
// by the kill stays on disk. (Calls, rooms, voice places, channel music and limiters live in memory
// only and are lost by design.)
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import * as signalR from '@microsoft/signalr';
import { afterAll, expect, it } from 'vitest';
import { png } from './test/pictures.mjs';

const SERVER = join(dirname(fileURLToPath(import.meta.url)), 'server.js');
const dataDir = mkdtempSync(join(tmpdir(), 'zorvane-restart-test-'));
const musicDir = join(dataDir, 'no-music');
mkdirSync(musicDir);
const running = new Set();

afterAll(() => {
  for (const child of running) child.kill('SIGKILL');
  rmSync(dataDir, { recursive: true, force: true });
});

/** Starts server.js on the data folder; resolves to { child, base } once it listens. */
function start() {
  const child = spawn(process.execPath, [SERVER, '--port', '0', '--data', dataDir, '--music', musicDir, '--static', join(dataDir, 'no-pages')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr.resume();
  running.add(child);
  child.on('exit', () => running.delete(child));
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const listening = /listening on (http:\/\/\S+)/.exec(out);
      if (listening) resolve({ child, base: listening[1] });
    });
    child.on('exit', (code) => reject(new Error(`service ended (${code}) before listening: ${out}`)));
  });
}

const call = async (base, method, path, { token, body, raw } = {}) => {
  const response = await fetch(base + path, {
    method,
    headers: { ...(body ? { 'Content-Type': 'application/json' } : {}), ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: raw ?? (body ? JSON.stringify(body) : undefined),
  });
  return { status: response.status, json: await response.json().catch(() => null) };
};

const partFiles = () => readdirSync(join(dataDir, 'uploads'), { recursive: true }).filter((name) => name.endsWith('.part'));

it('a restart after SIGKILL mid-traffic keeps every acknowledged message, upload and setting', async () => {
  const first = await start();
  const register = async (nickname) =>
    (await call(first.base, 'POST', '/api/register', { body: { login: `${nickname}@test.local`, nickname, password: 'secret1' } })).json;
  const [a, b] = [await register('Alisa'), await register('Boris')];
  const me = (await call(first.base, 'GET', '/api/me', { token: b.token })).json;
  const serverId = (await call(first.base, 'POST', '/api/servers', { token: a.token, body: { name: 'Клуб' } })).json.id;
  const channelId = (await call(first.base, 'GET', `/api/servers/${serverId}`, { token: a.token })).json.channels.find((c) => c.type === 'text').id;

  expect((await call(first.base, 'PUT', '/api/privacy', { token: a.token, body: { onlineVisibility: 'contacts', whoCanAddToGroups: 'none' } })).status).toBe(200);
  const picture = png(16, 16);
  const form = new FormData();
  form.append('receiverId', String(me.id));
  form.append('file', new Blob([picture]), 'photo.png');
  const upload = await call(first.base, 'POST', '/api/messages/upload', { token: a.token, raw: form });
  expect(upload.status).toBe(201);

  // Direct messages over REST and channel messages over the hub, each counted once acknowledged.
  const acknowledged = { direct: [upload.json.id], channel: [] };
  let stopped = false;
  const restLoop = (async () => {
    for (let i = 0; !stopped; i++) {
      const sent = await call(first.base, 'POST', '/api/messages', { token: a.token, body: { receiverId: me.id, text: `сообщение ${i}` } }).catch(() => null);
      if (sent?.status === 201) acknowledged.direct.push(sent.json.id);
    }
  })();
  const hub = new signalR.HubConnectionBuilder()
    .withUrl(`${first.base}/hub`, { accessTokenFactory: () => a.token })
    .configureLogging(signalR.LogLevel.None)
    .build();
  await hub.start();
  const hubLoop = (async () => {
    for (let i = 0; !stopped; i++) {
      const message = await hub.invoke('SendChannelMessage', channelId, `в канал ${i}`).catch(() => null);
      if (message) acknowledged.channel.push(message.id);
      else break;
    }
  })();
  // An upload whose file is still streaming when the service dies.
  const socket = connect(Number(new URL(first.base).port), '127.0.0.1');
  socket.on('error', () => {});
  const head = `--cut\r\nContent-Disposition: form-data; name="receiverId"\r\n\r\n${me.id}\r\n--cut\r\nContent-Disposition: form-data; name="file"; filename="big.bin"\r\n\r\n`;
  socket.write(
    `POST /api/messages/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${a.token}\r\nContent-Type: multipart/form-data; boundary=cut\r\nContent-Length: 10000000\r\n\r\n${head}`,
  );
  socket.write(Buffer.alloc(256 * 1024, 1));

  for (let i = 0; i < 400 && (acknowledged.direct.length < 20 || acknowledged.channel.length < 20 || partFiles().length === 0); i++) await sleep(50);
  expect(partFiles()).toHaveLength(1);
  first.child.kill('SIGKILL');
  await new Promise((resolve) => first.child.once('exit', resolve));
  stopped = true;
  await Promise.all([restLoop, hubLoop]);
  socket.destroy();
  await hub.stop().catch(() => {});

  const second = await start();
  try {
    const direct = (await call(second.base, 'GET', `/api/messages/${me.id}`, { token: a.token })).json.map((m) => m.id);
    expect(direct).toEqual(expect.arrayContaining(acknowledged.direct));
    const channel = (await call(second.base, 'GET', `/api/servers/${serverId}/channels/${channelId}/messages`, { token: a.token })).json.map((m) => m.id);
    expect(channel).toEqual(expect.arrayContaining(acknowledged.channel));
    const stored = await fetch(second.base + upload.json.attachmentUrl);
    expect(Buffer.from(await stored.arrayBuffer()).equals(picture)).toBe(true);
    expect((await call(second.base, 'GET', '/api/privacy', { token: a.token })).json).toMatchObject({ onlineVisibility: 'contacts', whoCanAddToGroups: 'none' });
    expect(partFiles()).toEqual([]);
  } finally {
    second.child.kill('SIGKILL');
  }
}, 60_000);
