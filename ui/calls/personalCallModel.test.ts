import { describe, expect, it } from 'vitest';
import { callStatusLine, chatCallTiles, formatCallDuration, newCallRoomId, roundTripLevel } from './personalCallModel';

const track = (readyState = 'live', muted = false) => ({ readyState, muted });
const stream = (id: string, video: ReturnType<typeof track>[] = []) => ({ id, getVideoTracks: () => video }) as unknown as MediaStream;

describe('personal call rules', () => {
  it.each([
    [0, '00:00'],
    [59.9, '00:59'],
    [61, '01:01'],
    [100 * 60 + 5, '100:05'],
    [-3, '00:00'],
  ])('%s s shows as %s', (seconds, text) => expect(formatCallDuration(seconds)).toBe(text));

  it('room ids have the shape the service admits, also for a short random number', () => {
    expect(newCallRoomId(1700000000000, 0.123456789)).toMatch(/^call-1700000000000-[a-z0-9]{4}$/);
    expect(newCallRoomId(1700000000000, 0.5)).toBe('call-1700000000000-i000');
  });

  it.each([
    ['connected', null],
    ['connecting', 'Соединение…'],
    ['waiting', 'Ожидание собеседника…'],
    ['disconnected', 'Нет соединения'],
  ] as const)('status %s → %s', (status, text) => expect(callStatusLine(status)?.text ?? null).toBe(text));

  it.each([
    [null, 'muted'],
    [12, 'success'],
    [60, 'warning'],
    [149, 'warning'],
    [150, 'error'],
  ] as const)('round trip %s ms is %s', (ms, level) => expect(roundTripLevel(ms)).toBe(level));
});

describe('call panel tiles', () => {
  const base = {
    localStream: null,
    isCameraOff: true,
    screenStream: null,
    isNativeScreenSharing: false,
    remoteStream: null,
    remoteNativeScreenStream: null,
    remoteVideoStreams: [],
    partnerName: 'Анна',
  };
  // Each row: what differs from an audio-only call, and the tiles (key and label) shown.
  it.each([
    ['audio only', {}, []],
    ['own camera on', { localStream: stream('l', [track()]), isCameraOff: false }, ['own-camera Вы']],
    ['own camera track muted', { localStream: stream('l', [track('live', true)]), isCameraOff: false }, []],
    ['sharing through the host', { isNativeScreenSharing: true }, ['own-screen Вы · экран']],
    ['partner camera ended', { remoteStream: stream('r', [track('ended')]) }, []],
    [
      'everything, in order; the second remote video is the partner screen',
      { localStream: stream('l', [track()]), isCameraOff: false, screenStream: stream('s'), remoteStream: stream('r', [track()]), remoteVideoStreams: [stream('r'), stream('r2')] },
      ['own-camera Вы', 'own-screen Вы · экран', 'partner-camera Анна', 'partner-screen Анна · экран'],
    ],
  ])('%s', (_label, change, expected) => {
    expect(chatCallTiles({ ...base, ...change }).map((t) => `${t.key} ${t.label}`)).toEqual(expected);
  });
});
