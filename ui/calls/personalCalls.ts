// Personal calls: the caller's and the callee's state machines, driven by the user's actions and the
// hub's answers, on top of the page's one room connection. The call slots live in the call store;
// this module owns the transitions, the tones, the overlay card of the host, the rejoin of an
// established call after a reload and the end of a call whose hub connection stays lost.
//
// Caller: idle → calling (startCall) → in call (CallAccepted) or idle (a refusal, cancelCall).
// Callee: idle → ringing (CallInvite) → in call (accept) or idle (reject, CallCancelled, CallDismissed).
// In call (a session id is set) → idle: hangUp, hangUpAll, the partner leaving the room, 8 s without hub.
import type { ActiveCall } from '../core/api/calls';
import { hostInvoke, isInHost } from '../core/host';
import { readToken } from '../core/storage';
import type { HubHandle } from '../core/hub';
import type { ToastType } from '../core/session/notify';
import type { View } from '../core/session/navigation';
import type { CallStore, IncomingCall } from './callState';
import { CALL_ROOM_PREFIX, newCallRoomId } from './personalCallModel';
import { playBusyTone, playHangUpBeep, stopAllTones } from './callTones';
import type { RoomConnection } from './roomConnection';
import { leaveVoiceChannel } from './voice';

const HUB_LOSS_MS = 8000;

export interface PersonalCallDeps {
  hub: Pick<HubHandle, 'invoke' | 'on' | 'isConnected' | 'onConnectionChange'>;
  room: RoomConnection;
  call: CallStore;
  nav: { view(): View; openChat(userId: number, nickname: string): void; openCallView(roomId: string): void; backToMain(): void };
  toast(message: string, type: ToastType): void;
  getActiveCall(): Promise<ActiveCall>;
}

const REFUSALS = {
  CallRejected: 'Звонок отклонён',
  CallBusy: 'Абонент занят',
  CallOffline: 'Абонент не в сети',
  CallBlocked: 'Не удалось позвонить',
};

// The rejoin of an established call runs once per page, not again after signing out and in.
let restoreChecked = false;

function host(command: string, args?: Record<string, unknown>) {
  if (!isInHost()) return;
  hostInvoke(command, args).catch((error) => console.warn(`[CALL] ${command} failed:`, error));
}

const isIncomingCall = (value: unknown): value is IncomingCall => {
  const v = value as IncomingCall | null;
  return !!v && typeof v === 'object' && typeof v.sessionId === 'string' && typeof v.roomId === 'string' && typeof v.caller_id === 'number';
};

export function createPersonalCalls({ hub, room, call, nav, toast, getActiveCall }: PersonalCallDeps) {
  const state = () => call.getSnapshot();
  const errorText = (error: unknown) => (error instanceof Error ? error.message.replace(/^.*HubException: /, '') : String(error));

  function leaveCallView() {
    if (nav.view().name === 'call') nav.backToMain();
  }

  /** Joins the call's room and shows the call: in the partner's chat, or full size without a partner. */
  function joinCallRoom(roomId: string) {
    console.log('[APP] Joining room:', roomId);
    room.joinRoom(roomId).catch((error: unknown) => console.error('[APP] Join room failed:', error));
    const partner = state().callPartner;
    const view = nav.view();
    if (!partner) nav.openCallView(roomId);
    else if (view.name !== 'chat' || view.userId !== partner.userId) nav.openChat(partner.userId, partner.nickname);
  }

  /** Ends the personal call only. */
  function hangUp() {
    stopAllTones();
    const { activeSessionId } = state();
    if (activeSessionId) hub.invoke('CallEnd', activeSessionId).catch(() => {});
    room.leaveRoom();
    call.update({ activeSessionId: null, callPartner: null });
    leaveCallView();
  }

  /** Ends the personal call and leaves the voice channel; undeafens. */
  function hangUpAll() {
    const { activeSessionId, voiceChannel } = state();
    if (activeSessionId) {
      stopAllTones();
      hub.invoke('CallEnd', activeSessionId).catch(() => {});
      call.update({ activeSessionId: null, callPartner: null });
    }
    if (voiceChannel) leaveVoiceChannel({ hub, room, call });
    room.leaveRoom();
    call.update({ deafened: false });
    leaveCallView();
  }

  async function startCall(targetId: number, nickname: string) {
    if (state().outgoingCall) cancelCall();
    hangUpAll();
    await room.acquireMedia();
    const roomId = newCallRoomId();
    // Set before inviting: a refusal arrives before the invitation's answer.
    call.update({ outgoingCall: { targetId, nickname, roomId }, callPartner: { userId: targetId, nickname } });
    const stillCalling = () => state().outgoingCall?.roomId === roomId;
    let sessionId: unknown;
    try {
      sessionId = await hub.invoke<string>('CallInvite', targetId, roomId);
    } catch (error) {
      if (!stillCalling()) return;
      endOutgoing();
      toast(errorText(error), 'error');
      return;
    }
    if (typeof sessionId !== 'string') return;
    const outgoing = state().outgoingCall;
    if (outgoing?.roomId === roomId) call.update({ outgoingCall: { ...outgoing, sessionId } });
    // Cancelled while the invitation was on its way: withdraw it now that its id is known.
    else if (state().activeSessionId !== sessionId) hub.invoke('CallCancel', sessionId).catch(() => {});
  }

  /** The outgoing call is over before it began: its microphone is released too. */
  function endOutgoing() {
    call.update({ outgoingCall: null, callPartner: null });
    room.leaveRoom();
  }

  function cancelCall() {
    const outgoing = state().outgoingCall;
    if (!outgoing) return;
    if (outgoing.sessionId) hub.invoke('CallCancel', outgoing.sessionId).catch(() => {});
    endOutgoing();
  }

  async function acceptCall() {
    const incoming = state().incomingCall;
    if (!incoming) return;
    // Cleared at once, so a second click (or the overlay's answer) does not accept twice.
    call.update({ incomingCall: null });
    hangUpAll();
    host('hide_overlay_call');
    // The microphone opens while the service takes the answer: the room is joined once both are done.
    const [accepted] = await Promise.allSettled([hub.invoke('CallAccept', incoming.sessionId), room.acquireMedia()]);
    if (accepted.status === 'rejected') {
      room.leaveRoom();
      toast(errorText(accepted.reason), 'error');
      return;
    }
    call.update({ activeSessionId: incoming.sessionId, callPartner: { userId: incoming.caller_id, nickname: incoming.caller_nickname } });
    joinCallRoom(incoming.roomId);
  }

  function rejectCall() {
    const incoming = state().incomingCall;
    if (!incoming) return;
    hub.invoke('CallReject', incoming.caller_id).catch(() => {});
    call.update({ incomingCall: null });
    host('hide_overlay_call');
  }

  // ---- hub events ---------------------------------------------------------------------------

  function onInvite(payload: unknown) {
    if (!isIncomingCall(payload)) return;
    call.update({ incomingCall: payload });
    host('show_overlay_call', { caller: payload.caller_nickname });
  }

  /** The invitation ringing here ended elsewhere (cancelled, or answered on another device). */
  function onRingingEnded() {
    if (!state().incomingCall) return;
    call.update({ incomingCall: null });
    // Left up, the overlay's card would offer a call that no longer exists until its own time-out.
    host('hide_overlay_call');
  }

  function onAccepted(payload: unknown) {
    const { sessionId, roomId } = (payload ?? {}) as { sessionId?: unknown; roomId?: unknown };
    const outgoing = state().outgoingCall;
    if (!outgoing || outgoing.roomId !== roomId || typeof sessionId !== 'string') return;
    call.update({ outgoingCall: null, activeSessionId: sessionId });
    joinCallRoom(outgoing.roomId);
  }

  function onRefused(event: keyof typeof REFUSALS) {
    if (!state().outgoingCall) return;
    endOutgoing();
    if (event === 'CallBusy') playBusyTone();
    toast(REFUSALS[event], 'error');
  }

  /** The partner left the call's room: the call is over here too (a voice channel's member leaving is not). */
  function onUserLeft(roomId: unknown) {
    const { activeSessionId } = state();
    const current = room.getSnapshot().roomId;
    if (!activeSessionId || !current?.startsWith(CALL_ROOM_PREFIX) || (roomId !== undefined && roomId !== current)) return;
    playHangUpBeep();
    room.leaveRoom();
    call.update({ activeSessionId: null, callPartner: null });
    nav.backToMain();
    toast('Звонок завершён', 'info');
  }

  // ---- the rejoin after a reload and the lost hub --------------------------------------------

  async function restoreActiveCall() {
    try {
      const active = await getActiveCall();
      if (!active?.active || !active.roomId || active.sessionId === undefined || active.sessionId === null) return;
      console.log('[APP] Rejoining active call session:', active.sessionId);
      call.update({ activeSessionId: String(active.sessionId) });
      await room.acquireMedia();
      room.joinRoom(active.roomId).catch((error: unknown) => console.error('[APP] Join room failed:', error));
      nav.openCallView(active.roomId);
    } catch {
      // the page stays idle
    }
  }

  function watchHubLoss() {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const check = () => {
      const active = state().activeSessionId !== null || state().voiceChannel !== null;
      if (hub.isConnected || !active) {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        return;
      }
      timer ??= setTimeout(() => {
        timer = null;
        if (hub.isConnected || (state().activeSessionId === null && state().voiceChannel === null)) return;
        console.log('[APP] SignalR disconnected >8s during call — ending locally');
        toast('Потеряно соединение с сервером — звонок завершён', 'error');
        hangUpAll();
      }, HUB_LOSS_MS);
    };
    const offHub = hub.onConnectionChange(check);
    const offStore = call.subscribe(check);
    return () => {
      offHub();
      offStore();
      if (timer !== null) clearTimeout(timer);
    };
  }

  /** Hub handlers, the overlay's answers, the rejoin check and the hub-loss timer; returns the detach. */
  function attach(): () => void {
    const offs = [
      hub.on('CallInvite', onInvite),
      hub.on('CallAccepted', onAccepted),
      ...(Object.keys(REFUSALS) as (keyof typeof REFUSALS)[]).map((event) => hub.on(event, () => onRefused(event))),
      hub.on('CallCancelled', onRingingEnded),
      hub.on('CallDismissed', onRingingEnded),
      hub.on('UserLeft', onUserLeft),
      watchHubLoss(),
    ];
    // The overlay's card answers as the page's own card does.
    const onOverlayAction = (event: Event) => {
      if (!state().incomingCall) return;
      const action = (event as CustomEvent<unknown>).detail;
      if (action === 'accept') void acceptCall();
      else if (action === 'reject') rejectCall();
    };
    window.addEventListener('overlay-call-action', onOverlayAction);
    const restoreOnce = () => {
      if (restoreChecked || !hub.isConnected || !readToken()) return;
      restoreChecked = true;
      void restoreActiveCall();
    };
    restoreOnce();
    offs.push(hub.onConnectionChange(restoreOnce));
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('overlay-call-action', onOverlayAction);
    };
  }

  return { startCall, cancelCall, acceptCall, rejectCall, hangUp, hangUpAll, attach };
}

export type PersonalCalls = ReturnType<typeof createPersonalCalls>;
