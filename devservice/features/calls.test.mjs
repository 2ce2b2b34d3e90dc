// Personal calls through the real SignalR client: who may call whom, the answers each side gets,
// accepting from one of several tabs, cancel, the ring time-out, the end of a call, who may enter the
// call's room, and the active call a reloaded page restores.
import { describe, expect, it } from 'vitest';
import { settled, useService } from '../test/helpers.mjs';

const RING_MS = 3000;
const svc = useService({ limits: { callRingMs: RING_MS, roomGraceMs: 200 } });
const { call, newUser } = svc;
const EVENTS = ['CallInvite', 'CallAccepted', 'CallRejected', 'CallBusy', 'CallOffline', 'CallCancelled', 'CallDismissed', 'CallBlocked', 'UserLeft', 'UserJoined'];

let rooms = 0;
const roomId = () => `call-${Date.now()}-${(++rooms).toString(36).padStart(4, '0')}`;

/** A caller, a callee with two tabs, and a third user, all connected. */
async function party() {
  const [caller, callee, third] = [await newUser(), await newUser(), await newUser()];
  caller.hub = await svc.connect(caller.token, ...EVENTS);
  callee.hub = await svc.connect(callee.token, ...EVENTS);
  callee.tab2 = await svc.connect(callee.token, ...EVENTS);
  third.hub = await svc.connect(third.token, ...EVENTS);
  return { caller, callee, third, absent: await newUser(), all: [caller.hub, callee.hub, callee.tab2, third.hub] };
}

const names = (connection) => connection.events.map(([name]) => name);
const waitEvents = async (connection, count) => {
  for (let i = 0; i < 400 && connection.events.length < count; i++) await new Promise((r) => setTimeout(r, 20));
};
const active = async (user) => (await call('GET', '/api/call/active', { token: user.token })).json;

describe('personal calls', () => {
  // Each row: what happens after the setup, and the events each connection has then received
  // (the invitation itself included). `invite` places a call from caller to callee.
  const rows = [
    ['calling oneself is refused', async (p) => {
      await expect(p.caller.hub.invoke('CallInvite', p.caller.id, roomId())).rejects.toThrow('Нельзя позвонить самому себе');
    }, { caller: [], callee: [], tab2: [] }],
    ['a malformed room id is refused', async (p) => {
      await expect(p.caller.hub.invoke('CallInvite', p.callee.id, '../call-1-abcd')).rejects.toThrow('Неверный идентификатор комнаты');
    }, { caller: [], callee: [], tab2: [] }],
    ['a block either way refuses the call unseen by the callee', async (p) => {
      expect((await call('POST', '/api/block', { token: p.callee.token, body: { user_id: p.caller.id } })).status).toBe(201);
      expect(await p.caller.hub.invoke('CallInvite', p.callee.id, roomId())).toBeNull();
    }, { caller: ['CallBlocked'], callee: [], tab2: [] }],
    ['an offline callee', async (p) => {
      expect(await p.caller.hub.invoke('CallInvite', p.absent.id, roomId())).toBeNull();
    }, { caller: ['CallOffline'], callee: [], tab2: [] }],
    ['a callee being rung by another is not busy: the second call rings unheard and ends unanswered', async (p) => {
      const first = await p.third.hub.invoke('CallInvite', p.callee.id, roomId());
      expect(typeof (await p.caller.hub.invoke('CallInvite', p.callee.id, roomId()))).toBe('string');
      // The unheard call ending later does not stop the callee's real ringing, nor does its cancel.
      await p.third.hub.invoke('CallCancel', first);
      await waitEvents(p.caller.hub, 1);
    }, { caller: ['CallRejected'], callee: ['CallInvite', 'CallCancelled'], tab2: ['CallInvite', 'CallCancelled'] }],
    ['accepting in the second tab dismisses the first and opens the room to the two', async (p, invite) => {
      const { sessionId, room } = await invite();
      await p.callee.tab2.invoke('CallAccept', sessionId);
      await waitEvents(p.caller.hub, 1);
      expect(p.caller.hub.events[0][1]).toEqual({ sessionId, roomId: room });
      await expect(p.third.hub.invoke('JoinRoom', room)).rejects.toThrow('Нет доступа к комнате');
      await p.caller.hub.invoke('JoinRoom', room);
      await p.callee.tab2.invoke('JoinRoom', room);
      expect(await active(p.callee)).toEqual({ active: true, roomId: room, sessionId });
      expect(await active(p.third)).toEqual({ active: false });
      // A busy side of a call is busy for others too.
      await p.third.hub.invoke('CallInvite', p.caller.id, roomId());
      await waitEvents(p.third.hub, 1);
      expect(names(p.third.hub)).toEqual(['CallBusy']);
    }, { caller: ['CallAccepted', 'UserJoined'], callee: ['CallInvite', 'CallDismissed'], tab2: ['CallInvite'] }],
    ['the room of an unanswered call admits nobody', async (p, invite) => {
      const { room } = await invite();
      await expect(p.caller.hub.invoke('JoinRoom', room)).rejects.toThrow('Нет доступа к комнате');
    }, { caller: [], callee: ['CallInvite'], tab2: ['CallInvite'] }],
    ['rejecting tells the caller and stops the other tab', async (p, invite) => {
      await invite();
      await p.callee.hub.invoke('CallReject', p.caller.id);
    }, { caller: ['CallRejected'], callee: ['CallInvite'], tab2: ['CallInvite', 'CallDismissed'] }],
    ['cancelling stops the ringing everywhere; the late accept is refused', async (p, invite) => {
      const { sessionId } = await invite();
      await p.caller.hub.invoke('CallCancel', sessionId);
      await expect(p.callee.hub.invoke('CallAccept', sessionId)).rejects.toThrow('Звонок не найден');
    }, { caller: [], callee: ['CallInvite', 'CallCancelled'], tab2: ['CallInvite', 'CallCancelled'] }],
    ['only the caller may cancel, only the callee accept', async (p, invite) => {
      const { sessionId } = await invite();
      await expect(p.callee.hub.invoke('CallCancel', sessionId)).rejects.toThrow('Звонок не найден');
      await expect(p.caller.hub.invoke('CallAccept', sessionId)).rejects.toThrow('Звонок не найден');
      await expect(p.third.hub.invoke('CallEnd', sessionId)).rejects.toThrow('Звонок не найден');
    }, { caller: [], callee: ['CallInvite'], tab2: ['CallInvite'] }],
    ['an unanswered call times out for both sides', async (p, invite) => {
      await invite();
      await waitEvents(p.caller.hub, 1);
      await waitEvents(p.callee.tab2, 2);
    }, { caller: ['CallRejected'], callee: ['CallInvite', 'CallCancelled'], tab2: ['CallInvite', 'CallCancelled'] }],
    ['hanging up tells the other side, also before it entered the room', async (p, invite) => {
      const { sessionId, room } = await invite();
      await p.callee.hub.invoke('CallAccept', sessionId);
      await p.callee.hub.invoke('JoinRoom', room);
      await p.callee.hub.invoke('CallEnd', sessionId);
      expect(await active(p.caller)).toEqual({ active: false });
      await expect(p.caller.hub.invoke('JoinRoom', room)).rejects.toThrow('Нет доступа к комнате');
    }, { caller: ['CallAccepted', 'UserLeft'], callee: ['CallInvite'], tab2: ['CallInvite', 'CallDismissed'] }],
    ['a side whose connection stays gone ends the call', async (p, invite) => {
      const { sessionId, room } = await invite();
      await p.callee.hub.invoke('CallAccept', sessionId);
      await p.caller.hub.invoke('JoinRoom', room);
      await p.callee.hub.invoke('JoinRoom', room);
      await p.callee.hub.stop();
      await p.callee.tab2.stop();
      for (let i = 0; i < 100 && (await active(p.caller)).active; i++) await new Promise((r) => setTimeout(r, 20));
      expect(await active(p.caller)).toEqual({ active: false });
      // The room tells it at the end of its grace period, the call at the end of its own.
    }, { caller: ['CallAccepted', 'UserJoined', 'UserLeft', 'UserLeft'], callee: ['CallInvite'], tab2: ['CallInvite', 'CallDismissed'] }],
    ['a side that comes back into the room within the grace period keeps the call', async (p, invite) => {
      const { sessionId, room } = await invite();
      await p.callee.hub.invoke('CallAccept', sessionId);
      await p.caller.hub.invoke('JoinRoom', room);
      await p.callee.hub.invoke('JoinRoom', room);
      await p.callee.hub.stop();
      const reloaded = await svc.connect(p.callee.token);
      await reloaded.invoke('JoinRoom', room);
      await new Promise((r) => setTimeout(r, 800));
      expect(await active(p.caller)).toEqual({ active: true, roomId: room, sessionId });
      await reloaded.stop();
    }, { caller: ['CallAccepted', 'UserJoined', 'UserJoined'], callee: ['CallInvite'], tab2: ['CallInvite', 'CallDismissed'] }],
  ];

  it.each(rows)('%s', { timeout: 20000 }, async (_label, scenario, expected) => {
    const p = await party();
    const invite = async () => {
      const room = roomId();
      const sessionId = await p.caller.hub.invoke('CallInvite', p.callee.id, room);
      expect(typeof sessionId).toBe('string');
      return { sessionId, room };
    };
    await scenario(p, invite);
    for (const connection of p.all) if (connection.state === 'Connected') await settled(connection);
    expect({ caller: names(p.caller.hub), callee: names(p.callee.hub), tab2: names(p.callee.tab2) }).toEqual(expected);
    await Promise.all(p.all.map((c) => c.stop()));
  });

  it('the invitation carries the caller and the session the caller got', async () => {
    const p = await party();
    const room = roomId();
    const sessionId = await p.caller.hub.invoke('CallInvite', p.callee.id, room);
    await settled(p.callee.hub);
    expect(p.callee.hub.events).toEqual([['CallInvite', { caller_id: p.caller.id, caller_nickname: p.caller.nickname, sessionId, roomId: room }]]);
    await Promise.all(p.all.map((c) => c.stop()));
  });
});

describe('privacy and blocks', () => {
  const privacy = (user, change) => call('PUT', '/api/privacy', { token: user.token, body: change });
  const inCallWithThird = async (p) => {
    const sessionId = await p.third.hub.invoke('CallInvite', p.callee.id, roomId());
    await p.callee.hub.invoke('CallAccept', sessionId);
  };

  // Each row: the setup, the callee the caller rings ('callee' or the never-connected 'absent'),
  // and what happens at once: an immediate refusal, 'rings' (the callee is invited) or 'unheard'
  // (the caller gets a session and hears ringing, and nothing reaches the callee).
  const rows = [
    ['callee takes messages from contacts only', (p) => privacy(p.callee, { whoCanMessage: 'contacts' }), 'callee', 'CallBlocked'],
    ['same, and the caller is a contact', async (p) => {
      await privacy(p.callee, { whoCanMessage: 'contacts' });
      await call('POST', '/api/contacts', { token: p.callee.token, body: { userId: p.caller.id, displayName: '' } });
    }, 'callee', 'rings'],
    ['visible callee offline', async () => {}, 'absent', 'CallOffline'],
    ['visible callee in a call', inCallWithThird, 'callee', 'CallBusy'],
    ['hidden callee offline', (p) => privacy(p.absent, { onlineVisibility: 'none' }), 'absent', 'unheard'],
    ['callee online to contacts only, offline, caller no contact', (p) => privacy(p.absent, { onlineVisibility: 'contacts' }), 'absent', 'unheard'],
    ['hidden callee in a call', async (p) => {
      await privacy(p.callee, { onlineVisibility: 'none' });
      await inCallWithThird(p);
    }, 'callee', 'unheard'],
    ['hidden callee online and free', (p) => privacy(p.callee, { onlineVisibility: 'none' }), 'callee', 'rings'],
  ];
  it.each(rows)('%s', { timeout: 20000 }, async (_label, setup, target, outcome) => {
    const p = await party();
    await setup(p);
    for (const connection of p.all) connection.events.length = 0;
    const sessionId = await p.caller.hub.invoke('CallInvite', p[target].id, roomId());
    for (const connection of p.all) await settled(connection);
    const immediate = ['rings', 'unheard'].includes(outcome) ? [] : [outcome];
    expect([names(p.caller.hub), typeof sessionId]).toEqual([immediate, immediate.length ? 'object' : 'string']);
    expect(names(p.callee.hub)).toEqual(outcome === 'rings' ? ['CallInvite'] : []);
    await Promise.all(p.all.map((c) => c.stop()));
  });

  it('an unheard ring ends exactly as an unanswered one, and cancelling it stops nothing of the callee', { timeout: 20000 }, async () => {
    const p = await party();
    await privacy(p.absent, { onlineVisibility: 'none' });
    const other = await newUser();
    other.hub = await svc.connect(other.token, ...EVENTS);
    const started = Date.now();
    await p.caller.hub.invoke('CallInvite', p.absent.id, roomId()); // nobody there
    await other.hub.invoke('CallInvite', p.callee.id, roomId()); // rung, not answered
    await waitEvents(p.caller.hub, 1);
    await waitEvents(other.hub, 1);
    expect(Date.now() - started).toBeGreaterThanOrEqual(RING_MS - 100);
    expect([names(p.caller.hub), names(other.hub)]).toEqual([['CallRejected'], ['CallRejected']]);
    await Promise.all([...p.all, other.hub].map((c) => c.stop()));
  });

  // A block ends what is under way between the two, whoever blocks. An ended call tells both sides,
  // and closing the room tells the one still in it once more (the page ignores the repeat).
  it.each([
    ['the callee blocks a ringing caller', 'callee', 'ringing', { caller: ['CallRejected'], callee: ['CallInvite', 'CallCancelled'] }],
    ['the caller blocks while ringing', 'caller', 'ringing', { caller: ['CallRejected'], callee: ['CallInvite', 'CallCancelled'] }],
    ['the callee blocks during the call', 'callee', 'active', { caller: ['CallAccepted', 'UserJoined', 'UserLeft'], callee: ['CallInvite', 'UserLeft', 'UserLeft'] }],
    ['the caller blocks during the call', 'caller', 'active', { caller: ['CallAccepted', 'UserJoined', 'UserLeft'], callee: ['CallInvite', 'UserLeft', 'UserLeft'] }],
  ])('%s', { timeout: 20000 }, async (_label, blocker, state, expected) => {
    const p = await party();
    await p.callee.tab2.stop();
    const room = roomId();
    const sessionId = await p.caller.hub.invoke('CallInvite', p.callee.id, room);
    if (state === 'active') {
      await p.callee.hub.invoke('CallAccept', sessionId);
      await p.caller.hub.invoke('JoinRoom', room);
      await p.callee.hub.invoke('JoinRoom', room);
    }
    const blocked = blocker === 'caller' ? p.callee : p.caller;
    const blockedAt = Date.now();
    expect((await call('POST', '/api/block', { token: p[blocker].token, body: { user_id: blocked.id } })).status).toBe(201);
    await waitEvents(p.caller.hub, expected.caller.length);
    expect(Date.now() - blockedAt).toBeLessThan(RING_MS); // ended by the block, not by the ring time
    for (const connection of [p.caller.hub, p.callee.hub]) await settled(connection);
    expect({ caller: names(p.caller.hub), callee: names(p.callee.hub) }).toEqual(expected);
    expect(await active(p.caller)).toEqual({ active: false });
    await expect(p.caller.hub.invoke('JoinRoom', room)).rejects.toThrow('Нет доступа к комнате');
    await Promise.all([p.caller.hub, p.callee.hub, p.third.hub].map((c) => c.stop()));
  });

  it('ring attempts are limited per caller, not for everyone', { timeout: 20000 }, async () => {
    const p = await party();
    for (let i = 0; i < 5; i++) {
      const sessionId = await p.caller.hub.invoke('CallInvite', p.callee.id, roomId());
      await p.caller.hub.invoke('CallCancel', sessionId);
    }
    await expect(p.caller.hub.invoke('CallInvite', p.callee.id, roomId())).rejects.toThrow('Слишком много звонков подряд');
    expect(typeof (await p.third.hub.invoke('CallInvite', p.callee.id, roomId()))).toBe('string');
    await Promise.all(p.all.map((c) => c.stop()));
  });
});
