import { describe, expect, test } from 'vitest';
import { contactsWithoutConversation, mergedList, readList, searchSections, searchText, type Contact, type Conversation, type FoundLists, type PanelLists } from './listModel';

const conv = (id: number, nickname: string, at?: string) => ({ id, nickname, last_message_at: at });
const chan = (id: number, name: string, at?: string, subscriberCount = 0) => ({ id, slug: `c${id}`, name, last_post_at: at, subscriberCount });
const group = (id: number, name: string, at?: string, memberCount = 0, slug?: string) => ({ id, name, lastMessageAt: at, memberCount, slug });

describe('merged list', () => {
  test('orders conversations, channels and groups by their own activity field, newest first; missing or bad times last', () => {
    const list = mergedList(
      [conv(1, 'anna', '2026-12-10T10:00:00Z'), conv(2, 'boris'), conv(3, 'vera', '2026-12-14T09:00:00Z')],
      [chan(10, 'news', '2026-12-12T00:00:00Z'), chan(11, 'quiet', 'garbage')],
      [group(20, 'team', '2026-12-15T08:00:00Z'), group(21, 'old', '2025-01-01T00:00:00Z')],
    );
    expect(list.map((e) => `${e.kind}:${e.item.id}`)).toEqual([
      'group:20',
      'conversation:3',
      'channel:10',
      'conversation:1',
      'group:21',
      'conversation:2',
      'channel:11',
    ]);
  });

  test('compares instants, not texts (offsets and fractions)', () => {
    const list = mergedList([conv(1, 'a', '2026-12-15T10:00:00+03:00'), conv(2, 'b', '2026-12-15T08:00:00.500Z')], [], []);
    expect(list.map((e) => e.item.id)).toEqual([2, 1]);
  });

  test('contacts without a conversation', () => {
    const contacts = [{ id: 1, nickname: 'anna' }, { id: 5, nickname: 'egor' }];
    expect(contactsWithoutConversation(contacts, [conv(1, 'anna')])).toEqual([{ id: 5, nickname: 'egor' }]);
  });
});

describe('search sections', () => {
  const lists: PanelLists = {
    conversations: [conv(1, 'Anna', '2026-12-01T00:00:00Z'), conv(2, 'Hanna', '2026-12-05T00:00:00Z'), conv(3, 'boris')],
    channels: [chan(10, 'Annals', '2026-12-01T00:00:00Z'), chan(11, 'Sport')],
    groups: [group(20, 'Plan', undefined, 3, 'anna-team'), group(21, 'Other')],
    contacts: [
      { id: 1, nickname: 'Anna' },
      { id: 6, nickname: 'zanna' },
      { id: 7, nickname: 'Yana', displayName: 'Anya sister' },
      { id: 8, nickname: 'annette' },
    ],
  };
  const found = {
    users: [
      { id: 99, nickname: 'me-anna' },
      { id: 1, nickname: 'Anna' },
      { id: 8, nickname: 'annette' },
      { id: 31, nickname: 'Zanzibar-ann' },
      { id: 30, nickname: 'annushka' },
    ],
    channels: [chan(10, 'Annals'), chan(12, 'Ann small', undefined, 2), chan(13, 'Ann big', undefined, 50)],
    groups: [group(20, 'Plan'), group(22, 'Ann few', undefined, 3), group(23, 'Ann many', undefined, 40)],
  };

  test('sections in order, case-insensitive substring, each with its own order and exclusions', () => {
    const sections = searchSections('ANN', lists, found, 99);
    expect(sections.map((s) => [s.title, s.items.map((i: { id: number }) => i.id)])).toEqual([
      ['Чаты', [2, 1]],
      ['Мои каналы', [10]],
      ['Мои группы', [20]],
      ['Контакты', [8, 6]],
      ['Пользователи', [30, 31]],
      ['Каналы', [13, 12]],
      ['Группы', [23, 22]],
    ]);
  });

  test('a contact is found by its private display name too; empty sections are left out', () => {
    const sections = searchSections('sister', lists, { users: [], channels: [], groups: [] }, 99);
    expect(sections.map((s) => [s.title, s.items.map((i: { id: number }) => i.id)])).toEqual([['Контакты', [7]]]);
    expect(searchSections('zzz', lists, { users: [], channels: [], groups: [] }, 99)).toEqual([]);
  });

  test.each([
    ['', null],
    ['   ', null],
    [' a ', 'a'],
  ])('search text %j → %j', (raw, expected) => {
    expect(searchText(raw)).toBe(expected);
  });
});

describe('loaded lists are read defensively', () => {
  test.each([
    ['not a list', { error: 'x' }, null],
    ['no id, null, text: left out', [{ nickname: 'без id' }, null, 'text', [1]], []],
    ['missing nickname', [{ id: 3 }], [{ id: 3, nickname: '', avatar: null, unread: undefined, online: false }]],
    ['number name, id as text', [{ id: '4', nickname: 42 }], [{ id: 4, nickname: '42' }]],
    ['object name, odd avatar and count', [{ id: 5, nickname: { first: 'x' }, avatar: 7, unread: 'many', online: 1 }], [{ id: 5, nickname: '', avatar: null, unread: undefined, online: true }]],
  ])('%s', (_name, answer, expected) => {
    const rows = readList<Conversation>(answer);
    if (expected === null) expect(rows).toBeNull();
    else expect(rows).toMatchObject(expected);
  });

  test('the panel model works on what was read: merging, contacts, search with every section', () => {
    const odd = [{ id: 1 }, { id: 2, nickname: 7, last_message_at: 12 }, { id: 3, nickname: ['a'], displayName: {} }];
    const conversations = readList<Conversation>(odd)!;
    const contacts = readList<Contact>([...odd, { id: 9, displayName: 5 }])!;
    const lists: PanelLists = { conversations, channels: readList(odd)!, groups: readList(odd)!, contacts };
    expect(mergedList(lists.conversations, lists.channels, lists.groups)).toHaveLength(9);
    const found: FoundLists = { users: readList(odd)!, channels: readList(odd)!, groups: readList(odd)! };
    expect(() => searchSections('7', lists, found, 100)).not.toThrow();
    expect(searchSections('5', lists, found, 100).map((s) => s.title)).toEqual(['Контакты']);
  });
});
