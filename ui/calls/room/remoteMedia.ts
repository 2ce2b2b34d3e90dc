// What arrives on the room's connection: the partner's camera and screens (published as videos),
// the partner's voice in the page's voice player, the audio of shared screens in players of their
// own with the listener's volumes, and room music. Audio is routed by the stream it comes in, a
// moment after it arrives, since the stream's video (which makes it a screen's) may come just after.
import { applyToElement, onSinkChange } from '../../core/audioSink';
import { registerAudioOutput } from '../../core/audioOutputs';
import { readChannelMusicVolume } from '../../core/storage';
import { clampVolume, firstVideoMid, remoteAudioRole, streamKey, type RemoteVideo } from '../model';
import type { RoomSpeaking } from './speaking';
import { videosPatch, type RoomShared } from './state';

const AUDIO_ROUTE_DELAY_MS = 60;

/** What one connection has delivered so far. */
interface Received {
  pc: RTCPeerConnection;
  /** Remote video tracks with the role their transceiver gives them. */
  videos: { track: MediaStreamTrack; kind: RemoteVideo['kind'] }[];
  voiceStreamId: string | null;
  videoStreamIds: Set<string>;
}

export interface RemoteMediaDeps extends Pick<RoomShared, 'state' | 'patch'> {
  speaking: RoomSpeaking;
}

export function createRemoteMedia({ state, patch, speaking }: RemoteMediaDeps) {
  let received: Received | null = null;
  // Players: the voice player lives for the page; screen audio and room music come and go.
  let voicePlayer: HTMLAudioElement | null = null;
  let roomMusicPlayer: HTMLAudioElement | null = null;
  let roomMusicStreamId: string | null = null;
  const screenAudioPlayers = new Map<string, { element: HTMLAudioElement; unregister: () => void }>();
  const screenAudioVolumes = new Map<string, number>();

  function newPlayer(): HTMLAudioElement {
    const element = new Audio();
    element.autoplay = true;
    element.setAttribute('playsinline', '');
    registerAudioOutput(element);
    void applyToElement(element);
    return element;
  }
  function voice(): HTMLAudioElement {
    voicePlayer ??= newPlayer();
    return voicePlayer;
  }
  onSinkChange(() => {
    void applyToElement(voicePlayer);
    void applyToElement(roomMusicPlayer);
  });

  function publishVideos(r: Received) {
    const live = r.videos.filter((v) => v.track.readyState === 'live' && !v.track.muted);
    const ordered = [...live.filter((v) => v.kind === 'camera'), ...live.filter((v) => v.kind === 'screen')];
    patch(videosPatch(ordered.map((v) => ({ kind: v.kind, stream: new MediaStream([v.track]) }))));
  }

  function stopRoomMusic() {
    if (!roomMusicPlayer) return;
    roomMusicPlayer.pause();
    roomMusicPlayer.srcObject = null;
    roomMusicPlayer = null;
    roomMusicStreamId = null;
  }

  function removeScreenAudio(key: string) {
    const player = screenAudioPlayers.get(key);
    if (!player) return;
    player.element.pause();
    player.element.srcObject = null;
    player.unregister();
    screenAudioPlayers.delete(key);
    patch({ remoteScreenAudioIds: [...screenAudioPlayers.keys()] });
  }

  function playScreenAudio(key: string, track: MediaStreamTrack) {
    removeScreenAudio(key);
    const element = new Audio();
    element.autoplay = true;
    element.setAttribute('playsinline', '');
    element.srcObject = new MediaStream([track]);
    element.volume = screenAudioVolumes.get(key) ?? 1;
    element.muted = state().isDeafened;
    const unregister = registerAudioOutput(element);
    void applyToElement(element);
    element.play().catch((error: Error) => console.warn('[WebRTC] screen audio play refused:', error.name, error.message));
    screenAudioPlayers.set(key, { element, unregister });
    patch({ remoteScreenAudioIds: [...screenAudioPlayers.keys()] });
    track.addEventListener('ended', () => removeScreenAudio(key));
  }

  function routeAudio(r: Received, track: MediaStreamTrack, stream: MediaStream | null) {
    if (received !== r) return;
    const streamId = stream?.id ?? null;
    const key = streamKey(track.id, streamId);
    const role = remoteAudioRole({ voiceStreamId: r.voiceStreamId, streamId, streamHasVideo: (stream?.getVideoTracks().length ?? 0) > 0, videoStreamIds: r.videoStreamIds });
    if (role === 'voice') {
      if (r.voiceStreamId === null && streamId) r.voiceStreamId = streamId;
      const player = voice();
      const voiceStream = new MediaStream([track]);
      player.srcObject = voiceStream;
      player.play().catch(() => {});
      speaking.watchRemote(voiceStream);
      return;
    }
    if (role === 'screen') return playScreenAudio(key, track);
    stopRoomMusic();
    const player = newPlayer();
    player.srcObject = new MediaStream([track]);
    player.volume = readChannelMusicVolume();
    player.play().catch(() => {});
    roomMusicPlayer = player;
    roomMusicStreamId = streamId;
    stream?.addEventListener('addtrack', (event) => {
      if (event.track.kind !== 'video' || !streamId) return;
      r.videoStreamIds.add(streamId);
      if (roomMusicStreamId === streamId) stopRoomMusic();
      playScreenAudio(key, track);
    });
    track.addEventListener('ended', () => {
      if (roomMusicPlayer === player) stopRoomMusic();
    });
  }

  function onTrack(r: Received, event: RTCTrackEvent) {
    const { track } = event;
    const stream = event.streams[0] ?? null;
    if (track.kind === 'audio') {
      setTimeout(() => routeAudio(r, track, stream), AUDIO_ROUTE_DELAY_MS);
      return;
    }
    if (stream) r.videoStreamIds.add(stream.id);
    const kind = event.transceiver.mid === firstVideoMid(r.pc.remoteDescription?.sdp) ? 'camera' : 'screen';
    r.videos = [...r.videos.filter((v) => v.track.id !== track.id), { track, kind }];
    publishVideos(r);
    const republish = () => received === r && publishVideos(r);
    track.addEventListener('unmute', republish);
    track.addEventListener('mute', republish);
    track.addEventListener('ended', () => {
      r.videos = r.videos.filter((v) => v.track !== track);
      republish();
    });
  }

  return {
    /** Receives on a new connection of the room; what an earlier one delivered no longer counts. */
    receiveOn(pc: RTCPeerConnection) {
      const r: Received = { pc, videos: [], voiceStreamId: null, videoStreamIds: new Set() };
      received = r;
      pc.ontrack = (event) => onTrack(r, event);
    },
    /** The connection is gone: its videos, screen audio and room music with it. */
    clear() {
      received = null;
      stopRoomMusic();
      for (const key of [...screenAudioPlayers.keys()]) removeScreenAudio(key);
      patch({ ...videosPatch([]), remoteScreenAudioIds: [] });
    },
    playScreenAudio,
    removeScreenAudio,
    stopVoice() {
      if (voicePlayer) voicePlayer.srcObject = null;
    },
    setDeafened(deafened: boolean) {
      for (const element of [voicePlayer, roomMusicPlayer, ...[...screenAudioPlayers.values()].map((p) => p.element)]) if (element) element.muted = deafened;
    },
    getScreenAudioVolume(key: string) {
      return screenAudioPlayers.get(key)?.element.volume ?? screenAudioVolumes.get(key) ?? 1;
    },
    setScreenAudioVolume(key: string, volume: number) {
      const value = clampVolume(volume);
      screenAudioVolumes.set(key, value);
      const player = screenAudioPlayers.get(key);
      if (player) player.element.volume = value;
    },
  };
}

export type RemoteMedia = ReturnType<typeof createRemoteMedia>;
