// The page's one room connection: microphone and camera, one peer connection for the current room,
// the players for what arrives, speaking detection and the negotiation through the hub. A store
// outside React (`subscribe` / `getSnapshot`); views read it through `useRoom`.
//
// Negotiation is the standard "perfect negotiation": offers come from `negotiationneeded`, and in a
// collision the polite side (chosen the same way on both sides, see `isPolite`) takes the other's
// offer while the impolite side ignores it. An offer asked for in the middle of an exchange waits
// for its end; answering never offers by itself, or the two sides would offer to each other forever.
// Remote candidates wait until the remote description they belong to (matched by ICE user fragment)
// is set, across rebuilds of the connection.
//
// An offer that cannot go out through the hub is rolled back, or the connection would wait for its
// answer for good; offers then wait until the partner is heard again or the hub is back. A new hub
// connection takes the room place back (the service keeps it for the old one only for a grace
// period), which asks the partner for a new peer connection, so the old one is closed first.
import { applyToElement, onSinkChange } from '../core/audioSink';
import { registerAudioOutput } from '../core/audioOutputs';
import { hostInvoke, isInHost } from '../core/host';
import type { HubHandle } from '../core/hub';
import { readChannelMusicVolume, type DeviceSelection } from '../core/storage';
import { createStore } from '../core/store';
import { clampVolume, firstVideoMid, isPolite, remoteAudioRole, streamKey, voiceRoomId, type RemoteVideo } from './model';
import { voiceChannelOfRoom } from './mediaServer/model';
import { createMediaReceiver, type MediaReceiver } from './mediaServer/receiver';
import { acquireScreen, type ScreenShareOptions } from './screen/acquireScreen';
import { createNativeScreenShare } from './screen/nativeScreenShare';
import { detectSpeaking } from './speaking';

export type RoomStatus = 'disconnected' | 'waiting' | 'connecting' | 'connected';

export interface RoomState {
  status: RoomStatus;
  roomId: string | null;
  localStream: MediaStream | null;
  isMuted: boolean;
  isCameraOff: boolean;
  isSpeakingLocal: boolean;
  isSpeakingRemote: boolean;
  /** The partner's camera first, then shared screens; only tracks that carry media. */
  remoteVideos: RemoteVideo[];
  remoteVideoStreams: MediaStream[];
  remoteStream: MediaStream | null;
  remoteScreenStream: MediaStream | null;
  screenStream: MediaStream | null;
  isScreenSharing: boolean;
  remoteScreenAudioIds: string[];
  isNativeScreenSharing: boolean;
  remoteNativeScreenStream: MediaStream | null;
  /** The room is a voice channel carried by the media server (many members, each heard on its own). */
  mediaServer: boolean;
  /** Members of a media-server room whose voice is heard now. */
  speakingUserIds: number[];
  /** Members this listener silenced for itself. */
  mutedUserIds: number[];
  /** Nothing of the room is heard, and the microphone is off. */
  isDeafened: boolean;
  /** The peer connection failed: no path to the partner, directly or through the relay. */
  connectionFailed: boolean;
}

const INITIAL: RoomState = {
  status: 'disconnected',
  roomId: null,
  localStream: null,
  isMuted: false,
  isCameraOff: true,
  isSpeakingLocal: false,
  isSpeakingRemote: false,
  remoteVideos: [],
  remoteVideoStreams: [],
  remoteStream: null,
  remoteScreenStream: null,
  screenStream: null,
  isScreenSharing: false,
  remoteScreenAudioIds: [],
  isNativeScreenSharing: false,
  remoteNativeScreenStream: null,
  mediaServer: false,
  speakingUserIds: [],
  mutedUserIds: [],
  isDeafened: false,
  connectionFailed: false,
};

type Signalling = Pick<HubHandle, 'invoke' | 'on'> & Partial<Pick<HubHandle, 'isConnected' | 'onConnectionChange'>>;

interface Peer {
  pc: RTCPeerConnection;
  partnerId: number | null;
  builtFromOffer: boolean;
  makingOffer: boolean;
  ignoreOffer: boolean;
  settingAnswer: boolean;
  answering: boolean;
  /** An offer was asked for while an exchange was under way: made once it is over. */
  offerDeferred: boolean;
  /** An offer did not get out: no new one until an answer of ours does (or the hub is back, with a new connection). */
  offersHeld: boolean;
  /** Remote video tracks with the role their transceiver gives them. */
  videos: { track: MediaStreamTrack; kind: RemoteVideo['kind'] }[];
  voiceStreamId: string | null;
  videoStreamIds: Set<string>;
  screenSenders: RTCRtpSender[];
}

const CAMERA: MediaTrackConstraints = { facingMode: 'user', width: { ideal: 640 }, height: { ideal: 480 } };
const MAX_PENDING_CANDIDATES = 200;
const AUDIO_ROUTE_DELAY_MS = 60;

const ufragsOf = (sdp: string | undefined) => new Set([...(sdp ?? '').matchAll(/^a=ice-ufrag:(\S+)/gm)].map((m) => m[1]));
/** The transceiver of the camera: the first video section once negotiated, else the first video one. */
function cameraTransceiver(pc: RTCPeerConnection): RTCRtpTransceiver | null {
  const video = pc.getTransceivers().filter((t) => t.receiver.track.kind === 'video' && t.currentDirection !== 'stopped');
  const mid = firstVideoMid(pc.remoteDescription?.sdp ?? pc.localDescription?.sdp);
  return video.find((t) => mid !== null && t.mid === mid) ?? video.find((t) => t.mid === null) ?? null;
}

const constraintFor = (id: string): MediaTrackConstraints | true => (id ? { deviceId: { exact: id } } : true);

/** `iceServers` gives the list for each peer connection when it is made (ui/calls/iceServers.ts). */
export function createRoomConnection({ iceServers }: { iceServers: () => RTCIceServer[] }) {
  const store = createStore<RoomState>(INITIAL);
  const state = () => store.getSnapshot();
  const patch = (next: Partial<RoomState>) => store.set((s) => ({ ...s, ...next }));

  let hub: Signalling | null = null;
  let ownId = 0;
  let peer: Peer | null = null;
  let pendingCandidates: RTCIceCandidateInit[] = [];
  let devices: DeviceSelection = { audioInputId: '', videoInputId: '', audioOutputId: '' };
  let stopDetectors: () => void = () => {};
  let swapGeneration = 0;
  /** Ends the host capture feed while one runs. */
  let stopFeed: (() => void) | null = null;
  let screenGeneration = 0;
  /** The voice channel whose room the media server carries, and what receives its streams. */
  let mediaChannelId: number | null = null;
  let receiver: MediaReceiver | null = null;
  /** The listener's volume per member of a media-server room (kept across rooms and reconnections). */
  const memberVolumes = new Map<number, number>();
  /** The microphone switch as it was before deafening. */
  let mutedBeforeDeafen = false;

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
    receiver?.applySink();
  });

  const log = (...args: unknown[]) => console.log('[WebRTC]', ...args);
  const fail = (text: string, error: unknown) => console.error(`[WebRTC] ${text}`, error);

  // ---- local media --------------------------------------------------------------------------

  function startLocalDetection(stream: MediaStream) {
    stopDetectors();
    patch({ isSpeakingLocal: false, isSpeakingRemote: false });
    stopDetectors = detectSpeaking(stream, (speaking) => patch({ isSpeakingLocal: speaking }));
  }

  async function acquireMedia() {
    stopDetectors();
    stopDetectors = () => {};
    patch({ isSpeakingLocal: false, isSpeakingRemote: false });
    state().localStream?.getTracks().forEach((t) => t.stop());
    let stream: MediaStream | null = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: constraintFor(devices.audioInputId) });
      log('Got audio only');
    } catch (error) {
      console.error('[WebRTC] Audio failed:', error);
      console.error('[WebRTC] No media available');
    }
    // A muted user stays muted on the new microphone.
    stream?.getAudioTracks().forEach((t) => (t.enabled = !state().isMuted));
    patch({ localStream: stream, isCameraOff: !stream?.getVideoTracks().length });
    if (stream?.getAudioTracks().length) startLocalDetection(stream);
  }

  /**
   * The microphone switch: the track keeps being sent, only silenced. It is the user's switch, so it
   * holds across calls and is applied to every microphone track acquired later.
   */
  function setMuted(muted: boolean) {
    const track = state().localStream?.getAudioTracks()[0];
    if (track) track.enabled = !muted;
    patch({ isMuted: muted });
  }

  async function toggleCamera() {
    const local = state().localStream;
    const current = local?.getVideoTracks()[0];
    if (current) {
      current.stop();
      const rest = local.getTracks().filter((t) => t !== current);
      const transceiver = peer && cameraTransceiver(peer.pc);
      if (transceiver) {
        await transceiver.sender.replaceTrack(null).catch(() => {});
        transceiver.direction = 'recvonly';
      }
      patch({ localStream: new MediaStream(rest), isCameraOff: true });
      return;
    }
    let track: MediaStreamTrack;
    try {
      [track] = (await navigator.mediaDevices.getUserMedia({ video: CAMERA })).getVideoTracks();
    } catch (error) {
      fail('Camera acquire failed:', error);
      return;
    }
    const stream = new MediaStream([...(local?.getTracks() ?? []), track]);
    patch({ localStream: stream, isCameraOff: false });
    if (peer) await sendCamera(peer, track, stream);
  }

  /** The camera goes out on the connection's first video transceiver, so the partner tells it from screens. */
  async function sendCamera(p: Peer, track: MediaStreamTrack, stream: MediaStream) {
    const transceiver = cameraTransceiver(p.pc);
    if (transceiver) {
      await transceiver.sender.replaceTrack(track);
      transceiver.sender.setStreams?.(stream);
      transceiver.direction = 'sendrecv';
    } else {
      p.pc.addTrack(track, stream);
    }
  }

  /** Follows a new device choice: a changed microphone or camera is swapped into the live call. */
  async function setDevices(next: DeviceSelection) {
    const previous = devices;
    devices = next;
    const generation = ++swapGeneration;
    const local = state().localStream;
    if (!peer || !local) return;
    if (next.audioInputId !== previous.audioInputId && local.getAudioTracks()[0]) {
      try {
        const [track] = (await navigator.mediaDevices.getUserMedia({ audio: constraintFor(next.audioInputId) })).getAudioTracks();
        if (generation !== swapGeneration || !peer) return track.stop();
        const sender = peer.pc.getSenders().find((s) => s.track?.kind === 'audio');
        await sender?.replaceTrack(track);
        track.enabled = !state().isMuted;
        const old = state().localStream?.getAudioTracks()[0];
        old?.stop();
        const stream = new MediaStream([track, ...(state().localStream?.getTracks().filter((t) => t !== old) ?? [])]);
        patch({ localStream: stream });
        startLocalDetection(stream);
        log('Mic hot-swap done');
      } catch (error) {
        fail('Mic hot-swap failed:', error);
      }
    }
    if (next.videoInputId !== previous.videoInputId && local.getVideoTracks()[0]) {
      try {
        const video = next.videoInputId ? { deviceId: { exact: next.videoInputId }, width: { ideal: 640 }, height: { ideal: 480 } } : CAMERA;
        const [track] = (await navigator.mediaDevices.getUserMedia({ video })).getVideoTracks();
        if (generation !== swapGeneration || !peer) return track.stop();
        const old = state().localStream?.getVideoTracks()[0];
        const sender = peer.pc.getSenders().find((s) => s.track === old) ?? peer.pc.getSenders().find((s) => s.track?.kind === 'video');
        await sender?.replaceTrack(track);
        old?.stop();
        patch({ localStream: new MediaStream([...(state().localStream?.getTracks().filter((t) => t !== old) ?? []), track]) });
        log('Camera hot-swap done');
      } catch (error) {
        fail('Camera hot-swap failed:', error);
      }
    }
  }

  // ---- remote media -------------------------------------------------------------------------

  function publishVideos(p: Peer) {
    const live = p.videos.filter((v) => v.track.readyState === 'live' && !v.track.muted);
    const ordered = [...live.filter((v) => v.kind === 'camera'), ...live.filter((v) => v.kind === 'screen')];
    const remoteVideos = ordered.map((v) => ({ kind: v.kind, stream: new MediaStream([v.track]) }));
    patch({
      remoteVideos,
      remoteVideoStreams: remoteVideos.map((v) => v.stream),
      remoteStream: remoteVideos.find((v) => v.kind === 'camera')?.stream ?? null,
      remoteScreenStream: remoteVideos.find((v) => v.kind === 'screen')?.stream ?? null,
    });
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

  function routeAudio(p: Peer, track: MediaStreamTrack, stream: MediaStream | null) {
    if (peer !== p) return;
    const streamId = stream?.id ?? null;
    const key = streamKey(track.id, streamId);
    const role = remoteAudioRole({ voiceStreamId: p.voiceStreamId, streamId, streamHasVideo: (stream?.getVideoTracks().length ?? 0) > 0, videoStreamIds: p.videoStreamIds });
    if (role === 'voice') {
      if (p.voiceStreamId === null && streamId) p.voiceStreamId = streamId;
      const player = voice();
      const voiceStream = new MediaStream([track]);
      player.srcObject = voiceStream;
      player.play().catch(() => {});
      const stopPrevious = stopDetectors;
      const stopRemote = detectSpeaking(voiceStream, (speaking) => patch({ isSpeakingRemote: speaking }));
      stopDetectors = () => {
        stopPrevious();
        stopRemote();
      };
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
      p.videoStreamIds.add(streamId);
      if (roomMusicStreamId === streamId) stopRoomMusic();
      playScreenAudio(key, track);
    });
    track.addEventListener('ended', () => {
      if (roomMusicPlayer === player) stopRoomMusic();
    });
  }

  function onTrack(p: Peer, event: RTCTrackEvent) {
    const { track } = event;
    const stream = event.streams[0] ?? null;
    if (track.kind === 'audio') {
      setTimeout(() => routeAudio(p, track, stream), AUDIO_ROUTE_DELAY_MS);
      return;
    }
    if (stream) p.videoStreamIds.add(stream.id);
    const kind = event.transceiver.mid === firstVideoMid(p.pc.remoteDescription?.sdp) ? 'camera' : 'screen';
    p.videos = [...p.videos.filter((v) => v.track.id !== track.id), { track, kind }];
    publishVideos(p);
    const republish = () => peer === p && publishVideos(p);
    track.addEventListener('unmute', republish);
    track.addEventListener('mute', republish);
    track.addEventListener('ended', () => {
      p.videos = p.videos.filter((v) => v.track !== track);
      republish();
    });
  }

  // ---- the peer connection ------------------------------------------------------------------

  function send(method: string, ...args: unknown[]) {
    return hub?.invoke(method, ...args) ?? Promise.resolve(undefined);
  }

  /**
   * The sending connection's signalling: to the partner, or in a media-server room to the media
   * server, whose answer comes back as the result.
   */
  async function sendSignal(method: 'SendOffer' | 'SendAnswer' | 'SendIceCandidate', roomId: string, payload: unknown) {
    const channelId = mediaChannelId;
    if (channelId === null) return send(method, roomId, payload);
    if (method === 'SendIceCandidate') return send('VoiceMediaCandidate', channelId, 'publisher', payload);
    if (method !== 'SendOffer') return;
    const answer = (await send('VoiceMediaPublish', channelId, payload)) as RTCSessionDescriptionInit;
    if (mediaChannelId === channelId && state().roomId === roomId) void onDescription(answer, null, roomId);
  }

  const hubConnected = () => hub?.isConnected !== false;

  /** Sends a session description; rejects also when the hub is away, whose invoke would drop it silently. */
  function sendDescription(method: 'SendOffer' | 'SendAnswer', roomId: string, description: RTCSessionDescription) {
    if (!hubConnected()) return Promise.reject(new Error(`hub not connected, ${method} not sent`));
    return sendSignal(method, roomId, { type: description.type, sdp: description.sdp });
  }

  async function makeOffer(p: Peer, errorText: string) {
    if (p.answering || p.makingOffer || p.pc.signalingState !== 'stable' || p.offersHeld || !hubConnected()) {
      p.offerDeferred = true;
      return;
    }
    p.offerDeferred = false;
    try {
      p.makingOffer = true;
      await p.pc.setLocalDescription();
      const roomId = state().roomId;
      const description = p.pc.localDescription;
      if (!roomId || !description || peer !== p) return;
      await sendDescription('SendOffer', roomId, description).catch(async (error: unknown) => {
        await withdrawOffer(p, description.sdp);
        throw error;
      });
    } catch (error) {
      fail(errorText, error);
    } finally {
      p.makingOffer = false;
    }
  }

  /** Rolls back an offer that did not get out (unless the partner's offer has replaced it meanwhile); it is made again later. */
  async function withdrawOffer(p: Peer, sdp: string) {
    p.offersHeld = true;
    p.offerDeferred = true;
    if (p.pc.signalingState !== 'have-local-offer' || p.pc.localDescription?.sdp !== sdp) return;
    log('Offer not sent, rolling it back');
    await p.pc.setLocalDescription({ type: 'rollback' }).catch((error: unknown) => fail('Rollback error:', error));
  }

  /** Makes the offer that waited for the end of an exchange. */
  function offerIfDeferred(p: Peer) {
    if (p.offerDeferred && peer === p && !p.answering && p.pc.signalingState === 'stable') void makeOffer(p, 'Renegotiation error:');
  }

  function closePeer() {
    if (!peer) return;
    peer.pc.close();
    peer = null;
    stopRoomMusic();
    for (const key of [...screenAudioPlayers.keys()]) removeScreenAudio(key);
    patch({ remoteVideos: [], remoteVideoStreams: [], remoteStream: null, remoteScreenStream: null, remoteScreenAudioIds: [], connectionFailed: false });
  }

  function buildPeer(partnerId: number | null, builtFromOffer: boolean): Peer {
    closePeer();
    const pc = new RTCPeerConnection({ iceServers: iceServers() });
    const p: Peer = {
      pc,
      partnerId,
      builtFromOffer,
      makingOffer: false,
      ignoreOffer: false,
      settingAnswer: false,
      answering: builtFromOffer,
      offerDeferred: false,
      offersHeld: false,
      videos: [],
      voiceStreamId: null,
      videoStreamIds: new Set(),
      screenSenders: [],
    };
    pc.onicecandidate = ({ candidate }) => {
      const roomId = state().roomId;
      if (!candidate || !roomId || peer !== p) return;
      log('Sending ICE candidate');
      void sendSignal('SendIceCandidate', roomId, candidate.toJSON()).catch(() => {});
    };
    pc.ontrack = (event) => onTrack(p, event);
    pc.onconnectionstatechange = () => {
      if (peer !== p) return;
      if (pc.connectionState === 'connected') patch({ status: 'connected', connectionFailed: false });
      else if (pc.connectionState === 'disconnected') patch({ status: 'disconnected' });
      else if (pc.connectionState === 'failed') {
        log('Connection failed: no path to the partner, directly or through the relay');
        patch({ status: 'disconnected', connectionFailed: true });
      }
    };
    pc.onnegotiationneeded = () => void makeOffer(p, 'Offer error:');
    pc.onsignalingstatechange = () => offerIfDeferred(p);

    const local = state().localStream;
    for (const track of local?.getAudioTracks() ?? []) pc.addTrack(track, local!);
    // The first video section is the camera's, sending or not, so the camera can start later. An
    // answerer takes the offer's section (only addTrack joins it), so it adds no empty one of its own.
    const camera = local?.getVideoTracks()[0];
    if (camera) pc.addTrack(camera, local!);
    else if (!builtFromOffer) pc.addTransceiver('video', { direction: 'recvonly' });
    const screen = state().screenStream;
    if (screen) addScreenTracks(p, screen, false);
    peer = p;
    return p;
  }

  async function addCandidate(p: Peer, candidate: RTCIceCandidateInit) {
    try {
      await p.pc.addIceCandidate(candidate);
    } catch (error) {
      if (!p.ignoreOffer) fail('AddIceCandidate error:', error);
    }
  }

  /** Adds the waiting candidates that belong to the current remote description. */
  function flushCandidates(p: Peer) {
    const ufrags = ufragsOf(p.pc.remoteDescription?.sdp);
    const ready = pendingCandidates.filter((c) => !c.usernameFragment || ufrags.has(c.usernameFragment));
    pendingCandidates = pendingCandidates.filter((c) => !ready.includes(c));
    for (const candidate of ready) void addCandidate(p, candidate);
  }

  async function onDescription(description: RTCSessionDescriptionInit, fromUserId: number | null, roomId: string) {
    if (description.type === 'offer' && !peer) {
      patch({ status: 'connecting' });
      buildPeer(fromUserId, true);
    }
    const p = peer;
    if (!p) return;
    if (fromUserId !== null) p.partnerId = fromUserId;
    const polite = isPolite(ownId, p.partnerId, p.builtFromOffer);
    const readyForOffer = !p.makingOffer && (p.pc.signalingState === 'stable' || p.settingAnswer);
    const collision = description.type === 'offer' && !readyForOffer;
    p.ignoreOffer = !polite && collision;
    if (p.ignoreOffer) {
      log('Offer collision: keeping own offer');
      return;
    }
    if (collision) log('Glare detected, rolling back local offer');
    try {
      p.answering = description.type === 'offer';
      p.settingAnswer = description.type === 'answer';
      await p.pc.setRemoteDescription(description);
      p.settingAnswer = false;
      flushCandidates(p);
      if (description.type === 'offer') {
        await p.pc.setLocalDescription();
        const answer = p.pc.localDescription;
        if (answer && peer === p) {
          await sendDescription('SendAnswer', roomId, answer);
          p.offersHeld = false;
        }
      }
    } catch (error) {
      fail(description.type === 'offer' ? 'Answer error:' : 'SetRemoteDesc error:', error);
    } finally {
      p.settingAnswer = false;
      p.answering = false;
    }
    // What changed locally while answering is offered now.
    offerIfDeferred(p);
  }

  function onCandidate(candidate: RTCIceCandidateInit) {
    const p = peer;
    const matches = p?.pc.remoteDescription && (!candidate.usernameFragment || ufragsOf(p.pc.remoteDescription.sdp).has(candidate.usernameFragment));
    if (p && matches) return void addCandidate(p, candidate);
    // No connection yet, or its remote description is still to come: keep it until then.
    pendingCandidates = [...pendingCandidates, candidate].slice(-MAX_PENDING_CANDIDATES);
  }

  // ---- screen track entry points (acquisition belongs to screen sharing) --------------------

  function addScreenTracks(p: Peer, screen: MediaStream, tune: boolean) {
    const [video] = screen.getVideoTracks().filter((t) => t.readyState === 'live');
    if (!video) return;
    const transceiver = p.pc.addTransceiver(video, { direction: 'sendonly', streams: [screen] });
    p.screenSenders = [transceiver.sender];
    if (tune) tuneScreenSender(transceiver);
    const [audio] = screen.getAudioTracks().filter((t) => t.readyState === 'live');
    if (audio) p.screenSenders.push(p.pc.addTransceiver(audio, { direction: 'sendonly', streams: [screen] }).sender);
  }

  function tuneScreenSender(transceiver: RTCRtpTransceiver) {
    try {
      const codecs = RTCRtpSender.getCapabilities?.('video')?.codecs ?? [];
      if (codecs.some((c) => /h264/i.test(c.mimeType))) {
        const repair = (c: RTCRtpCodec) => /\/(rtx|red|ulpfec)$/i.test(c.mimeType);
        const h264 = codecs.filter((c) => /h264/i.test(c.mimeType));
        transceiver.setCodecPreferences([...h264, ...codecs.filter((c) => !h264.includes(c) && !repair(c)), ...codecs.filter(repair)]);
        log('screen share codec preference: H.264 first');
      }
    } catch (error) {
      fail('screen share codec preference failed:', error);
    }
    const params = transceiver.sender.getParameters();
    if (!params.encodings?.length) params.encodings = [{}];
    Object.assign(params.encodings[0], { maxFramerate: 60, maxBitrate: 8_000_000, scaleResolutionDownBy: 1, priority: 'high', networkPriority: 'high' });
    (params as RTCRtpSendParameters & { degradationPreference?: string }).degradationPreference = 'maintain-framerate';
    transceiver.sender.setParameters(params).then(
      () => log('screen sender tuned: 60fps, 8Mbps, maintain-framerate'),
      (error) => fail('screen sender tuning failed:', error),
    );
  }

  function dropScreenSenders(p: Peer | null) {
    for (const sender of p?.screenSenders ?? []) {
      try {
        p?.pc.removeTrack(sender);
      } catch {
        // already gone with its connection
      }
    }
    if (p) p.screenSenders = [];
  }

  /**
   * Shares a screen: the page's own display capture, or the host capture feed of a chosen source.
   * The stream enters the room now, or at the next connection. Never throws.
   */
  async function startScreenShare(options: ScreenShareOptions) {
    const generation = ++screenGeneration;
    try {
      const { stream, stopFeed: stop } = await acquireScreen(options);
      if (generation !== screenGeneration) {
        // Stopped or replaced while the stream was being acquired.
        stop?.();
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      if (state().screenStream) {
        endScreen();
        dropScreenSenders(peer);
      }
      stopFeed = stop;
      patch({ screenStream: stream, isScreenSharing: true });
      stream.getVideoTracks()[0]?.addEventListener('ended', () => state().screenStream === stream && stopScreenShare());
      if (peer) addScreenTracks(peer, stream, true);
    } catch (error) {
      console.error('[WebRTC] Screen share cancelled or failed:', error);
    }
  }

  /** Ends the local screen stream and its feed, without telling anyone. */
  function endScreen() {
    stopFeed?.();
    stopFeed = null;
    state().screenStream?.getTracks().forEach((t) => t.stop());
    patch({ screenStream: null, isScreenSharing: false });
  }

  function stopScreenShare() {
    screenGeneration += 1;
    endScreen();
    dropScreenSenders(peer);
  }

  // ---- the host's own screen sender (it bypasses the room's peer connection) -------------------

  const nativeShare = createNativeScreenShare({
    iceServers,
    roomId: () => state().roomId,
    mediaChannel: () => mediaChannelId,
    hub: () => hub,
    publish: patch,
    isSharing: () => state().isNativeScreenSharing,
  });

  function getScreenAudioVolume(key: string) {
    return screenAudioPlayers.get(key)?.element.volume ?? screenAudioVolumes.get(key) ?? 1;
  }
  function setScreenAudioVolume(key: string, volume: number) {
    const value = clampVolume(volume);
    screenAudioVolumes.set(key, value);
    const player = screenAudioPlayers.get(key);
    if (player) player.element.volume = value;
  }

  // ---- the room -----------------------------------------------------------------------------

  function joinRoom(roomId: string) {
    patch({ roomId, status: 'waiting' });
    return send('JoinRoom', roomId);
  }

  /** Enters a voice channel's room: on the media server where the service has one, else the two-member room. */
  async function joinVoiceRoom(channelId: number) {
    const roomId = voiceRoomId(channelId);
    patch({ roomId, status: 'waiting' });
    if (await joinMediaServer(roomId, channelId)) return;
    return send('JoinRoom', roomId);
  }

  // ---- a voice channel through the media server ----------------------------------------------

  const levelOf = (userId: number) => ({ volume: memberVolumes.get(userId) ?? 1, muted: state().isDeafened || state().mutedUserIds.includes(userId) });

  /**
   * Enters the voice channel's room on the media server; false when the service has none (or does
   * not know the method), and the two-member room is used instead. Other refusals are thrown.
   */
  async function joinMediaServer(roomId: string, channelId: number): Promise<boolean> {
    let placed: unknown;
    try {
      placed = await send('VoiceMediaJoin', channelId);
    } catch (error) {
      if (error instanceof Error && /Unknown hub method|Method does not exist/i.test(error.message)) return false;
      throw error;
    }
    if (!(placed as { server?: unknown } | undefined)?.server || state().roomId !== roomId) return false;
    closeMedia(false);
    closePeer();
    mediaChannelId = channelId;
    receiver = createMediaReceiver({
      iceServers,
      channelId,
      invoke: send,
      playScreenAudio,
      removeScreenAudio,
      levelOf,
      publish: ({ remoteVideos, speakingUserIds }) =>
        patch({
          remoteVideos,
          remoteVideoStreams: remoteVideos.map((v) => v.stream),
          remoteStream: remoteVideos.find((v) => v.kind === 'camera')?.stream ?? null,
          remoteScreenStream: remoteVideos.find((v) => v.kind === 'screen')?.stream ?? null,
          speakingUserIds,
          isSpeakingRemote: speakingUserIds.length > 0,
        }),
    });
    log('Voice channel through the media server:', channelId);
    patch({ mediaServer: true, status: 'connecting' });
    // Our sending connection offers to the media server at once (negotiationneeded).
    buildPeer(null, false);
    return true;
  }

  /** Ends the media-server room of this page: its receiver, and (when asked) our place with the service. */
  function closeMedia(tellService: boolean) {
    const channelId = mediaChannelId;
    if (channelId === null) return;
    mediaChannelId = null;
    receiver?.close();
    receiver = null;
    if (tellService) void send('VoiceMediaLeave', channelId).catch(() => {});
    patch({ mediaServer: false, speakingUserIds: [], isSpeakingRemote: false });
  }

  /**
   * The voice place was taken back on a new hub connection: the media server room is entered again
   * (the service let the old connection's streams go), with new connections.
   */
  async function rejoinMedia() {
    const roomId = state().roomId;
    const channelId = roomId ? voiceChannelOfRoom(roomId) : null;
    if (!roomId || channelId === null || mediaChannelId === null) return;
    log('Hub connected again, entering the media server room again');
    closeMedia(false);
    closePeer();
    pendingCandidates = [];
    try {
      if (!(await joinMediaServer(roomId, channelId))) await send('JoinRoom', roomId);
    } catch (error) {
      fail('Rejoin room failed:', error);
    }
    await nativeShare.republish();
  }

  function setMemberVolume(userId: number, volume: number) {
    memberVolumes.set(userId, clampVolume(volume));
    receiver?.reapplyLevels();
  }

  function toggleMemberMuted(userId: number) {
    const muted = state().mutedUserIds;
    patch({ mutedUserIds: muted.includes(userId) ? muted.filter((id) => id !== userId) : [...muted, userId] });
    receiver?.reapplyLevels();
  }

  /** Deafen: nothing of the room is heard and the microphone goes off; undeafening gives the microphone back as it was. */
  function toggleDeafen() {
    const deafened = !state().isDeafened;
    if (deafened) mutedBeforeDeafen = state().isMuted;
    patch({ isDeafened: deafened });
    setMuted(deafened || mutedBeforeDeafen);
    for (const element of [voicePlayer, roomMusicPlayer, ...[...screenAudioPlayers.values()].map((p) => p.element)]) if (element) element.muted = deafened;
    receiver?.reapplyLevels();
  }

  function onUserLeft() {
    screenGeneration += 1;
    endScreen();
    if (isInHost()) {
      hostInvoke('native_screen_share_stop').catch(() => {});
      patch({ isNativeScreenSharing: false });
    }
    nativeShare.onRemoteStopped();
    closePeer();
    pendingCandidates = [];
    patch({ status: 'waiting' });
  }

  function leaveRoom() {
    const roomId = state().roomId;
    if (mediaChannelId !== null) closeMedia(true);
    else if (roomId) void send('LeaveRoom', roomId).catch(() => {});
    onUserLeft();
    stopDetectors();
    stopDetectors = () => {};
    state().localStream?.getTracks().forEach((t) => t.stop());
    if (voicePlayer) voicePlayer.srcObject = null;
    patch({ localStream: null, isCameraOff: true, isSpeakingLocal: false, isSpeakingRemote: false, status: 'disconnected', roomId: null });
  }

  /**
   * A new hub connection: the room place is taken back (the service relays nothing to the old
   * connection's place). The partner is asked for a new peer connection, so ours goes first.
   */
  function rejoinRoom() {
    const roomId = state().roomId;
    // A media-server room is entered again once the voice place is back (rejoinMedia).
    if (!roomId || mediaChannelId !== null) return;
    log('Hub connected again, rejoining the room');
    closePeer();
    pendingCandidates = [];
    patch({ status: 'waiting' });
    send('JoinRoom', roomId).catch((error: unknown) => fail('Rejoin room failed:', error));
  }

  const ofRoom = (roomId: unknown) => typeof roomId === 'string' && roomId === state().roomId;
  const userIdOf = (value: unknown) => (typeof value === 'number' && Number.isInteger(value) ? value : null);

  /** Takes the room's hub events for this user; returns the detach. */
  function attach(signalling: Signalling, userId: number): () => void {
    hub = signalling;
    ownId = userId;
    const offs = [
      signalling.on('VoiceMediaOffer', ((offer: { channelId?: unknown; description?: RTCSessionDescriptionInit; streams?: unknown } | null) => {
        if (offer && offer.channelId === mediaChannelId && offer.description) receiver?.onOffer(offer.description, offer.streams);
      }) as never),
      signalling.on('UserJoined', ((roomId: unknown, joinedId: unknown) => {
        if (!ofRoom(roomId) || mediaChannelId !== null) return;
        patch({ status: 'connecting' });
        buildPeer(userIdOf(joinedId), false);
      }) as never),
      signalling.on('ReceiveOffer', ((roomId: unknown, description: RTCSessionDescriptionInit, fromId: unknown) => {
        if (ofRoom(roomId)) void onDescription(description, userIdOf(fromId), roomId as string);
      }) as never),
      signalling.on('ReceiveAnswer', ((roomId: unknown, description: RTCSessionDescriptionInit, fromId: unknown) => {
        if (ofRoom(roomId)) void onDescription(description, userIdOf(fromId), roomId as string);
      }) as never),
      signalling.on('ReceiveIceCandidate', ((roomId: unknown, candidate: RTCIceCandidateInit) => {
        if (ofRoom(roomId)) onCandidate(candidate);
      }) as never),
      signalling.on('UserLeft', ((roomId: unknown) => {
        if (roomId === undefined || ofRoom(roomId)) onUserLeft();
      }) as never),
      signalling.on('ReceiveScreenOffer', ((roomId: unknown, description: RTCSessionDescriptionInit) => {
        console.log('[APP] ReceiveScreenOffer');
        if (ofRoom(roomId)) void nativeShare.onOffer(description);
      }) as never),
      signalling.on('ReceiveScreenAnswer', ((roomId: unknown, description: RTCSessionDescriptionInit) => {
        console.log('[APP] ReceiveScreenAnswer');
        if (ofRoom(roomId)) void nativeShare.onAnswer(description);
      }) as never),
      signalling.on('ReceiveScreenIceCandidate', ((roomId: unknown, candidate: RTCIceCandidateInit) => {
        if (ofRoom(roomId)) void nativeShare.onIce(candidate);
      }) as never),
      signalling.on('ReceiveScreenStop', ((roomId: unknown) => {
        if (ofRoom(roomId)) nativeShare.onRemoteStopped();
      }) as never),
      signalling.onConnectionChange?.((connected) => connected && rejoinRoom()) ?? (() => {}),
    ];
    return () => {
      offs.forEach((off) => off());
      if (hub === signalling) hub = null;
    };
  }

  /** When the page goes away. */
  function dispose() {
    closeMedia(false);
    closePeer();
    nativeShare.onRemoteStopped();
    stopDetectors();
    state().localStream?.getTracks().forEach((t) => t.stop());
    endScreen();
  }

  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    attach,
    setDevices,
    acquireMedia,
    joinRoom,
    joinVoiceRoom,
    leaveRoom,
    setMuted,
    toggleMute: () => setMuted(!state().isMuted),
    toggleCamera,
    renegotiate: () => (peer ? makeOffer(peer, 'Renegotiation error:') : Promise.resolve()),
    startScreenShare,
    stopScreenShare,
    startNativeScreenShare: nativeShare.start,
    stopNativeScreenShare: nativeShare.stop,
    onReceiveScreenOffer: nativeShare.onOffer,
    onReceiveScreenAnswer: nativeShare.onAnswer,
    onReceiveScreenIce: nativeShare.onIce,
    getScreenAudioVolume,
    setScreenAudioVolume,
    dispose,
    rejoinMedia,
    setMemberVolume,
    getMemberVolume: (userId: number) => memberVolumes.get(userId) ?? 1,
    toggleMemberMuted,
    toggleDeafen,
    /** The room's peer connection, for media statistics. */
    peerConnection: () => peer?.pc ?? null,
    /** The connection that receives a media-server room's streams, for media statistics. */
    mediaReceiverConnection: () => receiver?.peerConnection() ?? null,
    /** Whose stream each section of the media receiver carries, for media statistics. */
    mediaStreams: () => receiver?.forwarded() ?? [],
    /** The connection that receives the other member's native screen share, for media statistics. */
    screenViewerConnection: nativeShare.viewer,
  };
}

export type RoomConnection = ReturnType<typeof createRoomConnection>;
