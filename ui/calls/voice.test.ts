// @vitest-environment jsdom
// Taking the voice place back after the hub reconnects (the place, and a running share's
// announcement), and leaving a joined channel that the service closed.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeHub } from '../test/fakes';
import { createCallStore } from './callState';
import { retakeVoicePlace, voiceChannelClosed } from './voice';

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

describe('a voice channel closed by the service', () => {
  it.each([
    ['the joined one', 12, true],
    ['another one', 13, false],
  ])('%s: the page leaves only its own', (_name, closedId, leaves) => {
    const call = createCallStore(7);
    call.setVoiceChannel({ channelId: 12, channelName: 'Общий', serverName: 'Дом', serverId: 3 });
    const room = { leaveRoom: vi.fn() };
    const tell = vi.fn();
    voiceChannelClosed({ room, call }, closedId, tell);
    expect([room.leaveRoom.mock.calls.length, call.getSnapshot().voiceChannel?.channelId ?? null, tell.mock.calls]).toEqual(
      leaves ? [1, null, [['Голосовой канал удалён']]] : [0, 12, []],
    );
    expect(localStorage.getItem('zorvane-voice') === null).toBe(leaves);
  });
});
