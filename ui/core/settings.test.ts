// @vitest-environment jsdom
// Local settings: stored values, their defaults and the rules for values that are not recognised.
import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_APPEARANCE, parseAppearance, wallpaperStyle, WALLPAPER_KEEP_LIMIT, WALLPAPER_MAX_LENGTH } from './appearance';
import {
  readChannelMusicQuality,
  readChannelMusicVolume,
  readDeviceSelection,
  readFavTracks,
  readFlagDefaultOff,
  readFlagDefaultOn,
  readMusicVolume,
  readRegion,
  readSelfStatus,
  readVisualMode,
} from './storage';
import { buildPalette, readStoredAccent, readStoredMode } from './theme';

beforeEach(() => localStorage.clear());

describe('stored settings', () => {
  const cases: [string, string, string | null, () => unknown, unknown][] = [
    ['theme absent', 'zorvane-theme', null, readStoredMode, 'dark'],
    ['theme light', 'zorvane-theme', 'light', readStoredMode, 'light'],
    ['theme other', 'zorvane-theme', 'Light', readStoredMode, 'dark'],
    ['accent absent', 'zorvane-accent', null, readStoredAccent, 'red'],
    ['accent known', 'zorvane-accent', 'violet', readStoredAccent, 'violet'],
    ['accent unknown', 'zorvane-accent', 'gold', readStoredAccent, 'red'],
    ['status absent', 'zorvane-self-status', null, readSelfStatus, 'online'],
    ['status dnd', 'zorvane-self-status', 'dnd', readSelfStatus, 'dnd'],
    ['status unknown', 'zorvane-self-status', 'away', readSelfStatus, 'online'],
    ['devices absent', 'rtc-devices', null, readDeviceSelection, { audioInputId: '', videoInputId: '', audioOutputId: '' }],
    ['devices broken', 'rtc-devices', '{oops', readDeviceSelection, { audioInputId: '', videoInputId: '', audioOutputId: '' }],
    ['devices partial', 'rtc-devices', '{"videoInputId":"cam","audioOutputId":5}', readDeviceSelection, { audioInputId: '', videoInputId: 'cam', audioOutputId: '' }],
    ['music volume absent', 'music-volume', null, readMusicVolume, 0.7],
    ['music volume set', 'music-volume', '0.25', readMusicVolume, 0.25],
    ['music volume out of range', 'music-volume', '3', readMusicVolume, 0.7],
    ['music volume empty', 'music-volume', '', readMusicVolume, 0.7],
    ['channel volume absent', 'channel-music-volume', null, readChannelMusicVolume, 0.5],
    ['channel quality absent', 'channel-music-quality', null, readChannelMusicQuality, 'high'],
    ['hifi absent', 'mp-hifi', null, () => readFlagDefaultOn('mp-hifi'), true],
    ['hifi off', 'mp-hifi', '0', () => readFlagDefaultOn('mp-hifi'), false],
    ['hifi junk', 'mp-hifi', 'no', () => readFlagDefaultOn('mp-hifi'), true],
    ['normalize absent', 'mp-normalize', null, () => readFlagDefaultOff('mp-normalize'), false],
    ['normalize on', 'mp-normalize', '1', () => readFlagDefaultOff('mp-normalize'), true],
    ['normalize junk', 'mp-normalize', 'true', () => readFlagDefaultOff('mp-normalize'), false],
    ['region absent', 'mp-region', null, readRegion, 'RU'],
    ['visual mode unknown', 'mp-visualMode', 'tunnel', readVisualMode, 'sphere'],
    ['visual mode waves', 'mp-visualMode', 'waves', readVisualMode, 'waves'],
    ['favourites broken', 'zorvane-fav-tracks', '{"a":1}', readFavTracks, []],
  ];
  it.each(cases)('%s', (_name, key, stored, read, expected) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(read()).toEqual(expected);
  });
});

describe('palette', () => {
  it('uses the accent in dark mode and the light rules in light mode', () => {
    const dark = buildPalette('dark', 'blue');
    expect(dark.accent).toEqual({
      primary: '#2563eb',
      hover: '#3b82f6',
      muted: '#1e40af',
      subtle: '#0e1a2e',
      glow: 'rgba(37, 99, 235, 0.4)',
      glowShadow: '0 0 15px rgba(37, 99, 235, 0.3)',
    });
    expect(dark.text.accent).toBe('#93c5fd');
    const light = buildPalette('light', 'blue');
    expect(light.accent).toEqual({
      primary: '#2563eb',
      hover: '#3b82f6',
      muted: '#93c5fd',
      subtle: '#fef2f2',
      glow: 'rgba(37, 99, 235, 0.2)',
      glowShadow: '0 0 15px rgba(37, 99, 235, 0.15)',
    });
    expect(light.text.accent).toBe('#2563eb');
    expect(light.bg.base).toBe('#f5f5f5');
    expect(buildPalette('dark', 'nonsense').accent.primary).toBe('#dc2626');
  });
});

describe('chat appearance', () => {
  it('keeps valid fields, replaces invalid ones and clamps numbers', () => {
    expect(parseAppearance(null)).toEqual(DEFAULT_APPEARANCE);
    expect(
      parseAppearance({ appBg: '#161616', bubbleMeBg: 'red; background:url(x)', wallpaper: 'grid', overlay: 250, blur: -3, brightness: '90', saturate: 150 }),
    ).toEqual({ ...DEFAULT_APPEARANCE, appBg: '#161616', wallpaper: 'grid', overlay: 100, blur: 0, saturate: 150 });
  });

  it.each([
    ['none', 'none'],
    ['grid', "%3Cpath%20d%3D'M24"],
    ['grad-blue', 'radial-gradient'],
    ['data:image/png;base64,AAAA', 'url("data:image/png;base64,AAAA")'],
    ['https://img.example/a.jpg', 'url("https://img.example/a.jpg")'],
    ['retired-preset', 'dots'],
    [undefined, 'dots'],
  ])('wallpaper %j', (value, expected) => {
    const { image } = wallpaperStyle(value);
    if (expected === 'none') expect(image).toBe('none');
    else if (expected === 'dots') expect(image).toBe(wallpaperStyle('dots').image);
    else expect(image).toContain(expected);
  });

  it('photo limits are 1.3 and 1.37 times 800 KiB of data URL', () => {
    expect([WALLPAPER_KEEP_LIMIT, WALLPAPER_MAX_LENGTH]).toEqual([1064960, 1122304]);
  });
});
