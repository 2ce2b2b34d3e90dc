// @vitest-environment jsdom
// Which path a confirmed picker takes, and the fallback when the host's own sender fails.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { shareChosenSource } from './shareChoice';

function fakeRoom(nativeFails: boolean, mediaServer: boolean) {
  return {
    getSnapshot: () => ({ mediaServer }),
    startNativeScreenShare: vi.fn(async (_sourceId: string) => {
      if (nativeFails) throw new Error('no_active_room');
    }),
    startScreenShare: vi.fn(async (_options: { audio: boolean; sourceId?: string | null }) => {}),
  };
}

afterEach(() => {
  delete window.__ZORVANE_HOST__;
  vi.restoreAllMocks();
});

describe('shareChosenSource', () => {
  // Each row: inside the host, the choice, a personal call, the room on the media server, the native
  // start fails, what ran.
  const cases = [
    ['host, personal call: the host sender only', true, 'window:3', true, false, false, ['native window:3']],
    ['host, personal call, sender fails: the capture feed', true, 'window:3', true, false, true, ['native window:3', 'stream window:3 audio=true']],
    ['host, two-member voice channel: the capture feed', true, 'screen:1', false, false, false, ['stream screen:1 audio=true']],
    ['host, voice channel on the media server: the host sender', true, 'screen:1', false, true, false, ['native screen:1']],
    ['browser: display capture', false, null, true, false, false, ['stream null audio=true']],
  ] as const;
  it.each(cases)('%s', async (_label, inHost, sourceId, personalCall, mediaServer, nativeFails, ran) => {
    if (inHost) window.__ZORVANE_HOST__ = { invoke: vi.fn(), Channel: class {} as never, listen: () => () => {} };
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const room = fakeRoom(nativeFails, mediaServer);
    await shareChosenSource(room, { sourceId, audio: true }, personalCall);
    const calls = [
      ...room.startNativeScreenShare.mock.calls.map(([id]) => `native ${id}`),
      ...room.startScreenShare.mock.calls.map(([o]) => `stream ${o.sourceId} audio=${o.audio}`),
    ];
    expect(calls).toEqual(ran);
  });
});
