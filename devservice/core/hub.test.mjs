// The hub under load, through the official SignalR client: observers get one event per change they
// can see, a client calling in a loop is held to its share, and one account's connections are capped.
import { describe, expect, it } from 'vitest';
import { nextEvent, settled, useService } from '../test/helpers.mjs';

const INTERVAL_MS = 1000;
const svc = useService({
  limits: {
    presenceIntervalMs: INTERVAL_MS,
    hubConnectionsPerUser: 3,
    hubCallsPerConnection: { burst: 30, perSecond: 10 },
    hubCallsPerUser: { burst: 40, perSecond: 10 },
    // Short, to show that open hub connections are not requests that time out.
    requestTimeoutMs: 300,
  },
});

/** Waits until `connection` has recorded an event matching `predicate`. */
async function eventually(connection, predicate) {
  const deadline = Date.now() + 10000;
  while (!connection.events.some(predicate)) {
    if (Date.now() > deadline) throw new Error(`event not seen; got ${JSON.stringify(connection.events)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const presenceOf = (connection, userId) => connection.events.filter(([name, p]) => name === 'PresenceChanged' && p.userId === userId).map(([, p]) => p);

describe('presence fan-out', { timeout: 30000 }, () => {
  it('tells each observer once per change it may see, and nothing to those who may not', async () => {
    const [subject, contact, stranger] = [await svc.newUser(), await svc.newUser(), await svc.newUser()];
    await svc.call('POST', '/api/contacts', { token: subject.token, body: { userId: contact.id, displayName: '' } });
    for (const change of [{ onlineVisibility: 'contacts' }, { lastSeenVisibility: 'none' }]) {
      await svc.call('PUT', '/api/privacy', { token: subject.token, body: change });
    }
    const watchers = [await svc.connect(contact.token, 'PresenceChanged'), await svc.connect(stranger.token, 'PresenceChanged')];
    const [byContact, byStranger] = watchers;
    const own = await svc.connect(subject.token);
    try {
      for (let i = 0; i < 3; i++) await own.invoke('SetActive');
      await eventually(byContact, ([, p]) => p.userId === subject.id && p.online);
      await own.invoke('SetIdle');
      await own.invoke('SetIdle');
      await eventually(byContact, ([, p]) => p.userId === subject.id && !p.online);
      await Promise.all(watchers.map(settled));
      expect(presenceOf(byContact, subject.id)).toEqual([
        { userId: subject.id, online: true, lastSeenAt: null },
        { userId: subject.id, online: false, lastSeenAt: null },
      ]);
      // Neither the moment of going online nor of leaving reaches someone who may see neither.
      expect(presenceOf(byStranger, subject.id)).toEqual([]);
    } finally {
      await Promise.all([...watchers, own].map((c) => c.stop()));
    }
  });

  it('a client toggling in a loop is held to its share and costs observers a few settled events', async () => {
    const [subject, observer] = [await svc.newUser(), await svc.newUser()];
    const watcher = await svc.connect(observer.token, 'PresenceChanged');
    const own = await svc.connect(subject.token);
    try {
      const started = Date.now();
      const results = await Promise.allSettled(Array.from({ length: 400 }, (_, i) => own.invoke(i % 2 ? 'SetIdle' : 'SetActive')));
      const refused = results.filter((r) => r.status === 'rejected');
      expect(refused.length).toBeGreaterThan(300);
      expect(refused[0].reason.message).toMatch('Слишком много запросов');
      // Once the flood stops, the client is heard again and observers settle on its last state.
      await expect.poll(() => own.invoke('SetActive').then(() => true, () => false), { timeout: 10000 }).toBe(true);
      await eventually(watcher, ([, p]) => p.userId === subject.id && p.online && presenceOf(watcher, subject.id).at(-1) === p);
      await new Promise((resolve) => setTimeout(resolve, INTERVAL_MS + 100)); // a trailing event would come by now
      await settled(watcher);
      const seen = presenceOf(watcher, subject.id);
      expect(seen.at(-1).online).toBe(true);
      // At most one event per interval (plus the first, immediate one), however many toggles.
      expect(seen.length).toBeLessThanOrEqual(Math.ceil((Date.now() - started) / INTERVAL_MS) + 1);
    } finally {
      await Promise.all([watcher.stop(), own.stop()]);
    }
  });
});

describe('connections per account', { timeout: 30000 }, () => {
  it('accepts up to the cap, refuses more, and has room again after one closes', async () => {
    const [user, other] = [await svc.newUser(), await svc.newUser()];
    const open = [];
    try {
      for (let i = 0; i < 3; i++) open.push(await svc.connect(user.token));
      const extra = svc.hubConnection(user.token);
      await expect(extra.start()).rejects.toThrow();
      open.push(await svc.connect(other.token)); // other accounts are not affected
      await open.shift().stop();
      // The service notices the closed socket a moment after the client does.
      const again = svc.hubConnection(user.token);
      await expect.poll(() => again.start().then(() => true, () => false), { timeout: 5000 }).toBe(true);
      open.push(again);
      // Connections outlive the request time-out.
      await new Promise((resolve) => setTimeout(resolve, 700));
      for (const connection of open) await expect(connection.invoke('SetActive')).resolves.toBeUndefined();
    } finally {
      await Promise.all(open.map((c) => c.stop()));
    }
  });
});
