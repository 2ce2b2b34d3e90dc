// Speaking detection: an analyser per stream, all on one audio context (one audio output fewer per
// stream) and read together ten times a second. The callbacks hear only changes. While the page is
// hidden nothing is read and everyone counts as silent. Where any step fails there is simply no
// detection.
// Cost matters for as long as a call lasts: a loop on every animation frame made the page draw 60
// frames a second for nothing on screen, and a context with the default (interactive) latency woke
// its audio thread for every few milliseconds of sound. Neither is needed for a ring around an avatar.
import { isSpeakingLevel } from './model';

interface Detector {
  analyser: AnalyserNode;
  source: MediaStreamAudioSourceNode;
  bins: Uint8Array<ArrayBuffer>;
  speaking: boolean;
  onChange: (speaking: boolean) => void;
}

/** How often the levels are read. */
export const READ_INTERVAL_MS = 100;

const detectors = new Set<Detector>();
let context: AudioContext | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

function report(detector: Detector, speaking: boolean) {
  if (speaking === detector.speaking) return;
  detector.speaking = speaking;
  detector.onChange(speaking);
}

function readAll() {
  for (const detector of detectors) {
    detector.analyser.getByteFrequencyData(detector.bins);
    report(detector, isSpeakingLevel(detector.bins));
  }
  timer = setTimeout(readAll, READ_INTERVAL_MS);
}

/** Reads while there are detectors and the page is shown; the context runs only meanwhile. */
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

function sharedContext(): AudioContext {
  if (context) return context;
  context = new AudioContext({ latencyHint: 'playback' });
  if (document.visibilityState === 'hidden') void context.suspend().catch(() => {});
  document.addEventListener('visibilitychange', followVisibility);
  return context;
}

function closeIfUnused() {
  if (detectors.size > 0 || !context) return;
  document.removeEventListener('visibilitychange', followVisibility);
  void context.close().catch(() => {});
  context = null;
}

function release(detector: Detector) {
  if (!detectors.delete(detector)) return;
  detector.source.disconnect();
  followVisibility();
  closeIfUnused();
}

export function detectSpeaking(stream: MediaStream, onChange: (speaking: boolean) => void): () => void {
  let detector: Detector;
  try {
    const audio = sharedContext();
    const analyser = audio.createAnalyser();
    analyser.fftSize = 512;
    analyser.smoothingTimeConstant = 0.4;
    const source = audio.createMediaStreamSource(stream);
    source.connect(analyser);
    detector = { analyser, source, bins: new Uint8Array(analyser.frequencyBinCount), speaking: false, onChange };
  } catch {
    closeIfUnused();
    return () => {};
  }
  detectors.add(detector);
  followVisibility();
  return () => release(detector);
}
