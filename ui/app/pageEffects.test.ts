// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installCloseHandling } from './closeHandling';
import { applyDeafen } from './deafen';
import { installFakeHost } from '../test/fakes';
import { installDevtoolsShortcut, toggleMaximizeMain } from './windowControls';

describe('close handling', () => {
  function setup(call: { sessionId: string | null; voiceChannelId: number | null }) {
    const invoke = vi.fn(() => Promise.resolve(undefined));
    let hostClose: () => void = () => {};
    const onHidden = vi.fn();
    const uninstall = installCloseHandling({
      hub: { invoke },
      activeCall: () => call,
      onHidden,
      listenHost: (_event, cb) => {
        hostClose = () => cb(null);
        return () => {};
      },
    });
    return { invoke, onHidden, uninstall, hostClose: () => hostClose() };
  }

  test('an unload ends nothing: a reload rejoins, and the service ends what does not come back', () => {
    const { invoke, uninstall } = setup({ sessionId: 's-1', voiceChannelId: 7 });
    window.dispatchEvent(new Event('beforeunload'));
    window.dispatchEvent(new Event('pagehide'));
    expect(invoke).not.toHaveBeenCalled();
    uninstall();
  });

  test("the host's close request ends the call and leaves the voice channel, and reports the hidden window; nothing active sends nothing", () => {
    const active = setup({ sessionId: 's-2', voiceChannelId: 9 });
    active.hostClose();
    expect(active.invoke.mock.calls).toEqual([
      ['CallEnd', 's-2'],
      ['LeaveVoiceChannel', 9],
    ]);
    expect(active.onHidden).toHaveBeenCalledTimes(1);
    active.uninstall();
    const idle = setup({ sessionId: null, voiceChannelId: null });
    window.dispatchEvent(new Event('beforeunload'));
    expect(idle.invoke).not.toHaveBeenCalled();
    idle.uninstall();
  });
});

describe('deafen', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  test('mutes playing-by-itself audio, also audio added later, and unmutes only what it muted', async () => {
    document.body.innerHTML = '<audio id="voice" autoplay></audio><audio id="already" autoplay></audio><audio id="manual"></audio>';
    const el = (id: string) => document.getElementById(id) as HTMLAudioElement;
    el('already').muted = true; // muted by its own player before deafen
    const stop = applyDeafen(document, true);
    expect([el('voice').muted, el('already').muted, el('manual').muted]).toEqual([true, true, false]);
    const late = document.createElement('audio');
    late.autoplay = true;
    document.body.appendChild(late);
    await Promise.resolve(); // mutation records are delivered as a microtask
    expect(late.muted).toBe(true);
    stop();
    applyDeafen(document, false);
    expect([el('voice').muted, el('already').muted, late.muted]).toEqual([false, true, false]);
  });
});

describe('window controls', () => {
  afterEach(() => {
    delete window.__ZORVANE_HOST__;
  });

  function fakeHost(maximized: boolean | Error) {
    return installFakeHost((command) => {
      if (command === 'window|is_maximized') return maximized instanceof Error ? Promise.reject(maximized) : Promise.resolve(maximized);
      return Promise.resolve(null);
    });
  }

  test.each([
    [false, 'window|maximize'],
    [true, 'window|unmaximize'],
    [new Error('no window'), 'window|maximize'],
  ])('maximise toggle when is-maximised answers %s → %s on main', async (state, expected) => {
    const invoke = fakeHost(state);
    await toggleMaximizeMain();
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['window|is_maximized', expected]);
    expect(invoke.mock.calls[1][1]).toEqual({ label: 'main' });
  });

  test('F12 and Ctrl+Shift+I open the developer tools and lose their default action; other keys do nothing', () => {
    const invoke = fakeHost(false);
    const uninstall = installDevtoolsShortcut(window);
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { cancelable: true, ...init });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: 'F12' })).toBe(true);
    expect(press({ key: 'I', code: 'KeyI', ctrlKey: true, shiftKey: true })).toBe(true);
    expect(press({ key: 'i', code: 'KeyI', ctrlKey: true })).toBe(false);
    expect(press({ key: 'F5' })).toBe(false);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['open_devtools', 'open_devtools']);
    uninstall();
  });
});
