import { describe, expect, it } from 'vitest';
import { displayMediaConstraints, firstScreen, fitPicture, readSources, sharePath, tabLabel } from './model';

describe('fitPicture', () => {
  it.each([
    ['same ratio fills', 1920, 1080, { x: 0, y: 0, width: 1280, height: 720, bars: false }],
    ['taller: bars left and right', 1280, 1024, { x: 190, y: 0, width: 900, height: 720, bars: true }],
    ['wider: bars above and below', 2560, 1080, { x: 0, y: 90, width: 1280, height: 540, bars: true }],
    ['nonsense size fills', 0, 0, { x: 0, y: 0, width: 1280, height: 720, bars: false }],
  ])('%s', (_label, width, height, expected) => {
    expect(fitPicture(width, height)).toEqual(expected);
  });
});

describe('sources', () => {
  const list = [
    { id: 'window:7', name: 'Терминал', source_type: 'window', thumbnail: 'x' },
    { id: 'screen:1', name: 'Экран 1', source_type: 'screen' },
    { id: 3, name: 'bad', source_type: 'screen' },
    { id: 'tab:1', name: 'bad', source_type: 'tab' },
    null,
  ];
  it('keeps well-formed records, picks the first screen, counts per tab', () => {
    const sources = readSources(list);
    expect(sources.map((s) => s.id)).toEqual(['window:7', 'screen:1']);
    expect(sources[0].thumbnail).toBeUndefined();
    expect(firstScreen(sources)).toBe('screen:1');
    expect(firstScreen(sources.slice(0, 1))).toBeNull();
    expect([tabLabel('screen', sources), tabLabel('window', sources)]).toEqual(['Экраны (1)', 'Окна (1)']);
    expect(readSources('nope')).toEqual([]);
  });
});

describe('sharePath', () => {
  it.each([
    [true, 'window:1', true, false, 'native'],
    [true, 'window:1', false, true, 'native'],
    [true, 'window:1', false, false, 'stream'],
    [true, null, true, true, 'stream'],
    [false, 'window:1', true, true, 'stream'],
  ] as const)('in host %s, source %s, personal call %s, media server %s: %s', (inHost, sourceId, personalCall, mediaServer, path) => {
    expect(sharePath({ inHost, sourceId, personalCall, mediaServer })).toBe(path);
  });
});

it('display capture asks for system audio only with the audio flag', () => {
  expect(displayMediaConstraints(false)).toEqual({ video: true, audio: false });
  expect(displayMediaConstraints(true)).toMatchObject({ video: { displaySurface: 'monitor' }, audio: { echoCancellation: false }, systemAudio: 'include' });
});
