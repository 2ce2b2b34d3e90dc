// Personal calls: invitation, answer and end of a one-to-one call over the hub.
//
// A call session rings from the inviting connection to every connection of the callee; the first
// connection that accepts takes it (the callee's others are dismissed) and the call room opens to the
// two users only. Refusals come back as events to the inviting connection: CallBlocked (a block
// either way, or the callee takes messages, and so calls, only from contacts), CallOffline (no hub
// connection), CallBusy (the callee is in an established call). An invitation nobody answers rings
// for `limits.callRingMs`, then ends for both sides as a refusal (CallRejected to the caller,
// CallCancelled to the callee).
//
// What a caller learns must not tell more than the callee shows: a callee who hides their online
// status from the caller is never reported offline or busy, and a callee being rung by someone else
// is not "busy" either. In those cases the caller's invitation rings unheard (nothing reaches the
// callee) and ends exactly as an unanswered one. Invitations are limited per caller.
//
// An established call ends by CallEnd of either side, or when a side's connection is gone longer than
// the room's grace period without that side being back in the room (a reloaded page rejoins it).
// The other side learns the end as UserLeft of the call room.
import { randomUUID } from 'node:crypto';
import { HubError } from '../core/errors.js';
import { tokenBuckets } from '../core/limits.js';
import { argument, integer, text } from '../core/validate.js';

const CALL_ROOM_ID = /^call-[0-9]{1,16}-[a-z0-9]{4,12}$/;
const SESSION_ID = /^[0-9a-f-]{36}$/;

export const CALL_ERRORS = {
  badTarget: 'Неверный пользователь',
  self: 'Нельзя позвонить самому себе',
  noUser: 'Пользователь не найден',
  badRoom: 'Неверный идентификатор комнаты',
  roomTaken: 'Комната уже занята другим звонком',
  alreadyCalling: 'Вы уже звоните',
  noCall: 'Звонок не найден',
  tooMany: 'Слишком много звонков подряд, подождите немного',
};

export const feature = { name: 'calls', needs: ['users', 'relations', 'rooms'], offers: ['calls'], setup };

export function setup({ hub, router, services, limits, offer }) {
  const ringMs = limits.callRingMs;
  const graceMs = limits.roomGraceMs;
  /**
   * sessionId → { id, roomId, state: 'ringing'|'active', unheard, caller, callee, ringTimer } with parties
   * { userId, connectionId, graceTimer }; an unheard invitation was never shown to the callee.
   */
  const sessions = new Map();
  const invites = tokenBuckets(limits.callInvitesPerUser);

  const sessionsOf = (userId) => [...sessions.values()].filter((s) => s.caller.userId === userId || s.callee.userId === userId);
  const partyOf = (session, userId) => (session.caller.userId === userId ? session.caller : session.callee);
  const otherOf = (session, userId) => (session.caller.userId === userId ? session.callee : session.caller);

  function drop(session) {
    clearTimeout(session.ringTimer);
    clearTimeout(session.caller.graceTimer);
    clearTimeout(session.callee.graceTimer);
    sessions.delete(session.id);
  }

  /** Tells the inviting connection (its page holds the outgoing call). */
  const toCaller = (session, event, ...args) => hub.sendToConnection(session.caller.connectionId, event, ...args);

  /** The callee's connections other than `exceptConnectionId` stop ringing. */
  function dismissCallee(session, event, exceptConnectionId) {
    for (const connectionId of hub.connectionIdsOf(session.callee.userId)) {
      if (connectionId !== exceptConnectionId) hub.sendToConnection(connectionId, event);
    }
  }

  /** An unanswered invitation ends: the caller is refused, the callee stops ringing. */
  function endRinging(session, callerEvent, calleeEvent, exceptConnectionId = null) {
    drop(session);
    if (callerEvent) toCaller(session, callerEvent);
    if (!session.unheard) dismissCallee(session, calleeEvent, exceptConnectionId);
  }

  /**
   * An established call ends: the other side is told its partner left, and the room closes. Ended by
   * the service itself (`endedBy` null), both sides are told.
   */
  function endActive(session, endedBy) {
    drop(session);
    if (endedBy === null) {
      for (const userId of [session.caller.userId, session.callee.userId]) {
        for (const connectionId of hub.connectionIdsOf(userId)) hub.sendToConnection(connectionId, 'UserLeft', session.roomId);
      }
      return services.rooms.endCall(session.roomId);
    }
    const other = otherOf(session, endedBy).userId;
    // Closing the room tells the member still in it when another is removed before it (members go in
    // the order they entered); in every other case the other side is told here, even if the room
    // told it already when the ender left it (a second UserLeft of a room it left is ignored).
    const members = services.rooms.membersOf(session.roomId);
    const toldByRoom = members.length === 2 && members[0] === endedBy;
    if (!toldByRoom) for (const connectionId of hub.connectionIdsOf(other)) hub.sendToConnection(connectionId, 'UserLeft', session.roomId);
    services.rooms.endCall(session.roomId);
  }

  function end(session, byUserId) {
    if (session.state === 'active') return endActive(session, byUserId);
    if (byUserId === session.caller.userId) endRinging(session, null, 'CallCancelled');
    else endRinging(session, 'CallRejected', 'CallDismissed');
  }

  /** The session of `sessionId` that involves the caller, or a HubError. */
  function sessionFor(caller, sessionId) {
    const session = sessions.get(sessionId);
    if (!session || (session.caller.userId !== caller.userId && session.callee.userId !== caller.userId)) throw new HubError(CALL_ERRORS.noCall);
    return session;
  }

  const sessionIdArgument = argument(text, { pattern: SESSION_ID, trim: false, refusal: CALL_ERRORS.noCall });
  const inviteArguments = [
    argument(integer, { refusal: CALL_ERRORS.badTarget }),
    argument(text, { pattern: CALL_ROOM_ID, trim: false, refusal: CALL_ERRORS.badRoom }),
  ];

  hub.method('CallInvite', inviteArguments, (caller, targetUserId, roomId) => {
    if (targetUserId === caller.userId) throw new HubError(CALL_ERRORS.self);
    const target = services.users.byId(targetUserId);
    if (!target) throw new HubError(CALL_ERRORS.noUser);
    if ([...sessions.values()].some((s) => s.roomId === roomId)) throw new HubError(CALL_ERRORS.roomTaken);
    if (sessionsOf(caller.userId).some((s) => s.state === 'active' || s.caller.userId === caller.userId)) throw new HubError(CALL_ERRORS.alreadyCalling);
    if (invites.take(caller.userId) > 0) throw new HubError(CALL_ERRORS.tooMany);

    const refuse = (event) => {
      hub.sendToConnection(caller.connectionId, event);
      return null;
    };
    if (!services.relations.mayCall(caller.userId, targetUserId)) return refuse('CallBlocked');
    const connected = hub.isConnected(targetUserId);
    const inCall = sessionsOf(targetUserId).some((s) => s.state === 'active');
    const hidden = !services.relations.maySeeOnline(targetUserId, caller.userId);
    if (!hidden && !connected) return refuse('CallOffline');
    if (!hidden && inCall) return refuse('CallBusy');
    // Offline, in a call or being rung, as far as this caller may know, the callee just does not answer.
    const unheard = !connected || inCall || sessionsOf(targetUserId).some((s) => s.state === 'ringing');

    const session = {
      id: randomUUID(),
      roomId,
      state: 'ringing',
      unheard,
      caller: { userId: caller.userId, connectionId: caller.connectionId, graceTimer: null },
      callee: { userId: targetUserId, connectionId: null, graceTimer: null },
      ringTimer: null,
    };
    session.ringTimer = setTimeout(() => endRinging(session, 'CallRejected', 'CallCancelled'), ringMs);
    session.ringTimer.unref?.();
    sessions.set(session.id, session);
    if (unheard) return session.id;
    const nickname = services.users.byId(caller.userId)?.nickname ?? '';
    hub.sendToUser(targetUserId, 'CallInvite', { caller_id: caller.userId, caller_nickname: nickname, sessionId: session.id, roomId });
    return session.id;
  });

  hub.method('CallAccept', [sessionIdArgument], (caller, sessionId) => {
    const session = sessionFor(caller, sessionId);
    if (session.state !== 'ringing' || session.unheard || session.callee.userId !== caller.userId) throw new HubError(CALL_ERRORS.noCall);
    clearTimeout(session.ringTimer);
    session.state = 'active';
    session.callee.connectionId = caller.connectionId;
    services.rooms.grantCall(session.roomId, [session.caller.userId, session.callee.userId]);
    toCaller(session, 'CallAccepted', { sessionId: session.id, roomId: session.roomId });
    dismissCallee(session, 'CallDismissed', caller.connectionId);
  });

  hub.method('CallReject', [argument(integer, { refusal: CALL_ERRORS.noCall })], (caller, callerId) => {
    const session = [...sessions.values()].find((s) => s.state === 'ringing' && !s.unheard && s.callee.userId === caller.userId && s.caller.userId === callerId);
    if (!session) throw new HubError(CALL_ERRORS.noCall);
    endRinging(session, 'CallRejected', 'CallDismissed', caller.connectionId);
  });

  hub.method('CallCancel', [sessionIdArgument], (caller, sessionId) => {
    const session = sessionFor(caller, sessionId);
    if (session.state !== 'ringing' || session.caller.userId !== caller.userId) throw new HubError(CALL_ERRORS.noCall);
    endRinging(session, null, 'CallCancelled');
  });

  hub.method('CallEnd', [sessionIdArgument], (caller, sessionId) => {
    end(sessionFor(caller, sessionId), caller.userId);
  });

  // The page that rang is gone: its invitation ends. A side of an established call gets the room's
  // grace period to come back (a reload rejoins the room), after which the call ends.
  hub.onDisconnect((conn) => {
    for (const session of sessionsOf(conn.userId)) {
      const party = partyOf(session, conn.userId);
      if (session.state === 'ringing') {
        if (party === session.caller && party.connectionId === conn.id) endRinging(session, null, 'CallCancelled');
        continue;
      }
      const lostOwn = party.connectionId === conn.id || (party.connectionId === null && !hub.isConnected(conn.userId));
      if (!lostOwn || party.graceTimer) continue;
      let rearmed = false;
      const expire = () => {
        party.graceTimer = null;
        if (!sessions.has(session.id)) return;
        const members = services.rooms.membersOf(session.roomId);
        const otherStayed = members.includes(otherOf(session, party.userId).userId);
        if (otherStayed && hub.isConnected(party.userId) && members.includes(party.userId)) {
          party.connectionId = null; // back in the room from a connection of its own
          return;
        }
        // Connected again but not yet in the room: a slow reload gets one more period.
        if (otherStayed && hub.isConnected(party.userId) && !rearmed) {
          rearmed = true;
          party.graceTimer = setTimeout(expire, graceMs);
          party.graceTimer.unref?.();
          return;
        }
        endActive(session, null);
      };
      party.graceTimer = setTimeout(expire, graceMs);
      party.graceTimer.unref?.();
    }
  });

  offer('calls', {
    /** A block between the two: a ringing invitation ends as refused, an established call ends for both. */
    endBetween(a, b) {
      for (const session of sessionsOf(a).filter((s) => otherOf(s, a).userId === b)) {
        if (session.state === 'active') endActive(session, null);
        else endRinging(session, 'CallRejected', 'CallCancelled');
      }
    },
  });

  router.get('/api/call/active', (ctx) => {
    const session = sessionsOf(ctx.user.id).find((s) => s.state === 'active');
    return session ? { active: true, roomId: session.roomId, sessionId: session.id } : { active: false };
  });
}
