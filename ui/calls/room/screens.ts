// The room's screens: the page's own share (display capture or the host capture feed), which
// enters the current connection or the next one, and the host's own H.264 sender with its viewer,
// which bypass the room's connection.
import { hostInvoke, isInHost } from '../../core/host';
import { acquireScreen, type ScreenShareOptions } from '../screen/acquireScreen';
import { createNativeScreenShare } from '../screen/nativeScreenShare';
import { fail, log, type RoomShared } from './state';

export interface ScreensDeps extends Pick<RoomShared, 'state' | 'patch' | 'hub'> {
  iceServers: () => RTCIceServer[];
  /** The room's sending connection, when there is one. */
  connection(): RTCPeerConnection | null;
  /** The voice channel whose room is on the media server, or null for the two-member room. */
  mediaChannel(): number | null;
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

export function createScreens({ state, patch, hub, iceServers, connection, mediaChannel }: ScreensDeps) {
  /** Ends the host capture feed while one runs. */
  let stopFeed: (() => void) | null = null;
  let generation = 0;
  /** The senders of the shared screen and the connection they were added to. */
  let sent: { pc: RTCPeerConnection; senders: RTCRtpSender[] } | null = null;

  const native = createNativeScreenShare({
    iceServers,
    roomId: () => state().roomId,
    mediaChannel,
    hub,
    publish: patch,
    isSharing: () => state().isNativeScreenSharing,
  });

  function addTracks(pc: RTCPeerConnection, screen: MediaStream, tune: boolean) {
    const [video] = screen.getVideoTracks().filter((t) => t.readyState === 'live');
    if (!video) return;
    const transceiver = pc.addTransceiver(video, { direction: 'sendonly', streams: [screen] });
    sent = { pc, senders: [transceiver.sender] };
    if (tune) tuneScreenSender(transceiver);
    const [audio] = screen.getAudioTracks().filter((t) => t.readyState === 'live');
    if (audio) sent.senders.push(pc.addTransceiver(audio, { direction: 'sendonly', streams: [screen] }).sender);
  }

  function dropSenders() {
    for (const sender of sent?.senders ?? []) {
      try {
        sent?.pc.removeTrack(sender);
      } catch {
        // already gone with its connection
      }
    }
    sent = null;
  }

  /** Ends the local screen stream and its feed, without telling anyone. */
  function end() {
    stopFeed?.();
    stopFeed = null;
    state().screenStream?.getTracks().forEach((t) => t.stop());
    patch({ screenStream: null, isScreenSharing: false });
  }

  function stop() {
    generation += 1;
    end();
    dropSenders();
  }

  /**
   * Shares a screen: the page's own display capture, or the host capture feed of a chosen source.
   * The stream enters the room now, or at the next connection. Never throws.
   */
  async function start(options: ScreenShareOptions) {
    const started = ++generation;
    try {
      const { stream, stopFeed: stopIt } = await acquireScreen(options);
      if (started !== generation) {
        // Stopped or replaced while the stream was being acquired.
        stopIt?.();
        stream.getTracks().forEach((t) => t.stop());
        return;
      }
      if (state().screenStream) {
        end();
        dropSenders();
      }
      stopFeed = stopIt;
      patch({ screenStream: stream, isScreenSharing: true });
      stream.getVideoTracks()[0]?.addEventListener('ended', () => state().screenStream === stream && stop());
      const pc = connection();
      if (pc) addTracks(pc, stream, true);
    } catch (error) {
      console.error('[WebRTC] Screen share cancelled or failed:', error);
    }
  }

  return {
    start,
    stop,
    native,
    /** A new connection takes the screen being shared. */
    addTo(pc: RTCPeerConnection) {
      const screen = state().screenStream;
      if (screen) addTracks(pc, screen, false);
    },
    /** The partner left: our share ends, the host's sender stops and the partner's share is let go. */
    partnerLeft() {
      generation += 1;
      end();
      if (isInHost()) {
        hostInvoke('native_screen_share_stop').catch(() => {});
        patch({ isNativeScreenSharing: false });
      }
      native.onRemoteStopped();
    },
    dispose() {
      native.onRemoteStopped();
      end();
    },
  };
}

export type Screens = ReturnType<typeof createScreens>;
