import { describe, expect, test } from 'vitest';
import type { Contact } from '../../core/api';
import { contactName, contactSubtitle, contactsWord, displayNameFrom, matchContacts, needsServiceSearch } from './model';

const contact = (id: number, nickname: string, displayName = '', addedAt = '2026-03-05T10:00:00Z'): Contact => ({
  id,
  nickname,
  displayName,
  avatar: null,
  online: false,
  addedAt,
});

describe('contacts model', () => {
  test.each([
    [1, 'контакт'],
    [21, 'контакт'],
    [101, 'контакт'],
    [2, 'контакта'],
    [22, 'контакта'],
    [104, 'контакта'],
    [0, 'контактов'],
    [5, 'контактов'],
    [11, 'контактов'],
    [12, 'контактов'],
    [14, 'контактов'],
    [25, 'контактов'],
    [111, 'контактов'],
  ])('%i %s', (count, word) => expect(contactsWord(count)).toBe(word));

  test('names: a non-empty display name wins, blank or missing falls back', () => {
    const byId = new Map([
      [1, contact(1, 'kira', 'Кира')],
      [2, contact(2, 'lev', '  ')],
    ]);
    expect(displayNameFrom(byId, 1, 'kira')).toBe('Кира');
    expect(displayNameFrom(byId, 2, 'lev')).toBe('lev');
    expect(displayNameFrom(byId, 3, 'stranger')).toBe('stranger');
    expect(contactName(contact(4, 'mira', ''))).toBe('mira');
  });

  test('search matches display name or nickname and sorts in Russian order', () => {
    const list = [contact(1, 'zed', 'Яна'), contact(2, 'anna', ''), contact(3, 'bob', 'Борис'), contact(4, 'yan', '')];
    expect(matchContacts(list, '').map((c) => c.id)).toEqual([3, 1, 2, 4]); // Russian collation: Cyrillic first
    expect(matchContacts(list, 'ян').map((c) => c.id)).toEqual([1]);
    expect(matchContacts(list, 'an').map((c) => c.id)).toEqual([2, 4]);
  });

  test.each([
    ['a', 0, false],
    ['ab', 0, true],
    ['ab', 1, false],
  ])('service search for %j with %i local matches: %s', (query, matches, expected) =>
    expect(needsServiceSearch(query, matches)).toBe(expected),
  );

  test('subtitle: @nickname when renamed, the date added when the name is the nickname', () => {
    expect(contactSubtitle(contact(1, 'kira', 'Кира'))).toBe('@kira');
    expect(contactSubtitle(contact(1, 'kira', 'kira'))).toMatch(/^Контакт с 5 мар\.? 2026/);
    expect(contactSubtitle(contact(1, 'kira', ''))).toMatch(/^Контакт с /);
  });
});
