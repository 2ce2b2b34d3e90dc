// The page's address book as a store outside React: every screen that shows a user by id reads
// the display names from here, and the contacts screen changes them through it.
import { contactsApi, type Contact } from '../../core/api';
import { createStore } from '../../core/store';
import { displayNameFrom } from './model';

export interface ContactsSnapshot {
  contacts: readonly Contact[];
  byId: ReadonlyMap<number, Contact>;
}

export interface ContactsService {
  getContacts(): Promise<Contact[]>;
  addContact(userId: number, displayName?: string): Promise<unknown>;
  renameContact(userId: number, displayName: string): Promise<unknown>;
  deleteContact(userId: number): Promise<unknown>;
}

const snapshotOf = (contacts: readonly Contact[]): ContactsSnapshot => ({
  contacts,
  byId: new Map(contacts.map((c) => [c.id, c])),
});

export const EMPTY_CONTACTS: ContactsSnapshot = snapshotOf([]);

export function createContactsStore(service: ContactsService = contactsApi) {
  const store = createStore(EMPTY_CONTACTS);
  // A load started for an earlier session must not overwrite the list of the current one.
  let generation = 0;

  const publish = (contacts: readonly Contact[]) => store.set(snapshotOf(contacts));

  const refresh = async () => {
    const started = generation;
    try {
      const list = await service.getContacts();
      if (started === generation && Array.isArray(list)) publish(list);
    } catch {
      // a failed load keeps the previous list
    }
  };

  return {
    subscribe: store.subscribe,
    getSnapshot: store.getSnapshot,
    displayNameFor: (userId: number, fallback: string) => displayNameFrom(store.getSnapshot().byId, userId, fallback),
    refresh,
    /** A new session (token): forget the old list and load the new one, or stay empty when signed out. */
    resetForSession(signedIn: boolean) {
      generation++;
      if (store.getSnapshot().contacts.length) publish([]);
      if (signedIn) void refresh();
    },
    async add(userId: number, displayName?: string) {
      await service.addContact(userId, displayName);
      await refresh();
    },
    async rename(userId: number, displayName: string) {
      await service.renameContact(userId, displayName);
      publish(store.getSnapshot().contacts.map((c) => (c.id === userId ? { ...c, displayName } : c)));
    },
    async remove(userId: number) {
      await service.deleteContact(userId);
      publish(store.getSnapshot().contacts.filter((c) => c.id !== userId));
    },
  };
}

export type ContactsStore = ReturnType<typeof createContactsStore>;

/** The page's one address book. */
export const contactsStore = createContactsStore();
