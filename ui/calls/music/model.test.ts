import { describe, expect, it } from 'vitest';
import type { Track } from '../../core/api';
import { NO_MUSIC, durationSeconds, elapsedSeconds, qualityBar, reduceMusic, seekTarget, stepTrack, upNext, type ChannelMusicState } from './model';

const track = (id: string, duration = '3:00'): Track => ({ id, title: `T${id}`, artist: 'A', audioUrl: `/api/music/audio/${id}`, coverUrl: '', duration });
const fields = { trackId: 'a', title: 'Ta', artist: 'A', audioUrl: '/api/music/audio/a', coverUrl: '', duration: '3:00', startedAtMs: 100_000, quality: 'high' };
const NOW = 160_000; // a minute after the start

const playing = (): ChannelMusicState => reduceMusic(NO_MUSIC, { kind: 'playing', track: fields, startedBy: 'Аня' }, NOW);

describe('durationSeconds', () => {
  it.each([
    ['3:41', 221],
    ['1:02:03', 3723],
    ['0:00', 0],
    ['221', 0],
    ['', 0],
    ['a:b', 0],
    [null, 0],
  ])('%s → %s', (text, seconds) => expect(durationSeconds(text)).toBe(seconds));
});

describe('mirroring the service', () => {
  it('plays from the event on the service clock, pauses at the told position and resumes from it', () => {
    let state = playing();
    expect(state.entry).toMatchObject({ trackId: 'a', startedByNickname: 'Аня' });
    expect(state.duration).toBe(180);
    expect(elapsedSeconds(state, NOW)).toBe(60);
    state = reduceMusic(state, { kind: 'paused', pausedAtSec: 61 }, NOW + 1000);
    expect(elapsedSeconds(state, NOW + 30_000)).toBe(61);
    // An older service leaves out the new start: the pause position still holds.
    const resumedHere = reduceMusic(state, { kind: 'resumed' }, NOW + 30_000);
    expect(elapsedSeconds(resumedHere, NOW + 32_000)).toBe(63);
    const resumedByService = reduceMusic(state, { kind: 'resumed', startedAtMs: NOW + 30_000 - 61_000 }, NOW + 31_000);
    expect(elapsedSeconds(resumedByService, NOW + 32_000)).toBe(63);
  });

  it('a seek moves the start (or the paused position); without music it is ignored', () => {
    expect(elapsedSeconds(reduceMusic(playing(), { kind: 'seeked', seekToSec: 10 }, NOW), NOW + 500)).toBe(10.5);
    const paused = reduceMusic(playing(), { kind: 'paused', pausedAtSec: 60 }, NOW);
    expect(elapsedSeconds(reduceMusic(paused, { kind: 'seeked', seekToSec: 20 }, NOW), NOW + 9000)).toBe(20);
    expect(reduceMusic(NO_MUSIC, { kind: 'seeked', seekToSec: 20 }, NOW)).toBe(NO_MUSIC);
  });

  it('after a stop the server entry is not adopted again; a new play is', () => {
    const stopped = reduceMusic(playing(), { kind: 'stopped' }, NOW);
    expect(stopped).toMatchObject({ entry: null, paused: false, duration: 0, stopSeen: true });
    const entry = { ...fields, startedByNickname: 'Аня' };
    expect(reduceMusic(stopped, { kind: 'initial', entry }, NOW).entry).toBeNull();
    expect(reduceMusic(stopped, { kind: 'playing', track: fields, startedBy: 'Боря' }, NOW).entry?.startedByNickname).toBe('Боря');
    // Before any stop, a paused entry from the server shows its paused position.
    const joined = reduceMusic(NO_MUSIC, { kind: 'initial', entry: { ...entry, paused: true, pausedAtSec: 42 } }, NOW);
    expect(joined.paused).toBe(true);
    expect(elapsedSeconds(joined, NOW)).toBe(42);
  });

  it('an own play shows the track at 0 until the service tells its start', () => {
    const state = reduceMusic(NO_MUSIC, { kind: 'local-play', track: track('b', '1:00'), quality: 'low' }, NOW);
    expect(state.entry).toMatchObject({ trackId: 'b', startedAtMs: 0, quality: 'low' });
    expect(elapsedSeconds(state, NOW + 5000)).toBe(0);
  });
});

describe('widget rules', () => {
  const list = [track('a'), track('b'), track('c'), track('d'), track('e')];
  it.each([
    ['next', 'b', 1, 'c'],
    ['next wraps', 'e', 1, 'a'],
    ['previous wraps', 'a', -1, 'e'],
    ['previous', 'c', -1, 'b'],
  ] as const)('%s', (_label, current, step, expected) => expect(stepTrack(list, current, step)?.id).toBe(expected));

  it('steps nowhere without a current track or a playlist; "Далее" lists up to three after the current', () => {
    expect(stepTrack(list, null, 1)).toBeNull();
    expect(stepTrack([], 'a', 1)).toBeNull();
    expect(upNext(list, 'd').map((t) => t.id)).toEqual(['e', 'a', 'b']);
    expect(upNext([track('a')], 'a')).toEqual([]);
  });

  it.each([
    [0.5, 180, 90],
    [1.4, 180, 180],
    [-0.2, 180, 0],
    [0.5, 0, null],
  ])('seek at %s of %s s → %s', (fraction, duration, target) => expect(seekTarget(fraction, duration)).toBe(target));

  it('quality bars fill as many cells as the rank', () => {
    expect(['low', 'medium', 'high', 'ultra'].map((k) => qualityBar(k as 'low'))).toEqual(['▮▯▯▯', '▮▮▯▯', '▮▮▮▯', '▮▮▮▮']);
  });
});
