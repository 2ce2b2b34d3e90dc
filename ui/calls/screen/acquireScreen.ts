// Getting a local screen stream: the page's own display capture, or the host capture feed for a
// source the user chose in the application's picker. The audio of a captured screen is watched for
// a few seconds, so a silent or muted system-audio capture shows in the log.
import { displayMediaConstraints } from './model';
import { startHostCaptureFeed } from './hostCaptureFeed';

export interface ScreenShareOptions {
  audio: boolean;
  /** A source chosen in the host's picker; none: the page's own display capture. */
  sourceId?: string | null;
}

export interface AcquiredScreen {
  stream: MediaStream;
  /** Ends the host capture feed; none for display capture. */
  stopFeed: (() => void) | null;
}

const ENERGY_SAMPLES = 8;

export async function acquireScreen({ audio, sourceId }: ScreenShareOptions): Promise<AcquiredScreen> {
  let acquired: AcquiredScreen;
  if (sourceId) {
    const feed = await startHostCaptureFeed(sourceId);
    acquired = { stream: feed.stream, stopFeed: feed.stop };
  } else {
    acquired = { stream: await navigator.mediaDevices.getDisplayMedia(displayMediaConstraints(audio)), stopFeed: null };
  }
  const { stream } = acquired;
  console.log('[WebRTC] Screen share acquired. video tracks:', stream.getVideoTracks().length, 'audio tracks:', stream.getAudioTracks().length);
  const [audioTrack] = stream.getAudioTracks();
  if (audioTrack) watchScreenAudio(audioTrack);
  else if (audio) {
    console.warn(
      "[WebRTC] User asked for screen audio but no audio track was returned — likely the picker did not expose the 'Share audio' option (not a monitor, or unsupported by this WebView2 build).",
    );
  }
  return acquired;
}

function watchScreenAudio(track: MediaStreamTrack) {
  console.log('[WebRTC] Screen audio track —', track.label, track.enabled, track.muted, track.readyState, JSON.stringify(track.getSettings?.() ?? {}));
  track.addEventListener('mute', () => console.warn('[WebRTC][sender] screen audio track MUTED'));
  track.addEventListener('unmute', () => console.log('[WebRTC][sender] screen audio track UNMUTED (samples flowing)'));
  track.addEventListener('ended', () => console.warn('[WebRTC][sender] screen audio track ENDED'));
  try {
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 256;
    context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
    const bins = new Uint8Array(analyser.frequencyBinCount);
    let samples = 0;
    const timer = setInterval(() => {
      if (track.readyState !== 'live' || samples >= ENERGY_SAMPLES) {
        clearInterval(timer);
        void context.close().catch(() => {});
        return;
      }
      samples += 1;
      analyser.getByteFrequencyData(bins);
      const mean = bins.reduce((sum, v) => sum + v, 0) / bins.length;
      console.log('[WebRTC][sender] local screen-audio energy =', mean.toFixed(1), 'trackMuted:', track.muted, 'enabled:', track.enabled);
    }, 1000);
  } catch (error) {
    console.warn('[WebRTC][sender] analyser setup failed:', error);
  }
}
