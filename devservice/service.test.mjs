// The development service in-process: account flows, bad input of every kind, uploads, privacy,
// CORS, and the hub through the official SignalR client.
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as signalR from '@microsoft/signalr';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createService } from './service.js';

let service;
let base;
let dataDir;
const logged = [];

beforeAll(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'zorvane-svc-test-'));
  service = createService({ dataDir, database: ':memory:', log: (line) => logged.push(line) });
  const port = await service.listen(0);
  base = `http://127.0.0.1:${port}`;
});

afterAll(async () => {
  await service.close();
  rmSync(dataDir, { recursive: true, force: true });
});

async function call(method, path, { body, token, raw, headers = {} } = {}) {
  const response = await fetch(base + path, {
    method,
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
    body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // not JSON
  }
  return { status: response.status, json, text, headers: response.headers };
}

let counter = 0;
async function newUser(nickname = `user${++counter}`) {
  const login = `${nickname.toLowerCase()}@test.local`;
  const { status, json } = await call('POST', '/api/register', { body: { login, nickname, password: 'secret1' } });
  expect(status).toBe(201);
  const me = await call('GET', '/api/me', { token: json.token });
  return { token: json.token, ...me.json, login };
}

const snapshot = () => service.db.prepare('SELECT id, login, nickname, avatar FROM users ORDER BY id').all();
const RUSSIAN = /[А-Яа-яЁё]/;

describe('accounts', () => {
  it('registers, signs in and answers me; secrets are not stored in clear', async () => {
    const user = await newUser('Аня');
    expect(user).toMatchObject({ nickname: 'Аня', avatar: '', email: 'аня@test.local' });
    const login = await call('POST', '/api/login', { body: { login: 'АНЯ@test.local', password: 'secret1' } });
    expect(login.status).toBe(200);
    expect(login.json.token).not.toBe(user.token);
    const row = service.db.prepare('SELECT password_hash FROM users WHERE id = ?').get(user.id);
    expect(row.password_hash).toMatch(/^scrypt\$/);
    const sessions = service.db.prepare('SELECT token_hash FROM sessions').all().map((r) => r.token_hash);
    expect(sessions).not.toContain(user.token);
  });

  it('answers a wrong password and an unknown login alike', async () => {
    const user = await newUser();
    const wrong = await call('POST', '/api/login', { body: { login: user.login, password: 'nope-nope' } });
    const unknown = await call('POST', '/api/login', { body: { login: 'ghost@test.local', password: 'nope-nope' } });
    expect(wrong).toMatchObject({ status: 401, json: { error: 'Неверный логин или пароль' } });
    expect(unknown.json).toEqual(wrong.json);
  });

  it('searches users by nickname without wildcard tricks and shows profiles', async () => {
    const me = await newUser('Searcher');
    const target = await newUser('Pro_100%');
    await newUser('Prozzz');
    const found = await call('GET', `/api/users/search?q=${encodeURIComponent('o_100%')}`, { token: me.token });
    expect(found.json).toEqual([{ id: target.id, nickname: 'Pro_100%', avatar: '' }]);
    const all = await call('GET', '/api/users/search?q=searcher', { token: me.token });
    expect(all.json).toEqual([]); // never oneself
    const profile = await call('GET', `/api/users/${target.id}`, { token: me.token });
    expect(profile.json).toEqual({ id: target.id, nickname: 'Pro_100%', avatar: '', online: false, lastSeenAt: null });
  });

  it('updates the nickname and refuses a taken one', async () => {
    const a = await newUser();
    const b = await newUser();
    const changed = await call('POST', '/api/profile', { token: a.token, body: { nickname: '  Новое имя ' } });
    expect(changed.json).toEqual({ id: a.id, nickname: 'Новое имя', avatar: '', email: a.login });
    const taken = await call('POST', '/api/profile', { token: b.token, body: { nickname: 'новое ИМЯ' } });
    expect(taken.status).toBe(409);
  });
});

describe('bad input gets a 4xx with a Russian error and changes nothing', () => {
  let user;
  beforeAll(async () => {
    user = await newUser('Keeper');
  });

  const cases = [
    ['malformed JSON', 'POST', '/api/register', { raw: '{"login": "x",' }, 400],
    ['JSON that is not an object', 'POST', '/api/login', { raw: '["a","b"]' }, 400],
    ['missing password', 'POST', '/api/register', { body: { login: 'new@x.y', nickname: 'Newbie' } }, 400],
    ['short password', 'POST', '/api/register', { body: { login: 'new@x.y', nickname: 'Newbie', password: '12345' } }, 400],
    ['nickname of wrong type', 'POST', '/api/register', { body: { login: 'new@x.y', nickname: 42, password: 'secret1' } }, 400],
    ['login with spaces', 'POST', '/api/register', { body: { login: 'a b c', nickname: 'Newbie', password: 'secret1' } }, 400],
    ['taken login', 'POST', '/api/register', { body: { login: 'KEEPER@test.local', nickname: 'Other', password: 'secret1' } }, 409],
    ['taken nickname', 'POST', '/api/register', { body: { login: 'other@x.y', nickname: 'keeper', password: 'secret1' } }, 409],
    ['oversized JSON', 'POST', '/api/register', { raw: JSON.stringify({ login: 'x'.repeat(2 * 1024 * 1024) }) }, 413],
    ['unknown route', 'GET', '/api/nothing-here', { auth: true }, 404],
    ['wrong method', 'DELETE', '/api/me', { auth: true }, 405],
    ['no token', 'GET', '/api/me', {}, 401],
    ['bad token', 'GET', '/api/me', { token: 'forged-token' }, 401],
    ['malformed Authorization', 'GET', '/api/me', { headers: { Authorization: 'Basic abc' } }, 401],
    ['non-numeric id', 'GET', '/api/users/12abc', { auth: true }, 400],
    ['unknown user', 'GET', '/api/users/999999', { auth: true }, 404],
    ['unknown profile field', 'POST', '/api/profile', { auth: true, body: { nickname: 'Keeper2', admin: true } }, 400],
    ['short nickname', 'POST', '/api/profile', { auth: true, body: { nickname: 'K' } }, 400],
    ['empty privacy change', 'PUT', '/api/privacy', { auth: true, body: {} }, 400],
    ['bad privacy value', 'PUT', '/api/privacy', { auth: true, body: { onlineVisibility: 'friends' } }, 400],
    ['privacy boolean as text', 'PUT', '/api/privacy', { auth: true, body: { showReadReceipts: 'yes' } }, 400],
    ['unknown privacy key', 'PUT', '/api/privacy', { auth: true, body: { whoCanCall: 'all' } }, 400],
  ];

  it.each(cases)('%s', async (_name, method, path, options, status) => {
    const before = snapshot();
    const privacyBefore = (await call('GET', '/api/privacy', { token: user.token })).json;
    const answer = await call(method, path, { ...options, token: options.auth ? user.token : options.token });
    expect(answer.status).toBe(status);
    expect(answer.json?.error).toMatch(RUSSIAN);
    expect(snapshot()).toEqual(before);
    expect((await call('GET', '/api/privacy', { token: user.token })).json).toEqual(privacyBefore);
    expect((await call('GET', '/api/me', { token: user.token })).status).toBe(200);
  });

  it('refuses oversized, empty, missing and non-image avatars', async () => {
    const before = snapshot();
    const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
    const post = (form) => call('POST', '/api/profile/avatar', { token: user.token, raw: form });
    const form = (field, bytes, name = 'a.png') => {
      const f = new FormData();
      f.append(field, new Blob([bytes]), name);
      return f;
    };
    const oversized = await post(form('avatar', Buffer.concat([png, Buffer.alloc(6 * 1024 * 1024)])));
    expect(oversized.status).toBe(413);
    expect((await post(form('avatar', Buffer.concat([png, Buffer.alloc(5 * 1024 * 1024 - 8)])))).status).toBe(413);
    const notImage = await post(form('avatar', Buffer.from('<svg onload="x()"></svg>'), 'a.png'));
    expect(notImage).toMatchObject({ status: 400, json: { error: 'Нужно изображение JPEG, PNG, WebP или GIF' } });
    expect((await post(form('file', png))).status).toBe(400);
    expect((await post(form('avatar', Buffer.alloc(0)))).status).toBe(400);
    expect((await call('POST', '/api/profile/avatar', { token: user.token, body: { avatar: 'x' } })).status).toBe(400);
    for (const answer of [oversized, notImage]) expect(answer.json.error).toMatch(RUSSIAN);
    expect(snapshot()).toEqual(before);
    expect(readdirSync(join(dataDir, 'uploads')).flatMap((d) => readdirSync(join(dataDir, 'uploads', d)))).toEqual([]);
  });
});

describe('avatars', () => {
  it('stores an image, serves it and removes the replaced one', async () => {
    const user = await newUser();
    const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from('rest of a picture')]);
    const upload = async () => {
      const form = new FormData();
      form.append('avatar', new Blob([png]), 'avatar.jpg');
      return call('POST', '/api/profile/avatar', { token: user.token, raw: form });
    };
    const first = await upload();
    expect(first.json.avatarUrl).toMatch(/^\/uploads\/avatars\/[0-9a-f]{32}\.png$/);
    const served = await fetch(base + first.json.avatarUrl);
    expect(served.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await served.arrayBuffer())).toEqual(png);
    expect((await call('GET', '/api/me', { token: user.token })).json.avatar).toBe(first.json.avatarUrl);

    const second = await upload();
    expect((await fetch(base + first.json.avatarUrl)).status).toBe(404);
    expect((await fetch(base + second.json.avatarUrl)).status).toBe(200);
    expect((await fetch(`${base}/uploads/avatars/..%2F..%2Fzorvane.db`)).status).toBe(404);
  });
});

describe('CORS', () => {
  it.each([
    ['zorvane://app', true],
    ['http://localhost:5173', true],
    ['http://127.0.0.1:43210', true],
    ['https://evil.example', false],
    ['http://127.0.0.1.evil.example', false],
  ])('%s allowed: %s', async (origin, allowed) => {
    const preflight = await fetch(`${base}/api/me`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
    });
    expect(preflight.status).toBe(allowed ? 204 : 403);
    const answer = await fetch(`${base}/api/health`, { headers: { Origin: origin } });
    expect(answer.headers.get('access-control-allow-origin')).toBe(allowed ? origin : null);
  });
});

describe('hub', () => {
  const connect = (token) =>
    new signalR.HubConnectionBuilder()
      .withUrl(`${base}/hub`, { accessTokenFactory: () => token })
      .configureLogging(signalR.LogLevel.None)
      .build();

  const nextEvent = (conn, name) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name}`)), 5000);
      const handler = (payload) => {
        clearTimeout(timer);
        conn.off(name, handler);
        resolve(payload);
      };
      conn.on(name, handler);
    });

  it('relays presence and typing, honours privacy and reports method errors', async () => {
    const a = await newUser('HubA');
    const b = await newUser('HubB');
    const ca = connect(a.token);
    const cb = connect(b.token);
    await ca.start();
    await cb.start();
    try {
      let seen = nextEvent(cb, 'PresenceChanged');
      await ca.invoke('SetActive');
      expect(await seen).toEqual({ userId: a.id, online: true, lastSeenAt: null });
      expect((await call('GET', `/api/users/${a.id}`, { token: b.token })).json.online).toBe(true);

      const typing = nextEvent(cb, 'UserTyping');
      await ca.invoke('Typing', 'dm', b.id);
      expect(await typing).toEqual({ userId: a.id, nickname: 'HubA', targetType: 'dm', targetId: b.id });

      await expect(ca.invoke('Typing', 'planet', 1)).rejects.toThrow('Неизвестный тип беседы');
      await expect(ca.invoke('Typing', 'dm', 'x')).rejects.toThrow('Некорректный идентификатор');
      await expect(ca.invoke('NoSuchMethod')).rejects.toThrow("Unknown hub method 'NoSuchMethod'");

      seen = nextEvent(cb, 'PresenceChanged');
      await ca.invoke('SetIdle');
      const idle = await seen;
      expect(idle).toMatchObject({ userId: a.id, online: false });
      expect(Date.parse(idle.lastSeenAt)).toBeGreaterThan(Date.now() - 60000);

      // Hidden presence: b sees a offline without last-seen time even while a is active.
      seen = nextEvent(cb, 'PresenceChanged');
      await call('PUT', '/api/privacy', { token: a.token, body: { onlineVisibility: 'none', lastSeenVisibility: 'none' } });
      expect(await seen).toEqual({ userId: a.id, online: false, lastSeenAt: null });
      await ca.invoke('SetActive');
      expect((await call('GET', `/api/users/${a.id}`, { token: b.token })).json).toMatchObject({ online: false, lastSeenAt: null });
      expect((await call('GET', `/api/users/${a.id}`, { token: a.token })).json.online).toBe(true);
      await call('PUT', '/api/privacy', { token: a.token, body: { onlineVisibility: 'all', lastSeenVisibility: 'all' } });

      seen = nextEvent(cb, 'PresenceChanged');
      await ca.stop();
      expect(await seen).toMatchObject({ userId: a.id, online: false });
    } finally {
      await ca.stop();
      await cb.stop();
    }
  });

  it('refuses a connection without a valid token', async () => {
    await expect(connect('forged').start()).rejects.toThrow(/401/);
    const upgrade = await fetch(`${base}/hub?access_token=forged`, { headers: { Connection: 'Upgrade', Upgrade: 'websocket' } }).catch((e) => e);
    expect(upgrade instanceof Error || upgrade.status >= 400).toBe(true);
  });
});
