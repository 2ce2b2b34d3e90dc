import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PERIODIC_CHECK_MS, startPeriodicUpdateCheck } from './periodicCheck';
import type { Update } from './updater';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const update = (downloadAndInstall: Update['downloadAndInstall']): Update => ({
  version: '1.0.19',
  currentVersion: '1.0.18',
  body: null,
  date: null,
  downloadAndInstall,
});

describe('periodic update check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('checks every 30 s inside the host and never outside it', async () => {
    expect(PERIODIC_CHECK_MS).toBe(30000);
    const check = vi.fn(async () => null);
    const stopOutside = startPeriodicUpdateCheck({ inHost: false, check });
    const stop = startPeriodicUpdateCheck({ inHost: true, check: check, relaunch: vi.fn() });
    await vi.advanceTimersByTimeAsync(29999);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60000);
    expect(check).toHaveBeenCalledTimes(3);
    stop();
    stopOutside();
    await vi.advanceTimersByTimeAsync(120000);
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('skips ticks while a check still runs', async () => {
    const pending = deferred<Update | null>();
    const check = vi.fn(() => pending.promise);
    const stop = startPeriodicUpdateCheck({ inHost: true, check, relaunch: vi.fn() });
    await vi.advanceTimersByTimeAsync(30000 * 3);
    expect(check).toHaveBeenCalledTimes(1);
    pending.resolve(null);
    await vi.advanceTimersByTimeAsync(30000);
    expect(check).toHaveBeenCalledTimes(2);
    stop();
  });

  it('downloads an offered update without progress, then asks for a relaunch; failures are logged', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const downloadAndInstall = vi.fn(async () => {});
    const relaunch = vi.fn(() => Promise.reject('process|relaunch not allowed: no relaunch service is registered'));
    const check = vi
      .fn<() => Promise<Update | null>>()
      .mockResolvedValueOnce(update(downloadAndInstall))
      .mockRejectedValueOnce('check: network: Connection refused');
    const stop = startPeriodicUpdateCheck({ inHost: true, check, relaunch });
    await vi.advanceTimersByTimeAsync(30000);
    expect(info).toHaveBeenCalledWith('[updater] New version 1.0.19 — downloading...');
    expect(downloadAndInstall).toHaveBeenCalledWith();
    expect(relaunch).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[updater] skipped:', 'process|relaunch not allowed: no relaunch service is registered');
    await vi.advanceTimersByTimeAsync(30000);
    expect(warn).toHaveBeenLastCalledWith('[updater] skipped:', 'check: network: Connection refused');
    stop();
  });

  it('does nothing more once stopped during a check', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const pending = deferred<Update | null>();
    const downloadAndInstall = vi.fn(async () => {});
    const relaunch = vi.fn(async () => {});
    const stop = startPeriodicUpdateCheck({ inHost: true, check: () => pending.promise, relaunch });
    await vi.advanceTimersByTimeAsync(30000);
    stop();
    pending.resolve(update(downloadAndInstall));
    await vi.advanceTimersByTimeAsync(60000);
    expect(downloadAndInstall).not.toHaveBeenCalled();
    expect(relaunch).not.toHaveBeenCalled();
  });
});
