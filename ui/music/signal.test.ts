import { describe, expect, test } from 'vitest';
import { createSignal, stepSignal } from './signal';

describe('visualiser signal', () => {
  test('playing moves every band 18 % towards its target; at rest everything decays by 0.92', () => {
    const signal = createSignal();
    stepSignal(signal, 0.016, 0, true);
    // t = 0, phase 0.0384: band 0 targets (0.5·0.5 + 0.5·0.5) + pulse·0.7.
    const pulse = Math.sin(Math.PI * 0.0384) ** 8;
    expect(signal.bands[0]).toBeCloseTo((0.5 + pulse * 0.7) * 0.18, 6);
    expect(signal.level).toBeGreaterThan(0);
    const before = { band: signal.bands[5], level: signal.level, bass: signal.bass };
    stepSignal(signal, 0.016, 1, false);
    expect(signal.bands[5]).toBeCloseTo(before.band * 0.92, 6);
    expect(signal.level).toBeCloseTo(before.level * 0.92, 6);
    expect(signal.bass).toBeCloseTo(before.bass * 0.92, 6);
  });

  test('bass, mid and high are the means of bands 0-2, 6-8 and 13-15', () => {
    const signal = createSignal();
    for (let f = 0; f < 30; f++) stepSignal(signal, 0.05, f * 0.05, true);
    const b = signal.bands;
    expect(signal.bass).toBeCloseTo((b[0] + b[1] + b[2]) / 3, 6);
    expect(signal.mid).toBeCloseTo((b[6] + b[7] + b[8]) / 3, 6);
    expect(signal.high).toBeCloseTo((b[13] + b[14] + b[15]) / 3, 6);
  });
});
