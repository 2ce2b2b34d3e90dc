// Presence of other users as the hub reports it (PresenceChanged replaces a user's entry). Kept in a
// store so that only the views showing a user's presence re-render when it changes.
import type { HubHandle } from './hub';
import type { PresenceChangedEvent } from './hubEvents';
import { createStore } from './store';

export interface Presence {
  online: boolean;
  lastSeenAt: string | null;
}

export type PresenceMap = ReadonlyMap<number, Presence>;

export function createPresenceStore() {
  const store = createStore<PresenceMap>(new Map());
  const apply = (event: PresenceChangedEvent) =>
    store.set((previous) => new Map(previous).set(event.userId, { online: Boolean(event.online), lastSeenAt: event.lastSeenAt ?? null }));
  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    apply,
    /** Feeds the store from the hub until the returned function is called. */
    follow: (hub: Pick<HubHandle, 'on'>) => hub.on('PresenceChanged', apply),
  };
}

export type PresenceStore = ReturnType<typeof createPresenceStore>;
