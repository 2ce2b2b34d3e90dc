// React views of the global music player: its state, and (for the views that show it) the
// position, which changes on every animation frame while playing.
import { useSyncExternalStore } from 'react';
import { globalPlayer, type MusicPlayer, type PlayerProgress, type PlayerState } from './player';

export function usePlayer(): { player: MusicPlayer; state: PlayerState } {
  const player = globalPlayer();
  const state = useSyncExternalStore(player.subscribe, player.getSnapshot);
  return { player, state };
}

export function usePlayerProgress(): PlayerProgress {
  const player = globalPlayer();
  return useSyncExternalStore(player.subscribeProgress, player.getProgress);
}
