// Stand-ins shared by the page tests: a hub handle driven by the test, a SignalR-like connection for
// the real hub handle, and the host bridge object.
import { vi } from 'vitest';
import type { HubConnectionLike, HubHandle, HubHandler, HubStatus } from '../core/hub';
import { createStore } from '../core/store';

/** A hub handle whose events, connection state and invocations the test drives and reads. */
export function fakeHub() {
  const handlers = new Map<string, Set<HubHandler>>();
  const connectionListeners = new Set<(connected: boolean) => void>();
  /** Names of the invoked methods, in order. */
  const sent: string[] = [];
  const status = createStore<HubStatus>({ state: 'idle', retryAt: null });
  const hub = {
    isConnected: false,
    status,
    retryNow: vi.fn(),
    start: vi.fn(async () => {}),
    stop: vi.fn(async () => {}),
    invoke: vi.fn(async (method: string, ..._args: unknown[]) => {
      sent.push(method);
      return undefined;
    }),
    on(name: string, handler: HubHandler) {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name)!.add(handler);
      return () => void handlers.get(name)!.delete(handler);
    },
    onConnectionChange(listener: (connected: boolean) => void) {
      connectionListeners.add(listener);
      return () => void connectionListeners.delete(listener);
    },
    setConnected(value: boolean) {
      hub.isConnected = value;
      status.set({ state: value ? 'connected' : 'lost', retryAt: null });
      connectionListeners.forEach((listener) => listener(value));
    },
  };
  const emit = (name: string, ...args: unknown[]) => handlers.get(name)?.forEach((handler) => handler(...(args as never[])));
  /** The number of registered event handlers. */
  const count = () => [...handlers.values()].reduce((n, set) => n + set.size, 0);
  return { hub: hub as typeof hub & HubHandle, emit, count, sent };
}

/** A SignalR-like connection: start results, events and reconnects are played by the test. */
export class FakeHubConnection implements HubConnectionLike {
  state = 'Disconnected';
  handlers = new Map<string, HubHandler[]>();
  invoked: [string, unknown[]][] = [];
  stopped = false;
  startResults: ('ok' | 'fail')[] = [];
  private reconnecting?: () => void;
  private reconnected?: () => void;
  private closed?: (error?: Error) => void;
  constructor(
    readonly url: string,
    readonly token: () => string,
  ) {}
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
  onclose(cb: (error?: Error) => void) {
    this.closed = cb;
  }
  emit(name: string, ...args: unknown[]) {
    for (const handler of this.handlers.get(name) ?? []) handler(...(args as never[]));
  }
  dropAndReconnect() {
    this.state = 'Reconnecting';
    this.reconnecting?.();
  }
  finishReconnect() {
    this.state = 'Connected';
    this.reconnected?.();
  }
  /** The client's reconnect delays ran out: the connection closes. */
  giveUp() {
    this.state = 'Disconnected';
    this.closed?.(new Error('reconnect attempts used up'));
  }
}

/** The host's streaming channel object. */
export class FakeHostChannel {
  onmessage: (message: unknown) => void = () => {};
  onclose: (() => void) | null = null;
}

type HostHandler = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/** Puts a host bridge object on the window whose commands `handler` answers; returns the recorded invoke. */
export function installFakeHost(handler: HostHandler, config?: { version?: string; serviceUrl?: string }) {
  const invoke = vi.fn(handler);
  Object.defineProperty(window, '__ZORVANE_HOST__', {
    configurable: true,
    writable: true,
    value: { invoke, Channel: FakeHostChannel, listen: () => () => {} },
  });
  if (config) Object.defineProperty(window, '__ZORVANE_CONFIG__', { configurable: true, writable: true, value: config });
  return invoke;
}
