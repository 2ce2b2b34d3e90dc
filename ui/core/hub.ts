// The page's one real-time hub connection (SignalR JSON hub protocol). The handle keeps the event
// handlers itself, so handlers registered before a connection exists, or on an earlier connection,
// are attached to every new one.
import { HubConnectionBuilder, LogLevel } from '@microsoft/signalr';
import { serviceBase } from './config';

export type HubHandler = (...args: any[]) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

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

export interface HubHandle {
  start(token: string): Promise<void>;
  stop(): Promise<void>;
  on(eventName: string, handler: HubHandler): () => void;
  invoke<T = unknown>(methodName: string, ...args: unknown[]): Promise<T | undefined>;
  readonly isConnected: boolean;
  /** Called with the new value whenever `isConnected` changes. */
  onConnectionChange(listener: (connected: boolean) => void): () => void;
}

export const RECONNECT_DELAYS_MS = [0, 2000, 5000, 10000, 30000];
const CONNECTED = 'Connected';

export function buildSignalRConnection(url: string, accessToken: () => string): HubConnectionLike {
  return new HubConnectionBuilder()
    .withUrl(url, { accessTokenFactory: accessToken })
    .withAutomaticReconnect(RECONNECT_DELAYS_MS)
    .configureLogging(LogLevel.Warning)
    .build();
}

export interface HubOptions {
  url?: () => string;
  connect?: (url: string, accessToken: () => string) => HubConnectionLike;
  retryDelayMs?: number;
}

export function createHub(options: HubOptions = {}): HubHandle {
  const url = options.url ?? (() => `${serviceBase()}/hub`);
  const connect = options.connect ?? buildSignalRConnection;
  const retryDelayMs = options.retryDelayMs ?? 2000;

  const registry = new Map<string, Set<HubHandler>>();
  const connectionListeners = new Set<(connected: boolean) => void>();
  let connection: HubConnectionLike | null = null;
  let currentToken: string | null = null;
  let connected = false;

  const setConnected = (value: boolean) => {
    if (connected === value) return;
    connected = value;
    for (const listener of [...connectionListeners]) listener(value);
  };

  return {
    get isConnected() {
      return connected;
    },

    async start(token: string) {
      if (connection && connection.state === CONNECTED && currentToken === token) return;
      if (connection) {
        const previous = connection;
        connection = null;
        setConnected(false);
        previous.stop().catch(() => {});
      }
      currentToken = token;
      const conn = connect(url(), () => token);
      connection = conn;
      const isCurrent = () => connection === conn;
      conn.onreconnecting(() => {
        if (isCurrent()) setConnected(false);
      });
      conn.onreconnected(() => {
        if (!isCurrent()) return;
        console.log('[SignalR] Reconnected');
        setConnected(true);
      });
      conn.onclose(() => {
        if (isCurrent()) setConnected(false);
      });
      for (const [eventName, handlers] of registry) for (const handler of handlers) conn.on(eventName, handler);

      try {
        await conn.start();
        if (!isCurrent()) return;
        console.log('[SignalR] Connected successfully');
        setConnected(true);
      } catch (error) {
        console.error('[SignalR] Connection failed:', error);
        setTimeout(async () => {
          if (currentToken !== token || !isCurrent()) return;
          try {
            await conn.start();
            if (!isCurrent()) return;
            console.log('[SignalR] Reconnected on retry');
            setConnected(true);
          } catch {
            // one retry only; the next start() tries again
          }
        }, retryDelayMs);
      }
    },

    async stop() {
      currentToken = null;
      const previous = connection;
      connection = null;
      setConnected(false);
      if (previous) await previous.stop().catch(() => {});
    },

    on(eventName: string, handler: HubHandler) {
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
        console.log(`[SignalR] invoke: ${methodName}`, ...args);
        return connection.invoke(methodName, ...args) as Promise<T>;
      }
      console.warn(`[SignalR] invoke SKIPPED (not connected): ${methodName}`, connection ? connection.state : 'Disconnected');
      return Promise.resolve(undefined);
    },

    onConnectionChange(listener) {
      connectionListeners.add(listener);
      return () => connectionListeners.delete(listener);
    },
  };
}
