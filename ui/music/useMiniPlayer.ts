// View model of the mini player: the global player plus the local heart set, the volume toggle,
// the seek hint and the expanded panel with what plays next.
import { useState } from 'react';
import type { Track } from '../core/api';
import { readFavTracks, STORAGE_KEYS, writeJson } from '../core/storage';
import { usePlayer } from './usePlayer';

export const DEFAULT_VOLUME = 0.7;

export function useMiniPlayer() {
  const { player, state } = usePlayer();
  const [favs, setFavs] = useState<string[]>(readFavTracks);
  const [expanded, setExpanded] = useState(false);
  const track = state.currentTrack;
  const faved = !!track && favs.includes(track.id);
  const upcoming = state.position >= 0 ? state.playlist.slice(state.position + 1) : [];

  return {
    player,
    state,
    track,
    faved,
    /** The heart keeps a local set of track ids (not the service favourites). */
    toggleFav: () => {
      if (!track) return;
      const next = faved ? favs.filter((id) => id !== track.id) : [...favs, track.id];
      writeJson(STORAGE_KEYS.favTracks, next);
      setFavs(next);
    },
    toggleMute: () => player.setVolume(state.volume > 0 ? 0 : DEFAULT_VOLUME),
    expanded,
    toggleExpanded: () => setExpanded((e) => !e),
    collapse: () => setExpanded(false),
    /** "Далее": the playlist after the current position. */
    upcoming,
    playUpcoming: (offset: number) => {
      const position = state.position + 1 + offset;
      const next: Track | undefined = state.playlist[position];
      if (next) player.playTrack(next, state.playlist, true, position);
    },
    close: () => {
      setExpanded(false);
      player.stop();
    },
  };
}
