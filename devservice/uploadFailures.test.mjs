// Uploads that go wrong fail alone: a body that ends inside the file, a connection dropped while the
// file streams, a file over the limit. Each is answered where it still can be, leaves no file behind
// (stored or partial), and the service goes on answering everyone else. Also a hub message that
// trips a method over its own arguments costs that caller an error, not the service.
import { readdirSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { beforeAll, describe, expect, it } from 'vitest';
import { WebSocket } from 'ws';
import { png } from './test/pictures.mjs';
import { useService } from './test/helpers.mjs';

const svc = useService();
const { call, newUser } = svc;
const MB = 1024 * 1024;

/** Every file under uploads/, partial ones included. */
const storedFiles = () => readdirSync(join(svc.dataDir, 'uploads'), { recursive: true }).filter((name) => /\.[a-z0-9]+$/.test(name)).sort();

let owner;
let other;
const routes = [];
beforeAll(async () => {
  [owner, other] = [await newUser(), await newUser()];
  const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Хор', memberIds: [other.id] } })).json;
  const server = (await call('GET', `/api/servers/${(await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json.id}`, { token: owner.token })).json;
  const textChannel = server.channels.find((c) => c.type === 'text');
  const channel = (await call('POST', '/api/channels', { token: owner.token, body: { name: 'Новости', slug: 'uploads-news' } })).json;
  const message = { field: 'file', name: 'song.mp3', maxBytes: 50 * MB };
  const avatar = { field: 'avatar', name: 'face.png', maxBytes: 5 * MB };
  routes.push(
    { route: 'direct message', path: '/api/messages/upload', fields: { receiverId: String(other.id) }, ...message },
    { route: 'group message', path: `/api/groups/${group.id}/messages/upload`, fields: {}, ...message },
    { route: 'server channel message', path: `/api/servers/${server.id}/channels/${textChannel.id}/messages/upload`, fields: {}, ...message },
    { route: 'voice post', path: `/api/channels/${channel.id}/posts/voice`, fields: { durationSec: '3' }, field: 'file', name: 'voice.ogg', maxBytes: 20 * MB },
    { route: 'profile avatar', path: '/api/profile/avatar', fields: {}, ...avatar },
    { route: 'group avatar', path: `/api/groups/${group.id}/avatar`, fields: {}, ...avatar },
    { route: 'server avatar', path: `/api/servers/${server.id}/avatar`, fields: {}, ...avatar },
    { route: 'broadcast channel avatar', path: `/api/channels/${channel.id}/avatar`, fields: {}, ...avatar },
  );
});

const BOUNDARY = 'zorvane-test-boundary';
/** The form up to the first byte of the file: the text fields, then the file part's headers. */
function formHead({ fields, field, name }) {
  const parts = Object.entries(fields).map(([key, value]) => `--${BOUNDARY}\r\nContent-Disposition: form-data; name="${key}"\r\n\r\n${value}\r\n`);
  parts.push(`--${BOUNDARY}\r\nContent-Disposition: form-data; name="${field}"; filename="${name}"\r\nContent-Type: application/octet-stream\r\n\r\n`);
  return Buffer.from(parts.join(''));
}
const formTail = Buffer.from(`\r\n--${BOUNDARY}--\r\n`);

/**
 * A POST over a bare socket, so a test can stop anywhere in the body. `send(socket, write)` writes
 * the body; `answer` resolves to the status of whatever the service answers (null if it closes
 * without one).
 */
function rawPost(path, headers) {
  const socket = connect(Number(new URL(svc.base).port), '127.0.0.1');
  socket.on('error', () => {});
  let received = '';
  const answer = new Promise((resolve) => {
    socket.on('data', (chunk) => {
      received += chunk.toString('latin1');
      const status = /^HTTP\/1\.1 (\d{3})/.exec(received);
      if (status && received.includes('\r\n\r\n')) resolve(Number(status[1]));
    });
    socket.on('close', () => resolve(null));
  });
  const head = [`POST ${path} HTTP/1.1`, 'Host: 127.0.0.1', `Authorization: Bearer ${owner.token}`, `Content-Type: multipart/form-data; boundary=${BOUNDARY}`];
  for (const [key, value] of Object.entries(headers)) head.push(`${key}: ${value}`);
  socket.write(`${head.join('\r\n')}\r\n\r\n`);
  const write = (bytes) => new Promise((resolve) => (socket.write(bytes) ? resolve() : socket.once('drain', resolve)));
  return { socket, answer, write };
}

/** Waits until `check()` holds (up to 5 s). */
async function eventually(check) {
  for (let i = 0; i < 100 && !check(); i++) await sleep(50);
  expect(check()).toBe(true);
}

const fileBytes = (size) => Buffer.concat([png(4, 4), Buffer.alloc(size, 7)]);

describe('an upload that fails, fails alone and leaves no file', () => {
  const cases = [
    [
      'the body ends inside the file',
      async (route) => {
        const body = Buffer.concat([formHead(route), fileBytes(200 * 1024)]);
        const { socket, answer, write } = rawPost(route.path, { 'Content-Length': body.length });
        await write(body);
        expect(await answer).toBe(400);
        socket.destroy();
      },
    ],
    [
      'the connection drops while the file streams',
      async (route) => {
        const head = formHead(route);
        const { socket, write } = rawPost(route.path, { 'Content-Length': head.length + MB + formTail.length });
        await write(Buffer.concat([head, fileBytes(256 * 1024)]));
        // The streaming routes have begun their partial file by now; the others hold the bytes read.
        await sleep(200);
        socket.destroy();
      },
    ],
    [
      'the file is over the limit: 413 before the body ends',
      async (route) => {
        const { socket, answer, write } = rawPost(route.path, { 'Transfer-Encoding': 'chunked' });
        const chunk = (bytes) => Buffer.concat([Buffer.from(`${bytes.length.toString(16)}\r\n`), bytes, Buffer.from('\r\n')]);
        await write(chunk(Buffer.concat([formHead(route), png(4, 4)])));
        let answered = null;
        answer.then((status) => (answered = status));
        // Past the limit by a little, then the client waits with the rest of its body unsent.
        for (let sent = 0; sent <= route.maxBytes + 256 * 1024 && answered === null; sent += MB) await write(chunk(Buffer.alloc(MB, 1)));
        expect(await answer).toBe(413);
        socket.destroy();
      },
    ],
  ];

  it.each(cases)('%s', async (_case, run) => {
    for (const route of routes) {
      const before = storedFiles();
      await run(route);
      // The next request is answered, and nothing of the failed one stays on disk.
      expect((await call('GET', '/api/health')).status, route.route).toBe(200);
      await eventually(() => storedFiles().join() === before.join());
    }
    // Nothing was stored half: no message, post or avatar refers to a file of these uploads.
    expect((await call('GET', `/api/messages/${other.id}`, { token: owner.token })).json).toEqual([]);
    expect((await call('GET', '/api/me', { token: owner.token })).json.avatar ?? '').toBe('');
  }, 120_000);

  it('a whole upload on the same routes still works', async () => {
    const route = routes[0];
    const form = new FormData();
    form.append('receiverId', String(other.id));
    form.append('file', new Blob([fileBytes(1000)]), 'photo.png');
    const sent = await call('POST', route.path, { token: owner.token, raw: form });
    expect(sent.status).toBe(201);
    expect(storedFiles()).toContain(join('messages', sent.json.attachmentUrl.split('/').pop()));
    expect(storedFiles().some((name) => name.endsWith('.part'))).toBe(false);
  });
});

describe('a hub message that trips the service', () => {
  /** A bare hub socket: the handshake (or `handshake`) sent, its frames collected. */
  async function hubSocket(handshake = { protocol: 'json', version: 1 }) {
    const socket = new WebSocket(`${svc.base.replace('http', 'ws')}/hub?access_token=${owner.token}`);
    socket.frames = [];
    socket.on('message', (data) => socket.frames.push(...data.toString().split('\u001e').filter(Boolean).map((frame) => JSON.parse(frame))));
    socket.closed = new Promise((resolve) => socket.on('close', resolve));
    await new Promise((resolve, reject) => socket.on('open', resolve).on('error', reject));
    socket.send(`${JSON.stringify(handshake)}\u001e`);
    return socket;
  }
  const noText = { toString: 1, valueOf: 1 };

  it('a handshake naming no protocol text closes that socket only', async () => {
    const socket = await hubSocket({ protocol: noText, version: 1 });
    await socket.closed;
    expect((await call('GET', '/api/health')).status).toBe(200);
  });

  it('an invocation of no method text gets an error completion', async () => {
    const socket = await hubSocket();
    socket.send(`${JSON.stringify({ type: 1, invocationId: '1', target: noText, arguments: [] })}\u001e`);
    await eventually(() => socket.frames.some((frame) => frame.invocationId === '1'));
    expect(socket.frames.find((frame) => frame.invocationId === '1').error).toMatch(/./);
    expect((await call('GET', '/api/health')).status).toBe(200);
    socket.close();
  });
});
