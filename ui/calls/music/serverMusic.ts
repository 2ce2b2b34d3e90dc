// The receive-only peer connection of channel music: the service offers it (`ServerMusicOffer`),
// the page answers, candidates go both ways, and the arriving audio plays through the page's
// audio sink at the stored channel-music volume. The page never offers on it.
//
// The connection belongs to one voice channel: a stop of that channel's music, leaving or switching
// the joined channel, or a new offer closes it; events of other channels leave it alone.
import { applyToElement, onSinkChange } from '../../core/audioSink';
import { registerAudioOutput } from '../../core/audioOutputs';
import type { HubHandle } from '../../core/hub';
import { readChannelMusicVolume, STORAGE_KEYS, writeItem } from '../../core/storage';
import type { CallStore } from '../callState';
import { clampVolume } from '../model';

type Signalling = Pick<HubHandle, 'invoke' | 'on'>;

const log = (...args: unknown[]) => console.log('[ServerMusic]', ...args);

export function createServerMusicConnection({ iceServers, call }: { iceServers: () => RTCIceServer[]; call: CallStore }) {
  let hub: Signalling | null = null;
  let pc: RTCPeerConnection | null = null;
  let channelId: number | null = null;
  let player: HTMLAudioElement | null = null;
  let unregisterPlayer: () => void = () => {};

  onSinkChange(() => void applyToElement(player));

  function cleanup() {
    pc?.close();
    pc = null;
    channelId = null;
    if (player) {
      player.pause();
      player.srcObject = null;
      unregisterPlayer();
      player = null;
    }
  }

  function play(track: MediaStreamTrack) {
    if (player) {
      player.pause();
      unregisterPlayer();
    }
    const element = new Audio();
    element.autoplay = true;
    element.setAttribute('playsinline', '');
    element.srcObject = new MediaStream([track]);
    element.volume = readChannelMusicVolume();
    unregisterPlayer = registerAudioOutput(element);
    void applyToElement(element);
    element.play().catch(() => {});
    player = element;
  }

  async function onOffer(offerChannelId: number, description: RTCSessionDescriptionInit) {
    log('Received offer from server for channel', offerChannelId);
    cleanup();
    const connection = new RTCPeerConnection({ iceServers: iceServers() });
    pc = connection;
    channelId = offerChannelId;
    connection.ontrack = (event) => {
      if (pc === connection && event.track.kind === 'audio') play(event.track);
    };
    connection.onicecandidate = ({ candidate }) => {
      if (candidate && pc === connection) void hub?.invoke('ServerMusicIceCandidate', offerChannelId, candidate.toJSON()).catch(() => {});
    };
    try {
      await connection.setRemoteDescription(description);
      await connection.setLocalDescription(await connection.createAnswer());
      const answer = connection.localDescription;
      if (pc !== connection || !answer || !hub) return;
      await hub.invoke('ServerMusicAnswer', offerChannelId, { type: answer.type, sdp: answer.sdp });
      log('Sent answer to server');
    } catch (error) {
      console.error('[ServerMusic] Error handling offer:', error);
      if (pc === connection) cleanup();
    }
  }

  /** Sets the volume of the playing stream at once and keeps it for the next one. */
  function setVolume(volume: number) {
    const value = clampVolume(volume);
    writeItem(STORAGE_KEYS.channelMusicVolume, String(value));
    if (player) player.volume = value;
  }

  // Leaving the joined channel, or moving to another, ends its music here.
  let joined = call.getSnapshot().voiceChannel?.channelId ?? null;
  call.subscribe(() => {
    const now = call.getSnapshot().voiceChannel?.channelId ?? null;
    if (now === joined) return;
    joined = now;
    if (channelId !== null && channelId !== now) cleanup();
  });

  /** Takes the channel-music hub events; returns the detach. */
  function attach(signalling: Signalling): () => void {
    hub = signalling;
    const offs = [
      signalling.on('ServerMusicOffer', (event) => {
        if (typeof event?.channelId === 'number' && event.sdp?.type === 'offer') void onOffer(event.channelId, event.sdp);
      }),
      signalling.on('ServerMusicIceCandidate', (event) => {
        const matches = event?.channelId === undefined || event.channelId === channelId;
        if (pc && matches && event?.candidate) pc.addIceCandidate(event.candidate).catch(() => {});
      }),
      signalling.on('ChannelMusicStopped', (event) => {
        if (event?.channelId === channelId) cleanup();
      }),
    ];
    return () => {
      offs.forEach((off) => off());
      if (hub === signalling) hub = null;
    };
  }

  return {
    attach,
    cleanup,
    setVolume,
    volume: () => player?.volume ?? readChannelMusicVolume(),
    /** The music connection, for media statistics. */
    peerConnection: () => pc,
  };
}

export type ServerMusicConnection = ReturnType<typeof createServerMusicConnection>;
