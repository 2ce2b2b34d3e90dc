// Pure rules of groups: the public link (slug) input and pattern, roles and who may act on whom,
// per-member receipts ("N из M"), author names, system lines, and the group chat's rows.
import type { GroupMember, GroupMessage, GroupRole } from '../../core/api';
import { buildRows, continuesGroup, type KitMessage, type Row } from '../kit/model';

export const SLUG_PATTERN = /^[a-z0-9][a-z0-9-]{1,28}[a-z0-9]$/;
export const SLUG_MAX = 30;

/** What the link field keeps of typed text: lower case, a-z, 0-9 and "-", at most 30 characters. */
export const normalizeSlug = (text: string) => text.toLowerCase().replace(/[^a-z0-9-]/g, '').slice(0, SLUG_MAX);
export const isSlug = (slug: string) => SLUG_PATTERN.test(slug);

export const ROLE_ORDER: Record<GroupRole, number> = { owner: 0, admin: 1, member: 2 };
export const ROLE_LABEL: Record<GroupRole, string> = { owner: 'Владелец', admin: 'Админ', member: 'Участник' };

/** Members by role (owner, admins, members), then by nickname. */
export const sortMembers = (members: readonly GroupMember[]) =>
  [...members].sort((a, b) => ROLE_ORDER[a.role] - ROLE_ORDER[b.role] || a.nickname.localeCompare(b.nickname, 'ru'));

export type MemberAction = 'makeAdmin' | 'removeAdmin' | 'transfer' | 'remove';

/** The role menu a user gets on a member: the owner on anyone else, an admin on plain members. */
export function memberActions(myRole: GroupRole, myId: number, member: GroupMember): MemberAction[] {
  if (member.userId === myId || member.role === 'owner') return [];
  if (myRole === 'owner') return member.role === 'admin' ? ['removeAdmin', 'transfer', 'remove'] : ['makeAdmin', 'remove'];
  if (myRole === 'admin' && member.role === 'member') return ['remove'];
  return [];
}

/** The user's role: from the members list, else the group's `myRole`, else "member". */
export function myRoleIn(members: readonly GroupMember[], myId: number, myRole: GroupRole | '' | undefined): GroupRole {
  return members.find((m) => m.userId === myId)?.role || myRole || 'member';
}

const others = (ids: readonly number[], ownId: number) => new Set(ids.filter((id) => id !== ownId)).size;

/** Own message's tick: read (blue double) once every other member read it, and there is someone. */
export function groupReceipt(message: Pick<GroupMessage, 'readBy' | 'pending'>, ownId: number, memberCount: number): 'pending' | 'read' | 'sent' {
  if (message.pending) return 'pending';
  const readers = others(message.readBy, ownId);
  return readers > 0 && readers >= memberCount - 1 ? 'read' : 'sent';
}

/** "N из M" of other members. */
export const ofOthers = (ids: readonly number[], ownId: number, memberCount: number) => `${others(ids, ownId)} из ${Math.max(0, memberCount - 1)}`;

/** The shown author: the contact's name, else the message's nickname, else the member's, else "@" + id. */
export function authorName(message: Pick<GroupMessage, 'senderId' | 'senderNickname'>, members: readonly GroupMember[], contactName: (userId: number) => string | undefined): string {
  return contactName(message.senderId) || message.senderNickname || members.find((m) => m.userId === message.senderId)?.nickname || `@${message.senderId}`;
}

/** The header's second line when nobody types. */
export const memberLine = (count: number, isPublic: boolean) => `${count} участников${isPublic ? ' · публичная' : ''}`;

/** Ids of others' chat messages the user has not read yet. */
export const unreadIds = (messages: readonly GroupMessage[], ownId: number) =>
  messages.filter((m) => !m.isSystem && m.senderId !== ownId && !m.readBy.includes(ownId)).map((m) => m.id);

const withId = (ids: number[], id: number) => (ids.includes(id) ? ids : [...ids, id]);

/** `GroupMessagesRead`: the reader added to each listed message. */
export function withReader(messages: readonly GroupMessage[], userId: number, messageIds: readonly number[]): GroupMessage[] {
  const listed = new Set(messageIds);
  return messages.map((m) => (listed.has(m.id) && !m.readBy.includes(userId) ? { ...m, readBy: [...m.readBy, userId] } : m));
}

/** `GroupMessageListened`: the listener added to the message's listeners and readers. */
export function withListener(messages: readonly GroupMessage[], userId: number, messageId: number): GroupMessage[] {
  return messages.map((m) => (m.id === messageId ? { ...m, listenedBy: withId(m.listenedBy, userId), readBy: withId(m.readBy, userId) } : m));
}

/** Appends a delivered message unless one with its id is there already. */
export const appendGroupMessage = (messages: readonly GroupMessage[], message: GroupMessage): GroupMessage[] =>
  messages.some((m) => m.id === message.id) ? (messages as GroupMessage[]) : [...messages, message];

/**
 * The rows of the group chat: the kit's rows with day separators and "Новые сообщения" before each
 * run of unread messages of others, where the neighbours of a chat message for grouping are the
 * nearest chat messages (system lines in between do not split a group).
 */
export function groupRows(messages: readonly KitMessage[], ownId: number): Row[] {
  const chat = messages.filter((m) => m.systemEvent === null);
  const position = new Map(chat.map((m, i) => [m.id, i]));
  return buildRows(messages, ownId, true).map((row) => {
    if (row.kind !== 'message' || row.message.systemEvent !== null) return row;
    const i = position.get(row.message.id) ?? 0;
    return { ...row, first: !continuesGroup(chat[i - 1], row.message), last: !continuesGroup(row.message, chat[i + 1]) };
  });
}

/** Ids of the messages of others that this user had not read when they reached the open chat. */
export const unreadOnArrival = (messages: readonly GroupMessage[], ownId: number) =>
  messages.filter((m) => m.senderId !== ownId && !m.isSystem && !m.readBy.includes(ownId)).map((m) => m.id);

/**
 * A group message as the kit draws it: the shown author name, the own tick as `read`, for a message
 * of others whether it was read before the chat showed it (`unread` holds those that were not: the
 * divider stays where it was while the chat is open, though reading marks them at once), and for
 * voice messages whether this user has listened (`listenedAt` set, so no unlistened dot).
 */
export function toKitMessage(message: GroupMessage, ownId: number, memberCount: number, name: string, unread: ReadonlySet<number> = new Set()): KitMessage {
  return {
    id: message.id,
    senderId: message.senderId,
    nickname: name,
    avatar: message.senderAvatar || null,
    text: message.text ?? '',
    createdAt: message.created_at,
    replyToId: null,
    attachmentType: message.attachmentType || '',
    attachmentUrl: message.attachmentUrl || '',
    attachmentName: message.attachmentName || '',
    attachmentSize: Number(message.attachmentSize) || 0,
    attachmentMeta: message.attachmentMeta || '',
    read: message.senderId === ownId ? groupReceipt(message, ownId, memberCount) === 'read' : !unread.has(message.id),
    readAt: '',
    listenedAt: message.listenedBy.includes(ownId) ? message.created_at : '',
    pending: Boolean(message.pending),
    failed: false,
    systemEvent: message.isSystem ? message.systemEvent || '' : null,
  };
}
