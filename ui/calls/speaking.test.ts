// @vitest-environment jsdom
// Speaking detection: every detector read together every READ_INTERVAL_MS, changes only; nothing is
// read while the page is hidden. Streams without a connection share one audio context, a stand-in
// whose analysers report the level the test sets; received and sent voices take the levels their
// receiver and sender report, with no audio context at all.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRoomSpeaking } from './room/speaking';
import { detectReceivedSpeaking, detectSentSpeaking, detectSpeaking, READ_INTERVAL_MS } from './speaking';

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

/** A receiver whose last packets carry the levels the test sets. */
const receiverWith = (levels: (number | undefined)[]) => ({ getSynchronizationSources: () => levels.map((audioLevel) => ({ audioLevel })) }) as unknown as RTCRtpReceiver;

/** A sender whose media source measures `level`; its statistics answer when the test says so. */
function senderWith(level: number) {
  const track = { kind: 'audio', enabled: true };
  const answers: (() => void)[] = [];
  const sender = {
    track,
    level,
    getStats: vi.fn(
      () =>
        new Promise<Map<string, unknown>>((resolve) =>
          answers.push(() => resolve(new Map([['s', { type: 'media-source', kind: 'audio', audioLevel: sender.level }]]))),
        ),
    ),
  };
  return { sender, track, answerAll: async () => (answers.splice(0).forEach((answer) => answer()), await vi.runAllTicks(), await Promise.resolve()) };
}

describe('speaking from the peer connection', () => {
  it.each([
    { levels: [0.2], speaking: true },
    { levels: [0.005, 0.3], speaking: true },
    { levels: [0.005], speaking: false },
    { levels: [undefined], speaking: false },
    { levels: [], speaking: false },
  ])('a received voice with packet levels $levels speaks: $speaking', ({ levels, speaking }) => {
    const onChange = vi.fn();
    const stop = detectReceivedSpeaking(receiverWith(levels), onChange);
    tick();
    expect(calls(onChange)).toEqual(speaking ? [true] : []);
    expect(FakeAudioContext.made).toHaveLength(0);
    stop();
  });

  it("a sent microphone speaks by its media source's level, not while switched off; one read at a time, none kept after hiding", async () => {
    const onChange = vi.fn();
    const { sender, track, answerAll } = senderWith(0.3);
    const stop = detectSentSpeaking(sender as unknown as RTCRtpSender, onChange);
    tick(3);
    expect(sender.getStats).toHaveBeenCalledTimes(1);
    await answerAll();
    expect(calls(onChange)).toEqual([true]);

    track.enabled = false;
    tick();
    expect(calls(onChange)).toEqual([true, false]);
    track.enabled = true;
    tick();
    setHidden(true);
    await answerAll();
    expect(calls(onChange)).toEqual([true, false]);
    stop();
  });

  it('a room watches its microphone on the stream only while alone, and through its sender once connected', () => {
    const patches: Record<string, unknown>[] = [];
    const speaking = createRoomSpeaking({ patch: (next) => patches.push(next) });
    const microphone = { getAudioTracks: () => [{}] } as unknown as MediaStream;
    speaking.watchLocal(microphone);
    expect(FakeAudioContext.made).toHaveLength(1);

    const { sender } = senderWith(0.3);
    speaking.sendOn({ getSenders: () => [sender] } as unknown as RTCPeerConnection);
    expect(FakeAudioContext.made[0].close).toHaveBeenCalled();
    tick();
    expect(sender.getStats).toHaveBeenCalled();

    speaking.sendOn(null);
    expect(FakeAudioContext.made).toHaveLength(2);
    speaking.stop();
    expect(FakeAudioContext.made[1].close).toHaveBeenCalled();
    expect(patches.at(-1)).toEqual({ isSpeakingLocal: false, isSpeakingRemote: false });
  });
});
