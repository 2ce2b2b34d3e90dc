// The page's side of the host's own screen sender. Sharing: the host builds the sending connection
// and returns its offer (with its candidates inside); the page relays it through the hub and hands
// back the viewer's answer and candidates. In a voice channel on the media server the offer goes to
// the media server instead (a publisher of its own, which everyone there receives with the rest of
// the channel), and its answer comes back as the result. Viewing: a connection of its own receives the picture,
// apart from the room's connection, and is let go as soon as the sharer stops or leaves, so no
// frozen last frame stays on screen.
import { hostInvoke, isInHost } from '../../core/host';
import type { HubHandle } from '../../core/hub';

type Signalling = Pick<HubHandle, 'invoke'> & Partial<Pick<HubHandle, 'isConnected'>>;

export interface NativeShareDeps {
  iceServers(): RTCIceServer[];
  roomId(): string | null;
  /** The voice channel whose room is on the media server, or null for the two-member room. */
  mediaChannel(): number | null;
  hub(): Signalling | null;
  publish(next: { isNativeScreenSharing?: boolean; remoteNativeScreenStream?: MediaStream | null }): void;
  isSharing(): boolean;
}

const log = (...args: unknown[]) => console.log('[NativeScreen]', ...args);
const logRx = (...args: unknown[]) => console.log('[NativeScreen][rx]', ...args);

export function createNativeScreenShare(deps: NativeShareDeps) {
  let viewer: RTCPeerConnection | null = null;
  // Where the running share was published: the media server's room of this channel, or the partner.
  let sharedToChannel: number | null = null;
  let sharedSource: string | null = null;
  // The answer and the candidates reach the host in the order they came, so a candidate never
  // overtakes the answer it belongs to.
  let hostCommands: Promise<void> = Promise.resolve();
  const inOrder = (command: () => Promise<void>) => (hostCommands = hostCommands.then(command));

  function send(method: string, ...args: unknown[]) {
    const hub = deps.hub();
    // A skipped invocation resolves like a delivered one: a closed hub counts as a failure here.
    if (!hub || hub.isConnected === false) return Promise.reject(new Error('hub_not_connected'));
    return hub.invoke(method, ...args);
  }

  /** Starts the host's sender in the current room; throws when nothing reached the other side. */
  async function start(sourceId: string) {
    const roomId = deps.roomId();
    if (!roomId) throw new Error('no_active_room');
    const channelId = deps.mediaChannel();
    log('starting native pipeline for', sourceId);
    const offer = JSON.parse(await hostInvoke<string>('native_screen_share_start', { sourceId })) as RTCSessionDescriptionInit;
    try {
      if (channelId === null) {
        await send('SendScreenOffer', roomId, offer);
      } else {
        const answer = (await send('VoiceMediaScreenPublish', channelId, offer)) as RTCSessionDescriptionInit;
        await hostInvoke('native_screen_share_answer', { answerSdp: JSON.stringify(answer) }).catch((error: unknown) => {
          send('VoiceMediaScreenStop', channelId).catch(() => {});
          throw error;
        });
      }
    } catch (error) {
      // The offer went nowhere: the host's session would only encode for nobody.
      hostInvoke('native_screen_share_stop').catch(() => {});
      throw error;
    }
    sharedToChannel = channelId;
    sharedSource = sourceId;
    deps.publish({ isNativeScreenSharing: true });
    log(channelId === null ? 'offer sent via hub, awaiting answer' : 'published to the media server');
  }

  function stop() {
    const wasSharing = deps.isSharing();
    hostInvoke('native_screen_share_stop').catch(() => {});
    deps.publish({ isNativeScreenSharing: false });
    const roomId = deps.roomId();
    if (wasSharing && sharedToChannel !== null) send('VoiceMediaScreenStop', sharedToChannel).catch(() => {});
    else if (wasSharing && roomId) send('SendScreenStop', roomId).catch(() => {});
    sharedToChannel = null;
    log('stopped');
  }

  /**
   * The media room was entered again on a new hub connection, and the service let the old
   * connection's publishers go: a share that was running there publishes again (the host starts a
   * new session for the same source); without the media room it ends.
   */
  async function republish() {
    const source = sharedSource;
    if (!deps.isSharing() || sharedToChannel === null || source === null) return;
    sharedToChannel = null;
    if (deps.mediaChannel() === null) {
      // Nobody receives it any more, so there is nobody to tell.
      hostInvoke('native_screen_share_stop').catch(() => {});
      deps.publish({ isNativeScreenSharing: false });
      return;
    }
    try {
      await start(source);
    } catch (error) {
      console.warn('[NativeScreen] publishing again failed:', error);
      deps.publish({ isNativeScreenSharing: false });
    }
  }

  function onAnswer(description: RTCSessionDescriptionInit) {
    return inOrder(async () => {
      try {
        await hostInvoke('native_screen_share_answer', { answerSdp: JSON.stringify(description) });
        log('applied remote answer');
      } catch (error) {
        console.warn('[NativeScreen] answer apply failed:', error);
      }
    });
  }

  function closeViewer() {
    const pc = viewer;
    viewer = null;
    try {
      pc?.close();
    } catch {
      // already closed
    }
    deps.publish({ remoteNativeScreenStream: null });
  }

  async function onOffer(description: RTCSessionDescriptionInit) {
    const roomId = deps.roomId();
    if (!roomId) return;
    logRx('got offer');
    closeViewer();
    const pc = new RTCPeerConnection({ iceServers: deps.iceServers() });
    viewer = pc;
    const clearIfCurrent = () => viewer === pc && deps.publish({ remoteNativeScreenStream: null });
    pc.ontrack = ({ track, receiver }) => {
      if (track.kind !== 'video' || viewer !== pc) return;
      logRx('track received');
      if ('playoutDelayHint' in receiver) (receiver as RTCRtpReceiver & { playoutDelayHint: number }).playoutDelayHint = 0;
      deps.publish({ remoteNativeScreenStream: new MediaStream([track]) });
      track.addEventListener('ended', clearIfCurrent);
    };
    pc.onicecandidate = ({ candidate }) => {
      if (candidate && viewer === pc) send('SendScreenIceCandidate', roomId, candidate.toJSON()).catch(() => {});
    };
    pc.onconnectionstatechange = () => {
      logRx('pc state:', pc.connectionState);
      if (['failed', 'disconnected', 'closed'].includes(pc.connectionState)) clearIfCurrent();
    };
    try {
      await pc.setRemoteDescription(description);
      await pc.setLocalDescription(await pc.createAnswer());
      const answer = pc.localDescription!;
      await send('SendScreenAnswer', roomId, { type: answer.type, sdp: answer.sdp });
      logRx('answer sent');
    } catch (error) {
      console.error('[NativeScreen][rx] answer flow failed:', error);
    }
  }

  /** A candidate of the other side: the viewer connection's, else the host sender's. */
  async function onIce(candidate: RTCIceCandidateInit) {
    if (viewer) {
      try {
        await viewer.addIceCandidate(candidate);
        return;
      } catch (error) {
        console.warn('[NativeScreen][rx] addIce failed:', error);
      }
    }
    if (!isInHost()) return;
    await inOrder(async () => {
      try {
        await hostInvoke('native_screen_share_ice', { candidateJson: JSON.stringify(candidate) });
      } catch (error) {
        console.warn('[NativeScreen] native add_ice failed:', error);
      }
    });
  }

  /** The other member stopped sharing or left: its picture goes away at once. */
  function onRemoteStopped() {
    if (viewer) logRx('sharer stopped');
    closeViewer();
  }

  return { start, stop, republish, onAnswer, onOffer, onIce, onRemoteStopped, viewer: () => viewer };
}
