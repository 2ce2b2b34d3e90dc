// Pure rules of the music screens: values derived from a track id, times, list positions, the
// playlist order, suggestions, chips, the chart, the frequency bars, chat music cards and names of
// uploaded files.
import type { Favorite, MusicSection, Track } from '../core/api';

/** A fraction in [0, 1) from a string hash (31 × h + code unit, signed 32-bit). */
export function hashFraction(id: string): number {
  let hash = 0;
  for (let i = 0; i < id.length; i++) hash = (Math.imul(hash, 31) + id.charCodeAt(i)) | 0;
  return ((hash >>> 0) % 1_000_000) / 1_000_000;
}

export const playCount = (id: string) => Math.floor(100_000 + hashFraction(id) * 95_000_000);

/** 1234567 → "1.2M", 150000 → "150K", 999 → "999". */
export function formatCount(count: number): string {
  const short = (value: number, suffix: string) => `${value.toFixed(1).replace(/\.0$/, '')}${suffix}`;
  if (count >= 1_000_000) return short(count / 1_000_000, 'M');
  if (count >= 1_000) return short(count / 1_000, 'K');
  return String(count);
}

export const bpmText = (id: string | null | undefined) => (id ? String(92 + Math.floor(hashFraction(id) * 60)) : '--');

export const COVER_REDS = ['#b30024', '#7a0019', '#c1002a', '#5e000f', '#e0002e', '#8f0020', '#a30024', '#3a0008', '#cc002a', '#660014', '#a8001f', '#4d000a'];

export const coverColour = (id: string) => COVER_REDS[Math.floor(hashFraction(id) * 12)];

/** Initials of the fallback cover: two words' first letters of the artist, else the title, else "?". */
export function coverInitials(artist: string, title: string): string {
  const source = artist.trim() || title.trim();
  if (!source) return '?';
  const words = source.split(/\s+/);
  const letters = words.length > 1 ? words[0][0] + words[1][0] : [...words[0]].slice(0, 2).join('');
  return letters.toUpperCase();
}

/** Minutes and two-digit seconds; missing, infinite or negative values show "0:00". */
export function formatTime(seconds: number | null | undefined): string {
  if (seconds == null || !Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "03 / 12": the current track's place in the shown list; "00" without a track, "??" when absent. */
export function positionLabel(list: readonly Track[], currentId: string | null): string {
  if (!currentId) return `00 / ${two(list.length)}`;
  const index = list.findIndex((t) => t.id === currentId);
  return `${index < 0 ? '??' : two(index + 1)} / ${two(list.length)}`;
}

export type RepeatMode = 'off' | 'all' | 'one';
export const nextRepeat = (mode: RepeatMode): RepeatMode => (mode === 'off' ? 'all' : mode === 'all' ? 'one' : 'off');

/**
 * Positions in the playlist, not track ids: a playlist may hold the same track twice, and looking
 * the current track up by id would jump back to its first copy and loop between the two.
 */
export const positionAfter = (length: number, position: number) => (position >= 0 && position + 1 < length ? position + 1 : null);
export const positionBefore = (length: number, position: number) => (position > 0 && position < length ? position - 1 : null);

/** Where the player goes when a track ends. */
export function positionOnEnd(length: number, position: number, repeat: RepeatMode): number | null {
  if (repeat === 'one' && position >= 0) return position;
  const next = positionAfter(length, position);
  if (next === null && repeat === 'all' && length > 0) return 0;
  return next;
}

/** The position a chosen track takes in a new playlist: the given one, else its first copy. */
export function positionIn(playlist: readonly Track[], track: Track, hint?: number): number {
  if (hint !== undefined && playlist[hint]?.id === track.id) return hint;
  return playlist.findIndex((t) => t.id === track.id);
}

/** Home sections flattened in order, repeated ids dropped. */
export function flattenHome(sections: readonly MusicSection[] | null | undefined): Track[] {
  const seen = new Set<string>();
  const tracks: Track[] = [];
  for (const section of Array.isArray(sections) ? sections : []) {
    for (const track of Array.isArray(section?.tracks) ? section.tracks : []) {
      if (!track || seen.has(track.id)) continue;
      seen.add(track.id);
      tracks.push(track);
    }
  }
  return tracks;
}

export const favouriteToTrack = (f: Favorite): Track => ({
  id: f.trackId,
  title: f.title,
  artist: f.artist,
  audioUrl: f.audioUrl,
  coverUrl: f.coverUrl,
  duration: f.duration,
});

export type Suggestion = { kind: 'track'; track: Track } | { kind: 'artist'; artist: string };

/** Up to 6 suggestions from the home tracks: titles that contain the query, then each artist once. */
export function suggestionsFor(tracks: readonly Track[], query: string, limit = 6): Suggestion[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const out: Suggestion[] = [];
  const artists = new Set<string>();
  for (const track of tracks) {
    if (out.length >= limit) break;
    if (track.title.toLowerCase().includes(q)) out.push({ kind: 'track', track });
    const artistKey = track.artist.toLowerCase();
    if (out.length < limit && artistKey.includes(q) && !artists.has(artistKey)) {
      artists.add(artistKey);
      out.push({ kind: 'artist', artist: track.artist });
    }
  }
  return out;
}

/** Splits a text into runs, marking those that match the query (case-insensitive). */
export function highlightRuns(text: string, query: string): { text: string; match: boolean }[] {
  const q = query.trim().toLowerCase();
  if (!q) return [{ text, match: false }];
  const runs: { text: string; match: boolean }[] = [];
  const lower = text.toLowerCase();
  let from = 0;
  for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, from)) {
    if (at > from) runs.push({ text: text.slice(from, at), match: false });
    runs.push({ text: text.slice(at, at + q.length), match: true });
    from = at + q.length;
  }
  if (from < text.length) runs.push({ text: text.slice(from), match: false });
  return runs;
}

export const CHIPS = ['Все', 'Треки', 'Артисты', 'Альбомы', 'Плейлисты'] as const;
export type Chip = (typeof CHIPS)[number];

export function applyChip(list: readonly Track[], chip: Chip): Track[] {
  if (chip === 'Артисты') return [...list].sort((a, b) => a.artist.localeCompare(b.artist));
  if (chip === 'Альбомы') return [...list].sort((a, b) => a.title.localeCompare(b.title));
  return [...list];
}

export const chartOf = (tracks: readonly Track[]) => [...tracks].sort((a, b) => playCount(b.id) - playCount(a.id));

const TREND = ['up', 'up', 'flat', 'up', 'down', 'up', 'flat', 'down', 'up', 'down', 'flat', 'up'] as const;

/** The chart's trend mark by rank (from 0): up "+rank+2", down "−rank", flat " 0". */
export function trendAt(rank: number): { direction: (typeof TREND)[number]; text: string } {
  const direction = TREND[rank % TREND.length];
  const text = direction === 'up' ? `+${rank + 2}` : direction === 'down' ? `−${rank}` : ' 0';
  return { direction, text };
}

/** Height of frequency bar i at time t (seconds) while playing; 0.1 at rest. */
export const barLevel = (i: number, t: number, playing: boolean) =>
  playing ? 0.2 + (Math.sin(t * (1 + 0.3 * i) + i) * 0.4 + 0.5) * 0.7 : 0.1;

export function shuffled<T>(list: readonly T[], random = Math.random): T[] {
  return [...list].sort(() => random() - 0.5);
}

/** Metadata of a chat music attachment. */
export interface MusicMeta {
  title?: string;
  artist?: string;
  cover?: string;
  duration?: string;
  trackId?: string;
  source?: string;
}

export function parseMeta(meta: unknown): MusicMeta {
  if (meta && typeof meta === 'object') return meta as MusicMeta;
  if (typeof meta !== 'string' || meta === '') return {};
  try {
    const value: unknown = JSON.parse(meta);
    return value && typeof value === 'object' ? (value as MusicMeta) : {};
  } catch {
    return {};
  }
}

const SEPARATOR = ' — ';
const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/** The track a chat music card plays, from the attachment URL, its metadata and the file name. */
export function chatCardTrack(audioUrl: string, meta: MusicMeta, fileName: string): Track {
  const name = fileName ?? '';
  const cut = name.indexOf(SEPARATOR);
  const title = text(meta.title) || (cut >= 0 ? name.slice(cut + SEPARATOR.length) : name) || 'Музыка';
  const artist = text(meta.artist) || (cut >= 0 ? name.slice(0, cut) : name) || '';
  return {
    id: text(meta.trackId) || `chat:${audioUrl}`,
    title,
    artist,
    audioUrl,
    coverUrl: text(meta.cover),
    duration: text(meta.duration),
  };
}

/** Metadata of an uploaded music file: "Artist — Title.mp3" → artist and title; else the name is the title. */
export function uploadMeta(fileName: string): MusicMeta {
  const dot = fileName.lastIndexOf('.');
  const base = dot > 0 ? fileName.slice(0, dot) : fileName;
  const cut = base.indexOf(SEPARATOR, 1);
  const split = cut > 0 ? { artist: base.slice(0, cut).trim(), title: base.slice(cut + SEPARATOR.length).trim() } : { artist: '', title: base };
  return { ...split, cover: '', duration: '', source: 'upload' };
}
