// View model of a voice channel's music in the call view: the entry mirrored from the hub's events
// (events of other channels are ignored), the commands to the hub, the picker's playlist, the
// chosen quality and the channel-music volume. The service decides the state; the page's own
// commands only update the widget at once.
import { useCallback, useEffect, useMemo, useReducer, useState } from 'react';
import type { Track } from '../../core/api';
import { useHub, useHubEvent } from '../../core/hubContext';
import { useCallSession } from '../useCallSession';
import { readChannelMusicQuality, STORAGE_KEYS, writeItem } from '../../core/storage';
import { NO_MUSIC, elapsedSeconds, storedTrack, qualityOrDefault, reduceMusic, seekTarget, stepTrack, upNext, type ChannelMusicEvent, type ChannelMusicState, type InitialEntry, type QualityKey } from './model';

const reducer = (state: ChannelMusicState, event: ChannelMusicEvent) => reduceMusic(state, event, Date.now());

export function useChannelMusic(channelId: number, initial: InitialEntry | null) {
  const hub = useHub();
  const { serverMusic } = useCallSession();
  const [state, dispatch] = useReducer(reducer, NO_MUSIC);
  const [playlist, setPlaylist] = useState<Track[]>([]);
  const [quality, setQualityState] = useState<QualityKey>(() => qualityOrDefault(readChannelMusicQuality()));
  const [volume, setVolumeState] = useState(() => serverMusic.volume());
  const [pickerOpen, setPickerOpen] = useState(false);

  useEffect(() => dispatch({ kind: 'initial', entry: initial }), [initial]);

  const ours = (event: { channelId?: unknown } | undefined) => event?.channelId === channelId;
  useHubEvent('ChannelMusicPlaying', (event) => {
    if (ours(event) && event.track) dispatch({ kind: 'playing', track: event.track, startedBy: event.startedBy ?? '' });
  });
  useHubEvent('ChannelMusicStopped', (event) => ours(event) && dispatch({ kind: 'stopped' }));
  useHubEvent('ChannelMusicSeeked', (event) => {
    if (ours(event)) dispatch({ kind: 'seeked', seekToSec: event.seekToSec, startedAtMs: event.startedAtMs });
  });
  useHubEvent('ChannelMusicPaused', (event) => ours(event) && dispatch({ kind: 'paused', pausedAtSec: event.pausedAtSec }));
  useHubEvent('ChannelMusicResumed', (event) => ours(event) && dispatch({ kind: 'resumed', startedAtMs: event.startedAtMs }));

  const command = useCallback(
    (method: string, ...args: unknown[]) => hub.invoke(method, channelId, ...args).catch((error: unknown) => console.warn('[ServerMusic]', method, 'failed:', error)),
    [hub, channelId],
  );

  const play = useCallback(
    (track: Track, chosen: QualityKey = quality) => {
      setQualityState(chosen);
      writeItem(STORAGE_KEYS.channelMusicQuality, chosen);
      dispatch({ kind: 'local-play', track, quality: chosen });
      // Only the catalogue id counts on the service; the rest is sent as the hub method expects it.
      void command('PlayMusicInChannel', { ...storedTrack(track), startedByUserId: 0, startedByNickname: '', quality: chosen });
    },
    [command, quality],
  );

  const stop = useCallback(() => {
    serverMusic.cleanup();
    dispatch({ kind: 'local-stop' });
    void command('StopMusicInChannel');
  }, [command, serverMusic]);

  const togglePause = useCallback(() => {
    if (state.paused) {
      dispatch({ kind: 'resumed' });
      void command('ResumeMusicInChannel');
      return;
    }
    const at = elapsedSeconds(state, Date.now());
    dispatch({ kind: 'paused', pausedAtSec: at });
    void command('PauseMusicInChannel', at);
  }, [command, state]);

  const seek = useCallback(
    (fraction: number) => {
      const target = seekTarget(fraction, state.duration);
      if (target === null) return;
      dispatch({ kind: 'seeked', seekToSec: target });
      void command('SeekMusicInChannel', target);
    },
    [command, state.duration],
  );

  const step = useCallback(
    (direction: 1 | -1) => {
      const track = state.entry ? stepTrack(playlist, state.entry.trackId, direction) : null;
      if (track) play(track);
    },
    [play, playlist, state.entry],
  );

  const setVolume = useCallback(
    (value: number) => {
      serverMusic.setVolume(value);
      setVolumeState(serverMusic.volume());
    },
    [serverMusic],
  );

  return {
    channelId,
    state,
    /** Seconds played at `now` (the widget ticks it). */
    elapsedAt: (now: number) => elapsedSeconds(state, now),
    playlist,
    setPlaylist,
    upNext: useMemo(() => upNext(playlist, state.entry?.trackId), [playlist, state.entry?.trackId]),
    quality,
    setQuality: (key: QualityKey) => {
      setQualityState(key);
      writeItem(STORAGE_KEYS.channelMusicQuality, key);
    },
    volume,
    setVolume,
    play,
    stop,
    togglePause,
    seek,
    next: () => step(1),
    previous: () => step(-1),
    pickerOpen,
    openPicker: () => setPickerOpen(true),
    closePicker: () => setPickerOpen(false),
  };
}

export type ChannelMusicModel = ReturnType<typeof useChannelMusic>;
