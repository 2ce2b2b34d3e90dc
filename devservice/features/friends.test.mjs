// Friend requests and blocks: the rules as one table with the events each side receives through
// the real SignalR client, answering requests from the lists, and what a block stops.
import { describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';

const svc = useService();
const { call, newUser } = svc;

const ask = (from, nickname) => call('POST', '/api/friend-requests', { token: from.token, body: { nickname } });
const block = (who, whom) => call('POST', '/api/block', { token: who.token, body: { user_id: whom.id } });
const contactIds = async (user) => (await call('GET', '/api/contacts', { token: user.token })).json.map((c) => c.id);

describe('friend requests', () => {
  // Each row: what happened before, whom A asks, the answer, and the events A and B get for it.
  const cases = [
    ['a new request (nickname in any case)', [], (a, b) => b.nickname.toUpperCase(), 201, 'pending', [], [['FriendRequest', 'A']]],
    ['to oneself', [], (a) => a.nickname, 400, undefined, [], []],
    ['to an unknown nickname', [], () => 'nobody-at-all', 404, undefined, [], []],
    ['asked twice: no second notice', [['ask', 'a']], (a, b) => b.nickname, 200, 'pending', [], []],
    ['B asked first: friends at once', [['ask', 'b']], (a, b) => b.nickname, 200, 'accepted', [], [['FriendAccepted', 'A']]],
    ['already friends', [['ask', 'b'], ['ask', 'a']], (a, b) => b.nickname, 200, 'accepted', [], []],
    ['A blocked B', [['block', 'a']], (a, b) => b.nickname, 403, undefined, [], []],
    ['B blocked A', [['block', 'b']], (a, b) => b.nickname, 403, undefined, [], []],
    ['B blocked A after asking: the request is gone', [['ask', 'b'], ['block', 'b']], (a, b) => b.nickname, 403, undefined, [], []],
  ];

  it.each(cases)('%s', async (_name, before, nickname, status, answerStatus, eventsOfA, eventsOfB) => {
    const a = await newUser();
    const b = await newUser();
    const users = { a, b };
    const other = { a: b, b: a };
    const [ca, cb] = await Promise.all([svc.connect(a.token, 'FriendRequest', 'FriendAccepted'), svc.connect(b.token, 'FriendRequest', 'FriendAccepted')]);
    try {
      for (const [step, who] of before) {
        const answer = step === 'ask' ? await ask(users[who], other[who].nickname) : await block(users[who], other[who]);
        expect(answer.status).toBeLessThan(300);
      }
      await Promise.all([settled(ca), settled(cb)]);
      ca.events.length = 0;
      cb.events.length = 0;

      const answer = await ask(a, nickname(a, b));
      expect(answer.status).toBe(status);
      expect(answer.json.status).toBe(answerStatus);
      if (status >= 400) expect(answer.json.error).toMatch(/[А-Яа-я]/);
      await Promise.all([settled(ca), settled(cb)]);
      // Every event names the other side: A for B's events, B for A's.
      const named = (events) => events.map(([event, payload]) => [event, (payload.from ?? payload.user).id]);
      expect(named(ca.events)).toEqual(eventsOfA.map(([event]) => [event, b.id]));
      expect(named(cb.events)).toEqual(eventsOfB.map(([event]) => [event, a.id]));

      const friends = answerStatus === 'accepted';
      expect(await contactIds(a)).toEqual(friends ? [b.id] : []);
      expect(await contactIds(b)).toEqual(friends ? [a.id] : []);
    } finally {
      await Promise.all([ca.stop(), cb.stop()]);
    }
  });

  it('answers requests from the lists; only the addressee may, and only once', async () => {
    const [a, b, c] = [await newUser(), await newUser(), await newUser()];
    const first = (await ask(a, b.nickname)).json;
    await ask(c, b.nickname);
    const incoming = (await call('GET', '/api/friend-requests/incoming', { token: b.token })).json;
    expect(incoming.map((r) => [r.id, r.user.nickname, r.status])).toEqual([
      [first.id, a.nickname, 'pending'],
      [expect.any(Number), c.nickname, 'pending'],
    ]);
    expect((await call('GET', '/api/friend-requests/outgoing', { token: a.token })).json).toMatchObject([{ id: first.id, user: { id: b.id } }]);

    const accept = (user, id) => call('POST', `/api/friend-requests/${id}/accept`, { token: user.token });
    const reject = (user, id) => call('POST', `/api/friend-requests/${id}/reject`, { token: user.token });
    expect((await accept(a, first.id)).status).toBe(404); // the asker cannot accept their own request
    expect((await accept(c, first.id)).status).toBe(404);
    expect((await accept(b, 999999)).status).toBe(404);
    expect((await accept(b, 'x')).status).toBe(400);

    const ca = await svc.connect(a.token, 'FriendAccepted');
    try {
      expect((await accept(b, first.id)).json.status).toBe('accepted');
      await settled(ca);
      expect(ca.events).toEqual([['FriendAccepted', { requestId: first.id, user: { id: b.id, nickname: b.nickname, avatar: '' } }]]);
    } finally {
      await ca.stop();
    }
    expect((await reject(b, first.id)).status).toBe(409);
    const second = incoming[1].id;
    expect((await reject(b, second)).json.status).toBe('rejected');
    expect((await accept(b, second)).status).toBe(409);
    expect((await call('GET', '/api/friend-requests/incoming', { token: b.token })).json).toEqual([]);
    expect(await contactIds(b)).toEqual([a.id]);
  });
});

describe('blocking', () => {
  it('stops messages and group adds both ways until unblocked; the list is the blocker\'s own', async () => {
    const [a, b] = [await newUser(), await newUser()];
    const message = (from, to) => call('POST', '/api/messages', { token: from.token, body: { receiverId: to.id, text: 'привет' } });
    const group = (owner, member) => call('POST', '/api/groups', { token: owner.token, body: { name: 'Команда', memberIds: [member.id] } });

    expect((await block(a, b)).status).toBe(201);
    expect((await block(a, b)).status).toBe(200); // again: nothing changes
    for (const [from, to] of [[a, b], [b, a]]) {
      expect((await message(from, to)).status).toBe(403);
      expect((await group(from, to)).status).toBe(403);
    }
    expect((await call('GET', '/api/blocked', { token: a.token })).json).toEqual([
      { id: b.id, nickname: b.nickname, avatar: '', blockedAt: expect.any(String) },
    ]);
    expect((await call('GET', '/api/blocked', { token: b.token })).json).toEqual([]);
    // B cannot lift A's block.
    expect((await call('DELETE', `/api/block/${a.id}`, { token: b.token })).status).toBe(404);

    expect((await call('DELETE', `/api/block/${b.id}`, { token: a.token })).status).toBe(200);
    expect((await message(b, a)).status).toBe(201);
    expect((await group(a, b)).status).toBe(201);
    expect((await call('GET', '/api/blocked', { token: a.token })).json).toEqual([]);
  });

  it('hides each one\'s presence from the other, and shows it again after unblocking', async () => {
    const [a, b] = [await newUser(), await newUser()];
    const [ca, cb] = await Promise.all([svc.connect(a.token, 'PresenceChanged'), svc.connect(b.token, 'PresenceChanged')]);
    // Presence may go out a little later (changes are paced), so wait for the view to arrive.
    const sees = async (connection, userId, online) => {
      const latest = () => connection.events.filter(([, p]) => p.userId === userId).at(-1)?.[1].online;
      await settled(connection);
      for (const deadline = Date.now() + 5000; latest() !== online && Date.now() < deadline; ) await new Promise((resolve) => setTimeout(resolve, 50));
      return latest();
    };
    try {
      await Promise.all([ca.invoke('SetActive'), cb.invoke('SetActive')]);
      expect(await sees(ca, b.id, true)).toBe(true);
      expect(await sees(cb, a.id, true)).toBe(true);

      await block(a, b);
      expect(await sees(ca, b.id, false)).toBe(false);
      expect(await sees(cb, a.id, false)).toBe(false);
      expect((await call('GET', `/api/users/${a.id}`, { token: b.token })).json).toMatchObject({ online: false, lastSeenAt: null });

      await call('DELETE', `/api/block/${b.id}`, { token: a.token });
      expect(await sees(ca, b.id, true)).toBe(true);
      expect(await sees(cb, a.id, true)).toBe(true);
    } finally {
      await Promise.all([ca.stop(), cb.stop()]);
    }
  });

  it.each([
    ['oneself', (me) => ({ user_id: me.id }), 400],
    ['an unknown user', () => ({ user_id: 999999 }), 404],
    ['an id as text', (me, other) => ({ user_id: String(other.id) }), 400],
    ['the camel-case key', (me, other) => ({ userId: other.id }), 400],
  ])('refuses to block %s', async (_name, body, status) => {
    const [me, other] = [await newUser(), await newUser()];
    const answer = await call('POST', '/api/block', { token: me.token, body: body(me, other) });
    expect(answer.status).toBe(status);
    expect(answer.json.error).toMatch(/[А-Яа-я]/);
    expect((await call('GET', '/api/blocked', { token: me.token })).json).toEqual([]);
  });
});
