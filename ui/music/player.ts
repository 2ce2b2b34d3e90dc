// The page's one music player, as a store outside React: the music page, the mini player and chat
// music cards are views of it. Its sound goes through a Web Audio graph whose output is a media
// stream played by an audio element: the engine cannot choose the output of an audio context, but
// it can of an element, so the chosen speaker holds for music too. Nothing audible is created
// before the first play.
import { mediaUrl, type Track } from '../core/api';
import { applyToElement, onSinkChange } from '../core/audioSink';
import { SESSION_ENDED_EVENT } from '../core/auth';
import { readJson, readMusicVolume, STORAGE_KEYS, writeItem, writeJson } from '../core/storage';
import { createEmitter } from '../core/store';
import { positionAfter, positionBefore, positionIn, positionOnEnd, type RepeatMode } from './model';

export interface PlayerState {
  currentTrack: Track | null;
  isPlaying: boolean;
  volume: number;
  playlist: readonly Track[];
  /** Place of the current track in the playlist; -1 when it is not in it. */
  position: number;
  repeat: RepeatMode;
}

/** Where the current track is; published on every animation frame while playing, so it has its
 *  own subscription and only the progress views re-render that often. */
export interface PlayerProgress {
  /** 0..1 of the current track. */
  progress: number;
  /** Seconds. */
  duration: number;
  currentTime: number;
}

const NO_PROGRESS: PlayerProgress = { progress: 0, duration: 0, currentTime: 0 };

export const GLOBAL_MUSIC_EVENT = 'zorvane:global-music-state';

/** The Web Audio path: element source → gain (volume) → media stream → output element. */
interface Graph {
  context: AudioContext;
  gain: GainNode;
  output: HTMLAudioElement;
}

function isTrack(value: unknown): value is Track {
  return !!value && typeof value === 'object' && typeof (value as Track).id === 'string' && (value as Track).id !== '';
}

export function createMusicPlayer(win: Window = window) {
  const changes = createEmitter();
  const ticks = createEmitter();
  let progress: PlayerProgress = NO_PROGRESS;
  let state: PlayerState = {
    currentTrack: null,
    isPlaying: false,
    volume: readMusicVolume(),
    playlist: [],
    position: -1,
    repeat: 'off',
  };
  let audio: HTMLAudioElement | null = null;
  let graph: Graph | null = null;
  let graphFailed = false;
  let frame = 0;
  /** A restored track is loaded lazily: the element appears on the first play, then seeks here. */
  let pendingSeek = 0;

  const announce = (before: PlayerState) => {
    if (before.currentTrack?.id === state.currentTrack?.id && before.isPlaying === state.isPlaying) return;
    win.dispatchEvent(new CustomEvent(GLOBAL_MUSIC_EVENT, { detail: { trackId: state.currentTrack?.id ?? null, isPlaying: state.isPlaying } }));
  };

  const publish = (patch: Partial<PlayerState>) => {
    const before = state;
    state = { ...state, ...patch };
    changes.emit();
    announce(before);
  };

  const publishProgress = (next: PlayerProgress) => {
    progress = next;
    ticks.emit();
  };

  const ensureGraph = (): Graph | null => {
    if (graph || graphFailed) return graph;
    try {
      const context = new AudioContext();
      const gain = context.createGain();
      gain.gain.value = state.volume;
      const stream = context.createMediaStreamDestination();
      gain.connect(stream);
      const output = new Audio();
      output.srcObject = stream.stream;
      void applyToElement(output);
      onSinkChange(() => void applyToElement(output));
      graph = { context, gain, output };
    } catch (error) {
      // Without Web Audio the element plays by itself on the default output.
      console.warn('[APP] music output without Web Audio:', error);
      graphFailed = true;
    }
    return graph;
  };

  const stopLoop = () => {
    if (frame) win.cancelAnimationFrame(frame);
    frame = 0;
  };

  const tick = () => {
    frame = 0;
    if (!audio || !state.isPlaying) return;
    const duration = audio.duration;
    if (Number.isFinite(duration) && duration > 0) {
      publishProgress({ currentTime: audio.currentTime, duration, progress: audio.currentTime / duration });
    }
    frame = win.requestAnimationFrame(tick);
  };

  const startLoop = () => {
    stopLoop();
    frame = win.requestAnimationFrame(tick);
  };

  const dropAudio = () => {
    stopLoop();
    if (!audio) return;
    audio.pause();
    audio.onended = null;
    audio.removeAttribute('src');
    audio.load();
    audio = null;
  };

  /** Creates the element of the current track, routed into the graph once. */
  const createAudio = (track: Track): HTMLAudioElement => {
    const element = new Audio();
    element.crossOrigin = 'anonymous';
    element.preload = 'auto';
    element.src = mediaUrl(track.audioUrl) ?? '';
    const route = ensureGraph();
    if (route) route.context.createMediaElementSource(element).connect(route.gain);
    else element.volume = state.volume;
    element.onended = onEnded;
    return element;
  };

  const start = async () => {
    if (!audio) return;
    const route = graph;
    try {
      if (route) {
        if (route.context.state === 'suspended') await route.context.resume();
        await route.output.play();
      }
      await audio.play();
    } catch (error) {
      // The engine refused to start (no user gesture): stay paused.
      console.warn('[APP] music playback refused:', error);
      stopLoop();
      publish({ isPlaying: false });
    }
  };

  const playAt = (position: number) => {
    const track = state.playlist[position];
    if (track) playTrack(track, undefined, true, position);
  };

  function onEnded() {
    const next = positionOnEnd(state.playlist.length, state.position, state.repeat);
    if (next !== null) {
      playAt(next);
      return;
    }
    stopLoop();
    publish({ isPlaying: false });
    publishProgress({ ...progress, progress: 0, currentTime: 0 });
    save();
  }

  const save = () => {
    if (!state.currentTrack) return;
    writeJson(STORAGE_KEYS.playerState, { track: state.currentTrack, time: audio?.currentTime ?? progress.currentTime, playlist: state.playlist });
  };

  /**
   * Replaces the current audio with this track. `position` says which copy of a repeated track was
   * chosen; without it the first copy in the playlist is taken.
   */
  function playTrack(track: Track, playlist?: readonly Track[], autoplay = true, position?: number) {
    dropAudio();
    pendingSeek = 0;
    const list = playlist ? [...playlist] : state.playlist;
    audio = autoplay ? createAudio(track) : null;
    publish({
      currentTrack: track,
      playlist: list,
      position: positionIn(list, track, position),
      isPlaying: autoplay,
    });
    publishProgress(NO_PROGRESS);
    if (autoplay) {
      void start();
      startLoop();
    }
    save();
  }

  const player = {
    subscribe: changes.subscribe,
    getSnapshot: () => state,
    subscribeProgress: ticks.subscribe,
    getProgress: () => progress,
    playTrack,
    togglePlay() {
      const track = state.currentTrack;
      if (!track) return;
      if (state.isPlaying) {
        audio?.pause();
        stopLoop();
        publish({ isPlaying: false });
        save();
        return;
      }
      if (!audio) {
        audio = createAudio(track);
        if (pendingSeek > 0) audio.currentTime = pendingSeek;
        pendingSeek = 0;
      }
      publish({ isPlaying: true });
      void start();
      startLoop();
    },
    playNext() {
      const next = positionAfter(state.playlist.length, state.position);
      if (next !== null) playAt(next);
    },
    playPrev() {
      const previous = positionBefore(state.playlist.length, state.position);
      if (previous !== null) playAt(previous);
    },
    stop() {
      dropAudio();
      pendingSeek = 0;
      publish({ currentTrack: null, isPlaying: false });
      publishProgress(NO_PROGRESS);
    },
    setVolume(volume: number) {
      const value = Math.min(1, Math.max(0, volume));
      publish({ volume: value });
      writeItem(STORAGE_KEYS.musicVolume, String(value));
      if (graph) graph.gain.gain.value = value;
      else if (audio) audio.volume = value;
    },
    seek(seconds: number) {
      if (!state.currentTrack) return;
      const duration = audio && Number.isFinite(audio.duration) ? audio.duration : progress.duration;
      const time = Math.max(0, duration > 0 ? Math.min(seconds, duration) : seconds);
      if (audio) audio.currentTime = time;
      else pendingSeek = time;
      publishProgress({ duration, currentTime: time, progress: duration > 0 ? time / duration : 0 });
    },
    setRepeat(repeat: RepeatMode) {
      publish({ repeat });
    },
    /** Loads the track saved by an earlier session, paused, at its saved time. */
    restore() {
      const saved = readJson<{ track?: unknown; time?: unknown; playlist?: unknown }>(STORAGE_KEYS.playerState);
      if (!saved || !isTrack(saved.track)) return;
      const playlist = Array.isArray(saved.playlist) ? saved.playlist.filter(isTrack) : [];
      playTrack(saved.track, playlist.length ? playlist : [saved.track], false);
      const time = Number(saved.time);
      if (Number.isFinite(time) && time > 0) {
        pendingSeek = time;
        publishProgress({ ...progress, currentTime: time });
      }
    },
    save,
    /** The element of the current track (for diagnostics and tests); null before the first play. */
    audioElement: () => audio,
    /** The element that plays the mixed output on the chosen speaker; null before the first play. */
    outputElement: () => graph?.output ?? null,
  };
  return player;
}

export type MusicPlayer = ReturnType<typeof createMusicPlayer>;

declare global {
  interface Window {
    /** The page's global music player, for components that are not handed it. */
    zorvaneMusicPlayer?: MusicPlayer;
  }
}

let shared: MusicPlayer | null = null;

/** The page's player, created and published on first use; the saved track is restored paused. */
export function globalPlayer(): MusicPlayer {
  if (shared) return shared;
  shared = createMusicPlayer();
  window.zorvaneMusicPlayer = shared;
  shared.restore();
  window.addEventListener('pagehide', shared.save);
  window.addEventListener(SESSION_ENDED_EVENT, shared.stop);
  return shared;
}
