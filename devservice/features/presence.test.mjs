// Presence told after changes of privacy settings and blocks (REST): only real changes of what each
// observer sees, only to those observers, and no more often than activity changes.
import { describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';

const INTERVAL_MS = 250;
const svc = useService({ limits: { presenceIntervalMs: INTERVAL_MS } });
const { call } = svc;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const privacy = (user, change) => call('PUT', '/api/privacy', { token: user.token, body: change });

/** O (online), V and W, connected; O and V blocked one another beforehand when `blockedBefore`. */
async function watchers({ blockedBefore = false } = {}) {
  const [o, v, w] = [await svc.newUser(), await svc.newUser(), await svc.newUser()];
  if (blockedBefore) await call('POST', '/api/block', { token: o.token, body: { user_id: v.id } });
  for (const u of [o, v, w]) u.hub = await svc.connect(u.token, 'PresenceChanged');
  await o.hub.invoke('SetActive');
  await sleep(INTERVAL_MS * 1.5);
  for (const u of [o, v, w]) {
    await settled(u.hub);
    u.hub.events.length = 0;
  }
  return { o, v, w };
}

/** What `viewer` was told of `user`: one online flag per PresenceChanged. */
const told = (viewer, user) => viewer.hub.events.filter(([, p]) => p.userId === user.id).map(([, p]) => p.online);

describe('presence after privacy and block changes', { timeout: 20000 }, () => {
  // Each row: the change (after O went online), then what V and W are told of O.
  const rows = [
    ['privacy sent again unchanged', (s) => privacy(s.o, { onlineVisibility: 'all', lastSeenVisibility: 'all' }), {}, [], []],
    ['a setting that has nothing to do with presence', (s) => privacy(s.o, { whoCanMessage: 'contacts' }), {}, [], []],
    ['O hides online status', (s) => privacy(s.o, { onlineVisibility: 'none' }), {}, [false], [false]],
    ['O blocks V', (s) => call('POST', '/api/block', { token: s.o.token, body: { user_id: s.v.id } }), {}, [false], []],
    ['V blocks O', (s) => call('POST', '/api/block', { token: s.v.token, body: { user_id: s.o.id } }), {}, [false], []],
    ['O unblocks V', (s) => call('DELETE', `/api/block/${s.v.id}`, { token: s.o.token }), { blockedBefore: true }, [true], []],
    ['a repeated block', (s) => call('POST', '/api/block', { token: s.o.token, body: { user_id: s.v.id } }), { blockedBefore: true }, [], []],
  ];
  it.each(rows)('%s', async (_label, change, options, toV, toW) => {
    const s = await watchers(options);
    expect((await change(s)).status).toBeLessThan(300);
    await sleep(INTERVAL_MS * 2.5); // a held-back announcement goes out by now
    for (const u of [s.o, s.v, s.w]) await settled(u.hub);
    expect({ v: told(s.v, s.o), w: told(s.w, s.o) }).toEqual({ v: toV, w: toW });
    await Promise.all([s.o, s.v, s.w].map((u) => u.hub.stop()));
  });

  it('flipping a setting in a loop costs each observer one event per interval, ending with the settled state', async () => {
    const s = await watchers();
    const started = Date.now();
    for (let i = 0; i < 21; i++) await privacy(s.o, { onlineVisibility: i % 2 === 0 ? 'none' : 'all' });
    const intervals = Math.ceil((Date.now() - started) / INTERVAL_MS);
    await sleep(INTERVAL_MS * 2.5);
    await settled(s.v.hub);
    const got = told(s.v, s.o);
    expect(got.length).toBeLessThanOrEqual(intervals + 1);
    expect(got.at(-1)).toBe(false);
    await Promise.all([s.o, s.v, s.w].map((u) => u.hub.stop()));
  });
});
