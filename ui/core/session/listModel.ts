// What the list panel shows: the merged conversation list, the contacts without a conversation and
// the search sections. Pure functions of the loaded lists, so the panel only renders.

import { fieldsOf, idOf, optionalTextOf, textOf } from '../api';
import type * as records from '../api';

// The panel reads loaded lists defensively: beyond the id and the name, any field may be missing.
type Loaded<T, Required extends keyof T> = Pick<T, Required> & Partial<Omit<T, Required>>;

export type Conversation = Loaded<records.Conversation, 'id' | 'nickname'>;
export type BroadcastChannel = Loaded<records.BroadcastChannel, 'id' | 'slug' | 'name'>;
export type GroupRow = Loaded<records.GroupRow, 'id' | 'name'>;
export type Contact = Loaded<records.Contact, 'id' | 'nickname'>;
export type ServerRow = Loaded<records.ServerRow, 'id' | 'name'>;
export type FoundUser = Loaded<records.UserSummary, 'id' | 'nickname'>;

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

// The fields the panel reads, by kind. Names, previews and times are always text (empty when missing).
const TEXT_FIELDS = ['nickname', 'name', 'slug', 'displayName', 'description', 'last_message', 'lastMessage', 'last_message_at', 'last_post_at', 'lastMessageAt'];
const COUNT_FIELDS = ['unread', 'memberCount', 'subscriberCount'];
const FLAG_FIELDS = ['online', 'muted', 'isOwner', 'isSubscribed'];

/**
 * A loaded list as the panel reads it, or null when the answer is not a list. The service is outside
 * the page: a record without a usable id is left out, and one with a missing or odd field (a name that
 * is a number or an object) is shown with what it has, so one such record cannot break the panel.
 */
export function readList<T>(answer: unknown): T[] | null {
  if (!Array.isArray(answer)) return null;
  const rows: T[] = [];
  for (const item of answer) {
    const fields = fieldsOf(item);
    const id = idOf(fields?.id);
    if (!fields || id === null) continue;
    const row: Record<string, unknown> = { ...fields, id, avatar: optionalTextOf(fields.avatar) };
    for (const key of TEXT_FIELDS) row[key] = textOf(fields[key]);
    for (const key of COUNT_FIELDS) {
      const count = Number(fields[key]);
      row[key] = Number.isFinite(count) ? count : undefined;
    }
    for (const key of FLAG_FIELDS) row[key] = Boolean(fields[key]);
    rows.push(row as T);
  }
  return rows;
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
