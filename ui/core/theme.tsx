// Theme: dark or light mode and an accent colour, rebuilt into one palette. Its colours are set as
// CSS custom properties on the document root (`--bg-list`, `--accent-primary`, ...), which the style
// sheets use; the palette object stays readable for what a style sheet cannot do.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { STORAGE_KEYS, readItem, writeItem } from './storage';

export interface Accent {
  key: string;
  label: string;
  primary: string;
  hover: string;
  muted: string;
  subtle: string;
  textAccent: string;
}

export const ACCENTS: Accent[] = [
  { key: 'red', label: 'Красный', primary: '#dc2626', hover: '#ef4444', muted: '#991b1b', subtle: '#2a1010', textAccent: '#fca5a5' },
  { key: 'orange', label: 'Оранжевый', primary: '#ea580c', hover: '#f97316', muted: '#9a3412', subtle: '#2a1a0e', textAccent: '#fdba74' },
  { key: 'amber', label: 'Янтарный', primary: '#d97706', hover: '#f59e0b', muted: '#92400e', subtle: '#2a1f0a', textAccent: '#fcd34d' },
  { key: 'green', label: 'Зелёный', primary: '#16a34a', hover: '#22c55e', muted: '#166534', subtle: '#0a2a14', textAccent: '#86efac' },
  { key: 'emerald', label: 'Изумрудный', primary: '#059669', hover: '#10b981', muted: '#065f46', subtle: '#0a2a1e', textAccent: '#6ee7b7' },
  { key: 'cyan', label: 'Голубой', primary: '#0891b2', hover: '#06b6d4', muted: '#155e75', subtle: '#0a2028', textAccent: '#67e8f9' },
  { key: 'blue', label: 'Синий', primary: '#2563eb', hover: '#3b82f6', muted: '#1e40af', subtle: '#0e1a2e', textAccent: '#93c5fd' },
  { key: 'violet', label: 'Фиолетовый', primary: '#7c3aed', hover: '#8b5cf6', muted: '#5b21b6', subtle: '#1a102e', textAccent: '#c4b5fd' },
  { key: 'pink', label: 'Розовый', primary: '#db2777', hover: '#ec4899', muted: '#9d174d', subtle: '#2a0e1e', textAccent: '#f9a8d4' },
  { key: 'rose', label: 'Роза', primary: '#e11d48', hover: '#f43f5e', muted: '#9f1239', subtle: '#2a0e14', textAccent: '#fda4af' },
];

export type ThemeMode = 'dark' | 'light';

function rgba(hex: string, alpha: number): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

export const accentByKey = (key: string | null | undefined): Accent => ACCENTS.find((a) => a.key === key) ?? ACCENTS[0];

export function buildPalette(mode: ThemeMode, accentKey: string) {
  const accent = accentByKey(accentKey);
  const dark = mode === 'dark';
  const glowAlpha = dark ? 0.4 : 0.2;
  const shadowAlpha = dark ? 0.3 : 0.15;
  return {
    mode,
    bg: dark
      ? { base: '#050505', sidebar: '#080808', list: '#0f0f0f', content: '#0a0a0a', elevated: '#1a1a1a', hover: '#1f1f1f', input: '#141414', header: '#050505', glass: 'rgba(13, 13, 13, 0.5)' }
      : { base: '#f5f5f5', sidebar: '#ffffff', list: '#fafafa', content: '#ffffff', elevated: '#f0f0f0', hover: '#e8e8e8', input: '#ffffff', header: '#ffffff', glass: 'rgba(255, 255, 255, 0.7)' },
    accent: {
      primary: accent.primary,
      hover: accent.hover,
      muted: dark ? accent.muted : accent.textAccent,
      subtle: dark ? accent.subtle : '#fef2f2',
      glow: rgba(accent.primary, glowAlpha),
      glowShadow: `0 0 15px ${rgba(accent.primary, shadowAlpha)}`,
    },
    text: dark
      ? { primary: '#e5e5e5', secondary: '#a0a0a0', muted: '#555555', accent: accent.textAccent, dim: '#333333', label: '#444444' }
      : { primary: '#1a1a1a', secondary: '#555555', muted: '#999999', accent: accent.primary, dim: '#cccccc', label: '#888888' },
    border: dark
      ? { default: '#1a1a1a', subtle: '#141414', glass: 'rgba(255, 255, 255, 0.05)' }
      : { default: '#e5e5e5', subtle: '#eeeeee', glass: 'rgba(0, 0, 0, 0.05)' },
    semantic: { success: '#22c55e', warning: '#f59e0b', error: '#ef4444', info: '#60a5fa' },
    radius: { sm: 4, md: 8, lg: 14, xl: 20, full: 9999 },
    layout: { serverStrip: { width: 64 }, listPanel: { width: 240 }, header: { height: 120 }, contentPadding: 64 },
  };
}

export type Palette = ReturnType<typeof buildPalette>;

const COLOUR_GROUPS = ['bg', 'accent', 'text', 'border', 'semantic'] as const;
const kebab = (name: string) => name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);

/** The palette's colours as custom properties: `--<group>-<name>`, such as `--bg-list` or `--accent-glow-shadow`. */
export function paletteVariables(palette: Palette): Record<string, string> {
  const vars: Record<string, string> = {};
  for (const group of COLOUR_GROUPS) {
    for (const [name, value] of Object.entries(palette[group])) vars[`--${group}-${kebab(name)}`] = value;
  }
  return vars;
}

function applyPaletteVariables(palette: Palette) {
  const root = document.documentElement;
  for (const [name, value] of Object.entries(paletteVariables(palette))) root.style.setProperty(name, value);
}

export const readStoredMode = (): ThemeMode => (readItem(STORAGE_KEYS.theme) === 'light' ? 'light' : 'dark');
export const readStoredAccent = (): string => accentByKey(readItem(STORAGE_KEYS.accent)).key;

function applyRootClass(mode: ThemeMode) {
  const root = document.documentElement;
  root.classList.toggle('theme-light', mode === 'light');
  root.classList.toggle('theme-dark', mode === 'dark');
}

/** Called once before the first render: the palette's variables, and the class of the light mode (dark is the style sheet's default). */
export function applyInitialTheme() {
  const mode = readStoredMode();
  if (mode === 'light') applyRootClass('light');
  applyPaletteVariables(buildPalette(mode, readStoredAccent()));
}

interface ThemeValue {
  palette: Palette;
  mode: ThemeMode;
  accent: string;
  toggleTheme(): void;
  setMode(mode: ThemeMode): void;
  setAccent(key: string): void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<ThemeMode>(readStoredMode);
  const [accent, setAccentState] = useState<string>(readStoredAccent);

  const setMode = useCallback((next: ThemeMode) => {
    writeItem(STORAGE_KEYS.theme, next);
    applyRootClass(next);
    setModeState(next);
  }, []);
  const setAccent = useCallback((key: string) => {
    const known = accentByKey(key).key;
    writeItem(STORAGE_KEYS.accent, known);
    setAccentState(known);
  }, []);
  const toggleTheme = useCallback(() => setMode(mode === 'dark' ? 'light' : 'dark'), [mode, setMode]);

  const palette = useMemo(() => buildPalette(mode, accent), [mode, accent]);
  useLayoutEffect(() => applyPaletteVariables(palette), [palette]);
  const value = useMemo(() => ({ palette, mode, accent, toggleTheme, setMode, setAccent }), [palette, mode, accent, toggleTheme, setMode, setAccent]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used inside <ThemeProvider>');
  return value;
}

/** The palette alone, for components that only draw. */
export const usePalette = (): Palette => useTheme().palette;
