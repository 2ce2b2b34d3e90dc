// The synthetic 16-band signal that drives the visualiser (it does not analyse the audio): a beat
// pulse and two sine layers per band, smoothed towards their targets; everything decays at rest.

export const BANDS = 16;

export interface Signal {
  bands: Float32Array;
  level: number;
  bass: number;
  mid: number;
  high: number;
  phase: number;
}

export const createSignal = (): Signal => ({ bands: new Float32Array(BANDS), level: 0, bass: 0, mid: 0, high: 0, phase: 0 });

const mean = (bands: Float32Array, from: number, to: number) => {
  let sum = 0;
  for (let i = from; i <= to; i++) sum += bands[i];
  return sum / (to - from + 1);
};

/** Advances the signal in place by one frame (dt capped at 0.05 s by the caller; t since start). */
export function stepSignal(signal: Signal, dt: number, t: number, playing: boolean): void {
  const { bands } = signal;
  if (!playing) {
    for (let i = 0; i < BANDS; i++) bands[i] *= 0.92;
    signal.level *= 0.92;
    signal.bass *= 0.92;
    signal.mid *= 0.92;
    signal.high *= 0.92;
    return;
  }
  signal.phase += 2.4 * dt;
  const pulse = Math.max(0, Math.sin(Math.PI * signal.phase)) ** 8;
  for (let i = 0; i < BANDS; i++) {
    const r = i / BANDS;
    const fall = Math.exp(-2.2 * r);
    const target =
      (0.5 * (Math.sin(t * (1 + 1.5 * r) + 0.7 * i) * 0.5 + 0.5) + 0.5 * (Math.sin(t * (3 + 6 * r) + 1.3 * i) * 0.5 + 0.5)) * fall +
      pulse * fall * 0.7;
    bands[i] += (target - bands[i]) * 0.18;
  }
  signal.level = mean(bands, 0, BANDS - 1);
  signal.bass = mean(bands, 0, 2);
  signal.mid = mean(bands, 6, 8);
  signal.high = mean(bands, 13, 15);
}
