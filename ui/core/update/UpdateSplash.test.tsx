// @vitest-environment jsdom
// The splash with the page's real updater module over a stand-in bridge object.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountRoot } from '../../test/dom';
import { FakeHostChannel, installFakeHost } from '../../test/fakes';
import { checkAhead } from './updater';
import { UpdateSplash } from './UpdateSplash';

const installHost = (handler: (command: string, args: Record<string, unknown>) => Promise<unknown>) =>
  installFakeHost(handler, { version: '1.0.18' });

describe('UpdateSplash', () => {
  let mounted: ReturnType<typeof mountRoot>;
  let container: HTMLDivElement;
  let root: ReturnType<typeof mountRoot>['root'];
  const text = () => container.querySelector('[role="status"]')?.textContent;
  const progress = () => container.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow');

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    mounted = mountRoot();
    ({ container, root } = mounted);
  });
  afterEach(() => {
    mounted.unmount();
    delete (window as { __ZORVANE_HOST__?: unknown }).__ZORVANE_HOST__;
    delete (window as { __ZORVANE_CONFIG__?: unknown }).__ZORVANE_CONFIG__;
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('shows the check, then welcomes and continues 800 + 600 ms later when the service is unreachable', async () => {
    const invoke = installHost(() => Promise.reject('check: network: Failed to connect: Connection refused'));
    const onDone = vi.fn();
    await act(async () => root.render(<UpdateSplash onDone={onDone} />));
    expect(invoke).toHaveBeenCalledWith('updater|check', {});
    expect(text()).toBe('Добро пожаловать');
    expect(container.textContent).toContain('v1.0.18');
    // The frameless window moves by the splash.
    act(() => container.querySelector('.update-splash')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })));
    expect(invoke).toHaveBeenLastCalledWith('window|start_dragging', {});
    expect(console.warn).toHaveBeenCalledWith('Update check skipped:', 'check: network: Failed to connect: Connection refused');
    await act(async () => vi.advanceTimersByTimeAsync(799));
    expect(container.querySelector('.update-splash.fading')).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(container.querySelector('.update-splash.fading')).not.toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(599));
    expect(onDone).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('passes a channel for progress and shows the download, then the install', async () => {
    let channel: FakeHostChannel | undefined;
    let finish: (value: unknown) => void = () => {};
    const invoke = installHost((command, args) => {
      if (command === 'updater|check') return Promise.resolve({ version: '1.0.19', currentVersion: '1.0.18' });
      if (command === 'updater|download_and_install') {
        channel = args.onEvent as FakeHostChannel;
        return new Promise((resolve) => (finish = resolve));
      }
      return Promise.reject(`${command} not allowed: no relaunch service is registered`);
    });
    await act(async () => root.render(<UpdateSplash onDone={() => {}} />));
    expect(channel).toBeInstanceOf(FakeHostChannel);
    expect(text()).toBe('Загрузка обновления 1.0.19...');
    expect(progress()).toBe('0');

    await act(async () => {
      channel!.onmessage({ event: 'Started', data: { contentLength: 2000 } });
      channel!.onmessage({ event: 'Progress', data: { chunkLength: 1001 } });
    });
    expect(progress()).toBe('50');
    await act(async () => channel!.onmessage({ event: 'Finished' }));
    expect(text()).toBe('Установка обновления...');
    expect(container.querySelector('.update-splash-spinner')).not.toBeNull();

    await act(async () => finish(null));
    expect(invoke).toHaveBeenLastCalledWith('process|relaunch', {});
    expect(text()).toBe('Добро пожаловать');
  });

  // The check index.html asked for before the page's script, or the one the script started before
  // rendering: the splash takes its answer instead of asking again.
  it.each([
    ['asked by index.html', true],
    ['started by the script', false],
  ])('takes over the check %s', async (_name, fromIndex) => {
    const invoke = installHost((command) =>
      command === 'updater|check' ? Promise.resolve({ version: '1.0.19', currentVersion: '1.0.18' }) : new Promise(() => {}),
    );
    if (fromIndex) window.__zorvaneStartupCheck = window.__ZORVANE_HOST__!.invoke('updater|check');
    checkAhead();
    expect(invoke).toHaveBeenCalledTimes(1);
    await act(async () => root.render(<UpdateSplash onDone={() => {}} />));
    expect(text()).toBe('Загрузка обновления 1.0.19...');
    expect(invoke.mock.calls.map(([command]) => command)).toEqual(['updater|check', 'updater|download_and_install']);
    expect(window.__zorvaneStartupCheck).toBeUndefined();
  });

  it('lets the user in after the fade outside the host', async () => {
    const onDone = vi.fn();
    await act(async () => root.render(<UpdateSplash onDone={onDone} />));
    expect(text()).toBe('Добро пожаловать');
    await act(async () => vi.advanceTimersByTimeAsync(1400));
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});
