// Every local-storage key of the main page, with its default and the rule for values it does not
// recognise. Storage may be unavailable (private modes, quota): reads fall back to the default and
// failed writes are ignored.

export const STORAGE_KEYS = {
  token: 'token',
  theme: 'zorvane-theme',
  accent: 'zorvane-accent',
  appearance: 'zorvane-appearance',
  selfStatus: 'zorvane-self-status',
  devices: 'rtc-devices',
  voice: 'zorvane-voice',
  playerState: 'zorvane-player-state',
  favTracks: 'zorvane-fav-tracks',
  musicVolume: 'music-volume',
  channelMusicVolume: 'channel-music-volume',
  channelMusicQuality: 'channel-music-quality',
  hifi: 'mp-hifi',
  gapless: 'mp-gapless',
  glow: 'mp-glow',
  normalize: 'mp-normalize',
  region: 'mp-region',
  visualMode: 'mp-visualMode',
  logLevel: 'zorvane-log-level',
  /** Followed by the account's user id: the texts typed while they could not be sent. */
  outboxPrefix: 'zorvane-outbox-',
} as const;

export function readItem(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage full or unavailable: the setting lasts for this session only
  }
}

export function removeItem(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // unavailable storage holds nothing to remove
  }
}

/** Parsed JSON under `key`, or null when absent or unreadable. */
export function readJson<T = unknown>(key: string): T | null {
  const text = readItem(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeItem(key, JSON.stringify(value));
}

// Session

export const readToken = (): string | null => readItem(STORAGE_KEYS.token) || null;
export const writeToken = (token: string) => {
  // Only a real token: "undefined" or "" under `token` would pass for a session.
  if (typeof token === 'string' && token !== '') writeItem(STORAGE_KEYS.token, token);
};
export const removeToken = () => removeItem(STORAGE_KEYS.token);

// Own status

export const SELF_STATUSES = ['online', 'idle', 'invisible', 'dnd'] as const;
export type SelfStatus = (typeof SELF_STATUSES)[number];

export function readSelfStatus(): SelfStatus {
  const value = readItem(STORAGE_KEYS.selfStatus);
  return (SELF_STATUSES as readonly string[]).includes(value ?? '') ? (value as SelfStatus) : 'online';
}

// Call devices

export interface DeviceSelection {
  audioInputId: string;
  videoInputId: string;
  audioOutputId: string;
}

export function readDeviceSelection(): DeviceSelection {
  const stored = readJson<Record<string, unknown>>(STORAGE_KEYS.devices);
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const obj = stored && typeof stored === 'object' ? stored : {};
  return { audioInputId: text(obj.audioInputId), videoInputId: text(obj.videoInputId), audioOutputId: text(obj.audioOutputId) };
}

// Music and channel music settings

function readVolume(key: string, fallback: number): number {
  const text = readItem(key);
  const value = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(value) && value >= 0 && value <= 1 ? value : fallback;
}

export const readMusicVolume = () => readVolume(STORAGE_KEYS.musicVolume, 0.7);
export const readChannelMusicVolume = () => readVolume(STORAGE_KEYS.channelMusicVolume, 0.5);
export const readChannelMusicQuality = () => readItem(STORAGE_KEYS.channelMusicQuality) || 'high';

/** `mp-hifi`, `mp-gapless`, `mp-glow`: on unless stored as "0". */
export const readFlagDefaultOn = (key: string) => readItem(key) !== '0';
/** `mp-normalize`: off unless stored as "1". */
export const readFlagDefaultOff = (key: string) => readItem(key) === '1';
export const writeFlag = (key: string, on: boolean) => writeItem(key, on ? '1' : '0');

export const readRegion = () => readItem(STORAGE_KEYS.region) || 'RU';

export const VISUAL_MODES = ['sphere', 'particles', 'vinyl', 'waves'] as const;
export type VisualMode = (typeof VISUAL_MODES)[number];
export function readVisualMode(): VisualMode {
  const value = readItem(STORAGE_KEYS.visualMode);
  return (VISUAL_MODES as readonly string[]).includes(value ?? '') ? (value as VisualMode) : 'sphere';
}

export function readFavTracks(): string[] {
  const value = readJson<unknown>(STORAGE_KEYS.favTracks);
  return Array.isArray(value) ? value.map(String) : [];
}

/** The joined voice channel, kept for the rejoin after a restart. */
export interface StoredVoice {
  channelId: number;
  channelName: string;
  serverName: string;
  serverId: number;
}

/**
 * The voice channel `userId` had joined. The stored state names its account: another account signing
 * in on this machine must not rejoin it, so theirs (or one naming no account) is dropped.
 */
export function readVoice(userId: number): StoredVoice | null {
  const value = readJson<StoredVoice & { userId?: unknown }>(STORAGE_KEYS.voice);
  if (!value || typeof value !== 'object' || value.channelId == null) return null;
  if (value.userId !== userId) {
    removeItem(STORAGE_KEYS.voice);
    return null;
  }
  const { channelId, channelName, serverName, serverId } = value;
  return { channelId, channelName, serverName, serverId };
}

export function writeVoice(userId: number, voice: StoredVoice | null): void {
  if (voice) writeJson(STORAGE_KEYS.voice, { ...voice, userId });
  else removeItem(STORAGE_KEYS.voice);
}

export interface StoredPlayerState {
  track: unknown;
  time: number;
  playlist: unknown[];
}

export function readPlayerState(): StoredPlayerState | null {
  const value = readJson<StoredPlayerState>(STORAGE_KEYS.playerState);
  return value && typeof value === 'object' && value.track ? value : null;
}
