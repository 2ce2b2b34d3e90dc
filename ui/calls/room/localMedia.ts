// The room's own microphone and camera: acquiring them, the microphone switch (which holds across
// calls and survives deafening), the camera on the connection's first video section, and swapping
// a newly chosen device into the live call.
import type { DeviceSelection } from '../../core/storage';
import { firstVideoMid } from '../model';
import type { RoomSpeaking } from './speaking';
import { fail, log, type RoomShared } from './state';

const CAMERA: MediaTrackConstraints = { facingMode: 'user', width: { ideal: 640 }, height: { ideal: 480 } };

const constraintFor = (id: string): MediaTrackConstraints | true => (id ? { deviceId: { exact: id } } : true);

/** The transceiver of the camera: the first video section once negotiated, else the first video one. */
function cameraTransceiver(pc: RTCPeerConnection): RTCRtpTransceiver | null {
  const video = pc.getTransceivers().filter((t) => t.receiver.track.kind === 'video' && t.currentDirection !== 'stopped');
  const mid = firstVideoMid(pc.remoteDescription?.sdp ?? pc.localDescription?.sdp);
  return video.find((t) => mid !== null && t.mid === mid) ?? video.find((t) => t.mid === null) ?? null;
}

export interface LocalMediaDeps extends Pick<RoomShared, 'state' | 'patch'> {
  speaking: RoomSpeaking;
  /** The room's sending connection, when there is one. */
  connection(): RTCPeerConnection | null;
}

export function createLocalMedia({ state, patch, speaking, connection }: LocalMediaDeps) {
  let devices: DeviceSelection = { audioInputId: '', videoInputId: '', audioOutputId: '' };
  let swapGeneration = 0;
  /** The microphone switch as it was before deafening. */
  let mutedBeforeDeafen = false;

  function release() {
    state().localStream?.getTracks().forEach((t) => t.stop());
  }

  async function acquire() {
    speaking.stop();
    release();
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
    if (stream?.getAudioTracks().length) speaking.watchLocal(stream);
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

  /** Deafened, the microphone is off; undeafened, it is as the user left it. */
  function followDeafen(deafened: boolean) {
    if (deafened) mutedBeforeDeafen = state().isMuted;
    setMuted(deafened || mutedBeforeDeafen);
  }

  /** The camera goes out on the connection's first video transceiver, so the partner tells it from screens. */
  async function sendCamera(pc: RTCPeerConnection, track: MediaStreamTrack, stream: MediaStream) {
    const transceiver = cameraTransceiver(pc);
    if (transceiver) {
      await transceiver.sender.replaceTrack(track);
      transceiver.sender.setStreams?.(stream);
      transceiver.direction = 'sendrecv';
    } else {
      pc.addTrack(track, stream);
    }
  }

  async function toggleCamera() {
    const local = state().localStream;
    const current = local?.getVideoTracks()[0];
    if (current) {
      current.stop();
      const rest = local.getTracks().filter((t) => t !== current);
      const pc = connection();
      const transceiver = pc && cameraTransceiver(pc);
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
    const pc = connection();
    if (pc) await sendCamera(pc, track, stream);
  }

  /** Follows a new device choice: a changed microphone or camera is swapped into the live call. */
  async function setDevices(next: DeviceSelection) {
    const previous = devices;
    devices = next;
    const generation = ++swapGeneration;
    const local = state().localStream;
    if (!connection() || !local) return;
    if (next.audioInputId !== previous.audioInputId && local.getAudioTracks()[0]) {
      try {
        const [track] = (await navigator.mediaDevices.getUserMedia({ audio: constraintFor(next.audioInputId) })).getAudioTracks();
        const pc = connection();
        if (generation !== swapGeneration || !pc) return track.stop();
        const sender = pc.getSenders().find((s) => s.track?.kind === 'audio');
        await sender?.replaceTrack(track);
        track.enabled = !state().isMuted;
        const old = state().localStream?.getAudioTracks()[0];
        old?.stop();
        const stream = new MediaStream([track, ...(state().localStream?.getTracks().filter((t) => t !== old) ?? [])]);
        patch({ localStream: stream });
        speaking.watchLocal(stream);
        log('Mic hot-swap done');
      } catch (error) {
        fail('Mic hot-swap failed:', error);
      }
    }
    if (next.videoInputId !== previous.videoInputId && local.getVideoTracks()[0]) {
      try {
        const video = next.videoInputId ? { deviceId: { exact: next.videoInputId }, width: { ideal: 640 }, height: { ideal: 480 } } : CAMERA;
        const [track] = (await navigator.mediaDevices.getUserMedia({ video })).getVideoTracks();
        const pc = connection();
        if (generation !== swapGeneration || !pc) return track.stop();
        const old = state().localStream?.getVideoTracks()[0];
        const sender = pc.getSenders().find((s) => s.track === old) ?? pc.getSenders().find((s) => s.track?.kind === 'video');
        await sender?.replaceTrack(track);
        old?.stop();
        patch({ localStream: new MediaStream([...(state().localStream?.getTracks().filter((t) => t !== old) ?? []), track]) });
        log('Camera hot-swap done');
      } catch (error) {
        fail('Camera hot-swap failed:', error);
      }
    }
  }

  /** Puts what is captured on a new connection: the microphone, and the camera's section, sending or not. */
  function addTo(pc: RTCPeerConnection, builtFromOffer: boolean) {
    const local = state().localStream;
    for (const track of local?.getAudioTracks() ?? []) pc.addTrack(track, local!);
    // The first video section is the camera's, sending or not, so the camera can start later. An
    // answerer takes the offer's section (only addTrack joins it), so it adds no empty one of its own.
    const camera = local?.getVideoTracks()[0];
    if (camera) pc.addTrack(camera, local!);
    else if (!builtFromOffer) pc.addTransceiver('video', { direction: 'recvonly' });
  }

  return { acquire, setMuted, followDeafen, toggleCamera, setDevices, addTo, release };
}

export type LocalMedia = ReturnType<typeof createLocalMedia>;
