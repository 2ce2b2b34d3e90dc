// Voice waveforms and lengths, decoded once per address and kept for the page in a bounded store
// (the oldest entries go first). Files above a size limit are not fetched at all: a voice message is
// small, and decoding a long recording in full would stall the page for a few bars.
import { useEffect, useSyncExternalStore } from 'react';
import { waveformBars } from './model';

export interface WaveInfo {
  bars: number[];
  /** Seconds, from the decoded audio (a recorded WebM has no length in its container). */
  duration: number;
}

export const WAVE_MAX_BYTES = 4 * 1024 * 1024;
export const WAVE_CACHE_SIZE = 64;

type Decode = (bytes: ArrayBuffer) => Promise<{ samples: Float32Array; duration: number }>;

async function decodeWithAudioContext(bytes: ArrayBuffer) {
  const context = new OfflineAudioContext(1, 1, 44100);
  const audio = await context.decodeAudioData(bytes);
  return { samples: audio.getChannelData(0), duration: audio.duration };
}

export function createWaveformStore({ fetchBytes, decode, maxBytes = WAVE_MAX_BYTES, capacity = WAVE_CACHE_SIZE }: {
  fetchBytes: (url: string) => Promise<ArrayBuffer>;
  decode: Decode;
  maxBytes?: number;
  capacity?: number;
}) {
  // Insertion order is age order: a hit moves the entry to the end.
  const entries = new Map<string, WaveInfo | 'loading' | 'skipped'>();
  const listeners = new Set<() => void>();
  const emit = () => listeners.forEach((listener) => listener());

  const put = (url: string, value: WaveInfo | 'loading' | 'skipped') => {
    entries.delete(url);
    entries.set(url, value);
    while (entries.size > capacity) entries.delete(entries.keys().next().value as string);
    emit();
  };

  return {
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    /** The waveform of `url` when known; null while unknown, too large or undecodable. */
    get(url: string): WaveInfo | null {
      const value = entries.get(url);
      return value && typeof value === 'object' ? value : null;
    },
    /** Starts loading `url` unless it is known, loading, or larger than the limit (`size` when known). */
    request(url: string, size: number) {
      if (!url || entries.has(url)) return;
      if (size > maxBytes) {
        put(url, 'skipped');
        return;
      }
      put(url, 'loading');
      fetchBytes(url)
        .then((bytes) => {
          if (bytes.byteLength > maxBytes) throw new Error('too large');
          return decode(bytes);
        })
        .then(({ samples, duration }) => put(url, { bars: waveformBars(samples), duration }))
        .catch(() => put(url, 'skipped'));
    },
    size: () => entries.size,
  };
}

export const waveformStore = createWaveformStore({
  fetchBytes: async (url) => {
    const response = await fetch(url);
    const declared = Number(response.headers.get('content-length'));
    if (!response.ok || declared > WAVE_MAX_BYTES) throw new Error('not loaded');
    return response.arrayBuffer();
  },
  decode: decodeWithAudioContext,
});

/** The waveform of `url`, loading it on first use. */
export function useWaveform(url: string, size: number): WaveInfo | null {
  useEffect(() => waveformStore.request(url, size), [url, size]);
  return useSyncExternalStore(waveformStore.subscribe, () => waveformStore.get(url));
}
