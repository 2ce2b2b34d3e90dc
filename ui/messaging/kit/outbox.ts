// The outbox: every text typed in a direct chat, a group or a server channel goes through it. It is
// kept per account in local storage until the service has stored it, so a text typed while the
// service cannot be reached shows as pending, survives a reload and a restart, and goes out once
// the service is back. Texts go out one at a time in the order they were typed, each under its own
// client id, which the service uses to store a resent text once. A text the service refuses (a
// block, no rights) leaves the outbox and its listeners hear the reason.
import { chatsApi, groupsApi, ServiceError } from '../../core/api';
import type { HubHandle } from '../../core/hub';
import { errorText } from '../../core/kit/errorText';
import { createLogger } from '../../core/log';
import { readJson, removeItem, STORAGE_KEYS, writeItem } from '../../core/storage';
import { createEmitter, type ReadableStore } from '../../core/store';

const log = createLogger('[APP]');

export type OutboxTarget =
  | { kind: 'direct'; userId: number }
  | { kind: 'group'; groupId: number }
  | { kind: 'channel'; serverId: number; channelId: number };

export interface OutboxEntry {
  /** Made once per text; every attempt to send it carries it. */
  clientId: string;
  target: OutboxTarget;
  text: string;
  replyToId: number | null;
  /** When it was typed (ISO time): the pending line shows it. */
  createdAt: string;
}

/** How a send ended: the stored record, or the service's reason for refusing it. */
export type Settled = { stored: unknown } | { refused: string };

/** A failure worth another attempt later: no connection, a time-out, the service busy or down. */
export class RetryLater extends Error {}

/** Sends one entry; resolves to the stored record, rejects with RetryLater or with the refusal. */
export type OutboxSend = (entry: OutboxEntry) => Promise<unknown>;

/** Pauses after failed attempts while nothing else (reconnection, going online) says to try; the last repeats. */
export const RETRY_DELAYS_MS = [1000, 2000, 5000, 10000];

export const sameTarget = (a: OutboxTarget, b: OutboxTarget) =>
  a.kind === b.kind &&
  (a.kind === 'direct' ? a.userId === (b as typeof a).userId : a.kind === 'group' ? a.groupId === (b as typeof a).groupId : a.channelId === (b as typeof a).channelId);

/** Statuses that say "not now" rather than "no": time-out, too many requests, the token (until the session sorts it out), the service failing. */
export function isTransient(error: unknown): boolean {
  if (error instanceof RetryLater) return true;
  if (!(error instanceof ServiceError)) return error instanceof TypeError; // fetch: no connection
  return error.status === 401 || error.status === 408 || error.status === 429 || error.status >= 500;
}

function newClientId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

function isEntry(value: unknown): value is OutboxEntry {
  const entry = value as OutboxEntry | null;
  return (
    typeof entry === 'object' &&
    entry !== null &&
    typeof entry.clientId === 'string' &&
    typeof entry.text === 'string' &&
    typeof entry.createdAt === 'string' &&
    typeof entry.target === 'object' &&
    entry.target !== null &&
    ['direct', 'group', 'channel'].includes(entry.target.kind)
  );
}

/** The service's way for each kind: REST for direct and group texts, the hub for server channels. */
export function serviceSend(hub: HubHandle): OutboxSend {
  return async (entry) => {
    const { target, text, replyToId, clientId } = entry;
    try {
      if (target.kind === 'direct') return await chatsApi.sendMessage(target.userId, text, replyToId, clientId);
      if (target.kind === 'group') return await groupsApi.sendGroupMessage(target.groupId, text, replyToId, clientId);
      if (!hub.isConnected) throw new RetryLater('hub not connected');
      const stored = await hub.invoke('SendChannelMessage', target.channelId, text, { clientId, replyToId });
      if (stored === undefined) throw new RetryLater('hub not connected');
      return stored;
    } catch (error) {
      // A hub call cut off by a lost connection was maybe stored: the resend with its id tells.
      if (target.kind === 'channel' && !hub.isConnected) throw new RetryLater(String(error));
      throw error;
    }
  };
}

export interface Outbox extends ReadableStore<readonly OutboxEntry[]> {
  /** Puts a text at the end of the queue and tries to send it. */
  enqueue(target: OutboxTarget, text: string, replyToId: number | null): OutboxEntry;
  /** Tries now (the connection is back). */
  flush(): void;
  /** Called after each send that ended, with the entry and how it ended. */
  onSettled(listener: (entry: OutboxEntry, settled: Settled) => void): () => void;
  /**
   * Sends through `send` until the returned stop is called (sign-out, the page going away); what is
   * still queued then stays stored for the account's next session.
   */
  start(send: OutboxSend): () => void;
}

export function createOutbox({ userId, retryDelaysMs = RETRY_DELAYS_MS }: { userId: number; retryDelaysMs?: number[] }): Outbox {
  const key = `${STORAGE_KEYS.outboxPrefix}${userId}`;
  const changes = createEmitter();
  const settledListeners = new Set<(entry: OutboxEntry, settled: Settled) => void>();
  let entries: readonly OutboxEntry[] = load();
  let send: OutboxSend | null = null;
  let sending = false;
  let flushAgain = false;
  let failures = 0;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;

  function load(): readonly OutboxEntry[] {
    const stored = readJson<unknown[]>(key);
    return Array.isArray(stored) ? stored.filter(isEntry) : [];
  }

  // Storage is the truth: another page of the account may have changed it since we last looked.
  function update(change: (current: readonly OutboxEntry[]) => readonly OutboxEntry[]) {
    const next = change(load());
    if (next.length) writeItem(key, JSON.stringify(next));
    else removeItem(key);
    entries = next;
    changes.emit();
  }

  function cancelRetry() {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  function scheduleRetry() {
    if (retryTimer !== null || !send) return;
    const delay = retryDelaysMs[Math.min(failures++, retryDelaysMs.length - 1)];
    retryTimer = setTimeout(() => {
      retryTimer = null;
      flush();
    }, delay);
  }

  function settle(entry: OutboxEntry, settled: Settled) {
    update((current) => current.filter((e) => e.clientId !== entry.clientId));
    for (const listener of [...settledListeners]) listener(entry, settled);
  }

  async function sendAll(through: OutboxSend) {
    for (;;) {
      const head = load()[0];
      if (!head || send !== through) return;
      try {
        const stored = await through(head);
        failures = 0;
        settle(head, { stored });
      } catch (error) {
        if (isTransient(error)) {
          log.info('outbox: will send later:', error instanceof Error ? error.message : error);
          scheduleRetry();
          return;
        }
        const reason = errorText(error, 'Сообщение не отправлено');
        log.warn('outbox: refused:', reason);
        settle(head, { refused: reason });
      }
    }
  }

  function flush() {
    if (!send) return;
    if (sending) {
      // The running pass may already have found the queue empty: it looks again when it ends.
      flushAgain = true;
      return;
    }
    cancelRetry();
    flushAgain = false;
    const through = send;
    sending = true;
    void sendAll(through).finally(() => {
      sending = false;
      if (flushAgain || (send && send !== through)) flush();
    });
  }

  const onStorage = (event: StorageEvent) => {
    if (event.key !== key) return;
    entries = load();
    changes.emit();
    flush();
  };

  return {
    subscribe: changes.subscribe,
    getSnapshot: () => entries,
    enqueue(target, text, replyToId) {
      const entry: OutboxEntry = { clientId: newClientId(), target, text, replyToId, createdAt: new Date().toISOString() };
      update((current) => [...current, entry]);
      flush();
      return entry;
    },
    flush,
    onSettled(listener) {
      settledListeners.add(listener);
      return () => void settledListeners.delete(listener);
    },
    start(through) {
      send = through;
      failures = 0;
      window.addEventListener('storage', onStorage);
      window.addEventListener('online', flush);
      flush();
      return () => {
        if (send === through) send = null;
        cancelRetry();
        window.removeEventListener('storage', onStorage);
        window.removeEventListener('online', flush);
      };
    },
  };
}

/**
 * Sends the session's outbox over the service while the session lasts: again whenever the hub
 * connects, with the reason of a refused text as an error toast.
 */
export function sendOutboxWith(outbox: Outbox, hub: HubHandle, showError: (text: string) => void): () => void {
  const stop = outbox.start(serviceSend(hub));
  const offConnection = hub.onConnectionChange((connected) => connected && outbox.flush());
  const offSettled = outbox.onSettled((_entry, settled) => {
    if ('refused' in settled) showError(`Сообщение не отправлено: ${settled.refused}`);
  });
  return () => {
    stop();
    offConnection();
    offSettled();
  };
}
