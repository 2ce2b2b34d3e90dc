// The call tones, generated: one audio context for the page feeds a stream that plays in a hidden
// autoplaying audio element, so the tones follow the chosen speaker and deafen like every other output.
import { registerAudioOutput } from '../core/audioOutputs';
import { applyToElement, onSinkChange } from '../core/audioSink';

interface Note {
  frequency: number;
  /** Seconds after the start of the phrase. */
  at: number;
  duration: number;
  gain: number;
  /** Fades out exponentially to 0.001 within this many seconds. */
  fadeWithin?: number;
}

const RINGBACK: Note[] = [440, 480].map((frequency) => ({ frequency, at: 0, duration: 0.4, gain: 0.1 }));
const RINGTONE: Note[] = [523, 659, 784, 659, 523, 784].map((frequency, i) => ({ frequency, at: i * 0.15, duration: 0.15, gain: 0.12, fadeWithin: 0.14 }));
const BUSY: Note[] = [0, 0.5, 1, 1.5].map((at) => ({ frequency: 480, at, duration: 0.25, gain: 0.15 }));
const HANG_UP: Note[] = [{ frequency: 300, at: 0, duration: 0.5, gain: 0.1 }];

let output: { context: AudioContext; destination: MediaStreamAudioDestinationNode; element: HTMLAudioElement } | null = null;
let repeating: ReturnType<typeof setInterval> | null = null;

function ensureOutput() {
  if (output) return output;
  const context = new AudioContext();
  const destination = context.createMediaStreamDestination();
  const element = new Audio();
  element.autoplay = true;
  element.srcObject = destination.stream;
  registerAudioOutput(element);
  void applyToElement(element);
  onSinkChange(() => void applyToElement(element));
  output = { context, destination, element };
  return output;
}

function play(notes: Note[]) {
  try {
    const { context, destination, element } = ensureOutput();
    if (context.state === 'suspended') void context.resume();
    if (element.paused) element.play().catch(() => {});
    const start = context.currentTime;
    for (const note of notes) {
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = 'sine';
      oscillator.frequency.value = note.frequency;
      gain.gain.setValueAtTime(note.gain, start + note.at);
      if (note.fadeWithin) gain.gain.exponentialRampToValueAtTime(0.001, start + note.at + note.fadeWithin);
      oscillator.connect(gain).connect(destination);
      oscillator.start(start + note.at);
      oscillator.stop(start + note.at + note.duration);
    }
  } catch (error) {
    console.warn('[CALL] tone not played:', error);
  }
}

function repeat(notes: Note[], everyMs: number) {
  stopAllTones();
  play(notes);
  repeating = setInterval(() => play(notes), everyMs);
}

/** Stops the repetition of ringback and ringtone. */
export function stopAllTones() {
  if (repeating !== null) clearInterval(repeating);
  repeating = null;
}

export const startRingback = () => repeat(RINGBACK, 3000);
export const startRingtone = () => repeat(RINGTONE, 2000);
export const playBusyTone = () => play(BUSY);
export const playHangUpBeep = () => play(HANG_UP);
