import { describe, expect, it } from 'vitest';
import type { GroupMember, GroupMessage } from '../../core/api';
import type { KitMessage } from '../kit/model';
import { authorName, groupReceipt, groupRows, isSlug, memberActions, myRoleIn, normalizeSlug, ofOthers, sortMembers, toKitMessage, unreadIds, unreadOnArrival, withListener, withReader } from './model';

describe('public link', () => {
  it.each([
    ['My Group', 'mygroup'],
    ['my_group 2!', 'mygroup2'],
    ['team-42', 'team-42'],
    ['Команда', ''],
    ['a'.repeat(40), 'a'.repeat(30)],
  ])('normalises %j to %j', (typed, kept) => expect(normalizeSlug(typed)).toBe(kept));

  it.each([
    ['abc', true],
    ['a-b', true],
    ['ab', false],
    ['-abc', false],
    ['abc-', false],
    ['a'.repeat(30), true],
    ['a'.repeat(31), false],
    ['ABC', false],
  ])('%j matches: %s', (slug, ok) => expect(isSlug(slug)).toBe(ok));
});

const member = (userId: number, role: GroupMember['role'], nickname = `u${userId}`): GroupMember => ({ userId, role, nickname, avatar: '' });

describe('roles', () => {
  const owner = member(1, 'owner');
  const admin = member(2, 'admin');
  const other = member(3, 'admin');
  const plain = member(4, 'member');
  it.each([
    ['owner on a member', 'owner', 1, plain, ['makeAdmin', 'remove']],
    ['owner on an admin', 'owner', 1, admin, ['removeAdmin', 'transfer', 'remove']],
    ['owner on himself', 'owner', 1, owner, []],
    ['admin on the owner', 'admin', 2, owner, []],
    ['admin on another admin', 'admin', 2, other, []],
    ['admin on a member', 'admin', 2, plain, ['remove']],
    ['member on a member', 'member', 4, member(5, 'member'), []],
  ] as const)('%s', (_n, role, myId, target, actions) => expect(memberActions(role, myId, target)).toEqual(actions));

  it('sorts by role, then nickname; the role comes from the list, else myRole, else member', () => {
    const list = [member(4, 'member', 'яна'), member(2, 'admin', 'борис'), member(5, 'member', 'аня'), member(1, 'owner', 'вера')];
    expect(sortMembers(list).map((m) => m.userId)).toEqual([1, 2, 5, 4]);
    expect(myRoleIn(list, 2, 'member')).toBe('admin');
    expect(myRoleIn([], 9, 'admin')).toBe('admin');
    expect(myRoleIn([], 9, '')).toBe('member');
  });
});

const message = (id: number, senderId: number, extra: Partial<GroupMessage> = {}): GroupMessage => ({
  id,
  groupId: 1,
  senderId,
  senderNickname: '',
  senderAvatar: '',
  text: 'x',
  created_at: '2026-01-01T10:00:00Z',
  attachmentType: '',
  attachmentUrl: '',
  attachmentName: '',
  attachmentSize: 0,
  attachmentMeta: '',
  readBy: [senderId],
  listenedBy: [],
  isSystem: false,
  systemEvent: '',
  ...extra,
});

describe('receipts', () => {
  // Each row: readers, member count, the tick, and the "Прочитано" count.
  it.each([
    ['group of 3, one other read', [1, 2], 3, 'sent', '1 из 2'],
    ['group of 3, both read', [1, 2, 3], 3, 'read', '2 из 2'],
    ['group of 1', [1], 1, 'sent', '0 из 0'],
    ['group of 2, nobody', [1], 2, 'sent', '0 из 1'],
  ])('%s', (_n, readBy, count, tick, line) => {
    expect(groupReceipt({ readBy, pending: false }, 1, count)).toBe(tick);
    expect(ofOthers(readBy, 1, count)).toBe(line);
  });

  it('pending shows the clock; unread ids skip own and system messages; events add readers once', () => {
    expect(groupReceipt({ readBy: [1, 2, 3], pending: true }, 1, 3)).toBe('pending');
    const list = [message(1, 1), message(2, 2), message(3, 2, { readBy: [2, 1] }), message(4, 2, { isSystem: true, systemEvent: 'member_joined' })];
    expect(unreadIds(list, 1)).toEqual([2]);
    const read = withReader(withReader(list, 3, [1, 2]), 3, [1]);
    expect(read.map((m) => m.readBy)).toEqual([[1, 3], [2, 3], [2, 1], [2]]);
    const heard = withListener(withListener(list, 3, 2), 3, 2);
    expect(heard[1]).toMatchObject({ listenedBy: [3], readBy: [2, 3] });
  });
});

describe('authors and rows', () => {
  it.each([
    ['a contact name wins', 'Мама', 'mom', 'Мама'],
    ['then the message nickname', undefined, 'mom', 'mom'],
    ['then the member nickname', undefined, '', 'u7'],
  ])('%s', (_n, contact, nickname, shown) => {
    expect(authorName({ senderId: 7, senderNickname: nickname }, [member(7, 'member')], () => contact)).toBe(shown);
  });
  it('falls back to @id for someone unknown', () => expect(authorName({ senderId: 8, senderNickname: '' }, [], () => undefined)).toBe('@8'));

  it('"Новые сообщения" stands before each run of messages of others that were unread on arrival, and stays once they are read', () => {
    const message = (id: number, senderId: number, readBy: number[], isSystem = false) =>
      ({ id, senderId, created_at: `2026-01-01T10:0${id}:00Z`, readBy, listenedBy: [], isSystem, systemEvent: isSystem ? 'member_joined' : null }) as unknown as GroupMessage;
    const list = [message(1, 2, [1]), message(2, 2, []), message(3, 3, []), message(4, 1, []), message(5, 2, [], true), message(6, 3, [])];
    const unread = new Set(unreadOnArrival(list, 1));
    expect([...unread]).toEqual([2, 3, 6]);
    // Reading marks them at once (the own id joins readBy): the divider does not move.
    const read = list.map((m) => ({ ...m, readBy: [...m.readBy, 1] }));
    for (const shown of [list, read]) {
      const rows = groupRows(shown.map((m) => toKitMessage(m, 1, 3, 'x', unread)), 1);
      const order = rows.filter((r) => r.kind !== 'day').map((r) => (r.kind === 'message' ? r.message.id : 'new'));
      expect(order).toEqual([1, 'new', 2, 3, 4, 5, 'new', 6]);
    }
  });

  it('a system line between two messages of one author does not split their group', () => {
    const kit = (id: number, senderId: number, minute: number, systemEvent: string | null = null) =>
      ({ id, senderId, createdAt: `2026-01-01T10:0${minute}:00Z`, replyToId: null, systemEvent }) as KitMessage;
    const rows = groupRows([kit(1, 2, 0), kit(2, 3, 1, 'member_joined'), kit(3, 2, 2), kit(4, 1, 3)], 1);
    const flags = rows.filter((r) => r.kind === 'message').map((r) => (r.kind === 'message' ? [r.message.id, r.first, r.last] : []));
    expect(flags).toEqual([
      [1, true, false],
      [2, true, true],
      [3, false, true],
      [4, true, true],
    ]);
  });
});
