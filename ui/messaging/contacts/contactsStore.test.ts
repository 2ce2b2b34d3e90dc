import { describe, expect, test, vi } from 'vitest';
import type { Contact } from '../../core/api';
import { createContactsStore, type ContactsService } from './contactsStore';

const contact = (id: number, nickname: string, displayName = ''): Contact => ({ id, nickname, displayName, avatar: null, online: false, addedAt: '2026-01-01T00:00:00Z' });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function fakeService(loads: Promise<Contact[]>[]): ContactsService {
  return {
    getContacts: vi.fn(() => loads.shift() ?? Promise.resolve([])),
    addContact: vi.fn(async () => ({})),
    renameContact: vi.fn(async () => ({})),
    deleteContact: vi.fn(async () => ({})),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('contacts store', () => {
  test("a slow load of the previous session does not overwrite the new user's contacts", async () => {
    const first = deferred<Contact[]>();
    const second = deferred<Contact[]>();
    const store = createContactsStore(fakeService([first.promise, second.promise]));
    store.resetForSession(true); // user A
    store.resetForSession(true); // signed in as user B before A's list arrived
    second.resolve([contact(2, 'bob')]);
    await flush();
    first.resolve([contact(1, 'alice')]);
    await flush();
    expect(store.getSnapshot().contacts.map((c) => c.id)).toEqual([2]);
    store.resetForSession(false);
    expect(store.getSnapshot().contacts).toEqual([]);
  });

  test('a failed reload keeps the list; rename and remove change it locally', async () => {
    const failing = deferred<Contact[]>();
    const store = createContactsStore(fakeService([Promise.resolve([contact(1, 'kira', 'Кира'), contact(2, 'lev')]), failing.promise]));
    store.resetForSession(true);
    await flush();
    failing.reject(new Error('down'));
    await store.refresh();
    expect(store.getSnapshot().contacts).toHaveLength(2);
    await store.rename(1, '');
    expect(store.displayNameFor(1, 'kira')).toBe('kira');
    await store.remove(2);
    expect([...store.getSnapshot().byId.keys()]).toEqual([1]);
  });
});
