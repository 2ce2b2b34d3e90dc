// @vitest-environment jsdom
// Live hub events reach the views that read them without re-rendering the shell's consumers.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountRoot } from '../test/dom';
import { fakeHub } from '../test/fakes';
import { AuthProvider } from '../core/auth';
import { HubProvider, useHubEvent } from '../core/hubContext';
import { useShell } from '../core/session/ShellContext';
import { ShellProvider } from './ShellProvider';
import { DevicesProvider } from '../core/devices';
import { usePresence, useRefreshCounter, useTypingBuckets } from '../core/session/shellStores';

const user = { id: 1, nickname: 'me', avatar: null, email: 'me@x' };

describe('shell context', () => {
  let mounted: ReturnType<typeof mountRoot>;
  beforeEach(() => {
    vi.stubGlobal('fetch', async () => new Response('[]', { status: 200 }));
    mounted = mountRoot();
  });
  afterEach(() => {
    mounted.unmount();
    vi.unstubAllGlobals();
  });

  it('presence, typing and message events re-render the views that read them, and no consumer of the shell', async () => {
    const { hub, emit } = fakeHub();
    let shellRenders = 0;
    function ShellConsumer() {
      useShell();
      shellRenders++;
      return null;
    }
    const seen = { presenceOf5: [] as (boolean | undefined)[], presenceOf99: 0, typing: [] as string[], refresh: [] as number[], messages: [] as string[] };
    function PresenceOf5() {
      seen.presenceOf5.push(usePresence(5)?.online);
      return null;
    }
    function PresenceOf99() {
      usePresence(99);
      seen.presenceOf99++;
      return null;
    }
    function Typing() {
      seen.typing.push(Object.keys(useTypingBuckets()).join());
      return null;
    }
    // An open chat follows its own messages, with the handler of its latest render.
    function ChatView({ partnerId }: { partnerId: number }) {
      useHubEvent('ReceiveMessage', (message: { sender_id: number; text: string }) => {
        if (message.sender_id === partnerId) seen.messages.push(message.text);
      });
      return null;
    }
    function RefreshCounter() {
      seen.refresh.push(useRefreshCounter());
      return null;
    }
    await act(async () =>
      mounted.root.render(
        <AuthProvider>
          <HubProvider hub={hub}>
            <DevicesProvider>
            <ShellProvider user={user}>
              <ShellConsumer />
              <PresenceOf5 />
              <PresenceOf99 />
              <Typing />
              <RefreshCounter />
              <ChatView partnerId={6} />
            </ShellProvider>
            </DevicesProvider>
          </HubProvider>
        </AuthProvider>,
      ),
    );
    const before = shellRenders;
    const refreshBefore = seen.refresh.at(-1)!;
    // Each event in its own act, as they arrive from the hub: one render pass per event.
    for (let i = 0; i < 10; i++) await act(async () => emit('PresenceChanged', { userId: 5 + i, online: true, lastSeenAt: null }));
    await act(async () => emit('UserTyping', { userId: 5, nickname: 'anna', targetType: 'dm', targetId: 1 }));
    await act(async () => emit('ReceiveMessage', { sender_id: 6, sender_nickname: 'boris', text: 'привет' }));
    expect(shellRenders - before).toBe(0);
    expect(seen.presenceOf5.at(-1)).toBe(true);
    expect(seen.presenceOf5.filter((online) => online === true)).toHaveLength(1); // only its own user's change
    expect(seen.presenceOf99).toBe(1); // the first render only
    expect(seen.typing.at(-1)).toBe('dm:5');
    expect(seen.refresh.at(-1)).toBe(refreshBefore + 1);
    expect(seen.messages).toEqual(['привет']);
  });
});
