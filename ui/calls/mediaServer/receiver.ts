// The receiving side of a voice channel carried by the media server: one peer connection on which
// the media server offers every other participant's streams, growing and shrinking as they come,
// publish and leave (the page only answers). Each participant's voice plays in a player of its own,
// so it has its own volume, mute and speaking detection; cameras and screens are published with
// their owner's id. What is received is rebuilt from the connection's sections after every offer,
// since the media server reuses a section of someone who left for someone new.
import { applyToElement } from '../../core/audioSink';
import { registerAudioOutput } from '../../core/audioOutputs';
import type { RemoteVideo } from '../model';
import { detectSpeaking } from '../speaking';
import { readForwardedStreams, type ForwardedStream } from './model';

export interface ReceiverDeps {
  /** The list for the subscription when it is made (ui/calls/iceServers.ts). */
  iceServers: () => RTCIceServer[];
  channelId: number;
  invoke: (method: string, ...args: unknown[]) => Promise<unknown>;
  /** Screen audio goes to the room connection's screen-audio players (their volumes live there). */
  playScreenAudio: (key: string, track: MediaStreamTrack) => void;
  removeScreenAudio: (key: string) => void;
  publish: (next: { remoteVideos: RemoteVideo[]; speakingUserIds: number[] }) => void;
  /** The listener's own choices for a participant's voice (kept by the room connection across reconnections). */
  levelOf: (userId: number) => { volume: number; muted: boolean };
}

interface VoicePlayer {
  track: MediaStreamTrack;
  element: HTMLAudioElement;
  unregister: () => void;
  stopDetection: () => void;
  speaking: boolean;
}

const log = (...args: unknown[]) => console.log('[WebRTC]', ...args);

export function createMediaReceiver(deps: ReceiverDeps) {
  const pc = new RTCPeerConnection({ iceServers: deps.iceServers() });
  let streams: ForwardedStream[] = [];
  const voices = new Map<number, VoicePlayer>();
  const screenAudioKeys = new Set<string>();
  let closed = false;
  let chain: Promise<void> = Promise.resolve();

  pc.onicecandidate = ({ candidate }) => {
    if (!closed) void deps.invoke('VoiceMediaCandidate', deps.channelId, 'subscriber', candidate ? candidate.toJSON() : null).catch(() => {});
  };
  pc.ontrack = ({ track }) => {
    track.addEventListener('unmute', refresh);
    track.addEventListener('mute', refresh);
    track.addEventListener('ended', refresh);
  };

  const applyLevel = (userId: number, element: HTMLAudioElement) => {
    const { volume, muted } = deps.levelOf(userId);
    element.volume = volume;
    element.muted = muted;
  };

  function publish() {
    if (closed) return;
    const remoteVideos: RemoteVideo[] = [];
    for (const transceiver of pc.getTransceivers()) {
      const stream = streams.find((s) => s.mid === transceiver.mid);
      const track = transceiver.receiver.track;
      if (!stream || track.kind !== 'video' || track.readyState !== 'live' || track.muted) continue;
      if (transceiver.currentDirection !== 'recvonly' && transceiver.currentDirection !== 'sendrecv') continue;
      remoteVideos.push({ kind: stream.kind === 'screen' ? 'screen' : 'camera', stream: new MediaStream([track]), userId: stream.userId });
    }
    remoteVideos.sort((a, b) => Number(a.kind === 'screen') - Number(b.kind === 'screen'));
    deps.publish({ remoteVideos, speakingUserIds: [...voices].filter(([, v]) => v.speaking).map(([id]) => id) });
  }

  function removeVoice(userId: number) {
    const player = voices.get(userId);
    if (!player) return;
    player.stopDetection();
    player.element.pause();
    player.element.srcObject = null;
    player.unregister();
    voices.delete(userId);
  }

  /** Matches players and published videos to the sections that carry media now. */
  function refresh() {
    if (closed) return;
    const active = pc.getTransceivers().filter((t) => t.currentDirection === 'recvonly' || t.currentDirection === 'sendrecv');
    const voiceTracks = new Map<number, MediaStreamTrack>();
    const screenTracks = new Map<string, MediaStreamTrack>();
    for (const transceiver of active) {
      const stream = streams.find((s) => s.mid === transceiver.mid);
      if (!stream) continue;
      if (stream.kind === 'voice') voiceTracks.set(stream.userId, transceiver.receiver.track);
      if (stream.kind === 'screen-audio') screenTracks.set(`screen-audio-${stream.userId}`, transceiver.receiver.track);
    }
    for (const [userId, player] of voices) if (voiceTracks.get(userId) !== player.track) removeVoice(userId);
    for (const [userId, track] of voiceTracks) {
      if (voices.has(userId)) continue;
      const element = new Audio();
      element.autoplay = true;
      element.setAttribute('playsinline', '');
      const stream = new MediaStream([track]);
      element.srcObject = stream;
      applyLevel(userId, element);
      const unregister = registerAudioOutput(element);
      void applyToElement(element);
      element.play().catch(() => {});
      const player: VoicePlayer = { track, element, unregister, stopDetection: () => {}, speaking: false };
      player.stopDetection = detectSpeaking(stream, (speaking) => {
        player.speaking = speaking;
        publish();
      });
      voices.set(userId, player);
    }
    for (const key of screenAudioKeys) {
      if (screenTracks.has(key)) continue;
      screenAudioKeys.delete(key);
      deps.removeScreenAudio(key);
    }
    for (const [key, track] of screenTracks) {
      if (screenAudioKeys.has(key)) continue;
      screenAudioKeys.add(key);
      deps.playScreenAudio(key, track);
    }
    publish();
  }

  async function answer(description: RTCSessionDescriptionInit, offered: ForwardedStream[]) {
    if (closed) return;
    try {
      await pc.setRemoteDescription(description);
      streams = offered;
      await pc.setLocalDescription();
      const local = pc.localDescription;
      if (local && !closed) await deps.invoke('VoiceMediaAnswer', deps.channelId, { type: local.type, sdp: local.sdp });
      log('Media server streams:', offered.length);
    } catch (error) {
      console.error('[WebRTC] Media server offer error:', error);
    }
    refresh();
  }

  return {
    /** The media server's offer: taken one after another, in arrival order. */
    onOffer(description: RTCSessionDescriptionInit, offered: unknown) {
      const list = readForwardedStreams(offered);
      chain = chain.then(() => answer(description, list));
    },
    /** Applies changed choices of `levelOf` to the playing voices. */
    reapplyLevels() {
      for (const [userId, player] of voices) applyLevel(userId, player.element);
    },
    applySink() {
      for (const player of voices.values()) void applyToElement(player.element);
    },
    peerConnection: () => pc,
    /** Whose stream each section of the connection carries now. */
    forwarded: () => streams,
    close() {
      closed = true;
      pc.close();
      for (const userId of [...voices.keys()]) removeVoice(userId);
      for (const key of screenAudioKeys) deps.removeScreenAudio(key);
      screenAudioKeys.clear();
    },
  };
}

export type MediaReceiver = ReturnType<typeof createMediaReceiver>;
