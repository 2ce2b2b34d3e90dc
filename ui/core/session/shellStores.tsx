// The signed-in page's live state outside the shell context: presence, typing, servers and the list
// refresh counter. One set per session (made by the shell provider), each read through a narrow
// hook, so an event re-renders only the views that show what it changed.
import { createContext, useContext } from 'react';
import { serversApi } from '../api';
import { readList, type ServerRow } from './listModel';
import { createPresenceStore, type Presence, type PresenceMap, type PresenceStore } from '../presence';
import { createStore, useStore } from '../store';
import { createTypingStore, type TypingBuckets, type TypingStore } from './typing';

/** The user's servers; a failed or malformed load keeps the previous list. */
export function createServersStore(load: () => Promise<unknown> = serversApi.getServers) {
  const store = createStore<ServerRow[]>([]);
  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    async reload() {
      try {
        const list = readList<ServerRow>(await load());
        if (list) store.set(list);
      } catch {
        // a failed load keeps the previous list
      }
    },
  };
}

/** The list-panel refresh counter: changes that affect the list panel raise it, and it reloads. */
export function createRefreshStore() {
  const store = createStore(0);
  return { subscribe: store.subscribe, getSnapshot: store.getSnapshot, bump: () => store.set((n) => n + 1) };
}

export interface ShellStores {
  presence: PresenceStore;
  typing: TypingStore;
  servers: ReturnType<typeof createServersStore>;
  refresh: ReturnType<typeof createRefreshStore>;
}

export function createShellStores(): ShellStores {
  return {
    presence: createPresenceStore(),
    typing: createTypingStore(),
    servers: createServersStore(),
    refresh: createRefreshStore(),
  };
}

export const ShellStoresContext = createContext<ShellStores | null>(null);

export function useShellStores(): ShellStores {
  const stores = useContext(ShellStoresContext);
  if (!stores) throw new Error('useShellStores must be used inside <ShellProvider>');
  return stores;
}

/** Live presence from the hub; it wins over the `online` of loaded lists. */
export function usePresenceMap(): PresenceMap {
  return useStore(useShellStores().presence);
}

/** One user's live presence, re-rendering only when that user's entry changes. */
export function usePresence(userId: number): Presence | undefined {
  return useStore(useShellStores().presence, (map) => map.get(userId));
}

export function useTypingBuckets(): TypingBuckets {
  return useStore(useShellStores().typing);
}

export function useServers(): ServerRow[] {
  return useStore(useShellStores().servers);
}

export function useRefreshCounter(): number {
  return useStore(useShellStores().refresh);
}
