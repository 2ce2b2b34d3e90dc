// Chat appearance: app background, bubble colours, chat wallpaper and its filters. Applied at once as
// CSS custom properties on the document root; stored 300 ms after the last change.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { STORAGE_KEYS, readJson, writeJson } from './storage';

export interface AppearanceConfig {
  appBg: string;
  bubbleMeBg: string;
  bubbleOtherBg: string;
  /** "none", a preset id, or an image as a data URL (or an http(s) address). */
  wallpaper: string;
  overlay: number;
  blur: number;
  brightness: number;
  contrast: number;
  saturate: number;
}

export const DEFAULT_APPEARANCE: AppearanceConfig = {
  appBg: '#0a0a0a',
  bubbleMeBg: '#1a1a1a',
  bubbleOtherBg: '#1a1a1a',
  wallpaper: 'none',
  overlay: 0,
  blur: 0,
  brightness: 100,
  contrast: 100,
  saturate: 100,
};

export interface EffectSlider {
  key: 'overlay' | 'blur' | 'brightness' | 'contrast' | 'saturate';
  label: string;
  min: number;
  max: number;
  step: number;
  unit: string;
}

export const EFFECT_SLIDERS: EffectSlider[] = [
  { key: 'overlay', label: 'Затемнение', min: 0, max: 100, step: 1, unit: '%' },
  { key: 'blur', label: 'Размытие', min: 0, max: 20, step: 0.5, unit: 'px' },
  { key: 'brightness', label: 'Яркость', min: 50, max: 150, step: 1, unit: '%' },
  { key: 'contrast', label: 'Контраст', min: 50, max: 150, step: 1, unit: '%' },
  { key: 'saturate', label: 'Насыщенность', min: 0, max: 200, step: 1, unit: '%' },
];

export interface ColorPreset {
  name: string;
  value: string;
}

export const APP_BG_PRESETS: ColorPreset[] = [
  { name: 'Абсолют', value: '#000000' },
  { name: 'Офф-блэк', value: '#0a0a0a' },
  { name: 'Графит', value: '#161616' },
  { name: 'Тёплый', value: '#121010' },
  { name: 'Холодный', value: '#0c1014' },
  { name: 'Синь', value: '#0a1124' },
  { name: 'Пурпур', value: '#140a20' },
  { name: 'Сланец', value: '#0f1419' },
];

export const BUBBLE_BG_PRESETS: ColorPreset[] = [
  { name: 'Тёмный', value: '#1a1a1a' },
  { name: 'Глубокий', value: '#111111' },
  { name: 'Графит', value: '#262626' },
  { name: 'Уголь', value: '#1e1e22' },
  { name: 'Тёплый', value: '#1f1816' },
  { name: 'Бордо', value: '#2a1016' },
  { name: 'Синий', value: '#10192a' },
  { name: 'Зелёный', value: '#0f221a' },
];

export interface WallpaperPreset {
  id: string;
  name: string;
  /** CSS background-image value. */
  image: string;
  /** CSS background-size: patterns repeat, gradients cover. */
  size: string;
}

const svg = (body: string, size: number) =>
  `url("data:image/svg+xml,${encodeURIComponent(
    `<svg xmlns='http://www.w3.org/2000/svg' width='${size}' height='${size}' viewBox='0 0 ${size} ${size}'>${body}</svg>`,
  )}")`;
const glow = (tint: string) => `radial-gradient(ellipse at top, ${tint} 0%, #0a0a0a 55%, #050505 100%)`;

export const WALLPAPER_PRESETS: WallpaperPreset[] = [
  { id: 'dots', name: 'Точки', image: svg("<circle cx='2' cy='2' r='1' fill='rgba(255,255,255,0.07)'/>", 20), size: '20px 20px' },
  { id: 'grid', name: 'Сетка', image: svg("<path d='M24 0H0V24' fill='none' stroke='rgba(255,255,255,0.05)' stroke-width='1'/>", 24), size: '24px 24px' },
  { id: 'diagonal', name: 'Диагонали', image: svg("<path d='M-4 4L4 -4M0 16L16 0M12 20L20 12' stroke='rgba(255,255,255,0.05)' stroke-width='1'/>", 16), size: '16px 16px' },
  {
    id: 'hex',
    name: 'Соты',
    image: svg("<path d='M14 1L26 8V22L14 29L2 22V8Z' fill='none' stroke='rgba(255,255,255,0.05)' stroke-width='1'/>", 28),
    size: '28px 28px',
  },
  { id: 'grad-red', name: 'Бордо', image: glow('#2a0a0e'), size: 'cover' },
  { id: 'grad-blue', name: 'Ночь', image: glow('#0a1530'), size: 'cover' },
  { id: 'grad-green', name: 'Лес', image: glow('#0a2416'), size: 'cover' },
  { id: 'grad-purple', name: 'Пурпур', image: glow('#1e0a30'), size: 'cover' },
  {
    id: 'waves',
    name: 'Волны',
    image: svg("<path d='M0 10Q10 0 20 10T40 10' fill='none' stroke='rgba(255,255,255,0.05)' stroke-width='1'/>", 40),
    size: '40px 20px',
  },
  {
    id: 'noise',
    name: 'Шум',
    image: svg(
      "<filter id='n'><feTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='2'/></filter><rect width='120' height='120' filter='url(#n)' opacity='0.06'/>",
      120,
    ),
    size: '120px 120px',
  },
];

const isImageAddress = (value: string) => /^data:image\//.test(value) || /^https?:\/\//i.test(value);

/** CSS background-image and -size for a wallpaper value ("none" gives no image; unknown gives dots). */
export function wallpaperStyle(value: string | null | undefined): { image: string; size: string } {
  if (value === 'none') return { image: 'none', size: 'auto' };
  if (value && isImageAddress(value)) return { image: `url(${JSON.stringify(value)})`, size: 'cover' };
  const preset = WALLPAPER_PRESETS.find((p) => p.id === value) ?? WALLPAPER_PRESETS[0];
  return { image: preset.image, size: preset.size };
}

const COLOR = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

/** Reads the stored config; each field that is missing or invalid takes its default, numbers are clamped. */
export function parseAppearance(stored: unknown): AppearanceConfig {
  const source = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {};
  const config = { ...DEFAULT_APPEARANCE };
  for (const key of ['appBg', 'bubbleMeBg', 'bubbleOtherBg'] as const) {
    const value = source[key];
    if (typeof value === 'string' && COLOR.test(value)) config[key] = value;
  }
  if (typeof source.wallpaper === 'string') config.wallpaper = source.wallpaper;
  for (const slider of EFFECT_SLIDERS) {
    const value = source[slider.key];
    if (typeof value === 'number' && Number.isFinite(value)) config[slider.key] = Math.min(slider.max, Math.max(slider.min, value));
  }
  return config;
}

export const readAppearance = (): AppearanceConfig => parseAppearance(readJson(STORAGE_KEYS.appearance));

export function applyAppearance(config: AppearanceConfig, root: HTMLElement = document.documentElement) {
  const wallpaper = wallpaperStyle(config.wallpaper);
  const vars: Record<string, string> = {
    '--app-bg': config.appBg,
    '--bubble-me-bg': config.bubbleMeBg,
    '--bubble-other-bg': config.bubbleOtherBg,
    '--chat-wallpaper': wallpaper.image,
    '--chat-wallpaper-size': wallpaper.size,
    '--chat-overlay': String(config.overlay / 100),
    '--chat-blur': `${config.blur}px`,
    '--chat-brightness': `${config.brightness}%`,
    '--chat-contrast': `${config.contrast}%`,
    '--chat-saturate': `${config.saturate}%`,
  };
  for (const [name, value] of Object.entries(vars)) root.style.setProperty(name, value);
}

// Wallpaper photos: kept as they are when small, otherwise shrunk and re-encoded as JPEG.
export const WALLPAPER_KEEP_LIMIT = Math.round(1.3 * 819200); // 1064960 characters of data URL
export const WALLPAPER_MAX_LENGTH = Math.round(1.37 * 819200); // 1122304 characters after re-encoding
export const WALLPAPER_MAX_SIDE = 1920;
export const WALLPAPER_JPEG_QUALITY = 0.82;

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error('Не удалось прочитать файл'));
    reader.readAsDataURL(file);
  });
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('Не удалось прочитать файл'));
    image.src = src;
  });
}

/** The wallpaper value for a chosen photo; rejects with the text to show. */
export async function prepareWallpaperPhoto(file: File): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error('Нужно изображение');
  const dataUrl = await readAsDataUrl(file);
  if (dataUrl.length < WALLPAPER_KEEP_LIMIT) return dataUrl;
  const image = await loadImage(dataUrl);
  const scale = Math.min(1, WALLPAPER_MAX_SIDE / Math.max(image.naturalWidth, image.naturalHeight));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Не удалось прочитать файл');
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const jpeg = canvas.toDataURL('image/jpeg', WALLPAPER_JPEG_QUALITY);
  if (jpeg.length > WALLPAPER_MAX_LENGTH) throw new Error('Слишком большое изображение (макс. 800 КБ после сжатия)');
  return jpeg;
}

interface AppearanceValue {
  config: AppearanceConfig;
  setConfig(changes: Partial<AppearanceConfig>): void;
  reset(): void;
  presets: WallpaperPreset[];
  appBgPresets: ColorPreset[];
  bubbleBgPresets: ColorPreset[];
}

const AppearanceContext = createContext<AppearanceValue | null>(null);
const SAVE_DELAY_MS = 300;

export function AppearanceProvider({ children }: { children: ReactNode }) {
  const [config, setState] = useState<AppearanceConfig>(readAppearance);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(config);

  const update = useCallback((next: AppearanceConfig) => {
    latest.current = next;
    applyAppearance(next);
    setState(next);
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      writeJson(STORAGE_KEYS.appearance, latest.current);
    }, SAVE_DELAY_MS);
  }, []);

  // A change still waiting for its save is written when the provider goes away.
  useEffect(
    () => () => {
      if (saveTimer.current) {
        clearTimeout(saveTimer.current);
        writeJson(STORAGE_KEYS.appearance, latest.current);
      }
    },
    [],
  );

  const setConfig = useCallback((changes: Partial<AppearanceConfig>) => update({ ...latest.current, ...changes }), [update]);
  const reset = useCallback(() => update({ ...DEFAULT_APPEARANCE }), [update]);

  const value = useMemo(
    () => ({ config, setConfig, reset, presets: WALLPAPER_PRESETS, appBgPresets: APP_BG_PRESETS, bubbleBgPresets: BUBBLE_BG_PRESETS }),
    [config, setConfig, reset],
  );
  return <AppearanceContext.Provider value={value}>{children}</AppearanceContext.Provider>;
}

export function useAppearance(): AppearanceValue {
  const value = useContext(AppearanceContext);
  if (!value) throw new Error('useAppearance must be used inside <AppearanceProvider>');
  return value;
}
