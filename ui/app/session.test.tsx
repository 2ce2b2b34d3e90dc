// @vitest-environment jsdom
// What one session leaves behind for the next: the joined voice channel, notification cards, and a
// call that must end before the connection goes (host close request, sign-out, page-hide).
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountRoot } from '../test/dom';
import { fakeHub } from '../test/fakes';
import { AuthProvider, useAuth, type AuthValue } from '../core/auth';
import { DevicesProvider } from '../core/devices';
import { HubProvider } from '../core/hubContext';
import { notificationStore } from '../core/session/notifyStores';
import { useShell, type Shell } from '../core/session/ShellContext';
import { ShellProvider } from './ShellProvider';
import type { CallSession } from '../calls/callSession';
import { useCallSession } from '../calls/useCallSession';

const voiceOf = (userId: number) => JSON.stringify({ channelId: 5, channelName: 'Общий', serverName: 'Клуб', serverId: 9, userId });
let hostListeners: Map<string, (payload: unknown) => void>;

beforeEach(() => {
  localStorage.clear();
  hostListeners = new Map();
  Object.defineProperty(window, '__ZORVANE_HOST__', {
    configurable: true,
    value: {
      invoke: async () => null,
      Channel: class {},
      listen: (event: string, callback: (payload: unknown) => void) => {
        hostListeners.set(event, callback);
        return () => hostListeners.delete(event);
      },
    },
  });
  // Token "a" is user 1, token "b" user 2; every list is empty.
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const auth = (init.headers as Record<string, string>).Authorization;
    if (url.endsWith('/api/me')) return new Response(JSON.stringify({ id: auth === 'Bearer a' ? 1 : 2, nickname: 'u', avatar: null, email: 'e' }));
    return new Response('[]');
  });
});
afterEach(() => {
  delete (window as { __ZORVANE_HOST__?: unknown }).__ZORVANE_HOST__;
  vi.unstubAllGlobals();
});

async function mountPage() {
  const { hub, sent } = fakeHub();
  const mounted = mountRoot();
  const seen = {} as { auth: AuthValue; shell: Shell | null; calls: CallSession | null };
  function Signed() {
    seen.shell = useShell();
    seen.calls = useCallSession();
    return null;
  }
  function Root() {
    seen.auth = useAuth();
    seen.shell = null;
    seen.calls = null;
    const { user } = seen.auth;
    return user ? (
      <ShellProvider key={user.id} user={user}>
        <Signed />
      </ShellProvider>
    ) : null;
  }
  await act(async () =>
    mounted.root.render(
      <AuthProvider>
        <HubProvider hub={hub}>
          <DevicesProvider>
            <Root />
          </DevicesProvider>
        </HubProvider>
      </AuthProvider>,
    ),
  );
  await act(async () => {});
  const joinCall = () =>
    act(() => {
      seen.calls!.call.update({ activeSessionId: 's1' });
      seen.calls!.call.setVoiceChannel({ channelId: 5, channelName: 'Общий', serverName: 'Клуб', serverId: 9 });
    });
  /** Whether CallEnd went out before the last stop of the hub. */
  const endedBeforeStop = () => {
    const callEnd = hub.invoke.mock.calls.map(([method]) => method).lastIndexOf('CallEnd');
    const endOrder = hub.invoke.mock.invocationCallOrder[callEnd];
    return endOrder < Math.max(...hub.stop.mock.invocationCallOrder);
  };
  return { hub, sent, seen, joinCall, endedBeforeStop, unmount: mounted.unmount };
}

describe('one session does not leak into the next', () => {
  it("ignores another account's voice channel and forgets its own at the host's close request", async () => {
    localStorage.setItem('token', 'a');
    localStorage.setItem('zorvane-voice', voiceOf(2));
    const page = await mountPage();
    expect(page.seen.calls!.call.getSnapshot().voiceChannel).toBeNull();
    expect(localStorage.getItem('zorvane-voice')).toBeNull();

    await page.joinCall();
    expect(JSON.parse(localStorage.getItem('zorvane-voice')!)).toMatchObject({ channelId: 5, userId: 1 });
    await act(async () => hostListeners.get('close-requested')!(null));
    expect(page.sent).toEqual(['CallEnd', 'LeaveVoiceChannel']);
    expect(localStorage.getItem('zorvane-voice')).toBeNull();
    expect(page.seen.calls!.call.getSnapshot()).toMatchObject({ activeSessionId: null, voiceChannel: null });
    page.unmount();
  });

  it('sign-out ends the call while connected and drops the cards; after signing in again page-hide leaves the call to the service', async () => {
    localStorage.setItem('token', 'a');
    const page = await mountPage();
    await page.joinCall();
    act(() => void notificationStore.pushNotification({ title: 'Анна', body: 'привет' }));
    await act(async () => page.seen.shell!.signOut());
    expect(page.sent).toEqual(['CallEnd', 'LeaveVoiceChannel']);
    expect(page.endedBeforeStop()).toBe(true);
    expect(localStorage.getItem('zorvane-voice')).toBeNull();
    expect(notificationStore.getSnapshot()).toEqual([]);

    await act(async () => page.seen.auth.signIn('b'));
    await act(async () => {});
    expect(page.seen.shell!.user.id).toBe(2);
    await page.joinCall();
    page.hub.stop.mockClear();
    window.dispatchEvent(new Event('pagehide'));
    expect(page.sent.slice(2)).toEqual([]);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(page.hub.stop).toHaveBeenCalled();
    page.unmount();
  });
});
