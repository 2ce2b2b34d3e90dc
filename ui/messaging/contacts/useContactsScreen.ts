// View model of the contacts screen: sections, search with the service fallback, the one open row
// menu and the dialogs.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useShell } from '../../core/session/ShellContext';
import { useCallUser } from '../../calls/usePersonalCalls';
import { toastStore } from '../../core/session/notifyStores';
import { usePresenceMap } from '../../core/session/shellStores';
import { errorText } from '../../core/kit/errorText';
import type { Contact, UserSummary } from '../../core/api';
import { useContacts } from './ContactsProvider';
import { contactsWord, isContactOnline, matchContacts, needsServiceSearch, normalizeQuery, sortContacts } from './model';
import { useFriendRequests } from './useFriendRequests';
import { useUserSearch } from './useUserSearch';

export type ContactsDialog = { kind: 'add' } | { kind: 'rename'; contact: Contact } | { kind: 'delete'; contact: Contact } | null;

export function useContactsScreen() {
  const shell = useShell();
  const callUser = useCallUser();
  const book = useContacts();
  const presence = usePresenceMap();
  const friendRequests = useFriendRequests();
  const [search, setSearch] = useState('');
  const [menuFor, setMenuFor] = useState<number | null>(null);
  const [dialog, setDialog] = useState<ContactsDialog>(null);
  const [adding, setAdding] = useState<ReadonlySet<number>>(new Set());

  const query = normalizeQuery(search);
  const online = useCallback((c: Contact) => isContactOnline(c, presence), [presence]);
  const all = useMemo(() => sortContacts(book.contacts), [book.contacts]);
  const onlineList = useMemo(() => all.filter(online), [all, online]);
  const matches = useMemo(() => (query ? matchContacts(book.contacts, query) : []), [book.contacts, query]);
  const serviceSearch = needsServiceSearch(query, matches.length);
  const { results } = useUserSearch(search.trim(), serviceSearch);
  const found = useMemo(() => (results ?? []).filter((u) => !book.byId.has(u.id) && u.id !== shell.user.id), [results, book.byId, shell.user.id]);

  // One row menu at a time; a mouse-down elsewhere or Escape closes it.
  useEffect(() => {
    if (menuFor === null) return;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent && event.key !== 'Escape') return;
      if (event instanceof MouseEvent && (event.target as Element | null)?.closest?.('.contacts-menu')) return;
      setMenuFor(null);
    };
    window.addEventListener('mousedown', close);
    window.addEventListener('keydown', close);
    return () => {
      window.removeEventListener('mousedown', close);
      window.removeEventListener('keydown', close);
    };
  }, [menuFor]);

  const addFound = async (user: UserSummary) => {
    setAdding((s) => new Set(s).add(user.id));
    try {
      await book.add(user.id);
      toastStore.showToast('Контакт добавлен', 'success');
    } catch (error) {
      toastStore.showToast(errorText(error), 'error');
    } finally {
      setAdding((s) => {
        const next = new Set(s);
        next.delete(user.id);
        return next;
      });
    }
  };

  return {
    /** Incoming friend requests with accept and decline. */
    friendRequests,
    /** Heading: the count with its plural word, and how many are online. */
    total: book.contacts.length,
    totalText: `${book.contacts.length} ${contactsWord(book.contacts.length)}`,
    onlineCount: onlineList.length,
    search,
    setSearch,
    searching: query !== '',
    /** Without a search: the online section and all contacts. */
    onlineList,
    all,
    /** With a search: local matches, then users found on the service (not yet contacts). */
    matches,
    found,
    /** No match anywhere (after the service answered, when it was asked). */
    nothingFound: query !== '' && matches.length === 0 && (!serviceSearch || results !== null) && found.length === 0,
    isOnline: online,
    isAdding: (userId: number) => adding.has(userId),
    addFound,
    menuFor,
    toggleMenu: (userId: number) => setMenuFor((open) => (open === userId ? null : userId)),
    dialog,
    openAdd: () => setDialog({ kind: 'add' }),
    openRename: (contact: Contact) => {
      setMenuFor(null);
      setDialog({ kind: 'rename', contact });
    },
    openDelete: (contact: Contact) => {
      setMenuFor(null);
      setDialog({ kind: 'delete', contact });
    },
    closeDialog: () => setDialog(null),
    openChat: (contact: Contact) => shell.openChat(contact.id, contact.nickname),
    call: (contact: Contact) => callUser(contact.id, contact.nickname),
    openProfile: (contact: Contact) => shell.openProfile(contact.id),
    openUserProfile: (userId: number) => shell.openProfile(userId),
  };
}

export type ContactsScreenModel = ReturnType<typeof useContactsScreen>;
