// Pure rules of the contacts screens: names, plural forms, ordering, search and row subtitles.
import type { Contact } from '../../core/api';

/** Live presence entry of a user (the hub's PresenceChanged). */
export interface PresenceLike {
  online: boolean;
}

/** The Russian word for a number of contacts: 1, 21 → "контакт"; 2-4, 22 → "контакта"; else "контактов". */
export function contactsWord(count: number): string {
  const n = Math.abs(Math.trunc(count));
  const lastTwo = n % 100;
  const last = n % 10;
  if (last === 1 && lastTwo !== 11) return 'контакт';
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return 'контакта';
  return 'контактов';
}

/** What a contact is called: the private display name when it has one, else the nickname. */
export function contactName(contact: Pick<Contact, 'nickname' | 'displayName'>): string {
  return contact.displayName && contact.displayName.trim() !== '' ? contact.displayName : contact.nickname;
}

/** A user shown by id: the contact's display name when set, else the given fallback. */
export function displayNameFrom(byId: ReadonlyMap<number, Contact>, userId: number, fallback: string): string {
  const contact = byId.get(Number(userId));
  return contact && contact.displayName && contact.displayName.trim() !== '' ? contact.displayName : fallback;
}

const collator = new Intl.Collator('ru');

export function sortContacts(list: readonly Contact[]): Contact[] {
  return [...list].sort((a, b) => collator.compare(contactName(a), contactName(b)));
}

export function isContactOnline(contact: Contact, presence: ReadonlyMap<number, PresenceLike>): boolean {
  return presence.get(contact.id)?.online ?? Boolean(contact.online);
}

export const normalizeQuery = (text: string) => text.trim().toLowerCase();

/** Contacts whose display name or nickname contains the (normalised) query. */
export function matchContacts(list: readonly Contact[], query: string): Contact[] {
  if (!query) return sortContacts(list);
  return sortContacts(
    list.filter((c) => (c.displayName ?? '').toLowerCase().includes(query) || c.nickname.toLowerCase().includes(query)),
  );
}

/** The service search runs only when nothing local matches and the query is long enough. */
export const needsServiceSearch = (query: string, localMatches: number) => query.length >= 2 && localMatches === 0;

/** Under the name: "@nickname" when the shown name differs, else when the contact was added. */
export function contactSubtitle(contact: Contact): string {
  if (contactName(contact) !== contact.nickname) return `@${contact.nickname}`;
  const added = new Date(contact.addedAt);
  if (Number.isNaN(added.getTime())) return 'Контакт';
  return `Контакт с ${added.toLocaleDateString('ru-RU', { day: 'numeric', month: 'short', year: 'numeric' })}`;
}

/** First letter of a name, upper case, for a picture-less avatar. */
export const initialOf = (name: string, fallback = 'U') => (name.trim()[0] ?? fallback).toUpperCase();

/** Rename is offered only when the trimmed value changes the trimmed current name. */
export const renameChanges = (value: string, current: string) => value.trim() !== current.trim();
