import { describe, expect, it } from 'vitest';
import { callTiles, firstVideoMid, isPolite, parseIceServers, personalCallParticipants, remoteAudioRole, remoteName, stageTile, streamKey, type RemoteVideo } from './model';

const stream = (id: string, videoTracks = 0) => ({ id, getVideoTracks: () => new Array(videoTracks).fill({}) }) as unknown as MediaStream;

describe('who yields in an offer collision', () => {
  // Each row: own id, partner id (null: unknown), built from the other's offer, polite. Both sides of a
  // pair must disagree on politeness, so the rows come in pairs.
  it.each([
    [3, 7, false, true],
    [7, 3, false, false],
    [7, 3, true, false],
    [3, 7, true, true],
    [5, null, true, true],
    [5, null, false, false],
  ])('own %i, partner %s, from offer %s → polite %s', (own, partner, fromOffer, polite) => {
    expect(isPolite(own, partner, fromOffer)).toBe(polite);
  });
});

describe('remote audio roles', () => {
  const none = new Set<string>();
  it.each([
    ['the first audio is the voice', null, 's1', false, none, 'voice'],
    ['the voice stream again', 's1', 's1', false, none, 'voice'],
    ['audio beside a video track', 's1', 's2', true, none, 'screen'],
    ['audio of a stream known to carry video', 's1', 's2', false, new Set(['s2']), 'screen'],
    ['other audio is music', 's1', 's3', false, none, 'music'],
    ['audio without stream after the voice', 's1', null, false, none, 'music'],
  ])('%s', (_label, voiceStreamId, streamId, streamHasVideo, videoStreamIds, role) => {
    expect(remoteAudioRole({ voiceStreamId, streamId, streamHasVideo, videoStreamIds })).toBe(role);
  });
  it('keys a track without stream by its id', () => {
    expect(streamKey('t9', null)).toBe('__no-stream-t9');
    expect(streamKey('t9', 's1')).toBe('s1');
  });
});

describe('the camera section', () => {
  it.each([
    ['audio first, then camera and screen', 'v=0\r\nm=audio 9 x\r\na=mid:0\r\nm=video 9 x\r\na=mid:1\r\nm=video 9 x\r\na=mid:2\r\n', '1'],
    ['no video', 'v=0\r\nm=audio 9 x\r\na=mid:0\r\n', null],
    ['no description', undefined, null],
  ])('%s', (_label, sdp, mid) => expect(firstVideoMid(sdp)).toBe(mid));
});

describe('ICE servers from configuration', () => {
  it.each([
    ['unset', undefined, []],
    ['unreadable', '{', []],
    ['a list', '[{"urls":"stun:a:19302"},{"urls":["turn:b:3478"],"username":"u","credential":"c"}]', [{ urls: 'stun:a:19302' }, { urls: ['turn:b:3478'], username: 'u', credential: 'c' }]],
    ['entries without urls are dropped', '[{"username":"u"},{"urls":"stun:a"}]', [{ urls: 'stun:a' }]],
  ])('%s', (_label, value, servers) => expect(parseIceServers(value)).toEqual(servers));
});

describe('call view tiles and names', () => {
  const people = [
    { userId: 9, nickname: 'Пётр', isMuted: false, isCameraOff: true, isSpeaking: false },
    { userId: 1, nickname: 'Я', isMuted: false, isCameraOff: true, isSpeaking: false },
  ];
  it('names the partner, never the user, whatever the order', () => {
    expect(remoteName(people, 1)).toBe('Пётр');
    expect(remoteName(people.slice(1), 1)).toBe('Участник');
  });
  it('labels a screen without a camera as a screen', () => {
    const remoteVideos: RemoteVideo[] = [{ kind: 'screen', stream: stream('scr') }];
    const tiles = callTiles({ localStream: stream('loc', 1), isCameraOff: false, screenStream: null, remoteVideos, remoteNativeScreenStream: stream('nat'), remoteName: 'Пётр' });
    expect(tiles.map((t) => [t.key, t.label, t.screen])).toEqual([
      ['local-cam', 'Моя камера', false],
      ['remote-0-scr', 'Пётр (демонстрация)', true],
      ['native-screen-nat', 'Пётр · экран', true],
    ]);
    expect(stageTile(tiles, 'gone')?.key).toBe('local-cam');
    expect(stageTile(tiles, 'remote-0-scr')?.key).toBe('remote-0-scr');
    expect(stageTile([], null)).toBeNull();
  });
  it('lists the partner of a personal call while connected, with the partner id', () => {
    const base = { me: { id: 1, nickname: 'Я' }, partner: { id: 9, nickname: 'Пётр' }, partnerName: 'Пётр', isMuted: true, isCameraOff: true, isSpeakingLocal: false, isSpeakingRemote: true, partnerCameraOn: false };
    expect(personalCallParticipants({ ...base, connected: false }).map((p) => p.userId)).toEqual([1]);
    const both = personalCallParticipants({ ...base, connected: true });
    expect(both.map((p) => [p.userId, p.isMuted, p.isSpeaking])).toEqual([
      [1, true, false],
      [9, false, true],
    ]);
  });
});
