// What the list panel reads: conversations, contacts, groups, broadcast channels and servers,
// with their previews, counts, search rules and refusals.
import { describe, expect, it } from 'vitest';
import { useService } from '../test/helpers.mjs';

const svc = useService();
const { call } = svc;
let counter = 0;
const newUser = (prefix = 'u') => svc.newUser(`${prefix}${++counter}`);

describe('conversations', () => {
  it('one row per partner, newest first, with preview and unread count; reading clears it', async () => {
    const [me, anna, boris] = [await newUser(), await newUser('anna'), await newUser('boris')];
    await call('POST', '/api/messages', { token: anna.token, body: { receiverId: me.id, text: 'first' } });
    await call('POST', '/api/messages', { token: boris.token, body: { receiverId: me.id, text: 'hi from boris' } });
    await call('POST', '/api/messages', { token: anna.token, body: { receiverId: me.id, text: 'second' } });
    const list = (await call('GET', '/api/conversations', { token: me.token })).json;
    expect(list.map((c) => [c.id, c.nickname, c.last_message, c.unread])).toEqual([
      [anna.id, anna.nickname, 'second', 2],
      [boris.id, boris.nickname, 'hi from boris', 1],
    ]);
    expect(Date.parse(list[0].last_message_at)).toBeGreaterThanOrEqual(Date.parse(list[1].last_message_at));
    expect((await call('POST', `/api/messages/read/${anna.id}`, { token: me.token })).json).toEqual({ count: 2 });
    expect((await call('POST', `/api/messages/read/${anna.id}`, { token: me.token })).json).toEqual({ count: 0 });
    const again = (await call('GET', '/api/conversations', { token: me.token })).json;
    expect(again.find((c) => c.id === anna.id).unread).toBe(0);
    // The sender sees the same conversation with nothing unread.
    const annaList = (await call('GET', '/api/conversations', { token: anna.token })).json;
    expect(annaList).toMatchObject([{ id: me.id, last_message: 'second', unread: 0 }]);
  });

  it.each([
    ['to oneself', (me) => ({ receiverId: me.id, text: 'x' }), 400],
    ['to nobody', () => ({ receiverId: 999999, text: 'x' }), 404],
    ['empty text', (me, other) => ({ receiverId: other.id, text: '   ' }), 400],
    ['unknown field', (me, other) => ({ receiverId: other.id, text: 'x', extra: 1 }), 400],
    ['id as text', (me, other) => ({ receiverId: String(other.id), text: 'x' }), 400],
  ])('refuses a message %s', async (_name, body, status) => {
    const [me, other] = [await newUser(), await newUser()];
    const answer = await call('POST', '/api/messages', { token: me.token, body: body(me, other) });
    expect(answer.status).toBe(status);
    expect(answer.json.error).toMatch(/[А-Яа-я]/);
    expect((await call('GET', '/api/conversations', { token: other.token })).json).toEqual([]);
  });

  it('respects "contacts only" and blocks', async () => {
    const [me, picky] = [await newUser(), await newUser()];
    await call('PUT', '/api/privacy', { token: picky.token, body: { whoCanMessage: 'contacts' } });
    expect((await call('POST', '/api/messages', { token: me.token, body: { receiverId: picky.id, text: 'x' } })).status).toBe(403);
    await call('POST', '/api/contacts', { token: picky.token, body: { userId: me.id, displayName: '' } });
    expect((await call('POST', '/api/messages', { token: me.token, body: { receiverId: picky.id, text: 'x' } })).status).toBe(201);
    svc.service.db.prepare('INSERT INTO blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)').run(picky.id, me.id, new Date().toISOString());
    expect((await call('POST', '/api/messages', { token: me.token, body: { receiverId: picky.id, text: 'x' } })).status).toBe(403);
    expect((await call('POST', '/api/messages', { token: picky.token, body: { receiverId: me.id, text: 'x' } })).status).toBe(403);
  });
});

describe('contacts', () => {
  it('adds (idempotently), renames, lists and removes', async () => {
    const [me, a, b] = [await newUser(), await newUser(), await newUser()];
    expect((await call('POST', '/api/contacts', { token: me.token, body: { userId: a.id, displayName: 'Сестра' } })).status).toBe(201);
    await call('POST', '/api/contacts', { token: me.token, body: { userId: a.id, displayName: '' } });
    await call('POST', '/api/contacts', { token: me.token, body: { userId: b.id, displayName: '' } });
    let list = (await call('GET', '/api/contacts', { token: me.token })).json;
    expect(list.map((c) => [c.id, c.displayName, c.online])).toEqual([
      [a.id, 'Сестра', false],
      [b.id, '', false],
    ]);
    await call('PATCH', `/api/contacts/${b.id}`, { token: me.token, body: { displayName: 'Коллега' } });
    await call('DELETE', `/api/contacts/${a.id}`, { token: me.token });
    list = (await call('GET', '/api/contacts', { token: me.token })).json;
    expect(list.map((c) => [c.id, c.displayName])).toEqual([[b.id, 'Коллега']]);
    expect((await call('POST', '/api/contacts', { token: me.token, body: { userId: me.id } })).status).toBe(400);
    expect((await call('DELETE', `/api/contacts/${a.id}`, { token: me.token })).status).toBe(404);
  });
});

describe('groups', () => {
  it('lists my groups with member count and last message; search finds public groups only, most members first', async () => {
    const [owner, friend, outsider] = [await newUser(), await newUser(), await newUser()];
    const small = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Зелёная команда', memberIds: [], isPublic: true, slug: 'green-team' } })).json;
    const big = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'Green club', memberIds: [friend.id, outsider.id], isPublic: true } })).json;
    await call('POST', '/api/groups', { token: owner.token, body: { name: 'green secret', memberIds: [] } });
    await call('POST', `/api/groups/${small.id}/messages`, { token: owner.token, body: { text: 'привет' } });
    const mine = (await call('GET', '/api/groups', { token: friend.token })).json;
    expect(mine).toMatchObject([{ id: big.id, memberCount: 3, lastMessage: '', unread: 0 }]);
    const ownerRows = (await call('GET', '/api/groups', { token: owner.token })).json;
    expect(ownerRows.find((g) => g.id === small.id)).toMatchObject({ lastMessage: 'привет', slug: 'green-team', unread: 0 });
    const found = (await call('GET', `/api/groups/search?q=${encodeURIComponent('GREEN')}`, { token: outsider.token })).json;
    expect(found.map((g) => g.id)).toEqual([big.id, small.id]);
  });

  it.each([
    [{ name: 'x', memberIds: [] }],
    [{ name: 'ok name', memberIds: 'nope' }],
    [{ name: 'ok name', memberIds: [], slug: '-bad-' }],
    [{ name: 'ok name', memberIds: [0] }],
  ])('refuses %j', async (body) => {
    const me = await newUser();
    expect((await call('POST', '/api/groups', { token: me.token, body: body })).status).toBe(400);
    expect((await call('GET', '/api/groups', { token: me.token })).json).toEqual([]);
  });

  it('only members post; others get 403', async () => {
    const [owner, stranger] = [await newUser(), await newUser()];
    const group = (await call('POST', '/api/groups', { token: owner.token, body: { name: 'closed', memberIds: [] } })).json;
    expect((await call('POST', `/api/groups/${group.id}/messages`, { token: stranger.token, body: { text: 'x' } })).status).toBe(403);
  });
});

describe('broadcast channels', () => {
  it('creation subscribes the owner; search by name or slug, most subscribers first; subscribe and mute', async () => {
    const [owner, reader] = [await newUser(), await newUser()];
    const news = (await call('POST', '/api/channels', { token: owner.token, body: { name: 'Новости города', slug: 'city-news', description: 'Главное' } })).json;
    const other = (await call('POST', '/api/channels', { token: reader.token, body: { name: 'city walks', slug: 'walks', description: '' } })).json;
    expect(news).toMatchObject({ slug: 'city-news', isSubscribed: true, isOwner: true, subscriberCount: 1 });
    expect((await call('POST', '/api/channels', { token: reader.token, body: { name: 'dup', slug: 'city-news' } })).status).toBe(409);
    await call('POST', `/api/channels/${news.id}/subscribe`, { token: reader.token });
    const found = (await call('GET', '/api/channels?q=city', { token: reader.token })).json;
    expect(found.map((c) => [c.id, c.subscriberCount])).toEqual([
      [news.id, 2],
      [other.id, 1],
    ]);
    expect((await call('POST', `/api/channels/${news.id}/mute`, { token: reader.token })).json).toEqual({ muted: true });
    const subscribed = (await call('GET', '/api/channels/subscribed', { token: reader.token })).json;
    expect(subscribed.map((c) => [c.slug, c.muted])).toEqual([
      ['city-news', true],
      ['walks', false],
    ]);
    expect((await call('POST', `/api/channels/${news.id}/posts`, { token: reader.token, body: { text: 'not mine' } })).status).toBe(403);
  });
});

describe('servers', () => {
  it('creates, lists with ownership, previews and joins by invite code', async () => {
    const [owner, guest] = [await newUser(), await newUser()];
    const server = (await call('POST', '/api/servers', { token: owner.token, body: { name: 'Клуб' } })).json;
    expect(server).toMatchObject({ name: 'Клуб', isOwner: true });
    const code = svc.service.db.prepare('SELECT invite_code FROM servers WHERE id = ?').get(server.id).invite_code;
    expect((await call('GET', `/api/servers/preview/${code}`, { token: guest.token })).json).toEqual({ name: 'Клуб', memberCount: 1 });
    expect((await call('POST', '/api/servers/join/not-a-code', { token: guest.token })).status).toBe(404);
    await call('POST', `/api/servers/join/${code}`, { token: guest.token });
    expect((await call('GET', '/api/servers', { token: guest.token })).json).toEqual([{ id: server.id, name: 'Клуб', avatar: '', isOwner: false }]);
    expect((await call('POST', '/api/servers', { token: owner.token, body: { name: '' } })).status).toBe(400);
  });
});
