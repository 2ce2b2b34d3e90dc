// The development service in-process: account flows, bad input of every kind, uploads, privacy,
// CORS, and the hub through the official SignalR client.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { nextEvent, useService } from './test/helpers.mjs';
import { gif, jpeg, png as pngOf, webp } from './test/pictures.mjs';

const svc = useService();
const { call, newUser } = svc;

const snapshot = () => svc.service.db.prepare('SELECT id, login, nickname, avatar FROM users ORDER BY id').all();
const RUSSIAN = /[А-Яа-яЁё]/;
const AS_JSON = { 'Content-Type': 'application/json' };
const account = JSON.stringify({ login: 'plain@x.y', nickname: 'Plain', password: 'secret1' });

describe('accounts', () => {
  it('registers, signs in and answers me; secrets are not stored in clear', async () => {
    const user = await newUser('Аня');
    expect(user).toMatchObject({ nickname: 'Аня', avatar: '', email: 'аня@test.local' });
    const login = await call('POST', '/api/login', { body: { login: 'АНЯ@test.local', password: 'secret1' } });
    expect(login.status).toBe(200);
    expect(login.json.token).not.toBe(user.token);
    const row = svc.service.db.prepare('SELECT password_hash FROM users WHERE id = ?').get(user.id);
    expect(row.password_hash).toMatch(/^scrypt\$/);
    const sessions = svc.service.db.prepare('SELECT token_hash FROM sessions').all().map((r) => r.token_hash);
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
    ['malformed JSON', 'POST', '/api/register', { raw: '{"login": "x",', headers: AS_JSON }, 400],
    ['JSON that is not an object', 'POST', '/api/login', { raw: '["a","b"]', headers: AS_JSON }, 400],
    // Bodies a page of another site may send without asking first (no preflight).
    ['JSON sent as text/plain', 'POST', '/api/register', { raw: account, headers: { 'Content-Type': 'text/plain' } }, 415],
    ['JSON sent as a form', 'POST', '/api/register', { raw: account, headers: { 'Content-Type': 'application/x-www-form-urlencoded' } }, 415],
    ['JSON without a type', 'PUT', '/api/privacy', { auth: true, raw: new Blob(['{"onlineVisibility":"none"}']) }, 415],
    ['missing password', 'POST', '/api/register', { body: { login: 'new@x.y', nickname: 'Newbie' } }, 400],
    ['short password', 'POST', '/api/register', { body: { login: 'new@x.y', nickname: 'Newbie', password: '12345' } }, 400],
    ['nickname of wrong type', 'POST', '/api/register', { body: { login: 'new@x.y', nickname: 42, password: 'secret1' } }, 400],
    ['login with spaces', 'POST', '/api/register', { body: { login: 'a b c', nickname: 'Newbie', password: 'secret1' } }, 400],
    ['taken login', 'POST', '/api/register', { body: { login: 'KEEPER@test.local', nickname: 'Other', password: 'secret1' } }, 409],
    ['taken nickname', 'POST', '/api/register', { body: { login: 'other@x.y', nickname: 'keeper', password: 'secret1' } }, 409],
    ['oversized JSON', 'POST', '/api/register', { raw: JSON.stringify({ login: 'x'.repeat(2 * 1024 * 1024) }), headers: AS_JSON }, 413],
    ['account body over 4 KiB', 'POST', '/api/register', { body: { login: 'big@x.y', nickname: 'Big', password: 'p'.repeat(5000) } }, 413],
    ['password of spaces', 'POST', '/api/register', { body: { login: 'spaces@x.y', nickname: 'Spaces', password: '        ' } }, 400],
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
    expect(readdirSync(join(svc.dataDir, 'uploads')).flatMap((d) => readdirSync(join(svc.dataDir, 'uploads', d)))).toEqual([]);
  });
});

describe('avatars', () => {
  it('stores an image, serves it and removes the replaced one', async () => {
    const user = await newUser();
    const png = pngOf(64, 64);
    const upload = async () => {
      const form = new FormData();
      form.append('avatar', new Blob([png]), 'avatar.jpg');
      return call('POST', '/api/profile/avatar', { token: user.token, raw: form });
    };
    const first = await upload();
    expect(first.json.avatarUrl).toMatch(/^\/uploads\/avatars\/[0-9a-f]{32}\.png$/);
    const served = await fetch(svc.base + first.json.avatarUrl);
    expect(served.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await served.arrayBuffer())).toEqual(png);
    expect((await call('GET', '/api/me', { token: user.token })).json.avatar).toBe(first.json.avatarUrl);

    const second = await upload();
    expect((await fetch(svc.base + first.json.avatarUrl)).status).toBe(404);
    expect((await fetch(svc.base + second.json.avatarUrl)).status).toBe(200);
    expect((await fetch(`${svc.base}/uploads/avatars/..%2F..%2Fzorvane.db`)).status).toBe(404);
  });
});

describe('avatar headers', () => {
  const sizes = [
    [512, 512, 200],
    [8192, 4096, 200],
    [8193, 16, 400],
    [65535, 65535, 400],
  ];
  const cases = [pngOf, jpeg, gif, webp].flatMap((picture) => sizes.map(([w, h, status]) => [picture.name, w, h, status, picture]));

  it.each(cases)('%s declaring %i × %i answers %i', async (_kind, width, height, status, picture) => {
    const user = await newUser();
    const form = new FormData();
    form.append('avatar', new Blob([picture(width, height)]), 'avatar.jpg');
    const answer = await call('POST', '/api/profile/avatar', { token: user.token, raw: form });
    expect(answer.status).toBe(status);
    if (status !== 200) expect(answer.json.error).toMatch(RUSSIAN);
    expect((await call('GET', '/api/me', { token: user.token })).json.avatar).toBe(status === 200 ? answer.json.avatarUrl : '');
  });

  it('refuses a picture whose header is cut short', async () => {
    const user = await newUser();
    const form = new FormData();
    form.append('avatar', new Blob([pngOf(512, 512).subarray(0, 20)]), 'avatar.png');
    expect((await call('POST', '/api/profile/avatar', { token: user.token, raw: form })).status).toBe(400);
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
    const preflight = await fetch(`${svc.base}/api/me`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'authorization' },
    });
    expect(preflight.status).toBe(allowed ? 204 : 403);
    const answer = await fetch(`${svc.base}/api/health`, { headers: { Origin: origin } });
    expect(answer.headers.get('access-control-allow-origin')).toBe(allowed ? origin : null);
    // The token travels in a header; no answer lets a page send cookies along.
    expect(answer.headers.get('access-control-allow-credentials')).toBe(null);
    expect(preflight.headers.get('access-control-allow-credentials')).toBe(null);
  });
});

describe('hub', () => {
  const connect = svc.hubConnection;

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
    const upgrade = await fetch(`${svc.base}/hub?access_token=forged`, { headers: { Connection: 'Upgrade', Upgrade: 'websocket' } }).catch((e) => e);
    expect(upgrade instanceof Error || upgrade.status >= 400).toBe(true);
  });
});
