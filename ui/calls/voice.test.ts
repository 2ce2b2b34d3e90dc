// @vitest-environment jsdom
// Joining a voice place (nothing kept when the service refuses it), taking it back after the hub
// reconnects (the place, and a running share's announcement), and leaving a joined place that the
// service ended.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeHub } from '../test/fakes';
import { createCallStore } from './callState';
import type { RoomConnection } from './roomConnection';
import { joinVoiceChannel, retakeVoicePlace, voicePlaceEnded } from './voice';

beforeEach(() => localStorage.clear());

describe('joining a voice place', () => {
  const voice = { channelId: 12, channelName: 'Общий', serverName: 'Дом', serverId: 3 };
  const fakeRoom = (joinRoom: () => Promise<void>) => {
    const room = { roomId: null as string | null, acquireMedia: vi.fn(async () => {}), joinVoiceRoom: vi.fn(joinRoom), leaveRoom: vi.fn(), getSnapshot: () => ({ roomId: room.roomId }) };
    return room;
  };

  it.each([
    ['the room refused (full): the place is given back', () => Promise.reject(new Error('Комната заполнена')), null, 'Комната заполнена', true],
    ['the channel refused', () => Promise.resolve(), new Error('Голосовой канал не найден'), 'Голосовой канал не найден', false],
  ])('%s: nothing is stored or shown, the room is left, the reason is raised', async (_name, joinRoom, channelRefusal, reason, givesBack) => {
    const { hub, sent } = fakeHub();
    if (channelRefusal) hub.invoke.mockRejectedValueOnce(channelRefusal);
    const call = createCallStore(7);
    const room = fakeRoom(joinRoom);
    await expect(joinVoiceChannel({ hub, room: room as unknown as RoomConnection, call }, voice)).rejects.toThrow(reason);
    expect(call.getSnapshot().voiceChannel).toBeNull();
    expect(localStorage.getItem('zorvane-voice')).toBeNull();
    expect(room.leaveRoom).toHaveBeenCalled();
    expect(sent.includes('LeaveVoiceChannel')).toBe(givesBack);
  });

  it('an accepted place is stored and shown', async () => {
    const { hub, sent } = fakeHub();
    const call = createCallStore(7);
    await joinVoiceChannel({ hub, room: fakeRoom(() => Promise.resolve()) as unknown as RoomConnection, call }, voice);
    expect(sent).toEqual(['JoinVoiceChannel']);
    expect(call.getSnapshot().voiceChannel).toEqual(voice);
    expect(localStorage.getItem('zorvane-voice')).not.toBeNull();
  });
});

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
