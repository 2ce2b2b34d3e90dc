// Speaking detection: every detector is read together ten times a second and the callbacks hear
// only changes. While the page is hidden nothing is read and everyone counts as silent. Where any
// step fails there is simply no detection.
//
// Levels come from the peer connection where there is one: a received voice's level travels in the
// header of each packet and its receiver keeps the last one (getSynchronizationSources), a sent
// microphone's is measured by its sender (the media source of its statistics). Neither costs the
// page anything between reads. Only a stream without a connection (the microphone while nobody else
// is in the room) goes through an analyser: an audio context runs an audio thread of its own for as
// long as it exists, and with every voice going through one it was most of the CPU a call's page
// spent beyond the call itself. A loop on every animation frame, earlier, made the page draw 60
// frames a second for nothing on screen.
import { isSpeakingAudioLevel, isSpeakingLevel } from './model';

/** Whether the voice is heard now. */
type Speaks = () => boolean | Promise<boolean>;

interface Detector {
  speaks: Speaks;
  release: () => void;
  /** A read that answers later is under way. */
  reading: boolean;
  speaking: boolean;
  onChange: (speaking: boolean) => void;
}

/** How often the levels are read. */
export const READ_INTERVAL_MS = 100;

const detectors = new Set<Detector>();
let timer: ReturnType<typeof setTimeout> | null = null;
let context: AudioContext | null = null;
let analysers = 0;

function report(detector: Detector, speaking: boolean) {
  if (speaking === detector.speaking) return;
  detector.speaking = speaking;
  detector.onChange(speaking);
}

function read(detector: Detector) {
  if (detector.reading) return;
  let answer: boolean | Promise<boolean>;
  try {
    answer = detector.speaks();
  } catch {
    answer = false;
  }
  if (typeof answer === 'boolean') return report(detector, answer);
  detector.reading = true;
  answer
    .catch(() => false)
    .then((speaking) => {
      detector.reading = false;
      // A detector stopped, or a page hidden, meanwhile keeps what it has.
      if (detectors.has(detector) && timer !== null) report(detector, speaking);
    });
}

function readAll() {
  for (const detector of detectors) read(detector);
  timer = setTimeout(readAll, READ_INTERVAL_MS);
}

/** Reads while there are detectors and the page is shown; the audio context runs only meanwhile. */
function followVisibility() {
  const reading = detectors.size > 0 && document.visibilityState !== 'hidden';
  if (reading && timer === null) {
    void context?.resume().catch(() => {});
    timer = setTimeout(readAll, READ_INTERVAL_MS);
  } else if (!reading && timer !== null) {
    clearTimeout(timer);
    timer = null;
    if (detectors.size > 0) void context?.suspend().catch(() => {});
    for (const detector of detectors) report(detector, false);
  }
}

function detect(speaks: Speaks, release: () => void, onChange: (speaking: boolean) => void): () => void {
  const detector: Detector = { speaks, release, reading: false, speaking: false, onChange };
  if (detectors.size === 0) document.addEventListener('visibilitychange', followVisibility);
  detectors.add(detector);
  followVisibility();
  return () => {
    if (!detectors.delete(detector)) return;
    detector.release();
    followVisibility();
    if (detectors.size === 0) document.removeEventListener('visibilitychange', followVisibility);
  };
}

function sharedContext(): AudioContext {
  if (context) return context;
  context = new AudioContext({ latencyHint: 'playback' });
  if (document.visibilityState === 'hidden') void context.suspend().catch(() => {});
  return context;
}

function closeContextIfUnused() {
  if (analysers > 0 || !context) return;
  void context.close().catch(() => {});
  context = null;
}

/** A stream without a connection: an analyser on the shared audio context. */
export function detectSpeaking(stream: MediaStream, onChange: (speaking: boolean) => void): () => void {
  let analyser: AnalyserNode;
  let source: MediaStreamAudioSourceNode;
  try {
    const audio = sharedContext();
    analyser = audio.createAnalyser();
    analyser.fftSize = 512;
    analyser.smoothingTimeConstant = 0.4;
    source = audio.createMediaStreamSource(stream);
    source.connect(analyser);
  } catch {
    closeContextIfUnused();
    return () => {};
  }
  analysers += 1;
  const bins = new Uint8Array(analyser.frequencyBinCount);
  const speaks = () => {
    analyser.getByteFrequencyData(bins);
    return isSpeakingLevel(bins);
  };
  return detect(speaks, () => {
    source.disconnect();
    analysers -= 1;
    closeContextIfUnused();
  }, onChange);
}

/** A received voice: the level of its last packet, which its sender measured. */
export function detectReceivedSpeaking(receiver: RTCRtpReceiver, onChange: (speaking: boolean) => void): () => void {
  const speaks = () => receiver.getSynchronizationSources().some((source) => isSpeakingAudioLevel(source.audioLevel));
  return detect(speaks, () => {}, onChange);
}

/**
 * The microphone a sender sends: the level its media source measured. A switched-off microphone is
 * silent, though the level is measured before the sender silences it.
 */
export function detectSentSpeaking(sender: RTCRtpSender, onChange: (speaking: boolean) => void): () => void {
  const speaks = () => {
    if (!sender.track?.enabled) return false;
    return sender.getStats().then((report) => {
      let level: number | undefined;
      report.forEach((stats: { type: string; kind?: string; audioLevel?: number }) => {
        if (stats.type === 'media-source' && stats.kind === 'audio') level = stats.audioLevel;
      });
      return isSpeakingAudioLevel(level);
    });
  };
  return detect(speaks, () => {}, onChange);
}
