// @vitest-environment jsdom
// Taking the voice place back after the hub reconnects: the place, and a running share's announcement.
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeHub } from '../test/fakes';
import { createCallStore } from './callState';
import { retakeVoicePlace } from './voice';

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
