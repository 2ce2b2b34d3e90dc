// Music library operations and records: search, home sections, favourites, the catalogue browsers
// and listening preferences.
import { del, get, post, q, type Id } from './request';

/** A track as the service returns it and as the player holds it. */
export interface Track {
  /** Catalogue id; for music from a chat message, the message's track id or "chat:" + audio URL. */
  id: string;
  title: string;
  artist: string;
  /** Service path (beginning with "/") or absolute address; play it through `mediaUrl`. */
  audioUrl: string;
  coverUrl: string;
  /** Display length, such as "3:41". */
  duration: string;
}

/** What the operations that send or store a track read from it. */
export interface TrackLike {
  id: string | number;
  title: string;
  artist: string;
  audioUrl: string;
  coverUrl?: string | null;
  duration?: string | number;
}

/** A track stored under its catalogue id (favourites, channel music). */
export interface StoredTrack {
  trackId: string;
  title: string;
  artist: string;
  audioUrl: string;
  coverUrl: string;
  /** Display length, such as "3:41". */
  duration: string;
}

/** A favourite becomes a track by taking `trackId` as `id`. */
export interface Favorite extends StoredTrack {
  /** 0 for one added locally. */
  id: number;
  addedAt: string;
}

export interface MusicSection {
  title?: string;
  tracks: Track[];
}

export interface MusicSearchAnswer {
  tracks: Track[];
}

/** Body of the send-music operations of chats, groups and server channels. */
export function musicMessageBody(track: TrackLike, replyToId: number | null | undefined) {
  return {
    trackId: track.id,
    title: track.title,
    artist: track.artist,
    audioUrl: track.audioUrl,
    cover: track.coverUrl,
    duration: track.duration,
    replyToId: replyToId ?? null,
  };
}

// Operations no screen calls yet answer `unknown` until a screen declares what it reads.
export const musicApi = {
  searchMusic: (text: string) => get<MusicSearchAnswer>(`/api/music/search?q=${q(text)}`),
  getMusicHome: () => get<MusicSection[]>('/api/music/home'),
  getFavorites: () => get<Favorite[]>('/api/music/favorites'),
  addFavorite: (track: TrackLike) =>
    post('/api/music/favorites', {
      trackId: track.id,
      title: track.title,
      artist: track.artist,
      audioUrl: track.audioUrl,
      coverUrl: track.coverUrl,
      duration: track.duration,
    }),
  removeFavorite: (trackId: Id) => del(`/api/music/favorites/${q(String(trackId))}`),
  getCollections: () => get<unknown>('/api/music/collections'),
  getCollection: (path: string) => get<unknown>(`/api/music/collection?path=${q(path)}`),
  getGenres: () => get<unknown>('/api/music/genres'),
  getGenre: (genre: string) => get<unknown>(`/api/music/genre/${genre}`),
  getChart: (chart: string) => get<unknown>(`/api/music/chart/${chart}`),
  getArtistsList: (offset?: number) => get<unknown>(`/api/music/artists${offset ? `?offset=${offset}` : ''}`),
  getArtist: (artistId: Id) => get<unknown>(`/api/music/artist/${artistId}`),
  getOnboardingStatus: () => get<unknown>('/api/music/onboarding-status'),
  getPreferences: () => get<unknown>('/api/music/preferences'),
  savePreferences: (genres: string[], artists: string[]) => post('/api/music/preferences', { genres, artists }),
  recordListen: (trackId: Id, title: string, artist: string, durationSec: number) =>
    post('/api/music/listen', { trackId, title, artist, durationSec }),
  getWave: (refresh?: boolean) => get<unknown>(`/api/music/wave${refresh === true ? '?refresh=true' : ''}`),
};
