import { describe, expect, it } from 'vitest';
import { callTiles, voiceChannelParticipants, type RemoteVideo } from '../model';
import { gridColumns, readForwardedStreams, voiceChannelOfRoom } from './model';

const stream = (id: string) => ({ id, getVideoTracks: () => [{}] }) as unknown as MediaStream;

describe('the call view grid', () => {
  it.each([
    [1, 1],
    [2, 2],
    [3, 2],
    [4, 2],
    [5, 3],
    [9, 3],
    [10, 4],
    [25, 5],
  ])('%i tiles → %i columns', (count, columns) => {
    expect(gridColumns(count)).toBe(columns);
  });
});

describe('streams the media server forwards', () => {
  it('keeps well-formed entries only', () => {
    const good = { mid: '0', userId: 7, kind: 'voice' };
    expect(readForwardedStreams([good, { mid: 1, userId: 7, kind: 'voice' }, { mid: '2', userId: 'x', kind: 'camera' }, { mid: '3', userId: 8, kind: 'music' }, null])).toEqual([good]);
    expect(readForwardedStreams('nope')).toEqual([]);
  });

  it.each([
    ['rtc-voice-12', 12],
    ['call-1-abcd', null],
    ['rtc-voice-0', null],
  ])('%s is voice channel %s', (roomId, channelId) => {
    expect(voiceChannelOfRoom(roomId)).toBe(channelId);
  });
});

describe('members through the media server', () => {
  const list = [
    { userId: 1, nickname: 'Я' },
    { userId: 2, nickname: 'Вера' },
    { userId: 3, nickname: 'Иван' },
  ];
  const own = { isMuted: false, isCameraOff: true, isSpeakingLocal: false, isSpeakingRemote: true };
  const videos: RemoteVideo[] = [
    { kind: 'camera', stream: stream('c3'), userId: 3 },
    { kind: 'screen', stream: stream('s2'), userId: 2 },
  ];

  it('each member speaks and shows a camera on its own', () => {
    const people = voiceChannelParticipants(list, 1, { ...own, mediaServer: true, speakingUserIds: [2], remoteVideos: videos }, () => undefined);
    expect(people.map((p) => [p.userId, p.isSpeaking, p.isCameraOff])).toEqual([
      [1, false, true],
      [2, true, true],
      [3, false, false],
    ]);
  });

  it('in a two-member room the partner flags stay the room-wide ones', () => {
    const people = voiceChannelParticipants(list.slice(0, 2), 1, own, () => undefined);
    expect(people[1]).toMatchObject({ isSpeaking: true, isCameraOff: true });
  });

  it('videos are named after their owner', () => {
    const tiles = callTiles({ localStream: null, isCameraOff: true, screenStream: null, remoteVideos: videos, remoteNativeScreenStream: null, remoteName: 'Вера', nameOf: (id) => list.find((p) => p.userId === id)?.nickname });
    expect(tiles.map((t) => t.label)).toEqual(['Иван', 'Вера (демонстрация)']);
  });
});
