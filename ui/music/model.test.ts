import { describe, expect, test } from 'vitest';
import type { Track } from '../core/api';
import {
  applyChip,
  bpmText,
  chatCardTrack,
  coverColour,
  coverInitials,
  flattenHome,
  formatCount,
  formatTime,
  highlightRuns,
  playCount,
  positionAfter,
  positionBefore,
  positionIn,
  positionLabel,
  positionOnEnd,
  suggestionsFor,
  trendAt,
  uploadMeta,
} from './model';

const track = (id: string, title = id, artist = 'Artist'): Track => ({ id, title, artist, audioUrl: `/a/${id}.mp3`, coverUrl: '', duration: '3:00' });

describe('values derived from a track id', () => {
  // Reference values computed independently (31 × h + code unit, kept to 32 bits).
  test.each([
    ['a', 109215, '92', '#b30024'],
    ['track-1', 54271185, '126', '#a30024'],
    ['cat:123', 46066130, '121', '#8f0020'],
    ['Привет', 1520440, '92', '#b30024'],
    ['zz-9000-long-identifier', 25783535, '108', '#5e000f'],
  ])('%s', (id, plays, bpm, colour) => {
    expect(playCount(id)).toBe(plays);
    expect(bpmText(id)).toBe(bpm);
    expect(coverColour(id)).toBe(colour);
  });

  test('no track shows "--" as tempo', () => expect(bpmText(null)).toBe('--'));

  test.each([
    [999, '999'],
    [1000, '1K'],
    [109215, '109.2K'],
    [1520440, '1.5M'],
    [46066130, '46.1M'],
    [2000000, '2M'],
  ])('count %i → %s', (n, shown) => expect(formatCount(n)).toBe(shown));

  test.each([
    ['Daft Punk', 'One More Time', 'DP'],
    ['', 'Белые розы', 'БР'],
    ['Muse', 'x', 'MU'],
    ['', '', '?'],
    ['  a  b ', '', 'AB'],
  ])('initials of %j / %j → %s', (artist, title, initials) => expect(coverInitials(artist, title)).toBe(initials));
});

describe('times and positions', () => {
  test.each([
    [0, '0:00'],
    [5.9, '0:05'],
    [221, '3:41'],
    [3600, '60:00'],
    [-1, '0:00'],
    [Infinity, '0:00'],
    [NaN, '0:00'],
    [undefined, '0:00'],
  ])('%s s → %s', (s, shown) => expect(formatTime(s)).toBe(shown));

  test('position label: place in the shown list, "00" without a track, "??" when absent', () => {
    const list = [track('a'), track('b'), track('c')];
    expect(positionLabel(list, 'b')).toBe('02 / 03');
    expect(positionLabel(list, null)).toBe('00 / 03');
    expect(positionLabel(list, 'zz')).toBe('?? / 03');
  });
});

describe('playlist advance by position', () => {
  test.each([
    // length, position, after, before
    [3, 0, 1, null],
    [3, 2, null, 1],
    [1, 0, null, null],
    [3, -1, null, null], // not in the playlist: no neighbours
  ])('length %i at %i', (length, position, after, before) => {
    expect(positionAfter(length, position)).toBe(after);
    expect(positionBefore(length, position)).toBe(before);
  });

  test('a repeated track id does not loop: the end of each copy moves on', () => {
    const playlist = [track('x'), track('y'), track('x'), track('z')];
    const visited: number[] = [];
    for (let p: number | null = 0; p !== null && visited.length < 10; p = positionOnEnd(playlist.length, p, 'off')) visited.push(p);
    expect(visited).toEqual([0, 1, 2, 3]);
    expect(positionIn(playlist, playlist[2], 2)).toBe(2); // the clicked copy, not the first
    expect(positionIn(playlist, playlist[2])).toBe(0);
  });

  test.each([
    [4, 3, 'off', null],
    [4, 3, 'all', 0],
    [4, 1, 'one', 1],
    [4, 1, 'all', 2],
  ] as const)('end of %i-long at %i with repeat %s → %s', (length, position, repeat, next) =>
    expect(positionOnEnd(length, position, repeat)).toBe(next),
  );
});

describe('library lists', () => {
  test('home sections are flattened in order without repeated ids', () => {
    const home = [{ tracks: [track('a'), track('b')] }, { tracks: [track('b'), track('c')] }, {} as never];
    expect(flattenHome(home).map((t) => t.id)).toEqual(['a', 'b', 'c']);
  });

  test('suggestions: matching titles, each matching artist once, at most 6', () => {
    const home = [track('1', 'Ночь', 'Кино'), track('2', 'Кино и ночь', 'Другие'), track('3', 'Звезда', 'кино'), track('4', 'Дождь', 'X')];
    expect(suggestionsFor(home, 'КИНО').map((s) => (s.kind === 'track' ? `t:${s.track.id}` : `a:${s.artist}`))).toEqual(['a:Кино', 't:2']);
    const many = Array.from({ length: 10 }, (_, i) => track(String(i), `song ${i}`, `artist ${i}`));
    expect(suggestionsFor(many, 'o')).toHaveLength(6);
    expect(suggestionsFor(many, '  ')).toEqual([]);
  });

  test('highlight marks every match case-insensitively', () => {
    expect(highlightRuns('Love me love', 'LOVE')).toEqual([
      { text: 'Love', match: true },
      { text: ' me ', match: false },
      { text: 'love', match: true },
    ]);
  });

  test('chips sort by artist or title; the others keep the order', () => {
    const list = [track('1', 'b', 'Z'), track('2', 'a', 'Y'), track('3', 'c', 'X')];
    expect(applyChip(list, 'Артисты').map((t) => t.id)).toEqual(['3', '2', '1']);
    expect(applyChip(list, 'Альбомы').map((t) => t.id)).toEqual(['2', '1', '3']);
    expect(applyChip(list, 'Треки').map((t) => t.id)).toEqual(['1', '2', '3']);
  });

  test.each([
    [0, 'up', '+2'],
    [2, 'flat', ' 0'],
    [4, 'down', '−4'],
    [12, 'up', '+14'],
  ])('trend at rank %i', (rank, direction, text) => expect(trendAt(rank)).toEqual({ direction, text }));
});

describe('chat music', () => {
  test.each([
    [{ title: ' Song ', artist: ' Band ' }, 'x.mp3', 'Song', 'Band'],
    [{}, 'Band — Song', 'Song', 'Band'],
    [{}, 'plain', 'plain', 'plain'],
    [{}, '', 'Музыка', ''],
  ])('card from %j and %j', (meta, fileName, title, artist) => {
    const card = chatCardTrack('/uploads/m.mp3', meta, fileName);
    expect([card.title, card.artist]).toEqual([title, artist]);
  });

  test('card id: the metadata track id, else chat: + URL', () => {
    expect(chatCardTrack('/u/1.mp3', { trackId: 'cat:5' }, '').id).toBe('cat:5');
    expect(chatCardTrack('/u/1.mp3', { trackId: ' ' }, '').id).toBe('chat:/u/1.mp3');
  });

  test.each([
    ['Band — Song.mp3', 'Band', 'Song'],
    [' — Song.mp3', '', ' — Song'],
    ['Song.m4a', '', 'Song'],
    ['A — B — C.ogg', 'A', 'B — C'],
    ['noext', '', 'noext'],
  ])('uploaded %j → artist %j, title %j', (name, artist, title) => {
    expect(uploadMeta(name)).toEqual({ artist, title, cover: '', duration: '', source: 'upload' });
  });
});
