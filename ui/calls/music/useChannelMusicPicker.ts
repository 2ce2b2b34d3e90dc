// View model of the channel-music picker: catalogue search (from two characters), the favourites
// tab, and which list is the widget's playlist (the one shown).
import { useCallback, useEffect, useRef, useState } from 'react';
import { musicApi, type Track } from '../../core/api';
import { favouriteToTrack } from '../../music/model';
import type { ChannelMusicModel } from './useChannelMusic';

export type PickerTab = 'results' | 'favorites';
export const MIN_QUERY = 2;
/** The mute button goes back to this volume. */
const UNMUTED_VOLUME = 0.7;

export function useChannelMusicPicker(music: ChannelMusicModel) {
  const { setPlaylist } = music;
  const [tab, setTab] = useState<PickerTab>('results');
  const [query, setQuery] = useState('');
  const [searching, setSearching] = useState(false);
  const [results, setResults] = useState<Track[]>([]);
  const [favorites, setFavorites] = useState<Track[]>([]);
  const shownTab = useRef(tab);
  shownTab.current = tab;

  const loadFavorites = useCallback(() => {
    musicApi.getFavorites().then(
      (list) => {
        if (!Array.isArray(list)) return;
        const tracks = list.map(favouriteToTrack);
        setFavorites(tracks);
        if (shownTab.current === 'favorites') setPlaylist(tracks);
      },
      () => {}, // the list stays as it was
    );
  }, [setPlaylist]);

  useEffect(loadFavorites, [loadFavorites]);

  const search = useCallback(async () => {
    const text = query.trim();
    if (text.length < MIN_QUERY || searching) return;
    setSearching(true);
    setTab('results');
    try {
      const answer = await musicApi.searchMusic(text);
      const tracks = Array.isArray(answer?.tracks) ? answer.tracks : [];
      setResults(tracks);
      setPlaylist(tracks);
    } catch {
      // back to idle with the previous list
    } finally {
      setSearching(false);
    }
  }, [query, searching, setPlaylist]);

  const showTab = (next: PickerTab) => {
    setTab(next);
    if (next === 'favorites') {
      setPlaylist(favorites);
      loadFavorites();
    } else setPlaylist(results);
  };

  return {
    tab,
    showTab,
    query,
    setQuery,
    searching,
    canSearch: query.trim().length >= MIN_QUERY && !searching,
    search: () => void search(),
    shown: tab === 'results' ? results : favorites,
    emptyText: tab === 'favorites' ? 'Нет избранных треков' : searching ? 'Поиск...' : 'Введите запрос',
    toggleMute: () => music.setVolume(music.volume > 0 ? 0 : UNMUTED_VOLUME),
  };
}
