// A voice channel carried by the media server: the room's sending connection publishes to it, and a
// receiver of its own takes every other member's streams (ui/calls/mediaServer/receiver.ts). The
// listener's volume and silencing of each member are kept here across rooms and reconnections.
import { onSinkChange } from '../../core/audioSink';
import { clampVolume } from '../model';
import { voiceChannelOfRoom } from '../mediaServer/model';
import { createMediaReceiver, type MediaReceiver } from '../mediaServer/receiver';
import type { Negotiation } from './negotiation';
import type { RemoteMedia } from './remoteMedia';
import type { Screens } from './screens';
import { fail, log, videosPatch, type RoomShared } from './state';

export interface MediaServerRoomDeps extends Pick<RoomShared, 'state' | 'patch' | 'send'> {
  iceServers: () => RTCIceServer[];
  negotiation: Pick<Negotiation, 'build' | 'close' | 'reset'>;
  /** Screen audio plays in the room's screen-audio players, whose volumes live there. */
  screenAudio: Pick<RemoteMedia, 'playScreenAudio' | 'removeScreenAudio'>;
  /** The host's own screen sender publishes again to the room entered anew. */
  nativeScreen: Pick<Screens['native'], 'republish'>;
}

export function createMediaServerRoom({ state, patch, send, iceServers, negotiation, screenAudio, nativeScreen }: MediaServerRoomDeps) {
  /** The voice channel whose room the media server carries, and what receives its streams. */
  let channelId: number | null = null;
  let receiver: MediaReceiver | null = null;
  const memberVolumes = new Map<number, number>();

  onSinkChange(() => receiver?.applySink());

  const levelOf = (userId: number) => ({ volume: memberVolumes.get(userId) ?? 1, muted: state().isDeafened || state().mutedUserIds.includes(userId) });

  /**
   * Enters the voice channel's room on the media server; false when the service has none (or does
   * not know the method), and the two-member room is used instead. Other refusals are thrown.
   */
  async function join(roomId: string, channel: number): Promise<boolean> {
    let placed: unknown;
    try {
      placed = await send('VoiceMediaJoin', channel);
    } catch (error) {
      if (error instanceof Error && /Unknown hub method|Method does not exist/i.test(error.message)) return false;
      throw error;
    }
    if (!(placed as { server?: unknown } | undefined)?.server || state().roomId !== roomId) return false;
    close(false);
    negotiation.close();
    channelId = channel;
    receiver = createMediaReceiver({
      iceServers,
      channelId: channel,
      invoke: send,
      playScreenAudio: screenAudio.playScreenAudio,
      removeScreenAudio: screenAudio.removeScreenAudio,
      levelOf,
      publish: ({ remoteVideos, speakingUserIds }) => patch({ ...videosPatch(remoteVideos), speakingUserIds, isSpeakingRemote: speakingUserIds.length > 0 }),
    });
    log('Voice channel through the media server:', channel);
    patch({ mediaServer: true, status: 'connecting' });
    // Our sending connection offers to the media server at once (negotiationneeded).
    negotiation.build(null, false);
    return true;
  }

  /** Ends the media-server room of this page: its receiver, and (when asked) our place with the service. */
  function close(tellService: boolean) {
    const channel = channelId;
    if (channel === null) return;
    channelId = null;
    receiver?.close();
    receiver = null;
    if (tellService) void send('VoiceMediaLeave', channel).catch(() => {});
    patch({ mediaServer: false, speakingUserIds: [], isSpeakingRemote: false });
  }

  /**
   * The voice place was taken back on a new hub connection: the media server room is entered again
   * (the service let the old connection's streams go), with new connections.
   */
  async function rejoin() {
    const roomId = state().roomId;
    const channel = roomId ? voiceChannelOfRoom(roomId) : null;
    if (!roomId || channel === null || channelId === null) return;
    log('Hub connected again, entering the media server room again');
    close(false);
    negotiation.reset();
    try {
      if (!(await join(roomId, channel))) await send('JoinRoom', roomId);
    } catch (error) {
      fail('Rejoin room failed:', error);
    }
    await nativeScreen.republish();
  }

  return {
    join,
    close,
    rejoin,
    channelId: () => channelId,
    onOffer(offer: { channelId?: unknown; description?: RTCSessionDescriptionInit; streams?: unknown } | null) {
      if (offer && offer.channelId === channelId && offer.description) receiver?.onOffer(offer.description, offer.streams);
    },
    setMemberVolume(userId: number, volume: number) {
      memberVolumes.set(userId, clampVolume(volume));
      receiver?.reapplyLevels();
    },
    getMemberVolume: (userId: number) => memberVolumes.get(userId) ?? 1,
    toggleMemberMuted(userId: number) {
      const muted = state().mutedUserIds;
      patch({ mutedUserIds: muted.includes(userId) ? muted.filter((id) => id !== userId) : [...muted, userId] });
      receiver?.reapplyLevels();
    },
    /** Applies the listener's changed choices (deafen among them) to the playing voices. */
    reapplyLevels: () => receiver?.reapplyLevels(),
    receiverConnection: () => receiver?.peerConnection() ?? null,
    forwarded: () => receiver?.forwarded() ?? [],
  };
}

export type MediaServerRoom = ReturnType<typeof createMediaServerRoom>;
