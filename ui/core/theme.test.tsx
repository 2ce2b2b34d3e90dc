// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { mountRoot } from '../test/dom';
import { buildPalette, paletteVariables, ThemeProvider, useTheme } from './theme';

describe('palette variables', () => {
  it.each([
    ['dark', 'red', { '--bg-list': '#0f0f0f', '--accent-primary': '#dc2626', '--accent-glow-shadow': '0 0 15px rgba(220, 38, 38, 0.3)', '--text-accent': '#fca5a5', '--semantic-error': '#ef4444' }],
    ['light', 'blue', { '--bg-list': '#fafafa', '--accent-primary': '#2563eb', '--accent-subtle': '#fef2f2', '--text-accent': '#2563eb', '--border-default': '#e5e5e5' }],
  ] as const)('%s mode, %s accent', (mode, accent, expected) => {
    expect(paletteVariables(buildPalette(mode, accent))).toMatchObject(expected);
  });

  it('the provider sets them on the document root and follows accent changes', async () => {
    localStorage.clear();
    let setAccent: (key: string) => void = () => {};
    function Probe() {
      setAccent = useTheme().setAccent;
      return null;
    }
    const { root, unmount } = mountRoot();
    await act(async () => root.render(<ThemeProvider><Probe /></ThemeProvider>));
    const value = (name: string) => document.documentElement.style.getPropertyValue(name);
    expect(value('--accent-primary')).toBe('#dc2626');
    await act(async () => setAccent('green'));
    expect(value('--accent-primary')).toBe('#16a34a');
    unmount();
  });
});
