// @vitest-environment jsdom
// The session at start-up: only a refused token signs out; an unreachable or failing service keeps
// the token and asks again until it answers.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountRoot } from '../test/dom';
import { AuthProvider, SESSION_ENDED_EVENT, useAuth, type AuthValue } from './auth';

type Answer = 'down' | number;
let answers: Answer[];
let asked: number;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  answers = [];
  asked = 0;
  vi.stubGlobal('fetch', async () => {
    asked++;
    const answer = answers.shift() ?? 200;
    if (answer === 'down') throw new TypeError('Failed to fetch');
    const body = answer === 200 ? '{"id":7,"nickname":"Максим","avatar":"","email":"m@x"}' : '{"error":"нет"}';
    return new Response(body, { status: answer });
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function mountSession() {
  const mounted = mountRoot();
  const seen: { current: AuthValue | null } = { current: null };
  function Probe() {
    seen.current = useAuth();
    return null;
  }
  await act(async () => mounted.root.render(<AuthProvider><Probe /></AuthProvider>));
  return { auth: () => seen.current!, unmount: mounted.unmount };
}

describe('session start-up', () => {
  it.each([
    ['service down', ['down', 'down', 'down'] as Answer[]],
    ['service failing with 5xx', [503, 500, 502] as Answer[]],
  ])('%s: keeps the token, says so, and asks again with growing pauses until the user loads', async (_name, failures) => {
    localStorage.setItem('token', 'tok');
    answers = [...failures];
    const { auth, unmount } = await mountSession();
    await act(async () => {});
    expect(auth().status).toBe('unreachable');
    expect(localStorage.getItem('token')).toBe('tok');
    expect(auth().retryAt).toBe(Date.now() + 1000);
    // 1 s, then 2 s, then 5 s.
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(asked).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(asked).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect([asked, auth().status]).toEqual([3, 'unreachable']);
    // Back online: at once, without waiting out the 5 s.
    await act(async () => void window.dispatchEvent(new Event('online')));
    expect(asked).toBe(4);
    expect(auth().status).toBe('signedIn');
    expect(auth().user).toEqual({ id: 7, nickname: 'Максим', avatar: null, email: 'm@x' });
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(asked).toBe(4);
    unmount();
  });

  // The account's voice channel and music are forgotten, and the page is told the session ended.
  const storeAccountState = () => {
    localStorage.setItem('zorvane-voice', '{"channelId":3,"channelName":"Общий","serverName":"","serverId":1}');
    localStorage.setItem('zorvane-player-state', '{"track":{"id":"t1","title":"Песня"},"time":12}');
    const ended = vi.fn();
    window.addEventListener(SESSION_ENDED_EVENT, ended);
    return () => {
      window.removeEventListener(SESSION_ENDED_EVENT, ended);
      return [localStorage.getItem('zorvane-voice'), localStorage.getItem('zorvane-player-state'), ended.mock.calls.length];
    };
  };

  it.each([401, 403])('a %i answer signs out, removes the token and forgets the account', async (status) => {
    localStorage.setItem('token', 'tok');
    const forgotten = storeAccountState();
    answers = [status];
    const { auth, unmount } = await mountSession();
    await act(async () => {});
    expect(auth().status).toBe('signedOut');
    expect(localStorage.getItem('token')).toBeNull();
    expect(forgotten()).toEqual([null, null, 1]);
    unmount();
  });

  it('sign-out ends the retries and forgets the joined voice channel and the music', async () => {
    localStorage.setItem('token', 'tok');
    const forgotten = storeAccountState();
    answers = ['down'];
    const { auth, unmount } = await mountSession();
    await act(async () => {});
    await act(async () => auth().signOut());
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(asked).toBe(1);
    expect(auth().status).toBe('signedOut');
    expect(forgotten()).toEqual([null, null, 1]);
    unmount();
  });
});
