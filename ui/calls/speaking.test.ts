// @vitest-environment jsdom
// Speaking detection: every stream on one audio context, read together every READ_INTERVAL_MS,
// changes only; nothing is read while the page is hidden. The audio context is a stand-in whose analysers report
// the level the test sets.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectSpeaking, READ_INTERVAL_MS } from './speaking';

class FakeAnalyser {
  fftSize = 0;
  smoothingTimeConstant = 0;
  frequencyBinCount = 8;
  level = 0;
  reads = 0;
  getByteFrequencyData(bins: Uint8Array) {
    this.reads += 1;
    bins.fill(this.level);
  }
}

class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  analysers: FakeAnalyser[] = [];
  resume = vi.fn(async () => {});
  suspend = vi.fn(async () => {});
  close = vi.fn(async () => {});
  constructor(readonly options?: AudioContextOptions) {
    FakeAudioContext.made.push(this);
  }
  createAnalyser() {
    const analyser = new FakeAnalyser();
    this.analysers.push(analyser);
    return analyser;
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
}

const LOUD = 40;
const stream = {} as MediaStream;
let hidden = false;
const setHidden = (value: boolean) => {
  hidden = value;
  document.dispatchEvent(new Event('visibilitychange'));
};
/** What the callback heard, in order. */
const calls = (callback: ReturnType<typeof vi.fn>) => callback.mock.calls.map(([speaking]) => speaking);
const tick = (reads = 1) => vi.advanceTimersByTime(reads * READ_INTERVAL_MS);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
  FakeAudioContext.made = [];
  vi.stubGlobal('AudioContext', FakeAudioContext);
  hidden = false;
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('speaking detection', () => {
  it('reads every stream on one context at its interval and reports changes only; the context goes with the last detector', () => {
    const local = vi.fn();
    const remote = vi.fn();
    const stopLocal = detectSpeaking(stream, local);
    const stopRemote = detectSpeaking(stream, remote);
    expect(FakeAudioContext.made).toHaveLength(1);
    const [context] = FakeAudioContext.made;
    // Levels for a ring around an avatar: no need for the audio thread to wake every few milliseconds.
    expect(context.options).toEqual({ latencyHint: 'playback' });
    const [localLevel, remoteLevel] = context.analysers;

    vi.advanceTimersByTime(READ_INTERVAL_MS - 1);
    expect([localLevel.reads, remoteLevel.reads]).toEqual([0, 0]);
    vi.advanceTimersByTime(1);
    expect([localLevel.reads, remoteLevel.reads]).toEqual([1, 1]);
    localLevel.level = LOUD;
    tick(3);
    remoteLevel.level = LOUD;
    localLevel.level = 0;
    tick(2);
    expect([localLevel.reads, remoteLevel.reads]).toEqual([6, 6]);
    expect(calls(local)).toEqual([true, false]);
    expect(calls(remote)).toEqual([true]);

    stopLocal();
    tick();
    expect([localLevel.reads, remoteLevel.reads]).toEqual([6, 7]);
    expect(context.close).not.toHaveBeenCalled();
    stopRemote();
    expect(context.close).toHaveBeenCalled();
    tick(5);
    expect(remoteLevel.reads).toBe(7);

    detectSpeaking(stream, vi.fn())();
    expect(FakeAudioContext.made).toHaveLength(2);
  });

  it('a hidden page reads nothing and counts everyone silent; shown again, it reads again', () => {
    const onChange = vi.fn();
    const stop = detectSpeaking(stream, onChange);
    const [context] = FakeAudioContext.made;
    const [analyser] = context.analysers;
    analyser.level = LOUD;
    tick();
    setHidden(true);
    expect(context.suspend).toHaveBeenCalled();
    tick(10);
    expect(analyser.reads).toBe(1);
    expect(calls(onChange)).toEqual([true, false]);

    setHidden(false);
    expect(context.resume).toHaveBeenCalled();
    tick();
    expect(analyser.reads).toBe(2);
    expect(calls(onChange)).toEqual([true, false, true]);
    stop();
  });

  it('a detector started on a hidden page waits for it to be shown', () => {
    setHidden(true);
    const onChange = vi.fn();
    const stop = detectSpeaking(stream, onChange);
    const [context] = FakeAudioContext.made;
    const [analyser] = context.analysers;
    analyser.level = LOUD;
    expect(context.suspend).toHaveBeenCalled();
    tick(10);
    expect(analyser.reads).toBe(0);
    setHidden(false);
    tick();
    expect(calls(onChange)).toEqual([true]);
    stop();
  });

  it('without an audio context there is no detection', () => {
    vi.stubGlobal(
      'AudioContext',
      class {
        constructor() {
          throw new Error('no audio');
        }
      },
    );
    const onChange = vi.fn();
    const stop = detectSpeaking(stream, onChange);
    tick(5);
    stop();
    expect(onChange).not.toHaveBeenCalled();
  });
});
