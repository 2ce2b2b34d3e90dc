// The page's one room connection: a store outside React (`subscribe` / `getSnapshot`) that views read
// through `useRoom`, over its parts in room/: the sending connection and its negotiation, the local
// microphone and camera, what arrives from the partner, screens, speaking detection and the media
// server's path for voice channels. This facade enters and leaves rooms and takes the hub's events.
//
// A new hub connection takes the room place back (the service keeps it for the old one only for a
// grace period), which asks the partner for a new peer connection, so the old one is closed first.
import { onEvents } from '../core/hub';
import { createStore } from '../core/store';
import { voiceRoomId } from './model';
import { createLocalMedia } from './room/localMedia';
import { createMediaServerRoom } from './room/mediaServerRoom';
import { createNegotiation } from './room/negotiation';
import { createRemoteMedia } from './room/remoteMedia';
import { createScreens } from './room/screens';
import { createRoomSpeaking } from './room/speaking';
import { INITIAL_ROOM_STATE, log, type RoomShared, type RoomState, type Signalling } from './room/state';

export type { RoomState, RoomStatus } from './room/state';

/** `iceServers` gives the list for each peer connection when it is made (ui/calls/iceServers.ts). */
export function createRoomConnection({ iceServers }: { iceServers: () => RTCIceServer[] }) {
  const store = createStore<RoomState>(INITIAL_ROOM_STATE);
  let hub: Signalling | null = null;
  const shared: RoomShared = {
    state: store.getSnapshot,
    patch: (next) => store.set((s) => ({ ...s, ...next })),
    send: (method, ...args) => hub?.invoke(method, ...args) ?? Promise.resolve(undefined),
    hub: () => hub,
  };
  const { state, patch, send } = shared;

  const speaking = createRoomSpeaking(shared);
  const remote = createRemoteMedia({ ...shared, speaking });
  const connection = () => negotiation.connection();
  const local = createLocalMedia({ ...shared, speaking, connection });
  const screens = createScreens({ ...shared, iceServers, connection, mediaChannel: () => mediaServer.channelId() });
  const negotiation = createNegotiation({
    ...shared,
    iceServers,
    mediaChannelId: () => mediaServer.channelId(),
    equip(pc, builtFromOffer) {
      remote.receiveOn(pc);
      local.addTo(pc, builtFromOffer);
      screens.addTo(pc);
    },
    closed: remote.clear,
  });
  const mediaServer = createMediaServerRoom({ ...shared, iceServers, negotiation, screenAudio: remote, nativeScreen: screens.native });

  function joinRoom(roomId: string) {
    patch({ roomId, status: 'waiting' });
    return send('JoinRoom', roomId);
  }

  /** Enters a voice channel's room: on the media server where the service has one, else the two-member room. */
  async function joinVoiceRoom(channelId: number) {
    const roomId = voiceRoomId(channelId);
    patch({ roomId, status: 'waiting' });
    if (await mediaServer.join(roomId, channelId)) return;
    return send('JoinRoom', roomId);
  }

  /** Deafen: nothing of the room is heard and the microphone goes off; undeafening gives the microphone back as it was. */
  function toggleDeafen() {
    const deafened = !state().isDeafened;
    patch({ isDeafened: deafened });
    local.followDeafen(deafened);
    remote.setDeafened(deafened);
    mediaServer.reapplyLevels();
  }

  function onUserLeft() {
    screens.partnerLeft();
    negotiation.reset();
    patch({ status: 'waiting' });
  }

  function leaveRoom() {
    const roomId = state().roomId;
    if (mediaServer.channelId() !== null) mediaServer.close(true);
    else if (roomId) void send('LeaveRoom', roomId).catch(() => {});
    onUserLeft();
    speaking.stop();
    local.release();
    remote.stopVoice();
    patch({ localStream: null, isCameraOff: true, isSpeakingLocal: false, isSpeakingRemote: false, status: 'disconnected', roomId: null });
  }

  /**
   * A new hub connection: the room place is taken back (the service relays nothing to the old
   * connection's place). The partner is asked for a new peer connection, so ours goes first.
   */
  function rejoinRoom() {
    const roomId = state().roomId;
    // A media-server room is entered again once the voice place is back (rejoinMedia).
    if (!roomId || mediaServer.channelId() !== null) return;
    log('Hub connected again, rejoining the room');
    negotiation.reset();
    patch({ status: 'waiting' });
    send('JoinRoom', roomId).catch((error: unknown) => console.error('[WebRTC] Rejoin room failed:', error));
  }

  const ofRoom = (roomId: unknown): roomId is string => typeof roomId === 'string' && roomId === state().roomId;
  const userIdOf = (value: unknown) => (typeof value === 'number' && Number.isInteger(value) ? value : null);

  /** Takes the room's hub events for this user; returns the detach. */
  function attach(signalling: Signalling, userId: number): () => void {
    hub = signalling;
    negotiation.setOwnId(userId);
    const native = screens.native;
    const offEvents = onEvents(signalling, {
      VoiceMediaOffer: mediaServer.onOffer,
      UserJoined: (roomId, joinedId) => {
        if (!ofRoom(roomId) || mediaServer.channelId() !== null) return;
        patch({ status: 'connecting' });
        negotiation.build(userIdOf(joinedId), false);
      },
      ReceiveOffer: (roomId, description, fromId) => {
        if (ofRoom(roomId)) void negotiation.onDescription(description, userIdOf(fromId), roomId);
      },
      ReceiveAnswer: (roomId, description, fromId) => {
        if (ofRoom(roomId)) void negotiation.onDescription(description, userIdOf(fromId), roomId);
      },
      ReceiveIceCandidate: (roomId, candidate) => {
        if (ofRoom(roomId)) negotiation.onCandidate(candidate);
      },
      UserLeft: (roomId) => {
        if (roomId === undefined || ofRoom(roomId)) onUserLeft();
      },
      ReceiveScreenOffer: (roomId, description) => {
        console.log('[APP] ReceiveScreenOffer');
        if (ofRoom(roomId)) void native.onOffer(description);
      },
      ReceiveScreenAnswer: (roomId, description) => {
        console.log('[APP] ReceiveScreenAnswer');
        if (ofRoom(roomId)) void native.onAnswer(description);
      },
      ReceiveScreenIceCandidate: (roomId, candidate) => {
        if (ofRoom(roomId)) void native.onIce(candidate);
      },
      ReceiveScreenStop: (roomId) => {
        if (ofRoom(roomId)) native.onRemoteStopped();
      },
    });
    const offConnection = signalling.onConnectionChange?.((connected) => connected && rejoinRoom()) ?? (() => {});
    return () => {
      offEvents();
      offConnection();
      if (hub === signalling) hub = null;
    };
  }

  /** When the page goes away. */
  function dispose() {
    mediaServer.close(false);
    negotiation.close();
    screens.dispose();
    speaking.stop();
    local.release();
  }

  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    attach,
    setDevices: local.setDevices,
    acquireMedia: local.acquire,
    joinRoom,
    joinVoiceRoom,
    leaveRoom,
    setMuted: local.setMuted,
    toggleMute: () => local.setMuted(!state().isMuted),
    toggleCamera: local.toggleCamera,
    renegotiate: negotiation.renegotiate,
    startScreenShare: screens.start,
    stopScreenShare: screens.stop,
    startNativeScreenShare: screens.native.start,
    stopNativeScreenShare: screens.native.stop,
    onReceiveScreenOffer: screens.native.onOffer,
    onReceiveScreenAnswer: screens.native.onAnswer,
    onReceiveScreenIce: screens.native.onIce,
    getScreenAudioVolume: remote.getScreenAudioVolume,
    setScreenAudioVolume: remote.setScreenAudioVolume,
    dispose,
    rejoinMedia: mediaServer.rejoin,
    setMemberVolume: mediaServer.setMemberVolume,
    getMemberVolume: mediaServer.getMemberVolume,
    toggleMemberMuted: mediaServer.toggleMemberMuted,
    toggleDeafen,
    /** The room's peer connection, for media statistics. */
    peerConnection: connection,
    /** The connection that receives a media-server room's streams, for media statistics. */
    mediaReceiverConnection: mediaServer.receiverConnection,
    /** Whose stream each section of the media receiver carries, for media statistics. */
    mediaStreams: mediaServer.forwarded,
    /** The connection that receives the other member's native screen share, for media statistics. */
    screenViewerConnection: screens.native.viewer,
  };
}

export type RoomConnection = ReturnType<typeof createRoomConnection>;
