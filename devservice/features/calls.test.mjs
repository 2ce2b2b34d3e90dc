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
