// Who is typing where. The shell keeps one bucket per conversation key; entries live 4000 ms after
// the last `UserTyping` of that user.
import type { UserTypingEvent } from '../hubEvents';
import { createStore } from '../store';

export interface TypingEntry {
  id: number;
  nickname: string;
  until: number;
}

export type TypingBuckets = Record<string, TypingEntry[]>;
export type TypingTarget = 'dm' | 'group' | 'channel';

export const TYPING_TTL_MS = 4000;
export const TYPING_SEND_INTERVAL_MS = 3000;

/** "dm:" + partner id for direct chats, "group:" + id, "channel:" + server text channel id. */
export function typingKey(targetType: string, targetId: number | string): string {
  return `${targetType}:${targetId}`;
}

/** The bucket key of a `UserTyping` event: a direct chat is keyed by the typing user. */
export function keyOfTypingEvent(event: UserTypingEvent): string {
  return event.targetType === 'dm' ? typingKey('dm', event.userId) : typingKey(event.targetType, event.targetId);
}

/** Adds or renews the user's entry under `key`; expired entries of the bucket are dropped on the way. */
export function addTyping(buckets: TypingBuckets, key: string, id: number, nickname: string, now: number): TypingBuckets {
  const kept = (buckets[key] ?? []).filter((entry) => entry.id !== id && entry.until > now);
  return { ...buckets, [key]: [...kept, { id, nickname, until: now + TYPING_TTL_MS }] };
}

/** The entries of a conversation still in the future, without the user. */
export function activeTypers(buckets: TypingBuckets, key: string, ownId: number, now: number): TypingEntry[] {
  return (buckets[key] ?? []).filter((entry) => entry.until > now && entry.id !== ownId);
}

export function typingText(users: Array<{ nickname: string }>): string {
  if (users.length === 0) return '';
  if (users.length === 1) return `${users[0].nickname} печатает...`;
  if (users.length === 2) return `${users[0].nickname} и ${users[1].nickname} печатают...`;
  return `${users.length} человек печатают...`;
}

/** A `notifyTyping` that lets one call through per interval. */
export function createTypingThrottle(send: () => void, intervalMs = TYPING_SEND_INTERVAL_MS, clock: () => number = Date.now) {
  let last = -Infinity;
  return () => {
    const now = clock();
    if (now - last < intervalMs) return;
    last = now;
    send();
  };
}

/** The page's typing buckets, fed by `UserTyping` and read by the open conversation. */
export function createTypingStore(clock: () => number = Date.now) {
  const store = createStore<TypingBuckets>({});
  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    add: (key: string, userId: number, nickname: string) => store.set((buckets) => addTyping(buckets, key, userId, nickname, clock())),
  };
}

export type TypingStore = ReturnType<typeof createTypingStore>;
