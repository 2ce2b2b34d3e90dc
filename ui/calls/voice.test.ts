// @vitest-environment jsdom
// Taking the voice place back after the hub reconnects (the place, and a running share's
// announcement), and leaving a joined place that the service ended.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeHub } from '../test/fakes';
import { createCallStore } from './callState';
import { retakeVoicePlace, voicePlaceEnded } from './voice';

beforeEach(() => localStorage.clear());

describe('retaking the voice place', () => {
  it.each([
    ['not sharing', false, ['JoinVoiceChannel']],
    ['sharing a screen', true, ['JoinVoiceChannel', 'StartScreenShare']],
  ])('%s: tells the service again what this page still does', async (_name, isScreenSharing, expected) => {
    const { hub, sent } = fakeHub();
    const call = createCallStore(7);
    call.setVoiceChannel({ channelId: 12, channelName: 'Общий', serverName: 'Дом', serverId: 3 });
    await retakeVoicePlace({ hub, call, room: { getSnapshot: () => ({ isScreenSharing }) } });
    expect(sent).toEqual(expected);
    expect(hub.invoke.mock.calls.map((args) => args[1])).toEqual(expected.map(() => 12));
  });

  it('outside a voice channel nothing is sent', async () => {
    const { hub, sent } = fakeHub();
    await retakeVoicePlace({ hub, call: createCallStore(7), room: { getSnapshot: () => ({ isScreenSharing: true }) } });
    expect(sent).toEqual([]);
  });
});

describe('a voice place the service ended', () => {
  it.each([
    ['the joined channel deleted', 12, 'closed', true, 'Голосовой канал удалён', false],
    ['the joined place taken by another page', 12, 'taken', true, 'Голосовой канал открыт на другом устройстве', true],
    ['the joined place lost to a block', 12, 'lost', true, 'Вы больше не в голосовом канале', false],
    ['another channel deleted', 13, 'closed', false, null, true],
  ] as const)('%s', (_name, endedId, reason, leaves, text, stillStored) => {
    const call = createCallStore(7);
    call.setVoiceChannel({ channelId: 12, channelName: 'Общий', serverName: 'Дом', serverId: 3 });
    const room = { leaveRoom: vi.fn() };
    const tell = vi.fn();
    voicePlaceEnded({ room, call }, endedId, reason, tell);
    expect([room.leaveRoom.mock.calls.length, call.getSnapshot().voiceChannel?.channelId ?? null, tell.mock.calls]).toEqual(
      leaves ? [1, null, [[text]]] : [0, 12, []],
    );
    expect(localStorage.getItem('zorvane-voice') !== null).toBe(stillStored);
  });
});
