// Binds the page's address book to the session: loaded when a token appears, reloaded when it
// changes (here or in another window, which the session follows) and when a friend request is
// accepted. `useContacts` outside the provider is an empty book that changes nothing.
import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { useAuth } from '../../core/auth';
import { useHub } from '../../core/hubContext';
import type { Contact } from '../../core/api';
import { contactsStore, EMPTY_CONTACTS, type ContactsStore } from './contactsStore';

export interface ContactsValue {
  contacts: readonly Contact[];
  byId: ReadonlyMap<number, Contact>;
  displayNameFor(userId: number, fallback: string): string;
  refresh(): Promise<void>;
  add(userId: number, displayName?: string): Promise<void>;
  rename(userId: number, displayName: string): Promise<void>;
  remove(userId: number): Promise<void>;
}

const ContactsContext = createContext<ContactsStore | null>(null);

export function ContactsProvider({ children, store = contactsStore }: { children: ReactNode; store?: ContactsStore }) {
  const { token } = useAuth();
  const hub = useHub();

  useEffect(() => store.resetForSession(Boolean(token)), [store, token]);

  // Becoming friends adds both users to each other's contacts on the service.
  useEffect(() => {
    const reload = () => void store.refresh();
    const offAccepted = hub.on('FriendAccepted', reload);
    const offConnected = hub.onConnectionChange((connected) => connected && reload());
    return () => {
      offAccepted();
      offConnected();
    };
  }, [hub, store]);

  return <ContactsContext.Provider value={store}>{children}</ContactsContext.Provider>;
}

const noop = async () => {};
const INERT: ContactsValue = {
  ...EMPTY_CONTACTS,
  displayNameFor: (_userId, fallback) => fallback,
  refresh: noop,
  add: noop,
  rename: noop,
  remove: noop,
};
const inertSubscribe = () => () => {};
const inertSnapshot = () => EMPTY_CONTACTS;

export function useContacts(): ContactsValue {
  const store = useContext(ContactsContext);
  const snapshot = useSyncExternalStore(store?.subscribe ?? inertSubscribe, store?.getSnapshot ?? inertSnapshot);
  return useMemo(
    () =>
      store
        ? {
            ...snapshot,
            displayNameFor: (userId: number, fallback: string) => store.displayNameFor(userId, fallback),
            refresh: store.refresh,
            add: store.add,
            rename: store.rename,
            remove: store.remove,
          }
        : INERT,
    [store, snapshot],
  );
}
