// Pure rules of channel music: the mirrored entry from hub events, the elapsed position on the
// service's clock, track lengths, the picker's playlist steps and the quality choices.
import type { ChannelMusicEntry, StoredTrack, Track } from '../../core/api';

export const QUALITIES = [
  { key: 'low', label: 'Низкое', description: '64 kbps моно' },
  { key: 'medium', label: 'Среднее', description: '128 kbps стерео' },
  { key: 'high', label: 'Высокое', description: '256 kbps стерео' },
  { key: 'ultra', label: 'Максимум', description: '320 kbps стерео' },
] as const;

export type QualityKey = (typeof QUALITIES)[number]['key'];

export const qualityOrDefault = (value: string | null | undefined): QualityKey => QUALITIES.find((q) => q.key === value)?.key ?? 'high';

/** Four cells, as many filled as the choice's rank (1-4). */
export const qualityBar = (key: QualityKey) => {
  const rank = QUALITIES.findIndex((q) => q.key === key) + 1;
  return '▮'.repeat(rank) + '▯'.repeat(4 - rank);
};

/** "m:s" or "h:m:s" to seconds; anything else is 0. */
export function durationSeconds(text: string | null | undefined): number {
  const parts = String(text ?? '').split(':');
  const numbers = parts.map((p) => (/^\s*\d+(\.\d+)?\s*$/.test(p) ? Number(p) : NaN));
  if (numbers.some((n) => Number.isNaN(n))) return 0;
  if (numbers.length === 2) return numbers[0] * 60 + numbers[1];
  if (numbers.length === 3) return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
  return 0;
}

/** The music of one voice channel as the call view mirrors it. */
export interface ChannelMusicState {
  entry: ChannelMusicEntry | null;
  paused: boolean;
  /** The position while paused (seconds); while playing it follows `entry.startedAtMs`. */
  pausedAtSec: number;
  duration: number;
  /** A stop was seen since the view opened: the server's initial entry is no longer adopted. */
  stopSeen: boolean;
}

export const NO_MUSIC: ChannelMusicState = { entry: null, paused: false, pausedAtSec: 0, duration: 0, stopSeen: false };

/** An entry of the server's `channelMusic`, which also tells whether it is paused. */
export type InitialEntry = ChannelMusicEntry & { paused?: boolean; pausedAtSec?: number };

/** A track under its catalogue id, as channel entries and play requests carry it. */
export const storedTrack = (track: Track): StoredTrack => ({
  trackId: track.id,
  title: track.title,
  artist: track.artist,
  audioUrl: track.audioUrl,
  coverUrl: track.coverUrl,
  duration: track.duration,
});

export type ChannelMusicEvent =
  | { kind: 'playing'; track: Omit<ChannelMusicEntry, 'startedByNickname'>; startedBy: string }
  | { kind: 'stopped' }
  | { kind: 'seeked'; seekToSec: number; startedAtMs?: number }
  | { kind: 'paused'; pausedAtSec: number }
  | { kind: 'resumed'; startedAtMs?: number }
  | { kind: 'initial'; entry: InitialEntry | null }
  | { kind: 'local-play'; track: Track; quality: QualityKey }
  | { kind: 'local-stop' };

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

export function reduceMusic(state: ChannelMusicState, event: ChannelMusicEvent, now: number): ChannelMusicState {
  switch (event.kind) {
    case 'playing':
      return { ...state, entry: { ...event.track, startedByNickname: event.startedBy }, paused: false, pausedAtSec: 0, duration: durationSeconds(event.track.duration) };
    case 'stopped':
      return { ...NO_MUSIC, stopSeen: true };
    case 'local-stop':
      return { ...NO_MUSIC, stopSeen: state.stopSeen };
    case 'seeked': {
      if (!state.entry || !finite(event.seekToSec)) return state;
      const startedAtMs = finite(event.startedAtMs) ? event.startedAtMs : now - event.seekToSec * 1000;
      return { ...state, entry: { ...state.entry, startedAtMs }, pausedAtSec: state.paused ? event.seekToSec : state.pausedAtSec };
    }
    case 'paused':
      return finite(event.pausedAtSec) ? { ...state, paused: true, pausedAtSec: event.pausedAtSec } : state;
    case 'resumed': {
      if (!state.entry) return { ...state, paused: false };
      // Play goes on from where it paused, not from where the old start time says.
      const startedAtMs = finite(event.startedAtMs) ? event.startedAtMs : now - state.pausedAtSec * 1000;
      return { ...state, paused: false, entry: { ...state.entry, startedAtMs } };
    }
    case 'initial': {
      if (state.stopSeen || !event.entry) return state;
      const { paused, pausedAtSec, ...entry } = event.entry;
      return { ...state, entry, paused: paused === true, pausedAtSec: finite(pausedAtSec) ? pausedAtSec : 0, duration: durationSeconds(entry.duration) };
    }
    case 'local-play': {
      const { track, quality } = event;
      const entry: ChannelMusicEntry = { ...storedTrack(track), startedByNickname: '', startedAtMs: 0, quality };
      return { ...state, entry, paused: false, pausedAtSec: 0, duration: durationSeconds(track.duration) };
    }
  }
}

/** Seconds played: the paused position, or now minus the start on the service's clock (0 before it is known). */
export function elapsedSeconds(state: ChannelMusicState, now: number): number {
  if (!state.entry) return 0;
  if (state.paused) return state.pausedAtSec;
  if (!state.entry.startedAtMs) return 0;
  const elapsed = Math.max(0, (now - state.entry.startedAtMs) / 1000);
  return state.duration > 0 ? Math.min(elapsed, state.duration) : elapsed;
}

/** The playlist track after (step 1) or before (step -1) the current one, wrapping; null without one. */
export function stepTrack(playlist: readonly Track[], currentId: string | null | undefined, step: 1 | -1): Track | null {
  if (!currentId || playlist.length === 0) return null;
  const at = playlist.findIndex((t) => t.id === currentId);
  if (at < 0) return step === 1 ? playlist[0] : playlist[playlist.length - 1];
  return playlist[(at + step + playlist.length) % playlist.length];
}

/** Up to three tracks after the current one ("Далее"). */
export function upNext(playlist: readonly Track[], currentId: string | null | undefined): Track[] {
  if (playlist.length <= 1) return [];
  const at = playlist.findIndex((t) => t.id === currentId);
  const result: Track[] = [];
  for (let i = 1; i <= Math.min(3, playlist.length - 1); i++) result.push(playlist[(at + i + playlist.length) % playlist.length]);
  return result;
}

/** Seek target from a click's place on the bar (0..1), or null while the length is unknown. */
export function seekTarget(fraction: number, duration: number): number | null {
  if (!(duration > 0) || !Number.isFinite(fraction)) return null;
  return Math.min(1, Math.max(0, fraction)) * duration;
}
