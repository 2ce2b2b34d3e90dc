// The page's one real-time hub connection (SignalR JSON hub protocol). The handle keeps the event
// handlers itself, so handlers registered before a connection exists, or on an earlier connection,
// are attached to every new one.
import { HubConnectionBuilder, LogLevel } from '@microsoft/signalr';
import { serviceBase } from './config';
import type { HubEventHandler, HubEventName } from './hubEvents';
import { createLogger } from './log';
import { createStore, type ReadableStore } from './store';

const log = createLogger('[SignalR]');

/** Any event's handler, as the connection keeps it; subscriptions are typed by the event map. */
export type HubHandler = (...args: never[]) => void;

/** Handlers of several events, each taking its event's arguments. */
export type HubEventHandlers = { [Name in HubEventName]?: HubEventHandler<Name> };

/** The part of a SignalR connection the handle uses (a fake one in tests). */
export interface HubConnectionLike {
  readonly state: string;
  start(): Promise<void>;
  stop(): Promise<void>;
  on(eventName: string, handler: HubHandler): void;
  off(eventName: string, handler: HubHandler): void;
  invoke(methodName: string, ...args: unknown[]): Promise<unknown>;
  onreconnecting(callback: (error?: Error) => void): void;
  onreconnected(callback: (connectionId?: string) => void): void;
  onclose(callback: (error?: Error) => void): void;
}

/**
 * Where the connection stands: `idle` without a token, `connecting` on the first attempt, `lost` after
 * a failed attempt or a dropped connection while the handle keeps trying. `retryAt` is the time of the
 * next attempt of its own (null while an attempt runs or the client reconnects by itself).
 */
export interface HubStatus {
  state: 'idle' | 'connecting' | 'connected' | 'lost';
  retryAt: number | null;
}

export interface HubHandle {
  start(token: string): Promise<void>;
  stop(): Promise<void>;
  /** Calls `handler` with each `eventName` event until the returned function is called. */
  on<Name extends HubEventName>(eventName: Name, handler: HubEventHandler<Name>): () => void;
  invoke<T = unknown>(methodName: string, ...args: unknown[]): Promise<T | undefined>;
  readonly isConnected: boolean;
  /** Called with the new value whenever `isConnected` changes. */
  onConnectionChange(listener: (connected: boolean) => void): () => void;
  readonly status: ReadableStore<HubStatus>;
  /** Tries at once instead of waiting for the next attempt (back online, window focused). */
  retryNow(): void;
}

/** Subscribes each handler to its event; returns the function that removes them all. */
export function onEvents(hub: Pick<HubHandle, 'on'>, handlers: HubEventHandlers): () => void {
  // Each handler was checked against its own event where the map was written.
  const offs = (Object.keys(handlers) as HubEventName[]).map((name) => hub.on(name, handlers[name] as never));
  return () => offs.forEach((off) => off());
}

/** The client's own reconnection after a drop; once these are used up the connection is closed. */
export const RECONNECT_DELAYS_MS = [0, 2000, 5000, 10000, 30000];
/**
 * After a failed start, or once the client has given up reconnecting, the handle keeps trying while it
 * holds a token: these delays, then the last one again and again.
 */
export const RETRY_DELAYS_MS = [2000, 5000, 10000, 30000];
const CONNECTED = 'Connected';

export function buildSignalRConnection(url: string, accessToken: () => string): HubConnectionLike {
  return new HubConnectionBuilder()
    // The token travels as a bearer header; no cookies, so the cross-origin negotiate asks without credentials.
    .withUrl(url, { accessTokenFactory: accessToken, withCredentials: false })
    .withAutomaticReconnect(RECONNECT_DELAYS_MS)
    .configureLogging(LogLevel.Warning)
    .build();
}

export interface HubOptions {
  url?: () => string;
  connect?: (url: string, accessToken: () => string) => HubConnectionLike;
  retryDelaysMs?: number[];
}

export function createHub(options: HubOptions = {}): HubHandle {
  const url = options.url ?? (() => `${serviceBase()}/hub`);
  const connect = options.connect ?? buildSignalRConnection;
  const retryDelays = options.retryDelaysMs ?? RETRY_DELAYS_MS;

  const registry = new Map<string, Set<HubHandler>>();
  const connectionListeners = new Set<(connected: boolean) => void>();
  const status = createStore<HubStatus>({ state: 'idle', retryAt: null });
  let connection: HubConnectionLike | null = null;
  let currentToken: string | null = null;
  let connected = false;
  let failures = 0;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let attempting = false;

  const setConnected = (value: boolean) => {
    if (connected === value) return;
    connected = value;
    for (const listener of [...connectionListeners]) listener(value);
  };
  const setStatus = (state: HubStatus['state'], retryAt: number | null = null) => {
    const current = status.getSnapshot();
    if (current.state !== state || current.retryAt !== retryAt) status.set({ state, retryAt });
  };
  const cancelRetry = () => {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  };

  const attempt = async (conn: HubConnectionLike) => {
    cancelRetry();
    if (connection !== conn || attempting || conn.state !== 'Disconnected') return;
    attempting = true;
    const first = status.getSnapshot().state === 'connecting';
    if (!first) setStatus('lost');
    try {
      await conn.start();
      if (connection !== conn) return;
      failures = 0;
      log.info(first ? 'Connected successfully' : 'Reconnected on retry');
      setStatus('connected');
      setConnected(true);
    } catch (error) {
      if (connection !== conn) return;
      if (first) log.error('Connection failed:', error);
      scheduleRetry(conn);
    } finally {
      attempting = false;
    }
  };

  const scheduleRetry = (conn: HubConnectionLike) => {
    cancelRetry();
    const delay = retryDelays[Math.min(failures++, retryDelays.length - 1)];
    setStatus('lost', Date.now() + delay);
    retryTimer = setTimeout(() => void attempt(conn), delay);
  };

  return {
    get isConnected() {
      return connected;
    },
    status: { subscribe: status.subscribe, getSnapshot: status.getSnapshot },

    async start(token: string) {
      if (connection && connection.state === CONNECTED && currentToken === token) return;
      cancelRetry();
      if (connection) {
        const previous = connection;
        connection = null;
        setConnected(false);
        previous.stop().catch(() => {});
      }
      currentToken = token;
      failures = 0;
      const conn = connect(url(), () => token);
      connection = conn;
      const isCurrent = () => connection === conn;
      conn.onreconnecting(() => {
        if (!isCurrent()) return;
        setStatus('lost');
        setConnected(false);
      });
      conn.onreconnected(() => {
        if (!isCurrent()) return;
        log.info('Reconnected');
        setStatus('connected');
        setConnected(true);
      });
      conn.onclose((error) => {
        if (!isCurrent()) return;
        setConnected(false);
        // The client's own reconnection is used up (or the service closed the connection): keep trying.
        log.warn('Connection closed:', error ?? 'no error');
        scheduleRetry(conn);
      });
      for (const [eventName, handlers] of registry) for (const handler of handlers) conn.on(eventName, handler);
      setStatus('connecting');
      await attempt(conn);
    },

    async stop() {
      cancelRetry();
      currentToken = null;
      const previous = connection;
      connection = null;
      setConnected(false);
      setStatus('idle');
      if (previous) await previous.stop().catch(() => {});
    },

    retryNow() {
      if (connection && retryTimer !== null) void attempt(connection);
    },

    on<Name extends HubEventName>(eventName: Name, typed: HubEventHandler<Name>) {
      const handler = typed as HubHandler;
      let handlers = registry.get(eventName);
      if (!handlers) registry.set(eventName, (handlers = new Set()));
      if (!handlers.has(handler)) {
        handlers.add(handler);
        connection?.on(eventName, handler);
      }
      return () => {
        const set = registry.get(eventName);
        if (!set?.delete(handler)) return;
        if (set.size === 0) registry.delete(eventName);
        connection?.off(eventName, handler);
      };
    },

    invoke<T>(methodName: string, ...args: unknown[]): Promise<T | undefined> {
      if (connection && connection.state === CONNECTED) {
        log.debug(`invoke: ${methodName}`, ...args);
        return connection.invoke(methodName, ...args) as Promise<T>;
      }
      log.warn(`invoke SKIPPED (not connected): ${methodName}`, connection ? connection.state : 'Disconnected');
      return Promise.resolve(undefined);
    },

    onConnectionChange(listener) {
      connectionListeners.add(listener);
      return () => connectionListeners.delete(listener);
    },
  };
}
