import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHub, type HubConnectionLike, type HubHandler } from './hub';

class FakeConnection implements HubConnectionLike {
  state = 'Disconnected';
  handlers = new Map<string, HubHandler[]>();
  invoked: [string, unknown[]][] = [];
  stopped = false;
  startResults: ('ok' | 'fail')[] = [];
  private reconnecting?: () => void;
  private reconnected?: () => void;
  private closed?: () => void;
  constructor(readonly url: string, readonly token: () => string) {}
  async start() {
    if ((this.startResults.shift() ?? 'ok') === 'fail') throw new Error('refused');
    this.state = 'Connected';
  }
  async stop() {
    this.stopped = true;
    this.state = 'Disconnected';
    this.closed?.();
  }
  on(name: string, handler: HubHandler) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
  }
  off(name: string, handler: HubHandler) {
    this.handlers.set(name, (this.handlers.get(name) ?? []).filter((h) => h !== handler));
  }
  async invoke(method: string, ...args: unknown[]) {
    this.invoked.push([method, args]);
    return 'result';
  }
  onreconnecting(cb: () => void) {
    this.reconnecting = cb;
  }
  onreconnected(cb: () => void) {
    this.reconnected = cb;
  }
  onclose(cb: () => void) {
    this.closed = cb;
  }
  emit(name: string, ...args: unknown[]) {
    for (const handler of this.handlers.get(name) ?? []) handler(...args);
  }
  dropAndReconnect() {
    this.state = 'Reconnecting';
    this.reconnecting?.();
  }
  finishReconnect() {
    this.state = 'Connected';
    this.reconnected?.();
  }
}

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

  it('does not retry after stop, and a second failure ends the attempts', async () => {
    vi.useFakeTimers();
    const hub = newHub();
    failNextStarts = ['fail', 'fail', 'ok'];
    await hub.start('t1');
    await vi.advanceTimersByTimeAsync(10000);
    expect(hub.isConnected).toBe(false);
    expect(connections).toHaveLength(1);

    failNextStarts = ['fail', 'ok'];
    await hub.start('t2');
    await hub.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(hub.isConnected).toBe(false);
    expect(connections[1].state).toBe('Disconnected');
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
