import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHubConnection as FakeConnection } from '../test/fakes';
import { createHub } from './hub';

let connections: FakeConnection[];
let failNextStarts: ('ok' | 'fail')[];
const newHub = () =>
  createHub({
    url: () => 'http://svc/hub',
    connect: (url, token) => {
      const conn = new FakeConnection(url, token);
      conn.startResults = failNextStarts;
      failNextStarts = [];
      connections.push(conn);
      return conn;
    },
  });

beforeEach(() => {
  connections = [];
  failNextStarts = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('hub handle', () => {
  it('attaches handlers registered earlier to each new connection', async () => {
    const hub = newHub();
    const seen: unknown[] = [];
    hub.on('PresenceChanged', (p) => seen.push(p));
    await hub.start('t1');
    expect(connections[0].url).toBe('http://svc/hub');
    expect(connections[0].token()).toBe('t1');
    connections[0].emit('PresenceChanged', { userId: 1 });
    await hub.start('t2');
    connections[1].emit('PresenceChanged', { userId: 2 });
    expect(seen).toEqual([{ userId: 1 }, { userId: 2 }]);
    expect(console.log).toHaveBeenCalledWith('[SignalR] Connected successfully');
  });

  it('keeps the connection for the same token and replaces it for a new one', async () => {
    const hub = newHub();
    await hub.start('t1');
    await hub.start('t1');
    expect(connections).toHaveLength(1);
    await hub.start('t2');
    expect(connections).toHaveLength(2);
    expect(connections[0].stopped).toBe(true);
    expect(connections[1].token()).toBe('t2');
    expect(hub.isConnected).toBe(true);
  });

  it('unsubscribing removes the handler from the live connection and from later ones', async () => {
    const hub = newHub();
    const handler = vi.fn();
    const off = hub.on('UserTyping', handler);
    await hub.start('t1');
    off();
    connections[0].emit('UserTyping', {});
    await hub.start('t2');
    connections[1].emit('UserTyping', {});
    expect(handler).not.toHaveBeenCalled();
    expect(connections[1].handlers.get('UserTyping') ?? []).toHaveLength(0);
  });

  it('skips invocations while not connected: nothing sent, resolves with nothing', async () => {
    const hub = newHub();
    await expect(hub.invoke('SetIdle')).resolves.toBeUndefined();
    await hub.start('t1');
    connections[0].dropAndReconnect();
    expect(hub.isConnected).toBe(false);
    await expect(hub.invoke('Typing', 'dm', 3)).resolves.toBeUndefined();
    expect(connections[0].invoked).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('[SignalR] invoke SKIPPED (not connected): Typing', 'Reconnecting');
    connections[0].finishReconnect();
    expect(hub.isConnected).toBe(true);
    expect(console.log).toHaveBeenCalledWith('[SignalR] Reconnected');
    await expect(hub.invoke('Typing', 'dm', 3)).resolves.toBe('result');
    expect(connections[0].invoked).toEqual([['Typing', ['dm', 3]]]);
  });

  it('retries a failed start once after 2000 ms', async () => {
    vi.useFakeTimers();
    const hub = newHub();
    failNextStarts = ['fail', 'ok'];
    await hub.start('t1');
    expect(hub.isConnected).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[SignalR] Connection failed:', expect.any(Error));
    await vi.advanceTimersByTimeAsync(1999);
    expect(hub.isConnected).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(hub.isConnected).toBe(true);
    expect(console.log).toHaveBeenCalledWith('[SignalR] Reconnected on retry');
  });

  it('keeps trying after failed starts with capped delays, and stops trying at stop', async () => {
    vi.useFakeTimers();
    const hub = newHub();
    failNextStarts = ['fail', 'fail', 'fail', 'fail', 'fail', 'fail', 'ok'];
    await hub.start('t1');
    const tries = () => 7 - connections[0].startResults.length;
    // 2 s, 5 s, 10 s, then 30 s for every further attempt.
    for (const [wait, expected] of [[2000, 2], [5000, 3], [10000, 4], [30000, 5], [29999, 5], [1, 6]] as const) {
      await vi.advanceTimersByTimeAsync(wait);
      expect(tries()).toBe(expected);
    }
    expect(hub.status.getSnapshot()).toEqual({ state: 'lost', retryAt: Date.now() + 30000 });
    await vi.advanceTimersByTimeAsync(30000);
    expect(hub.isConnected).toBe(true);
    expect(hub.status.getSnapshot()).toEqual({ state: 'connected', retryAt: null });
    expect(connections).toHaveLength(1);

    failNextStarts = ['fail', 'ok'];
    await hub.start('t2');
    await hub.stop();
    await vi.advanceTimersByTimeAsync(60000);
    expect(hub.isConnected).toBe(false);
    expect(connections[1].startResults).toEqual(['ok']);
    expect(hub.status.getSnapshot().state).toBe('idle');
  });

  it('after the client gives up reconnecting, keeps trying; back online or focus tries at once', async () => {
    vi.useFakeTimers();
    const hub = newHub();
    await hub.start('t1');
    const conn = connections[0];
    conn.dropAndReconnect();
    expect(hub.status.getSnapshot()).toEqual({ state: 'lost', retryAt: null });
    conn.startResults = ['fail', 'fail', 'ok'];
    conn.giveUp();
    expect(hub.status.getSnapshot()).toEqual({ state: 'lost', retryAt: Date.now() + 2000 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(conn.startResults).toEqual(['fail', 'ok']);
    // Waiting 5 s now; an early retry does not wait for it.
    hub.retryNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(conn.startResults).toEqual(['ok']);
    hub.retryNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(hub.isConnected).toBe(true);
    expect(console.log).toHaveBeenCalledWith('[SignalR] Reconnected on retry');
    // Nothing is left scheduled once connected.
    await vi.advanceTimersByTimeAsync(120000);
    expect(conn.startResults).toEqual([]);
    expect(hub.isConnected).toBe(true);
  });

  it('reports connection changes to listeners', async () => {
    const hub = newHub();
    const changes: boolean[] = [];
    hub.onConnectionChange((c) => changes.push(c));
    await hub.start('t1');
    connections[0].dropAndReconnect();
    connections[0].finishReconnect();
    await hub.stop();
    expect(changes).toEqual([true, false, true, false]);
  });
});
