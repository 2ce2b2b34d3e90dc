// Accounts that only look unique: pairs of an existing name and a candidate, the three search
// routes against odd input, sign-in limits, and accounts stored before names were normalised.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { hashPassword } from '../core/auth.js';
import { openDatabase } from '../core/db.js';
import { useService } from '../test/helpers.mjs';
import { schema } from './users.js';

const RUSSIAN = /[А-Яа-яЁё]/;

describe('names that look alike', () => {
  const svc = useService();
  const { call } = svc;
  const register = (login, nickname, password = 'secret1') => call('POST', '/api/register', { body: { login, nickname, password } });

  // [what, existing nickname, candidate nickname, status]
  const nicknames = [
    ['the same name in capitals', 'alice', 'ALICE', 409],
    ['full-width letters', 'alice', 'ａｌｉｃｅ', 409],
    ['a Cyrillic а among Latin letters', 'alice', '\u0430lice', 400],
    ['a Greek ο among Latin letters', 'bob', 'b\u03bfb', 400],
    ['a zero-width space inside', 'alice', 'ali\u200bce', 400],
    ['a zero-width joiner at the end', 'alice', 'alice\u200d', 400],
    ['a right-to-left override', 'alice', '\u202eecila', 400],
    ['a left-to-right mark', 'alice', '\u200ealice', 400],
    ['a decomposed é for a composed one', 'José', 'Jose\u0301', 409],
    ['a ligature for two letters', 'fiona', '\ufb01ona', 409],
    ['a lone surrogate', 'alice', 'ali\ud800ce', 400],
    ['a control character', 'alice', 'ali\u0007ce', 400],
    ['only zero-width spaces', 'alice', '\u200b\u200b\u200b', 400],
    ['only Hangul fillers', 'alice', '\u3164\u3164', 400],
    ['only Braille blanks', 'alice', '\u2800\u2800\u2800', 400],
    ['only punctuation', 'alice', '...', 400],
    ['the same name in Cyrillic letters throughout', 'alice', 'Алиса', 201],
    ['a different Latin name', 'alice', 'alice2', 201],
    ['Japanese mixing its own scripts', 'alice', '山田たろう', 201],
    ['a name with inner spaces', 'alice', 'Алиса Петрова', 201],
  ];

  const holders = new Map();
  let candidates = 0;

  it.each(nicknames)('nickname: %s', async (_what, existing, candidate, status) => {
    if (!holders.has(existing)) holders.set(existing, await svc.newUser(existing));
    const answer = await register(`candidate${++candidates}@test.local`, candidate);
    expect(answer.status).toBe(status);
    if (status === 201) return;
    expect(answer.json.error).toMatch(RUSSIAN);
    const viewer = await svc.newUser();
    // Search finds the holder by any spelling, and no impostor.
    for (const q of [existing, candidate].filter((q) => q.isWellFormed())) {
      const found = (await call('GET', `/api/users/search?q=${encodeURIComponent(q)}`, { token: viewer.token })).json;
      if (Array.isArray(found)) expect(found.map((u) => u.nickname)).not.toContain(candidate);
    }
    const byKey = (await call('GET', `/api/users/search?q=${encodeURIComponent(existing.normalize('NFD').toUpperCase())}`, { token: viewer.token })).json;
    expect(byKey.map((u) => u.id)).toContain(holders.get(existing).id);
    // The same rule holds for renaming.
    expect((await call('POST', '/api/profile', { token: viewer.token, body: { nickname: candidate } })).status).toBe(status);
  });

  // [what, existing login, candidate login, status]
  const logins = [
    ['capitals', 'carol@test.local', 'CAROL@test.local', 409],
    ['full-width letters', 'carol@test.local', 'ｃａｒｏｌ@test.local', 409],
    ['a Cyrillic с among Latin letters', 'carol@test.local', '\u0441arol@test.local', 400],
    ['a zero-width space', 'carol@test.local', 'carol\u200b@test.local', 400],
    ['a bidi isolate', 'carol@test.local', '\u2066carol@test.local', 400],
    ['a Cyrillic name at a Latin domain', 'carol@test.local', 'кэрол@test.local', 201],
  ];

  it.each(logins)('login: %s', async (_what, existing, candidate, status) => {
    await register(existing, `n${Math.random().toString(36).slice(2, 10)}`);
    const answer = await register(candidate, `n${Math.random().toString(36).slice(2, 10)}`);
    expect(answer.status).toBe(status);
  });

  it('signs in with any spelling of the same login, and refuses passwords of spaces', async () => {
    expect((await register('dave@test.local', 'Dave')).status).toBe(201);
    expect((await call('POST', '/api/login', { body: { login: 'ＤＡＶＥ@test.local', password: 'secret1' } })).status).toBe(200);
    for (const password of ['      ', '\t\t\t\t\t\t', '\u3000\u3000\u3000\u3000\u3000\u3000']) {
      const answer = await register('erin@test.local', 'Erin', password);
      expect(answer.status).toBe(400);
      expect(answer.json.error).toMatch(RUSSIAN);
    }
  });
});

describe('search input', () => {
  const svc = useService();
  const { call } = svc;
  let viewer;
  const routes = {
    users: (q) => `/api/users/search?q=${encodeURIComponent(q)}`,
    groups: (q) => `/api/groups/search?q=${encodeURIComponent(q)}`,
    channels: (q) => `/api/channels?q=${encodeURIComponent(q)}`,
  };
  const names = { users: (r) => r.nickname, groups: (r) => r.name, channels: (r) => r.name };

  // [input, what each route finds: a name, [] for nothing, or 400]
  const inputs = [
    ['walrus', ['Walrus'], ['Walrus club'], ['Walrus news']],
    ['ＷＡＬＲＵＳ', ['Walrus'], ['Walrus club'], ['Walrus news']],
    ['wal\u200brus', ['Walrus'], ['Walrus club'], ['Walrus news']],
    ['\u0000', 400, 400, 400],
    ['wal\u0000', 400, 400, 400],
    ['%', [], [], []],
    ['_', [], [], []],
    ['x'.repeat(65), 400, 400, 400],
  ];

  it.each(inputs)('%j', async (input, ...expected) => {
    if (!viewer) {
      const owner = await svc.newUser('Walrus');
      await call('POST', '/api/groups', { token: owner.token, body: { name: 'Walrus club', memberIds: [], isPublic: true, openJoin: true } });
      await call('POST', '/api/channels', { token: owner.token, body: { name: 'Walrus news', slug: 'walrus-news' } });
      viewer = await svc.newUser('Seeker');
    }
    for (const [i, route] of Object.keys(routes).entries()) {
      const answer = await call('GET', routes[route](input), { token: viewer.token });
      if (expected[i] === 400) {
        expect(answer.status, route).toBe(400);
        expect(answer.json.error).toMatch(RUSSIAN);
      } else {
        expect(answer.json.map(names[route]), route).toEqual(expected[i]);
      }
    }
  });

  it('an invitation-only public group shows outsiders no message and no count', async () => {
    const owner = await svc.newUser();
    const outsider = await svc.newUser();
    const create = (name, openJoin) => call('POST', '/api/groups', { token: owner.token, body: { name, memberIds: [], isPublic: true, openJoin } });
    const closed = (await create('Quiet harbour', false)).json;
    const open = (await create('Quiet square', true)).json;
    for (const group of [closed, open]) await call('POST', `/api/groups/${group.id}/messages`, { token: owner.token, body: { text: 'secret plans' } });
    const found = (await call('GET', routes.groups('quiet'), { token: outsider.token })).json;
    const row = (id) => found.find((g) => g.id === id);
    expect(row(closed.id)).toMatchObject({ lastMessage: '', unread: 0, lastMessageAt: closed.lastMessageAt, memberCount: 1 });
    expect(row(open.id)).toMatchObject({ lastMessage: 'secret plans', unread: 0 });
    const asOwner = (await call('GET', routes.groups('quiet'), { token: owner.token })).json;
    expect(asOwner.find((g) => g.id === closed.id).lastMessage).toBe('secret plans');
  });
});

describe('sign-in limits for the account owner', () => {
  const svc = useService({
    limits: { loginsPerLoginAndAddress: { burst: 2, perSecond: 0.001 } },
  });
  const login = (loginValue, password) => svc.call('POST', '/api/login', { body: { login: loginValue, password } });

  it('counts only guesses against a login: the owner signs in again and again, guesses still run out', async () => {
    const owner = await svc.newUser('Owner');
    const statuses = [];
    for (let i = 0; i < 5; i++) statuses.push((await login(owner.login, 'secret1')).status);
    expect(statuses).toEqual([200, 200, 200, 200, 200]);
    for (let i = 0; i < 3; i++) statuses.push((await login(owner.login, `guess-${i}`)).status);
    expect(statuses.slice(5)).toEqual([401, 401, 429]);
    expect((await login(owner.login, 'secret1')).status).toBe(429);
  });
});

describe('accounts stored before names were normalised', () => {
  const svc = useService({
    database: undefined,
    async before(dataDir) {
      const db = openDatabase(join(dataDir, 'zorvane.db'));
      db.migrate('users', schema.slice(0, 2));
      const insert = db.prepare(
        `INSERT INTO users (login, login_key, nickname, nickname_key, password_hash, created_at) VALUES (?, lower(?), ?, lower(?), ?, '2025-01-01T00:00:00.000Z')`,
      );
      const hash = await hashPassword('secret1');
      insert.run('alice@test.local', 'alice@test.local', 'alice', 'alice', hash);
      // Let in by the older rule, with a password of its own.
      insert.run('ａｌｉｃｅ@test.local', 'ａｌｉｃｅ@test.local', 'ａｌｉｃｅ', 'ａｌｉｃｅ', await hashPassword('other-secret'));
      db.close();
    },
  });

  it('keeps their names and sign-ins; the first holder keeps the name', async () => {
    const first = await svc.call('POST', '/api/login', { body: { login: 'alice@test.local', password: 'secret1' } });
    expect(first.status).toBe(200);
    expect((await svc.call('GET', '/api/me', { token: first.json.token })).json).toMatchObject({ nickname: 'alice', email: 'alice@test.local' });
    const second = await svc.call('POST', '/api/login', { body: { login: 'ａｌｉｃｅ@test.local', password: 'other-secret' } });
    expect((await svc.call('GET', '/api/me', { token: second.json.token })).json).toMatchObject({ nickname: 'ａｌｉｃｅ' });
    const rows = svc.service.db.prepare('SELECT login, nickname FROM users ORDER BY id').all();
    expect(rows).toEqual([
      { login: 'alice@test.local', nickname: 'alice' },
      { login: 'ａｌｉｃｅ@test.local', nickname: 'ａｌｉｃｅ' },
    ]);
    const again = await svc.call('POST', '/api/register', { body: { login: 'new@test.local', nickname: 'Alice', password: 'secret1' } });
    expect(again.status).toBe(409);
  });
});
