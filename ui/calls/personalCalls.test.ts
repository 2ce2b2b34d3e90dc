// @vitest-environment jsdom
// The call state machines against a fake hub and room: what each answer does, the overlay's answers,
// the cancel that must reach the callee, a voice channel's member leaving, and the lost hub.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeHub } from '../test/fakes';
import { createCallStore } from './callState';
import { createPersonalCalls } from './personalCalls';
import type { RoomConnection } from './roomConnection';

vi.mock('./callTones', () => ({ playBusyTone: vi.fn(), playHangUpBeep: vi.fn(), stopAllTones: vi.fn() }));

const INVITE = { sessionId: 'sess-1', roomId: 'call-1700000000000-abcd', caller_id: 7, caller_nickname: 'Анна' };
const VOICE = { channelId: 5, channelName: 'Общий', serverName: 'Клуб', serverId: 9 };

const attached: (() => void)[] = [];

function setup() {
  localStorage.clear();
  const { hub, emit } = fakeHub();
  let roomId: string | null = null;
  const room = {
    acquireMedia: vi.fn(async () => {}),
    joinRoom: vi.fn(async (id: string) => void (roomId = id)),
    leaveRoom: vi.fn(() => void (roomId = null)),
    getSnapshot: () => ({ roomId }),
  };
  const call = createCallStore(1);
  const nav = { view: vi.fn(() => ({ name: 'main' }) as const), openChat: vi.fn(), openCallView: vi.fn(), backToMain: vi.fn() };
  const toast = vi.fn();
  const calls = createPersonalCalls({ hub, room: room as unknown as RoomConnection, call, nav, toast, getActiveCall: async () => ({ active: false }) });
  attached.push(calls.attach());
  hub.setConnected(true);
  /** Answers the invocations of `method` with `answer` (a value or a pending promise). */
  const answerWith = (method: string, answer: Promise<unknown> | unknown) =>
    (hub.invoke as unknown as { mockImplementation(fn: (m: string) => Promise<unknown>): void }).mockImplementation(async (m: string) => (m === method ? answer : undefined));
  const invoked = () => hub.invoke.mock.calls.map((c) => c.join(' '));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { hub, answerWith, emit, room, call, nav, toast, calls, invoked, settle, setRoom: (id: string) => void (roomId = id) };
}

describe('personal calls', () => {
  beforeEach(() => vi.clearAllMocks());
  afterEach(() => {
    vi.useRealTimers();
    attached.splice(0).forEach((detach) => detach());
  });

  it('the caller cancels with the session id the invitation answered with, also when cancelling before that answer', async () => {
    const s = setup();
    s.answerWith('CallInvite', 'sess-9');
    await s.calls.startCall(7, 'Анна');
    expect(s.call.getSnapshot().outgoingCall).toMatchObject({ targetId: 7, sessionId: 'sess-9' });
    s.calls.cancelCall();
    expect(s.invoked()).toContain('CallCancel sess-9');

    let answer: (id: string) => void = () => {};
    s.answerWith('CallInvite', new Promise<string>((r) => (answer = r)));
    const started = s.calls.startCall(7, 'Анна');
    await s.settle();
    s.calls.cancelCall();
    answer('sess-10');
    await started;
    expect(s.invoked()).toContain('CallCancel sess-10');
    expect(s.call.getSnapshot()).toMatchObject({ outgoingCall: null, callPartner: null });
  });

  it.each([
    ['CallRejected', 'Звонок отклонён'],
    ['CallBusy', 'Абонент занят'],
    ['CallOffline', 'Абонент не в сети'],
    ['CallBlocked', 'Не удалось позвонить'],
  ])('%s ends the outgoing call, releases the microphone and says "%s"', async (event, text) => {
    const s = setup();
    await s.calls.startCall(7, 'Анна');
    s.emit(event);
    expect(s.call.getSnapshot()).toMatchObject({ outgoingCall: null, callPartner: null });
    expect(s.room.leaveRoom).toHaveBeenCalled();
    expect(s.toast).toHaveBeenCalledWith(text, 'error');
  });

  it("the overlay's accept ends the voice channel first and joins the call like the page's; an answer with nothing ringing does nothing", async () => {
    const s = setup();
    window.dispatchEvent(new CustomEvent('overlay-call-action', { detail: 'accept' }));
    await s.settle();
    expect(s.invoked()).toEqual([]);

    s.call.setVoiceChannel(VOICE);
    s.emit('CallInvite', INVITE);
    window.dispatchEvent(new CustomEvent('overlay-call-action', { detail: 'accept' }));
    await s.settle();
    await s.settle();
    expect(s.invoked()).toEqual(['LeaveVoiceChannel 5', 'CallAccept sess-1']);
    expect(s.room.joinRoom).toHaveBeenCalledWith(INVITE.roomId);
    expect(s.call.getSnapshot()).toMatchObject({ incomingCall: null, activeSessionId: 'sess-1', callPartner: { userId: 7, nickname: 'Анна' }, voiceChannel: null });
    expect(s.nav.openChat).toHaveBeenCalledWith(7, 'Анна');
  });

  it.each(['CallCancelled', 'CallDismissed'])('%s stops the ringing and takes the overlay card down in the host', (event) => {
    const s = setup();
    const invoke = vi.fn(async () => null);
    window.__ZORVANE_HOST__ = { invoke } as unknown as NonNullable<typeof window.__ZORVANE_HOST__>;
    try {
      s.emit('CallInvite', INVITE);
      expect(invoke).toHaveBeenLastCalledWith('show_overlay_call', { caller: 'Анна' });
      s.emit(event);
      expect(s.call.getSnapshot().incomingCall).toBeNull();
      expect(invoke).toHaveBeenLastCalledWith('hide_overlay_call', {});
      // Nothing ringing: a late second event leaves the overlay alone.
      s.emit(event);
      expect(invoke).toHaveBeenCalledTimes(2);
    } finally {
      delete window.__ZORVANE_HOST__;
    }
  });

  it("the partner leaving ends the call and leaves the room; a voice channel's member leaving does not", async () => {
    const s = setup();
    s.call.setVoiceChannel(VOICE);
    s.setRoom('rtc-voice-5');
    s.emit('UserLeft', 'rtc-voice-5');
    expect(s.room.leaveRoom).not.toHaveBeenCalled();
    expect(s.toast).not.toHaveBeenCalled();

    s.call.setVoiceChannel(null);
    s.emit('CallInvite', INVITE);
    await s.calls.acceptCall();
    s.emit('UserLeft', INVITE.roomId);
    expect(s.room.getSnapshot().roomId).toBeNull();
    expect(s.call.getSnapshot()).toMatchObject({ activeSessionId: null, callPartner: null });
    expect(s.toast).toHaveBeenCalledWith('Звонок завершён', 'info');
    expect(s.invoked()).not.toContain('CallEnd sess-1');
  });

  it('a hub outage under 8 s leaves the call; a longer one ends it locally', async () => {
    const s = setup();
    s.emit('CallInvite', INVITE);
    await s.calls.acceptCall();
    vi.useFakeTimers();
    s.hub.setConnected(false);
    vi.advanceTimersByTime(7900);
    s.hub.setConnected(true);
    vi.advanceTimersByTime(1000);
    expect(s.call.getSnapshot().activeSessionId).toBe('sess-1');
    s.hub.setConnected(false);
    vi.advanceTimersByTime(8000);
    expect(s.call.getSnapshot().activeSessionId).toBeNull();
    expect(s.toast).toHaveBeenCalledWith('Потеряно соединение с сервером — звонок завершён', 'error');
  });
});
