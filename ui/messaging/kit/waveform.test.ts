import { describe, expect, it, vi } from 'vitest';
import { createWaveformStore } from './waveform';

const decoded = { samples: new Float32Array([0.5, 1]), duration: 3.5 };

describe('waveform store', () => {
  it('decodes once per address and takes the length from the decoded audio', async () => {
    const fetchBytes = vi.fn(async () => new ArrayBuffer(10));
    const store = createWaveformStore({ fetchBytes, decode: async () => decoded });
    store.request('/a.webm', 10);
    store.request('/a.webm', 10);
    await vi.waitFor(() => expect(store.get('/a.webm')?.duration).toBe(3.5));
    store.request('/a.webm', 10);
    expect(fetchBytes).toHaveBeenCalledTimes(1);
  });

  it('never fetches a file above the limit, by its stated size or by the bytes that came', async () => {
    const fetchBytes = vi.fn(async () => new ArrayBuffer(200));
    const decode = vi.fn(async () => decoded);
    const store = createWaveformStore({ fetchBytes, decode, maxBytes: 100 });
    store.request('/big.ogg', 5000);
    expect(fetchBytes).not.toHaveBeenCalled();
    store.request('/lies.ogg', 10);
    await vi.waitFor(() => expect(fetchBytes).toHaveBeenCalledTimes(1));
    await Promise.resolve();
    expect(decode).not.toHaveBeenCalled();
    expect(store.get('/lies.ogg')).toBeNull();
  });

  it('keeps at most its capacity, dropping the oldest', async () => {
    const store = createWaveformStore({ fetchBytes: async () => new ArrayBuffer(1), decode: async () => decoded, capacity: 3 });
    for (const name of ['a', 'b', 'c', 'd']) store.request(`/${name}`, 1);
    await vi.waitFor(() => expect(store.get('/d')).not.toBeNull());
    expect(store.size()).toBe(3);
    expect(store.get('/a')).toBeNull();
  });
});
