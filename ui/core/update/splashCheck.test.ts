import { afterEach, describe, expect, it, vi } from 'vitest';
import { runSplashCheck, type SplashView } from './splashCheck';
import type { DownloadEvent, Update } from './updater';

function offer(events: DownloadEvent[], outcome: 'installed' | Error = 'installed'): Update {
  return {
    version: '1.0.19',
    currentVersion: '1.0.18',
    body: null,
    date: null,
    async downloadAndInstall(onEvent) {
      for (const event of events) onEvent?.(event);
      if (outcome instanceof Error) throw outcome;
    },
  };
}

async function run(options: { inHost?: boolean; check?: () => Promise<Update | null>; relaunch?: () => Promise<void> }) {
  const views: SplashView[] = [];
  const check = vi.fn(options.check ?? (async () => null));
  const relaunch = vi.fn(options.relaunch ?? (async () => Promise.reject('process|relaunch not allowed')));
  await runSplashCheck({ inHost: options.inHost ?? true, check, relaunch, show: (v) => views.push(v) });
  return { views, check, relaunch, states: views.map((v) => v.state).filter((s, i, all) => s !== all[i - 1]) };
}

describe('splash check', () => {
  afterEach(() => vi.restoreAllMocks());

  it('goes straight to ready outside the host without asking anything', async () => {
    const { states, check, relaunch } = await run({ inHost: false });
    expect(states).toEqual(['ready']);
    expect(check).not.toHaveBeenCalled();
    expect(relaunch).not.toHaveBeenCalled();
  });

  it('lets the user in when no update is offered', async () => {
    const { states, relaunch } = await run({});
    expect(states).toEqual(['checking', 'ready']);
    expect(relaunch).not.toHaveBeenCalled();
  });

  it('rounds progress to whole percent and installs, then logs the refused relaunch', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 3000 } },
      { event: 'Progress', data: { chunkLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 1000 } },
      { event: 'Progress', data: { chunkLength: 1000 } },
      { event: 'Finished' },
    ];
    const { views, states, relaunch } = await run({ check: async () => offer(events) });
    expect(states).toEqual(['checking', 'downloading', 'installing', 'ready']);
    expect(views.filter((v) => v.state === 'downloading').map((v) => v.progress)).toEqual([0, 33, 67, 100]);
    expect(views.find((v) => v.state === 'downloading')?.version).toBe('1.0.19');
    expect(relaunch).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('Update check skipped:', 'process|relaunch not allowed');
  });

  it.each([
    ['no length', null],
    ['zero length', 0],
  ])('keeps the bar at 0 %% without a usable total (%s)', async (_, contentLength) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength } },
      { event: 'Progress', data: { chunkLength: 5000 } },
      { event: 'Progress', data: { chunkLength: 5000 } },
    ];
    const { views } = await run({ check: async () => offer(events) });
    const downloading = views.filter((v) => v.state === 'downloading');
    expect(downloading.length).toBeGreaterThan(0);
    expect(downloading.every((v) => v.progress === 0)).toBe(true);
  });

  it('keeps the last progress when the download fails midway, then lets the user in', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = 'signature: the package does not match its signature';
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 100 } },
      { event: 'Progress', data: { chunkLength: 40 } },
    ];
    const { views, states, relaunch } = await run({
      check: async () => offer(events, new Error(failure)),
    });
    expect(states).toEqual(['checking', 'downloading', 'ready']);
    expect(views.at(-2)).toMatchObject({ state: 'downloading', progress: 40 });
    expect(relaunch).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith('Update check skipped:', new Error(failure));
  });

  it('treats a failed check like no update', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { states } = await run({ check: () => Promise.reject('check: network: Connection refused') });
    expect(states).toEqual(['checking', 'ready']);
    expect(warn).toHaveBeenCalledWith('Update check skipped:', 'check: network: Connection refused');
  });
});
