// What the list panel shows: the merged conversation list, the contacts without a conversation and
// the search sections. Pure functions of the loaded lists, so the panel only renders.

export interface Conversation {
  id: number;
  nickname: string;
  avatar?: string | null;
  online?: boolean;
  last_message?: string | null;
  last_message_at?: string | null;
  unread?: number;
}

export interface BroadcastChannel {
  id: number;
  slug: string;
  name: string;
  description?: string | null;
  avatar?: string | null;
  subscriberCount?: number;
  isSubscribed?: boolean;
  muted?: boolean;
  last_post_at?: string | null;
}

export interface GroupRow {
  id: number;
  name: string;
  avatar?: string | null;
  slug?: string | null;
  memberCount?: number;
  lastMessage?: string | null;
  lastMessageAt?: string | null;
  unread?: number;
}

export interface Contact {
  id: number;
  nickname: string;
  displayName?: string | null;
  avatar?: string | null;
  online?: boolean;
}

export interface ServerRow {
  id: number;
  name: string;
  avatar?: string | null;
  isOwner?: boolean;
}

export interface FoundUser {
  id: number;
  nickname: string;
  avatar?: string | null;
}

export type ListEntry =
  | { kind: 'conversation'; item: Conversation }
  | { kind: 'channel'; item: BroadcastChannel }
  | { kind: 'group'; item: GroupRow };

export interface PanelLists {
  conversations: Conversation[];
  channels: BroadcastChannel[];
  groups: GroupRow[];
  contacts: Contact[];
}

export interface FoundLists {
  users: FoundUser[];
  channels: BroadcastChannel[];
  groups: GroupRow[];
}

/** Milliseconds of an ISO time; missing or unreadable times sort as the oldest. */
function timeOf(iso: string | null | undefined): number {
  if (!iso) return -Infinity;
  const value = Date.parse(iso);
  return Number.isNaN(value) ? -Infinity : value;
}

export function lastActivity(entry: ListEntry): number {
  switch (entry.kind) {
    case 'conversation':
      return timeOf(entry.item.last_message_at);
    case 'channel':
      return timeOf(entry.item.last_post_at);
    case 'group':
      return timeOf(entry.item.lastMessageAt);
  }
}

/** Newest first; entries of equal time keep their order (conversations, channels, groups). */
function newestFirst(entries: ListEntry[]): ListEntry[] {
  return entries
    .map((entry, index) => ({ entry, index, time: lastActivity(entry) }))
    .sort((a, b) => (a.time === b.time ? a.index - b.index : b.time - a.time))
    .map(({ entry }) => entry);
}

/** Conversations, subscribed channels and groups in one list, newest activity first. */
export function mergedList(conversations: Conversation[], channels: BroadcastChannel[], groups: GroupRow[]): ListEntry[] {
  return newestFirst([
    ...conversations.map((item) => ({ kind: 'conversation' as const, item })),
    ...channels.map((item) => ({ kind: 'channel' as const, item })),
    ...groups.map((item) => ({ kind: 'group' as const, item })),
  ]);
}

/** The name a contact is shown under: the private display name when set, else the nickname. */
export function shownName(nickname: string, contact?: Contact): string {
  return contact?.displayName?.trim() ? contact.displayName : nickname;
}

const byShownName = (a: Contact, b: Contact) =>
  shownName(a.nickname, a).localeCompare(shownName(b.nickname, b), 'ru', { sensitivity: 'base' });

export function contactsWithoutConversation(contacts: Contact[], conversations: Conversation[]): Contact[] {
  const talking = new Set(conversations.map((c) => c.id));
  return contacts.filter((c) => !talking.has(c.id));
}

/** The search text as matched: trimmed; null when it is empty (no search). */
export function searchText(raw: string): string | null {
  const text = raw.trim();
  return text.length >= 1 ? text : null;
}

const matches = (text: string, ...fields: Array<string | null | undefined>) => {
  const needle = text.toLocaleLowerCase('ru');
  return fields.some((field) => !!field && field.toLocaleLowerCase('ru').includes(needle));
};

export type SearchSection =
  | { title: 'Чаты'; kind: 'conversation'; items: Conversation[] }
  | { title: 'Мои каналы'; kind: 'channel'; items: BroadcastChannel[] }
  | { title: 'Мои группы'; kind: 'group'; items: GroupRow[] }
  | { title: 'Контакты'; kind: 'contact'; items: Contact[] }
  | { title: 'Пользователи'; kind: 'user'; items: FoundUser[] }
  | { title: 'Каналы'; kind: 'foundChannel'; items: BroadcastChannel[] }
  | { title: 'Группы'; kind: 'foundGroup'; items: GroupRow[] };

/**
 * The search sections in their order, without the empty ones. Local lists match at once; `found`
 * holds the service's answers for the same text (empty until they arrive). The user's own account
 * never shows among the found users.
 */
export function searchSections(text: string, lists: PanelLists, found: FoundLists, ownId: number): SearchSection[] {
  const contactById = new Map(lists.contacts.map((c) => [c.id, c]));
  const sortNewest = <T>(items: T[], time: (item: T) => string | null | undefined) =>
    items
      .map((item, index) => ({ item, index, t: timeOf(time(item)) }))
      .sort((a, b) => (a.t === b.t ? a.index - b.index : b.t - a.t))
      .map(({ item }) => item);

  const conversations = sortNewest(
    lists.conversations.filter((c) => matches(text, c.nickname, contactById.get(c.id)?.displayName)),
    (c) => c.last_message_at,
  );
  const channels = sortNewest(
    lists.channels.filter((c) => matches(text, c.name)),
    (c) => c.last_post_at,
  );
  const groups = sortNewest(
    lists.groups.filter((g) => matches(text, g.name, g.slug)),
    (g) => g.lastMessageAt,
  );
  const contacts = contactsWithoutConversation(lists.contacts, lists.conversations)
    .filter((c) => matches(text, c.nickname, c.displayName))
    .sort(byShownName);

  const known = new Set([ownId, ...lists.conversations.map((c) => c.id), ...lists.contacts.map((c) => c.id)]);
  const users = found.users
    .filter((u) => !known.has(u.id))
    .sort((a, b) => a.nickname.localeCompare(b.nickname, 'ru', { sensitivity: 'base' }));
  const subscribed = new Set(lists.channels.map((c) => c.id));
  const foundChannels = found.channels
    .filter((c) => !subscribed.has(c.id) && !c.isSubscribed)
    .sort((a, b) => (b.subscriberCount ?? 0) - (a.subscriberCount ?? 0));
  const mine = new Set(lists.groups.map((g) => g.id));
  const foundGroups = found.groups
    .filter((g) => !mine.has(g.id))
    .sort((a, b) => (b.memberCount ?? 0) - (a.memberCount ?? 0));

  const sections: SearchSection[] = [
    { title: 'Чаты', kind: 'conversation', items: conversations },
    { title: 'Мои каналы', kind: 'channel', items: channels },
    { title: 'Мои группы', kind: 'group', items: groups },
    { title: 'Контакты', kind: 'contact', items: contacts },
    { title: 'Пользователи', kind: 'user', items: users },
    { title: 'Каналы', kind: 'foundChannel', items: foundChannels },
    { title: 'Группы', kind: 'foundGroup', items: foundGroups },
  ];
  return sections.filter((section) => section.items.length > 0);
}
