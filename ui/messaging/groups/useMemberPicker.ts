// Choosing users for a group (the create dialog and "Добавить участников"): the search text, the
// user's contacts filtered by nickname, and with at least 2 characters the service's search 300 ms
// after typing stops, without contacts, chosen users and those already in the group.
import { useMemo, useState } from 'react';
import type { UserSummary } from '../../core/api';
import { useContacts } from '../contacts/ContactsProvider';
import { useUserSearch } from '../contacts/useUserSearch';

export const MIN_SEARCH = 2;

export interface Pickable extends UserSummary {
  /** The contact's name, else the nickname. */
  shown: string;
}

export function useMemberPicker(excluded: readonly number[] = []) {
  const { contacts } = useContacts();
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<Pickable[]>([]);
  const needle = search.trim().toLowerCase();
  const found = useUserSearch(search.trim(), needle.length >= MIN_SEARCH);
  const skip = useMemo(() => new Set(excluded), [excluded]);

  const contactRows: Pickable[] = contacts
    .filter((c) => !skip.has(c.id) && c.nickname.toLowerCase().includes(needle))
    .map((c) => ({ id: c.id, nickname: c.nickname, avatar: c.avatar, shown: c.displayName || c.nickname }));
  const contactIds = new Set(contacts.map((c) => c.id));
  const chosenIds = new Set(chosen.map((u) => u.id));
  const users: Pickable[] =
    found.results?.filter((u) => !contactIds.has(u.id) && !chosenIds.has(u.id) && !skip.has(u.id)).map((u) => ({ ...u, shown: u.nickname })) ?? [];

  return {
    search,
    setSearch,
    chosen,
    isChosen: (id: number) => chosenIds.has(id),
    toggle: (user: Pickable) => setChosen((list) => (list.some((u) => u.id === user.id) ? list.filter((u) => u.id !== user.id) : [...list, user])),
    contacts: contactRows,
    /** Found users who are not contacts, under "Пользователи". */
    users,
    hasContacts: contacts.some((c) => !skip.has(c.id)),
    searching: needle !== '',
  };
}

export type MemberPicker = ReturnType<typeof useMemberPicker>;
