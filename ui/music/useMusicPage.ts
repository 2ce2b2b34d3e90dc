// View model of the music page: the library (home, search, favourites, chart), suggestions, chips,
// the liked set, shuffle and repeat, and the stored settings.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { musicApi, type Favorite, type Track } from '../core/api';
import { readFlagDefaultOff, readFlagDefaultOn, readItem, readVisualMode, STORAGE_KEYS, writeFlag, writeItem, type VisualMode } from '../core/storage';
import { applyChip, chartOf, favouriteToTrack, flattenHome, nextRepeat, shuffled, suggestionsFor, type Chip, type Suggestion } from './model';
import { usePlayer } from './usePlayer';

export type MusicSectionId = 'home' | 'chart' | 'favorites' | 'settings';
export const SEARCH_DELAY_MS = 220;
export const SUGGEST_GRACE_MS = 140;

export const MUSIC_SECTIONS: { id: MusicSectionId; label: string }[] = [
  { id: 'home', label: 'Главное' },
  { id: 'chart', label: 'Чарты' },
  { id: 'favorites', label: 'Избранное' },
  { id: 'settings', label: 'Настройки' },
];

export const VISUAL_NAMES: Record<VisualMode, { badge: string; label: string }> = {
  sphere: { badge: 'СФЕРА', label: 'Сфера' },
  particles: { badge: 'ЧАСТИЦЫ', label: 'Пыль' },
  vinyl: { badge: 'ВИНИЛ', label: 'Винил' },
  waves: { badge: 'ВОЛНЫ', label: 'Волны' },
};

export const REGIONS = ['RU', 'EN', 'INT'] as const;
type FlagKey = 'hifi' | 'gapless' | 'normalize' | 'glow';

function readFlags(): Record<FlagKey, boolean> {
  return {
    hifi: readFlagDefaultOn(STORAGE_KEYS.hifi),
    gapless: readFlagDefaultOn(STORAGE_KEYS.gapless),
    normalize: readFlagDefaultOff(STORAGE_KEYS.normalize),
    glow: readFlagDefaultOn(STORAGE_KEYS.glow),
  };
}

const readRegion = () => {
  const value = readItem(STORAGE_KEYS.region);
  return (REGIONS as readonly string[]).includes(value ?? '') ? (value as string) : 'RU';
};

export function useMusicPage() {
  const { player, state } = usePlayer();
  const [section, setSection] = useState<MusicSectionId>('home');
  const [home, setHome] = useState<Track[]>([]);
  const [favorites, setFavorites] = useState<Favorite[]>([]);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<Track[]>([]);
  const [focused, setFocused] = useState(false);
  const [chip, setChip] = useState<Chip>('Все');
  const [shuffle, setShuffle] = useState(false);
  const [flags, setFlags] = useState(readFlags);
  const [region, setRegionState] = useState(readRegion);
  const [visualMode, setVisualModeState] = useState<VisualMode>(readVisualMode);
  const blurTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => {
    let current = true;
    musicApi.getMusicHome().then(
      (sections) => current && setHome(flattenHome(sections)),
      () => {},
    );
    musicApi.getFavorites().then(
      (list) => current && setFavorites(Array.isArray(list) ? list : []),
      () => {},
    );
    return () => {
      current = false;
      clearTimeout(blurTimer.current);
    };
  }, []);

  // The catalogue search, 220 ms after the last change; a newer query discards older answers.
  const trimmed = query.trim();
  useEffect(() => {
    if (!trimmed) {
      setResults([]);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      musicApi.searchMusic(trimmed).then(
        (answer) => current && setResults(Array.isArray(answer?.tracks) ? answer.tracks : []),
        () => current && setResults([]),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [trimmed]);

  const liked = useMemo(() => new Set(favorites.map((f) => f.trackId)), [favorites]);
  const favoriteTracks = useMemo(() => favorites.map(favouriteToTrack), [favorites]);
  const chart = useMemo(() => chartOf(home), [home]);

  const shown = useMemo(() => {
    const base = section === 'favorites' ? favoriteTracks : section === 'chart' ? chart : trimmed ? results : home;
    return section === 'chart' ? base : applyChip(base, chip);
  }, [section, favoriteTracks, chart, trimmed, results, home, chip]);

  const suggestions: Suggestion[] = useMemo(() => (focused && trimmed ? suggestionsFor(home, trimmed) : []), [focused, trimmed, home]);

  const toggleLike = useCallback(
    (track: Track) => {
      if (liked.has(track.id)) {
        setFavorites((list) => list.filter((f) => f.trackId !== track.id));
        musicApi.removeFavorite(track.id).catch(() => {});
      } else {
        const record: Favorite = { id: 0, trackId: track.id, title: track.title, artist: track.artist, audioUrl: track.audioUrl, coverUrl: track.coverUrl, duration: track.duration, addedAt: new Date().toISOString() };
        setFavorites((list) => [record, ...list]);
        musicApi.addFavorite(track).catch(() => {});
      }
    },
    [liked],
  );

  /** A row: the current track toggles; another plays with the shown list (shuffled when on). */
  const playRow = (track: Track, index: number) => {
    if (state.currentTrack?.id === track.id) {
      player.togglePlay();
      return;
    }
    if (shuffle) {
      const order = [track, ...shuffled(shown.filter((_, i) => i !== index))];
      player.playTrack(track, order, true, 0);
    } else {
      player.playTrack(track, shown, true, index);
    }
  };

  return {
    player,
    state,
    section,
    setSection,
    query,
    setQuery,
    searchable: section === 'home' || section === 'favorites',
    onSearchFocus: () => {
      clearTimeout(blurTimer.current);
      setFocused(true);
    },
    onSearchBlur: () => {
      clearTimeout(blurTimer.current);
      blurTimer.current = setTimeout(() => setFocused(false), SUGGEST_GRACE_MS);
    },
    /** Shown while the box is focused and the query is not empty. */
    suggestionsOpen: focused && trimmed !== '',
    suggestions,
    pickSuggestion: (suggestion: Suggestion) => {
      if (suggestion.kind === 'track') player.playTrack(suggestion.track, shown);
      else setQuery(suggestion.artist);
      setFocused(false);
    },
    chip,
    setChip,
    shown,
    isCurrent: (track: Track) => state.currentTrack?.id === track.id,
    liked,
    toggleLike,
    playRow,
    shuffle,
    toggleShuffle: () => setShuffle((s) => !s),
    cycleRepeat: () => player.setRepeat(nextRepeat(state.repeat)),
    flags,
    setFlag: (key: FlagKey, on: boolean) => {
      writeFlag(STORAGE_KEYS[key], on);
      setFlags((f) => ({ ...f, [key]: on }));
    },
    region,
    setRegion: (value: string) => {
      writeItem(STORAGE_KEYS.region, value);
      setRegionState(value);
    },
    visualMode,
    setVisualMode: (mode: VisualMode) => {
      writeItem(STORAGE_KEYS.visualMode, mode);
      setVisualModeState(mode);
    },
  };
}

export type MusicPageModel = ReturnType<typeof useMusicPage>;
