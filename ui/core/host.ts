// The page's side of the host bridge. Inside the host a bridge object is present before any page
// script runs; in an ordinary browser it is absent and every native feature is skipped.

export interface HostChannel {
  onmessage: (message: unknown) => void;
  /** Called once the host has let go of the channel (its stream ended); nothing more arrives. */
  onclose: (() => void) | null;
}

interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new () => HostChannel;
  listen(event: string, callback: (payload: unknown) => void): () => void;
}

interface HostConfig {
  serviceUrl?: string;
  version?: string;
  /** The ICE servers of the host's configuration (JSON list or list). */
  iceServers?: unknown;
  /** False when the host was told not to take the service's time-limited TURN users. */
  serviceTurnCredentials?: boolean;
}

declare global {
  interface Window {
    __ZORVANE_HOST__?: HostBridge;
    __ZORVANE_CONFIG__?: HostConfig;
  }
}

export function isInHost(): boolean {
  return typeof window !== 'undefined' && window.__ZORVANE_HOST__ !== undefined;
}

/** Calls a host command or shell service. Rejects outside the host. */
export function hostInvoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = typeof window !== 'undefined' ? window.__ZORVANE_HOST__ : undefined;
  if (!host) return Promise.reject(new Error('not running inside the host'));
  return host.invoke(command, args) as Promise<T>;
}

/** A streaming channel for commands that push messages (raw bytes arrive as an ArrayBuffer). */
export function createHostChannel(onmessage: (message: unknown) => void): HostChannel | null {
  const host = typeof window !== 'undefined' ? window.__ZORVANE_HOST__ : undefined;
  if (!host) return null;
  const channel = new host.Channel();
  channel.onmessage = onmessage;
  return channel;
}

/** Listens to a host event ("close-requested"); a no-op outside the host. */
export function onHostEvent(event: string, callback: (payload: unknown) => void): () => void {
  const host = typeof window !== 'undefined' ? window.__ZORVANE_HOST__ : undefined;
  return host ? host.listen(event, callback) : () => {};
}

/** The service base the host was started with, if any. */
export function hostServiceUrl(): string | undefined {
  return typeof window !== 'undefined' ? window.__ZORVANE_CONFIG__?.serviceUrl || undefined : undefined;
}

/** The ICE server list of the host's configuration, if it has one. */
export function hostIceServers(): unknown {
  return typeof window !== 'undefined' ? window.__ZORVANE_CONFIG__?.iceServers : undefined;
}

/** Whether the host lets the page prefer the service's time-limited TURN users (yes unless turned off). */
export function hostPrefersServiceTurn(): boolean {
  return typeof window === 'undefined' || window.__ZORVANE_CONFIG__?.serviceTurnCredentials !== false;
}

/** Window operations of the shell on the caller's own window (or the one labelled). */
export const hostWindow = {
  minimize: (label?: string) => hostInvoke<null>('window|minimize', label ? { label } : {}),
  isMaximized: (label?: string) => hostInvoke<boolean>('window|is_maximized', label ? { label } : {}),
  maximize: (label?: string) => hostInvoke<null>('window|maximize', label ? { label } : {}),
  unmaximize: (label?: string) => hostInvoke<null>('window|unmaximize', label ? { label } : {}),
  toggleMaximize: (label?: string) => hostInvoke<null>('window|toggle_maximize', label ? { label } : {}),
  close: (label?: string) => hostInvoke<null>('window|close', label ? { label } : {}),
  startDragging: (label?: string) => hostInvoke<null>('window|start_dragging', label ? { label } : {}),
  setIgnoreCursorEvents: (ignore: boolean, label?: string) =>
    hostInvoke<null>('window|set_ignore_cursor_events', label ? { ignore, label } : { ignore }),
};
